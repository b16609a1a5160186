/*
 * Checks the exact text composed for a turn and the memory block that can lead it. The blocks come
 * in a fixed order: memory notes, repository conventions, staged secrets, then the plan preamble
 * with the user's text. The fixture keeps notes in a temporary folder, so tests can also place
 * files there that the model's own writer would not produce. The MemoryBlock tests call the block
 * builder directly for skipped notes, switches and the size limit.
 */
#include "ModelTestSupport.h"

#include "core/util/Files.h"
#include "core/util/Text.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Project notes are saved and looked up under this same key; a context with another key would not
// find them.
const QString kKey = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

struct TurnFixture : ModelFixture
{
    TurnFixture()
    {
        model->setStoreDirectory(dir.path());
        model->setMemoryPersonalRootOverrideBox(dir.file(QStringLiteral("personal")));
    }
    void note(const QString &name, const QString &content)
    {
        ASSERT_TRUE(model->writePersonalMemory(name, content));
    }
    // One flag switches personal and project memory together, and conventions stay off, so a test
    // sees only the blocks it asks for.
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
        // The inputs are parameters, so the coroutine keeps its own copies; the result goes out
        // through a reference to a local that outlives the run.
        runTask([](CorvelModel &m, QString t, LiveTurnContext ctx, ComposedTurn &out) -> QCoro::Task<void> {
            out = co_await m.composeTurn(t, ctx);
        }(*model, text, c, turn));
        return turn;
    }
};

TEST(TurnComposition, WithEverythingOffTheWireIsTheUserTextExactly)
{
    TurnFixture f;
    // Notes exist in both places, so their absence from the text is due to the switches and not to
    // empty stores.
    f.note(QStringLiteral("a.md"), QStringLiteral("remember"));
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("notes"), kKey));
    // The outer spaces, the line break and the accented letter would show any trimming or
    // conversion.
    const QString typed = QStringLiteral("  hello\n\u00e9 ");
    EXPECT_EQ(f.compose(typed, f.context(false)).wire, typed);
}

TEST(TurnComposition, PlanModeAloneIsThePreambleThenTheText)
{
    TurnFixture f;
    LiveTurnContext c = f.context(false);
    c.planMode = true;
    EXPECT_EQ(f.compose(QStringLiteral("go"), c).wire, CorvelModel::planTurnText(QStringLiteral("go")));
    EXPECT_TRUE(f.compose(QString(), c).wire.endsWith(QStringLiteral("User request:\n")));
}

TEST(TurnComposition, BlocksStackInOrderAndTheConsumptionPassesThrough)
{
    TurnFixture f;
    f.note(QStringLiteral("a.md"), QStringLiteral("A\n"));
    std::vector<std::string> calls;
    // Both replaced hooks log their call, which gives the order checked at the end; the value 42
    // stands for whatever the hook wants handed back untouched.
    f.model->neighbours().consumeStagedSecrets = [&](CorvelModel &, std::optional<QString> key,
                                                     QStringList names) -> QCoro::Task<StagedSecretsBlock> {
        calls.push_back("secrets:" + key.value_or(QString()).toStdString() + ":" + names.join(QLatin1Char(',')).toStdString());
        co_return StagedSecretsBlock{ QStringLiteral("[secrets]"), std::any(42) };
    };
    f.model->neighbours().conventionsInjectionBlock = [&](CorvelModel &, std::optional<QString> root,
                                                          bool enabled) -> QCoro::Task<QString> {
        calls.push_back("conventions:" + root.value_or(QString()).toStdString() + (enabled ? ":on" : ":off"));
        co_return QStringLiteral("[conventions]");
    };
    LiveTurnContext c = f.context();
    c.planMode = true;
    c.stagedSecrets = { QStringLiteral("TOKEN") };
    c.stagedTaskKey = QStringLiteral("task");
    c.root = QStringLiteral("/repo");
    c.repoConventionsEnabled = true;
    const ComposedTurn turn = f.compose(QStringLiteral("do it"), c);
    // Blocks are joined by a blank line on top of a note's own ending, so "A\n" is followed by two
    // more newlines. No project section appears, as no project notes were saved.
    EXPECT_EQ(turn.wire, CorvelModel::memoryHeader + QStringLiteral("## personal/a.md\nA\n") + QStringLiteral("\n\n")
                             + QStringLiteral("[conventions]\n\n[secrets]\n\n")
                             + CorvelModel::planTurnText(QStringLiteral("do it")));
    EXPECT_EQ(std::any_cast<int>(turn.consumedStage), 42);
    // Secrets are consumed before the conventions are read, although they come after them in the
    // text.
    EXPECT_EQ(calls, (std::vector<std::string>{ "secrets:task:TOKEN", "conventions:/repo:on" }));
}

