#include "app/InstanceDoor.h"

#include "core/util/PrivateTemp.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace corvel {

namespace {

constexpr QByteArrayView kShow = "show\n";
constexpr QByteArrayView kShown = "shown\n";

// One socket per data folder, by a digest of its path: a folder's path may
// be longer than a socket's name can be.
QString socketPath(const QString &folder)
{
    const QByteArray digest =
            QCryptographicHash::hash(QFile::encodeName(QDir(folder).canonicalPath()), QCryptographicHash::Sha256).toHex();
    return PrivateTemp::base() + QStringLiteral("/instance-") + QString::fromLatin1(digest.left(32)) + QStringLiteral(".socket");
}

bool sameUser(qintptr descriptor)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

} // namespace

std::unique_ptr<InstanceDoor> InstanceDoor::open(const QString &folder)
{
    QString path;
    try {
        path = socketPath(folder);
    } catch (const std::exception &) {
        return nullptr;
    }
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Whoever left a socket here ran on this folder, whose lock is ours now:
    // it is gone.
    QLocalServer::removeServer(path);
    if (!server->listen(path))
        return nullptr;
    return std::unique_ptr<InstanceDoor>(new InstanceDoor(std::move(server)));
}

InstanceDoor::InstanceDoor(std::unique_ptr<QLocalServer> server) : m_server(std::move(server))
{
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *caller = m_server->nextPendingConnection())
            answer(caller);
    });
}

InstanceDoor::~InstanceDoor()
{
    const QString path = m_server->fullServerName();
    m_server->close();
    QFile::remove(path);
}

void InstanceDoor::answer(QLocalSocket *caller)
{
    connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
    if (!sameUser(caller->socketDescriptor())) {
        caller->abort();
        return;
    }
    // A caller that never finishes its request is not kept.
    QTimer::singleShot(std::chrono::seconds(2), caller, [caller] { caller->abort(); });
    connect(caller, &QLocalSocket::readyRead, this, [this, caller] {
        if (caller->bytesAvailable() < kShow.size())
            return;
        const QByteArray request = caller->read(kShow.size());
        if (request != kShow) {
            caller->abort();
            return;
        }
        Q_EMIT showRequested();
        caller->write(kShown.data(), kShown.size());
        caller->disconnectFromServer();
    });
}

bool InstanceDoor::knock(const QString &folder, std::chrono::milliseconds wait)
{
    QString path;
    try {
        path = socketPath(folder);
    } catch (const std::exception &) {
        return false;
    }
    const QDeadlineTimer deadline(wait);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(kShow.data(), kShow.size());
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    QByteArray said;
    while (said.size() < kShown.size() && socket.waitForReadyRead(int(deadline.remainingTime())))
        said += socket.readAll();
    return said.startsWith(kShown);
}

} // namespace corvel
