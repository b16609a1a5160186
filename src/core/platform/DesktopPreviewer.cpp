#include "core/platform/DesktopPreviewer.h"

#include <QCoro/QCoroSignal>

#include <QtCore/QUrl>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>

#include <memory>

namespace corvel {

QCoro::Task<bool> DesktopPreviewer::show(QString path) const
{
    if (!m_bus.isConnected())
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("ShowFile"));
    // The file's address, no parent window (none that the previewer could
    // use under every display server), and never a toggle that closes it.
    call << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) << 0 << false;
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(m_bus.asyncCall(call, timeoutMs));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    co_return !watcher->isError();
}

} // namespace corvel