TEST(TurnComposition, AFailedSecretConsumptionFailsTheTurnBeforeAnyNoteIsRead)
{
    TurnFixture f;
    // A note that cannot be read would leave its error behind if it were read.
    files::makeDirectories(f.dir.file(QStringLiteral("personal")));
    writeFile(f.dir.file(QStringLiteral("personal/bad.md")), "\xff");
    f.model->neighbours().consumeStagedSecrets = [](CorvelModel &, std::optional<QString>,
                                                    QStringList) -> QCoro::Task<StagedSecretsBlock> {
        throw Error(QStringLiteral("locked"));
        co_return StagedSecretsBlock{};
    };
    EXPECT_THROW(f.compose(QStringLiteral("x"), f.context()), Error);
    EXPECT_EQ(f.model->memoryError(), std::nullopt);
}

TEST(MemoryBlock, SectionsSkipBlankAndUnreadableNotesAndKeepTheirOwnNewlines)
{
    TurnFixture f;
    // Saved before a.md, so the expected result also shows that notes are ordered by name.
    f.note(QStringLiteral("b.md"), QStringLiteral("\nB\n"));
    f.note(QStringLiteral("a.md"), QStringLiteral("A"));
    f.note(QStringLiteral("blank.md"), QStringLiteral(" \n\t\n"));
    // The byte 0xff is not valid UTF-8, so the note cannot be read as text; it is left out and
    // named in the memory error while the others still go in.
    writeFile(f.dir.file(QStringLiteral("personal/bad.md")), "\xff");
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QStringLiteral("P"), kKey));

    EXPECT_EQ(f.model->memoryInjectionBlock(kKey, true, true),
              CorvelModel::memoryHeader + QStringLiteral("## personal/a.md\nA\n\n## personal/b.md\n\nB\n\n\n## project notes\nP"));
    EXPECT_TRUE(f.model->memoryError()->contains(QStringLiteral("bad.md")));
    // Without a key there are no project notes to find, and a block without sections is empty, not
    // a lone header.
    EXPECT_EQ(f.model->memoryInjectionBlock(std::nullopt, false, true), QString());
    EXPECT_EQ(f.model->memoryInjectionBlock(kKey, false, true), CorvelModel::memoryHeader + QStringLiteral("## project notes\nP"));
    EXPECT_TRUE(CorvelModel::memoryHeader.endsWith(QLatin1Char('\n')));

    // The call without flags follows the model's own switches, so only the personal section
    // disappears.
    f.model->setMemoryPersonalEnabled(false);
    EXPECT_EQ(f.model->memoryInjectionBlock(kKey), CorvelModel::memoryHeader + QStringLiteral("## project notes\nP"));
}

TEST(MemoryBlock, BudgetCountsUserPerceivedCharacters)
{
    TurnFixture f;
    const QString head = CorvelModel::memoryHeader + QStringLiteral("## project notes\n");
    // What is left for the note's text once the header and section title are counted.
    const qsizetype room = CorvelModel::memoryInjectionBudget - text::graphemeCount(head);
    const QString accented = QStringLiteral("e\u0301");  // one character, two code points
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");

    // This fills the budget exactly: room - 1 letters plus one accented character. Counted by code
    // points it would be one too long and be cut.
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QString(room - 1, QLatin1Char('x')) + accented, kKey));
    const QString exact = f.model->memoryInjectionBlock(kKey, false, true);
    EXPECT_EQ(text::graphemeCount(exact), 12000);
    EXPECT_TRUE(exact.endsWith(accented));

    // One character over, at 12001. The cut keeps the first flag whole and drops the second, then
    // adds the 35 characters of the marker outside the budget, which makes 12035.
    ASSERT_TRUE(f.model->setProjectMemoryNotes(QString(room - 1, QLatin1Char('x')) + flag + flag, kKey));
    const QString cut = f.model->memoryInjectionBlock(kKey, false, true);
    const QString marker = QStringLiteral("\n\u2026(memory truncated to 12000 chars)");
    EXPECT_EQ(text::graphemeCount(marker), 35);
    EXPECT_EQ(text::graphemeCount(cut), 12035);
    EXPECT_TRUE(cut.endsWith(flag + marker));
    EXPECT_FALSE(cut.endsWith(flag + flag + marker));
}

} // namespace
