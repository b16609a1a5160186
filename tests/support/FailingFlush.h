#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <thread>

namespace corvel::test {

// Runs `work` on a thread of its own on which the kernel answers every flush
// to disk (fsync, fdatasync, sync_file_range, syncfs, sync) with EIO, as a
// failing disk does. A seccomp filter belongs to the thread that installs it
// (and to threads it starts): every other thread of the test flushes as
// usual, and the filter ends with the thread. What `work` throws is thrown here.
template<typename F>
void withFlushesFailing(F work)
{
    std::exception_ptr failure;
    std::thread([&] {
        try {
#if defined(__x86_64__)
            constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
            constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#endif
            constexpr unsigned refused = SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA);
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 4, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 3, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sync_file_range, 2, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_syncfs, 1, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sync, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, refused),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{ static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter };
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
                || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
                throw std::runtime_error("cannot install the seccomp filter");
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace corvel::test
