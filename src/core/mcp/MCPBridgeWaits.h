#pragma once

#include <chrono>
#include <optional>
#include <poll.h>
#include <sys/types.h>
#include <sys/uio.h>

namespace corvel {

/**
 * The bridge's waits on the agent's pipes and the connector's socket. Most
 * of them end within microseconds: the agent sends its next line as soon as
 * it has read a reply, a server on this computer answers at once, and the
 * agent drains a full pipe while the bridge waits to write the rest of a
 * large reply. A thread that sleeps through such a wait is woken tens of
 * microseconds late on a busy or virtual machine, several times per
 * exchange. So each wait first asks again without sleeping, for a short
 * while after the last progress, and only then sleeps as a plain call would.
 * Where a descriptor cannot be asked without sleeping, the plain call is made.
 */
namespace MCPBridgeWaits {

inline constexpr std::chrono::microseconds askAgainFor { 50 };

// As read(2) on a blocking descriptor.
ssize_t read(int fd, void *data, size_t size);
// As poll(2).
int poll(pollfd *fds, nfds_t count, int timeoutMs);
// Writes all of parts, as writes to a blocking descriptor would; the bytes
// written, fewer than all only when a write failed.
size_t writeAll(int fd, const iovec *parts, int count);
// The same, but the pipe fd is handed the parts' memory instead of a copy of
// it (vmsplice) and refers to it until the bytes have been read, so it must
// stay unchanged until then. Nothing, with nothing sent, where fd is no pipe.
std::optional<size_t> lendAll(int fd, const iovec *parts, int count);

} // namespace MCPBridgeWaits
} // namespace corvel
