#pragma once

// Shared pieces of the checkpoint store's tests: a data folder and a real git
// repository side by side, a git wrapper that can fail or stop a chosen
// question, and helpers that read what is on disk.

#include "core/checkpoint/CheckpointGit.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "support/ScriptedCheckpointGit.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

// Readable failures for the texts the tests compare.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace corvel::test {

// Not an std::exception: nothing in the store mistakes it for a failure it
// may swallow, so it stops whatever operation it is thrown into.
struct Stop
{
};

inline QByteArray nativePath(const QString &p)
{
    return QFile::encodeName(p);
}

// A write lease on a file, as a file server takes one for a client that has
// the file open elsewhere. While it is held, the kernel refuses any open of
// the file that does not wait (EWOULDBLOCK) and tells the holder to let go.
class HeldLease
{
public:
    explicit HeldLease(const QString &path)
    {
        // The kernel tells the holder with SIGIO, which would end this process.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGIO, &ignore, &m_oldAction);
        m_fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
        m_held = m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0;
    }
    ~HeldLease()
    {
        if (m_fd >= 0) {
            ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
            ::close(m_fd);
        }
        ::sigaction(SIGIO, &m_oldAction, nullptr);
    }
    HeldLease(const HeldLease &) = delete;
    HeldLease &operator=(const HeldLease &) = delete;

    bool isHeld() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
    struct sigaction m_oldAction = {};
};

inline unsigned modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(nativePath(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

inline void setMode(const QString &path, unsigned mode)
{
    ASSERT_EQ(::chmod(nativePath(path).constData(), mode), 0) << path.toStdString();
}

inline void makeLink(const QString &target, const QString &at)
{
    QDir().mkpath(QFileInfo(at).absolutePath());
    ASSERT_EQ(::symlink(nativePath(target).constData(), nativePath(at).constData()), 0) << at.toStdString();
}

// What is at a path, in a form two states can be compared by (a folder without its content).
inline QString describeItem(const QString &path)
{
    struct stat st;
    const QByteArray p = nativePath(path);
    if (::lstat(p.constData(), &st) != 0)
        return QStringLiteral("nothing");
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(p.constData(), target, sizeof target);
        return QStringLiteral("link ") + QFile::decodeName(QByteArray(target, n > 0 ? n : 0));
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder");
    return QStringLiteral("file %1 ").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0')) + QString::fromLatin1(readFile(path).toHex());
}

// Waits for an operation and returns the store error it failed with.
template<typename T>
CheckpointStore::StoreError storeErrorOf(QFuture<T> future)
{
    try {
        future.waitForFinished();
    } catch (const CheckpointStore::StoreError &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "another error: " << e.what();
        return CheckpointStore::StoreError::ioError(QStringLiteral("<other>"));
    }
    ADD_FAILURE() << "the operation succeeded";
    return CheckpointStore::StoreError::ioError(QStringLiteral("<none>"));
}

// Names of the items in a folder, hidden ones included; empty when it does not exist.
inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A data folder and a repository with one commit, and a store on them.
class CheckpointFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data = tmp.file(QStringLiteral("data"));
        repo = tmp.file(QStringLiteral("repo"));
        QDir().mkpath(data);
        QDir().mkpath(repo);
        reopen();
    }
    void reopen()
    {
        store.reset();
        store = std::make_unique<CheckpointStore>(data, git, &clock);
    }

    QString at(const QString &relative) const { return repo + QLatin1Char('/') + relative; }
    void put(const QString &relative, const QByteArray &content) { writeFile(at(relative), content); }

    Checkpoint capture(const QStringList &paths, const QString &label = QStringLiteral("cp"),
                       std::optional<Uuid> protecting = std::nullopt, bool deferPruning = false, ProjectID project = {})
    {
        clock.advance(std::chrono::seconds(1));
        return store->capture(project.isNull() ? projectID : project, repo, paths, label, protecting, deferPruning).result();
    }
    CheckpointStore::StoreError captureError(const QStringList &paths)
    {
        return storeErrorOf(store->capture(projectID, repo, paths, QStringLiteral("cp"), std::nullopt, false));
    }
    QList<Checkpoint> list(ProjectID project = {}) { return store->checkpoints(project.isNull() ? projectID : project).result(); }
    QString folderOf(const Uuid &id) const { return data + QStringLiteral("/checkpoints/") + id.text(); }
    QString trashOf(const Uuid &id) const { return data + QStringLiteral("/checkpoints/trash/") + id.text(); }

    TempDir tmp;
    QString data;
    QString repo;
    ManualClock clock;
    std::shared_ptr<ScriptedGit> git = std::make_shared<ScriptedGit>();
    std::unique_ptr<CheckpointStore> store;
    ProjectID projectID = Uuid::create();
};

} // namespace corvel::test
