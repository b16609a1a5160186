/*
 * Runs a small HTTPS server for tests, with certificates made by the openssl tool. The constructor
 * starts a thread that owns the event loop, the server and its sockets, and returns once the port
 * is known. Each connection then carries one request: its header block is recorded, the handler
 * picks the reply, and the connection is closed after it. The test thread and the server thread
 * share one State, whose lock guards the recorded requests; the destructor stops the loop and
 * joins the thread.
 */
#include "MuseTlsTestServer.h"

#include "support/TestSupport.h"

#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QSslSocket>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvel::test {

// Built on first use and kept for the rest of the process. Initialisation of a local static is
// thread-safe, and if openssl fails the exception leaves it unset, so a later call tries again.
const TestTlsMaterial &TestTlsMaterial::shared()
{
    static const TestTlsMaterial material = [] {
        static TempDir dir;
        const QString d = dir.path();
        writeFile(d + QStringLiteral("/ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        // Order matters: the last step signs server.csr from the second with ca.pem and ca.key
        // from the first. The file names are relative, so the steps have to run inside the folder.
        // The -nodes option leaves the keys unencrypted, so they load without a passphrase.
        const QList<QStringList> steps = {
            { QStringLiteral("openssl"), QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
              QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
              QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
              QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
              QStringLiteral("/CN=Corvel Test CA") },
            { QStringLiteral("openssl"), QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr"),
              QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1") },
            { QStringLiteral("openssl"), QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
              QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
              QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
              QStringLiteral("server.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
              QStringLiteral("ext") },
        };
        for (const QStringList &argv : steps) {
            const RunResult r = run(argv, d);
            if (r.status != 0)
                throw std::runtime_error("openssl failed: " + r.err.toStdString());
        }
        return TestTlsMaterial { readFile(d + QStringLiteral("/ca.pem")), readFile(d + QStringLiteral("/server.pem")),
                                 readFile(d + QStringLiteral("/server.key")) };
    }();
    return material;
}

struct TlsTestServer::State
{
    Handler handler;
    // A thread of its own that the server joins, not a QThread: a QThread's
    // wait() returns before the thread frees what OpenSSL keeps for it, and
    // a test that ends the process then could run OpenSSL's exit handler
    // first and leave that state unfreed.
    std::thread thread;
    // These pointers, like port, are set by the server thread before the constructor returns. The
    // loop and anchor live on that thread's stack, so they are valid only until it leaves its
    // loop.
    QEventLoop *loop = nullptr;
    QObject *anchor = nullptr;
    QSslServer *server = nullptr;
    int port = 0;
    mutable std::mutex lock;
    QStringList paths;
    QList<QByteArray> headers;
};

namespace {

// Collects input until the blank line that ends the headers, since a request may arrive in several
// reads. The buffer is shared with the callback and lives as long as the connection to the signal.
void tlsTestServe(const std::shared_ptr<TlsTestServer::State> &state, QSslSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QSslSocket::readyRead, socket, [state, socket, buffer] {
        // The request has already been answered, so further input on this connection is ignored.
        if (buffer->contains("\r\n\r\n"))
            return;
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer->left(end);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        // For "GET /d HTTP/1.1" this is "/d"; value() gives an empty path when the request line
        // has no second word.
        const QByteArray path = requestLine.value(1);
        {
            std::lock_guard g(state->lock);
            state->paths.append(QString::fromLatin1(path));
            state->headers.append(head);
        }
        // Runs on the server thread, after the lock is released, so a handler may call
        // requestedPaths() without a deadlock.
        const TlsTestReply reply = state->handler(path);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        for (const auto &[name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        out += "Connection: close\r\n";
        if (reply.streamed.isEmpty()) {
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
            socket->write(out);
            // Closes only after the bytes still waiting have been written, so the reply is not cut
            // short.
            socket->disconnectFromHost();
            return;
        }
        out += "\r\n";
        socket->write(out);
        QPointer<QSslSocket> guarded(socket);
        // The timers all start now, so the delays add up: three pieces with pauseMs 10 go out at
        // 10, 20 and 30 ms, and the close follows holdOpenMs after that. With no length declared,
        // the close is what tells the client that the body is over.
        int delay = 0;
        for (const QByteArray &piece : reply.streamed) {
            delay += reply.pauseMs;
            QTimer::singleShot(delay, socket, [guarded, piece] {
                if (guarded)
                    guarded->write(piece);
            });
        }
        QTimer::singleShot(delay + reply.holdOpenMs, socket, [guarded] {
            if (guarded)
                guarded->disconnectFromHost();
        });
    });
}

} // namespace

TlsTestServer::TlsTestServer(Handler handler, const TestTlsMaterial &material) : m_state(std::make_shared<State>())
{
    m_state->handler = std::move(handler);
    auto state = m_state;
    std::promise<void> listening;
    m_state->thread = std::thread([state, material, &listening] {
        QEventLoop loop;
        QObject anchor;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(material.serverCertPem, QSsl::Pem));
        config.setPrivateKey(QSslKey(material.serverKeyPem, QSsl::Ec, QSsl::Pem));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        state->server = new QSslServer(&anchor);
        state->server->setSslConfiguration(config);
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        QObject::connect(state->server, &QTcpServer::pendingConnectionAvailable, state->server, [state] {
            while (auto *socket = qobject_cast<QSslSocket *>(state->server->nextPendingConnection()))
                tlsTestServe(state, socket);
        });
        // Port 0 lets the system choose a free port, which is read back on the next line.
        state->server->listen(QHostAddress::LocalHost, 0);
        state->port = state->server->serverPort();
        state->loop = &loop;
        state->anchor = &anchor;
        // Releases the constructor, which waits because the thread uses its local promise. What
        // was stored in state before this call is visible to the constructor's thread afterwards,
        // so port() needs no lock.
        listening.set_value();
        loop.exec();
        // The server and its sockets go here, on their own thread.
    });
    listening.get_future().wait();
}

TlsTestServer::~TlsTestServer()
{
    // The anchor lives on the server thread, so the call is queued there. Even if the loop has not
    // started yet, the quit waits for it and is not lost.
    QMetaObject::invokeMethod(m_state->anchor, [state = m_state] { state->loop->quit(); });
    m_state->thread.join();
}

int TlsTestServer::port() const
{
    return m_state->port;
}

QStringList TlsTestServer::requestedPaths() const
{
    std::lock_guard g(m_state->lock);
    return m_state->paths;
}

QList<QByteArray> TlsTestServer::requestHeaders() const
{
    std::lock_guard g(m_state->lock);
    return m_state->headers;
}

} // namespace corvel::test
