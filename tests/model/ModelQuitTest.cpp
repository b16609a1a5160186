/*
 * Checks what a quitting model leaves behind: saved drafts, the notice of a failed save, reset
 * runtime state and child processes. A failed flush reports twice, on standard error and as a
 * notice in the preferences, which the next model opened on them takes over. Results are therefore
 * read back through a second store or model on the same folder, and whatever must carry over is
 * declared outside the first model's scope. Standard error is caught at the descriptor itself and
 * put back before the captured file is read.
 */
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "model/CorvelModel.h"
#include "CommandTestSupport.h"
#include "ReviewTestSupport.h"
#include "support/FileInTheWay.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Everything written to file descriptor 2 while it lives.
class CapturedStandardError
{
public:
    explicit CapturedStandardError(const QString &file)
        : m_file(file)
    {
        // Text buffered before the capture must go to the old target, not into the file.
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        // Descriptor 2 becomes a copy of this one and keeps the file open after the close. The
        // copy does not inherit O_CLOEXEC, so child processes still get a standard error.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStandardError() { restore(); }

    // Ends the capture: what is written after the first call goes to the real standard error
    // again.
    QByteArray text()
    {
        restore();
        return readFile(m_file);
    }

private:
    void restore()
    {
        // Both text() and the destructor come here; -1 marks the work as done, so the second call
        // does nothing.
        if (m_saved < 0)
            return;
        // Flushed while descriptor 2 still leads to the file, or buffered text would miss the
        // capture.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    QString m_file;
    int m_saved = -1;
};

const QString kQuitKey = QStringLiteral("corvel.quit.flushFailed");

} // namespace

TEST(ModelQuit, TheFlushWritesAPendingDraftAndClearsAnEarlierNotice)
{
    ModelFixture f;
    // Set once the model is already open, so only the flush can be what removes it.
    f.prefs->setString(kQuitKey, QStringLiteral("Quit-time save failed (old); recent streamed text may be missing."));
    const ChatThread thread = f.model->conversationStore()->newThread(QStringLiteral("P"));
    f.model->conversationStore()->setDraft(thread.id, QStringLiteral("unsent"));

    f.model->flushForQuit();

    // Another store on the same folder reads what the quit left on disk.
    const auto reread = ConversationStore::open(f.dir.path(), ConversationStore::Options{ &f.clock, std::nullopt });
    // Nothing waits for the write queue in between: the draft must be on disk when flushForQuit()
    // returns.
    EXPECT_EQ(reread->draft(thread.id), QStringLiteral("unsent"));
    EXPECT_FALSE(f.prefs->contains(kQuitKey));
}

TEST(ModelQuit, AFailedFlushSaysSoOnStandardErrorAndLeavesTheNoticeForTheNextLaunchOnly)
{
    TempDir dir;
    // Preferences and clock outlive the first model, so the second one finds the notice it left.
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    QString failure;
    {
        auto model = CorvelModel::openDataFolder(dir.path(), CorvelModelEnvironment{ &prefs, &clock });
        const ChatThread thread = model->conversationStore()->newThread(QStringLiteral("P"));
        model->conversationStore()->setDraft(thread.id, QStringLiteral("unsent"));

        const QString history = model->conversationStore()->filePath();
        // Lacks its first letter because the two reports differ there: "r" gives "rename ..."
        // inside the log line, "R" gives "Rename ..." in the notice.
        failure = QStringLiteral("ename ") + history + QStringLiteral(": Is a directory");
        const FileInTheWay blocked(history);
        CapturedStandardError captured(dir.file(QStringLiteral("stderr")));
        model->flushForQuit();
        // The store logs its own failure too; the quit's line is one line of its own.
        QList<QByteArray> ours;
        for (const QByteArray &line : captured.text().split('\n'))
            if (line.startsWith("corvel: "))
                ours.append(line);
        // Comparing the whole list also fails on a missing, repeated or broken line.
        EXPECT_EQ(ours, QList<QByteArray>{ "corvel: quit-time conversation flush failed (r" + failure.toUtf8()
                                           + "); the streaming tail may be lost." });
    }
    const QString notice =
            QStringLiteral("Quit-time save failed (R") + failure + QStringLiteral("); recent streamed text may be missing.");
    EXPECT_EQ(prefs.string(kQuitKey), notice);

    const auto next = CorvelModel::openDataFolder(dir.path(), CorvelModelEnvironment{ &prefs, &clock });
    // Opening moves the notice from the preferences into the model, so a third launch would find
    // none.
    EXPECT_EQ(next->quitFlushNotice(), notice);
    EXPECT_FALSE(prefs.contains(kQuitKey));
}

TEST(ModelQuit, TheBoundedShutdownWithoutAHostResetsTheRuntimeAndPlanReview)
{
    ModelFixture f;
    f.model->setRuntimeConnected(true);
    f.model->setHostRestricted(true);
    f.model->setPlanSwitching(true);
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    f.model->setAgentError(QStringLiteral("agent"));
    f.model->setPlanMode(true);
    f.model->setPlanModeError(QStringLiteral("plan"));
    // Read after the setters, so a change made by one of them does not count as the shutdown's.
    const quint64 generation = f.model->runtimeGeneration();

    EXPECT_TRUE(wait(f.model->shutdownRuntimeBounded(8)));

    EXPECT_FALSE(f.model->runtimeConnected());
    EXPECT_FALSE(f.model->hostRestricted());
    EXPECT_FALSE(f.model->planSwitching());
    EXPECT_FALSE(f.model->liveTurnId());
    EXPECT_FALSE(f.model->agentError());
    EXPECT_FALSE(f.model->planMode());
    EXPECT_FALSE(f.model->planModeError());
    EXPECT_GT(f.model->runtimeGeneration(), generation) << "nothing of the old host is used once the shutdown began";
}

// The check a person started goes on after Corvel quit: its time limit and
// its output files lived with the process, so a check that hangs would run
// for good, outside any window that could stop it.
TEST(ModelQuit, ClosingTheModelStopsTheCheckStillRunning)
{
    ReviewFixture f;
    const ProjectRecord project = f.addRepository(u"shop"_qs);
    f.model->setSecretRedaction(std::make_shared<ScriptedSecrets>());
    f.selectProject(project);
    writeFile(project.canonicalRoot + u"/a.txt"_qs, "changed\n");
    f.capture();
    const QString pidFile = f.outside + u"/check-pid"_qs;
    const QString script = f.outside + u"/check"_qs;
    // The move makes the pid file appear only once it is complete. exec keeps the shell's process,
    // so the number written by echo $$ is also that of the sleep.
    ReviewFixture::writeScriptFile(script, QStringLiteral("echo $$ > '%1.part'; mv '%1.part' '%1'; exec sleep 300\n")
                                                   .arg(pidFile)
                                                   .toUtf8());
    f.model->setRecipeExecutable(script);
    f.model->setRecipeArguments(QString());

    f.model->startViewWork(f.model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 600));
    ASSERT_TRUE(spinEventsUntil([&] { return QFile::exists(pidFile); }));
    const pid_t check = pid_t(readFile(pidFile).trimmed().toInt());
    // Unreadable text converts to 0, and kill() with 0 would signal the test's own process group.
    ASSERT_GT(check, 0);

    const auto closing = std::chrono::steady_clock::now();
    f.releaseModel();
    const auto closed = std::chrono::steady_clock::now() - closing;

    // Signal 0 only asks whether the process exists. An ended child nobody has waited for still
    // counts, so the check must be reaped as well as stopped.
    const bool stillRunning = ::kill(check, 0) == 0;
    // Ends the sleep before the expectations report, so a failing run does not leave it behind for
    // up to 300 seconds.
    if (stillRunning)
        ::kill(check, SIGKILL);
    EXPECT_FALSE(stillRunning) << "the check outlived the model";
    EXPECT_LT(closed, std::chrono::seconds(8)) << "closing waited out its bound for the check";
}
