#pragma once

#include "support/TestSupport.h"

#include "core/platform/UserNotificationCenter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusContext>

#include <optional>
#include <string>

// The desktop's notification service, played on this test's own session bus:
// it records what it shows and sends a click back.
class NotificationServiceStandIn : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // What each notification was shown with, in the order shown.
    QStringList summaries;
    QStringList bodies;
    QList<QStringList> actions;
    QList<QVariantMap> hints;
    // The id each notification was to replace (0: none), the id it was
    // shown under, and the ids taken back.
    QList<uint> replaced;
    QList<uint> ids;
    QList<uint> closed;
    static constexpr uint idsBefore = 70;
    uint lastID = idsBefore;
    // What it says it can do; none: it answers no such question, as an
    // older service does.
    std::optional<QStringList> capabilities = usualCapabilities();
    static QStringList usualCapabilities() { return { QStringLiteral("actions"), QStringLiteral("body") }; }

    // As a service started anew: nothing shown yet, its ids counted from
    // the start again, its own capabilities.
    void startAfresh()
    {
        summaries.clear();
        bodies.clear();
        actions.clear();
        hints.clear();
        replaced.clear();
        ids.clear();
        closed.clear();
        lastID = idsBefore;
        capabilities = usualCapabilities();
    }

public Q_SLOTS:
    uint Notify(const QString &, uint replacesID, const QString &, const QString &summary, const QString &body,
                const QStringList &notificationActions, const QVariantMap &notificationHints, int)
    {
        summaries << summary;
        bodies << body;
        actions << notificationActions;
        hints << notificationHints;
        replaced << replacesID;
        // As the desktop does: a replaced notification keeps its id.
        const uint id = replacesID ? replacesID : ++lastID;
        ids << id;
        return id;
    }
    void CloseNotification(uint id) { closed << id; }
    QStringList GetCapabilities()
    {
        if (!capabilities)
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("no such method"));
        return capabilities.value_or(QStringList());
    }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

// The stand-in served under `name` on a bus connection of its own, as the
// desktop's process would be.
class ServedNotificationService
{
public:
    explicit ServedNotificationService(QString serviceName)
        : name(std::move(serviceName))
        , connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                   QStringLiteral("corvel-test-notification-service-%1").arg(++connections)))
        , registered(serve())
    {
    }
    ~ServedNotificationService() { leave(); }
    ServedNotificationService(const ServedNotificationService &) = delete;
    ServedNotificationService &operator=(const ServedNotificationService &) = delete;

    // The service's process ends, leaving the name, and a new one takes it
    // on a connection of its own: it starts afresh, ids and all. False when
    // the new one could not take the name.
    bool restart()
    {
        const QString connectionName = connection.name();
        leave();
        service.startAfresh();
        connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
        registered = serve();
        return registered;
    }

    const QString name;
    NotificationServiceStandIn service;
    QDBusConnection connection;
    bool registered;

private:
    static inline int connections = 0;

    bool serve()
    {
        return connection.isConnected() && connection.registerService(name)
               && connection.registerObject(corvel::UserNotificationCenter::objectPath, &service,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    }
    void leave()
    {
        connection.unregisterObject(corvel::UserNotificationCenter::objectPath);
        connection.unregisterService(name);
        QDBusConnection::disconnectFromBus(connection.name());
    }
};

// The stand-in under a name of this process's own, so that test processes
// share one bus; `center` is the application's side of it.
class NotificationServiceOnBus : public ServedNotificationService
{
public:
    NotificationServiceOnBus()
        : ServedNotificationService(
                QStringLiteral("dev.corvel.test.Notifications%1_%2").arg(QCoreApplication::applicationPid()).arg(++instances))
        , center(QDBusConnection::sessionBus(), name)
    {
        QObject::connect(&center, &corvel::UserNotificationCenter::delivered, &center, [this](uint id) { delivered << id; });
    }

    // Waits until everything posted to the center before now has been shown
    // and its id is known to the center: a marker posted after it comes last,
    // since the service and the center each take their calls in order. The
    // marker is left out of what the service recorded.
    bool settle()
    {
        const QString marker = QStringLiteral("settled %1").arg(++markers);
        center.post({ marker, {}, {} });
        const bool shown = corvel::test::spinEventsUntil([&] {
            const qsizetype at = service.summaries.indexOf(marker);
            return at >= 0 && delivered.contains(service.ids.at(at));
        });
        if (const qsizetype at = service.summaries.indexOf(marker); at >= 0) {
            service.summaries.removeAt(at);
            service.bodies.removeAt(at);
            service.actions.removeAt(at);
            service.hints.removeAt(at);
            service.replaced.removeAt(at);
            delivered.removeAll(service.ids.takeAt(at));
        }
        return shown;
    }
    // Forgets what was shown so far.
    void forget()
    {
        service.summaries.clear();
        service.bodies.clear();
        service.actions.clear();
        service.hints.clear();
        service.replaced.clear();
        service.ids.clear();
        service.closed.clear();
        delivered.clear();
    }
    // What the service showed, readable in a failure's message.
    std::string shown() const
    {
        QStringList lines;
        for (qsizetype i = 0; i < service.summaries.size(); ++i)
            lines << service.summaries.at(i) + QStringLiteral(" / ") + service.bodies.at(i);
        return lines.join(QStringLiteral(" | ")).toStdString();
    }
    // A click on the notification shown under id, as the desktop sends it.
    void click(uint id) { Q_EMIT service.ActionInvoked(id, corvel::UserNotificationCenter::defaultAction); }

    corvel::UserNotificationCenter center;
    // The ids the center heard the service show a notification under.
    QList<uint> delivered;

private:
    static inline int instances = 0;
    int markers = 0;
};
