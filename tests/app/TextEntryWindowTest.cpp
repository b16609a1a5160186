// Text entry as people type it: an input method's composition (Chinese,
// Japanese or Korean input, dead keys) in the composer, the real window under
// the offscreen platform with fake-muse as the agent.

#include "WindowTestSupport.h"
#include "support/ChatSteps.h"
#include "model/CorvelModel.h"
#include "core/conversation/ConversationStore.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

#include <qcoro/qcorotask.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class TextEntryWindow : public CorvelWindowFixture
{
protected:
    TextEntryWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-text-entry-"))) {}

    QQuickItem *focusedDraft()
    {
        QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
        if (!draft)
            return nullptr;
        click(draft);
        if (!spinEventsUntil([&] { return window->activeFocusItem() == draft; }))
            return nullptr;
        return draft;
    }

    QString titleOf(const Uuid &chat)
    {
        const std::optional<ChatThread> thread = model->conversationStore()->thread(chat);
        return thread ? thread->title : QString();
    }
};

} // namespace

// A send while the input method still composes does not go without the
// words composed: Return, Ctrl+Return and the Send button alike.
TEST_F(TextEntryWindow, ASendWhileComposingSendsNothingAndTheComposedWordsGoWithTheMessage)
{
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    const struct {
        const char *name;
        std::function<void()> send;
    } ways[] = {
        { "Return", [&] { QTest::keyClick(window, Qt::Key_Return); } },
        { "Ctrl+Return", [&] { QTest::keyClick(window, Qt::Key_Return, Qt::ControlModifier); } },
        { "Send button", [&] { click(visibleNamed(QStringLiteral("sendButton"))); } },
    };
    int sent = 0;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        QQuickItem *draft = focusedDraft();
        ASSERT_TRUE(draft);
        typeText(QStringLiteral("Hello "));
        ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Hello "); }));
        startComposition(draft, QStringLiteral("nihao"));
        ASSERT_EQ(draft->property("preeditText").toString(), QStringLiteral("nihao"));

        way.send();
        // A send takes the draft at once.
        EXPECT_EQ(model->composerDraft(), QStringLiteral("Hello "));
        EXPECT_EQ(hostReceived(QStringLiteral("turn/start")), sent);

        commitComposition(draft, QStringLiteral("你好"));
        ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Hello 你好"); }))
                << model->composerDraft().toStdString();
        way.send();
        ++sent;
        ASSERT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("turn/start")) == sent; }));
        EXPECT_TRUE(spinEventsUntil([&] { return draft->property("text").toString().isEmpty(); }));
        const std::vector<Json> turns = hostRequests(QStringLiteral("turn/start"));
        ASSERT_EQ(turns.size(), size_t(sent));
        EXPECT_NE(turns.back().dump().find("Hello 你好"), std::string::npos) << turns.back().dump();
        // Over, not only not yet acknowledged: the next send would otherwise
        // meet this turn still starting.
        ASSERT_TRUE(spinEventsUntil([&] {
            followRealTime();
            return !model->liveTurnStarting() && !model->liveTurnId();
        }));
    }
}

// Words composed in one chat do not hold the composer of the next: the
// model's draft of the chat switched to replaces the composition, and its
// sends go.
TEST_F(TextEntryWindow, AChatSwitchWhileComposingLeavesTheNextChatSending)
{
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    const Uuid first = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    const Uuid second = QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create())).id;
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == second; }));
    QQuickItem *draft = focusedDraft();
    ASSERT_TRUE(draft);
    typeText(QStringLiteral("for second"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("for second"); }));
    QCoro::waitFor(model->selectChat(first, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return draft->property("text").toString().isEmpty(); }));

    startComposition(draft, QStringLiteral("nihao"));
    QCoro::waitFor(model->selectChat(second, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return draft->property("text").toString() == QStringLiteral("for second"); }));
    EXPECT_EQ(draft->property("preeditText").toString(), QString());

    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("turn/start")) == 1; }));
    EXPECT_NE(hostRequests(QStringLiteral("turn/start")).back().dump().find("for second"), std::string::npos);
    // The chat it was typed in keeps nothing of the composition.
    EXPECT_EQ(model->conversationStore()->draft(first), QString());
}

