#pragma once

#include "core/process/UniqueFd.h"
#include "core/util/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace corvel {

// A pipe a reader thread polls beside its real descriptors, so another thread
// can interrupt its blocking poll(): wake() makes readFd() readable for good.
class WakePipe
{
public:
    WakePipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            throw PosixError(errno, QStringLiteral("pipe"));
        m_read.reset(fds[0]);
        m_write.reset(fds[1]);
    }

    int readFd() const { return m_read.get(); }

    void wake() const
    {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(m_write.get(), &byte, 1);
    }

private:
    UniqueFd m_read, m_write;
};

} // namespace corvel
