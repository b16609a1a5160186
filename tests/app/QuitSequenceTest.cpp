/*
 * Runs the application delegate's quit sequence against scripted operations and checks the order
 * of steps, the answer given, the alerts shown and the lines written to standard error. Operations
 * and the activate hook append to one shared call log, so a test can compare the whole sequence as
 * a single list. A test sets the flags, hands the operations to the delegate with setModel, asks
 * to quit and lets the event loop run until the deferred answer arrives. Failures before the
 * shells have stopped keep the application open, while later ones are only reported.
 */
#include "app/CorvelAppDelegate.h"
#include "app/QuitOperations.h"

#include "core/util/Errors.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Quit operations that record their calls and answer as configured.
class ScriptedOperations : public QuitOperations
{
public:
    // The defaults describe a quit in which nothing goes wrong, so each test changes just the
    // flags for the failure it examines.
    bool prInUse = false;
    std::optional<QString> blockReason;
    bool prSaveFails = false;
    bool shellsStop = true;
    bool signInsStop = true;
    bool routinesStop = true;
    bool hostStops = true;
    QStringList calls;
    // Set by a successful begin and cleared by resume, so a test can tell whether a refused or
    // cancelled quit left the model in its quitting state.
    bool quitting = false;

    bool beginQuitIfNoPRPublication() override
    {
        // Logged before the check, so a refused attempt still leaves "begin" in the list.
        calls << QStringLiteral("begin");
        if (prInUse)
            return false;
        quitting = true;
        return true;
    }
    std::optional<QString> prQuitBlockReason() override { return blockReason; }
    QCoro::Task<void> flushPRPublicationForQuit() override
    {
        calls << QStringLiteral("flushPR");
        // Thrown inside a coroutine, so the error reaches the caller when the task is awaited, not
        // at the call itself.
        if (prSaveFails)
            throw Error(QStringLiteral("disk full"));
        co_return;
    }
    QCoro::Task<bool> shutdownTerminalsAndWait(double seconds) override
    {
        // The time limit becomes part of the entry, so 8.0 seconds reads "shells:8" and a changed
        // limit fails the list comparison.
        calls << QStringLiteral("shells:%1").arg(seconds);
        co_return shellsStop;
    }
    void resumeAfterFailedTerminalQuit() override
    {
        calls << QStringLiteral("resume");
        quitting = false;
    }
    QCoro::Task<bool> cancelAllMCPAuth() override
    {
        calls << QStringLiteral("mcp");
        co_return signInsStop;
    }
    void cancelConnectMuseWork() override { calls << QStringLiteral("connect"); }
    QCoro::Task<bool> cancelRunningRoutines() override
    {
        calls << QStringLiteral("routines");
        co_return routinesStop;
    }
    void endTalk() override { calls << QStringLiteral("talk"); }
    // The bool is formatted as a number, so switching dictation off is logged as "dictation:0".
    void setDictation(bool on) override { calls << QStringLiteral("dictation:%1").arg(on); }
    void flushForQuit() override { calls << QStringLiteral("flushStore"); }
    QCoro::Task<bool> shutdownRuntimeBounded(double seconds) override
    {
        calls << QStringLiteral("host:%1").arg(seconds);
        co_return hostStops;
    }
};

class QuitSequenceTest : public testing::Test
{
protected:
    QuitSequenceTest()
    {
        CorvelAppDelegate::Hooks hooks;
        hooks.presentAlert = [this](const QuitAlert &a) { alerts.push_back(a); };
        // Goes into the operations' log rather than one of its own, which lets tests check where
        // activation falls relative to resume.
        hooks.activate = [this] { ops.calls << QStringLiteral("activate"); };
        hooks.writeStandardError = [this](const QByteArray &line) { stderrLines << line; };
        delegate = std::make_unique<CorvelAppDelegate>(hooks);
        QObject::connect(delegate.get(), &CorvelAppDelegate::replyToApplicationShouldTerminate,
                         [this](bool end) { replies.push_back(end); });
    }

    // Asks to quit and lets the quit task run to its answer.
    CorvelAppDelegate::TerminateReply quit()
    {
        // Expects an empty replies list, so a test that quits twice must clear it in between.
        const auto reply = delegate->applicationShouldTerminate();
        // The answer never comes before "later" was returned.
        EXPECT_TRUE(replies.empty());
        // A fixed number of passes gives the queued steps time to finish, yet a sequence that
        // stalls shows up as a missing reply instead of hanging the test.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        return reply;
    }

