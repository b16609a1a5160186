#pragma once

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace corvel::test {

// While it lives, no file of this process (nor of a child it starts) may grow
// past `bytes`: a write that would take one further fails with EFBIG, the way
// a full disk fails it with ENOSPC, through the kernel and not through any
// switch in the code under test. Smaller files, and every file read, are
// unaffected, so a fixture set up beforehand keeps working.
//
// The limit is the whole process's: hold one only where no other test runs
// beside it, and keep what the test itself writes meanwhile below it.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The kernel's default answer to an oversized write is SIGXFSZ, which
        // ends the process; ignored, it leaves the write failing with EFBIG.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (sigaction(SIGXFSZ, &ignore, &m_oldAction) != 0 || getrlimit(RLIMIT_FSIZE, &m_oldLimit) != 0)
            throw std::runtime_error("cannot read the file size limit");
        struct rlimit limit = m_oldLimit;
        limit.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            throw std::runtime_error("cannot set the file size limit");
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_oldLimit);
        sigaction(SIGXFSZ, &m_oldAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit m_oldLimit = {};
    struct sigaction m_oldAction = {};
};

} // namespace corvel::test
