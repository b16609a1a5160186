#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace corvel::test {

// A certificate authority and a server certificate for 127.0.0.1, made by
// the openssl tool in a private folder once per test run.
struct TestTlsMaterial
{
    QByteArray caPem;
    QByteArray serverCertPem;
    QByteArray serverKeyPem;

    static const TestTlsMaterial &shared();
};

struct TlsTestReply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Sent as these pieces without a declared length, the connection closed
    // after the last; pauseMs before each.
    QList<QByteArray> streamed;
    int pauseMs = 0;
    // Extra wait before the connection is closed (streamed answers).
    int holdOpenMs = 0;
};

/**
 * An HTTPS/1.1 server on 127.0.0.1 on a thread of its own, answering each
 * request through a handler and closing the connection after the answer.
 */
class TlsTestServer
{
public:
    using Handler = std::function<TlsTestReply(const QByteArray &path)>;

    explicit TlsTestServer(Handler handler, const TestTlsMaterial &material = TestTlsMaterial::shared());
    ~TlsTestServer();

    int port() const;
    QStringList requestedPaths() const;
    // The raw header block of every request, in order.
    QList<QByteArray> requestHeaders() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace corvel::test
