#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvel::test {

// Sees, through the kernel, every atomic replacement of one file: each such
// write first opens a new ".<name>.<id>.tmp" beside the file, and with a
// fanotify permission mark on the folder the kernel asks this watcher before
// that open goes on. So the watcher counts the writes begun, tells which
// thread began each, and can keep a chosen write waiting at its open (with
// whatever the writer holds meanwhile still held) or change the folder just
// before it goes on, without anything in the code under test knowing.
//
// The mark is on the folder as it is now: a folder removed and made again is
// no longer watched. Needs CAP_SYS_ADMIN, which the tests have as root.
class FileWrites
{
public:
    FileWrites(const QString &folder, const QString &fileName)
        : m_prefix("." + QFile::encodeName(fileName).toStdString() + "."),
          m_events(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID, O_RDONLY | O_LARGEFILE)),
          m_stop(::eventfd(0, EFD_CLOEXEC))
    {
        if (m_events < 0 || m_stop < 0)
            throw std::runtime_error("fanotify_init: " + std::string(::strerror(errno)));
        if (::fanotify_mark(m_events, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                            QFile::encodeName(folder).constData())
            != 0)
            throw std::runtime_error("fanotify_mark: " + std::string(::strerror(errno)));
        m_listener = std::thread([this] { listen(); });
    }
    ~FileWrites()
    {
        // The actions first: one may be opening a file that the listener
        // must let through.
        for (;;) {
            std::vector<std::thread> actors;
            {
                std::lock_guard lock(m_mutex);
                actors.swap(m_actors);
            }
            if (actors.empty())
                break;
            for (std::thread &actor : actors)
                actor.join();
        }
        const uint64_t one = 1;
        (void)!::write(m_stop, &one, sizeof one);
        m_listener.join();
        release();
        // Closing the group lets every open still waiting go on.
        ::close(m_events);
        ::close(m_stop);
    }
    FileWrites(const FileWrites &) = delete;
    FileWrites &operator=(const FileWrites &) = delete;

    // Writes of the file begun since the watcher was made.
    int writes() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_writers.size());
    }
    // The thread that began each of them, in order.
    std::vector<pid_t> writerThreads() const
    {
        std::lock_guard lock(m_mutex);
        return m_writers;
    }

    // The write after the next `passing` waits at its open until release().
    void holdAfter(int passing = 0)
    {
        std::lock_guard lock(m_mutex);
        m_holdAt = int(m_writers.size()) + passing;
    }
    bool waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_held >= 0; });
    }
    // Lets the held write go on; no later one is held.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_holdAt = -1;
        if (m_held >= 0) {
            answer(m_held);
            m_held = -1;
        }
    }

    // A held write was let go by the watcher itself, the test having hung.
    bool timedOut() const
    {
        std::lock_guard lock(m_mutex);
        return m_timedOut;
    }

    // Runs `action` when the write after the next `passing` opens, before
    // its open goes on, on a thread of the watcher's: the writer may be the
    // test's own thread, which cannot act while it waits.
    void beforeWrite(int passing, std::function<void()> action)
    {
        std::lock_guard lock(m_mutex);
        m_actions[int(m_writers.size()) + passing] = std::move(action);
    }

private:
    void hold(int fd)
    {
        m_held = fd;
        m_heldSince = std::chrono::steady_clock::now();
        m_changed.notify_all();
    }
    void answer(int fd)
    {
        const fanotify_response response{ fd, FAN_ALLOW };
        (void)!::write(m_events, &response, sizeof response);
        ::close(fd);
    }

    bool isWriteOfTheFile(int fd) const
    {
        char path[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
        if (n <= 0)
            return false;
        const std::string full(path, size_t(n));
        const std::string name = full.substr(full.rfind('/') + 1);
        return name.size() > m_prefix.size() + 4 && name.compare(0, m_prefix.size(), m_prefix) == 0
            && name.compare(name.size() - 4, 4, ".tmp") == 0;
    }

    void listen()
    {
        alignas(fanotify_event_metadata) char buffer[8192];
        pollfd fds[] = { { m_events, POLLIN, 0 }, { m_stop, POLLIN, 0 } };
        for (;;) {
            {
                // A write held past half a minute (a test that hangs) goes on.
                std::lock_guard lock(m_mutex);
                if (m_held >= 0 && std::chrono::steady_clock::now() - m_heldSince > std::chrono::seconds(30)) {
                    answer(m_held);
                    m_held = -1;
                    m_holdAt = -1;
                    m_timedOut = true;
                }
            }
            const int ready = ::poll(fds, 2, 1000);
            if (ready == 0)
                continue;
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            ssize_t n = ::read(m_events, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            for (auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer); FAN_EVENT_OK(event, n);
                 event = FAN_EVENT_NEXT(event, n)) {
                if (event->fd < 0)
                    continue;
                if (!isWriteOfTheFile(event->fd)) {
                    answer(event->fd);
                    continue;
                }
                std::lock_guard lock(m_mutex);
                const int index = int(m_writers.size());
                m_writers.push_back(pid_t(event->pid));
                if (auto found = m_actions.find(index); found != m_actions.end()) {
                    std::function<void()> action = std::move(found->second);
                    m_actions.erase(found);
                    // On a thread of its own: what it does in the folder
                    // (opening a file there too) waits for this listener.
                    m_actors.emplace_back([this, action = std::move(action), fd = event->fd, index] {
                        action();
                        std::lock_guard done(m_mutex);
                        if (index == m_holdAt) {
                            hold(fd);
                        } else {
                            answer(fd);
                        }
                    });
                } else if (index == m_holdAt) {
                    hold(event->fd);
                } else {
                    answer(event->fd);
                }
            }
        }
    }

    const std::string m_prefix;
    const int m_events;
    const int m_stop;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<pid_t> m_writers;
    std::map<int, std::function<void()>> m_actions;
    int m_holdAt = -1;
    int m_held = -1;
    std::chrono::steady_clock::time_point m_heldSince;
    bool m_timedOut = false;
    std::vector<std::thread> m_actors;
    std::thread m_listener;
};

} // namespace corvel::test