    // Declared before the delegate and therefore destroyed after it, so the pointer given to
    // setModel stays valid for the delegate's whole life.
    ScriptedOperations ops;
    std::unique_ptr<CorvelAppDelegate> delegate;
    std::vector<QuitAlert> alerts;
    QList<QByteArray> stderrLines;
    std::vector<bool> replies;
};

} // namespace

TEST_F(QuitSequenceTest, BeforeTheWindowWasShownQuitsAtOnce)
{
    // No setModel call has been made, so there is nothing to shut down and the answer needs no
    // event loop.
    EXPECT_EQ(delegate->applicationShouldTerminate(), CorvelAppDelegate::TerminateReply::now);
    EXPECT_TRUE(ops.calls.isEmpty());
}

TEST_F(QuitSequenceTest, EveryStepSucceedsQuietly)
{
    delegate->setModel(&ops);
    EXPECT_EQ(quit(), CorvelAppDelegate::TerminateReply::later);
    EXPECT_EQ(ops.calls, (QStringList{ "begin", "flushPR", "shells:8", "mcp", "connect", "routines", "talk",
                                       "dictation:0", "flushStore", "host:8" }));
    EXPECT_EQ(replies, std::vector<bool>{ true });
    EXPECT_TRUE(stderrLines.isEmpty());
    EXPECT_TRUE(alerts.empty());
}

TEST_F(QuitSequenceTest, PullRequestDataInUseRefusesWithTheModelsReason)
{
    delegate->setModel(&ops);
    ops.prInUse = true;
    ops.blockReason = QStringLiteral("A pull request is being published.");
    // The refusal is the direct return value, so this test calls the delegate itself and processes
    // no events.
    EXPECT_EQ(delegate->applicationShouldTerminate(), CorvelAppDelegate::TerminateReply::cancel);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("PR recovery information is still in use"));
    EXPECT_EQ(alerts[0].informativeText, QStringLiteral("A pull request is being published."));
    EXPECT_FALSE(ops.quitting);

    // Without a reason from the model, the alert falls back to a general text.
    ops.blockReason.reset();
    delegate->applicationShouldTerminate();
    EXPECT_EQ(alerts.back().informativeText, QStringLiteral("Wait for the current operation to finish, then quit again."));
}

TEST_F(QuitSequenceTest, FailedPullRequestSaveKeepsTheApplicationOpen)
{
    delegate->setModel(&ops);
    ops.prSaveFails = true;
    quit();
    EXPECT_EQ(replies, std::vector<bool>{ false });
    // The sequence stops at the failed save: no shell is touched, and resume undoes the begin.
    EXPECT_EQ(ops.calls, (QStringList{ "begin", "flushPR", "resume" }));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("PR recovery information could not be saved"));
    EXPECT_FALSE(ops.quitting);
    EXPECT_TRUE(stderrLines.isEmpty());
}

TEST_F(QuitSequenceTest, AShellThatDoesNotStopCancelsAndASecondQuitStartsOver)
{
    delegate->setModel(&ops);
    ops.shellsStop = false;
    quit();
    EXPECT_EQ(replies, std::vector<bool>{ false });
    EXPECT_EQ(ops.calls, (QStringList{ "begin", "flushPR", "shells:8", "resume", "activate" }));
    EXPECT_EQ(stderrLines, QList<QByteArray>{ "corvel: quit cancelled because a project shell could not be confirmed stopped.\n" });
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("A project shell is still stopping"));
    EXPECT_EQ(alerts[0].presentation, QuitAlert::Presentation::longWay);

    // Only the log and the replies are reset; the same delegate must run the sequence again from
    // "begin", not continue at the shells.
    ops.calls.clear();
    replies.clear();
    ops.shellsStop = true;
    quit();
    EXPECT_EQ(ops.calls.first(), QStringLiteral("begin"));
    EXPECT_EQ(ops.calls.at(1), QStringLiteral("flushPR"));
    EXPECT_EQ(replies, std::vector<bool>{ true });
}

TEST_F(QuitSequenceTest, SurvivorsLeaveOneLineEachAndTheApplicationStillEnds)
{
    delegate->setModel(&ops);
    ops.hostStops = false;
    ops.routinesStop = false;
    ops.signInsStop = false;
    quit();
    EXPECT_EQ(replies, std::vector<bool>{ true });
    // The lines come in the order host, routines, sign-ins, although the sign-ins are cancelled
    // first and the host is shut down last.
    EXPECT_EQ(stderrLines,
              (QList<QByteArray>{
                  "corvel: quit timed out waiting for runtime shutdown; a wedged host may survive (orphan check on next launch).\n",
                  "corvel: a headless routine child survived bounded quit cleanup.\n",
                  "corvel: an MCP authentication child survived bounded quit cleanup.\n" }));
}
