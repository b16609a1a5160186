/*
 * Drives the composer's pickers against a real task-screen model and checks the rows, titles, help
 * texts and accessible names they expose. A choice goes in through a picker and is read back from
 * the model, while refusals are read from the composer's error line. The composer is the link
 * between the two: pickers know only the composer, and the composer holds the model. Tests
 * therefore change the model's active chat, selected project or plan state and expect the pickers
 * to follow.
 */
#include "ui/TaskScreenTestSupport.h"

#include "ui/task/RidirAravComposerModel.h"
#include "ui/task/RidirAravComposerPickers.h"
#include "model/AppNotifications.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The base fixture is constructed first, so the model already exists when the composer's
// initialiser takes its pointer. Pickers are declared after the composer and so are destroyed
// before it; keep that order, since they are handed its address.
struct PickersFixture : TaskScreenFixture, testing::Test
{
    PickersFixture()
    {
        project = selectProjectWithChat(QStringLiteral("alpha"));
        pickers.setComposer(&composer);
    }
    // The rows' keys in order, "-" for a divider, "*" after the marked one.
    static QStringList keysOf(const QVariantList &rows)
    {
        // The marker is appended to the key, so a selected row with an empty key becomes a bare
        // "*" and the same row unselected becomes an empty string. For example, a selected default
        // row, a divider and an unselected "plan" give "*", "-", "plan".
        QStringList keys;
        for (const QVariant &row : rows) {
            const QVariantMap map = row.toMap();
            if (map.value(QStringLiteral("divider")).toBool())
                keys << QStringLiteral("-");
            else
                keys << map.value(QStringLiteral("key")).toString()
                                + (map.value(QStringLiteral("selected")).toBool() ? QStringLiteral("*") : QString());
        }
        return keys;
    }
    // Dividers are skipped because a row without a key reads as an empty string and would
    // otherwise match a search for the empty key. When nothing matches, the result is an empty
    // map, so a title read from it is empty and the comparison fails instead of crashing.
    static QVariantMap rowWithKey(const QVariantList &rows, const QString &key)
    {
        for (const QVariant &row : rows)
            if (row.toMap().value(QStringLiteral("key")).toString() == key && !row.toMap().value(QStringLiteral("divider")).toBool())
                return row.toMap();
        return {};
    }

    ProjectRecord project;
    RidirAravComposerModel composer{ model.get() };
    RidirAravComposerPickers pickers;
};

} // namespace

TEST_F(PickersFixture, EffortEditsTheChatAndMarksItsOwnValueAndTheProjectScopeSaysSo)
{
    ASSERT_TRUE(model->activeChatID());
    // No entry carries a "*", so the comparison below also proves that none of these efforts is
    // marked while the inherit row is.
    const QStringList allEfforts{ u"-"_qs,     u"none"_qs, u"minimal"_qs, u"low"_qs,  u"medium"_qs,
                                  u"high"_qs, u"xhigh"_qs, u"max"_qs,     u"ultra"_qs };
    EXPECT_EQ(pickers.effortSection(), u"EFFORT \u00B7 THIS CHAT"_qs);
    EXPECT_EQ(pickers.effortHelp(), u"Reasoning effort for this chat."_qs);
    EXPECT_EQ(keysOf(pickers.effortRows()), QStringList{ u"*"_qs } + allEfforts);
    const QVariantMap inherit = pickers.effortRows().first().toMap();
    EXPECT_EQ(inherit.value(u"title"_qs).toString(), u"Inherit project default"_qs);
    EXPECT_EQ(inherit.value(u"accessibleName"_qs).toString(),
              u"Inherit project default, Follow the project's setting, or the Settings default when it has none."_qs);
    EXPECT_EQ(rowWithKey(pickers.effortRows(), u"xhigh"_qs).value(u"title"_qs).toString(), u"Extra high"_qs);

    // Nothing chosen anywhere: the label is the picker's name, not repeated as its value.
    EXPECT_EQ(pickers.effortTitle(), u"Effort"_qs);
    EXPECT_EQ(pickers.effortAccessibleName(), u"Effort"_qs);

    // Counting starts only after the earlier reads, so the total covers just the choice below. The
    // check asks for more than zero because the number of signals per choice is not fixed here.
    int changes = 0;
    QObject::connect(&pickers, &RidirAravComposerPickers::changed, [&] { ++changes; });
    wait(pickers.setEffort(u"high"_qs));
    EXPECT_EQ(model->chatReasoningEffort(), u"high"_qs);
    // The project's value must stay unset: with a chat active, the choice belongs to that chat
    // alone.
    EXPECT_FALSE(model->projectReasoningEffort());
    EXPECT_TRUE(keysOf(pickers.effortRows()).contains(u"high*"_qs));
    EXPECT_GT(changes, 0) << "the title follows a choice at once";
    EXPECT_EQ(pickers.effortAccessibleName(), u"Effort: High"_qs);

    // Without an active chat the project's default is the one edited, which
    // the next chat inherits.
    model->setActiveChatID(std::nullopt);
    EXPECT_TRUE(pickers.picksProjectScope());
    EXPECT_EQ(pickers.approvalSection(), u"THIS PROJECT \u00B7 THE NEXT CHAT INHERITS"_qs);
    EXPECT_EQ(pickers.approvalHelp(), u"Permissions for this project \u2014 the next chat inherits them."_qs);
    EXPECT_EQ(composer.chatErrorText(), QString());
}

