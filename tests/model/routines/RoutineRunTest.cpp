/*
 * Runs routines through the model against a scripted CLI and checks what each run leaves behind:
 * the chat's messages, the inbox item, the prompt files, the registries of running runs and the
 * error thrown. A test sets the scenario, adds a routine, then either takes the whole run at once
 * with runNow or begins it with startRun and spins until the state it needs is reached. In the
 * second form the returned run's done and error tell how it ended. Run ids are read from
 * runningRoutineOwners or runningRoutineSessions, so those tests first wait until a session is
 * registered.
 */
#include "model/RoutineTestSupport.h"

#include "agent/MCPAuthError.h"
#include "core/process/ProcessTable.h"
#include "core/secrets/SecretStore.h"
#include "model/review/ReviewErrors.h"
#include "model/VudavUserMessage.h"
#include "model/routines/RoutineErrors.h"
#include "model/errors/WorkErrors.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>

#include <csignal>

using namespace corvel;
using namespace corvel::test;

namespace {

// Builds one structured event as the CLI prints it, for example {"payload_type":
// "run.output.delta", "payload": {"text": "hi"}}. Scenario lines given as plain strings are raw
// output instead, and the run treats the two differently.
Json headlessLine(const std::string &type, Json payload)
{
    return Json{ { "payload_type", type }, { "payload", std::move(payload) } };
}

// A tool of the CLI that makes a session of its own and lives on with the
// CLI's output open, writing its pid to pidFile.
Json escapedToolSpawn(const QString &pidFile)
{
    // The shell writes its own pid and then becomes the sleep through exec, which keeps the pid,
    // so the file names the process that holds the output open. The outer shell exits at once and
    // leaves the tool without its parent.
    return { "/bin/sh", "-c",
             ("/usr/bin/setsid /bin/sh -c 'echo $$ > " + pidFile + "; exec sleep 60' & exit 0").toStdString() };
}

// Waits for content and not for the file alone, because the shell's redirection creates the file
// before echo fills it. The result is 0 when no pid came in time, and callers must check for that
// before signalling: kill with pid 0 reaches the caller's whole process group.
pid_t escapedToolPid(const QString &pidFile)
{
    if (!spinUntil([&] { return !readFile(pidFile).trimmed().isEmpty(); }))
        return 0;
    return pid_t(QString::fromUtf8(readFile(pidFile)).trimmed().toInt());
}

} // namespace

// The prompt reaches the CLI only through an owner-only file named after the
// run, holding the substituted secret; the chat keeps the reference and the
// answer comes back redacted.
TEST(RoutineHeadlessRun, PromptTravelsByOwnerOnlyFileAndAnswerIsRedacted)
{
    RoutineFixture f;
    // A run that waited for input would end here instead of never.
    f.model->routineRunTimeoutSeconds = 20;
    f.secrets->pairs = { { u"deploy-token"_qs, u"tok-9f8e7d6c"_qs } };
    // The CLI copies its prompt here while it runs, because the prompt file itself is gone by the
    // time the run has ended.
    const QString copy = f.museDir.file(u"prompt-copy.txt"_qs);
    // The two deltas are joined without a separator, "Used tok-9f8e7d6c " and "to deploy.", and
    // form the answer. The raw line before them stays out of the chat, since raw output counts as
    // the answer only when no event brought one.
    f.scenario({ { "exec",
                   { { "promptCopy", copy.toStdString() },
                     { "readsStdin", true },
                     { "lines",
                       { "a raw progress line",
                         headlessLine("run.output.delta", { { "text", "Used tok-9f8e7d6c " } }),
                         headlessLine("run.output.delta", { { "text", "to deploy." } }) } } } } });
    const ScheduledRoutine routine = f.addRoutine(u"Deploy with secret://deploy-token now"_qs, true, u"off"_qs);

    // runNow gives back the exception the run ended with, and a null pointer for a run that
    // succeeded.
    ASSERT_FALSE(f.runNow(routine));

    EXPECT_EQ(QString::fromUtf8(readFile(copy)), u"Deploy with tok-9f8e7d6c now"_qs);
    const QString log = f.log();
    // 600 is the octal file mode: read and write for the owner, nothing for anyone else.
    EXPECT_TRUE(log.contains(u"exec prompt-file present 600"_qs)) << log.toStdString();
    // The input pipe is closed at once, so a CLI reading it cannot hang the run.
    EXPECT_TRUE(log.contains(u"stdin-eof"_qs)) << log.toStdString();
    // Arguments of a running process can be read by other users of the system, so neither the
    // secret nor the prompt's wording may stand there. The path of the prompt file is what the CLI
    // gets instead.
    const Json argv = f.record()["argv"];
    QStringList args;
    for (const Json &a : argv)
        args << QString::fromStdString(a.get<std::string>());
    EXPECT_FALSE(args.join(u' ').contains(u"tok-9f8e7d6c"_qs));
    EXPECT_FALSE(args.join(u' ').contains(u"Deploy with"_qs));
    EXPECT_FALSE(args.contains(u"--worktree"_qs)) << "\"off\" passes no worktree";
    const qsizetype fileAt = args.indexOf(u"--prompt-file"_qs);
    // indexOf gives -1 when the option is absent, and the lines below would then look at the first
    // argument as if it were the path.
    ASSERT_GE(fileAt, 0);
    const QString fileName = QFileInfo(args[fileAt + 1]).fileName();
    EXPECT_TRUE(args[fileAt + 1].contains(u"/routine-prompts/"_qs));
    EXPECT_TRUE(fileName.startsWith(u"routine-"_qs) && fileName.endsWith(u".txt"_qs)) << fileName.toStdString();
    // The prefix "routine-" is 8 characters long and the text of a UUID is 36, so mid(8, 36) is
    // exactly the id between the prefix and ".txt".
    EXPECT_TRUE(Uuid::parse(fileName.mid(8, 36)).has_value());
    EXPECT_NE(fileName.mid(8, 36), routine.id.text()) << "named after the run, not the routine";
    EXPECT_TRUE(f.promptFiles().isEmpty());

    EXPECT_EQ(f.chatTexts(), (QStringList{ u"Deploy with secret://deploy-token now"_qs,
                                           u"Used secret://deploy-token to deploy."_qs }));
    EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty());
    EXPECT_TRUE(f.model->runningRoutineSessions().isEmpty());
    ASSERT_EQ(f.model->routines().size(), 1);
    EXPECT_TRUE(f.model->routines().first().lastRunAt.has_value());
    ASSERT_FALSE(f.model->attentionLedger().isEmpty());
    EXPECT_EQ(f.model->attentionLedger().last().kind, AttentionItem::Kind::CompletedWork);
    EXPECT_EQ(f.model->attentionLedger().last().title, u"Routine \u201cNightly\u201d finished"_qs);
}

