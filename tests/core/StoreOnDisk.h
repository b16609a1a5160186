#pragma once

// What a store's saving does to the disk, seen from the disk itself: how
// often its file was replaced, and what a failed save left in its folder.

#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvel::test {

// Counts the times a file is replaced while it lives. Every save ends by
// renaming a finished temporary file onto the path, and the kernel reports
// each such rename into the folder as it happens, so once a save has
// returned, its replacement is already counted; a save that failed, or one
// that was never made, leaves no trace. The folder must exist beforehand.
//
// The kernel folds a report into the one before it when the two are the
// same and that one is still unread: two saves in a row would count once.
// Watching the temporary file leave its name too puts a different report
// between any two replacements.
class FileReplacements
{
public:
    explicit FileReplacements(const QString &path)
        : m_name(QFile::encodeName(QFileInfo(path).fileName())), m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(), IN_MOVED_FROM | IN_MOVED_TO) < 0)
            ADD_FAILURE() << "cannot watch the folder of " << path.toStdString() << ": " << std::strerror(errno);
    }
    ~FileReplacements()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileReplacements(const FileReplacements &) = delete;
    FileReplacements &operator=(const FileReplacements &) = delete;

    // Replacements since construction.
    int count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW)
                    ADD_FAILURE() << "the kernel dropped reports of renames";
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && m_name == event->name)
                    ++m_count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_count;
    }

private:
    QByteArray m_name;
    int m_fd;
    int m_count = 0;
};

// The names in a folder, hidden ones (a temporary file left over) included.
inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace corvel::test