TEST_F(PickersFixture, WithoutAProjectTheScopedPickersAreOffAndAChoiceIsRefusedOnTheErrorLine)
{
    model->setActiveChatID(std::nullopt);
    model->setSelectedID(std::nullopt);
    EXPECT_FALSE(pickers.scopedPickersEnabled());
    EXPECT_FALSE(pickers.planEnabled());
    EXPECT_EQ(pickers.effortHelp(), u"Open a project to set its reasoning effort."_qs);
    EXPECT_EQ(pickers.approvalHelp(), u"Open a project to set its permissions."_qs);

    // Each refusal has its own prefix, so text left by the previous one cannot satisfy the next
    // check. The model choice is checked right after the call, whereas effort and permissions are
    // waited for first.
    pickers.chooseModel(u"muse-small"_qs);
    EXPECT_TRUE(composer.chatErrorText().startsWith(u"Model preference refused: "_qs)) << composer.chatErrorText().toStdString();
    wait(pickers.setEffort(u"low"_qs));
    EXPECT_TRUE(composer.chatErrorText().startsWith(u"Effort refused: "_qs)) << composer.chatErrorText().toStdString();
    wait(pickers.setApproval(u"allowAll"_qs));
    EXPECT_TRUE(composer.chatErrorText().startsWith(u"Permissions refused: "_qs)) << composer.chatErrorText().toStdString();
}

TEST_F(PickersFixture, TheModelMenuOffersTheHostsListOnlyOnceKnownAndPlanReadsTheSwitch)
{
    // No list yet: a status line and Reconnect, which fetches it.
    EXPECT_TRUE(pickers.modelRows().isEmpty());
    EXPECT_EQ(pickers.modelStatusLine(), u"No runtime connected"_qs);
    EXPECT_EQ(pickers.modelHelp(), u"The model list comes from the live Muse runtime."_qs);
    EXPECT_TRUE(pickers.reconnectEnabled());
    connect();
    ASSERT_TRUE(model->runtimeConnected());
    EXPECT_EQ(pickers.modelHelp(), u"Model for this project \u2014 the list comes from the runtime."_qs);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(keysOf(pickers.modelRows()), (QStringList{ u"*"_qs, u"-"_qs, u"muse-large"_qs, u"muse-small"_qs }));
    EXPECT_EQ(pickers.modelRows().first().toMap().value(u"title"_qs).toString(), u"Muse default"_qs);

    pickers.chooseModel(u"muse-small"_qs);
    EXPECT_EQ(model->preferredModelID(), u"muse-small"_qs);
    // The default row is still first but has lost its mark, so its empty key now shows as an empty
    // string instead of "*".
    EXPECT_EQ(keysOf(pickers.modelRows()), (QStringList{ QString(), u"-"_qs, u"muse-large"_qs, u"muse-small*"_qs }));
    EXPECT_EQ(pickers.modelAccessibleName(), u"Model: "_qs + pickers.modelTitle());
    // An empty key is the default row's key, and choosing it clears the preference instead of
    // storing an empty model name.
    pickers.chooseModel(QString());
    EXPECT_FALSE(model->preferredModelID());

    EXPECT_EQ(pickers.planTitle(), u"Build"_qs);
    EXPECT_EQ(keysOf(pickers.planRows()), (QStringList{ u"build*"_qs, u"plan"_qs }));
    // While a switch is pending, its text replaces the mode's name and the picker is disabled. The
    // flag is cleared again before plan mode is set, so the later checks see the mode itself.
    model->setPlanSwitching(true);
    EXPECT_EQ(pickers.planTitle(), u"Switching\u2026"_qs);
    EXPECT_EQ(pickers.planHelp(), u"Switching\u2026"_qs);
    EXPECT_FALSE(pickers.planEnabled());
    model->setPlanSwitching(false);
    model->setPlanMode(true);
    EXPECT_EQ(pickers.planAccessibleName(), u"Plan mode: Plan"_qs);
    EXPECT_EQ(keysOf(pickers.planRows()), (QStringList{ u"build"_qs, u"plan*"_qs }));
}

// A window makes the pickers before it gives the composer its model and its
// notifications. The rows follow the model given then, once; being told
// through another notification centre is no change of theirs; and a model
// taken away no longer reaches them.
TEST_F(PickersFixture, TheRowsFollowTheModelTheComposerIsGivenAfterThemAndNothingElse)
{
    RidirAravComposerModel later;
    RidirAravComposerPickers following;
    following.setComposer(&later);
    EXPECT_EQ(following.modelTitle(), QString());
    int changes = 0;
    QObject::connect(&following, &RidirAravComposerPickers::changed, [&] { ++changes; });

    later.setModelObject(model.get());
    EXPECT_EQ(changes, 1);
    // Both pickers now read the same model, so their titles must agree; the next check rules out
    // agreement through two empty strings.
    EXPECT_EQ(following.modelTitle(), pickers.modelTitle());
    EXPECT_FALSE(following.modelTitle().isEmpty());

    AppNotificationCenter center;
    later.listen(center);
    EXPECT_EQ(changes, 1);

    // Kept so that the same chat can be restored after the model is detached.
    const auto active = model->activeChatID();
    ASSERT_TRUE(active);
    changes = 0;
    model->setActiveChatID(std::nullopt);
    EXPECT_GT(changes, 0) << "the scope follows the active chat";
    EXPECT_TRUE(following.picksProjectScope());

    later.setModelObject(nullptr);
    // Reset after the detach, so signals from the detach itself are not counted. Restoring the
    // chat is a real change from no active chat, which makes a count of zero meaningful.
    changes = 0;
    model->setActiveChatID(active);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(following.modelTitle(), QString());
}