// Each way a started run can end: what the chat says and what is thrown.
TEST(RoutineHeadlessRun, OutcomesAfterTheChildStarted)
{
    // exec is the CLI's script, message the second text expected in the chat, and thrown a test of
    // the exception the run ended with, which is null for a success.
    struct Case
    {
        const char *name;
        Json exec;
        QString message;
        std::function<bool(std::exception_ptr)> thrown;
    };
    // The first case ends with exit code 1 and no terminal event, so the output so far is quoted
    // below the failure, trimmed from " half done " to "half done". The last has no event at all
    // and exits with 0, so its raw lines, joined by a line break, become the answer.
    const std::vector<Case> cases = {
        { "exit 1 after deltas",
          { { "lines", { headlessLine("run.output.delta", { { "text", " half done " } }) } }, { "exitCode", 1 } },
          u"Headless run failed: Muse stopped before completing. Output before exit:\nhalf done"_qs,
          [](std::exception_ptr e) { return isError<HeadlessRoutineFailureReceipt>(e); } },
        { "failed event, then completed, exit 0",
          { { "lines",
              { headlessLine("run.terminal.failed", { { "reason", "quota exhausted" } }),
                headlessLine("run.terminal.completed", { { "text", "ignored" } }) } } },
          u"Headless run failed: quota exhausted"_qs,
          [](std::exception_ptr e) {
              // The first terminal event settles the outcome. Neither the completed event after
              // it, with its text "ignored", nor the exit code 0 turns the run into a success.
              return isError<HeadlessRoutineOutcomeError>(e, [](const HeadlessRoutineOutcomeError &o) {
                  return o.kind() == u"failed" && o.reason() == u"quota exhausted";
              });
          } },
        { "cancelled by the CLI itself, no reason",
          { { "lines", { headlessLine("run.terminal.cancelled", Json::object()) } } },
          u"Headless run cancelled: No reason supplied"_qs,
          [](std::exception_ptr e) {
              // The empty payload carries no reason, hence the fixed words in the chat. The error
              // type differs from that of a run cancelled through the model, which ends with an
              // MCPAuthError of kind Cancelled.
              return isError<HeadlessRoutineOutcomeError>(e, [](const HeadlessRoutineOutcomeError &o) {
                  return o.kind() == u"cancelled";
              });
          } },
        { "only raw output and exit 0", { { "lines", { "all good", "bye" } } }, u"all good\nbye"_qs,
          [](std::exception_ptr e) { return !e; } },
    };
    for (const Case &c : cases) {
        // Each case gets a fixture of its own, so the chat, the inbox and the registries hold
        // nothing from the case before.
        RoutineFixture f;
        f.scenario({ { "exec", c.exec } });
        const ScheduledRoutine routine = f.addRoutine(u"Check things"_qs);
        const std::exception_ptr e = f.runNow(routine);
        EXPECT_TRUE(c.thrown(e)) << c.name;
        EXPECT_EQ(f.chatTexts(), (QStringList{ u"Check things"_qs, c.message })) << c.name;
        EXPECT_TRUE(f.promptFiles().isEmpty()) << c.name;
        EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty()) << c.name;
        // The time of the last run is recorded for a success alone: of these four cases, just the
        // one with raw output and exit 0 has it set.
        EXPECT_EQ(f.model->routines().first().lastRunAt.has_value(), !e) << c.name;
        // Its inbox item, and so a click on its notification, opens the chat
        // that holds the answer.
        ASSERT_FALSE(f.model->attentionLedger().isEmpty()) << c.name;
        EXPECT_EQ(f.model->attentionLedger().last().threadID, f.model->routines().first().chatID) << c.name;
    }
}

