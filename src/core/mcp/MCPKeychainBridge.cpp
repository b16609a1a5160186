#include "core/mcp/MCPKeychainBridge.h"

#include <malloc.h>
#include <mutex>

#include "core/mcp/MCPBridgeClient.h"
#include "core/mcp/MCPBridgeWaits.h"
#include "core/mcp/MCPConnector.h"
#include "core/mcp/MCPReplyPipe.h"
#include "core/secrets/SecretServiceBackend.h"
#include "core/util/Text.h"

#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace corvel {

MCPBoundedLineReader::MCPBoundedLineReader(qsizetype limit, Read read)
    : m_read(std::move(read)), m_limit(std::max<qsizetype>(1, limit))
{
}

std::optional<QByteArrayView> MCPBoundedLineReader::nextLine()
{
    for (;;) {
        // Only the bytes added since the last look can hold the line feed.
        const qsizetype from = std::max(m_start, m_scanned);
        const void *feed = m_filled > from ? std::memchr(m_buffer.data() + from, '\n', size_t(m_filled - from)) : nullptr;
        if (feed) {
            const qsizetype end = static_cast<const char *>(feed) - m_buffer.data();
            if (end - m_start > m_limit)
                throw MCPBridgeInputError();
            const QByteArrayView line(m_buffer.data() + m_start, end - m_start);
            m_start = m_scanned = end + 1;
            return line;
        }
        m_scanned = m_filled;
        if (m_filled - m_start > m_limit)
            throw MCPBridgeInputError();
        if (m_eof) {
            if (m_filled == m_start)
                return std::nullopt;
            const QByteArrayView last(m_buffer.data() + m_start, m_filled - m_start);
            m_start = m_scanned = m_filled;
            return last;
        }
        // The lines already returned make room at the front; the buffer
        // grows only while a long line arrives.
        if (m_start > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_start, size_t(m_filled - m_start));
            m_filled -= m_start;
            m_scanned -= m_start;
            m_start = 0;
        }
        if (qsizetype(m_buffer.size()) - m_filled < readRoom)
            m_buffer.resize(std::max(2 * m_buffer.size(), size_t(m_filled + readRoom)));
        const qsizetype n = m_read(m_buffer.data() + m_filled, readRoom);
        if (n <= 0)
            m_eof = true;
        else
            m_filled += n;
    }
}

namespace MCPKeychainBridge {

void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

constexpr int bridgeOutputPipeSize = 1 << 20;

void writeLine(int fd, const QByteArray &line)
{
    // The line and its line feed in one write, without copying the line: a
    // reader waiting for the line feed wakes once, not twice.
    static const char feed = '\n';
    const iovec parts[2] = { { const_cast<char *>(line.constData()), size_t(line.size()) },
                             { const_cast<char *>(&feed), 1 } };
    MCPBridgeWaits::writeAll(fd, parts, 2);
}

std::optional<QString> endpoint(const QString &id)
{
    MCPConnector probe;
    probe.id = id;
    const std::optional<QString> service = probe.service();
    if (!service)
        return std::nullopt;
    if (id.size() > service->size()) {
        const QString rest = id.mid(service->size() + 1);
        if (MCPConnector::accountSlug(rest) != rest)
            return std::nullopt;
    }
    QString url;
    if (*service == u"github")
        url = MCPConnector::githubEndpoint;
    else if (*service == u"linear")
        url = MCPConnector::linearEndpoint;
    else
        return std::nullopt;
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != u"https" || parsed.host().isEmpty())
        return std::nullopt;
    return url;
}

QString keyName(const QString &id)
{
    return QStringLiteral("connector-") + id;
}

SecretStoreRef defaultStore()
{
    return std::make_shared<KeychainSecretStore>(KeychainSecretStore::mcpService,
                                                 std::make_shared<SecretServiceBackend>());
}

QuietLog::QuietLog() : m_previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) { }))
{
}

QuietLog::~QuietLog()
{
    qInstallMessageHandler(m_previous);
}

int run(const QString &id, const SecretStoreRef &store, MCPBridgeStreams streams,
        const std::function<std::optional<QString>(const QString &)> &endpointFor)
{
    const QuietLog quiet;
    const std::optional<QString> url = endpointFor(id);
    if (!url) {
        writeAll(streams.error, unsupportedLine);
        return 2;
    }
    QString key;
    try {
        key = store->value(keyName(id));
    } catch (...) {
        writeAll(streams.error, keyUnavailableLine);
        return 3;
    }
    // A control character would end the Authorization header early and let
    // the rest of the key be read as headers of its own.
    const bool hasControl = std::any_of(key.begin(), key.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    if (text::graphemeCount(key) < 8 || text::trimmed(key) != key || hasControl) {
        writeAll(streams.error, keyUnsafeLine);
        return 3;
    }
    const std::unique_ptr<MCPBridgeClient> client = MCPBridgeClient::withToken(*url, key);
    return relayInput(*client, streams);
}

int relayInput(MCPBridgeClient &client, MCPBridgeStreams streams)
{
    // Each reply of up to 8 MiB is held a few times over (body, compact
    // line, written line). Left to the allocator's defaults, every such
    // buffer is mapped afresh and its pages faulted in one by one, which
    // costs far more than the relay itself; kept in the heap, they are
    // reused from one reply to the next. The bridge process does nothing else.
    static std::once_flag bridgeHeapTuned;
    std::call_once(bridgeHeapTuned, [] {
        ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    });
    // A reply of several mebibytes reaches the agent in fewer hand-overs
    // through a pipe larger than the default 64 KiB. Only ever raised; where
    // the output is no pipe or the size is refused, nothing changes.
    const int pipeSize = ::fcntl(streams.output, F_GETPIPE_SZ);
    if (pipeSize > 0 && pipeSize < bridgeOutputPipeSize)
        (void)::fcntl(streams.output, F_SETPIPE_SZ, bridgeOutputPipeSize);
    MCPBoundedLineReader reader(MCPBoundedLineReader::defaultLimit, [fd = streams.input](char *data, qsizetype room) {
        const ssize_t n = MCPBridgeWaits::read(fd, data, size_t(room));
        if (n < 0)
            throw PosixError(errno, QStringLiteral("read"));
        return qsizetype(n);
    });
    MCPReplyPipe output(streams.output);
    for (;;) {
        std::optional<QByteArrayView> line;
        try {
            line = reader.nextLine();
        } catch (...) {
            writeAll(streams.error, inputFailedLine);
            return 4;
        }
        if (!line)
            return 0;
        if (!line->isValidUtf8()) {
            output.writeAll(invalidUtf8Line);
            continue;
        }
        // The line stays in the reader's buffer while it is relayed.
        for (const QByteArray &out : client.relay(QByteArray::fromRawData(line->data(), line->size())))
            output.writeLine(out);
    }
}

} // namespace MCPKeychainBridge
} // namespace corvel
