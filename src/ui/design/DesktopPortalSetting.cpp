/*
 * Reads one portal setting and keeps following it without making the owner's thread wait for the
 * bus. A worker task connects the change signal, then queues the first read back to the object's
 * thread. Read replies and change signals both end in apply, which stores the value and announces
 * it only when it differs. The end of the first read is recorded once, however it ended.
 */
#include "ui/design/DesktopPortalSetting.h"

#include "core/process/BlockingPool.h"
#include "core/util/Log.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusError>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>

#include <limits>

namespace corvel {

namespace {

const QString kPortalSettingsPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
// How long the first read is given before the caller's default stands; the
// read is asked again then, and that one waits for as long as the portal
// takes (one activated at login may take many seconds to answer).
constexpr int kPortalReadTimeoutMs = 2000;
// Doubles as the mark of a read already asked again: a read with this timeout is not repeated when
// it fails.
constexpr int kPortalLateReadTimeoutMs = std::numeric_limits<int>::max();

// The portal wraps its value in one variant (ReadOne) or two (the older Read).
QVariant unwrapPortalValue(QVariant value)
{
    // Each pass strips one layer. The number 1 wrapped twice loses a wrapper in each of the first
    // two passes, and the third finds a plain value and stops. The bound ends the loop for any
    // deeper nesting.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
            continue;
        }
        // An argument still in marshalled form is opened only if it holds a variant; a structure
        // or array is returned as it came.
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

DesktopPortalSetting::DesktopPortalSetting(const QString &group, const QString &key, const QString &service,
                                           QObject *parent)
    : QObject(parent), m_service(service), m_group(group), m_key(key)
{
    // Started last, when the names the worker reads are already set.
    m_subscribing = runBlockingTask([this] { subscribe(); });
}

DesktopPortalSetting::~DesktopPortalSetting()
{
    // The task uses this object's members, so they must outlive it. Calls it has queued but that
    // have not run are dropped with the object.
    m_subscribing.waitForFinished();
}

void DesktopPortalSetting::subscribe()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCInfo(Log::lifecycle()) << "no session bus; the desktop setting" << m_group << m_key << "is not followed";
        // Queued so that m_settled is written and the signal emitted on the object's own thread,
        // not the worker.
        QMetaObject::invokeMethod(this, [this] { settle(); }, Qt::QueuedConnection);
        return;
    }
    // Subscribing before reading leaves no gap in which a change could go unseen. If it fails, the
    // read below still fetches the current value.
    if (!bus.connect(m_service, kPortalSettingsPath, kPortalSettingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(onSettingChanged(QDBusMessage))))
        qCWarning(Log::lifecycle()) << "cannot follow the desktop setting" << m_group << m_key << bus.lastError().message();
    QMetaObject::invokeMethod(this, [this] { read("ReadOne", kPortalReadTimeoutMs); }, Qt::QueuedConnection);
}

void DesktopPortalSetting::read(const char *method, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPortalSettingsPath, kPortalSettingsInterface,
                                                       QLatin1String(method));
    call << m_group << m_key;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, timeoutMs), this);
    // Only ReadOne may fall back to Read, so a portal that knows neither method cannot cause an
    // endless exchange.
    const bool firstTry = qstrcmp(method, "ReadOne") == 0;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method, firstTry, timeoutMs] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // Applied before settling, so a settledChanged handler already finds the value in
            // place.
            apply(reply.arguments().first());
            settle();
            return;
        }
        // Portals older than ReadOne answer only the older Read.
        if (firstTry && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
            read("Read", timeoutMs);
            return;
        }
        // Settling comes before the second read: after 2000 ms without an answer callers stop
        // waiting, and a late answer still reaches them through valueChanged.
        settle();
        // No answer in time is not "no such setting": the default stands
        // until the portal answers the read asked again.
        if (timeoutMs != kPortalLateReadTimeoutMs
            && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply")
                || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout")))
            read(method, kPortalLateReadTimeoutMs);
    });
}

void DesktopPortalSetting::apply(const QVariant &reply)
{
    const QVariant value = unwrapPortalValue(reply);
    // The read and a change signal can deliver the same value. The first one is announced whatever
    // it holds, since m_value is still absent.
    if (m_value && *m_value == value)
        return;
    m_value = value;
    Q_EMIT valueChanged();
}

void DesktopPortalSetting::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    Q_EMIT settledChanged();
}

void DesktopPortalSetting::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The portal sends this signal for its other settings too, so group and key must both match.
    if (arguments.size() == 3 && arguments[0].toString() == m_group && arguments[1].toString() == m_key)
        apply(arguments[2]);
}

} // namespace corvel
