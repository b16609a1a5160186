/*
 * Pins down the workspace command table: how ids parse, the titles and shortcuts, the keyboard
 * reference, the menu layouts and the support mail link. One Shortcut value is written out in four
 * forms, and the parameterized suite checks those conversions on shortcuts built by hand, while
 * the plain tests read them through the table's own commands. The tests share no state and can run
 * in any order. Expected texts and totals are literals, so a deliberate change to a checked entry
 * has to be repeated here.
 */
#include "app/WorkspaceCommands.h"

#include <QtCore/QUrlQuery>

#include <gtest/gtest.h>

#include <set>

using namespace corvel;
using M = Shortcut::Modifier;

// Parsing is an exact match on the raw name, so a different case or an empty string gives no
// command. "screen.home" has the form that allShortcuts() uses for screens, which own shortcuts
// without being commands.
TEST(WorkspaceCommandIDTest, ParsesOnlyExactCaseNames)
{
    EXPECT_EQ(workspaceCommandFromRaw(QStringLiteral("newChat")), WorkspaceCommandID::newChat);
    for (const char *bad : { "NewChat", "", "screen.home", "newchat" })
        EXPECT_FALSE(workspaceCommandFromRaw(QString::fromLatin1(bad))) << bad;
}

// One shortcut and its expected text in each form. The texts are read as UTF-8.
struct ShortcutCase
{
    Shortcut shortcut;
    const char *canonical;
    const char *display;
    const char *spoken;
    const char *sequence;
};

// GoogleTest finds this by its name and signature and uses it to show the parameter of a failing
// case, which would otherwise print as raw bytes.
void PrintTo(const ShortcutCase &c, std::ostream *os)
{
    *os << c.canonical;
}

class ShortcutFormsTest : public testing::TestWithParam<ShortcutCase>
{
};

// The canonical form names the modifiers as stored, in the order ctrl, opt, shift, cmd, with the
// key in lower case. The other three name the keys of this keyboard: command becomes Ctrl and
// comes first, control becomes Super and comes last. So control with command on "s" is
// "ctrl+cmd+s" but displays as "Ctrl+Super+S". A key's name may differ too: "return" displays as
// Enter, yet its key sequence says Return, and Super is Meta there.
TEST_P(ShortcutFormsTest, RendersAllForms)
{
    const auto &c = GetParam();
    EXPECT_EQ(WorkspaceCommands::canonicalShortcut(c.shortcut), QString::fromUtf8(c.canonical));
    EXPECT_EQ(WorkspaceCommands::displayShortcut(c.shortcut), QString::fromUtf8(c.display));
    EXPECT_EQ(WorkspaceCommands::spokenShortcut(c.shortcut), QString::fromUtf8(c.spoken));
    EXPECT_EQ(WorkspaceCommands::keySequence(c.shortcut), QString::fromUtf8(c.sequence));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortcutFormsTest,
    testing::Values(
        ShortcutCase{ { "n", M::command }, "cmd+n", "Ctrl+N", "Control-N", "Ctrl+N" },
        // Control is the Super key here, so it never falls on Ctrl together with Command.
        ShortcutCase{ { "s", M::control | M::command }, "ctrl+cmd+s", "Ctrl+Super+S",
                      "Control-Super-S", "Ctrl+Meta+S" },
        ShortcutCase{ { "return", M::control | M::option | M::shift | M::command }, "ctrl+opt+shift+cmd+return",
                      "Ctrl+Alt+Shift+Super+Enter", "Control-Alt-Shift-Super-Enter", "Ctrl+Alt+Shift+Meta+Return" },
        ShortcutCase{ { "return", M::option | M::command }, "opt+cmd+return", "Ctrl+Alt+Enter", "Control-Alt-Enter",
                      "Ctrl+Alt+Return" },
        ShortcutCase{ { "escape", M::command }, "cmd+escape", "Ctrl+Esc", "Control-Escape", "Ctrl+Esc" },
        ShortcutCase{ { ",", M::command }, "cmd+,", "Ctrl+,", "Control-,", "Ctrl+," },
        ShortcutCase{ { "space", M::command }, "cmd+space", "Ctrl+Space", "Control-Space", "Ctrl+Space" },
        ShortcutCase{ { "delete", M::command }, "cmd+delete", "Ctrl+Delete", "Control-Delete", "Ctrl+Del" },
        ShortcutCase{ { "R", M::shift | M::command }, "shift+cmd+r", "Ctrl+Shift+R", "Control-Shift-R",
                      "Ctrl+Shift+R" }));

