/*
 * Checks the text that is sent for a turn, built by composeTurn from the user's words and a
 * LiveTurnContext. The context says which blocks go in front: memory notes, repository
 * conventions, staged secrets and the plan mode preamble. The first tests set the context by hand,
 * and one captures it from the model's own switches. The MemoryBlock tests then call
 * memoryInjectionBlock directly for its sections, unreadable notes and size limit. Notes, secrets
 * and files have to be in place before the turn is composed.
 */
#include "model/CommandTestSupport.h"

#include "core/util/Files.h"
#include "core/util/Text.h"
#include "model/live/LiveTurnError.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Project notes are stored and looked up under a key. The tests write them and fill the context
// with this same one, so the two meet.
const QString kKey = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

struct TurnFixture : ModelFixture
{
    TurnFixture()
    {
        model->setStoreDirectory(dir.path());
        // Personal notes are read from this folder in the test's own directory. Some tests put
        // files straight into it to get contents that writePersonalMemory is not used for.
        model->setMemoryPersonalRootOverrideBox(dir.file(QStringLiteral("personal")));
    }
    void note(const QString &name, const QString &content)
    {
        // ASSERT in a helper returns from the helper alone: the test is marked failed but runs on.
        ASSERT_TRUE(model->writePersonalMemory(name, content));
    }
    // Conventions are off and no root is set, so a test that wants more has to ask for it.
    LiveTurnContext context(bool memory = true) const
    {
        LiveTurnContext c;
        c.memoryPersonalEnabled = memory;
        c.memoryProjectEnabled = memory;
        c.repoConventionsEnabled = false;
        c.memoryProjectKey = kKey;
        return c;
    }
    ComposedTurn compose(const QString &text, const LiveTurnContext &c)
    {
        ComposedTurn turn;
        // Text and context are passed by value into the coroutine, the model and the result by
        // reference. An exception from composeTurn comes out of compose(), which the locked
        // keyring test relies on.
        runTask([](CorvelModel &m, QString t, LiveTurnContext ctx, ComposedTurn &out) -> QCoro::Task<void> {
            out = co_await m.composeTurn(t, ctx);
        }(*model, text, c, turn));
        return turn;
    }
};

TEST(TurnComposition, WithEverythingOffTheWireIsTheUserTextExactly)
{
    TurnFixture f;
    // Both kinds of notes exist, so their absence from the text is due to the switches and not to
    // empty memory.
    f.note(QStringLiteral("a.md"), QStringLiteral("remember"));
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("notes"), kKey));
    // The spaces at both ends and the line break must survive: composing does not trim.
    const QString typed = QStringLiteral("  hello\n\u00e9 ");
    EXPECT_EQ(f.compose(typed, f.context(false)).wire, typed);
}

TEST(TurnComposition, PlanModeAloneIsThePreambleThenTheText)
{
    TurnFixture f;
    LiveTurnContext c = f.context(false);
    c.planMode = true;
    EXPECT_EQ(f.compose(QStringLiteral("go"), c).wire, CorvelModel::planTurnText(QStringLiteral("go")));
    // With empty text the turn ends right where the user's words would follow, which pins the end
    // of the preamble.
    EXPECT_TRUE(f.compose(QString(), c).wire.endsWith(QStringLiteral("User request:\n")));
}

TEST(TurnComposition, BlocksStackInOrderAndTheConsumptionPassesThrough)
{
    TurnFixture f;
    f.note(QStringLiteral("a.md"), QStringLiteral("A\n"));
    const QString root = f.dir.file(QStringLiteral("repo"));
    writeFile(root + QStringLiteral("/CORVEL.md"), "use tabs");
    f.model->secretStore()->setValue(QStringLiteral("tok-value-1"), QStringLiteral("token"));
    // The stage is kept per task. The context names the same task and secret below, so that
    // composing can find the value and then clear this entry.
    f.model->setStagedSecretsByTask({ { QStringLiteral("task"), { QStringLiteral("token") } } });
    LiveTurnContext c = f.context();
    c.planMode = true;
    c.stagedSecrets = { QStringLiteral("token") };
    c.stagedTaskKey = QStringLiteral("task");
    c.root = root;
    c.repoConventionsEnabled = true;
    // Built beforehand by the model's own method, so the test checks where the block goes, not its
    // wording. The next line makes sure it is not empty.
    const QString conventions = wait(f.model->conventionsInjectionBlock(root, true));
    ASSERT_TRUE(conventions.contains(QStringLiteral("use tabs")));

    const ComposedTurn turn = f.compose(QStringLiteral("do it"), c);
    const QString secrets = CorvelModel::stagedSecretsHeader + QStringLiteral("\nsecret://token = tok-value-1");
    // The order is memory, conventions, secrets, then the plan text, joined by blank lines. The
    // note's own final newline stays, so three newlines follow the "A".
    EXPECT_EQ(turn.wire, CorvelModel::memoryHeader + QStringLiteral("## personal/a.md\nA\n") + QStringLiteral("\n\n")
                             + conventions + QStringLiteral("\n\n") + secrets + QStringLiteral("\n\n")
                             + CorvelModel::planTurnText(QStringLiteral("do it")));
    // The stage is spent, and the consumption names what to give back.
    EXPECT_TRUE(f.model->stagedSecretsByTask().value(QStringLiteral("task")).isEmpty());
    ASSERT_TRUE(turn.consumedStage);
    EXPECT_EQ(turn.consumedStage->taskKey, QStringLiteral("task"));
    EXPECT_EQ(turn.consumedStage->names, QStringList{ QStringLiteral("token") });
}

