/*
 * Turns D-Bus signals about sleep, locking, session switches and screensavers into one signal,
 * userMayHaveLeft(). Both constructors end in subscribe(), one on the calling thread and the other
 * on a worker; from then on the slots drop the signals that mean a return and emit for the rest.
 * Nothing is remembered between signals, so one departure can be reported more than once, as by a
 * lock and the screensaver that comes with it.
 */
#include "core/platform/SessionLockWatcher.h"

#include "core/process/BlockingPool.h"

namespace corvel {

SessionLockWatcher::SessionLockWatcher(QDBusConnection systemBus, QDBusConnection sessionBus, QObject *parent)
    : QObject(parent)
{
    subscribe(std::move(systemBus), std::move(sessionBus));
}

SessionLockWatcher::SessionLockWatcher(QObject *parent) : QObject(parent)
{
    // The buses are named inside the task, so connecting to them happens on the worker too.
    m_subscribing = runBlockingTask([this] { subscribe(QDBusConnection::systemBus(), QDBusConnection::sessionBus()); });
}

SessionLockWatcher::~SessionLockWatcher()
{
    // After the constructor that subscribes directly, the future is a default one and this returns
    // at once.
    m_subscribing.waitForFinished();
}

void SessionLockWatcher::subscribe(QDBusConnection systemBus, QDBusConnection sessionBus)
{
    systemBus.connect(logindService, QStringLiteral("/org/freedesktop/login1"),
                      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                      SLOT(onPrepareForSleep(bool)));
    // Any session path: locking another of the user's sessions only makes
    // values be read again.
    systemBus.connect(logindService, QString(), QStringLiteral("org.freedesktop.login1.Session"),
                      QStringLiteral("Lock"), this, SLOT(onSessionLock()));
    // A session switched away turns its Active property false.
    systemBus.connect(logindService, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                      QStringLiteral("PropertiesChanged"), { QStringLiteral("org.freedesktop.login1.Session") }, QString(),
                      this, SLOT(onSessionPropertiesChanged(QString,QVariantMap,QStringList)));
    sessionBus.connect(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                       SLOT(onScreenSaverActiveChanged(bool)));
    sessionBus.connect(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                       QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                       SLOT(onScreenSaverActiveChanged(bool)));
}

void SessionLockWatcher::onPrepareForSleep(bool start)
{
    // logind sends true before the sleep and false after waking; only the first is a departure.
    if (start)
        Q_EMIT userMayHaveLeft();
}

void SessionLockWatcher::onSessionLock()
{
    Q_EMIT userMayHaveLeft();
}

void SessionLockWatcher::onSessionPropertiesChanged(const QString &, const QVariantMap &changed, const QStringList &)
{
    // The map holds only properties that changed, so a missing Active says nothing and must not be
    // read as false.
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active != changed.constEnd() && !active->toBool())
        Q_EMIT userMayHaveLeft();
}

void SessionLockWatcher::onScreenSaverActiveChanged(bool active)
{
    if (active)
        Q_EMIT userMayHaveLeft();
}

} // namespace corvel
