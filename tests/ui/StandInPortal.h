#pragma once

#include "support/TestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

#include <functional>

#include <unistd.h>

// A stand-in for the desktop portal's settings interface, on its own
// connection to the test's private session bus, under a name of its own.
// It answers the colour scheme and whatever other settings a test puts in
// `values`; anything else is "not found", as a real portal answers.
class PortalSettings : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint colorScheme = 0;
    bool answersReadOne = true;
    // A portal still starting answers late: each reply waits this long.
    int answerAfterMs = 0;
    QHash<QString, QVariant> values; // "group/key" → value
    QString connectionName;

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &group, const QString &key, const QDBusMessage &message)
    {
        if (!answersReadOne)
            return fail(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
        const auto found = lookUp(group, key);
        if (!found.isValid())
            return fail(message, QStringLiteral("org.freedesktop.portal.Error.NotFound"));
        if (answerAfterMs > 0) {
            message.setDelayedReply(true);
            QTimer::singleShot(answerAfterMs, this, [this, message, found] {
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)
                    .send(message.createReply(QVariant::fromValue(QDBusVariant(found))));
            });
            return {};
        }
        return QDBusVariant(found);
    }
    // The older form wraps the value once more.
    QDBusVariant Read(const QString &group, const QString &key, const QDBusMessage &message)
    {
        const auto found = lookUp(group, key);
        if (!found.isValid())
            return fail(message, QStringLiteral("org.freedesktop.portal.Error.NotFound"));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found)));
    }

Q_SIGNALS:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    QVariant lookUp(const QString &group, const QString &key) const
    {
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QVariant::fromValue(colorScheme);
        return values.value(group + QLatin1Char('/') + key);
    }
    QDBusVariant fail(const QDBusMessage &message, const QString &error)
    {
        message.setDelayedReply(true);
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)
            .send(message.createErrorReply(error, QStringLiteral("no")));
        return {};
    }
};

class StandInPortal
{
public:
    explicit StandInPortal(const QString &suffix = QString())
        : name(QStringLiteral("dev.corvel.test.Portal%1%2").arg(::getpid()).arg(suffix))
        , connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
        settings.connectionName = name;
        connection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        registered = connection.registerService(name);
    }
    ~StandInPortal()
    {
        connection.unregisterService(name);
        QDBusConnection::disconnectFromBus(name);
    }

    void change(uint value)
    {
        settings.colorScheme = value;
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), QVariant::fromValue(value));
    }

    void change(const QString &group, const QString &key, const QVariant &value)
    {
        settings.values.insert(group + QLatin1Char('/') + key, value);
        announce(group, key, value);
    }

    QString name;
    QDBusConnection connection;
    PortalSettings settings;
    bool registered = false;

private:
    void announce(const QString &group, const QString &key, const QVariant &value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        connection.send(signal);
    }
};

// Named for the portal alone: a header's helper under a common name, and a
// template at that, outbids a neighbour's own in a unity batch (a lambda
// binds to the template before it converts to std::function), so a file
// built beside this one would silently wait on this shorter bound.
inline bool portalSpinUntil(const std::function<bool()> &condition, int ms = 3000)
{
    return corvel::test::spinEventsUntil(condition, ms);
}

inline void portalSpinEvents(int ms)
{
    corvel::test::spinEventsFor(ms);
}
