#pragma once

#include "core/process/UniqueFd.h"

#include <QtCore/QByteArray>

#include <memory>

namespace corvel {

/**
 * Writes one shell's standard input on a thread of its own, in the order the
 * bytes were accepted, so a shell that does not read never blocks the main
 * thread. At most inputLimit bytes may wait; more are refused, not buffered.
 * Write errors lose the bytes (SIGPIPE is ignored process-wide).
 */
class ShellStdinWriter
{
public:
    enum class EnqueueResult { accepted, overLimit, unavailable };
    static constexpr qsizetype inputLimit = 1048576;

    explicit ShellStdinWriter(UniqueFd handle);
    ~ShellStdinWriter();
    ShellStdinWriter(const ShellStdinWriter &) = delete;
    ShellStdinWriter &operator=(const ShellStdinWriter &) = delete;

    // From any thread.
    EnqueueResult enqueue(const QByteArray &data);
    // Drops what is not yet written, refuses further writes and closes the
    // pipe after any write in progress, so the shell sees end of input once.
    void invalidate();
    qsizetype queuedBytes() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace corvel