// Every run posts into the routine's own chat, never into the chat the person
// has open in the project; a chat that was deleted is made again.
TEST(RoutineHeadlessRun, EachRunPostsIntoTheRoutinesOwnChat)
{
    RoutineFixture f;
    // The person's chat is made before the routine runs and is the project's active one, so a run
    // that posted into the open chat would be caught by the checks on it below.
    const Uuid mine = f.chats().newThread(f.key(), u"Mine"_qs).id;
    f.model->refreshChat();
    f.scenario({ { "exec", { { "lines", { "all good" } } } } });
    const ScheduledRoutine routine = f.addRoutine(u"Check things"_qs);

    ASSERT_FALSE(f.runNow(routine));
    const std::optional<Uuid> chat = f.model->routines().first().chatID;
    ASSERT_TRUE(chat.has_value());
    EXPECT_NE(*chat, mine);
    EXPECT_EQ(f.chats().thread(*chat)->title, u"Nightly"_qs);
    EXPECT_EQ(f.chatTexts(), (QStringList{ u"Check things"_qs, u"all good"_qs }));
    EXPECT_EQ(f.chats().activeThreadID(f.key()), mine) << "the open chat stays the open one";
    EXPECT_TRUE(f.messagesOf(mine).isEmpty());

    // The routine is read from the model again, because the local copy dates from before the first
    // run gave it a chat.
    ASSERT_FALSE(f.runNow(f.model->routines().first()));
    EXPECT_EQ(f.model->routines().first().chatID, chat);
    // Two messages a run, the prompt and the answer: after two runs in the same chat there are
    // four.
    EXPECT_EQ(f.chatTexts().size(), 4);

    // The routine still holds the id of the removed chat. The next run finds no such chat, makes
    // another and stores its id, and the new chat starts with that run's two messages alone.
    f.chats().removeThread(*chat);
    ASSERT_FALSE(f.runNow(f.model->routines().first()));
    const std::optional<Uuid> again = f.model->routines().first().chatID;
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again, chat);
    EXPECT_EQ(f.chatTexts(), (QStringList{ u"Check things"_qs, u"all good"_qs }));
}

// Refusals before any file or child: a locked keyring, an unknown secret, no
// executable.
TEST(RoutineHeadlessRun, RefusalsStartNoChildAndWriteNoFile)
{
    {
        // With the keyring locked the reference cannot be resolved, so the run stops before a
        // prompt file is written. The prompt and the refusal still reach the chat, and the owner
        // entry is released.
        RoutineFixture f;
        f.secrets->locked = true;
        const ScheduledRoutine routine = f.addRoutine(u"Use secret://x"_qs);
        EXPECT_TRUE(isError<SafeRedactionError>(f.runNow(routine)));
        EXPECT_FALSE(f.childStarted());
        EXPECT_TRUE(f.promptFiles().isEmpty());
        EXPECT_EQ(f.chatTexts(),
                  (QStringList{ u"Use secret://x"_qs,
                                u"Headless run refused: "_qs + SafeRedactionError::unavailable().description() }));
        EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty());
    }
    {
        // The keyring can be read here but has no value under this name. The refusal names the
        // missing reference, so the person can tell which one to save.
        RoutineFixture f;
        const ScheduledRoutine routine = f.addRoutine(u"Use secret://missing-one"_qs);
        const std::exception_ptr e = f.runNow(routine);
        EXPECT_TRUE(e);
        EXPECT_FALSE(f.childStarted());
        const QStringList texts = f.chatTexts();
        // Ends the test when a message is missing, because texts[1] would then be out of range.
        // The same check stands before each such index below.
        ASSERT_EQ(texts.size(), 2);
        EXPECT_TRUE(texts[1].startsWith(u"Headless run refused: "_qs));
        EXPECT_TRUE(texts[1].contains(u"missing-one"_qs));
    }
    {
        RoutineFixture f;
        const ScheduledRoutine routine = f.addRoutine(u"Plain"_qs);
        // The second argument is the path of the CLI, and an empty one means that none was found.
        // The chat then says "failed before Muse started" rather than "refused", and the inbox
        // gets an item for failed work.
        const std::exception_ptr e = f.runNow(routine, QString());
        EXPECT_TRUE(isError<MCPAuthError>(e, [](const MCPAuthError &a) { return a.kind() == MCPAuthError::Kind::MuseNotFound; }));
        const QStringList texts = f.chatTexts();
        ASSERT_EQ(texts.size(), 2);
        EXPECT_TRUE(texts[1].startsWith(u"Headless run failed before Muse started: "_qs));
        EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty());
        EXPECT_EQ(f.model->attentionLedger().last().kind, AttentionItem::Kind::FailedWork);
        EXPECT_FALSE(f.model->routines().first().lastRunAt.has_value());
    }
}

