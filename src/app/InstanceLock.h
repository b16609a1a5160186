#pragma once

#include <QtCore/QString>

#include <memory>

namespace corvel {

/**
 * One Corvel per data folder. The lock is an advisory lock on "corvel.lock"
 * in the data folder, held for as long as the object lives (and released by
 * the kernel when the process ends, however it ends), so a second instance
 * on the same folder can tell and leave before it touches anything: its
 * start-up clean-up of orphaned agent hosts would otherwise stop the first
 * instance's host in the middle of a turn.
 */
class InstanceLock
{
public:
    static constexpr const char fileName[] = "corvel.lock";

    // The lock of folder, or null when another process holds it. Throws
    // PosixError when the lock file cannot be opened at all.
    static std::unique_ptr<InstanceLock> acquire(const QString &folder);
    ~InstanceLock();

    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

private:
    explicit InstanceLock(int fd) : m_fd(fd) { }
    int m_fd;
};

} // namespace corvel