// Undo and redo in the composer take back and do again what was typed for
// the chat on screen, never the words of the chat or project shown before
// it: a switch to one whose draft reads the same, as two empty drafts do,
// leaves nothing to undo or redo.
TEST_F(TextEntryWindow, UndoAfterASwitchBringsBackNothingOfTheChatLeft)
{
    openProjectFolder(QStringLiteral("alpha"));
    int projects = 0;
    const struct {
        const char *name;
        std::function<void()> away;
    } switches[] = {
        { "to another project", [&] { openProjectFolder(QStringLiteral("other-%1").arg(++projects)); } },
        { "to another chat", [&] {
              QCoro::waitFor(model->newChat(CommandOrigin::Sidebar, Uuid::create()));
          } },
    };
    for (const auto &emptying : emptiedThenBack) {
        for (const auto &away : switches) {
            SCOPED_TRACE(std::string(emptying.name) + ", " + away.name);
            QQuickItem *draft = focusedDraft();
            ASSERT_TRUE(draft);
            typeText(QStringLiteral("left behind"));
            ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("left behind"); }));
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            // Undo may take the words back one at a time.
            for (int i = 0; i < 20 && !model->composerDraft().isEmpty(); ++i) {
                QTest::keyClick(window, emptying.emptyKey, emptying.emptyModifiers);
                QCoreApplication::processEvents();
            }
            ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft().isEmpty(); }))
                    << model->composerDraft().toStdString();
            const std::optional<Uuid> chatBefore = model->activeChatID();

            away.away();
            ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() != chatBefore; }));
            draft = focusedDraft();
            ASSERT_TRUE(draft);
            QTest::keyClick(window, Qt::Key_Z, emptying.backModifiers);
            QCoreApplication::processEvents();
            EXPECT_EQ(draft->property("text").toString().toStdString(), "");
            ASSERT_EQ(model->composerDraft().toStdString(), "");
            EXPECT_FALSE(draft->property("canUndo").toBool());
            EXPECT_FALSE(draft->property("canRedo").toBool());

            // What is typed here is undone and redone as typed.
            typeText(QStringLiteral("own"));
            ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("own"); }));
            QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft().isEmpty(); }))
                    << model->composerDraft().toStdString();
            QTest::keyClick(window, Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier);
            EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("own"); }))
                    << model->composerDraft().toStdString();
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(window, Qt::Key_Backspace);
            ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft().isEmpty(); }));
        }
    }
}

// What the composer writes for a key (a list continued or ended at Return, a
// command completed at Tab) is an edit that undo takes back and redo does
// again, leaving what was typed before it undoable.
TEST_F(TextEntryWindow, UndoTakesBackWhatTheComposerWroteForAKey)
{
    openProjectFolder(QStringLiteral("alpha"));
    const struct {
        const char *name;
        QString typed;
        QList<Qt::Key> keys;
        QString written;
        QString undone;
    } cases[] = {
        { "a list continued", QStringLiteral("- milk"), { Qt::Key_Return }, QStringLiteral("- milk\n- "),
          QStringLiteral("- milk") },
        { "a list ended", QStringLiteral("- milk"), { Qt::Key_Return, Qt::Key_Return }, QStringLiteral("- milk\n"),
          QStringLiteral("- milk\n- ") },
        { "a command completed", QStringLiteral("/hel"), { Qt::Key_Tab }, QStringLiteral("/help"),
          QStringLiteral("/hel") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QQuickItem *draft = focusedDraft();
        ASSERT_TRUE(draft);
        typeText(c.typed);
        ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == c.typed; }));
        for (const Qt::Key key : c.keys)
            QTest::keyClick(window, key);
        ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == c.written; }))
                << model->composerDraft().toStdString();

        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == c.undone; }))
                << model->composerDraft().toStdString();
        EXPECT_EQ(draft->property("text").toString().toStdString(), c.undone.toStdString());
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == c.written; }))
                << model->composerDraft().toStdString();
        // And what was typed before is still there to undo.
        for (int i = 0; i < 20 && !model->composerDraft().isEmpty(); ++i) {
            QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(model->composerDraft().toStdString(), "");

        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Backspace);
        ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft().isEmpty(); }));
    }
}

