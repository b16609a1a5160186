#pragma once

#include <QtCore/QFuture>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtDBus/QDBusMessage>

#include <optional>

namespace corvel {

/**
 * One setting of the desktop portal's settings interface on the session bus,
 * read once and followed through its change signal. Absent until the portal
 * answers, and for good when there is no portal or it has no such setting:
 * callers then use their own default, as they do while a portal slow to
 * answer has not answered yet. Neither the subscription nor the read blocks
 * the window: connecting to the bus and asking it who owns the portal's name
 * are made on a worker thread, and the read follows from there.
 */
class DesktopPortalSetting : public QObject
{
    Q_OBJECT

public:
    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

    // `service` names the portal on the session bus.
    DesktopPortalSetting(const QString &group, const QString &key, const QString &service = portalService,
                         QObject *parent = nullptr);
    // Waits for a subscription still under way, which names this object.
    ~DesktopPortalSetting() override;

    const std::optional<QVariant> &value() const { return m_value; }
    // The first read is over: answered, refused, or no portal at all. Before
    // then an absent value only means "not yet".
    bool settled() const { return m_settled; }

Q_SIGNALS:
    void valueChanged();
    void settledChanged();

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    // On the worker thread.
    void subscribe();
    void read(const char *method, int timeoutMs);
    void apply(const QVariant &reply);
    void settle();

    QString m_service;
    QString m_group;
    QString m_key;
    std::optional<QVariant> m_value;
    bool m_settled = false;
    QFuture<void> m_subscribing;
};

} // namespace corvel
