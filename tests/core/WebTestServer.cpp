/*
 * Accepts connections on a background thread and serves them one after another: read the request
 * head, record it, look up the scripted reply by path, send it and close. The scripts and the
 * recorded requests are shared with the test's thread under one mutex, while the stop flag and
 * connection count are atomic. The socket is already listening when the constructor returns, so a
 * client can connect at once.
 */
#include "WebTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvel::test {

WebTestServer::WebTestServer(const QByteArray &address, int port)
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(quint16(port));
    // inet_pton accepts only a dotted IPv4 address, so a host name such as localhost ends in the
    // exception.
    if (inet_pton(AF_INET, address.constData(), &where.sin_addr) != 1
        || bind(m_listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 || listen(m_listener, 16) != 0)
        throw std::runtime_error("test server cannot listen on " + address.toStdString());
    socklen_t length = sizeof where;
    // With port 0 the kernel picks a free port, and this call is how the chosen number is learned.
    getsockname(m_listener, reinterpret_cast<sockaddr *>(&where), &length);
    m_port = ntohs(where.sin_port);
    m_thread = std::thread([this] { serve(); });
}

WebTestServer::~WebTestServer()
{
    // The flag must be set before the join, or the thread would not end, and the listener closes
    // only after the thread has stopped using it. Idle waits notice the flag within about 50 ms.
    m_stopping = true;
    m_thread.join();
    close(m_listener);
}

// Replaces an earlier reply for the same path and may be called while the server runs. Give the
// path without a query, since the lookup strips it.
void WebTestServer::reply(const QByteArray &path, Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_replies.insert(path, std::move(reply));
}

WebTestServer::Reply WebTestServer::text(const QByteArray &contentType, const QByteArray &body, int status)
{
    Reply r;
    r.status = status;
    // An empty type leaves the header out, which lets a test serve a reply with no Content-Type.
    if (!contentType.isEmpty())
        r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", contentType));
    r.body = body;
    return r;
}

WebTestServer::Reply WebTestServer::redirect(const QByteArray &location, int status)
{
    Reply r;
    r.status = status;
    r.headers.append(std::pair<QByteArray, QByteArray>("Location", location));
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/html"));
    r.body = "<p>moved</p>";
    return r;
}

// The host goes in as given and need not be the listening address; the path must bring its own
// leading slash.
QString WebTestServer::url(const QString &host, const QByteArray &path) const
{
    return QStringLiteral("http://%1:%2").arg(host).arg(m_port) + QString::fromLatin1(path);
}

QList<WebTestServer::Request> WebTestServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void WebTestServer::serve()
{
    while (!m_stopping) {
        pollfd p{ m_listener, POLLIN, 0 };
        // The timeout lets the loop look at the stop flag even when nobody connects.
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Counted before anything is read, so a client that connects and sends nothing still shows
        // up.
        ++m_connections;
        handle(client);
        close(client);
    }
}

void WebTestServer::handle(int client)
{
    QByteArray head;
    char buffer[4096];
    // The blank line can arrive split across two reads, so the search covers everything received
    // so far.
    while (!head.contains("\r\n\r\n") && !m_stopping) {
        pollfd p{ client, POLLIN, 0 };
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        // The peer closed or the read failed: the connection stays counted, but no request is
        // recorded.
        if (n <= 0)
            return;
        head.append(buffer, n);
    }
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    // The extra two bytes keep the line ending of the last header.
    request.head = head.left(head.indexOf("\r\n\r\n") + 2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Splitting at the first colon keeps later ones in the value, as in a host with a port. A
        // repeated header keeps its last value.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    Reply reply;
    {
        // The reply is copied out so that the lock is not held during a slow send. Recording comes
        // before the first byte goes out, so a client holding an answer can count on its request
        // being listed.
        std::lock_guard lock(m_mutex);
        m_requests.append(request);
        const QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                                       : request.target.indexOf('?'));
        reply = m_replies.value(path, text("text/plain", "not found", 404));
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    // Announces the full body length even when cutAfter will end it early, which is how a
    // truncated transfer is staged.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    auto sendAll = [&](const char *data, qsizetype size) {
        while (size > 0) {
            // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
            // would end the test process. A send may take only part of the data, hence the loop.
            const ssize_t n = send(client, data, size_t(size), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    };
    if (!sendAll(out.constData(), out.size()))
        return;
    // For a body of 10 bytes, cutAfter 4 sends 4 and cutAfter 0 sends none. With chunk 4 and no
    // cut, the pieces are 4, 4 and 2 bytes.
    const qsizetype sent = reply.cutAfter >= 0 ? std::min(reply.cutAfter, reply.body.size()) : reply.body.size();
    const qsizetype chunk = reply.chunk > 0 ? reply.chunk : std::max<qsizetype>(sent, 1);
    for (qsizetype at = 0; at < sent && !m_stopping; at += chunk) {
        if (!sendAll(reply.body.constData() + at, std::min(chunk, sent - at)))
            return;
        // The pause also follows the last piece, so it delays the close as well.
        if (reply.pause.count() > 0)
            std::this_thread::sleep_for(reply.pause);
    }
}

} // namespace corvel::test
