// Where the keyboard lands for a person who works without the mouse: after
// a chat switch, a send, a row's menu, a sheet and the command bar, the
// focus is on a control that is shown and answers, never on nothing.

#include "WindowTestSupport.h"
#include "core/command/AppAction.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class FocusLandingWindow : public CorvelWindowFixture
{
protected:
    FocusLandingWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-focus-landing-"))) {}

    // What holds the keyboard, for a failure's message.
    std::string where()
    {
        QQuickItem *focused = window->activeFocusItem();
        if (!focused)
            return "(nothing)";
        return QStringLiteral("%1 [%2]%3%4")
                .arg(focused->objectName(), QString::fromLatin1(focused->metaObject()->className()),
                     focused->isVisible() ? QString() : QStringLiteral(" hidden"),
                     focused->isEnabled() ? QString() : QStringLiteral(" disabled"))
                .toStdString();
    }

    void chatsNamed(std::initializer_list<const char *> titles)
    {
        for (const char *title : titles) {
            QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
            QCoro::waitFor(model->renameChat(*model->activeChatID(), QString::fromLatin1(title), CommandOrigin::Sidebar,
                                             Uuid::create()));
        }
    }

    // Opens the row's menu from the keyboard and moves down to the item.
    void chooseFromRowMenu(const QString &row, const QString &menu, const QString &item)
    {
        ASSERT_TRUE(shows(row));
        QQuickItem *rowItem = visibleNamed(row);
        bringIntoView(rowItem);
        rowItem->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Menu);
        ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(menu); }));
        for (int i = 0; i < 30 && focusedName() != item; ++i)
            QTest::keyClick(window, Qt::Key_Down);
        ASSERT_EQ(focusedName(), item);
        QTest::keyClick(window, Qt::Key_Return);
    }
};

} // namespace

// Ctrl+] and Ctrl+[ change the chat under the message field: the cursor
// stays in the field, so typing goes on in the chat now shown.
TEST_F(FocusLandingWindow, AChatSwitchFromTheKeyboardKeepsTheCursorInTheMessageField)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("switch")));
    chatsNamed({ "First", "Second" });
    QCoro::waitFor(model->openThreadID(model->chatThreads().first().id, CommandOrigin::Menu));
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("draftField")));
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << where();
    const auto first = model->activeChatID();
    for (const Qt::Key key : { Qt::Key_BracketRight, Qt::Key_BracketLeft }) {
        const auto before = model->activeChatID();
        QTest::keyClick(window, key, Qt::ControlModifier);
        ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() != before; }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        EXPECT_EQ(focusedName(), QStringLiteral("draftField")) << where();
    }
    EXPECT_EQ(model->activeChatID(), first);
    typeText(QStringLiteral("Go on"));
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Go on"); }))
            << model->composerDraft().toStdString();
}

// A chat renamed from its row's menu, or the rename cancelled with Escape,
// leaves the keyboard on the row, under its new title.
TEST_F(FocusLandingWindow, AChatRenamedFromItsRowsMenuKeepsTheKeyboardOnTheRow)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("rows")));
    chatsNamed({ "First", "Second" });
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_NO_FATAL_FAILURE(chooseFromRowMenu(QStringLiteral("chatRow:First"), QStringLiteral("chatMenu"),
                                              QStringLiteral("chatMenuRename")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("renameSheet")); }));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("renameSheet")); }));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("chatRow:First"); })) << "after Escape: " << where();

    ASSERT_NO_FATAL_FAILURE(chooseFromRowMenu(QStringLiteral("chatRow:First"), QStringLiteral("chatMenu"),
                                              QStringLiteral("chatMenuRename")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("renameSheet")); }));
    ASSERT_NO_FATAL_FAILURE(clearField(QStringLiteral("renameField")));
    typeText(QStringLiteral("Third"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("renameSheet")); }));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("chatRow:Third"); })) << "after rename: " << where();
}

// Send pressed with Space empties the draft and goes off until the next
// message is typed: the cursor goes into the message field, where that
// message is typed, rather than nowhere.
TEST_F(FocusLandingWindow, SendPressedFromTheKeyboardPutsTheCursorInTheMessageField)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("sendbutton")));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("draftField")));
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    click(draft);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, draft, QStringLiteral("Tidy the readme"), options.waitMs));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Tidy the readme"); }));
    QQuickItem *send = visibleNamed(QStringLiteral("sendButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return send->isEnabled(); }));
    send->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->chatMessages().size() == 2 && model->liveTurnId() == std::nullopt; }));
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << where();
    typeText(QStringLiteral("And the licence"));
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("And the licence"); }))
            << model->composerDraft().toStdString();
}

// A screen chosen from the command bar leaves the control the bar was
// opened from behind, hidden: the bar's field, hidden as it closes, keeps
// none of the keyboard, so what is typed next neither goes into it nor
// opens the bar again.
TEST_F(FocusLandingWindow, AScreenChosenFromTheCommandBarLeavesNoKeysToItsHiddenField)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("bar")));
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(shows(QStringLiteral("homeNewTask")));
    visibleNamed(QStringLiteral("homeNewTask"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.commandFocused(); }));
    typeText(QStringLiteral("Settings"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("paletteRow0")) != nullptr; }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !shell.showsPalette() && shell.selectionRaw() == QStringLiteral("settings"); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    spinEventsFor(50);
    QQuickItem *focused = window->activeFocusItem();
    EXPECT_TRUE(!focused || focused->isVisible()) << where();

    typeText(QStringLiteral("abc"));
    spinEventsFor(50);
    EXPECT_EQ(shell.commandText(), QString());
    EXPECT_FALSE(shell.showsPalette());
}