// The model's own refusals, checked before anything is recorded.
TEST(RoutineHeadlessRun, RunRefusalsBeforeAnythingHappens)
{
    RoutineFixture f;
    const ScheduledRoutine routine = f.addRoutine(u"Plain"_qs);
    // Taken after the routine was added, so whatever adding it recorded does not enter the
    // comparison below.
    const qsizetype dispatched = f.dispatchedCount();

    EXPECT_TRUE(isError<RoutineStore::StoreError>(
            failureOf(f.model->runRoutine(Uuid::create(), CommandOrigin::Scheduled, Uuid::create(), f.muse)),
            [](const RoutineStore::StoreError &e) { return e.kind() == RoutineStore::StoreError::Kind::UnknownRoutine; }));
    f.model->setPlanMode(true);
    EXPECT_TRUE(isError<RoutineStore::StoreError>(f.runNow(routine), [](const RoutineStore::StoreError &e) {
        return e.kind() == RoutineStore::StoreError::Kind::PlanModeActive;
    }));
    // Plan mode has to be off again before the next run is tried, or it could be the cause of that
    // refusal in place of the disabled routine.
    f.model->setPlanMode(false);
    wait(f.model->setRoutineEnabled(routine.id, false, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(isError<RoutineStore::StoreError>(f.runNow(routine), [](const RoutineStore::StoreError &e) {
        return e.kind() == RoutineStore::StoreError::Kind::RoutineDisabled;
    }));
    // Three runs were refused and one switch was made, so a count of one more shows that a refused
    // run is not recorded as a command.
    EXPECT_EQ(f.dispatchedCount(), dispatched + 1) << "only the switch was recorded";
    EXPECT_FALSE(f.childStarted());
}

// Cancel stops the whole tree (the CLI and the tool it started) and the run
// ends cancelled; quit cancels what still runs.
TEST(RoutineHeadlessRun, CancelStopsTheTreeAndQuitCancelsTheRest)
{
    RoutineFixture f;
    const QString pidFile = f.museDir.file(u"grandchild.pid"_qs);
    // The tool becomes a sleep under the pid it wrote, and it stays in the CLI's session, unlike
    // the one from escapedToolSpawn. Both it and the CLI would go on for 60 seconds, so the run is
    // still going when the cancel comes.
    f.scenario({ { "exec",
                   { { "spawn", { "/bin/sh", "-c", ("echo $$ > " + pidFile + "; exec sleep 60").toStdString() } },
                     { "lines", { headlessLine("run.output.delta", { { "text", "working" } }) } },
                     { "sleep", 60 } } } });
    const ScheduledRoutine routine = f.addRoutine(u"Long job"_qs);
    auto run = f.startRun(routine);
    ASSERT_TRUE(spinUntil([&] { return !f.model->runningRoutineSessions().isEmpty() && QFile::exists(pidFile); }));
    const Uuid runID = f.model->runningRoutineOwners().keys().first();
    EXPECT_EQ(f.model->runningRoutineSessions().keys().first(), runID) << "both registries are keyed by the run id";
    EXPECT_NE(runID, routine.id);
    EXPECT_EQ(f.promptFiles(), QStringList{ u"routine-"_qs + runID.text() + u".txt"_qs });
    // The sweep leaves a running run's file alone.
    f.model->sweepRoutinePromptFiles();
    EXPECT_EQ(f.promptFiles().size(), 1);
    // The run is registered before its child exists, with a null session at first. Waiting for a
    // session that is not null makes sure that the cancel below has a started child to stop.
    ASSERT_TRUE(spinUntil([&] { return f.model->runningRoutineSessions().value(runID) != nullptr; }));
    const pid_t grandchild = pid_t(QString::fromUtf8(readFile(pidFile)).trimmed().toInt());

    EXPECT_TRUE(wait(f.model->cancelRoutineRun(runID)));
    // The cancel's answer tells that the run was stopped. The run itself still has to post its
    // message, remove its file and leave the registries, so its own end is waited for before those
    // are checked.
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_TRUE(isError<MCPAuthError>(run->error, [](const MCPAuthError &e) { return e.kind() == MCPAuthError::Kind::Cancelled; }));
    // Gone, or a zombie the container's init has yet to collect: its
    // parent, the CLI, went first, so nobody here can reap it.
    EXPECT_TRUE(spinUntil([&] { return !ProcessTable::read(grandchild); }, 30));
    EXPECT_EQ(f.chatTexts(), (QStringList{ u"Long job"_qs, u"Headless run cancelled."_qs }));
    EXPECT_TRUE(f.promptFiles().isEmpty());
    // The mark that a run was cancelled goes with the run, so no id stays behind in the set.
    EXPECT_TRUE(f.model->cancelledRoutineRuns().isEmpty());
    EXPECT_EQ(f.model->attentionLedger().last().kind, AttentionItem::Kind::CancelledWork);
    EXPECT_TRUE(wait(f.model->cancelRoutineRun(runID))) << "a finished run counts as stopped";

    auto second = f.startRun(routine);
    ASSERT_TRUE(spinUntil([&] { return !f.model->runningRoutineSessions().isEmpty(); }));
    // This also puts the model into its quitting state, in which runs are refused. It has to come
    // after every run the test needs to start.
    EXPECT_TRUE(wait(f.model->cancelRunningRoutines()));
    EXPECT_TRUE(f.model->isQuitting());
    ASSERT_TRUE(spinUntil([&] { return second->done; }));
    EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty());
    // Once quitting, nothing new starts.
    EXPECT_TRUE(isError<MCPAuthError>(f.runNow(routine)));
}

// The run has a bound of its own: a CLI that never ends is stopped.
TEST(RoutineHeadlessRun, RunThatOutlivesItsBoundIsStopped)
{
    RoutineFixture f;
    // The CLI sleeps for 60 seconds against a bound of 1, so the bound is what ends the run.
    f.model->routineRunTimeoutSeconds = 1;
    f.scenario({ { "exec", { { "sleep", 60 } } } });
    const ScheduledRoutine routine = f.addRoutine(u"Hang"_qs);
    const std::exception_ptr e = f.runNow(routine);
    EXPECT_TRUE(e);
    const QStringList texts = f.chatTexts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[1].startsWith(u"Headless run failed: "_qs)) << texts[1].toStdString();
    EXPECT_TRUE(f.promptFiles().isEmpty());
}

