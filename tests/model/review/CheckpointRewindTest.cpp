#include "model/LiveTestSupport.h"
#include "model/ReviewTestSupport.h"

#include "core/checkpoint/CheckpointGit.h"
#include "core/records/Plural.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "support/ScriptedCheckpointGit.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/errors/WorkErrors.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLocale>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct RewindFixture : ReviewFixture
{
    ProjectRecord project;
    QString root;

    RewindFixture()
    {
        project = addRepository(u"shop"_qs);
        root = project.canonicalRoot;
        selectProject(project);
    }

    QString file(const QString &name) const { return root + u"/"_qs + name; }
    QString run(QCoro::Task<QString> &&task) { return wait(std::move(task)); }
    QList<Checkpoint> stored() { return await(model->checkpointStore()->checkpoints(project.id)); }

    // The model's checkpoints in the same folder, asking git through `git`.
    void watchGit(const std::shared_ptr<test::ScriptedGit> &git)
    {
        model->setCheckpointStore(std::make_shared<CheckpointStore>(model->checkpointStore()->directory(), git, &clock));
    }
};

QString timeOf(const Checkpoint &c)
{
    return QLocale().toString(c.createdAt.toQDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

} // namespace

TEST(CheckpointCommands, CheckpointListAndRestoreReceipts)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "kept version\n");
    writeFile(f.file(u"new.txt"_qs), "new\n");
    f.model->modifyAgentFileTouches([&](AgentFileTouchList &touches) {
        touches.append(AgentFileTouch{ Uuid::create(), f.root + u"/./sub/../ignored.log"_qs, {}, {}, AgentFileTouch::Kind::write, {} });
        touches.append(AgentFileTouch{ Uuid::create(), f.root + u"ish/x.txt"_qs, {}, {}, AgentFileTouch::Kind::write, {} });
        touches.append(AgentFileTouch{ Uuid::create(), u"relative.txt"_qs, {}, {}, AgentFileTouch::Kind::read, {} });
    });
    EXPECT_EQ(wait(f.model->checkpointCandidatePaths(f.root)),
              (checkpoint::Candidates{ { u"a.txt"_qs, u"ignored.log"_qs, u"new.txt"_qs }, {} }));

    const QString made = f.run(f.model->runCheckpointBuiltin(u"  before the refactor \n"_qs));
    ASSERT_EQ(f.model->checkpoints().size(), 1);
    const Checkpoint c = f.model->checkpoints().front();
    const QString id = c.id.text().left(8);
    EXPECT_EQ(c.label, u"before the refactor"_qs);
    EXPECT_EQ(made, u"Checkpoint “before the refactor” ("_qs + id + u") — 3 files bound. Rewind with /restore "_qs + id
                            + u".\nScope: tracked + untracked files vs "_qs + c.baselineCommit.left(8)
                            + u". Files git ignores, files outside the project, and changes you've committed since are "
                              "left as they are."_qs);
    EXPECT_EQ(f.run(f.model->runCheckpointBuiltin(QString())).section(u'“', 1).section(u'”', 0, 0),
              u"checkpoint "_qs + QLocale().toString(f.clock.now().toQDateTime().toLocalTime(), u"HH:mm"_qs));

    const QStringList listed = CorvelModel::checkpointListing(f.model->checkpoints()).split(u'\n');
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0], u"Checkpoints (newest first):"_qs);
    // Taken at the same instant, the two keep the order they were stored in.
    EXPECT_TRUE(listed[1].startsWith(u"• "_qs + id + u" — before the refactor · 3 files · "_qs)) << listed[1].toStdString();

    // The rewind puts a.txt back, moves later work aside and can be undone.
    writeFile(f.file(u"a.txt"_qs), "later edit\n");
    writeFile(f.file(u"later.txt"_qs), "later\n");
    const QString restored = f.run(f.model->runRestoreBuiltin(id.toLower() + u" extra words"_qs));
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "kept version\n");
    EXPECT_FALSE(QFile::exists(f.file(u"later.txt"_qs)));
    const QList<Checkpoint> after = f.stored();
    const auto undo = std::find_if(after.cbegin(), after.cend(),
                                   [](const Checkpoint &k) { return k.label == u"Before restore: before the refactor"_qs; });
    ASSERT_NE(undo, after.cend());
    const QStringList lines = restored.split(u'\n');
    EXPECT_EQ(lines.front(), u"Restored “before the refactor” ("_qs + id + u"):"_qs);
    EXPECT_TRUE(lines.contains(u"• 1 file moved to Corvel's trash (recoverable, never deleted)"_qs)) << restored.toStdString();
    EXPECT_TRUE(lines.contains(u"Undo with /restore "_qs + undo->id.text().left(8) + u" (Before restore checkpoint)."_qs));
    EXPECT_EQ(lines.back(), u"Re-capture the review snapshot — it predates this rewind."_qs);
    EXPECT_FALSE(f.model->checkpointRestoring());

    EXPECT_EQ(f.run(f.model->runRestoreBuiltin(QString())), u"Usage: /restore <checkpoint id> — see /checkpoints"_qs);
    EXPECT_EQ(f.run(f.model->runRestoreBuiltin(u"zzzz"_qs)), u"No checkpoint matches “zzzz” — see /checkpoints"_qs);

    f.model->setSelectedID(std::nullopt);
    EXPECT_EQ(f.run(f.model->runCheckpointBuiltin(u"x"_qs)), u"Checkpoint failed: That project is no longer available."_qs);
}

// A project that links to a folder beside it: what the agent read or wrote
// through the link lies outside the project, and the turn still gets its
// checkpoint of the project's own changes.
TEST(CheckpointCommands, FilesTheAgentReachedThroughALinkOutOfTheProjectStayOutOfTheCheckpoint)
{
    RewindFixture f;
    const QString shared = f.outside + u"/shared"_qs;
    writeFile(shared + u"/notes.md"_qs, "outside\n");
    ASSERT_TRUE(QFile::link(shared, f.file(u"shared"_qs)));
    writeFile(f.file(u"inside/real.md"_qs), "inside\n");
    ASSERT_TRUE(QFile::link(u"inside"_qs, f.file(u"alias"_qs)));
    commitAll(f.root, u"links"_qs);
    writeFile(f.file(u"a.txt"_qs), "edited\n");
    f.model->modifyAgentFileTouches([&](AgentFileTouchList &touches) {
        touches.append(AgentFileTouch{ Uuid::create(), f.root + u"/shared/notes.md"_qs, {}, {}, AgentFileTouch::Kind::read, {} });
        touches.append(AgentFileTouch{ Uuid::create(), f.root + u"/shared/new.md"_qs, {}, {}, AgentFileTouch::Kind::write, {} });
        touches.append(AgentFileTouch{ Uuid::create(), f.root + u"/alias/real.md"_qs, {}, {}, AgentFileTouch::Kind::read, {} });
        touches.append(AgentFileTouch{ Uuid::create(), f.root + u"/alias"_qs, {}, {}, AgentFileTouch::Kind::read, {} });
    });
    // A file reached through a link inside goes by its own path; a link named itself stays a link.
    EXPECT_EQ(wait(f.model->checkpointCandidatePaths(f.root)).paths,
              QStringList({ u"a.txt"_qs, u"alias"_qs, u"inside/real.md"_qs }));

    const Checkpoint c = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs));
    QStringList held;
    for (const CheckpointFile &file : c.files)
        held.append(file.path);
    EXPECT_EQ(held, QStringList({ u"a.txt"_qs, u"alias"_qs, u"inside/real.md"_qs }));
    EXPECT_EQ(c.files.at(1).kind, CheckpointFile::Kind::Link);
    EXPECT_EQ(f.model->checkpointError(), std::nullopt);
    EXPECT_EQ(readFile(shared + u"/notes.md"_qs), "outside\n");
}

