#pragma once

#include "TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::test {

// Holds a real git command at a repository until the test lets it go.
//
// The repository's configuration includes a FIFO, which every git started in
// the repository opens and reads to its end before doing anything else. A
// thread here opens the FIFO's other end for each reader and closes it again,
// which lets that git go on; when the reader is a git whose arguments contain
// `held` (in order), it keeps the FIFO open until release(), and that git
// waits. Every other git in the repository passes as it comes until then;
// while one is held, the thread serves no other reader, so later gits wait
// behind it unless the test lets them pass (letLaterOnesPass()).
//
// When the hold ends, a plain empty file takes the FIFO's place, so a git
// started afterwards (a refresh still running when the test ends) never waits.
class GitCommandHold
{
public:
    GitCommandHold(const QString &repository, QStringList held) : m_held(std::move(held))
    {
        const QString gitDir = repository + QStringLiteral("/.git");
        m_fifo = gitDir + QStringLiteral("/held-config");
        m_fifoBytes = QFile::encodeName(m_fifo);
        if (::mkfifo(m_fifoBytes.constData(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        // A path to the FIFO itself, which stays right after the plain file
        // has taken its name.
        m_fifoHandle = ::open(m_fifoBytes.constData(), O_PATH | O_CLOEXEC);
        if (m_fifoHandle < 0)
            throw std::runtime_error("cannot open the FIFO's path");
        m_inode = QByteArray("/proc/self/fd/") + QByteArray::number(m_fifoHandle);
        QFile config(gitDir + QStringLiteral("/config"));
        if (!config.open(QIODevice::Append))
            throw std::runtime_error("cannot append to the repository's config");
        config.write("[include]\n\tpath = " + m_fifoBytes + "\n");
        config.close();
        m_server = std::thread([this] { serve(); });
    }

    ~GitCommandHold()
    {
        release();
        // New readers find the plain file; one already waiting on the FIFO is
        // let through by the server, which then stops.
        letLaterOnesPass();
        m_stopping = true;
        const int unblock = ::open(m_inode.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_server.join();
        if (unblock >= 0)
            ::close(unblock);
        ::close(m_fifoHandle);
    }

    GitCommandHold(const GitCommandHold &) = delete;
    GitCommandHold &operator=(const GitCommandHold &) = delete;

    // Runs this thread's events until the held git waits on the FIFO.
    bool waitUntilHeld(int ms = kSpinBound)
    {
        return spinEventsUntil([this] { return isHeld(); }, ms);
    }

    bool isHeld()
    {
        std::lock_guard lock(m_lock);
        return m_holding;
    }

    // Every git started from now on passes, while the one held still
    // waits until release(): a plain empty file takes the FIFO's name.
    void letLaterOnesPass()
    {
        const QString plain = m_fifo + QStringLiteral(".plain");
        QFile(plain).open(QIODevice::WriteOnly);
        ::rename(QFile::encodeName(plain).constData(), m_fifoBytes.constData());
    }

    // Lets the held git go on, and every later one pass.
    void release()
    {
        {
            std::lock_guard lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    void serve()
    {
        while (!m_stopping) {
            // Blocks until a reader opens the FIFO.
            const int fd = ::open(m_inode.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (!m_stopping && readerIsHeld()) {
                std::unique_lock lock(m_lock);
                m_holding = true;
                m_changed.wait(lock, [this] { return m_released; });
                m_holding = false;
            }
            ::close(fd);
            // A reader that has not yet seen the end would be served again at
            // once: give it the moment to close its end.
            while (!m_stopping && readerCount() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The processes that have the FIFO open for reading, by their arguments.
    QList<QStringList> readers() const
    {
        QList<QStringList> found;
        struct stat target{};
        if (::fstat(m_fifoHandle, &target) != 0)
            return found;
        const QDir proc(QStringLiteral("/proc"));
        const QString self = QString::number(::getpid());
        for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (pid == self || pid.toInt() <= 0)
                continue;
            const QString fdDir = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
            bool reading = false;
            for (const QString &fd : QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
                struct stat st{};
                if (::stat(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), &st) == 0
                    && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
                    reading = true;
                    break;
                }
            }
            if (!reading)
                continue;
            QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            QStringList argv;
            if (cmdline.open(QIODevice::ReadOnly))
                for (const QByteArray &a : cmdline.readAll().split('\0'))
                    argv.append(QString::fromUtf8(a));
            found.append(argv);
        }
        return found;
    }

    qsizetype readerCount() const { return readers().size(); }

    bool readerIsHeld() const
    {
        {
            std::lock_guard lock(m_lock);
            if (m_released)
                return false;
        }
        // The reader's descriptor is in place once its open has returned,
        // which may be a moment after this side's (longer on a loaded
        // machine, where the reader waits to be scheduled).
        for (int attempt = 0; attempt < 2000; ++attempt) {
            const QList<QStringList> found = readers();
            for (const QStringList &argv : found)
                if (contains(argv))
                    return true;
            if (!found.isEmpty())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool contains(const QStringList &argv) const
    {
        for (qsizetype start = 0; start + m_held.size() <= argv.size(); ++start)
            if (argv.mid(start, m_held.size()) == m_held)
                return true;
        return false;
    }

    QStringList m_held;
    QString m_fifo;
    QByteArray m_fifoBytes;
    QByteArray m_inode;
    int m_fifoHandle = -1;
    std::thread m_server;
    std::atomic<bool> m_stopping{ false };
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_holding = false;
};

} // namespace corvel::test
