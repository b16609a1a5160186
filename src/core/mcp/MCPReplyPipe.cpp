#include "core/mcp/MCPReplyPipe.h"

#include "core/mcp/MCPBridgeWaits.h"

#include <QtCore/QList>

#include <cstdint>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>

namespace corvel {

namespace {

// Lent lines whose output went away before the agent had read them. The
// pipe may outlive the output's owner, and with it the agent's chance to
// read them, so they are never freed; a relay that ends this way ends its
// process in practice.
void holdUntilExit(QByteArray line)
{
    static std::mutex guard;
    static auto *const held = new QList<QByteArray>;
    const std::lock_guard lock(guard);
    held->append(std::move(line));
}

} // namespace

MCPReplyPipe::MCPReplyPipe(int fd) : m_fd(fd) { }

void MCPReplyPipe::reserveLendable(QByteArray &line, qsizetype size)
{
    constexpr qsizetype largePage = 2 * 1024 * 1024;
    if (size < 2 * largePage) {
        line.reserve(size);
        return;
    }
    // Only whole large pages can be had, and the room seldom begins on one:
    // with one more page of room, those within it reach past the line's end.
    line.reserve(size + largePage);
    // Pages already in use keep the size they have: only the room not yet
    // touched is advised.
    const auto from = reinterpret_cast<std::uintptr_t>(line.data() + line.size() + 1);
    const auto to = reinterpret_cast<std::uintptr_t>(line.data() + line.capacity());
    const std::uintptr_t first = (from + largePage - 1) & ~std::uintptr_t(largePage - 1);
    const std::uintptr_t last = to & ~std::uintptr_t(largePage - 1);
    if (last > first)
        (void)::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

MCPReplyPipe::~MCPReplyPipe()
{
    dropRead();
    for (Lent &lent : m_lent)
        holdUntilExit(std::move(lent.line));
}

void MCPReplyPipe::writeLine(const QByteArray &line)
{
    static const char feed = '\n';
    const iovec parts[2] = { { const_cast<char *>(line.constData()), size_t(line.size()) },
                             { const_cast<char *>(&feed), 1 } };
    dropRead();
    // Only bytes this pipe holds a share of stay unchanged; a view of bytes
    // someone else owns is copied.
    QByteArray held = line;
    if (m_lending && line.size() >= lendFrom && held.data_ptr().d_ptr()) {
        if (const std::optional<size_t> lent = MCPBridgeWaits::lendAll(m_fd, parts, 2)) {
            m_written += qint64(*lent);
            if (*lent > 0)
                m_lent.push_back(Lent { std::move(held), m_written });
            return;
        }
        m_lending = false;
    }
    m_written += qint64(MCPBridgeWaits::writeAll(m_fd, parts, 2));
}

void MCPReplyPipe::writeAll(const QByteArray &bytes)
{
    const iovec part { const_cast<char *>(bytes.constData()), size_t(bytes.size()) };
    m_written += qint64(MCPBridgeWaits::writeAll(m_fd, &part, 1));
}

qsizetype MCPReplyPipe::linesHeld()
{
    dropRead();
    return qsizetype(m_lent.size());
}

void MCPReplyPipe::dropRead()
{
    if (m_lent.empty())
        return;
    // What is still in the pipe is the end of what went in. Bytes another
    // writer put in only make the count of what was read smaller, so no line
    // is dropped early.
    int queued = 0;
    if (::ioctl(m_fd, FIONREAD, &queued) != 0)
        return;
    const qint64 read = m_written - queued;
    while (!m_lent.empty() && m_lent.front().end <= read)
        m_lent.pop_front();
}

} // namespace corvel