TEST(TurnComposition, AFailedSecretConsumptionFailsTheTurnBeforeAnyNoteIsRead)
{
    TurnFixture f;
    // A note that cannot be read would leave its error behind if it were read.
    files::makeDirectories(f.dir.file(QStringLiteral("personal")));
    // The byte 0xFF cannot occur in UTF-8, so this note fails to decode.
    writeFile(f.dir.file(QStringLiteral("personal/bad.md")), "\xff");
    // The keyring is locked: the staged value cannot be read.
    auto keyring = std::make_shared<ControlledStore>();
    keyring->locked = true;
    f.model->setSecretStore(keyring);
    f.model->setStagedSecretsByTask({ { QStringLiteral("task"), { QStringLiteral("token") } } });
    LiveTurnContext c = f.context();
    c.stagedSecrets = { QStringLiteral("token") };
    c.stagedTaskKey = QStringLiteral("task");
    EXPECT_THROW(f.compose(QStringLiteral("x"), c), LiveTurnError);
    // No memory error means bad.md was not opened: secrets are taken first, and their failure ends
    // the composing.
    EXPECT_EQ(f.model->memoryError(), std::nullopt);
    // The secret was not used, so it stays staged for another try.
    EXPECT_EQ(f.model->stagedSecretsByTask().value(QStringLiteral("task")), QStringList{ QStringLiteral("token") });
}

// The turn is composed from the context the send captured: the memory
// switches the user set go with it, and so does whether the project is a
// repository (the "before turn" checkpoint needs one).
TEST(TurnComposition, TheCapturedContextCarriesTheMemorySwitchesAndTheGitRoot)
{
    CommandFixture f;
    const ProjectRecord plain = f.addOutsideRepository(QStringLiteral("plain"));
    const QString repo = f.outside + QStringLiteral("/repo");
    initRepository(repo);
    const ProjectRecord git = await(f.model->store()->addProject(QStringLiteral("repo"), repo));
    f.loadProjects();
    f.model->setMemoryPersonalRootOverrideBox(f.dir.file(QStringLiteral("personal")));
    ASSERT_TRUE(f.model->writePersonalMemory(QStringLiteral("a.md"), QStringLiteral("personal note")));

    struct Case
    {
        bool personal;
        bool project;
    };
    // All four combinations are run, so a switch that also affected the other kind of note would
    // show.
    for (const Case c : { Case{ true, true }, Case{ false, true }, Case{ true, false }, Case{ false, false } }) {
        SCOPED_TRACE(testing::Message() << "personal " << c.personal << ", project " << c.project);
        f.model->setSelectedID(git.id);
        // The notes are stored under the selected project's id, and the context captured below
        // must carry the same key for them to be found.
        ASSERT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("project note"), git.id.text()));
        f.model->setMemoryPersonalEnabled(c.personal);
        f.model->setMemoryProjectEnabled(c.project);
        const LiveTurnContext context = f.model->captureLiveTurnContext(true);
        EXPECT_EQ(context.memoryPersonalEnabled, c.personal);
        EXPECT_EQ(context.memoryProjectEnabled, c.project);
        EXPECT_TRUE(context.hasGitRoot);
        const QString wire = wait(f.model->composeTurn(QStringLiteral("hi"), context)).wire;
        EXPECT_EQ(wire.contains(QStringLiteral("personal note")), c.personal);
        EXPECT_EQ(wire.contains(QStringLiteral("project note")), c.project);
    }
    // The counterpart to the repository above: this project is selected to show that the flag
    // follows the folder, not the model's earlier state.
    f.model->setSelectedID(plain.id);
    EXPECT_FALSE(f.model->captureLiveTurnContext(false).hasGitRoot);
}

