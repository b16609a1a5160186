/*
 * Locates the MCP peers under tests/mcp-peers and runs the reference server as a child process.
 * The constructor picks a free port, starts the server with its output going to server.log and
 * watches that log for the line saying it listens. Only then is m_url set, so it also serves as
 * the sign of success that ends the retries.
 */
#include "support/MCPPeers.h"

#include "core/process/ChildProcess.h"
#include "support/TestSupport.h"

#include <QtCore/QFileInfo>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvel::test {

namespace {

QString mcpPeersFolder()
{
    // canonicalFilePath() is empty when the folder does not exist; paths built on it then begin at
    // the root.
    return QFileInfo(sourceFolder() + QStringLiteral("/tests/mcp-peers")).canonicalFilePath();
}

// A port nobody listens on right now; the server binds it a moment later.
int mcpPeersFreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding port 0 has the kernel pick a free port, which getsockname() reads back. If either
    // call fails, the result stays 0.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

QString mcpNodeExecutable()
{
    return QStringLiteral("/usr/bin/node");
}

QString mcpReferenceServerScript()
{
    return mcpPeersFolder() + QStringLiteral("/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
}

QString mcpSdkClientScript()
{
    return mcpPeersFolder() + QStringLiteral("/sdk-client.mjs");
}

bool mcpPeersInstalled()
{
    return QFileInfo(mcpNodeExecutable()).isExecutable() && QFileInfo::exists(mcpReferenceServerScript())
           && QFileInfo::exists(mcpPeersFolder() + QStringLiteral("/node_modules/@modelcontextprotocol/sdk/package.json"));
}

MCPReferenceHttpServer::MCPReferenceHttpServer()
{
    if (!mcpPeersInstalled())
        return;
    // A port taken between the probe and the server's bind ends the server:
    // try again on another.
    for (int attempt = 0; attempt < 3 && m_url.isEmpty(); ++attempt) {
        const int port = mcpPeersFreePort();
        const QByteArray logPath = QFile::encodeName(m_dir.file(QStringLiteral("server.log")));
        // O_TRUNC empties the log for each attempt, so that log() shows the latest server's output
        // and not an earlier one's.
        const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        SpawnOptions options;
        options.executable = mcpNodeExecutable();
        options.arguments = { mcpReferenceServerScript(), QStringLiteral("streamableHttp") };
        options.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") },
                                { QStringLiteral("HOME"), m_dir.path() },
                                { QStringLiteral("PORT"), QString::number(port) } };
        options.stdoutMode = StreamMode::File;
        options.stdoutFile = logFd;
        options.stderrMode = StreamMode::File;
        options.stderrFile = logFd;
        m_child = ChildProcess::spawn(options);
        ::close(logFd);
        const QByteArray ready = "listening on port " + QByteArray::number(port);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Gives the server up to 20 seconds, but stops early once it has exited, as it does when
        // its port was taken.
        while (std::chrono::steady_clock::now() < deadline && m_child->isRunning() && !log().contains(ready))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The loop also ends on a timeout or an exit, so both conditions are checked again before
        // the url is published.
        if (m_child->isRunning() && log().contains(ready))
            m_url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
    }
}

MCPReferenceHttpServer::~MCPReferenceHttpServer()
{
    // No child exists when the peers are not installed, since the constructor returned before
    // spawning one.
    if (!m_child)
        return;
    // Signals the whole group, so processes the server started in it are reached too. SIGKILL
    // follows only if the server is still there after 3 seconds.
    m_child->signalGroup(SIGTERM);
    if (!m_child->waitFor(3000)) {
        m_child->signalGroup(SIGKILL);
        m_child->waitFor(3000);
    }
}

QByteArray MCPReferenceHttpServer::log() const
{
    return readFile(m_dir.file(QStringLiteral("server.log")));
}

} // namespace corvel::test
