#pragma once

#include <optional>
#include <sys/types.h>
#include <sys/uio.h>

namespace corvel {

/**
 * The bridge's reads from and writes to the agent's pipes. Each sleeps in
 * the kernel until the other side has acted, so a wait costs no processor
 * time; only a read first watches its pipe for a few tens of microseconds,
 * where the agent's next line usually comes without the bridge having to be
 * woken for it. A descriptor the bridge inherited in non-blocking mode is
 * waited on with poll(2) rather than turned into a busy loop.
 */
namespace MCPBridgeWaits {

// As read(2) on a blocking descriptor, interrupted calls resumed; where
// nothing has come yet, a short watch comes before the sleep.
ssize_t read(int fd, void *data, size_t size);
// Writes all of parts, as writes to a blocking descriptor would; the bytes
// written, fewer than all only when a write failed.
size_t writeAll(int fd, const iovec *parts, int count);
// The same, but the pipe fd is handed the parts' memory instead of a copy of
// it (vmsplice) and refers to it until the bytes have been read, so it must
// stay unchanged until then. Nothing, with nothing sent, where fd is no pipe.
std::optional<size_t> lendAll(int fd, const iovec *parts, int count);

} // namespace MCPBridgeWaits
} // namespace corvel