TEST(WorkspaceCommandsTest, TitlesAndShortcutsFollowTheTable)
{
    using enum WorkspaceCommandID;
    EXPECT_EQ(WorkspaceCommands::title(removeProject), QStringLiteral("Remove from Workspace"));
    EXPECT_EQ(WorkspaceCommands::title(revealProject), QStringLiteral("Reveal in the file manager"));
    EXPECT_EQ(WorkspaceCommands::title(revealFile), QStringLiteral("Reveal in the file manager"));
    EXPECT_EQ(WorkspaceCommands::title(focusSearch), QStringLiteral("Search Workspace"));
    // A hint is the display form of the command's shortcut, hence Enter and not Return.
    EXPECT_EQ(WorkspaceCommands::hintShortcut(approveSnapshot), QStringLiteral("Ctrl+Shift+Enter"));
    EXPECT_EQ(WorkspaceCommands::hintShortcut(stopTurn), QStringLiteral("Ctrl+Shift+."));
    // A command without a shortcut gives an empty result, which callers have to test before using
    // it.
    EXPECT_FALSE(WorkspaceCommands::shortcut(toggleTerminal));
    EXPECT_FALSE(WorkspaceCommands::hintShortcut(reviewPlan));
    EXPECT_EQ(WorkspaceCommands::togglePinTitle(true), QStringLiteral("Unpin"));
    EXPECT_EQ(WorkspaceCommands::togglePinTitle(false), QStringLiteral("Pin"));

    int withShortcut = 0;
    for (const auto id : allWorkspaceCommands()) {
        EXPECT_FALSE(WorkspaceCommands::title(id).isEmpty()) << rawValue(id).toStdString();
        withShortcut += WorkspaceCommands::shortcut(id) ? 1 : 0;
        // Checked for each id in both directions: these two commands are destructive, and no other
        // may become so unnoticed.
        EXPECT_EQ(WorkspaceCommands::isDestructive(id), id == removeProject || id == deleteChat);
    }
    // Giving one more command a shortcut changes this total and also the 23 in the test of
    // distinct shortcuts, which is these 16 and the seven screens.
    EXPECT_EQ(withShortcut, 16);
}

TEST(WorkspaceCommandsTest, SpokenLabelAddsTheShortcutOnlyWhenThereIsOne)
{
    // Without a shortcut the label comes back unchanged, with no trailing comma.
    EXPECT_EQ(WorkspaceCommands::spokenLabel(QStringLiteral("Allow"), WorkspaceCommandID::revealProject),
              QStringLiteral("Allow"));
    EXPECT_EQ(WorkspaceCommands::spokenLabel(QStringLiteral("Allow"), WorkspaceCommandID::allowApproval),
              QStringLiteral("Allow, Control-Shift-A"));
    EXPECT_EQ(WorkspaceCommands::spokenLabel(QStringLiteral("Approve"), WorkspaceCommandID::approveSnapshot),
              QStringLiteral("Approve, Control-Shift-Enter"));
}

TEST(WorkspaceCommandsTest, EveryAssignedShortcutIsDistinctAndFree)
{
    const auto all = WorkspaceCommands::allShortcuts();
    // Stops the test on a wrong size, since front() and back() on an empty list are undefined.
    ASSERT_EQ(all.size(), 23u);
    EXPECT_EQ(all.front(), (ShortcutOwner{ QStringLiteral("newChat"), QStringLiteral("cmd+n") }));
    EXPECT_EQ(all.back(), (ShortcutOwner{ QStringLiteral("screen.settings"), QStringLiteral("cmd+7") }));
    EXPECT_EQ(WorkspaceCommands::reservedShortcuts().size(), 18);
    std::set<QString> seen;
    for (const auto &s : all) {
        // insert() reports false for a value already in the set, so a shortcut with two owners
        // fails here. Comparing canonical forms makes "R" and "r" with the same modifiers count as
        // one.
        EXPECT_TRUE(seen.insert(s.canonical).second) << s.canonical.toStdString();
        EXPECT_FALSE(WorkspaceCommands::reservedShortcuts().contains(s.canonical)) << s.canonical.toStdString();
    }
    // The settings and guide shortcuts are the platform's own, so they are reserved.
    EXPECT_TRUE(WorkspaceCommands::reservedShortcuts().contains(
        WorkspaceCommands::canonicalShortcut(WorkspaceCommands::settingsShortcut())));
    EXPECT_TRUE(WorkspaceCommands::reservedShortcuts().contains(
        WorkspaceCommands::canonicalShortcut(WorkspaceCommands::guideShortcut())));
}