// Return in a rename sheet while the input method still composes saves
// nothing without the words composed: the sheet stays open, and once they
// are picked, Return saves the name with them.
TEST_F(TextEntryWindow, ARenameWhileComposingWaitsForTheComposedWords)
{
    openProjectFolder(QStringLiteral("alpha"));
    const Uuid chat = QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create())).id;
    clickNamed(QStringLiteral("chatActionsButton"));
    clickNamed(QStringLiteral("renameChatAction"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("renameChatSheet")); }));
    clearField(QStringLiteral("renameChatField"));
    typeInto(QStringLiteral("renameChatField"), QStringLiteral("Plan "));
    QQuickItem *field = visibleNamed(QStringLiteral("renameChatField"));
    ASSERT_TRUE(field);
    startComposition(field, QStringLiteral("nihao"));
    ASSERT_EQ(field->property("preeditText").toString(), QStringLiteral("nihao"));

    QObject *sheet = objectsNamed(QStringLiteral("renameChatSheet")).value(0);
    ASSERT_TRUE(sheet);
    QTest::keyClick(window, Qt::Key_Return);
    // A save would have started at once.
    EXPECT_FALSE(sheet->property("saving").toBool());
    QCoreApplication::processEvents();
    EXPECT_TRUE(popupOpen(QStringLiteral("renameChatSheet")));
    EXPECT_NE(titleOf(chat), QStringLiteral("Plan"));

    commitComposition(field, QStringLiteral("你好"));
    ASSERT_EQ(textOf(QStringLiteral("renameChatField")), QStringLiteral("Plan 你好"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("renameChatSheet")); }));
    EXPECT_TRUE(spinEventsUntil([&] { return titleOf(chat) == QStringLiteral("Plan 你好"); }))
            << titleOf(chat).toStdString();
}

// An agent's question coming in while the person composes the first words
// of a message leaves the keyboard, and the composition, in the composer.
TEST_F(TextEntryWindow, AQuestionComingInWhileComposingLeavesTheComposition)
{
    ASSERT_NO_FATAL_FAILURE(liveTurnInANewChat(QStringLiteral("kappa"), QStringLiteral("session-k")));
    QQuickItem *draft = focusedDraft();
    ASSERT_TRUE(draft);
    startComposition(draft, QStringLiteral("nihao"));

    UserInputQuestion name;
    name.id = QStringLiteral("name");
    name.question = QStringLiteral("Who reviews it?");
    UserInputPrompt prompt;
    prompt.userInputId = QStringLiteral("q-2");
    prompt.sessionId = QStringLiteral("session-k");
    prompt.questions = { name };
    model->setPendingUserInputs({ prompt });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("userInputAnswer-name")) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_EQ(window->activeFocusItem(), draft) << focusedName().toStdString();
    EXPECT_EQ(draft->property("preeditText").toString(), QStringLiteral("nihao"));

    commitComposition(window->activeFocusItem(), QStringLiteral("你好"));
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("你好"); }))
            << model->composerDraft().toStdString();
}

// A paste that holds half of a surrogate pair (an emoji a terminal cut in
// two) reaches the agent as the transcript shows it: the half that has no
// form of its own as U+FFFD, never as a question mark, which would read
// as punctuation or a glob; everything around it as typed.
TEST_F(TextEntryWindow, APastedHalfCharacterReachesTheAgentAsTheTranscriptShowsIt)
{
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    QQuickItem *draft = focusedDraft();
    ASSERT_TRUE(draft);
    const QString pasted = QStringLiteral("rm build") + QChar(0xD83D) + QStringLiteral(" \u05E9\u05DC\u05D5\u05DD e\u0301 ")
            + QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F44D\U0001F3FD");
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == pasted; })) << model->composerDraft().toStdString();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("turn/start")) == 1; }));

    QString shown = pasted;
    shown[8] = QChar::ReplacementCharacter;
    const Json params = hostRequests(QStringLiteral("turn/start")).back();
    EXPECT_EQ(params["input"][0]["text"].get<std::string>(), shown.toStdString());
    EXPECT_EQ(params["displayText"].get<std::string>(), shown.toStdString());
    EXPECT_TRUE(spinEventsUntil([&] { return userTexts(model->chatMessages()) == QStringList{ shown }; }))
            << userTexts(model->chatMessages()).join(u'|').toStdString();
}
