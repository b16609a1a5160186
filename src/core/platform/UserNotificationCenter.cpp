/*
 * Shows desktop notifications over D-Bus and hands clicks on them to a delegate. A request goes
 * from post(), past the delegate when the application is in front, to send() and then notify();
 * the id in the service's reply is what later ties clicks, replacements and removals to it. These
 * steps wait for answers, so the count in m_removals is noted before a wait and compared after it,
 * which lets removeDelivered() also stop a notification still on its way.
 */
#include "core/platform/UserNotificationCenter.h"

#include "core/process/BlockingPool.h"
#include "core/util/Log.h"

#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include <QtCore/QPointer>

namespace corvel {

UserNotificationCenter::UserNotificationCenter(QDBusConnection bus, QString service, QString appName, QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_appName(std::move(appName)), m_bus(bus)
{
    // m_bus took a copy, so the parameter is still whole and can be moved here.
    subscribe(std::move(bus));
}

UserNotificationCenter::UserNotificationCenter(SessionBusInBackground)
    : m_service(serviceName), m_appName(QStringLiteral("Corvel"))
{
    // The task reads m_service on the worker, which is sound because the initialiser list has set
    // it before the task starts.
    m_subscribing = runBlockingTask([this] { subscribe(QDBusConnection::sessionBus()); });
}

UserNotificationCenter::~UserNotificationCenter()
{
    // The task hands this object to the bus, so it must end before the members are destroyed.
    m_subscribing.waitForFinished();
}

void UserNotificationCenter::subscribe(QDBusConnection bus)
{
    bus.connect(m_service, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(m_service, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    // The bus itself reports when a name changes hands; the argument match limits this to our
    // service's name.
    bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), QStringList{ m_service },
                QString(), this, SLOT(onServiceOwnerChanged(QString, QString, QString)));
}

UserNotificationCenter &UserNotificationCenter::current()
{
    // Made on the first call and not deleted here, so its destructor does not run during static
    // destruction at exit.
    static auto *center = new UserNotificationCenter(SessionBusInBackground{});
    return *center;
}

void UserNotificationCenter::post(const UserNotificationRequest &request)
{
    const auto delegate = m_delegate.lock();
    // With no delegate, no way to tell whether the application is in front, or another one in
    // front, nobody is asked and the notification is shown with sound.
    if (!delegate || !m_isFrontmost || !m_isFrontmost()) {
        send(request, UserNotificationDelegate::Banner | UserNotificationDelegate::Sound);
        return;
    }
    QPointer<UserNotificationCenter> self(this);
    // The count as of now; an unknown identifier counts as 0. If it is 2 here and
    // removeDelivered() makes it 3 before the delegate answers, the two differ and nothing is
    // sent.
    const quint64 removals = m_removals.value(request.identifier);
    delegate->willPresent(request, [self, request, removals](UserNotificationDelegate::PresentationOptions options) {
        // Queued even when the delegate answers within willPresent(), so send() runs later, in
        // this object's thread.
        QMetaObject::invokeMethod(
                self.data(), [self, request, options, removals] {
                    // Taken back while the delegate decided: nothing to show.
                    if (self && self->m_removals.value(request.identifier) == removals)
                        self->send(request, options);
                },
                Qt::QueuedConnection);
    });
}

void UserNotificationCenter::send(const UserNotificationRequest &request,
                                  UserNotificationDelegate::PresentationOptions options)
{
    // Sound is only a hint on a banner, so without Banner nothing is sent, not even a sound.
    if (!options.testFlag(UserNotificationDelegate::Banner))
        return;
    const quint64 removals = m_removals.value(request.identifier);
    // Unset means the service has not answered yet, which differs from an answer without markup.
    if (m_bodyMarkup.has_value()) {
        notify(request, options, removals);
        return;
    }
    // A service that reads markup in the body would show a "<" or "&" of a
    // chat title or a command as a tag or an entity, or drop what follows:
    // ask first, so that such text can be escaped.
    QDBusMessage ask = QDBusMessage::createMethodCall(m_service, objectPath, interfaceName, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request, options, removals](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<QStringList> reply = *w;
        // No answer settles nothing: the next notification asks again.
        if (!reply.isError() && !m_bodyMarkup)
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        // The answer about markup is kept even when this request was removed in the meantime.
        if (m_removals.value(request.identifier) == removals)
            notify(request, options, removals);
    });
}

void UserNotificationCenter::notify(const UserNotificationRequest &request,
                                    UserNotificationDelegate::PresentationOptions options, quint64 removals)
{
    QVariantMap hints;
    if (options.testFlag(UserNotificationDelegate::Sound))
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);

