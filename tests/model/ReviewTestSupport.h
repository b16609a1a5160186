#pragma once

// Projects in real git repositories for the change-review, check, checkpoint
// and worktree tests of the model.

#include "CommandTestSupport.h"
#include "support/TestSupport.h"

#include "core/checkpoint/CheckpointStore.h"
#include "core/git/SnapshotStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"
#include "model/secrets/SecretRedactionSource.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>

#include <QtCore/QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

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

// Holds a command given in the project shown until another project is
// opened: whatever it ends in arrives while that other one is shown.
struct ProjectSwitchHolds
{
    CorvelModel &model;
    std::shared_ptr<std::atomic<bool>> switched = std::make_shared<std::atomic<bool>>(false);
    // The held step has been reached.
    std::shared_ptr<std::atomic<bool>> reading = std::make_shared<std::atomic<bool>>(false);
    QString folder = PrivateTemp::makeFolder(u"corvel-switch-test-"_qs);
    // A check written by `waitingCheck` touches `started` and runs until `go` exists.
    QString started = folder + u"/started"_qs;
    QString go = folder + u"/go"_qs;

    explicit ProjectSwitchHolds(CorvelModel &m) : model(m)
    {
        QObject::connect(&model, &CorvelModel::selectedIDChanged, &model, [flag = switched] { *flag = true; });
    }

    ~ProjectSwitchHolds()
    {
        *switched = true;
        files::setWriteStepHookForTesting({});
        model.checkpointStore()->setStepHookForTesting({});
        QDir(folder).removeRecursively();
    }

    // The review's store waits for the switch, then fails its next save.
    void failReviewSaveAfterSwitch()
    {
        auto storeThread = std::make_shared<std::atomic<std::thread::id>>();
        auto armed = std::make_shared<std::atomic<bool>>(true);
        model.snapshotStore()->enqueueForTesting([flag = switched, storeThread] {
            *storeThread = std::this_thread::get_id();
            while (!*flag)
                QThread::msleep(1);
        });
        files::setWriteStepHookForTesting([storeThread, armed](const char *step) {
            if (std::this_thread::get_id() == storeThread->load() && std::string_view(step) == "open"
                && armed->exchange(false))
                throw std::runtime_error("the disk is full");
        });
    }

    // The checkpoints' queue goes no further than `held` (reading a project
    // file, say) before the switch; then that step fails, or goes on.
    void holdCheckpointStepUntilSwitch(CheckpointStore::Step held, bool thenFail)
    {
        model.checkpointStore()->setStepHookForTesting(
                [flag = switched, reading = reading, held, thenFail](CheckpointStore::Step step, const QString &) {
                    if (step != held)
                        return;
                    *reading = true;
                    while (!*flag)
                        QThread::msleep(1);
                    if (thenFail)
                        throw std::runtime_error("the disk is full");
                });
    }

    // Waits until `begun` holds (the command has reached its held step),
    // opens `other`, lets the held step go, and waits for the command and
    // what it leaves running to end.
    template<typename Fixture, typename Begun>
    void endAfterOpening(Fixture &f, QCoro::Task<void> running, const ProjectRecord &other, Begun begun, const char *name)
    {
        ASSERT_TRUE(spinEventsUntil(begun)) << name;
        f.selectProject(other);
        writeFile(go, "");
        wait(std::move(running));
        ASSERT_TRUE(spinEventsUntil([&] {
            return !model.checkpointWorking() && !model.checkpointRestoring() && !model.worktreeWorking()
                   && model.snapshotCaptureInFlight() == 0;
        })) << name;
    }

    // A check that runs until the switch is done, so its run lands after it.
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