// The bound holds also for a CLI that closed its output and lives on: the
// wait for its end is stopped with the same bound.
TEST(RoutineHeadlessRun, RunThatClosedItsOutputAndHangsIsStopped)
{
    RoutineFixture f;
    f.model->routineRunTimeoutSeconds = 1;
    // The output ends after one line while the process sleeps on. The run has then read everything
    // and waits for the exit, which is a different wait from the one in the test before, and the
    // bound has to reach it too.
    f.scenario({ { "exec", { { "lines", { "working" } }, { "closeOutput", true }, { "sleep", 60 } } } });
    const ScheduledRoutine routine = f.addRoutine(u"Hang"_qs);
    auto run = f.startRun(routine);
    ASSERT_TRUE(spinUntil([&] { return run->done; }, 30)) << f.log().toStdString();
    // Shows that the CLI did close its output. Without this the run could have been stopped while
    // still reading, and the test would prove nothing new.
    EXPECT_TRUE(f.log().contains(u"output-closed"_qs)) << f.log().toStdString();
    EXPECT_TRUE(isError<MCPAuthError>(run->error, [](const MCPAuthError &e) {
        return e.kind() == MCPAuthError::Kind::CommandTimedOut;
    }));
    const QStringList texts = f.chatTexts();
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts[1].startsWith(u"Headless run failed: "_qs)) << texts[1].toStdString();
    EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty());
    EXPECT_TRUE(f.promptFiles().isEmpty());
}

// A run whose chat or project is in use refuses their removal until it ends.
TEST(RoutineHeadlessRun, OwnerEntryGuardsChatAndProjectWhileRunning)
{
    RoutineFixture f;
    f.scenario({ { "exec", { { "sleep", 60 } } } });
    const ScheduledRoutine routine = f.addRoutine(u"Long"_qs);
    auto run = f.startRun(routine);
    ASSERT_TRUE(spinUntil([&] { return !f.model->runningRoutineSessions().isEmpty(); }));
    const RunningRoutineOwner owner = f.model->runningRoutineOwners().values().first();
    EXPECT_EQ(owner.routineID, routine.id);
    // The project is refused removal because the owner entry of the running run names it. The
    // entry appears with the run and goes with it, so the refusal ends by itself.
    EXPECT_TRUE(isError<RoutineOwnershipError>(
            failureOf(f.model->removeProject(f.project.id, CommandOrigin::Sidebar, Uuid::create()))));
    // The run is stopped and waited for before the fixture goes, since its 60 second sleep would
    // outlast the test.
    EXPECT_TRUE(wait(f.model->cancelRunningRoutines()));
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
}

