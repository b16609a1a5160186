/*
 * Works out whether the window is light or dark from a stored preference and the desktop's own
 * setting. DesktopColorScheme subscribes to the settings portal on the session bus, then reads the
 * current value without blocking, and passes each answer through apply(). AppearanceController
 * puts the stored choice first and falls back to the desktop's scheme, then to light. Its
 * changed() signal carries no value, so listeners ask effectiveScheme() again.
 */
#include "ui/CorvelAppearance.h"

#include "core/prefs/PreferenceStore.h"
#include "core/util/Log.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

namespace corvel {

namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
// The window must not wait long for a portal that never answers.
constexpr int kReadTimeoutMs = 2000;

// The portal wraps its value in one variant (ReadOne) or two (the older Read).
QVariant unwrap(QVariant value)
{
    // Peels one layer per pass: a Read reply holding 1 inside two variants takes two passes, and
    // the third finds a plain number and stops. A layer may arrive as a QDBusVariant or as a
    // QDBusArgument not yet decoded. The limit of four keeps odd input from looping on.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
            continue;
        }
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument argument = value.value<QDBusArgument>();
            if (argument.currentType() == QDBusArgument::VariantType) {
                QDBusVariant inner;
                argument >> inner;
                value = inner.variant();
                continue;
            }
        }
        break;
    }
    return value;
}

} // namespace

namespace Appearance {

// fromRaw() searches this list, so a new case missing here could be stored but never read back.
const std::vector<CorvelAppearance> &allCases()
{
    static const std::vector<CorvelAppearance> all{ CorvelAppearance::system, CorvelAppearance::light,
                                                    CorvelAppearance::dark };
    return all;
}

// These strings are what the preferences hold. Changing one turns existing choices into unknown
// text, which stored() reads as system.
QString rawValue(CorvelAppearance appearance)
{
    switch (appearance) {
    case CorvelAppearance::system: return QStringLiteral("system");
    case CorvelAppearance::light: return QStringLiteral("light");
    case CorvelAppearance::dark: return QStringLiteral("dark");
    }
    return {};
}

QString title(CorvelAppearance appearance)
{
    switch (appearance) {
    case CorvelAppearance::system: return QStringLiteral("Follow System");
    case CorvelAppearance::light: return QStringLiteral("Light");
    case CorvelAppearance::dark: return QStringLiteral("Dark");
    }
    return {};
}

// The match is exact: "dark" is found, "Dark" is not.
std::optional<CorvelAppearance> fromRaw(const QString &raw)
{
    for (const auto a : allCases())
        if (rawValue(a) == raw)
            return a;
    return std::nullopt;
}

// No value means that the user left the decision to the desktop.
std::optional<ColorScheme> colorScheme(CorvelAppearance appearance)
{
    switch (appearance) {
    case CorvelAppearance::light: return ColorScheme::light;
    case CorvelAppearance::dark: return ColorScheme::dark;
    case CorvelAppearance::system: break;
    }
    return std::nullopt;
}

CorvelAppearance stored(const PreferenceStore &preferences)
{
    return fromRaw(preferences.string(defaultsKey).value_or(QString())).value_or(CorvelAppearance::system);
}

void store(PreferenceStore &preferences, CorvelAppearance appearance)
{
    preferences.setString(defaultsKey, rawValue(appearance));
}

} // namespace Appearance

DesktopColorScheme::DesktopColorScheme(const QString &service, QObject *parent) : QObject(parent), m_service(service)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(Log::lifecycle()) << "no session bus; the desktop colour scheme stays light";
        // Set directly, without the settled() signal, as nothing can be connected to an object
        // still under construction.
        m_settled = true;
        return;
    }
    // Subscribing before the first read means a change made in between is not missed. If it fails,
    // the current value is still read but later changes go unnoticed.
    if (!bus.connect(m_service, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QDBusMessage))))
        qCWarning(Log::lifecycle()) << "cannot follow the desktop colour scheme:" << bus.lastError().message();
    read("ReadOne");
}

// The portal uses 1 for "prefer dark"; no preference, "prefer light" and unknown numbers all
// become light.
ColorScheme DesktopColorScheme::fromPortalValue(uint value)
{
    return value == 1 ? ColorScheme::dark : ColorScheme::light;
}

void DesktopColorScheme::read(const char *method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPortalPath, kSettingsInterface, QLatin1String(method));
    call << kNamespace << kKey;
    // The watcher is a child of this object, so destroying the object drops a pending call along
    // with its callback.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kReadTimeoutMs), this);
    const bool firstTry = qstrcmp(method, "ReadOne") == 0;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, firstTry] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            apply(reply.arguments().first());
            settle();
            return;
        }
        // Portals older than ReadOne answer only the older Read.
        if (firstTry && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            read("Read");
            return;
        }
        // Nothing answers: the desktop has no preference we can know.
        apply(QVariant());
        settle();
    });
}

void DesktopColorScheme::apply(const QVariant &reply)
{
    const QVariant value = unwrap(reply);
    bool ok = false;
    const uint number = value.toUInt(&ok);
    const ColorScheme scheme = ok ? fromPortalValue(number) : ColorScheme::light;
    if (scheme == m_scheme)
        return;
    // Stored before the signal, so a listener that asks for the scheme gets the new one. An
    // unchanged scheme emits nothing.
    m_scheme = scheme;
    Q_EMIT schemeChanged(scheme);
}

// Called after apply(), so the scheme is in place when settled() goes out, at most once.
void DesktopColorScheme::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    Q_EMIT settled();
}

void DesktopColorScheme::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The portal sends this signal for every setting it exposes, so other namespaces and keys are
    // skipped.
    if (arguments.size() == 3 && arguments[0].toString() == kNamespace && arguments[1].toString() == kKey)
        apply(arguments[2]);
}

AppearanceController::AppearanceController(PreferenceStore &preferences, DesktopColorScheme *desktop, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_desktop(desktop)
{
    // changed() may come without a visible difference, for example when the desktop turns dark
    // while "light" is stored.
    connect(&m_preferences, &PreferenceStore::valueChanged, this, [this](const QString &key) {
        if (key == Appearance::defaultsKey)
            Q_EMIT changed();
    });
    if (desktop)
        connect(desktop, &DesktopColorScheme::schemeChanged, this, &AppearanceController::changed);
}

// Gives the stored text as it is, even when it matches no known case; effectiveScheme() treats
// such text as system.
QString AppearanceController::preference() const
{
    return m_preferences.string(Appearance::defaultsKey).value_or(QStringLiteral("system"));
}

ColorScheme AppearanceController::effectiveScheme() const
{
    // Only the exact raw values choose a scheme; anything else follows the desktop.
    if (const auto scheme = Appearance::colorScheme(Appearance::stored(m_preferences)))
        return *scheme;
    return m_desktop ? m_desktop->scheme() : ColorScheme::light;
}

} // namespace corvel