// The agent edits a file through a link to a folder of the project, and git
// names the same file by its own path: the checkpoint holds it once, under
// that path, and the rewind puts it and everything after it back.
TEST(Rewind, AFileTheAgentEditedThroughALinkInsideTheProjectIsRewoundWhole)
{
    RewindFixture f;
    writeFile(f.file(u"inside/real.md"_qs), "committed\n");
    ASSERT_TRUE(QFile::link(u"inside"_qs, f.file(u"alias"_qs)));
    commitAll(f.root, u"alias"_qs);
    writeFile(f.file(u"alias/real.md"_qs), "the last turn's\n");
    writeFile(f.file(u"z.txt"_qs), "kept\n");
    f.model->modifyAgentFileTouches([&](AgentFileTouchList &touches) {
        touches.append(AgentFileTouch{ Uuid::create(), f.root + u"/alias/real.md"_qs, {}, {}, AgentFileTouch::Kind::write, {} });
    });
    const Checkpoint c = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs));
    QStringList held;
    for (const CheckpointFile &file : c.files)
        held.append(file.path);
    EXPECT_EQ(held, QStringList({ u"inside/real.md"_qs, u"z.txt"_qs }));

    // This turn's work, through the link again.
    writeFile(f.file(u"alias/real.md"_qs), "this turn's\n");
    writeFile(f.file(u"z.txt"_qs), "this turn's\n");
    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(report.restored, QStringList({ u"inside/real.md"_qs, u"z.txt"_qs }));
    EXPECT_EQ(readFile(f.file(u"inside/real.md"_qs)), "the last turn's\n");
    EXPECT_EQ(readFile(f.file(u"z.txt"_qs)), "kept\n");
    EXPECT_TRUE(QFileInfo(f.file(u"alias"_qs)).isSymLink());
}

TEST(CheckpointCommands, AShortIdSharedByTwoCheckpointsListsBoth)
{
    RewindFixture f;
    Checkpoint one, two;
    one.id = Uuid::parse(u"1A2B3C4D-0000-4000-8000-000000000001"_qs).value();
    one.label = u"one"_qs;
    two.id = Uuid::parse(u"1A2B3C4D-0000-4000-8000-000000000002"_qs).value();
    two.label = u"two"_qs;
    f.model->setCheckpoints({ one, two });
    EXPECT_EQ(f.run(f.model->runRestoreBuiltin(u"1a2b"_qs)),
              u"“1a2b” matches 2 checkpoints — use more of the id:\n• 1A2B3C4D — one\n• 1A2B3C4D — two"_qs);
    EXPECT_EQ(CorvelModel::checkpointIn(f.model->checkpoints(), u"1A2B3C4D-0000-4000-8000-000000000002"_qs).match, two);
    EXPECT_TRUE(CorvelModel::checkpointIn(f.model->checkpoints(), u"ffff"_qs).contenders.isEmpty());
    f.model->setCheckpoints({});
    EXPECT_EQ(CorvelModel::checkpointListing(f.model->checkpoints()),
              u"No checkpoints yet — /checkpoint captures one, and every live turn auto-captures (toggle in the Changes "
              "panel)."_qs);
}

// The restore button's guard is read under observation: whatever gives a
// reason, and the project's shell starting or stopping, must reach it.
TEST(Rewind, TheBlockedReasonIsHeardToComeAndGo)
{
    RewindFixture f;
    const auto shell = std::make_shared<ProjectTerminalSession>();
    struct Case
    {
        const char *name;
        std::function<void(CorvelModel &, bool)> set;
    };
    const Case cases[] = {
        { "goal acceptance", [](CorvelModel &m, bool on) { m.setGoalAcceptanceInFlight(on); } },
        { "a live turn", [](CorvelModel &m, bool on) { m.setLiveTurnId(on ? std::optional(u"t"_qs) : std::nullopt); } },
        { "a turn starting", [](CorvelModel &m, bool on) { m.setLiveTurnStarting(on); } },
        { "checks", [](CorvelModel &m, bool on) { m.setVerificationInFlight(on ? 1 : 0); } },
        { "checkpoint work", [](CorvelModel &m, bool on) { m.setCheckpointWorking(on); } },
        { "a shell made", [&](CorvelModel &m, bool on) {
              shell->setHasActiveWriter(true);
              m.modifyTerminalSessions([&](TerminalSessions &t) {
                  if (on)
                      t.insert(f.project.id, shell);
                  else
                      t.remove(f.project.id);
              });
          } },
        { "the shell starting", [&](CorvelModel &m, bool on) {
              m.modifyTerminalSessions([&](TerminalSessions &t) { t.insert(f.project.id, shell); });
              shell->setHasActiveWriter(on);
          } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.set(*f.model, false);
        ASSERT_FALSE(f.model->restoreBlockedReason());
        for (const bool on : { true, false }) {
            bool heard = false;
            const Observation observation = withObservationTracking([&] { (void)f.model->restoreBlockedReason(); },
                                                                    [&] { heard = true; });
            c.set(*f.model, on);
            EXPECT_TRUE(heard) << (on ? "set" : "cleared");
            EXPECT_EQ(f.model->restoreBlockedReason().has_value(), on);
        }
    }
}

TEST(Rewind, RefusalsInTheirOrderLeaveEverythingAsItWas)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "v1\n");
    const Checkpoint cp = wait(f.model->captureCheckpoint(u"cp"_qs, CommandOrigin::Toolbar, Uuid::create()));
    const auto shell = std::make_shared<ProjectTerminalSession>();
    shell->setHasActiveWriter(true);
    struct Case
    {
        const char *name;
        std::function<void(CorvelModel &)> set;
        QString sentence;
        std::optional<QString> blocked;
    };
    const Case cases[] = {
        { "goal acceptance and a live turn", [](CorvelModel &m) { m.setGoalAcceptanceInFlight(true); m.setLiveTurnId(u"t"_qs); },
          u"Wait for the current work to finish."_qs, u"Wait for goal acceptance to finish before restoring a checkpoint."_qs },
        { "a rewind", [](CorvelModel &m) { m.setCheckpointRestoring(true); },
          u"Wait for the current checkpoint restore to finish."_qs, u"Checkpoint work is still running — wait for it to finish."_qs },
        { "a live turn", [](CorvelModel &m) { m.setLiveTurnId(u"t"_qs); },
          u"Stop the running turn first — rewinding under live writes is refused."_qs,
          u"Stop the running turn first — restoring under live writes is refused."_qs },
        { "a turn starting", [](CorvelModel &m) { m.setLiveTurnStarting(true); },
          u"A turn is starting — rewinding under live writes is refused."_qs, u"A turn is starting — restore once it has finished."_qs },
        { "checks and a shell", [&](CorvelModel &m) {
              m.setVerificationInFlight(1);
              m.modifyTerminalSessions([&](TerminalSessions &t) { t.insert(f.project.id, shell); });
          },
          u"Wait for checks to finish before restoring."_qs, u"Wait for checks to finish before restoring."_qs },
        { "the shell", [&](CorvelModel &m) { m.modifyTerminalSessions([&](TerminalSessions &t) { t.insert(f.project.id, shell); }); },
          u"Close the project's shell before restoring; it may still write files."_qs,
          u"Close the project's shell before restoring; it may still write files."_qs },
    };
    for (const Case &c : cases) {
        c.set(*f.model);
        const bool restoring = f.model->checkpointRestoring();
        EXPECT_EQ(f.model->restoreBlockedReason(), c.blocked) << c.name;
        const auto failure = failureOf(f.model->restoreCheckpoint(cp.id, CommandOrigin::Toolbar, Uuid::create()));
        EXPECT_EQ(VudavUserMessage::describe(failure), c.sentence) << c.name;
        EXPECT_EQ(f.model->checkpointRestoring(), restoring) << c.name;
        f.model->setGoalAcceptanceInFlight(false);
        f.model->setLiveTurnId(std::nullopt);
        f.model->setLiveTurnStarting(false);
        f.model->setCheckpointRestoring(false);
        f.model->setVerificationInFlight(0);
        f.model->setTerminalSessions({});
    }
    EXPECT_EQ(f.stored().size(), 1) << "no undo checkpoint was taken";
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "v1\n");

    f.model->setSelectedID(std::nullopt);
    EXPECT_EQ(f.model->restoreBlockedReason(), std::nullopt);
    EXPECT_TRUE(isError<ProjectStore::StoreError>(failureOf(f.model->restoreCheckpoint(cp.id, CommandOrigin::Toolbar, Uuid::create()))));
}