// The digit is the screen's place in the rail, from 1 for home to 7 for settings. The modifier is
// stored as command, which is what displays as Ctrl.
TEST(WorkspaceCommandsTest, ScreensTakeCtrlAndTheirPosition)
{
    EXPECT_EQ(WorkspaceCommands::screenShortcut(VudavRailDestination::home), (Shortcut{ QStringLiteral("1"), M::command }));
    EXPECT_EQ(WorkspaceCommands::screenShortcut(VudavRailDestination::settings), (Shortcut{ QStringLiteral("7"), M::command }));
    EXPECT_EQ(WorkspaceCommands::screenShortcutRangeDisplay(), QStringLiteral("Ctrl+1 … Ctrl+7"));
    EXPECT_EQ(WorkspaceCommands::settingsScreenPayload(), QStringLiteral("settings"));
}

TEST(WorkspaceCommandsTest, KeyboardReferenceRows)
{
    const auto rows = WorkspaceCommands::keyboardReference();
    ASSERT_EQ(rows.size(), 22u);
    EXPECT_EQ(rows[0], (KeyboardReferenceRow{ QStringLiteral("New Chat"), QStringLiteral("Ctrl+N") }));
    EXPECT_EQ(rows[3], (KeyboardReferenceRow{ QStringLiteral("Command Bar"), QStringLiteral("Ctrl+K") }));
    EXPECT_EQ(rows[17], (KeyboardReferenceRow{ QStringLiteral("Show/Hide Terminal"), QStringLiteral("Ctrl+`") }));
    // The seven screens share this one row instead of taking a row each.
    EXPECT_EQ(rows[18].keys, QStringLiteral("Ctrl+1 … Ctrl+7"));
    EXPECT_EQ(rows[19], (KeyboardReferenceRow{ QStringLiteral("Go to Settings"), QStringLiteral("Ctrl+,") }));
    EXPECT_EQ(rows[20], (KeyboardReferenceRow{ QStringLiteral("Open the Guide"), QStringLiteral("Ctrl+?") }));
    EXPECT_EQ(rows[21].keys, QStringLiteral("1 … 9"));
}

TEST(WorkspaceCommandsTest, LayoutsPlaceSeparatorsAndShareReviewChanges)
{
    using enum WorkspaceCommandID;
    const auto &project = WorkspaceCommands::projectMenu();
    ASSERT_EQ(project.size(), 8u);
    EXPECT_EQ(project[0], WorkspaceMenuEntry::of(openProject));
    EXPECT_EQ(project[2], WorkspaceMenuEntry::separator());
    EXPECT_EQ(project[7], WorkspaceMenuEntry::of(removeProject));
    // Looks for a command's entry anywhere in a layout. It relies on entries comparing by their
    // command, which the last check of this test confirms: if two different commands compared
    // equal, this would find commands that are not there.
    auto contains = [](const WorkspaceMenuLayout &l, WorkspaceCommandID id) {
        return std::find(l.begin(), l.end(), WorkspaceMenuEntry::of(id)) != l.end();
    };
    EXPECT_TRUE(contains(WorkspaceCommands::viewMenu(), reviewChanges));
    EXPECT_TRUE(contains(WorkspaceCommands::chatMenu(), reviewChanges));
    EXPECT_EQ(WorkspaceCommands::chatContextMenu().back(), WorkspaceMenuEntry::of(deleteChat));
    EXPECT_FALSE(WorkspaceMenuEntry::of(newChat) == WorkspaceMenuEntry::of(openChat));
}

TEST(WorkspaceCommandsTest, SupportMailCarriesVersionAndBody)
{
    const auto url = WorkspaceCommands::supportMailURL(QStringLiteral("0.1.0 (42)"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url->path(), WorkspaceCommands::supportAddress());
    const QUrlQuery query(*url);
    // The version is put in whole, so its own parentheses end up nested inside the subject's. Full
    // decoding is needed because the query holds spaces and line breaks percent-encoded.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Corvel issue (0.1.0 (42))"));
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded)
                    .startsWith(QStringLiteral("What happened, and what did you expect?\n\n")));
}
