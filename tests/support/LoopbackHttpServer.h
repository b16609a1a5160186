#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvel::test {

struct LoopbackRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // lowercased names
    QByteArray body;
};

struct LoopbackResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When set, the body is sent as these pieces with no length, a pause
    // before each, and the connection closed holdOpenMs after the last.
    QList<QByteArray> streamed;
    int pauseMs = 0;
    int holdOpenMs = 0;
};

/**
 * An HTTP/1.1 server on 127.0.0.1 answering every request through a handler,
 * on threads of its own, so blocking clients in the test thread can reach it.
 * Keeps connections alive for responses with a length.
 */
class LoopbackHttpServer
{
public:
    using Handler = std::function<LoopbackResponse(const LoopbackRequest &)>;
    // port 0 takes any free one; a given port lets a server come back where
    // an earlier one was.
    explicit LoopbackHttpServer(Handler handler, quint16 port = 0);
    ~LoopbackHttpServer();

    quint16 port() const { return m_port; }
    QString url(const QString &path = QStringLiteral("/mcp")) const;
    QList<LoopbackRequest> requests() const;
    // The paths asked for so far, in order, one a line.
    std::string requestedPaths() const;
    // Connections accepted so far.
    int connectionCount() const;

private:
    void acceptLoop();
    void serve(int fd);

    Handler m_handler;
    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    QList<LoopbackRequest> m_requests;
};

} // namespace corvel::test
