#pragma once

// Projects in real git repositories for the change-review, check, checkpoint
// and worktree tests of the model.

#include "CommandTestSupport.h"
#include "support/TestSupport.h"

#include "core/checkpoint/CheckpointStore.h"
#include "core/git/SnapshotStore.h"
#include "core/util/Files.h"
#include "support/DiskFaults.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"
#include "model/secrets/SecretRedactionSource.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace corvel::test {

// Saved secrets as a test gives them; `readable` false plays a locked keyring.
class ScriptedSecrets : public SecretRedactionSource
{
public:
    QList<NamedSecret> pairs;
    bool readable = true;

    QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch() override
    {
        if (!readable)
            co_return std::nullopt;
        co_return SecretRedactionSnapshot{ pairs, 1 };
    }
    std::optional<QString> redactFromAvailableSnapshot(const QString &text) override
    {
        return SecretReference::redacted(text, pairs);
    }
};

struct ReviewFixture : CommandFixture
{
    // A registered project in a new repository with one commit of a.txt and
    // b.txt, outside every other repository.
    ProjectRecord addRepository(const QString &name)
    {
        if (outside.isEmpty())
            outside = PrivateTemp::makeFolder(u"corvel-review-test-"_qs);
        const QString folder = outside + u"/"_qs + name;
        initRepository(folder);
        writeFile(folder + u"/a.txt"_qs, "one\n");
        writeFile(folder + u"/b.txt"_qs, "two\n");
        commitAll(folder, u"first"_qs);
        ProjectRecord p = await(model->store()->addProject(name, folder));
        loadProjects();
        return p;
    }

    void selectProject(const ProjectRecord &p) { wait(model->select(p.id, CommandOrigin::Sidebar, Uuid::create())); }

    // What the model's review holds for the selected project.
    ChangeSnapshot capture()
    {
        wait(model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
        return *model->currentSnapshot();
    }

    static void writeScriptFile(const QString &path, const QByteArray &body)
    {
        writeFile(path, "#!/bin/sh\n" + body);
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }
};

// git stopped where it reads a project's file through a filter program of
// the person's own git configuration, the way a slow filter (a large-file
// store's, say) holds it. Once held, the project's b.txt is named for the
// filter and rewritten with the same bytes, so its times no longer match
// git's index and every git that compares the project's tree reads it
// through the filter; a lock on the index, as a git in the person's terminal
// holds it, keeps any of them from noting the file unchanged. Each git that
// starts the filter takes the next number n, makes "ran-<n>" and waits until
// "go-<n>" or "go" exists (or the folder is gone); the filter then offers git
// nothing for reading files, so git reads b.txt as it is.
class GitFilterHold
{
public:
    explicit GitFilterHold(QString folder)
        : m_folder(std::move(folder)), m_config("XDG_CONFIG_HOME", QFile::encodeName(m_folder + u"/config"_qs))
    {
        const QString filter = m_folder + u"/filter"_qs;
        // git's long-running filter protocol: its greeting and the
        // capabilities asked for are answered with version 2 and "smudge".
        writeFile(filter, QStringLiteral("#!/bin/sh\n"
                                         "d='%1'\n"
                                         "n=1\nwhile [ -d \"$d\" ] && ! mkdir \"$d/ran-$n\" 2>/dev/null; do n=$((n+1)); done\n"
                                         "i=0\nwhile [ -d \"$d/ran-$n\" ] && [ ! -e \"$d/go-$n\" ] && [ ! -e \"$d/go\" ] "
                                         "&& [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                         "printf '0016git-filter-server\\n000eversion=2\\n0000'\n"
                                         "printf '0016capability=smudge\\n0000'\n"
                                         "exec cat >/dev/null\n")
                                  .arg(m_folder)
                                  .toUtf8());
        ::chmod(QFile::encodeName(filter).constData(), 0755);
        writeFile(m_folder + u"/config/git/config"_qs,
                  QStringLiteral("[filter \"held\"]\n\tprocess = \"'%1'\"\n").arg(filter).toUtf8());
    }

    const QString &folder() const { return m_folder; }

