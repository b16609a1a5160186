#include "core/mcp/MCPBridgeWaits.h"

#include <QtCore/QVarLengthArray>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <unistd.h>

namespace corvel::MCPBridgeWaits {

namespace {

// What is left of a list of parts to send; the few parts of a line are
// held in place, so that a write costs no allocation.
class Remaining
{
public:
    Remaining(const iovec *parts, int count) : m_parts(parts, parts + count) { skipEmpty(); }
    bool empty() const { return m_first == m_parts.size(); }
    const iovec *parts() const { return m_parts.data() + m_first; }
    int count() const { return int(std::min<qsizetype>(m_parts.size() - m_first, IOV_MAX)); }
    void advance(size_t sent)
    {
        while (sent > 0) {
            iovec &part = m_parts[m_first];
            const size_t taken = std::min(sent, part.iov_len);
            part.iov_base = static_cast<char *>(part.iov_base) + taken;
            part.iov_len -= taken;
            sent -= taken;
            skipEmpty();
        }
    }

private:
    void skipEmpty()
    {
        while (m_first < m_parts.size() && m_parts[m_first].iov_len == 0)
            ++m_first;
    }
    QVarLengthArray<iovec, 4> m_parts;
    qsizetype m_first = 0;
};

// Sleeps until fd is ready for events; false where it never will be.
bool waitFor(int fd, short events)
{
    pollfd ready { fd, events, 0 };
    for (;;) {
        const int n = ::poll(&ready, 1, -1);
        if (n > 0)
            return (ready.revents & POLLNVAL) == 0;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// An agent that has just had a reply often sends its next line a few tens
// of microseconds later. A thread that sleeps on the pipe in between has to
// be woken for it, which on a virtual machine's idle processor can cost more
// than half of what the whole exchange over loopback costs. So the bridge
// first looks for input without sleeping, for a bounded moment; past it, or
// with nothing sent, it sleeps as before. The moment is short enough that a
// bridge left alone between calls spends next to nothing on it.
constexpr std::chrono::microseconds inputWatch { 60 };

void watchBrieflyForInput(int fd)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + inputWatch;
    pollfd ready { fd, POLLIN, 0 };
    // Ready, hung up or failed alike: the read that follows tells which.
    while (::poll(&ready, 1, 0) == 0 && Clock::now() < until) {
    }
}

// Sends all that is left with send, which sleeps for room on a blocking
// descriptor and says EAGAIN on another; there the wait is poll's. The
// bytes sent; errno tells why, where fewer than all.
template<typename Send>
size_t sendAll(int fd, Remaining &rest, Send send)
{
    size_t done = 0;
    while (!rest.empty()) {
        const ssize_t n = send(rest);
        if (n > 0) {
            rest.advance(size_t(n));
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT))
            continue;
        return done;
    }
    return done;
}

} // namespace

ssize_t read(int fd, void *data, size_t size)
{
    watchBrieflyForInput(fd);
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLIN))
            continue;
        return n;
    }
}

size_t writeAll(int fd, const iovec *parts, int count)
{
    Remaining rest(parts, count);
    return sendAll(fd, rest, [fd](const Remaining &r) { return ::writev(fd, r.parts(), r.count()); });
}

std::optional<size_t> lendAll(int fd, const iovec *parts, int count)
{
    Remaining rest(parts, count);
    const size_t done =
            sendAll(fd, rest, [fd](const Remaining &r) { return ::vmsplice(fd, r.parts(), size_t(r.count()), 0); });
    if (done == 0 && !rest.empty() && (errno == EBADF || errno == EINVAL))
        return std::nullopt;
    return done;
}

} // namespace corvel::MCPBridgeWaits