TEST(RoutineCommands, RefusalsAndTheCommandGate)
{
    RoutineFixture f;
    const qsizetype dispatched = f.dispatchedCount();
    // The project id belongs to no project. This is found before the command is dispatched, so the
    // count of dispatched commands stays as it was.
    EXPECT_TRUE(isError<ProjectStore::StoreError>(failureOf(f.model->addRoutine(
            u"N"_qs, QString(), Uuid::create(), u"p"_qs, false, std::nullopt, std::nullopt, std::nullopt,
            CommandOrigin::Sidebar, Uuid::create()))));
    EXPECT_EQ(f.dispatchedCount(), dispatched);

    // An empty name is refused inside the gate and the id given back for reuse.
    const Uuid id = Uuid::create();
    // One id is used three times here. The blank name is refused and the id is free again, the
    // valid command then uses it up, and the third use fails with a DispatchError although its
    // name is fine. One routine is left.
    EXPECT_TRUE(isError<RoutineStore::StoreError>(failureOf(f.model->addRoutine(
            u"  "_qs, QString(), f.project.id, u"p"_qs, false, std::nullopt, std::nullopt, std::nullopt,
            CommandOrigin::Sidebar, id))));
    wait(f.model->addRoutine(u"Named"_qs, QString(), f.project.id, u"p"_qs, false, std::nullopt, std::nullopt,
                             std::nullopt, CommandOrigin::Sidebar, id));
    EXPECT_TRUE(isError<DispatchError>(failureOf(f.model->addRoutine(
            u"Again"_qs, QString(), f.project.id, u"p"_qs, false, std::nullopt, std::nullopt, std::nullopt,
            CommandOrigin::Sidebar, id))));
    EXPECT_EQ(f.model->routines().size(), 1);

    const Uuid routineID = f.model->routines().first().id;
    // The preset is stored as given, while the profile of a single space is treated as no profile
    // and stored as absent.
    wait(f.model->setRoutineExecOptions(routineID, true, u"miniswe"_qs, u" "_qs, u"create"_qs, CommandOrigin::Sidebar,
                                        Uuid::create()));
    EXPECT_TRUE(f.model->routines().first().headless);
    EXPECT_EQ(f.model->routines().first().execPreset, u"miniswe"_qs);
    EXPECT_FALSE(f.model->routines().first().execProfile.has_value());
    wait(f.model->removeRoutine(routineID, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(f.model->routines().isEmpty());
}

// Prompt files no running child owns are removed; nothing else is.
TEST(RoutinePromptSweep, RemovesOnlyUnownedPromptFiles)
{
    TempDir dir;
    const QString kept = Uuid::create().text();
    const QString other = Uuid::create().text();
    // Of these six files just one is to go, the one with the exact form "routine-<uuid>.txt" whose
    // id is not in the kept list. The others fail on one point each: an owned id, no UUID, an
    // ending in capitals, a hidden temporary name, or another name altogether.
    const QStringList names = { u"routine-"_qs + kept + u".txt"_qs, u"routine-"_qs + other + u".txt"_qs,
                                u"routine-not-a-uuid.txt"_qs,        u"routine-"_qs + other + u".TXT"_qs,
                                u".routine-"_qs + other + u".txt.tmp"_qs, u"notes.txt"_qs };
    for (const QString &name : names)
        writeFile(dir.file(name), "x");
    QDir().mkpath(dir.file(u"sub"_qs));
    // Has a name that would be removed in the folder itself, which shows that the sweep does not
    // go down into subfolders.
    writeFile(dir.file(u"sub/routine-"_qs + other + u".txt"_qs), "x");

    CorvelModel::sweepPromptFiles(dir.path(), u"routine-"_qs, { kept });

    // Hidden files must be asked for, or the temporary file with the leading dot would be missing
    // from the list and the comparison would fail.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected = names;
    expected.removeAll(u"routine-"_qs + other + u".txt"_qs);
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(QFile::exists(dir.file(u"sub/routine-"_qs + other + u".txt"_qs)));
    // A folder that does not exist is no error. There is nothing to compare, but an exception here
    // would fail the test.
    CorvelModel::sweepPromptFiles(dir.file(u"missing"_qs), u"routine-"_qs, {});
}

// A tool the CLI started in a session of its own keeps the CLI's output
// open after the CLI is gone: Stop still ends the run, and a CLI that ends on
// its own ends its run, instead of both waiting for the tool.
TEST(RoutineHeadlessRun, AToolThatKeepsTheOutputOpenDoesNotHoldTheRun)
{
    {
        RoutineFixture f;
        const QString pidFile = f.museDir.file(u"escaped.pid"_qs);
        f.scenario({ { "exec",
                       { { "spawn", escapedToolSpawn(pidFile) },
                         { "lines", { headlessLine("run.output.delta", { { "text", "working" } }) } },
                         { "sleep", 60 } } } });
        const ScheduledRoutine routine = f.addRoutine(u"Long job"_qs);
        auto run = f.startRun(routine);
        // Once the pid is there the tool is running and holds the CLI's output, so the cancel
        // below meets the situation under test.
        const pid_t escaped = escapedToolPid(pidFile);
        ASSERT_GT(escaped, 0);
        // The tool lives in a session of its own and may survive the run, so the test ends it
        // itself. The guard also acts when a later ASSERT leaves the block early, and it is made
        // after the check for 0.
        const auto killEscaped = qScopeGuard([escaped] { ::kill(escaped, SIGKILL); });
        ASSERT_TRUE(spinUntil([&] { return !f.model->runningRoutineSessions().isEmpty(); }));
        const Uuid runID = f.model->runningRoutineOwners().keys().first();

        EXPECT_TRUE(wait(f.model->cancelRoutineRun(runID)));
        // The wait is shorter than the tool's sleep of 60 seconds, so a run that waited for the
        // output to close would fail here.
        ASSERT_TRUE(spinUntil([&] { return run->done; }, 10)) << f.log().toStdString();
        EXPECT_TRUE(isError<MCPAuthError>(run->error, [](const MCPAuthError &e) {
            return e.kind() == MCPAuthError::Kind::Cancelled;
        }));
        EXPECT_EQ(f.chatTexts(), (QStringList{ u"Long job"_qs, u"Headless run cancelled."_qs }));
        EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty());
        EXPECT_TRUE(f.promptFiles().isEmpty());
    }
    {
        RoutineFixture f;
        const QString pidFile = f.museDir.file(u"escaped.pid"_qs);
        // The CLI ends by itself after half a second while the tool keeps the output open. The run
        // must therefore end on the exit of its child, not on the end of the output, and still
        // deliver the text it had read.
        f.scenario({ { "exec",
                       { { "spawn", escapedToolSpawn(pidFile) },
                         { "lines", { headlessLine("run.output.delta", { { "text", "all done" } }) } },
                         { "sleep", 0.5 } } } });
        const ScheduledRoutine routine = f.addRoutine(u"Serve"_qs);
        auto run = f.startRun(routine);
        const pid_t escaped = escapedToolPid(pidFile);
        ASSERT_GT(escaped, 0);
        const auto killEscaped = qScopeGuard([escaped] { ::kill(escaped, SIGKILL); });
        ASSERT_TRUE(spinUntil([&] { return run->done; }, 15)) << f.log().toStdString();
        EXPECT_FALSE(run->error);
        EXPECT_EQ(f.chatTexts(), (QStringList{ u"Serve"_qs, u"all done"_qs }));
        EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty());
    }
}