    // From now on git comparing the tree of the repository at `root` waits.
    void hold(const QString &root) const
    {
        writeFile(root + u"/.git/info/attributes"_qs, "b.txt filter=held\n");
        writeFile(root + u"/.git/index.lock"_qs, "");
        writeFile(root + u"/b.txt"_qs, readFile(root + u"/b.txt"_qs));
    }
    // Runs begun so far.
    int runs() const { return int(QDir(m_folder).entryList({ u"ran-*"_qs }, QDir::Dirs).size()); }
    bool reached(int run) const { return QFileInfo::exists(m_folder + u"/ran-"_qs + QString::number(run)); }
    void letGo(int run) const { writeFile(m_folder + u"/go-"_qs + QString::number(run), ""); }
    // Every run, begun or to come, goes on at once; closed again, the next ones wait.
    void open() const { writeFile(m_folder + u"/go"_qs, ""); }
    void close() const { QFile::remove(m_folder + u"/go"_qs); }

private:
    QString m_folder;
    ScopedEnv m_config;
};

// Holds a command given in the project shown until another project is
// opened: whatever it ends in arrives while that other one is shown, and
// whatever it still writes then fails, as on a full disk.
struct ProjectSwitchHolds
{
    CorvelModel &model;
    QString folder = PrivateTemp::makeFolder(u"corvel-switch-test-"_qs);
    // A check written by `waitingCheck` touches `started` and runs until `go` exists.
    QString started = folder + u"/started"_qs;
    QString go = folder + u"/go"_qs;
    // Its runs go on once `go` exists.
    GitFilterHold git{ folder };

    // From the switch until the command has ended, every write fails as on a full disk.
    std::optional<FileSizeLimit> full;
    bool letGoOnSwitch = false;

    explicit ProjectSwitchHolds(CorvelModel &m) : model(m)
    {
        // The switch itself may wait for the held command (the checkpoints'
        // queue is one), so it goes on as soon as the other project is chosen.
        QObject::connect(&model, &CorvelModel::selectedIDChanged, &model, [this] {
            if (!std::exchange(letGoOnSwitch, false))
                return;
            full.emplace(0);
            writeFile(go, "");
        });
    }

    ~ProjectSwitchHolds()
    {
        full.reset();
        writeFile(go, "");
        QDir(folder).removeRecursively();
    }

    // The next command given in the project shown stops where its git reads
    // the project's files (the review's capture and checks, the checkpoints'
    // capture and rewind all ask git what changed first).
    void holdGitUntilSwitch() const { git.hold(model.selected().value().canonicalRoot); }
    bool gitHeld() const { return git.reached(1); }

    // Waits until `begun` holds (the command has reached its hold), opens
    // another project with `open`, lets the command go once it is chosen,
    // and waits for the command and what it leaves running to end.
    template<typename Open, typename Begun>
    void endAfterOpening(QCoro::Task<void> running, Open open, Begun begun, const char *name)
    {
        ASSERT_TRUE(spinEventsUntil(begun)) << name;
        letGoOnSwitch = true;
        std::exception_ptr failure;
        try {
            open();
            wait(std::move(running));
        } catch (...) {
            failure = std::current_exception();
        }
        const bool ended = spinEventsUntil([&] {
            return !model.checkpointWorking() && !model.checkpointRestoring() && !model.worktreeWorking()
                   && model.snapshotCaptureInFlight() == 0;
        });
        // Failures are only reported once the disk has room again: the
        // test's own output may go to a file.
        const bool switched = !letGoOnSwitch && full.has_value();
        full.reset();
        letGoOnSwitch = false;
        EXPECT_TRUE(switched) << name << ": no other project was opened";
        if (failure)
            ADD_FAILURE() << name << ": " << VudavUserMessage::describe(failure).toStdString();
        ASSERT_TRUE(ended) << name;
    }
    template<typename Fixture, typename Begun>
    void endAfterOpening(Fixture &f, QCoro::Task<void> running, const ProjectRecord &other, Begun begun, const char *name)
    {
        endAfterOpening(std::move(running), [&] { f.selectProject(other); }, std::move(begun), name);
    }

    // A check that runs until another project is chosen, so its run lands after it.
    QString waitingCheck() const
    {
        const QString check = folder + u"/check"_qs;
        ReviewFixture::writeScriptFile(check, QStringLiteral("touch '%1'\n"
                                                             "i=0\nwhile [ ! -f '%2' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n")
                                                      .arg(started, go)
                                                      .toUtf8());
        return check;
    }
};

} // namespace corvel::test