TEST(Rewind, OnlyTheUndoCheckpointGoesWhenTheRewindCannotStart)
{
    RewindFixture f;
    const ProjectRecord other = f.addRepository(u"other"_qs);
    writeFile(f.file(u"a.txt"_qs), "v1\n");
    const Checkpoint c = wait(f.model->captureCheckpoint(u"cp"_qs, CommandOrigin::Toolbar, Uuid::create()));
    writeFile(f.file(u"a.txt"_qs), "v2\n");

    // While the undo checkpoint is written (its copies are made, git is
    // asked for HEAD), the file set changes, then the user switches project.
    std::atomic<int> mode{ 0 };
    std::atomic<bool> capturing{ false };
    CorvelModel *model = f.model.get();
    auto git = std::make_shared<test::ScriptedGit>();
    // Only a capture asks whether its paths stay inside the project.
    git->beforeContainment = [&](const QString &) { capturing = true; };
    git->before = [&, model](std::string_view question) {
        if (question != "baselineCommit" || !capturing.exchange(false))
            return;
        if (mode == 1)
            writeFile(f.file(u"appeared.txt"_qs), "during the undo capture\n");
        if (mode == 2) {
            const ProjectID to = other.id;
            QMetaObject::invokeMethod(model, [model, to] { model->setSelectedID(to); }, Qt::QueuedConnection);
        }
    };
    f.watchGit(git);
    struct Case
    {
        int mode;
        QString sentence;
    };
    const Case cases[] = {
        { 1, u"Project file set changed while saving the undo checkpoint — review the rewind again."_qs },
        { 2, VudavUserMessage::describe(CheckpointStore::StoreError::projectMismatch(f.project.id.text(), other.id.text())) },
    };
    for (const Case &k : cases) {
        f.selectProject(f.project);
        mode = k.mode;
        const auto failure = failureOf(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
        mode = 0;
        EXPECT_EQ(VudavUserMessage::describe(failure), k.sentence);
        EXPECT_EQ(f.stored(), QList<Checkpoint>{ c }) << "the undo checkpoint was removed, the other kept";
        EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "v2\n");
        EXPECT_FALSE(f.model->checkpointRestoring());
        QFile::remove(f.file(u"appeared.txt"_qs));
    }
}

// A project opened a moment ago may still wait for its checkpoint list, read
// behind a capture whose git goes over another project's whole tree. The
// commands that read the list wait for it: none tells a project that has a
// checkpoint that it has none.
TEST(CheckpointCommands, AProjectJustOpenedIsAnsweredOnceItsCheckpointsAreRead)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "v1\n");
    const Checkpoint kept = wait(f.model->captureCheckpoint(u"before turn"_qs, CommandOrigin::Toolbar, Uuid::create()));
    const QString id = kept.id.text().left(8);
    writeFile(f.file(u"a.txt"_qs), "v2\n");
    const ProjectRecord other = f.addRepository(u"other"_qs);

    // The store's git, and the store's executor with it, wait while it is shut.
    std::mutex lock;
    std::condition_variable changed;
    bool shut = false;
    bool waiting = false;
    const auto git = std::make_shared<ScriptedGit>();
    git->before = [&](const char *) {
        std::unique_lock held(lock);
        waiting = shut;
        changed.wait(held, [&] { return !shut; });
        waiting = false;
    };
    f.watchGit(git);
    const auto setShut = [&](bool value) {
        {
            std::lock_guard held(lock);
            shut = value;
        }
        changed.notify_all();
    };
    const auto gitWaits = [&] {
        std::lock_guard held(lock);
        return waiting;
    };

    struct Case
    {
        const char *name;
        SlashCommand command;
        QString answerStart;
    };
    const Case cases[] = {
        { "/checkpoints", SlashCommand{ u"checkpoints"_qs, QString() },
          u"Checkpoints (newest first):\n• "_qs + id + u" — before turn · 1 file · "_qs },
        { "/restore", SlashCommand{ u"restore"_qs, id }, u"Restored “before turn” ("_qs + id + u"):"_qs },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        f.selectProject(other);
        writeFile(other.canonicalRoot + u"/b.txt"_qs, QByteArray(c.name) + "\n");
        setShut(true);
        auto capturing = f.model->captureCheckpoint(u"elsewhere"_qs, CommandOrigin::Toolbar, Uuid::create());
        ASSERT_TRUE(spinEventsUntil(gitWaits));
        auto opening = f.model->select(f.project.id, CommandOrigin::Sidebar, Uuid::create());
        ASSERT_TRUE(spinEventsUntil([&] { return f.model->selectedID() == f.project.id; }));
        ASSERT_FALSE(f.model->checkpointsListedForSelection()) << "the list is read behind the capture";

        const QString typed = u"/"_qs + c.command.name + (c.command.arguments.isEmpty() ? QString() : u" "_qs)
                              + c.command.arguments;
        auto answering = f.model->runSlashCommand(c.command, typed, CommandOrigin::Composer, Uuid::create());
        setShut(false);
        const QString answer = wait(std::move(answering));
        EXPECT_TRUE(answer.startsWith(c.answerStart)) << answer.toStdString();
        wait(std::move(opening));
        wait(std::move(capturing));
        EXPECT_TRUE(f.model->checkpointsListedForSelection());
    }
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "v1\n");
}

// The chat tells the rewind in the order it happened: the /restore typed,
// then the note of the rewind it made, then the command's receipt.
TEST(CheckpointCommands, TheRestoreTypedComesBeforeTheNoteOfItsRewind)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "v1\n");
    const Checkpoint c = wait(f.model->captureCheckpoint(u"before turn"_qs, CommandOrigin::Toolbar, Uuid::create()));
    writeFile(f.file(u"a.txt"_qs), "v2\n");
    f.model->conversationStore()->appendToProject(f.project.id.text(), ChatMessage::Role::User, u"hi"_qs);
    f.model->refreshChat();
    const auto chat = f.model->activeChatID();
    ASSERT_TRUE(chat);

    const QString typed = u"/restore "_qs + c.id.text().left(8);
    const QString receipt = wait(f.model->runSlashCommand(SlashCommand{ u"restore"_qs, c.id.text().left(8) }, typed,
                                                          CommandOrigin::Composer, Uuid::create()));
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "v1\n");
    const auto thread = f.model->conversationStore()->thread(*chat);
    ASSERT_TRUE(thread);
    QStringList texts;
    for (const ChatMessage &m : thread->messages)
        texts.append(m.text.toString());
    EXPECT_EQ(texts, (QStringList{ u"hi"_qs, typed, u"Rewound to “before turn” ("_qs + timeOf(c) + u"): 1 file restored."_qs,
                                   receipt }));
    EXPECT_EQ(thread->messages.at(1).role, ChatMessage::Role::User);
}

TEST(Rewind, FromThePreviewWithANoteInTheChat)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "v1\n");
    f.capture();
    const Checkpoint c = wait(f.model->captureCheckpoint(u"before turn"_qs, CommandOrigin::Toolbar, Uuid::create()));
    writeFile(f.file(u"a.txt"_qs), "v2\n");
    const ChatMessage chat = f.model->conversationStore()->appendToProject(f.project.id.text(), ChatMessage::Role::User, u"hi"_qs);
    f.model->refreshChat();
    ASSERT_TRUE(f.model->activeChatID());

    wait(f.model->loadRestorePreview(c.id));
    ASSERT_TRUE(f.model->restorePreview());
    f.model->setCurrentApprovalValid(true);
    wait(f.model->restoreFromPreview());
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "v1\n");
    EXPECT_EQ(f.model->restorePreview(), std::nullopt);
    EXPECT_FALSE(f.model->checkpointWorking());
    ASSERT_TRUE(f.model->checkpointNotice());
    EXPECT_TRUE(f.model->checkpointNotice()->startsWith(u"Restored 1 file, 1 pre-restore kept in trash; undo with Before restore checkpoint "_qs))
            << f.model->checkpointNotice()->toStdString();
    EXPECT_TRUE(f.model->checkpointNotice()->endsWith(u" — re-capture the review snapshot."_qs));
    EXPECT_EQ(f.model->checkpointNoticeForSelection(), f.model->checkpointNotice());
    const QString note = f.model->chatMessages().back().text.toString();
    EXPECT_EQ(note, u"Rewound to “before turn” ("_qs + timeOf(c) + u"): 1 file restored."_qs);
    EXPECT_EQ(f.model->chatMessages().back().author, u"Corvel (local)"_qs);

    // The review is captured again once the rewind has returned.
    const quint64 generation = f.model->snapshotSelectionGeneration();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->snapshotSelectionGeneration() != generation; }));
    Q_UNUSED(chat);
}

