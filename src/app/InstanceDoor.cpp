#include "app/InstanceDoor.h"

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

// One name per user and data folder, by a digest of the folder's path. In
// the abstract namespace: no file to leave behind when Corvel is killed, and
// no folder whose long path could make the name too long for a socket. Any
// process may reach such a name, so both ends check the other's user.
QString socketName(const QString &folder)
{
    const QByteArray digest =
            QCryptographicHash::hash(QFile::encodeName(QDir(folder).canonicalPath()), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("corvel-%1-%2").arg(::geteuid()).arg(QString::fromLatin1(digest.left(32)));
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
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!server->listen(socketName(folder)))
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
    m_server->close();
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
    const QDeadlineTimer deadline(wait);
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(socketName(folder));
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    // Another user's process holding the name is not the window asked for.
    if (!sameUser(socket.socketDescriptor()))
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
