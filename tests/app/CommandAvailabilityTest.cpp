/*
 * Checks which workspace commands are offered for a given state, by building
 * CommandAvailabilityInputs and asking isAvailable about one command at a time. Fixture::ready()
 * supplies a state in which the ordinary commands work, and the tests change one field after
 * another, so the order of statements inside a test matters. Optional arguments to isAvailable
 * name a target project, a target chat or a file path in place of the current selection. The last
 * tests cover the texts shown to the user: why checks can't run, and what a destructive command
 * asks first.
 */
#include "app/CommandAvailability.h"

#include <gtest/gtest.h>

using namespace corvel;
using enum WorkspaceCommandID;
using WorkspaceCommands::isAvailable;

namespace {

// The ids are created per Fixture, so ids compared within a test must come from the same instance.
struct Fixture
{
    ProjectID a = Uuid::create();
    ProjectID b = Uuid::create();
    Uuid chat1 = Uuid::create();
    Uuid chat2 = Uuid::create();

    // Project A selected and registered with B, chat 1 active, a snapshot and a check command.
    CommandAvailabilityInputs ready() const
    {
        CommandAvailabilityInputs s;
        s.selectedID = a;
        s.registeredProjects = { a, b };
        s.hasSelectedRecord = true;
        s.activeChatID = chat1;
        // The ids are copied so that the lambda captures no this, and the returned inputs stay
        // usable after the Fixture is gone.
        const Uuid c1 = chat1, c2 = chat2;
        s.chatExists = [c1, c2](const Uuid &id) { return id == c1 || id == c2; };
        s.hasCurrentSnapshot = true;
        s.recipeExecutable = QStringLiteral("make");
        s.hasSendableComposerContent = true;
        return s;
    }
};

} // namespace

TEST(CommandAvailabilityTest, WithoutASelectionOnlyGlobalCommandsStay)
{
    const CommandAvailabilityInputs none;
    // A path is passed so that openFile is refused for want of a project, not for want of a file.
    for (const auto id : { newChat, toggleTerminal, sendMessage, focusComposer, openFile, runChecks, removeProject })
        EXPECT_FALSE(isAvailable(id, none, std::nullopt, std::nullopt, QStringLiteral("a.txt"))) << rawValue(id).toStdString();
    for (const auto id : { openProject, focusSearch, resetLayout, toggleSidebar, toggleInspector, copyMessage, copyMessageMarkdown })
        EXPECT_TRUE(isAvailable(id, none)) << rawValue(id).toStdString();
}

TEST(CommandAvailabilityTest, ProjectTargets)
{
    Fixture f;
    auto s = f.ready();
    EXPECT_TRUE(isAvailable(renameProject, s));
    // An explicit target must be registered, but it need not be selected: a fresh id is refused,
    // while B passes although A is the selection.
    EXPECT_FALSE(isAvailable(renameProject, s, Uuid::create()));
    EXPECT_TRUE(isAvailable(renameProject, s, f.b));
    // newChat reads the selection only.
    s.selectedID.reset();
    EXPECT_FALSE(isAvailable(newChat, s, f.b));
}

TEST(CommandAvailabilityTest, ALiveOrStartingTurnGuardsItsProjectAndChat)
{
    Fixture f;
    auto live = f.ready();
    live.liveTurnId = QStringLiteral("turn-1");
    live.liveTurnOriginProject = f.a;
    // Removing is judged by the turn's project and deleting by its chat, so chat 2 can still be
    // deleted while chat 1 has the live turn.
    live.liveTurnOriginThread = f.chat1;
    EXPECT_FALSE(isAvailable(removeProject, live, f.a));
    EXPECT_TRUE(isAvailable(removeProject, live, f.b));
    EXPECT_FALSE(isAvailable(deleteChat, live, std::nullopt, f.chat1));
    EXPECT_TRUE(isAvailable(deleteChat, live, std::nullopt, f.chat2));

    auto starting = f.ready();
    starting.liveTurnStarting = true;
    starting.startingContextProject = f.a;
    // Chat 2 is starting while chat 1 is active, which shows that the guard follows the starting
    // context and not the active chat.
    starting.startingContextThread = f.chat2;
    EXPECT_FALSE(isAvailable(removeProject, starting, f.a));
    EXPECT_TRUE(isAvailable(removeProject, starting, f.b));
    EXPECT_FALSE(isAvailable(deleteChat, starting, std::nullopt, f.chat2));
    // A starting turn without a context matches nothing.
    starting.startingContextProject.reset();
    EXPECT_TRUE(isAvailable(removeProject, starting, f.a));
}

TEST(CommandAvailabilityTest, SendingNeedsContentNoDictationAndNoTurnOfAnotherChat)
{
    Fixture f;
    auto s = f.ready();
    EXPECT_TRUE(isAvailable(sendMessage, s));
    s.voiceIsDictation = true;
    EXPECT_FALSE(isAvailable(sendMessage, s));
    s.voiceIsDictation = false;
    s.hasSendableComposerContent = false;
    EXPECT_FALSE(isAvailable(sendMessage, s));
    s.hasSendableComposerContent = true;
    // selectedChatHasLiveTurn is still unset, so this turn blocks sending and can't be stopped
    // from here; setting the flag below reverses both answers.
    s.liveTurnId = QStringLiteral("turn-1"); // in another chat
    EXPECT_FALSE(isAvailable(sendMessage, s));
    EXPECT_FALSE(isAvailable(stopTurn, s));
    s.selectedChatHasLiveTurn = true;
    EXPECT_TRUE(isAvailable(sendMessage, s));
    EXPECT_TRUE(isAvailable(stopTurn, s));
}