// The card's receipt of a rewind from the preview names the checkpoint that
// undoes it; once another rewind is typed in the chat, that checkpoint no
// longer undoes the latest one, so the card must stop offering it.
TEST(Rewind, ARewindTypedInTheChatRetiresTheCardsEarlierReceipt)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "v1\n");
    const Checkpoint first = wait(f.model->captureCheckpoint(u"first"_qs, CommandOrigin::Toolbar, Uuid::create()));
    writeFile(f.file(u"a.txt"_qs), "v2\n");
    const Checkpoint second = wait(f.model->captureCheckpoint(u"second"_qs, CommandOrigin::Toolbar, Uuid::create()));
    writeFile(f.file(u"a.txt"_qs), "v3\n");

    wait(f.model->loadRestorePreview(first.id));
    wait(f.model->restoreFromPreview());
    ASSERT_EQ(readFile(f.file(u"a.txt"_qs)), "v1\n");
    ASSERT_TRUE(f.model->checkpointNoticeForSelection());

    const QString receipt = f.run(f.model->runRestoreBuiltin(second.id.text().left(8)));
    ASSERT_TRUE(receipt.startsWith(u"Restored “second”"_qs)) << receipt.toStdString();
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "v2\n");
    EXPECT_EQ(f.model->checkpointNotice(), std::nullopt);
    EXPECT_EQ(f.model->checkpointNoticeForSelection(), std::nullopt);

    // A rewind from the preview still leaves its own receipt on the card.
    wait(f.model->loadRestorePreview(first.id));
    wait(f.model->restoreFromPreview());
    ASSERT_TRUE(f.model->checkpointNoticeForSelection());
    EXPECT_TRUE(f.model->checkpointNoticeForSelection()->startsWith(u"Restored 1 file"_qs))
            << f.model->checkpointNoticeForSelection()->toStdString();
}

TEST(Rewind, NoticeAndNoteTexts)
{
    CheckpointStore::RestoreReport empty;
    EXPECT_EQ(CorvelModel::restoreNotice(empty), u"Restored 0 files — re-capture the review snapshot."_qs);
    CheckpointStore::RestoreReport full;
    full.restored = { u"a"_qs, u"b"_qs, u"c"_qs };
    full.movedAside = { u"d"_qs };
    full.undoCheckpointID = Uuid::parse(u"1A2B3C4D-0000-4000-8000-000000000001"_qs);
    EXPECT_EQ(CorvelModel::restoreNotice(full),
              u"Restored 3 files, 1 moved aside; undo with Before restore checkpoint 1A2B3C4D — re-capture the review snapshot."_qs);
    full.baselineRestored = { u"e"_qs };
    full.backedUp = { u"a"_qs };
    full.missing = { u"x"_qs };
    full.corrupt = { u"y"_qs };
    full.skippedCommitted = { u"z"_qs };
    full.retentionCleanupDeferred = true;
    EXPECT_EQ(CorvelModel::restoreNotice(full),
              u"Restored 3 files, 1 from baseline, 1 pre-restore kept in trash, 1 moved aside, 1 unrestorable, 1 corrupt (not "
              "written), 1 skipped (committed since capture); undo with Before restore checkpoint 1A2B3C4D; checkpoint "
              "cleanup deferred — re-capture the review snapshot."_qs);
}

TEST(CheckpointCommands, ReceiptsWordForWord)
{
    Checkpoint c;
    c.id = Uuid::parse(u"1A2B3C4D-0000-4000-8000-000000000001"_qs).value();
    c.label = u"before the refactor"_qs;
    c.baselineCommit = u"0123456789abcdef0123456789abcdef01234567"_qs;
    c.files = { CheckpointFile{ u"a.txt"_qs } };
    Checkpoint bare = c;
    bare.baselineCommit.clear();
    bare.files = { CheckpointFile{ u"a"_qs }, CheckpointFile{ u"b"_qs }, CheckpointFile{ u"c"_qs } };
    const std::pair<Checkpoint, QString> taken[] = {
        { c, u"Checkpoint “before the refactor” (1A2B3C4D) — 1 file bound. Rewind with /restore 1A2B3C4D.\n"
             "Scope: tracked + untracked files vs 01234567. Files git ignores, files outside the project, and changes "
             "you've committed since are left as they are."_qs },
        { bare, u"Checkpoint “before the refactor” (1A2B3C4D) — 3 files bound. Rewind with /restore 1A2B3C4D.\n"
                "Scope: 3 recorded files only (no baseline)."_qs },
    };
    for (const auto &[checkpoint, receipt] : taken)
        EXPECT_EQ(CorvelModel::checkpointReceipt(checkpoint), receipt);

    const QString head = u"Restored “before the refactor” (1A2B3C4D):\n"_qs;
    const QString tail = u"Re-capture the review snapshot — it predates this rewind."_qs;
    using Report = CheckpointStore::RestoreReport;
    struct Case
    {
        const char *name;
        std::function<void(Report &)> fill;
        QString middle;
    };
    const Case cases[] = {
        { "nothing", [](Report &) {}, u"• 0 files written back\n"_qs },
        { "restored", [](Report &r) { r.restored = { u"a"_qs }; }, u"• 1 file written back\n"_qs },
        { "from the last commit", [](Report &r) { r.baselineRestored = { u"a"_qs, u"b"_qs }; },
          u"• 0 files written back\n• 2 files restored from the last commit\n"_qs },
        { "backed up", [](Report &r) { r.backedUp = { u"a"_qs }; },
          u"• 0 files written back\n• 1 file pre-restore versions saved first, so you can undo this\n"_qs },
        { "moved aside", [](Report &r) { r.movedAside = { u"a"_qs }; },
          u"• 0 files written back\n• 1 file moved to Corvel's trash (recoverable, never deleted)\n"_qs },
        { "missing", [](Report &r) { r.missing = { u"x"_qs, u"d/y"_qs }; },
          u"• 0 files written back\n• 2 files unrestorable (store damage): x, d/y\n"_qs },
        { "corrupt", [](Report &r) { r.corrupt = { u"x"_qs }; },
          u"• 0 files written back\n• 1 file left as they were (the stored copy failed its digest check, so nothing was "
          "written): x\n"_qs },
        { "skipped", [](Report &r) { r.skippedCommitted = { u"x"_qs }; },
          u"• 0 files written back\n• 1 file skipped (committed since capture — left untouched): x\n"_qs },
        { "undo", [](Report &r) { r.undoCheckpointID = Uuid::parse(u"9F8E7D6C-0000-4000-8000-000000000002"_qs); },
          u"• 0 files written back\nUndo with /restore 9F8E7D6C (Before restore checkpoint).\n"_qs },
        { "cleanup pending", [](Report &r) { r.retentionCleanupDeferred = true; },
          u"• 0 files written back\nCheckpoint cleanup is pending; older checkpoints remain available.\n"_qs },
        { "everything, in order",
          [](Report &r) {
              r.restored = { u"a"_qs, u"b"_qs };
              r.baselineRestored = { u"c"_qs };
              r.backedUp = { u"a"_qs };
              r.movedAside = { u"m"_qs };
              r.missing = { u"x"_qs };
              r.corrupt = { u"y"_qs };
              r.skippedCommitted = { u"z"_qs };
              r.undoCheckpointID = Uuid::parse(u"9F8E7D6C-0000-4000-8000-000000000002"_qs);
              r.retentionCleanupDeferred = true;
          },
          u"• 2 files written back\n• 1 file restored from the last commit\n• 1 file pre-restore versions saved first, "
          "so you can undo this\n• 1 file moved to Corvel's trash (recoverable, never deleted)\n• 1 file unrestorable "
          "(store damage): x\n• 1 file left as they were (the stored copy failed its digest check, so nothing was "
          "written): y\n• 1 file skipped (committed since capture — left untouched): z\nUndo with /restore 9F8E7D6C "
          "(Before restore checkpoint).\nCheckpoint cleanup is pending; older checkpoints remain available.\n"_qs },
    };
    for (const Case &k : cases) {
        Report report;
        k.fill(report);
        EXPECT_EQ(CorvelModel::restoreReceipt(c, report), head + k.middle + tail) << k.name;
    }
}

