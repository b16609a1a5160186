#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

// The desktop's notification service, played on this test's own session bus
// under its real name: it records what it shows and sends a click back.
class TaskScreenNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList summaries;
    QStringList bodies;
    // The id each notification was to replace (0: none), and the ids taken back.
    QList<uint> replaced;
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
        return replacesID ? replacesID : ++lastID;
    }
    void CloseNotification(uint id) { closed << id; }
    QStringList GetCapabilities() { return { QStringLiteral("actions"), QStringLiteral("body") }; }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};
