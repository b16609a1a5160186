#include "core/mcp/MCPBridgeWaits.h"

#include <fcntl.h>
#include <sched.h>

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

} // namespace

ssize_t read(int fd, void *data, size_t size)
{
    const iovec part { data, size };
    const Clock::time_point until = Clock::now() + askAgainFor;
    while (askingPays()) {
        const ssize_t n = ::preadv2(fd, &part, 1, -1, RWF_NOWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EINTR && !refusedAsking()))
            return n;
        if (refusedAsking() || Clock::now() >= until)
            break;
        pause();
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

size_t writeAll(int fd, const iovec *parts, int count)
{
    Remaining rest(parts, count);
    size_t done = 0;
    bool asking = askingPays();
    Clock::time_point lastProgress = Clock::now();
    while (!rest.empty()) {
        const ssize_t n = asking ? ::pwritev2(fd, rest.parts(), rest.count(), -1, RWF_NOWAIT)
                                 : ::writev(fd, rest.parts(), rest.count());
        if (n > 0) {
            rest.advance(size_t(n));
            done += size_t(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && asking && refusedAsking()) {
            asking = false;
            continue;
        }
        if (n == 0 || errno != EAGAIN || !asking)
            return done;
        if (Clock::now() - lastProgress < askAgainFor) {
            pause();
            continue;
        }
        // A blocking write of all would sleep until every byte had gone, and
        // the rest of a large reply would go as if never asked. Once there is
        // room, a page goes without sleeping, and the next write asks again.
        pollfd ready { fd, POLLOUT, 0 };
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
            return done;
        const std::vector<iovec> page = rest.first(4096);
        const ssize_t sent = ::writev(fd, page.data(), int(page.size()));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return done;
        rest.advance(size_t(sent));
        done += size_t(sent);
        lastProgress = Clock::now();
    }
    return done;
}

std::optional<size_t> lendAll(int fd, const iovec *parts, int count)
{
    Remaining rest(parts, count);
    size_t done = 0;
    Clock::time_point lastProgress = Clock::now();
    while (!rest.empty()) {
        const ssize_t n = ::vmsplice(fd, rest.parts(), size_t(rest.count()), askingPays() ? SPLICE_F_NONBLOCK : 0);
        if (n > 0) {
            rest.advance(size_t(n));
            done += size_t(n);
            lastProgress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && done == 0 && (errno == EBADF || errno == EINVAL))
            return std::nullopt;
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
    }
    return done;
}

} // namespace corvel::MCPBridgeWaits