// Stop hides as the chat's turn ends: a keyboard left on it goes into the
// message field, where typing goes on, rather than stay on a control no one
// sees.
TEST_F(FocusLandingWindow, AKeyboardOnStopGoesToTheMessageFieldAsTheTurnEnds)
{
    const QString gate = base + QStringLiteral("/turn-ends");
    turnsEndOnceThere(gate);
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("stop")));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("draftField")));
    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    click(draft);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, draft, QStringLiteral("Tidy the docs"), options.waitMs));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return model->liveTurnId().has_value(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("stopButton")) != nullptr; }));
    QQuickItem *stop = visibleNamed(QStringLiteral("stopButton"));
    stop->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_EQ(focusedName(), QStringLiteral("stopButton"));

    writeFile(gate, QByteArray());
    ASSERT_TRUE(spinEventsUntil([&] { return !model->liveTurnId() && !stop->isVisible(); }));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << where();
    typeText(QStringLiteral("Next"));
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Next"); }))
            << model->composerDraft().toStdString();
}

// A chat opened while its project's folder is gone takes no text: the
// keyboard meant for its message field lands on the banner's Locate…, from
// the screen's shortcut and from the command bar alike, and goes back into
// the field once the folder is found again, located or put back.
TEST_F(FocusLandingWindow, AChatWhoseFolderIsGoneGivesTheKeyboardToLocateUntilTheFolderIsFound)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("moving")));
    chatsNamed({ "Moving on" });
    const ProjectRecord moving = *model->selected();
    const Uuid movingChat = *model->activeChatID();
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("staying")));
    const QString away = QFileInfo(moving.canonicalRoot).path() + QStringLiteral("/moved");
    const auto keyboardOn = [&](const QString &name) {
        return spinEventsUntil([&] {
            QQuickItem *focused = window->activeFocusItem();
            return focusedName() == name && focused->isVisible() && focused->isEnabled();
        });
    };
    const auto comeBack = [] {
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    };

    // From the command bar, out of another project's message field.
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("draftField")));
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(keyboardOn(QStringLiteral("draftField"))) << where();
    ASSERT_TRUE(QDir().rename(moving.canonicalRoot, away));
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.commandFocused(); }));
    typeText(QStringLiteral("Moving on"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("paletteRow0")) != nullptr; }));
    // The chat shows as soon as it is chosen, but the bar's open ends only
    // once the choice is on record, and then shows the projects screen: a
    // screen switched to before that is switched back under the next step.
    // Its last record is watched from before the choice, so neither a fast
    // open nor a record made after it can hide it.
    const QString chatChosen =
            QStringLiteral("Dispatched: ") + AppAction(action::SelectChatThread{ movingChat }).qualifiedDescription();
    bool chatOpened = false;
    {
        QObject watch;
        QObject::connect(model.get(), &CorvelModel::lastDispatchChanged, &watch,
                         [&] { chatOpened = chatOpened || model->lastDispatch() == chatChosen; });
        QTest::keyClick(window, Qt::Key_Return);
        ASSERT_TRUE(spinEventsUntil([&] { return model->selectedID() == moving.id && !shell.showsPalette(); }));
        EXPECT_TRUE(keyboardOn(QStringLiteral("locateFolder"))) << "from the command bar: " << where();
        ASSERT_TRUE(spinEventsUntil([&] { return chatOpened; })) << model->lastDispatch().toStdString();
    }
    ASSERT_EQ(shell.selectionRaw(), QStringLiteral("projects"));
    EXPECT_TRUE(keyboardOn(QStringLiteral("locateFolder"))) << "once the chat is open: " << where();

    // Put back while the person is on another screen: the field takes it again.
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("home"); }));
    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(keyboardOn(QStringLiteral("locateFolder"))) << "from the screen's shortcut: " << where();
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(keyboardOn(QStringLiteral("removeMissingProject"))) << where();
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(keyboardOn(QStringLiteral("locateFolder"))) << "from the message field's shortcut: " << where();
    ASSERT_TRUE(QDir().rename(away, moving.canonicalRoot));
    comeBack();
    EXPECT_TRUE(keyboardOn(QStringLiteral("draftField"))) << "put back: " << where();

    // Located from the keyboard through the folder panel.
    ASSERT_TRUE(QDir().rename(moving.canonicalRoot, away));
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("home"); }));
    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(keyboardOn(QStringLiteral("locateFolder"))) << where();
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("folderPanelPath"); })) << where();
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    typeText(away);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return openedFolderPanel()->property("typedPath").toString().isEmpty(); }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return model->selected() && model->selected()->canonicalRoot == away; }));
    EXPECT_TRUE(keyboardOn(QStringLiteral("draftField"))) << "located: " << where();
    typeText(QStringLiteral("Back at it"));
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Back at it"); }))
            << model->composerDraft().toStdString();
}
