#pragma once

#include <QtCore/QFlags>
#include <QtCore/QHash>
#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>

#include <functional>
#include <memory>
#include <optional>

namespace corvel {

// One notification for the user: its text and the user info that comes back
// with a click on it.
struct UserNotificationRequest
{
    QString title;
    QString body;
    QVariantMap userInfo;
    // A notification with an identifier replaces the one shown under it
    // before, and can be taken back by it; empty: one of many.
    QString identifier;
};

// What the delegate of a UserNotificationCenter is asked and told.
class UserNotificationDelegate
{
public:
    enum PresentationOption { Banner = 0x1, Sound = 0x2, Badge = 0x4, List = 0x8 };
    Q_DECLARE_FLAGS(PresentationOptions, PresentationOption)

    virtual ~UserNotificationDelegate() = default;

    // A notification is about to be shown while the application is in front;
    // the delegate answers with how it should be shown, exactly once.
    virtual void willPresent(const UserNotificationRequest &request,
                             std::function<void(PresentationOptions)> completion) = 0;
    // The user clicked a notification (its default action). The delegate
    // calls completion exactly once when it has handled the click.
    virtual void didReceive(const UserNotificationRequest &request, const QString &actionIdentifier,
                            std::function<void()> completion) = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(UserNotificationDelegate::PresentationOptions)

/**
 * The desktop's notification service, org.freedesktop.Notifications on the
 * session bus: posts notifications with a "default" action and hands a click
 * on one back to its delegate with the notification's user info.
 *
 * The user info stays in this process (the service never sees it), keyed by
 * the id the service gave the notification, until the service reports the
 * notification closed or leaves the bus.
 *
 * Calls to the service are asynchronous, so a slow or missing service never
 * blocks the main thread. The delegate is held weakly.
 *
 * @note Lives on the thread of the bus connection's events (the main thread).
 */
class UserNotificationCenter : public QObject
{
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString defaultAction = QStringLiteral("default");

    // service: the bus name of the notification service; tests run their
    // stand-ins side by side under names of their own.
    explicit UserNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(), QString service = serviceName,
                                    QString appName = QStringLiteral("Corvel"), QObject *parent = nullptr);
    ~UserNotificationCenter() override;

    // The center of the session bus, created on first use without waiting on
    // the bus: connecting to it and subscribing to the service's signals (a
    // round trip to ask who owns its name) happen on a worker thread.
    static UserNotificationCenter &current();

    void setDelegate(std::weak_ptr<UserNotificationDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<UserNotificationDelegate> delegate() const { return m_delegate.lock(); }

    // Whether the application is in front now; without it, never.
    void setFrontmostProvider(std::function<bool()> provider) { m_isFrontmost = std::move(provider); }

    // Shows a notification. While the application is in front the delegate
    // decides first whether and how; a notification without a banner is not
    // shown. Failures of the service are logged, not reported.
    void post(const UserNotificationRequest &request);
    // Takes back the notification shown under this identifier, also one
    // posted whose showing the service has not confirmed yet.
    void removeDelivered(const QString &identifier);

    // Notifications shown and not yet closed.
    qsizetype deliveredCount() const { return m_delivered.size(); }

Q_SIGNALS:
    // The service accepted a notification under this id.
    void delivered(uint id);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);
    void onServiceOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct SessionBusInBackground
    {
    };
    explicit UserNotificationCenter(SessionBusInBackground);
    void subscribe(QDBusConnection bus);
    QDBusConnection bus() const { return m_bus ? *m_bus : QDBusConnection::sessionBus(); }
    void send(const UserNotificationRequest &request, UserNotificationDelegate::PresentationOptions options);
    void notify(const UserNotificationRequest &request, UserNotificationDelegate::PresentationOptions options,
                quint64 removals);

    QString m_service;
    QString m_appName;
    // None for the session bus, which a send finds connected by then.
    std::optional<QDBusConnection> m_bus;
    QFuture<void> m_subscribing;
    std::weak_ptr<UserNotificationDelegate> m_delegate;
    std::function<bool()> m_isFrontmost;
    // Whether the service reads markup in a body; unknown until it answers.
    std::optional<bool> m_bodyMarkup;
    QHash<uint, UserNotificationRequest> m_delivered;
    // The last id the service gave each identifier: Notify replaces it.
    QHash<QString, uint> m_identified;
    // How often each identifier was taken back: a post answered after a
    // later removal is closed at once.
    QHash<QString, quint64> m_removals;

    void close(uint id);
};

} // namespace corvel
