#include "core/mcp/MCPBridgeWaits.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unistd.h>
#include <vector>

namespace corvel::MCPBridgeWaits {

namespace {

using Clock = std::chrono::steady_clock;

void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// What is left of a list of parts to send.
class Remaining
{
public:
    Remaining(const iovec *parts, int count) : m_parts(parts, parts + count) { skipEmpty(); }
    bool empty() const { return m_first == m_parts.size(); }
    const iovec *parts() const { return m_parts.data() + m_first; }
    int count() const { return int(std::min<size_t>(m_parts.size() - m_first, IOV_MAX)); }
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
    // At most the first size bytes.
    std::vector<iovec> first(size_t size) const
    {
        std::vector<iovec> out;
        for (size_t i = m_first; i < m_parts.size() && size > 0 && out.size() < IOV_MAX; ++i) {
            out.push_back(iovec { m_parts[i].iov_base, std::min(size, m_parts[i].iov_len) });
            size -= out.back().iov_len;
        }
        return out;
    }

private:
    void skipEmpty()
    {
        while (m_first < m_parts.size() && m_parts[m_first].iov_len == 0)
            ++m_first;
    }
    std::vector<iovec> m_parts;
    size_t m_first = 0;
};

bool refusedAsking() { return errno == EOPNOTSUPP || errno == EINVAL; }

// Asking again only pays where the other side can run meanwhile: on a
// single processor it would keep the agent or the server from the very
// work that ends the wait.
bool askingPays()
{
    static const bool pays = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return ::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
    }();
    return pays;
}

// Only a pipe or a socket waits on another process; a file or a terminal
// that would sleep says so on every try, and asking it again is wasted.
bool askingPays(int fd)
{
    struct stat status {};
    return askingPays() && ::fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

} // namespace

ssize_t read(int fd, void *data, size_t size)
{
    if (askingPays(fd)) {
        const iovec part { data, size };
        const Clock::time_point until = Clock::now() + askAgainFor;
        for (;;) {
            const ssize_t n = ::preadv2(fd, &part, 1, -1, RWF_NOWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EINTR && !refusedAsking()))
                return n;
            if (refusedAsking() || Clock::now() >= until)
                break;
            pause();
        }
    }
    // A blocking read returns as soon as anything has come.
    return ::read(fd, data, size);
}

int poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    if (timeoutMs == 0 || !askingPays())
        return ::poll(fds, count, timeoutMs);
    const Clock::time_point start = Clock::now();
    for (;;) {
        const int n = ::poll(fds, count, 0);
        if (n != 0)
            return n;
        if (Clock::now() - start >= askAgainFor)
            break;
        pause();
    }
    if (timeoutMs < 0)
        return ::poll(fds, count, -1);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return ::poll(fds, count, std::max(0, timeoutMs - int(spent)));
}

namespace {

// Sends all that is left with send, on as long as it makes progress. Where
// it would sleep (EAGAIN), it asks again for a while after the last
// progress, then sleeps until there is room and makes one step that cannot
// sleep for long (roomStep, which may send nothing), and asks again. The
// bytes sent; errno tells why, where fewer than all.
template<typename Send, typename RoomStep>
size_t sendAll(int fd, Remaining &rest, Send send, RoomStep roomStep)
{
    size_t done = 0;
    Clock::time_point lastProgress = Clock::now();
    const auto sent = [&](ssize_t n) {
        rest.advance(size_t(n));
        done += size_t(n);
        lastProgress = Clock::now();
    };
    while (!rest.empty()) {
        const ssize_t n = send(rest);
        if (n > 0) {
            sent(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || errno != EAGAIN)
            return done;
        if (Clock::now() - lastProgress < askAgainFor) {
            pause();
            continue;
        }
        pollfd ready { fd, POLLOUT, 0 };
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
            return done;
        lastProgress = Clock::now();
        const ssize_t stepped = roomStep(rest);
        if (stepped > 0)
            sent(stepped);
        else if (stepped < 0 && errno != EINTR)
            return done;
    }
    return done;
}

} // namespace

size_t writeAll(int fd, const iovec *parts, int count)
{
    Remaining rest(parts, count);
    bool asking = askingPays(fd);
    const auto write = [&](const Remaining &r) {
        if (asking) {
            const ssize_t n = ::pwritev2(fd, r.parts(), r.count(), -1, RWF_NOWAIT);
            if (n >= 0 || !refusedAsking())
                return n;
            asking = false;
        }
        return ::writev(fd, r.parts(), r.count());
    };
    // A blocking write of all would sleep until every byte had gone, and the
    // rest of a large reply would go as if never asked. Once there is room,
    // a page goes without sleeping.
    const auto writePage = [&](const Remaining &r) {
        const std::vector<iovec> page = r.first(4096);
        return ::writev(fd, page.data(), int(page.size()));
    };
    return sendAll(fd, rest, write, writePage);
}

std::optional<size_t> lendAll(int fd, const iovec *parts, int count)
{
    Remaining rest(parts, count);
    const int flags = askingPays() ? SPLICE_F_NONBLOCK : 0;
    const size_t done = sendAll(
            fd, rest, [&](const Remaining &r) { return ::vmsplice(fd, r.parts(), size_t(r.count()), flags); },
            [](const Remaining &) { return ssize_t(0); });
    if (done == 0 && !rest.empty() && (errno == EBADF || errno == EINVAL))
        return std::nullopt;
    return done;
}

} // namespace corvel::MCPBridgeWaits
