#pragma once

#include "support/TestSupport.h"

#include "core/platform/UserNotificationCenter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>

#include <string>

// The desktop's notification service, played on this test's own session bus:
// it records what it shows and sends a click back.
class NotificationServiceStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList summaries;
    QStringList bodies;
    // The id each notification was to replace (0: none), the id it was
    // shown under, and the ids taken back.
    QList<uint> replaced;
    QList<uint> ids;
    QList<uint> closed;
    uint lastID = 70;

public Q_SLOTS:
    uint Notify(const QString &, uint replacesID, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        summaries << summary;
        bodies << body;
        replaced << replacesID;
        // As the desktop does: a replaced notification keeps its id.
        const uint id = replacesID ? replacesID : ++lastID;
        ids << id;
        return id;
    }
    void CloseNotification(uint id) { closed << id; }
    QStringList GetCapabilities() { return { QStringLiteral("actions"), QStringLiteral("body") }; }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

// The stand-in on a bus connection of its own, as the desktop's process
// would be, under a name of this process's own so that test processes share
// one bus; `center` is the application's side of it.
class NotificationServiceOnBus
{
public:
    NotificationServiceOnBus()
        : name(QStringLiteral("dev.corvel.test.Notifications%1_%2").arg(QCoreApplication::applicationPid()).arg(++instances))
        , connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
        , registered(connection.isConnected() && connection.registerService(name)
                     && connection.registerObject(corvel::UserNotificationCenter::objectPath, &service,
                                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        , center(QDBusConnection::sessionBus(), name)
    {
        QObject::connect(&center, &corvel::UserNotificationCenter::delivered, &center, [this](uint id) { delivered << id; });
    }
    ~NotificationServiceOnBus()
    {
        connection.unregisterObject(corvel::UserNotificationCenter::objectPath);
        connection.unregisterService(name);
        QDBusConnection::disconnectFromBus(name);
    }
    NotificationServiceOnBus(const NotificationServiceOnBus &) = delete;
    NotificationServiceOnBus &operator=(const NotificationServiceOnBus &) = delete;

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

    const QString name;
    NotificationServiceStandIn service;
    QDBusConnection connection;
    const bool registered;
    corvel::UserNotificationCenter center;
    // The ids the center heard the service show a notification under.
    QList<uint> delivered;

private:
    static inline int instances = 0;
    int markers = 0;
};