// A project holding its ten checkpoints is rewound to the oldest. A
// checkpoint asked for meanwhile would prune that one before the store
// restores it; it is refused, and the rewind goes through.
TEST(Rewind, ACheckpointAskedForDuringARewindIsRefusedAndTheOneRestoredIsKept)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "oldest\n");
    const Checkpoint oldest = wait(f.model->captureCheckpoint(u"oldest"_qs, CommandOrigin::Toolbar, Uuid::create()));
    for (int i = 1; i < CheckpointStore::retentionPerProject; ++i) {
        f.clock.advance(std::chrono::seconds(1));
        writeFile(f.file(u"a.txt"_qs), "later " + QByteArray::number(i) + "\n");
        wait(f.model->captureCheckpoint(QString::number(i), CommandOrigin::Toolbar, Uuid::create()));
    }
    f.clock.advance(std::chrono::seconds(1));

    // The user asks for a checkpoint while the undo checkpoint is written.
    std::atomic<bool> asked{ false };
    std::optional<QString> receipt;
    CorvelModel *model = f.model.get();
    std::atomic<bool> capturing{ false };
    auto git = std::make_shared<test::ScriptedGit>();
    // Only a capture asks whether its paths stay inside the project.
    git->beforeContainment = [&](const QString &) { capturing = true; };
    git->before = [&, model](std::string_view question) {
        if (question != "baselineCommit" || !capturing.exchange(false) || asked.exchange(true))
            return;
        QMetaObject::invokeMethod(model, [&, model] {
            model->startViewWork([](CorvelModel *m, std::optional<QString> *out) -> QCoro::Task<void> {
                *out = co_await m->runCheckpointBuiltin(u"meanwhile"_qs);
            }(model, &receipt));
        }, Qt::QueuedConnection);
    };
    f.watchGit(git);
    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(oldest.id, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return receipt.has_value(); }));

    EXPECT_EQ(*receipt, u"Checkpoint failed: Wait for checkpoint restore to finish before taking a checkpoint."_qs);
    EXPECT_EQ(report.restored, QStringList{ u"a.txt"_qs });
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "oldest\n");
    QStringList labels;
    for (const Checkpoint &c : f.stored())
        labels.append(c.label);
    EXPECT_TRUE(labels.contains(u"oldest"_qs)) << labels.join(u", "_qs).toStdString();
    EXPECT_FALSE(labels.contains(u"meanwhile"_qs));
}

// A model without a data folder keeps its checkpoints in a private
// temporary folder of its own, which goes with it.
TEST(Rewind, AModelWithoutADataFolderTakesItsTemporaryCheckpointsWithIt)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "v1\n");
    wait(f.model->captureCheckpoint(u"cp"_qs, CommandOrigin::Toolbar, Uuid::create()));
    const QString folder = f.model->checkpointStore()->directory();
    ASSERT_TRUE(folder.startsWith(PrivateTemp::base() + u"/corvel-checkpoints-"_qs)) << folder.toStdString();
    ASSERT_TRUE(QFile::exists(folder + u"/checkpoints.json"_qs));
    f.releaseModel();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "v1\n");
}

// Once the store starts writing files back, the undo checkpoint is on disk;
// a rewind that fails part-way keeps it and hands the flag back.
TEST(Rewind, TheUndoCheckpointIsSavedBeforeAnyFileIsTouchedAndOutlivesAFailure)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "v1\n");
    const Checkpoint c = wait(f.model->captureCheckpoint(u"cp"_qs, CommandOrigin::Toolbar, Uuid::create()));
    const QString index = f.model->checkpointStore()->directory() + u"/checkpoints.json"_qs;
    ASSERT_TRUE(QFile::exists(index));
    writeFile(f.file(u"a.txt"_qs), "v2\n");

    // The rewind's plan is read three times: before the undo checkpoint, after
    // it, and by the restore itself, which then compares the files with the
    // undo checkpoint before it changes any.
    std::atomic<int> plans{ 0 };
    std::atomic<bool> compared{ false };
    std::atomic<bool> undoOnDiskBeforeAnyChange{ false };
    auto git = std::make_shared<test::ScriptedGit>();
    git->before = [&](std::string_view question) {
        if (question == "changedPaths")
            ++plans;
    };
    git->beforeContainment = [&](const QString &) {
        if (plans == 3 && !compared.exchange(true))
            undoOnDiskBeforeAnyChange = readFile(index).contains("Before restore: cp");
    };
    f.watchGit(git);
    // A file where the checkpoint's trash goes: the newer a.txt cannot be
    // put aside, so it is not replaced.
    writeFile(f.model->checkpointStore()->directory() + u"/checkpoints/trash/"_qs + c.id.text(), "in the way");
    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(report.missing, QStringList{ u"a.txt"_qs });
    EXPECT_TRUE(compared);
    EXPECT_TRUE(undoOnDiskBeforeAnyChange);
    EXPECT_FALSE(f.model->checkpointRestoring());
    const QList<Checkpoint> after = f.stored();
    const auto undo = std::find_if(after.cbegin(), after.cend(), [](const Checkpoint &k) { return k.label == u"Before restore: cp"_qs; });
    ASSERT_NE(undo, after.cend()) << "the undo checkpoint stays once the restore began";
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "v2\n") << "the newer work stayed in place";

    // The undo checkpoint brings that work back.
    writeFile(f.file(u"a.txt"_qs), "v3\n");
    wait(f.model->restoreCheckpoint(undo->id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "v2\n");
}

// git lists a submodule and an untracked clone as one entry each, a folder a
// checkpoint cannot hold: they are named and left out, and the rewind leaves
// them as they are.
TEST(Rewind, RepositoriesOfTheirOwnInTheProjectAreLeftOutOfCheckpointAndRewind)
{
    RewindFixture f;
    const QString library = f.outside + u"/library"_qs;
    initRepository(library);
    writeFile(library + u"/lib.c"_qs, "v1\n");
    commitAll(library, u"v1"_qs);
    const auto added = git(f.root, { u"-c"_qs, u"protocol.file.allow=always"_qs, u"submodule"_qs, u"add"_qs, u"-q"_qs, library, u"lib"_qs });
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    commitAll(f.root, u"submodule"_qs);
    writeFile(f.file(u"lib/lib.c"_qs), "v2\n");
    commitAll(f.file(u"lib"_qs), u"v2"_qs);
    initRepository(f.file(u"nested"_qs));
    writeFile(f.file(u"nested/x.txt"_qs), "x\n");
    commitAll(f.file(u"nested"_qs), u"clone"_qs);
    writeFile(f.file(u"a.txt"_qs), "kept\n");

    const Checkpoint c = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs));
    QStringList held;
    for (const CheckpointFile &file : c.files)
        held.append(file.path);
    EXPECT_EQ(held, QStringList{ u"a.txt"_qs });
    EXPECT_EQ(f.model->checkpointError(), std::nullopt);
    EXPECT_EQ(f.model->checkpointNoticeForSelection(),
              u"Checkpoint “before turn” leaves out lib, nested (repositories of their own): a checkpoint holds only files and links."_qs);

    // The turn's work.
    writeFile(f.file(u"a.txt"_qs), "turn\n");
    writeFile(f.file(u"made.txt"_qs), "made\n");
    writeFile(f.file(u"nested/x.txt"_qs), "changed in the clone\n");
    writeFile(f.file(u"nested/y.txt"_qs), "new in the clone\n");

    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(report.restored, QStringList{ u"a.txt"_qs });
    EXPECT_EQ(report.movedAside, QStringList({ u"made.txt"_qs }));
    EXPECT_EQ(report.missing, QStringList()) << "neither is rewound, and the plan said so: nothing failed";
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "kept\n");
    EXPECT_EQ(readFile(f.file(u"nested/x.txt"_qs)), "changed in the clone\n");
    EXPECT_FALSE(QFile::exists(f.file(u"made.txt"_qs)));
    EXPECT_EQ(readFile(f.file(u"nested/y.txt"_qs)), "new in the clone\n");
    EXPECT_EQ(readFile(f.file(u"lib/lib.c"_qs)), "v2\n");
    ASSERT_TRUE(report.undoCheckpointID);
    // The receipt's words, as the checkpoint card shows them after a rewind.
    EXPECT_EQ(CorvelModel::restoreNotice(report), u"Restored 1 file, 1 pre-restore kept in trash, 1 moved aside; undo with Before "
                                           "restore checkpoint "_qs
                                               + report.undoCheckpointID->text().left(8)
                                               + u" — re-capture the review snapshot."_qs);

    // A stored copy that is truly gone is still unrestorable, beside the
    // repositories left as they are.
    writeFile(f.file(u"a.txt"_qs), "turn again\n");
    files::removeAll(f.model->checkpointStore()->directory() + u"/checkpoints/"_qs + c.id.text());
    const CheckpointStore::RestoreReport again = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(again.missing, QStringList{ u"a.txt"_qs });
    EXPECT_EQ(again.restored, QStringList());
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "turn again\n");

    // A capture that leaves nothing out clears the notice.
    files::removeAll(f.file(u"nested"_qs));
    commitAll(f.root, u"the library moved on"_qs);
    wait(f.model->captureCheckpoint(std::nullopt, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->checkpointNotice(), std::nullopt);
}

