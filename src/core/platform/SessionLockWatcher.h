#pragma once

#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>

namespace corvel {

/**
 * Tells when the user may have left this computer: logind's PrepareForSleep
 * (going to sleep), the session's Lock signal, a session whose Active
 * property turns false (switched away), and the screensaver's
 * ActiveChanged(true) of the freedesktop and GNOME screensavers.
 *
 * The system-bus connection is given so that tests can play logind on a
 * private bus. Without connections, the watcher subscribes to the system
 * and session buses on a worker thread: connecting to a bus and asking it
 * who owns each watched name are round trips a window's start must not wait
 * for. Until that is done nothing is reported.
 */
class SessionLockWatcher : public QObject
{
    Q_OBJECT

public:
    SessionLockWatcher(QDBusConnection systemBus, QDBusConnection sessionBus, QObject *parent = nullptr);
    explicit SessionLockWatcher(QObject *parent = nullptr);
    // Waits for a subscription still under way, which names this object.
    ~SessionLockWatcher() override;

    static inline const QString logindService = QStringLiteral("org.freedesktop.login1");

Q_SIGNALS:
    // The user may be away; forget what must not outlive their presence.
    void userMayHaveLeft();

private:
    void subscribe(QDBusConnection systemBus, QDBusConnection sessionBus);

    QFuture<void> m_subscribing;

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onSessionLock();
    void onSessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void onScreenSaverActiveChanged(bool active);
};

} // namespace corvel