TEST(CommandAvailabilityTest, KeyboardApprovals)
{
    Fixture f;
    auto s = f.ready();
    EXPECT_FALSE(isAvailable(allowApproval, s));
    // What the model has not unlocked for allowing (hidden text, no destination,
    // a folded command) the keyboard cannot allow either; refusing stays open.
    s.approvalTarget = KeyboardApprovalTarget{ QStringLiteral("ap-1"), true, true, false };
    EXPECT_FALSE(isAvailable(allowApproval, s));
    EXPECT_TRUE(isAvailable(denyApproval, s));
    s.approvalTarget->allowUnlocked = true;
    EXPECT_TRUE(isAvailable(allowApproval, s));
    // Once a decision on this id is under way both answers are refused, so one approval can't be
    // decided twice.
    s.decidingApprovalIds.insert(QStringLiteral("ap-1"));
    EXPECT_FALSE(isAvailable(allowApproval, s));
    EXPECT_FALSE(isAvailable(denyApproval, s));

    auto denyOnly = f.ready();
    // The first flag is off here, and allowing stays refused even though allowUnlocked is on.
    denyOnly.approvalTarget = KeyboardApprovalTarget{ QStringLiteral("ap-2"), false, true, true };
    EXPECT_FALSE(isAvailable(allowApproval, denyOnly));
    EXPECT_TRUE(isAvailable(denyApproval, denyOnly));
}

TEST(CommandAvailabilityTest, RunChecksReasonsInOrder)
{
    // Blockers pile up in s from the weakest to the strongest, and earlier ones mostly stay set,
    // so each new text proves that its reason outranks those below it. Resetting s between steps
    // would lose that proof.
    Fixture f;
    auto s = f.ready();
    EXPECT_EQ(WorkspaceCommands::runChecksUnavailableReason(s, false), std::nullopt);
    EXPECT_EQ(WorkspaceCommands::runChecksHelp(s, false), QStringLiteral("Run the saved verification recipe"));
    // A command made only of whitespace counts as no command.
    s.recipeExecutable = QStringLiteral("   \n");
    EXPECT_EQ(WorkspaceCommands::runChecksUnavailableReason(s, false),
              QStringLiteral("Set a check command in Review → Verification first"));
    s.hasCurrentSnapshot = false;
    EXPECT_EQ(WorkspaceCommands::runChecksUnavailableReason(s, false),
              QStringLiteral("Capture changes in Review before running checks"));
    s.hasSelectedRecord = false;
    EXPECT_EQ(WorkspaceCommands::runChecksUnavailableReason(s, false), QStringLiteral("Open a project before running checks"));
    s.checkpointRestoring = true;
    s.verificationInFlight = 2;
    EXPECT_EQ(WorkspaceCommands::runChecksUnavailableReason(s, false), QStringLiteral("Checks are running; wait for the result"));
    // The count has to return to zero, or the running checks would go on hiding the restore
    // reason.
    s.verificationInFlight = 0;
    EXPECT_EQ(WorkspaceCommands::runChecksUnavailableReason(s, false),
              QStringLiteral("Wait for checkpoint restore to finish before running checks"));
    s.goalAcceptanceInFlight = true;
    EXPECT_EQ(WorkspaceCommands::runChecksUnavailableReason(s, false),
              QStringLiteral("Wait for goal acceptance to finish before running checks"));
    // The second argument alone reports running checks, with the count at zero, and outranks goal
    // acceptance and restore.
    EXPECT_EQ(WorkspaceCommands::runChecksUnavailableReason(s, true), QStringLiteral("Checks are running; wait for the result"));
    EXPECT_FALSE(isAvailable(runChecks, s));
}

TEST(CommandAvailabilityTest, ConfirmationsOfTheDestructiveCommands)
{
    const auto remove = WorkspaceCommands::confirmation(removeProject, QStringLiteral("Site"));
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->title, QStringLiteral("Remove “Site” from the workspace?"));
    EXPECT_EQ(remove->confirm, QStringLiteral("Remove"));
    // An empty name still gives a confirmation, with nothing between the quotation marks.
    const auto del = WorkspaceCommands::confirmation(deleteChat, QString());
    ASSERT_TRUE(del);
    EXPECT_EQ(del->title, QStringLiteral("Delete “”?"));
    EXPECT_EQ(del->message, QStringLiteral("The chat and its messages are deleted from Corvel. This can't be undone."));
    // Renaming a chat yields no confirmation, so an empty result means the command needs no
    // question.
    EXPECT_FALSE(WorkspaceCommands::confirmation(renameChat, QStringLiteral("x")));
}