    QDBusMessage call = QDBusMessage::createMethodCall(m_service, objectPath, interfaceName, QStringLiteral("Notify"));
    // 0 asks for a new notification; the id of one still known makes the service replace it in
    // place.
    const uint replaces = request.identifier.isEmpty() ? 0 : m_identified.value(request.identifier);
    // Escaped only for a service known to read markup; another would show the entities as plain
    // text.
    const QString body = m_bodyMarkup.value_or(false) ? request.body.toHtmlEscaped() : request.body;
    // Order and types must match the Notify signature: application, replaced id, icon, title,
    // body, actions, hints, expiry. Actions are pairs of key and label, and -1 leaves the expiry
    // to the service.
    call << m_appName << replaces << QString() << request.title << body
         << QStringList{ defaultAction, QStringLiteral("Open") } << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request, removals](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            qCWarning(Log::lifecycle) << "notification not shown:" << reply.error().message();
            return;
        }
        // Removed while Notify was under way, when removeDelivered() may not have known this id,
        // so it is closed here.
        if (!request.identifier.isEmpty() && m_removals.value(request.identifier) != removals) {
            close(reply.value());
            return;
        }
        // A replacement normally comes back with the same id, so the newer request overwrites the
        // older one.
        m_delivered.insert(reply.value(), request);
        if (!request.identifier.isEmpty())
            m_identified.insert(request.identifier, reply.value());
        Q_EMIT delivered(reply.value());
    });
}

void UserNotificationCenter::removeDelivered(const QString &identifier)
{
    // Counted even when nothing is on show, because a request with this identifier may still be
    // waiting for an answer.
    ++m_removals[identifier];
    const auto it = m_identified.constFind(identifier);
    if (it == m_identified.cend())
        return;
    // Copied before the erase, which invalidates the iterator.
    const uint id = *it;
    m_identified.erase(it);
    m_delivered.remove(id);
    close(id);
}

void UserNotificationCenter::close(uint id)
{
    QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, objectPath, interfaceName, QStringLiteral("CloseNotification"));
    call << id;
    auto *watcher = new QDBusPendingCallWatcher(bus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError())
            qCWarning(Log::lifecycle) << "notification not taken back:" << w->error().message();
    });
}

void UserNotificationCenter::onActionInvoked(uint id, const QString &actionKey)
{
    // Other applications' notifications share the signal; only ours are known.
    auto it = m_delivered.constFind(id);
    if (it == m_delivered.cend() || actionKey != defaultAction)
        return;
    // A copy, so that the delegate may change m_delivered through this object without pulling the
    // request from under its own call.
    const UserNotificationRequest request = *it;
    if (const auto delegate = m_delegate.lock())
        delegate->didReceive(request, actionKey, [] {});
}

void UserNotificationCenter::onServiceOwnerChanged(const QString &name, const QString &oldOwner, const QString &)
{
    // An empty old owner means the service has only just started, so no earlier ids need
    // forgetting.
    if (name != m_service || oldOwner.isEmpty())
        return;
    // The service that showed ours is gone without closing them, and the one
    // after it numbers its notifications afresh: an id kept from before would
    // take a click on another application's notification for one of ours.
    // It may read markup differently too.
    m_delivered.clear();
    // A stale id here would also be sent to the new service as the one to replace.
    m_identified.clear();
    m_bodyMarkup.reset();
}

void UserNotificationCenter::onNotificationClosed(uint id, uint)
{
    // Ids of other applications' notifications arrive here too and normally match nothing.
    m_delivered.remove(id);
    for (auto it = m_identified.begin(); it != m_identified.end(); ++it)
        if (*it == id) {
            // The map is keyed by identifier, so the id is searched for by value; the loop must
            // stop here, as the iterator is no longer valid.
            m_identified.erase(it);
            break;
        }
}

} // namespace corvel