// A checkpointed file that became a folder: the rewind moves the folder
// into the trash, and the undo checkpoint, which can hold no folder, still
// brings it back.
TEST(Rewind, AFileThatBecameAFolderIsRewound)
{
    RewindFixture f;
    const Checkpoint c = wait(f.model->captureCheckpoint(u"cp"_qs, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(c.files.isEmpty());
    QFile::remove(f.file(u"b.txt"_qs));
    writeFile(f.file(u"b.txt/inside.txt"_qs), "inside\n");
    const Checkpoint later = wait(f.model->captureCheckpoint(u"later"_qs, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->checkpointNoticeForSelection(),
              u"Checkpoint “later” leaves out b.txt (a folder): a checkpoint holds only files and links."_qs);

    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(report.restored, QStringList{ u"b.txt"_qs });
    EXPECT_EQ(report.baselineRestored, QStringList{ u"b.txt"_qs });
    EXPECT_EQ(report.backedUp, QStringList{ u"b.txt"_qs });
    EXPECT_EQ(readFile(f.file(u"b.txt"_qs)), "two\n");
    const QString trash = f.model->checkpointStore()->directory() + u"/checkpoints/trash/"_qs + c.id.text() + u"/1/b.txt/inside.txt"_qs;
    EXPECT_EQ(readFile(trash), "inside\n");

    // Back to the folder, from the checkpoint taken while it was one.
    wait(f.model->restoreCheckpoint(later.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(readFile(f.file(u"b.txt/inside.txt"_qs)), "inside\n");
}

// A tracked file replaced by a named pipe or a socket (a tool's log or
// control channel), which git lists as changed: checkpoints leave it out
// instead of failing, and the rewind, whose undo checkpoint cannot hold it
// either, puts the file back and keeps the pipe in the trash.
TEST(Rewind, AFileThatBecameAPipeCostsNeitherCheckpointsNorTheRewind)
{
    RewindFixture f;
    const Checkpoint c = wait(f.model->captureCheckpoint(u"cp"_qs, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(c.files.isEmpty());
    QFile::remove(f.file(u"b.txt"_qs));
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.file(u"b.txt"_qs)).constData(), 0600), 0);
    writeFile(f.file(u"a.txt"_qs), "edited\n");

    const Checkpoint later = wait(f.model->captureCheckpoint(u"later"_qs, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(later.files.size(), 1);
    EXPECT_EQ(later.files.front().path, u"a.txt"_qs);
    EXPECT_EQ(f.model->checkpointNoticeForSelection(),
              u"Checkpoint “later” leaves out b.txt (a pipe, socket or device): a checkpoint holds only files and links."_qs);

    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(report.restored, QStringList({ u"a.txt"_qs, u"b.txt"_qs }));
    EXPECT_EQ(report.backedUp, QStringList({ u"a.txt"_qs, u"b.txt"_qs }));
    EXPECT_EQ(report.missing, QStringList());
    EXPECT_EQ(readFile(f.file(u"b.txt"_qs)), "two\n");
    struct stat st {};
    const QString trash = f.model->checkpointStore()->directory() + u"/checkpoints/trash/"_qs + c.id.text() + u"/1/b.txt"_qs;
    ASSERT_EQ(::lstat(QFile::encodeName(trash).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The live turn's start takes the "before turn" checkpoint of a project
// holding a clone, and the notice of what it left out stays for the user.
TEST(Rewind, ATurnInAProjectHoldingACloneStartsWithItsCheckpointAndTheNotice)
{
    LiveFixture f;
    f.outside = PrivateTemp::makeFolder(u"corvel-turn-checkpoint-"_qs);
    const QString folder = f.outside + u"/shop"_qs;
    initRepository(folder);
    writeFile(folder + u"/a.txt"_qs, "one\n");
    commitAll(folder, u"first"_qs);
    initRepository(folder + u"/nested"_qs);
    writeFile(folder + u"/nested/x.txt"_qs, "x\n");
    commitAll(folder + u"/nested"_qs, u"clone"_qs);
    writeFile(folder + u"/a.txt"_qs, "edited\n");
    const ProjectRecord p = await(f.model->store()->addProject(u"shop"_qs, folder));
    f.loadProjects();
    wait(f.model->select(p.id, CommandOrigin::Sidebar, Uuid::create()));
    f.model->ensureMainThread();
    f.model->setSecretRedaction(std::make_shared<ScriptedSecrets>());
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();

    EXPECT_EQ(wait(f.model->sendChatLive(u"tidy"_qs, ChatSendOptions{})), QString());
    // The checkpoint is taken before the turn is asked for.
    EXPECT_EQ(f.received(u"turn/start"_qs), 1);
    EXPECT_EQ(f.model->checkpointError(), std::nullopt);
    ASSERT_EQ(f.model->checkpoints().size(), 1);
    EXPECT_EQ(f.model->checkpoints().front().label, u"before turn"_qs);
    EXPECT_EQ(f.model->checkpointNoticeForSelection(),
              u"Checkpoint “before turn” leaves out nested (a repository of its own): a checkpoint holds only files and links."_qs);
}

// The "before turn" checkpoint may take a while over a large tree; a person
// may open another project meanwhile. Its failure is the turn's project's,
// not one for the project opened.
TEST(Rewind, ATurnsCheckpointThatFailsAfterAnotherProjectOpenedIsNotToldThere)
{
    LiveFixture f;
    f.outside = PrivateTemp::makeFolder(u"corvel-turn-checkpoint-"_qs);
    ProjectRecord projects[2];
    const QString names[] = { u"shop"_qs, u"other"_qs };
    for (int i = 0; i < 2; ++i) {
        const QString folder = f.outside + u"/"_qs + names[i];
        initRepository(folder);
        writeFile(folder + u"/a.txt"_qs, "one\n");
        writeFile(folder + u"/b.txt"_qs, "two\n");
        commitAll(folder, u"first"_qs);
        projects[i] = await(f.model->store()->addProject(names[i], folder));
    }
    writeFile(projects[0].canonicalRoot + u"/a.txt"_qs, "edited\n");
    f.loadProjects();
    wait(f.model->select(projects[0].id, CommandOrigin::Sidebar, Uuid::create()));
    f.model->ensureMainThread();
    f.model->setSecretRedaction(std::make_shared<ScriptedSecrets>());
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    ProjectSwitchHolds holds{ *f.model };
    holds.holdGitUntilSwitch();

    auto sending = [](CorvelModel &m) -> QCoro::Task<void> {
        // Named: g++ 12 destroys a class temporary made in a co_await's own
        // expression twice, and these options share their cancellation flag.
        ChatSendOptions options;
        co_await m.sendChatLive(u"tidy"_qs, std::move(options));
    };
    holds.endAfterOpening(
            sending(*f.model), [&] { wait(f.model->select(projects[1].id, CommandOrigin::Sidebar, Uuid::create())); },
            [&] { return holds.gitHeld(); }, "turn");

    ASSERT_EQ(f.model->selectedID(), projects[1].id);
    EXPECT_FALSE(f.model->checkpointError().has_value()) << f.model->checkpointError()->toStdString();
}

// A link to a folder beside the project, made after the checkpoint: the
// next checkpoints leave it out, and the rewind puts the rest back without
// reaching through it.
TEST(Rewind, ALinkOutOfTheProjectCostsNeitherCheckpointsNorTheRewind)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "committed\n");
    commitAll(f.root, u"a"_qs);
    const Checkpoint c = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs));
    writeFile(f.outside + u"/data/x"_qs, "outside\n");
    ASSERT_TRUE(QFile::link(f.outside + u"/data"_qs, f.file(u"data"_qs)));
    writeFile(f.file(u"a.txt"_qs), "this turn's\n");

    const Checkpoint later = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"later"_qs));
    ASSERT_EQ(later.files.size(), 1);
    EXPECT_EQ(later.files.front().path, u"a.txt"_qs);
    EXPECT_EQ(f.model->checkpointNotice(), u"Checkpoint “later” leaves out data (a link out of the project): a checkpoint "
                                           "holds only the project's own files and links."_qs);

    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(report.restored, QStringList({ u"a.txt"_qs }));
    EXPECT_EQ(report.missing, QStringList({ u"data"_qs }));
    EXPECT_TRUE(report.undoCheckpointID.has_value());
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "committed\n");
    EXPECT_EQ(QFileInfo(f.file(u"data"_qs)).symLinkTarget(), f.outside + u"/data"_qs);
    EXPECT_EQ(readFile(f.outside + u"/data/x"_qs), "outside\n");
}

// A tracked link out of the project that the agent pointed elsewhere: the
// rewind goes nowhere outside, so the preview must not offer to re-link it.
// It shows the link left as it is, and the rewind leaves it so and says it
// could not put it back.
TEST(Rewind, ThePreviewLeavesALinkOutOfTheProjectAsTheRewindDoes)
{
    RewindFixture f;
    writeFile(f.outside + u"/hostname"_qs, "host\n");
    writeFile(f.outside + u"/passwd"_qs, "users\n");
    ASSERT_TRUE(QFile::link(f.outside + u"/hostname"_qs, f.file(u"outside-link"_qs)));
    commitAll(f.root, u"link"_qs);
    const Checkpoint c = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs));
    ASSERT_TRUE(QFile::remove(f.file(u"outside-link"_qs)));
    ASSERT_TRUE(QFile::link(f.outside + u"/passwd"_qs, f.file(u"outside-link"_qs)));

    using Kind = CheckpointStore::RestoreAction::Kind;
    wait(f.model->loadRestorePreview(c.id));
    ASSERT_TRUE(f.model->restorePreview());
    EXPECT_EQ(f.model->restorePreview()->actions,
              QList<CheckpointStore::RestoreAction>({ { u"outside-link"_qs, Kind::Skipped, false } }));

    wait(f.model->restoreFromPreview());
    ASSERT_EQ(f.model->checkpointError(), std::nullopt);
    EXPECT_EQ(f.model->checkpointNotice(), u"Restored 0 files, 1 unrestorable — re-capture the review snapshot."_qs);
    EXPECT_EQ(QFileInfo(f.file(u"outside-link"_qs)).symLinkTarget(), f.outside + u"/passwd"_qs);

    // Beside a file it does put back, the link is left all the same.
    writeFile(f.file(u"a.txt"_qs), "this turn's\n");
    wait(f.model->loadRestorePreview(c.id));
    ASSERT_TRUE(f.model->restorePreview());
    EXPECT_EQ(f.model->restorePreview()->actions,
              QList<CheckpointStore::RestoreAction>(
                      { { u"a.txt"_qs, Kind::WriteBaseline, true }, { u"outside-link"_qs, Kind::Skipped, false } }));
    wait(f.model->restoreFromPreview());
    ASSERT_EQ(f.model->checkpointError(), std::nullopt);
    EXPECT_TRUE(f.model->checkpointNotice()->startsWith(
            u"Restored 1 file, 1 from baseline, 1 pre-restore kept in trash, 1 unrestorable; undo with Before restore checkpoint "_qs))
            << f.model->checkpointNotice()->toStdString();
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "one\n");
    EXPECT_EQ(QFileInfo(f.file(u"outside-link"_qs)).symLinkTarget(), f.outside + u"/passwd"_qs);
}

