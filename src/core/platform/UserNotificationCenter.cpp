#include "core/platform/UserNotificationCenter.h"

#include "core/util/Log.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include <QtCore/QPointer>

namespace corvel {

UserNotificationCenter::UserNotificationCenter(QDBusConnection bus, QString service, QString appName, QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_appName(std::move(appName)), m_bus(bus)
{
    subscribe(std::move(bus));
}

UserNotificationCenter::UserNotificationCenter(SessionBusInBackground)
    : m_service(serviceName), m_appName(QStringLiteral("Corvel"))
{
    m_subscribing = QtConcurrent::run([this] { subscribe(QDBusConnection::sessionBus()); });
}

UserNotificationCenter::~UserNotificationCenter()
{
    m_subscribing.waitForFinished();
}

void UserNotificationCenter::subscribe(QDBusConnection bus)
{
    bus.connect(m_service, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(m_service, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
}

UserNotificationCenter &UserNotificationCenter::current()
{
    static auto *center = new UserNotificationCenter(SessionBusInBackground{});
    return *center;
}

void UserNotificationCenter::post(const UserNotificationRequest &request)
{
    const auto delegate = m_delegate.lock();
    if (!delegate || !m_isFrontmost || !m_isFrontmost()) {
        send(request, UserNotificationDelegate::Banner | UserNotificationDelegate::Sound);
        return;
    }
    QPointer<UserNotificationCenter> self(this);
    delegate->willPresent(request, [self, request](UserNotificationDelegate::PresentationOptions options) {
        QMetaObject::invokeMethod(
                self.data(), [self, request, options] {
                    if (self)
                        self->send(request, options);
                },
                Qt::QueuedConnection);
    });
}

void UserNotificationCenter::send(const UserNotificationRequest &request,
                                  UserNotificationDelegate::PresentationOptions options)
{
    if (!options.testFlag(UserNotificationDelegate::Banner))
        return;
    QVariantMap hints;
    if (options.testFlag(UserNotificationDelegate::Sound))
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    QDBusMessage call = QDBusMessage::createMethodCall(m_service, objectPath, interfaceName, QStringLiteral("Notify"));
    call << m_appName << uint(0) << QString() << request.title << request.body
         << QStringList{ defaultAction, QStringLiteral("Open") } << hints << int(-1);
    QDBusConnection bus = m_bus ? *m_bus : QDBusConnection::sessionBus();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qCWarning(Log::lifecycle) << "notification not shown:" << reply.error().message();
            return;
        }
        m_delivered.insert(reply.value(), request);
        Q_EMIT delivered(reply.value());
    });
}

void UserNotificationCenter::onActionInvoked(uint id, const QString &actionKey)
{
    // Other applications' notifications share the signal; only ours are known.
    auto it = m_delivered.constFind(id);
    if (it == m_delivered.cend() || actionKey != defaultAction)
        return;
    const UserNotificationRequest request = *it;
    if (const auto delegate = m_delegate.lock())
        delegate->didReceive(request, actionKey, [] {});
}

void UserNotificationCenter::onNotificationClosed(uint id, uint)
{
    m_delivered.remove(id);
}

} // namespace corvel