// A saved value that a cut of the CLI's output goes through shows no part of
// it: the last raw line kept, the capped answer and the runner's last line
// are cut after the values were redacted, not before.
TEST(RoutineHeadlessRun, ACutThroughASavedValueShowsNoPartOfIt)
{
    // Twelve characters long, which the lengths in the cases below are counted against.
    const std::string token = "tok-9f8e7d6c";
    struct Case
    {
        const char *name;
        Json exec;
    };
    // The filler places each cut inside the token. 495 + 12 = 507 passes 500 after "tok-9", 19995
    // + 12 passes 20000 at the same place, and 4090 + 12 = 4102 passes 4096 after "tok-9f". A
    // piece like that no longer equals the saved value, so redaction after the cut would not find
    // it.
    const std::vector<Case> cases = {
        { "last raw line cut at 500 characters",
          { { "lines", { headlessLine("run.started", Json::object()), std::string(495, 'x') + token } },
            { "exitCode", 1 } } },
        { "completed text capped at 20000 characters",
          { { "lines",
              { headlessLine("run.terminal.completed", { { "text", std::string(19995, 'a') + token + "aaaa" } }) } } } },
        { "deltas capped at 20000 characters",
          { { "lines", { headlessLine("run.output.delta", { { "text", std::string(19995, 'a') + token } }) } } } },
        { "runner's last line cut at 4096 characters",
          { { "lines", { std::string(4090, 'x') + token } }, { "exitCode", 1 } } },
    };
    for (const Case &c : cases) {
        RoutineFixture f;
        f.secrets->pairs = { { u"deploy-token"_qs, QString::fromStdString(token) } };
        f.scenario({ { "exec", c.exec } });
        const ScheduledRoutine routine = f.addRoutine(u"Check things"_qs);
        // The result is left aside, because the cases with exit code 1 fail and the others
        // succeed. What counts here is the text in the chat.
        f.runNow(routine);
        const QStringList texts = f.chatTexts();
        ASSERT_EQ(texts.size(), 2) << c.name;
        // The filler must have arrived, or the check for the token would also pass on a message
        // that shows no output at all.
        EXPECT_TRUE(texts[1].contains(u"xxxxxxxxxx"_qs) || texts[1].contains(u"aaaaaaaaaa"_qs)) << c.name;
        EXPECT_FALSE(texts[1].contains(u"tok-9"_qs)) << c.name << ": " << texts[1].right(80).toStdString();
    }
}

// A chat-turn routine with no agent host to take the turn: nothing is
// stored, the routine is not marked as run, and the inbox says why.
TEST(RoutineChatTurnRun, WithoutAHostItIsNotAcceptedAndNothingIsStored)
{
    RoutineFixture f;
    // The false makes this a chat-turn routine, which is sent through the live runtime instead of
    // a child process. Nothing has been connected in this fixture.
    const ScheduledRoutine routine = f.addRoutine(u"Tidy the notes"_qs, false);
    const std::exception_ptr e = f.runNow(routine);
    EXPECT_TRUE(isError<RoutineStore::StoreError>(e, [](const RoutineStore::StoreError &x) {
        return x.kind() == RoutineStore::StoreError::Kind::LiveSendNotAccepted;
    })) << VudavUserMessage::describe(e).toStdString();
    // Differs from a refused headless run, which leaves the prompt and the refusal in the chat.
    // Here the inbox item is the one place that tells of the failure.
    EXPECT_TRUE(f.chatTexts().isEmpty()) << f.chatTexts().join(u'|').toStdString();
    ASSERT_EQ(f.model->routines().size(), 1);
    EXPECT_FALSE(f.model->routines().first().lastRunAt.has_value());
    ASSERT_FALSE(f.model->attentionLedger().isEmpty());
    EXPECT_EQ(f.model->attentionLedger().last().kind, AttentionItem::Kind::FailedWork);
    EXPECT_EQ(f.model->attentionLedger().last().title,
              u"Routine \u201cNightly\u201d failed: Muse did not accept this run. Connect the runtime and try again."_qs);
}