TEST(MemoryBlock, SectionsSkipBlankAndUnreadableNotesAndKeepTheirOwnNewlines)
{
    TurnFixture f;
    // Written before a.md, yet listed after it, since sections are sorted by name. Its leading and
    // final newlines are kept, which explains the run of newlines before the project notes.
    f.note(QStringLiteral("b.md"), QStringLiteral("\nB\n"));
    f.note(QStringLiteral("a.md"), QStringLiteral("A"));
    f.note(QStringLiteral("blank.md"), QStringLiteral(" \n\t\n"));
    writeFile(f.dir.file(QStringLiteral("personal/bad.md")), "\xff");
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("P"), kKey));

    EXPECT_EQ(f.model->memoryInjectionBlock(kKey, true, true),
              CorvelModel::memoryHeader + QStringLiteral("## personal/a.md\nA\n\n## personal/b.md\n\nB\n\n\n## project notes\nP"));
    // The unreadable note costs its own section and leaves an error naming the file; the other
    // notes still go in.
    EXPECT_TRUE(f.model->memoryError()->contains(QStringLiteral("bad.md")));
    // With no key there are no project notes, and with no section at all the result is empty, not
    // a header by itself.
    EXPECT_EQ(f.model->memoryInjectionBlock(std::nullopt, false, true), QString());
    EXPECT_EQ(f.model->memoryInjectionBlock(kKey, false, true), CorvelModel::memoryHeader + QStringLiteral("## project notes\nP"));
    EXPECT_TRUE(CorvelModel::memoryHeader.endsWith(QLatin1Char('\n')));

    f.model->setMemoryPersonalEnabled(false);
    // Without the two flags the call goes by the model's own switches, so personal notes are left
    // out here.
    EXPECT_EQ(f.model->memoryInjectionBlock(kKey), CorvelModel::memoryHeader + QStringLiteral("## project notes\nP"));
}

// The agent writes to the personal folder too: a pipe it leaves there is a
// note that cannot be read, not a wait at every turn.
TEST(MemoryBlock, ANoteThatIsAPipeIsSkippedWithoutWaiting)
{
    TurnFixture f;
    f.note(QStringLiteral("a.md"), QStringLiteral("A"));
    // Nothing ever writes to this pipe, so an ordinary blocking open would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.dir.file(QStringLiteral("personal/pipe.md"))).constData(), 0600), 0);

    EXPECT_EQ(f.model->memoryInjectionBlock(std::nullopt, true, true),
              CorvelModel::memoryHeader + QStringLiteral("## personal/a.md\nA"));
    ASSERT_TRUE(f.model->memoryError());
    EXPECT_TRUE(f.model->memoryError()->contains(QStringLiteral("pipe.md")));
}

TEST(MemoryBlock, BudgetCountsUserPerceivedCharacters)
{
    TurnFixture f;
    const QString head = CorvelModel::memoryHeader + QStringLiteral("## project notes\n");
    // The header and section title count towards the budget; this is what remains for the notes.
    const qsizetype room = CorvelModel::memoryInjectionBudget - text::graphemeCount(head);
    const QString accented = QStringLiteral("e\u0301");  // one character, two code points
    // Two code points, four UTF-16 units, but one character to the reader.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");

    // room - 1 letters and one accented letter fill the budget exactly, so nothing is cut.
    // Counting code points would give one too many and cut the text.
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QString(room - 1, QLatin1Char('x')) + accented, kKey));
    const QString exact = f.model->memoryInjectionBlock(kKey, false, true);
    EXPECT_EQ(text::graphemeCount(exact), 12000);
    EXPECT_TRUE(exact.endsWith(accented));

    // Two flags after room - 1 letters are one character over. The cut falls between them and must
    // not split a flag in half.
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QString(room - 1, QLatin1Char('x')) + flag + flag, kKey));
    const QString cut = f.model->memoryInjectionBlock(kKey, false, true);
    const QString marker = QStringLiteral("\n\u2026(memory truncated to 12000 chars)");
    EXPECT_EQ(text::graphemeCount(marker), 35);
    // The marker is added on top of the budget: 12000 + 35 = 12035.
    EXPECT_EQ(text::graphemeCount(cut), 12035);
    EXPECT_TRUE(cut.endsWith(flag + marker));
    EXPECT_FALSE(cut.endsWith(flag + flag + marker));
}

} // namespace
