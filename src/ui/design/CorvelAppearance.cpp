/*
 * Turns the text stored under the appearance key into the scheme the window shows. A stored light
 * or dark wins outright; otherwise the decision falls to the scheme DesktopColorScheme last
 * derived from the portal. AppearanceController caches no result: its getters work from the stored
 * text on every read, and its changed signal only tells readers to ask again.
 */
#include "ui/design/CorvelAppearance.h"

#include "core/prefs/PreferenceStore.h"

namespace corvel {

namespace Appearance {

const std::vector<CorvelAppearance> &allCases()
{
    static const std::vector<CorvelAppearance> all{ CorvelAppearance::system, CorvelAppearance::light,
                                                    CorvelAppearance::dark };
    return all;
}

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

std::optional<CorvelAppearance> fromRaw(const QString &raw)
{
    // Parsing compares against rawValue, so the text written by store and the text accepted here
    // cannot drift apart. A case left out of allCases would never be recognised.
    for (const auto a : allCases())
        if (rawValue(a) == raw)
            return a;
    return std::nullopt;
}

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
    // An absent key and an unrecognised text take the same path: fromRaw finds no match and system
    // stands in.
    return fromRaw(preferences.string(defaultsKey).value_or(QString())).value_or(CorvelAppearance::system);
}

void store(PreferenceStore &preferences, CorvelAppearance appearance)
{
    preferences.setString(defaultsKey, rawValue(appearance));
}

} // namespace Appearance

DesktopColorScheme::DesktopColorScheme(const QString &service, QObject *parent)
    : QObject(parent)
    , m_setting(new DesktopPortalSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                                         service, this))
{
    // Connecting after construction misses nothing, because the setting's first value comes from a
    // read that is queued to the event loop.
    connect(m_setting, &DesktopPortalSetting::valueChanged, this, &DesktopColorScheme::apply);
}

ColorScheme DesktopColorScheme::fromPortalValue(uint value)
{
    return value == 1 ? ColorScheme::dark : ColorScheme::light;
}

void DesktopColorScheme::apply()
{
    bool ok = false;
    // With no value yet, toUInt fails on the invalid QVariant and the scheme is light, as it is
    // for a value that is not a number.
    const uint number = m_setting->value().value_or(QVariant()).toUInt(&ok);
    const ColorScheme scheme = ok ? fromPortalValue(number) : ColorScheme::light;
    // Since m_scheme starts as light, a first answer of 2 emits nothing, while a first answer of 1
    // emits dark.
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT schemeChanged(scheme);
}

AppearanceController::AppearanceController(PreferenceStore &preferences, DesktopColorScheme *desktop, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_desktop(desktop)
{
    // Emitted even when the visible scheme stays the same, as when system becomes dark on a dark
    // desktop, because the preference text has still changed.
    connect(&m_preferences, &PreferenceStore::valueChanged, this, [this](const QString &key) {
        if (key == Appearance::defaultsKey)
            Q_EMIT changed();
    });
    if (desktop)
        connect(desktop, &DesktopColorScheme::schemeChanged, this, &AppearanceController::changed);
}

QString AppearanceController::preference() const
{
    // Returns the stored text unfiltered, so an unknown text appears here as it is while
    // effectiveScheme treats it as system.
    return m_preferences.string(Appearance::defaultsKey).value_or(QStringLiteral("system"));
}

ColorScheme AppearanceController::effectiveScheme() const
{
    // Only the exact raw values choose a scheme; anything else follows the desktop.
    if (const auto scheme = Appearance::colorScheme(Appearance::stored(m_preferences)))
        return *scheme;
    // The QPointer turns null if the desktop object is destroyed first, and light is then the
    // answer.
    return m_desktop ? m_desktop->scheme() : ColorScheme::light;
}

} // namespace corvel