// A routine removed while its CLI runs: the run goes on, its answer reaches
// the chat, and the inbox says the run finished but could not be recorded.
TEST(RoutineHeadlessRun, RemovedWhileItsCLIRunsTheAnswerStillArrives)
{
    RoutineFixture f;
    const QString gate = f.museDir.file(u"gate"_qs);
    // The CLI has its answer ready but stays alive until the gate file exists, so the test decides
    // when the run ends and can remove the routine before that.
    f.scenario({ { "exec",
                   { { "lines", { headlessLine("run.terminal.completed", { { "text", "done it" } }) } },
                     { "waitForFile", gate.toStdString() } } } });
    const ScheduledRoutine routine = f.addRoutine(u"Check things"_qs);
    auto run = f.startRun(routine);
    ASSERT_TRUE(spinUntil([&] { return !f.model->runningRoutineSessions().isEmpty(); }));
    // Taken from the owner entry while the run is going, because the removal takes the routine,
    // and with it the chat id it holds, out of routines().
    const Uuid chat = f.model->runningRoutineOwners().values().first().threadID;
    wait(f.model->removeRoutine(routine.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(f.model->routines().isEmpty());
    writeFile(gate, "");
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    // The run ends with an error although its answer was delivered: the completion can no longer
    // be recorded on the removed routine.
    EXPECT_TRUE(run->error);
    QStringList texts;
    for (const ChatMessage &m : f.messagesOf(chat))
        texts << m.text.toString();
    EXPECT_EQ(texts, (QStringList{ u"Check things"_qs, u"done it"_qs }));
    ASSERT_FALSE(f.model->attentionLedger().isEmpty());
    // Only the beginning is compared, since the reason for the failed save follows the colon.
    EXPECT_TRUE(f.model->attentionLedger().last().title.startsWith(
            u"Routine \u201cNightly\u201d finished, but its completion status could not be saved: "_qs))
            << f.model->attentionLedger().last().title.toStdString();
    EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty());
    EXPECT_TRUE(f.promptFiles().isEmpty());
}

// A second run of a routine whose first run is still going runs beside it:
// each has its own run id, stopping one leaves the other, and both answers
// reach the routine's chat.
TEST(RoutineHeadlessRun, ASecondRunBesideTheFirstIsItsOwn)
{
    RoutineFixture f;
    const QString gate = f.museDir.file(u"gate"_qs);
    // Both runs follow this script and wait for the same gate file, so neither can end by itself
    // before the test writes it.
    f.scenario({ { "exec",
                   { { "lines", { headlessLine("run.terminal.completed", { { "text", "done it" } }) } },
                     { "waitForFile", gate.toStdString() } } } });
    const ScheduledRoutine routine = f.addRoutine(u"Check things"_qs);
    auto first = f.startRun(routine);
    ASSERT_TRUE(spinUntil([&] { return f.model->runningRoutineSessions().size() == 1; }));
    // Read while exactly one session is registered. With two, the order of the keys would not tell
    // which run came first.
    const Uuid firstID = f.model->runningRoutineSessions().keys().first();
    auto second = f.startRun(routine);
    // Stops waiting as well when the second run has already ended, so that a refusal is reported
    // with its error by the next check instead of as a timeout.
    ASSERT_TRUE(spinUntil([&] { return f.model->runningRoutineSessions().size() == 2 || second->done; }));
    ASSERT_FALSE(second->done) << VudavUserMessage::describe(second->error).toStdString();
    EXPECT_TRUE(wait(f.model->cancelRoutineRun(firstID)));
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_FALSE(second->done);
    writeFile(gate, "");
    ASSERT_TRUE(spinUntil([&] { return second->done; }));
    EXPECT_FALSE(second->error) << VudavUserMessage::describe(second->error).toStdString();
    // The cancellation stands directly under the first prompt although the second run had begun
    // before it, and the answer stands under the second prompt. Each run's ending is kept with its
    // own prompt.
    EXPECT_EQ(f.chatTexts(), (QStringList{ u"Check things"_qs, u"Headless run cancelled."_qs, u"Check things"_qs,
                                           u"done it"_qs }));
    EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty());
}

// A CLI that floods its output is stopped at the runner's limits: the run
// ends failed, with its chat and project free again.
TEST(RoutineHeadlessRun, AFloodOfOutputIsStoppedAtTheLimits)
{
    // Each command is large in a different way. The first writes 20,000,000 characters without a
    // line break. The second writes 20,000 lines of 9 bytes, just 180,000 bytes in all. The third
    // writes 5,000 lines of 4,001 bytes, about 20 million bytes with neither a huge line nor as
    // many lines as the second.
    const std::vector<std::pair<const char *, std::string>> floods = {
        { "one endless line", "head -c 20000000 /dev/zero | tr '\\0' x" },
        { "too many lines", "yes progress | head -n 20000" },
        { "too much in all", "yes \"$(head -c 4000 /dev/zero | tr '\\0' y)\" | head -n 5000" },
    };
    for (const auto &[name, command] : floods) {
        RoutineFixture f;
        // The flood comes from a tool that writes to the CLI's output, while the CLI itself sleeps
        // for 60 seconds. A run that ends earlier was ended by a limit.
        f.scenario({ { "exec", { { "spawn", { "/bin/sh", "-c", command } }, { "sleep", 60 } } } });
        const ScheduledRoutine routine = f.addRoutine(u"Check things"_qs);
        auto run = f.startRun(routine);
        ASSERT_TRUE(spinUntil([&] { return run->done; }, 30)) << name;
        EXPECT_TRUE(isError<MCPAuthError>(run->error, [](const MCPAuthError &e) {
            return e.kind() == MCPAuthError::Kind::OutputLimitExceeded;
        })) << name << ": " << VudavUserMessage::describe(run->error).toStdString();
        const QStringList texts = f.chatTexts();
        ASSERT_EQ(texts.size(), 2) << name;
        EXPECT_TRUE(texts[1].startsWith(u"Headless run failed: "_qs)) << name;
        // The message may quote some of the output, but it has to stay small whatever the flood's
        // size, since it is stored in the chat.
        EXPECT_LE(texts[1].size(), 30000) << name;
        EXPECT_TRUE(f.model->runningRoutineOwners().isEmpty()) << name;
    }
}
