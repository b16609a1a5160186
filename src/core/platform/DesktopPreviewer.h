#pragma once

#include <QtCore/QString>
#include <QtDBus/QDBusConnection>

#include <qcorotask.h>

namespace corvel {

// The desktop's quick file previewer, where one is installed: GNOME's
// previewer answers on the session bus and is started by the bus on the
// first call. Without one, callers show their own preview.
class DesktopPreviewer
{
public:
    static inline const QString serviceName = QStringLiteral("org.gnome.NautilusPreviewer");
    static inline const QString objectPath = QStringLiteral("/org/gnome/NautilusPreviewer");
    static inline const QString interfaceName = QStringLiteral("org.gnome.NautilusPreviewer");

    explicit DesktopPreviewer(QDBusConnection bus = QDBusConnection::sessionBus()) : m_bus(std::move(bus)) {}

    // How long the previewer, started on demand, may take to answer.
    int timeoutMs = 8000;

    // Asks the previewer to show the file at `path`; false when there is
    // none (the bus answers at once when it can start none) or it did not
    // take the file. Nothing waits on the bus meanwhile.
    QCoro::Task<bool> show(QString path) const;

private:
    QDBusConnection m_bus;
};

} // namespace corvel