// The agent blew a small file up and wrote a large one: the undo checkpoint
// cannot copy them, and the rewind still runs, keeping both in the trash.
TEST(Rewind, FilesTooLargeForACheckpointDoNotStopTheRewind)
{
    RewindFixture f;
    writeFile(f.file(u"data.json"_qs), "{}\n");
    commitAll(f.root, u"data"_qs);
    writeFile(f.file(u"data.json"_qs), "{\"a\":1}\n");
    const Checkpoint c = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs));
    const QByteArray blown(CheckpointStore::maxFileBytes + 1, 'x');
    const QByteArray made(3'000'000, 'y');
    writeFile(f.file(u"data.json"_qs), blown);
    writeFile(f.file(u"out.bin"_qs), made);
    writeFile(f.file(u"small.txt"_qs), "small\n");

    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(report.restored, QStringList({ u"data.json"_qs }));
    EXPECT_EQ(report.backedUp, QStringList({ u"data.json"_qs }));
    EXPECT_EQ(report.movedAside, QStringList({ u"out.bin"_qs, u"small.txt"_qs }));
    EXPECT_TRUE(report.missing.isEmpty());
    EXPECT_EQ(readFile(f.file(u"data.json"_qs)), "{\"a\":1}\n");
    EXPECT_FALSE(QFileInfo::exists(f.file(u"out.bin"_qs)));
    const QString trash = f.model->checkpointStore()->directory() + u"/checkpoints/trash/"_qs + c.id.text() + u"/1/"_qs;
    EXPECT_EQ(readFile(trash + u"data.json"_qs), blown);
    EXPECT_EQ(readFile(trash + u"out.bin"_qs), made);
    ASSERT_TRUE(report.undoCheckpointID);
    const QList<Checkpoint> after = f.stored();
    const auto undo = std::find_if(after.cbegin(), after.cend(), [&](const Checkpoint &k) { return k.id == *report.undoCheckpointID; });
    ASSERT_NE(undo, after.cend());
    ASSERT_EQ(undo->files.size(), 1);
    EXPECT_EQ(undo->files.front().path, u"small.txt"_qs);
}

// The rewind puts a file too large to copy into the trash, where its undo
// checkpoint cannot follow: the person told how to undo the rewind is told
// that undoing it does not bring that file back, in the notice and in the
// chat command's receipt alike.
TEST(Rewind, SaysWhatItsUndoCannotBringBack)
{
    RewindFixture f;
    const Checkpoint c = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs));
    writeFile(f.file(u"out.bin"_qs), QByteArray(3'000'000, 'y'));
    writeFile(f.file(u"small.txt"_qs), "small\n");
    const QString leftOut = u"Checkpoint “Before restore: before turn” leaves out out.bin (a file too large to copy): a "
                            "checkpoint holds only files and links of at most 1000000 bytes. Undoing the rewind does not "
                            "bring it back; Corvel's trash keeps it."_qs;

    wait(f.model->loadRestorePreview(c.id));
    ASSERT_TRUE(f.model->restorePreview());
    wait(f.model->restoreFromPreview());
    ASSERT_EQ(f.model->checkpointError(), std::nullopt);
    const QStringList notice = f.model->checkpointNoticeForSelection().value_or(QString()).split(u'\n');
    ASSERT_EQ(notice.size(), 2) << notice.join(u'\n').toStdString();
    EXPECT_TRUE(notice.front().startsWith(u"Restored 0 files, 2 moved aside; undo with Before restore checkpoint "_qs));
    EXPECT_EQ(notice.back(), leftOut);

    // Undone, the small file is back and the large one is not.
    const QList<Checkpoint> listed = f.model->checkpoints();
    const auto undo = std::find_if(listed.cbegin(), listed.cend(),
                                   [](const Checkpoint &k) { return k.label == u"Before restore: before turn"_qs; });
    ASSERT_NE(undo, listed.cend());
    wait(f.model->restoreCheckpoint(undo->id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(readFile(f.file(u"small.txt"_qs)), "small\n");
    EXPECT_FALSE(QFileInfo::exists(f.file(u"out.bin"_qs)));

    writeFile(f.file(u"out.bin"_qs), QByteArray(3'000'000, 'z'));
    const QStringList receipt = f.run(f.model->runRestoreBuiltin(c.id.text().left(8))).split(u'\n');
    const qsizetype said = receipt.indexOf(leftOut);
    ASSERT_GT(said, 0) << receipt.join(u'\n').toStdString();
    EXPECT_TRUE(receipt.at(said - 1).startsWith(u"Undo with /restore "_qs));

    // What the undo checkpoint holds, or what the rewind leaves alone, needs no word.
    writeFile(f.file(u"small.txt"_qs), "again\n");
    const QStringList plain = f.run(f.model->runRestoreBuiltin(c.id.text().left(8))).split(u'\n');
    EXPECT_FALSE(plain.join(u'\n').contains(u"leaves out"_qs)) << plain.join(u'\n').toStdString();
}

// The agent read a large lock file and a large log git ignores: the next
// turn still gets its checkpoint, without them, and says so.
TEST(Rewind, LargeFilesTheAgentOnlyReadStayOutOfTheNextCheckpoint)
{
    RewindFixture f;
    writeFile(f.file(u".gitignore"_qs), "*.log\n");
    const QByteArray lock(CheckpointStore::maxFileBytes + 1, 'l');
    writeFile(f.file(u"package-lock.json"_qs), lock);
    commitAll(f.root, u"lock"_qs);
    writeFile(f.file(u"server.log"_qs), QByteArray(2'000'000, 'g'));
    writeFile(f.file(u"a.txt"_qs), "edited\n");
    f.model->modifyAgentFileTouches([&](AgentFileTouchList &touches) {
        for (const char16_t *name : { u"package-lock.json", u"server.log", u"a.txt" })
            touches.append(AgentFileTouch{ Uuid::create(), f.file(QString::fromUtf16(name)), {}, {}, AgentFileTouch::Kind::read, {} });
    });

    const Checkpoint c = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs));
    ASSERT_EQ(c.files.size(), 1);
    EXPECT_EQ(c.files.front().path, u"a.txt"_qs);
    EXPECT_EQ(f.model->checkpointNotice(), u"Checkpoint “before turn” leaves out package-lock.json, server.log (files too "
                                           "large to copy): a checkpoint holds only files and links of at most 1000000 bytes."_qs);

    // A large file git lists as changed is still the checkpoint's to hold.
    writeFile(f.file(u"package-lock.json"_qs), lock + "more");
    EXPECT_THROW(wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs)), CheckpointStore::StoreError);
}

