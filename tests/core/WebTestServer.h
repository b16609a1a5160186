#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace corvel::test {

// A small HTTP/1.1 server on one address, run on its own thread, that answers
// each path with a scripted reply and records what reached it. Tests of
// refusals assert that it saw no connection at all.
class WebTestServer
{
public:
    struct Reply
    {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // The body is sent in pieces of this size with a pause between them.
        qsizetype chunk = 0;
        std::chrono::milliseconds pause{ 0 };
        // When set, the connection closes after this many body bytes, short
        // of the length its head announced.
        qsizetype cutAfter = -1;
    };
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray head; // as it arrived, up to the blank line
    };

    explicit WebTestServer(const QByteArray &address = "127.0.0.1", int port = 0);
    ~WebTestServer();

    void reply(const QByteArray &path, Reply reply);
    static Reply text(const QByteArray &contentType, const QByteArray &body, int status = 200);
    static Reply redirect(const QByteArray &location, int status = 302);

    int port() const { return m_port; }
    QString url(const QString &host, const QByteArray &path) const;
    int connections() const { return m_connections.load(); }
    QList<Request> requests() const;

private:
    void serve();
    void handle(int client);

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{ false };
    std::atomic<int> m_connections{ 0 };
    mutable std::mutex m_mutex;
    QMap<QByteArray, Reply> m_replies;
    QList<Request> m_requests;
    std::thread m_thread;
};

} // namespace corvel::test
