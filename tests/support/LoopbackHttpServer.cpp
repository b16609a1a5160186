/*
 * Accepts loopback connections on one thread and gives each a thread of its own, which parses
 * requests, records them, calls the handler and writes its response. Waits for connections and for
 * incoming bytes are cut into 50 ms polls, so that these threads notice m_stopping, which the
 * destructor sets before joining them. m_mutex guards the recorded requests and the list of
 * threads. The handler runs outside that lock and may be called from several connections at once.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvel::test {

namespace {

bool loopbackSendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, so done marks where the next call goes on.
        // MSG_NOSIGNAL turns a client that hung up into a false return; a SIGPIPE would by default
        // end the whole test process.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QByteArray loopbackReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler, quint16 port) : m_handler(std::move(handler))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(m_listener, 64);
    // With port 0 the kernel chose the number at bind, so it is read back here. The socket already
    // listens, so a client may connect before the acceptor thread has run.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    m_stopping = true;
    // The acceptor goes first because it alone adds to m_connections: after this join the list no
    // longer changes and can be walked without the lock. Holding m_mutex while joining could
    // deadlock, since serve() takes it too.
    m_acceptor.join();
    for (std::thread &t : m_connections)
        t.join();
    ::close(m_listener);
}

QString LoopbackHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QList<LoopbackRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int LoopbackHttpServer::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_connections.size());
}

void LoopbackHttpServer::acceptLoop()
{
    while (!m_stopping) {
        pollfd p { m_listener, POLLIN, 0 };
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void LoopbackHttpServer::serve(int fd)
{
    QByteArray pending;
    // Appends whatever has arrived to pending. False means that the client closed, the read failed
    // or the server is stopping, and the connection is given up.
    const auto fill = [&]() -> bool {
        while (!m_stopping) {
            pollfd p { fd, POLLIN, 0 };
            const int ready = ::poll(&p, 1, 50);
            if (ready == 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            pending.append(buffer, n);
            return true;
        }
        return false;
    };
    for (;;) {
        qsizetype headEnd;
        // A read may bring half a head or more than one request. Bytes beyond the current request
        // stay in pending for the next round.
        while ((headEnd = pending.indexOf("\r\n\r\n")) < 0)
            if (!fill())
                return;
        LoopbackRequest request;
        const QList<QByteArray> lines = pending.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Splitting at '\n' leaves a '\r' that trimmed() removes. Only the first colon
            // separates: "Host: a:80" becomes "host" with "a:80". A repeated name keeps its last
            // value.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        pending.remove(0, headEnd + 4);
        while (pending.size() < length)
            if (!fill())
                return;
        request.body = pending.left(length);
        pending.remove(0, length);
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the handler runs, so a client that has its answer finds its request
            // in requests().
            m_requests.append(request);
        }
        const LoopbackResponse response = m_handler(request);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + loopbackReason(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (response.streamed.isEmpty()) {
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
            if (!loopbackSendAll(fd, head + response.body))
                return;
            continue;
        }
        // Without a length, the end of the connection marks the end of the body, so this branch
        // returns instead of reading another request.
        head += "Connection: close\r\n\r\n";
        if (!loopbackSendAll(fd, head))
            return;
        for (const QByteArray &piece : response.streamed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(response.pauseMs));
            if (!loopbackSendAll(fd, piece))
                return;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(response.holdOpenMs);
        // Waits in short steps so that the destructor need not sit out a long holdOpenMs.
        while (!m_stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
}

std::string LoopbackHttpServer::requestedPaths() const
{
    std::string paths;
    for (const LoopbackRequest &r : requests())
        paths += r.path.toStdString() + "\n";
    return paths;
}

} // namespace corvel::test