// The inspector's checkpoint card lists the model's checkpoints whether or
// not a project is selected: once the selected project is removed, its
// checkpoints must not stay there, offering restores that can only fail.
TEST(CheckpointCommands, RemovingTheSelectedProjectTakesItsCheckpointsOffTheCard)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "v1\n");
    wait(f.model->captureCheckpoint(u"cp"_qs, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(f.model->checkpoints().size(), 1);

    wait(f.model->removeProject(f.project.id, CommandOrigin::Sidebar, Uuid::create(), std::nullopt));
    EXPECT_FALSE(f.model->selectedID());
    EXPECT_TRUE(f.model->checkpoints().isEmpty());
    EXPECT_EQ(f.stored().size(), 1) << "the checkpoints themselves stay in local data";
}

// The new project's checkpoints are read last when the selection moves, after
// its objectives, board and change review (git over the whole tree). Until
// then, and for good when a step before them fails, the card must not list
// the project left's checkpoints under the one opened.
TEST(CheckpointCommands, TheProjectLeftsCheckpointsNeverStandUnderTheProjectOpened)
{
    struct Case
    {
        const char *name;
        std::function<void(RewindFixture &)> open;
    };
    const Case cases[] = {
        { "another project selected",
          [](RewindFixture &f) { f.selectProject(f.addRepository(u"big"_qs)); } },
        { "a project added",
          [](RewindFixture &f) {
              const QString folder = f.outside + u"/added"_qs;
              initRepository(folder);
              writeFile(folder + u"/a.txt"_qs, "one\n");
              commitAll(folder, u"first"_qs);
              wait(f.model->addProject(u"added"_qs, folder, CommandOrigin::Toolbar, Uuid::create()));
          } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RewindFixture f;
        for (const char *label : { "one", "two" }) {
            writeFile(f.file(u"a.txt"_qs), label);
            wait(f.model->captureCheckpoint(QString::fromLatin1(label), CommandOrigin::Toolbar, Uuid::create()));
        }
        ASSERT_EQ(f.model->checkpoints().size(), 2);

        // Every state the model announces is one a view may draw.
        QStringList misplaced;
        QObject context;
        QObject::connect(&f.model->registrar(), &ObservationRegistrar::fieldDidChange, &context, [&](int key) {
            const auto &listed = f.model->checkpoints();
            if (std::any_of(listed.cbegin(), listed.cend(),
                            [&](const Checkpoint &c) { return c.projectID != f.model->selectedID(); }))
                misplaced.append(QString::fromLatin1(CorvelModel::fieldName(CorvelModel::Field(key))));
        });
        c.open(f);
        QObject::disconnect(&f.model->registrar(), nullptr, &context, nullptr);

        ASSERT_NE(f.model->selectedID(), f.project.id);
        EXPECT_TRUE(misplaced.isEmpty()) << "listed after: " << misplaced.join(u", "_qs).toStdString();
        EXPECT_TRUE(f.model->checkpoints().isEmpty());
        EXPECT_EQ(f.stored().size(), 2) << "the project left keeps its checkpoints";

        f.selectProject(f.project);
        EXPECT_EQ(f.model->checkpoints().size(), 2) << "and lists them again once opened";
    }
}

// The notice names what a checkpoint leaves out as the review's rows name
// files: a folder called "photo" U+202E "gnp.sh" does not read as a picture.
TEST(CheckpointCommands, TheLeftOutNoticeShowsHiddenCharactersInNamesAsMarks)
{
    RewindFixture f;
    writeFile(f.file(u"photo\u202Egnp.sh"_qs), "#!/bin/sh\n");
    commitAll(f.root, u"script"_qs);
    QFile::remove(f.file(u"photo\u202Egnp.sh"_qs));
    writeFile(f.file(u"photo\u202Egnp.sh/inside.txt"_qs), "inside\n");
    wait(f.model->captureCheckpoint(u"later"_qs, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(f.model->checkpointNoticeForSelection(),
              u"Checkpoint “later” leaves out photo\u27E8U+202E\u27E9gnp.sh (a folder): a checkpoint holds only files and links."_qs);
}

// The project's folder was moved away while Corvel runs: taking a checkpoint,
// previewing a rewind and rewinding say that the folder is missing, as
// sending does, and nothing is made at the old place or stored.
TEST(Rewind, AProjectWhoseFolderMovedAwaySaysSoForCheckpointsAndRewinds)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "edited\n");
    const Checkpoint cp = wait(f.model->captureCheckpoint(u"cp"_qs, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(QDir().rename(f.root, f.root + u"-moved"_qs));
    const QString sentence = u"This project's folder is missing ("_qs + f.root
                             + u"). Locate it, or remove the project from Corvel."_qs;

    EXPECT_EQ(VudavUserMessage::describe(failureOf(f.model->loadRestorePreview(cp.id))), sentence);
    EXPECT_EQ(VudavUserMessage::describe(failureOf(f.model->restoreCheckpoint(cp.id, CommandOrigin::Toolbar, Uuid::create()))),
              sentence);
    EXPECT_FALSE(f.model->checkpointRestoring());
    EXPECT_EQ(VudavUserMessage::describe(failureOf(f.model->captureCheckpoint(u"later"_qs, CommandOrigin::Toolbar, Uuid::create()))),
              sentence);
    EXPECT_EQ(f.run(f.model->runCheckpointBuiltin(u"later"_qs)), u"Checkpoint failed: "_qs + sentence);
    EXPECT_EQ(VudavUserMessage::describe(failureOf(
                      f.model->createWorktree(u"later"_qs, std::nullopt, CommandOrigin::Toolbar, Uuid::create()))),
              sentence);
    EXPECT_FALSE(QFileInfo::exists(f.root));
    EXPECT_EQ(f.stored().size(), 1);
}

// The agent reads the repository's own files (its branch, its remotes) as
// it reads any other. Those are git's, not the working tree's: a rewind
// that put them back would drop the remote added since and switch the
// branch under the commits made on it.
TEST(Rewind, TheRepositorysOwnGitFilesAreNeitherCheckpointedNorRewound)
{
    RewindFixture f;
    writeFile(f.file(u"a.txt"_qs), "kept\n");
    f.model->modifyAgentFileTouches([&](AgentFileTouchList &touches) {
        for (const char16_t *name : { u".git/config", u".git/HEAD", u".git", u"a.txt" })
            touches.append(AgentFileTouch{ Uuid::create(), f.file(QString::fromUtf16(name)), {}, {}, AgentFileTouch::Kind::read, {} });
    });
    EXPECT_EQ(wait(f.model->checkpointCandidatePaths(f.root)).paths, QStringList{ u"a.txt"_qs });
    const Checkpoint c = wait(f.model->captureCheckpointForTurn(f.project.id, f.root, u"before turn"_qs));
    QStringList held;
    for (const CheckpointFile &file : c.files)
        held.append(file.path);
    EXPECT_EQ(held, QStringList{ u"a.txt"_qs });

    // The user's own git work since, then the agent's.
    ASSERT_EQ(git(f.root, { u"remote"_qs, u"add"_qs, u"origin"_qs, u"https://example.invalid/shop.git"_qs }).status, 0);
    ASSERT_EQ(git(f.root, { u"checkout"_qs, u"-q"_qs, u"-b"_qs, u"feature"_qs }).status, 0);
    const QByteArray config = readFile(f.file(u".git/config"_qs));
    const QByteArray head = readFile(f.file(u".git/HEAD"_qs));
    writeFile(f.file(u"a.txt"_qs), "turn\n");

    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(report.restored, QStringList{ u"a.txt"_qs });
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "kept\n");
    EXPECT_EQ(readFile(f.file(u".git/config"_qs)), config);
    EXPECT_EQ(readFile(f.file(u".git/HEAD"_qs)), head);
}
