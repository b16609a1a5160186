/*
 * Drives the chat screen's objects directly: a test sets state on one shared application model, or
 * scripts the messages the host sends, and then checks what the screen, its composer and its menus
 * would show. Commands travel the other way, from a composer, menu or notification call through
 * the screen into the model, and sometimes on to the host. Some effects are there when the call
 * returns and are checked at once; others need the event loop, so the test spins until they
 * appear. Reading an asynchronous result without spinning would see the old state.
 */
#include "ui/TaskScreenTestSupport.h"

#include "classic/ProjectChatComposer.h"
#include "classic/ProjectChatMenus.h"
#include "classic/ProjectChatModel.h"
#include "core/prefs/PreferenceStore.h"
#include "ui/design/VudavIcon.h"
#include "ui/task/RidirArav.h"

#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// The member order matters. The draw function and the notification center exist before the screen
// that uses them, and the screen exists before the composer and the menus that hold its address.
// Destruction runs in reverse, so nothing bound to the screen outlives it.
struct ChatScreenFixture : TaskScreenFixture, testing::Test
{
    // By the time this body runs the members are all built, so the screen can subscribe to the
    // center. The tests that post window commands depend on this subscription.
    ChatScreenFixture() { screen.listen(center); }

    // Writes a one-byte file before handing out its URL, so an attachment made from it points at
    // something that exists on disk.
    QUrl fileUrl(const QString &name)
    {
        const QString path = dir.file(name);
        writeFile(path, "x");
        return QUrl::fromLocalFile(path);
    }

    // The screen's draws of the rotating prompt, which a test scripts.
    std::function<int(int bound)> draw = [](int) { return 0; };
    AppNotificationCenter center;
    // The lambda looks up the draw member each time it is called instead of copying it. A test can
    // therefore assign a new function after the screen was built and have the next rotation use
    // it.
    ProjectChatModel screen{ model.get(), [this](int bound) { return draw(bound); } };
    ProjectChatComposer composer{ &screen };
    ProjectChatMenus menus{ &screen };
};

// The label doubles as the row's id, so two rows with the same label would also share an id. The
// row gets no chat here; a caller that wants it in the active chat's feed sets threadID itself.
ThoughtRow chatThought(const QString &label, ThoughtRow::Outcome outcome, std::optional<int> ms,
                       std::optional<QString> detail = std::nullopt)
{
    ThoughtRow row;
    row.id = label;
    row.label = label;
    row.outcome = outcome;
    row.durationMs = ms;
    row.detail = detail;
    return row;
}

} // namespace

TEST(ProjectChatTexts, OutgoingMessageJoinsTheTextAndOneLinePerAttachment)
{
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/tmp/x/a.png"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/tmp/y/b.txt"));
    // An empty text adds no blank first line: one attachment alone gives just its own line. Only
    // the last part of the path is named, so /tmp/x/a.png becomes a.png and the folder is not sent
    // along.
    EXPECT_EQ(ComposerSend::outgoingMessage(QString(), { a }), QStringLiteral("[Attached: a.png]"));
    EXPECT_EQ(ComposerSend::outgoingMessage(QStringLiteral("hi"), { a, b }),
              QStringLiteral("hi\n[Attached: a.png]\n[Attached: b.txt]"));
    EXPECT_EQ(ComposerSend::outgoingMessage(QStringLiteral("hi"), {}), QStringLiteral("hi"));
}

// The draft empties at once; the attachments stay for the send, which reads
// their contents into the turn and only then takes them from the composer.
TEST_F(ChatScreenFixture, SendClearsTheDraftFirstAndTheTurnCarriesTheAttachmentsContents)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    const QString notes = dir.file(QStringLiteral("notes.txt"));
    writeFile(notes, "remember the milk");
    const QUrl a = QUrl::fromLocalFile(notes);
    // Three spaces and one file: the attachment alone is enough to make the message sendable, even
    // though the text holds nothing but blanks.
    model->setComposerDraft(QStringLiteral("   "));
    model->addComposerAttachments({ a });
    ASSERT_TRUE(composer.sendEnabled());

    // The checks that follow run before the event loop turns, so text and files must already be
    // gone when send returns. The turn itself reaches the host later, which is why the test then
    // spins until exactly one turn/start has been received.
    composer.send();
    // The files leave the composer with the text: they are this message's.
    EXPECT_EQ(model->composerDraft(), QString());
    EXPECT_TRUE(model->composerAttachments().isEmpty());
    EXPECT_FALSE(composer.sendEnabled());
    ASSERT_TRUE(spinEventsUntil([&] { return received(QStringLiteral("turn/start")) == 1; }));
    const std::vector<Json> starts = requests(QStringLiteral("turn/start"));
    ASSERT_EQ(starts.size(), 1u);
    // The whole request is searched as text, so the test does not depend on which field carries
    // the attachment. This works because neither searched string contains a character that JSON
    // would escape.
    const std::string sent = starts.front().dump();
    EXPECT_NE(sent.find("[Attached: notes.txt]"), std::string::npos) << sent;
    EXPECT_NE(sent.find("remember the milk"), std::string::npos) << sent;
    // Checked a second time now that the turn has gone out, so a send that put the files back on
    // completion would be caught.
    EXPECT_TRUE(model->composerAttachments().isEmpty());
    EXPECT_EQ(screen.chatError(), std::nullopt);
}

TEST_F(ChatScreenFixture, ATurnInAnotherChatRefusesTheSendAndKeepsDraftAndAttachments)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    const Uuid mine = activeChat();
    const Uuid elsewhere = otherChat();
    // The refusal and the status row both quote the chat by its title, so it gets a known one: the
    // expected texts contain "Refactor (alpha)".
    wait(model->renameChat(elsewhere, QStringLiteral("Refactor"), CommandOrigin::Sidebar, Uuid::create()));
    model->recordActiveChat(mine);
    model->setLiveTurnId(QStringLiteral("turn-elsewhere"));
    // The turn's origin shares the project with the active chat and differs only in the chat id.
    // Being in the same project must not be enough for the turn to count as this chat's own.
    model->setLiveTurnOrigin(TaskIdentity{ alpha.id, elsewhere, QStringLiteral("session-1") });
    model->setComposerDraft(QStringLiteral("hello"));
    const QUrl a = fileUrl(QStringLiteral("a.png"));
    model->addComposerAttachments({ a });

    EXPECT_FALSE(composer.sendEnabled());
    // The window command does not go through the disabled button, so the send path has to refuse
    // by itself. The reason is read on the next line without spinning, which means this refusal is
    // made before the call returns.
    center.post(AppNotification::corvelSendMessage);
    EXPECT_EQ(screen.chatErrorText(), QStringLiteral("A turn is already running in Refactor (alpha). Open that chat or "
                                                     "wait; your draft is still here."));
    EXPECT_EQ(model->composerDraft(), QStringLiteral("hello"));
    EXPECT_EQ(model->composerAttachments(), QList<QUrl>{ a });
    // With the host connected the offline banner is gone: the line stands on its own.
    EXPECT_FALSE(screen.showsOfflineBanner());
    EXPECT_TRUE(screen.showsStandaloneError());
    // Gives a send that was wrongly queued the chance to go out. Without this pass the count of
    // zero would hold merely because nothing had run yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(received(QStringLiteral("turn/start")), 0);

    // The status rows say where the turn runs and offer its chat.
    EXPECT_TRUE(composer.showsRunningElsewhere());
    EXPECT_TRUE(composer.showsOpenRunningChat());
    EXPECT_EQ(composer.runningElsewhereText(),
              QStringLiteral("Muse is working in Refactor (alpha). Your draft stays here until that turn finishes."));
    EXPECT_EQ(composer.workingText(), QStringLiteral("Working (live)\u2026"));
    // Opening the running chat does two things that may need the event loop: it makes that chat
    // the active one, and it clears the refusal, which no longer applies once the user is where
    // the turn runs.
    composer.openRunningChat();
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID() == elsewhere; }));
    ASSERT_TRUE(spinEventsUntil([&] { return !screen.chatError().has_value(); }));
}

TEST_F(ChatScreenFixture, ARefusedSendShowsItsReasonAndGivesTheDraftBack)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    const QUrl a = fileUrl(QStringLiteral("a.png"));
    // A goal acceptance in flight makes the model refuse the message only after the screen has
    // taken the draft. This is a different path from a turn in another chat, where the refusal
    // comes first and the draft never leaves the composer.
    model->setGoalAcceptanceInFlight(true);
    model->setComposerDraft(QStringLiteral("  first try \n"));
    model->addComposerAttachments({ a });

    // Calls the screen instead of the composer. The draft is empty straight after the call, and
    // the error arrives only after spinning, so there is a moment in which the composer holds
    // neither text nor reason.
    screen.send();
    EXPECT_EQ(model->composerDraft(), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return screen.chatError().has_value(); }));
    EXPECT_TRUE(screen.chatErrorText().startsWith(QStringLiteral("Send refused: "))) << screen.chatErrorText().toStdString();
    EXPECT_TRUE(screen.showsStandaloneError());
    // The draft comes back trimmed: "  first try \n" returns as "first try". It is waited for
    // separately, because the error may become visible before the text has been put back.
    ASSERT_TRUE(spinEventsUntil([&] { return model->composerDraft() == QStringLiteral("first try"); }));
    EXPECT_EQ(model->composerAttachments(), QList<QUrl>{ a });
}

TEST_F(ChatScreenFixture, ARefusedSendWithoutAChatStillGivesTheDraftBack)
{
    // No project, so no chat: the message was typed into the no-chat composer.
    const QUrl a = fileUrl(QStringLiteral("a.png"));
    model->setComposerDraft(QStringLiteral("keep me"));
    model->addComposerAttachments({ a });
    ASSERT_FALSE(model->activeChatID());

    screen.send();
    // One wait serves all the checks here: once the error is visible, the draft and the file are
    // expected to be back as well.
    ASSERT_TRUE(spinEventsUntil([&] { return screen.chatError().has_value(); }));
    EXPECT_EQ(screen.chatErrorText(), QStringLiteral("Send refused: That project is no longer available."));
    EXPECT_EQ(model->composerDraft(), QStringLiteral("keep me"));
    EXPECT_EQ(model->composerAttachments(), QList<QUrl>{ a });
    // Offline, the banner carries the line and the standalone one stays hidden.
    EXPECT_TRUE(screen.showsOfflineBanner());
    EXPECT_FALSE(screen.showsStandaloneError());
}

TEST_F(ChatScreenFixture, ErrorLinesAreAnnouncedOnlyWhenTheyChangeToAText)
{
    QStringList said;
    // Collects what a screen reader would be told. The list is compared without spinning, so the
    // announcements have to be made while the setters run.
    QObject::connect(&screen, &ProjectChatModel::announce, [&](const QString &text) { said.append(text); });
    screen.setChatError(QStringLiteral("one"));
    screen.setChatError(QStringLiteral("one"));
    screen.setChatError(QStringLiteral("two"));
    screen.setChatError(std::nullopt);
    // An error about saving goes through the same announcement as a chat error. Of the five calls,
    // the repeated "one" and the clearing stay silent, which leaves three lines in the order they
    // were set.
    model->setPersistenceError(QStringLiteral("disk full"));
    EXPECT_EQ(said, (QStringList{ QStringLiteral("Error: one"), QStringLiteral("Error: two"),
                                   QStringLiteral("Error: disk full") }));
}

TEST_F(ChatScreenFixture, StopInterruptsOnlyTheTurnItWasAimedAt)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    model->setLiveTurnOrigin(TaskIdentity{ alpha.id, activeChat(), QStringLiteral("session-1") });
    model->setLiveTurnId(QStringLiteral("turn-A"));
    EXPECT_TRUE(composer.showsStop());
    // A turn in this very chat must not block sending by itself. A disabled send is accepted here
    // only if there is nothing to send, which is what the second half of the condition allows for.
    EXPECT_TRUE(composer.sendEnabled() || !model->hasSendableComposerContent());
    EXPECT_FALSE(composer.showsRunningElsewhere());

    // The stop is aimed at turn-A, but the live turn becomes turn-B before the event loop has run.
    // When the queued interrupt gets its turn it has to notice the change and send nothing, or it
    // would cut off a turn the user never asked to stop.
    composer.stop();
    model->setLiveTurnId(QStringLiteral("turn-B"));
    // Two passes let work that queues further work come through as well, so a count of zero means
    // the stop was dropped and not that it was still waiting.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(received(QStringLiteral("turn/interrupt")), 0);

    // The same call with turn-B still live throughout does reach the host, which shows that the
    // first one was held back by the changed turn and not by a missing precondition.
    composer.stop();
    ASSERT_TRUE(spinEventsUntil([&] { return received(QStringLiteral("turn/interrupt")) == 1; }));
}

TEST_F(ChatScreenFixture, TheTerminalPanelFollowsEachProjectsRecordAndTheToggleCommand)
{
    // No project: the command changes nothing.
    center.post(AppNotification::corvelToggleTerminal);
    EXPECT_FALSE(screen.showTerminal());
    EXPECT_FALSE(screen.showsTerminalStrip());

    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    // The command opens the panel and records that under alpha's id in the model. The screen reads
    // this record again whenever the selected project changes, so moving to beta shows a closed
    // panel and coming back shows an open one.
    center.post(AppNotification::corvelToggleTerminal);
    EXPECT_TRUE(screen.showTerminal());
    EXPECT_TRUE(model->terminalExpanded(alpha.id));

    const ProjectRecord beta = addAndLoad(QStringLiteral("beta"));
    wait(model->select(beta.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_FALSE(screen.showTerminal()) << "nothing recorded for beta";
    wait(model->select(alpha.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(screen.showTerminal());

    // Closing ends the shell; collapsing keeps it.
    ASSERT_NE(screen.terminalSession(), nullptr);
    // Hiding the panel leaves alpha's session in the model's map, so its shell can be shown again.
    // The panel is reopened before closeTerminal, so that closing is tried on a visible terminal
    // and has both the session and the expanded record to remove.
    screen.setShowTerminal(false);
    EXPECT_TRUE(model->terminalSessions().contains(alpha.id));
    screen.setShowTerminal(true);
    screen.closeTerminal();
    EXPECT_FALSE(screen.showTerminal());
    EXPECT_FALSE(model->terminalSessions().contains(alpha.id));
    EXPECT_FALSE(model->terminalExpanded(alpha.id));
}

TEST_F(ChatScreenFixture, WindowCommandsFocusTheComposerAndOpenThePlanSheetOnlyWithAPlan)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    center.post(AppNotification::corvelFocusComposer);
    EXPECT_TRUE(screen.composerFocused());

    // With no pending plan the command must leave the sheet shut; the same command opens it once a
    // plan is set. The plan made here names alpha and the active chat, so it belongs to what the
    // screen is showing.
    center.post(AppNotification::corvelReviewPlan);
    EXPECT_FALSE(screen.reviewingPlan());
    model->setPendingPlan(PendingPlan{ Uuid::create(), QStringLiteral("1. do it"), QStringLiteral("make a plan"),
                                       QStringLiteral("turn-1"), alpha.id.text(), activeChat(), Date() });
    center.post(AppNotification::corvelReviewPlan);
    EXPECT_TRUE(screen.reviewingPlan());
}

TEST_F(ChatScreenFixture, ThePromptAlwaysRotatesToAnotherOfTheFive)
{
    // Five prompts leave four others to move to, so draws 0 to 3 are tried in turn. Even a draw of
    // 0 has to lead to a different prompt, and the index has to stay within 0 to 4 wherever the
    // previous round left it.
    for (int r = 0; r < 4; ++r) {
        draw = [r](int) { return r; };
        const int before = screen.promptIndex();
        screen.rotatePrompt();
        EXPECT_NE(screen.promptIndex(), before);
        EXPECT_GE(screen.promptIndex(), 0);
        EXPECT_LT(screen.promptIndex(), 5);
    }
    // The key pairs the project with the chat, and a hyphen takes the place of whichever is
    // absent. With neither selected it reads "-/-".
    EXPECT_EQ(composer.rotationKey(), QStringLiteral("-/-"));
    model->setRuntimeConnected(true);
    EXPECT_EQ(composer.placeholder(), ProjectChatModel::composerPrompts().at(screen.promptIndex()));
    // Losing the connection replaces the prompt in the placeholder with the offline hint. The help
    // of the send button still speaks of the empty draft, so that reason is the one given when
    // both apply.
    model->setRuntimeConnected(false);
    EXPECT_EQ(composer.placeholder(), QStringLiteral("Offline \u2014 open the model menu to reconnect."));
    EXPECT_FALSE(composer.sendEnabled());
    EXPECT_EQ(composer.sendHelp(), QStringLiteral("Send is disabled \u2014 type a message or attach a file first."));
}

TEST_F(ChatScreenFixture, MovingToAnotherChatOrProjectShowsAnotherPrompt)
{
    model->setRuntimeConnected(true);
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    const ProjectRecord beta = selectProjectWithChat(QStringLiteral("beta"));
    const Uuid betaChat = activeChat();
    const Uuid betaOther = otherChat();
    // Lets rotations caused by the setup finish before the draws are scripted. A late one would
    // use up a scripted draw and shift the alternation for the moves that follow.
    QCoreApplication::processEvents();
    // Offsets that, drawn twice for one move, would come back to where they began.
    int drawn = 0;
    // Alternates 1, 2, 1, 2. If a draw steps one place further than its number, these are steps of
    // two and three, together five, a full round of the prompts. A screen that rotated twice for
    // one move would then show the old prompt again and fail the check.
    draw = [&](int) { return ++drawn % 2 ? 1 : 2; };
    // The moves cover a change to another project, a change back, and two changes of chat inside
    // beta. The last two look up the active chat when they run, so they switch to the other one
    // whichever chat selecting beta brought up.
    const std::function<void()> moves[] = {
        [&] { wait(model->select(alpha.id, CommandOrigin::Sidebar, Uuid::create())); },
        [&] { wait(model->select(beta.id, CommandOrigin::Sidebar, Uuid::create())); },
        [&] { wait(model->selectChat(activeChat() == betaChat ? betaOther : betaChat, CommandOrigin::Sidebar, Uuid::create())); },
        [&] { wait(model->selectChat(activeChat() == betaChat ? betaOther : betaChat, CommandOrigin::Sidebar, Uuid::create())); },
    };
    for (const auto &move : moves) {
        const QString before = composer.placeholder();
        const int index = screen.promptIndex();
        const QString key = composer.rotationKey();
        move();
        // The result is not checked here, because the wait only gives the rotation time to happen.
        // If it never does, the comparison of the placeholders below fails and says which key was
        // being left.
        spinEventsUntil([&] { return screen.promptIndex() != index; });
        ASSERT_NE(composer.rotationKey().toStdString(), key.toStdString());
        EXPECT_NE(composer.placeholder().toStdString(), before.toStdString()) << "leaving " << key.toStdString();
    }
}

TEST_F(ChatScreenFixture, ContextBarNamesProjectBranchAndActiveChat)
{
    EXPECT_FALSE(screen.hasProject());
    EXPECT_EQ(screen.breadcrumbLabel(), QString());
    // Without a project the question falls back to "this project" where the name would stand.
    EXPECT_EQ(screen.emptyQuestion(), QStringLiteral("What should we build today in this project?"));

    selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = activeChat();
    wait(model->renameChat(chat, QStringLiteral("Design"), CommandOrigin::Sidebar, Uuid::create()));
    // A copy is taken after the rename, so its updatedAt is the time the breadcrumb should measure
    // from. The clock is then moved on by five minutes, so that the two times differ.
    const ChatThread thread = *screen.activeThread();
    clock.advance(std::chrono::minutes(5));
    model->setSelectedBranch(QStringLiteral("main"));
    // Cuts off the fixed lead-in to keep only the relative time. The breadcrumb uses the same time
    // with a comma before it instead of the dot, so the remainder can be reused in the expected
    // label.
    const QString relative = screen.lastActivityText().mid(QStringLiteral("\u00B7 last activity ").size());
    EXPECT_FALSE(relative.isEmpty());
    // Measured on the model's clock, not the system's.
    EXPECT_EQ(relative, RidirArav::relativeLastActivity(thread.updatedAt, clock.now()));
    EXPECT_EQ(screen.breadcrumbLabel(),
              QStringLiteral("alpha, on branch main, Design, last activity ") + relative);
    EXPECT_EQ(screen.emptyQuestion(), QStringLiteral("What should we build today in alpha?"));

    // An active chat that is not among the project's chats has no part.
    model->setSelectedBranch(std::nullopt);
    // The random id belongs to no chat of alpha. With the branch cleared too, title and activity
    // time both drop out and the label shrinks to the project name, with no stray commas left
    // behind.
    model->setActiveChatID(Uuid::create());
    EXPECT_FALSE(screen.hasActiveThread());
    EXPECT_EQ(screen.breadcrumbLabel(), QStringLiteral("alpha"));
}

TEST_F(ChatScreenFixture, AnotherProjectIsNeverDrawnWithTheChatOrBranchOfTheOneLeft)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    // Gives alpha a message of its own, so that a conversation carried over to the next project
    // would be visible in the drawings recorded below.
    model->conversationStore()->appendToThread(activeChat(), ChatMessage::Role::User, QStringLiteral("alpha only"));
    model->refreshChat();

    // Selected or added, each new project is no repository and has no chat;
    // its changes, checkpoints and branch are read after the selection has
    // moved, while the screen is drawn again and again: every drawing names
    // the new project alone, over an empty chat.
    const std::function<void(const QString &)> moves[] = {
        [&](const QString &name) {
            const ProjectRecord other = addOutsideRepository(name);
            wait(model->select(other.id, CommandOrigin::Sidebar, Uuid::create()));
        },
        [&](const QString &name) {
            wait(model->addProject(name, outsideFolder(name), CommandOrigin::Toolbar, Uuid::create()));
        },
    };
    // alpha is on a branch of its own, which the one left must not lend the new one.
    initRepository(alpha.canonicalRoot);
    ASSERT_EQ(git(alpha.canonicalRoot, { QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("alpha-work") }).status, 0);
    int n = 0;
    for (const auto &move : moves) {
        wait(model->select(alpha.id, CommandOrigin::Sidebar, Uuid::create()));
        // Makes sure that alpha's branch really is on screen before the move. Without it, the test
        // could pass simply because there was no branch to carry over.
        ASSERT_EQ(screen.branch(), QStringLiteral("alpha-work"));
        const QString name = QStringLiteral("other%1").arg(++n);
        QStringList drawn;
        // Records the label at each change signal, not just the final state, so a wrong label that
        // lasts for a single drawing is caught. Drawings that still name alpha are skipped; a
        // leftover message adds a suffix that makes the label differ from the bare name.
        const auto watching = QObject::connect(&screen, &ProjectChatModel::changed, &screen, [&] {
            if (screen.projectName() == name)
                drawn.append(screen.breadcrumbLabel() + (screen.messagesEmpty() ? QString() : QStringLiteral(" +messages")));
        });
        move(name);
        // Waits for a drawing that shows the new name alone. An earlier wrong drawing stays in the
        // list and fails the loop below, so reaching a correct end state does not hide it.
        spinEventsUntil([&] { return !drawn.isEmpty() && drawn.constLast() == name; });
        QObject::disconnect(watching);
        // The loop over the drawings would pass on an empty list, so at least one must have been
        // recorded.
        ASSERT_FALSE(drawn.isEmpty()) << name.toStdString();
        for (const QString &label : drawn)
            EXPECT_EQ(label.toStdString(), name.toStdString());
    }
}

TEST_F(ChatScreenFixture, NoticesAreConsumedByBeingShown)
{
    model->setChatNotice(QStringLiteral("Runtime restarted."));
    model->setQuitFlushNotice(QStringLiteral("Last quit lost text."));
    // Reading a notice through the screen leaves it in place. It is the consume calls that clear
    // it in the model, so it is not shown a second time.
    EXPECT_EQ(screen.chatNotice(), QStringLiteral("Runtime restarted."));
    screen.consumeChatNotice();
    screen.consumeQuitFlushNotice();
    EXPECT_EQ(model->chatNotice(), std::nullopt);
    EXPECT_EQ(model->quitFlushNotice(), std::nullopt);

    QVariant shown;
    QObject::connect(&center, &AppNotificationCenter::showScreen, [&](const QVariant &object) { shown = object; });
    screen.openSettings();
    EXPECT_EQ(shown.toString(), QStringLiteral("settings"));
}

TEST_F(ChatScreenFixture, ThoughtRowsShowOutcomeDurationAndSpokenLabel)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    // Each case gives a row and all it should show. The durations cover three forms: 999 reads
    // "999 ms", 1500 reads "1.5 s" and 60000 reads "1m 0s". Without a duration the text is empty
    // and the spoken label leaves that part out, with no trailing comma. The help is the row's
    // detail if it has one, as with "cat a.txt", and otherwise its label.
    const struct
    {
        ThoughtRow row;
        const char *icon;
        const char *tone;
        const char *duration;
        bool spinner;
        const char *spoken;
        const char *help;
    } cases[] = {
        { chatThought("run tests", ThoughtRow::Outcome::running, std::nullopt), "circle.dotted", "secondary", "", true,
          "run tests, in progress", "run tests" },
        { chatThought("read", ThoughtRow::Outcome::succeeded, 1500, QStringLiteral("cat a.txt")), "checkmark.circle.fill",
          "success", "1.5 s", false, "read, done, 1.5 s", "cat a.txt" },
        { chatThought("grep", ThoughtRow::Outcome::failed, 999), "xmark.circle.fill", "danger", "999 ms", false,
          "grep, failed, 999 ms", "grep" },
        { chatThought("build", ThoughtRow::Outcome::cancelled, std::nullopt), "slash.circle", "warning", "", false,
          "build, cancelled", "build" },
        { chatThought("deploy", ThoughtRow::Outcome::interrupted, 60000), "exclamationmark.circle", "warning", "1m 0s",
          false, "deploy, interrupted, 1m 0s", "deploy" },
        { chatThought("what", ThoughtRow::Outcome::unknown, std::nullopt), "questionmark.circle", "secondary", "", false,
          "what, outcome unknown", "what" },
    };
    for (const auto &c : cases) {
        ThoughtRow row = c.row;
        // The builder leaves the row without a chat, so it is placed in the active one before the
        // model gets it.
        row.threadID = activeChat();
        model->setThoughtRows({ row });
        const QVariantList rows = screen.thoughtRows();
        ASSERT_EQ(rows.size(), 1) << c.spoken;
        const QVariantMap shown = rows.first().toMap();
        EXPECT_EQ(shown.value("icon").toString(), QString::fromUtf8(c.icon)) << c.spoken;
        // Drawn from the icon font, not its question-mark stand-in.
        EXPECT_TRUE(VudavIcons::hasSymbol(shown.value("icon").toString())) << c.icon;
        EXPECT_EQ(shown.value("tone").toString(), QString::fromUtf8(c.tone)) << c.spoken;
        EXPECT_EQ(shown.value("durationText").toString(), QString::fromUtf8(c.duration)) << c.spoken;
        EXPECT_EQ(shown.value("spinner").toBool(), c.spinner) << c.spoken;
        EXPECT_EQ(shown.value("accessibleName").toString(), QString::fromUtf8(c.spoken));
        EXPECT_EQ(shown.value("help").toString(), QString::fromUtf8(c.help)) << c.spoken;
    }
    EXPECT_TRUE(screen.showsThoughtFeed());
}

TEST_F(ChatScreenFixture, MessageExtrasAndCopies)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    EXPECT_TRUE(screen.messagesEmpty());
    // The warning depends on the exact text of the receipt. One added space already makes it an
    // ordinary message without a warning.
    EXPECT_FALSE(screen.messageWarning(CorvelModel::legacyPlanReceipt).isEmpty());
    EXPECT_TRUE(screen.messageWarning(CorvelModel::legacyPlanReceipt + QLatin1Char(' ')).isEmpty());

    ChatMessage mine;
    mine.id = Uuid::create();
    mine.role = ChatMessage::Role::User;
    mine.text = QStringLiteral("hi");
    ChatMessage reply;
    reply.id = Uuid::create();
    reply.role = ChatMessage::Role::Assistant;
    reply.text = QStringLiteral("hello");
    int scrolls = 0;
    QObject::connect(&screen, &ProjectChatModel::scrollToEnd, [&](bool) { ++scrolls; });
    // The first call shows one message and the second adds the reply, which makes two scrolls. The
    // third keeps the same two messages and only lengthens the reply, so the count stays at two
    // while a text is still growing.
    model->setChatMessages({ mine });
    model->setChatMessages({ mine, reply });
    reply.text = QStringLiteral("hello there");
    model->setChatMessages({ mine, reply });
    EXPECT_EQ(scrolls, 2) << "a longer last message does not scroll";

    // The repair offer goes by message id. The reply is listed and offers it; the user's message
    // in the same chat is not and does not.
    model->setMcpFailureReceiptMessageIDs({ reply.id });
    EXPECT_TRUE(screen.messageNeedsMcpRepair(reply.id.text()));
    EXPECT_FALSE(screen.messageNeedsMcpRepair(mine.id.text()));
    screen.openMcpSettings();
    EXPECT_EQ(model->pendingDestinationRequest(), SidebarDestination::mcp);

    // With true, a line naming the speaker goes in front of the text: "You:" for the user and
    // "Corvel:" for the assistant. With false the bare text is copied. The reply is copied in its
    // latest form, "hello there", not as it first arrived.
    screen.copyMessage(mine.id.text(), true);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("You:\nhi"));
    screen.copyMessage(reply.id.text(), true);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Corvel:\nhello there"));
    screen.copyMessage(reply.id.text(), false);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello there"));
}

TEST_F(ChatScreenFixture, StatusRowsFollowTheirPrecedence)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    EXPECT_FALSE(composer.showsWorking());
    // A request in flight is enough for the plain working text. The "(live)" form appears only
    // when a live turn id is set as well.
    model->setChatInflight(1);
    EXPECT_EQ(composer.workingText(), QStringLiteral("Working\u2026"));
    EXPECT_EQ(composer.workingAccessibleName(), QStringLiteral("Corvel is working"));
    // A live turn without a known origin: the note, no button, no suffix.
    model->setLiveTurnId(QStringLiteral("turn-1"));
    EXPECT_EQ(composer.workingText(), QStringLiteral("Working (live)\u2026"));
    EXPECT_TRUE(composer.showsRunningElsewhere());
    EXPECT_FALSE(composer.showsOpenRunningChat());
    EXPECT_EQ(composer.runningElsewhereText(),
              QStringLiteral("Muse is working. Your draft stays here until that turn finishes."));
    // In this very chat: the indicator, no note.
    model->setLiveTurnOrigin(TaskIdentity{ alpha.id, activeChat(), QStringLiteral("s") });
    EXPECT_FALSE(composer.showsRunningElsewhere());
    EXPECT_TRUE(composer.showsWorking());

    model->setHostRestricted(true);
    EXPECT_EQ(composer.modeNoteIcon(), QStringLiteral("lock.fill"));
    // Both states are on now. Plan mode takes precedence over the restricted host, so the note and
    // its icon change from the lock to the plan's own.
    model->setPlanMode(true);
    EXPECT_EQ(composer.modeNote(),
              QStringLiteral("Plan mode \u2014 read-only host. Nothing is written or executed until you approve a plan."));
    EXPECT_EQ(composer.modeNoteIcon(), QStringLiteral("doc.text.magnifyingglass"));
}

TEST_F(ChatScreenFixture, TheApprovalBoardDescribesTintsAndDisablesEachCard)
{
    ApprovalRequest shell;
    shell.approvalId = QStringLiteral("a1");
    shell.subjectKind = QStringLiteral("shell");
    shell.subjectSummary = QStringLiteral("rm -rf build && make");
    shell.choices = { ApprovalChoice{ QStringLiteral("ok"), QStringLiteral("approved"), QStringLiteral("Allow"),
                                      std::nullopt, false, QStringLiteral("allow make") },
                      ApprovalChoice{ QStringLiteral("no"), QStringLiteral("denied"), QStringLiteral("Deny"),
                                      std::nullopt, false, std::nullopt },
                      ApprovalChoice{ QStringLiteral("amend"), QStringLiteral("deniedPolicyAmendment"),
                                      QStringLiteral("Never"), std::nullopt, false, std::nullopt },
                      ApprovalChoice{ QStringLiteral("stop"), QStringLiteral("abort"), QStringLiteral("Abort"),
                                      std::nullopt, false, std::nullopt },
                      ApprovalChoice{ QStringLiteral("odd"), QStringLiteral("Denied"), QStringLiteral("Odd"),
                                      std::nullopt, false, std::nullopt } };
    // The subject kind is compared with its case: "Shell" is not "shell", so this card gets the
    // icon for an unknown kind. It has no summary either, and its description falls back to the
    // tool name.
    ApprovalRequest capital;
    capital.approvalId = QStringLiteral("a2");
    capital.subjectKind = QStringLiteral("Shell");
    capital.toolName = QStringLiteral("edit_file");
    // With neither a summary nor a tool name the description reads "Unknown action", and an empty
    // list of choices is passed on as it is.
    ApprovalRequest bare;
    bare.approvalId = QStringLiteral("a3");
    model->setPendingApprovals({ shell, capital, bare });
    // Only the second request is being decided. The first card must stay usable meanwhile, so the
    // flag is looked up by approval id and not set for the whole board.
    model->setDecidingApprovalIds({ QStringLiteral("a2") });

    const QVariantList cards = screen.approvalCards();
    ASSERT_EQ(cards.size(), 3);
    const QVariantMap first = cards.at(0).toMap();
    EXPECT_EQ(first.value("icon").toString(), QStringLiteral("terminal.fill"));
    EXPECT_EQ(first.value("description").toString(), QStringLiteral("rm -rf build && make"));
    EXPECT_FALSE(first.value("deciding").toBool());
    const QVariantList choices = first.value("choices").toList();
    // These two arrays run parallel to the five choices above. "denied", "deniedPolicyAmendment"
    // and "abort" count as refusing, while "Denied" with a capital does not, since the decision is
    // compared exactly. The help is the rule preview where the choice has one, "allow make", and
    // the choice's label otherwise.
    const bool refusing[] = { false, true, true, true, false };
    const char *help[] = { "allow make", "Deny", "Never", "Abort", "Odd" };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(choices.at(i).toMap().value("refusing").toBool(), refusing[i]) << i;
        EXPECT_EQ(choices.at(i).toMap().value("help").toString(), QString::fromUtf8(help[i])) << i;
    }
    EXPECT_EQ(cards.at(1).toMap().value("icon").toString(), QStringLiteral("questionmark.circle"));
    EXPECT_EQ(cards.at(1).toMap().value("description").toString(), QStringLiteral("edit_file"));
    EXPECT_TRUE(cards.at(1).toMap().value("deciding").toBool());
    EXPECT_EQ(cards.at(2).toMap().value("description").toString(), QStringLiteral("Unknown action"));
    EXPECT_TRUE(cards.at(2).toMap().value("choices").toList().isEmpty());

    // The whole request can be opened before Allow, per card.
    screen.setApprovalExpanded(QStringLiteral("a1"), true);
    EXPECT_TRUE(screen.approvalCards().at(0).toMap().value("expanded").toBool());
    EXPECT_FALSE(screen.approvalCards().at(1).toMap().value("expanded").toBool());
}

TEST_F(ChatScreenFixture, ALongCommandCanBeAllowedOnceItsWholeRequestIsOpenAndHidesNoCharacters)
{
    ApprovalRequest shell;
    shell.approvalId = QStringLiteral("long");
    shell.subjectKind = QStringLiteral("shell");
    // Four lines, and a right-to-left override that would show the last
    // word backwards.
    shell.subjectSummary = QString::fromUtf8("make\nmake test\nmake install\nrm -rf \xE2\x80\xAE~");
    model->setPendingApprovals({ shell });

    // While the card is folded its four lines are not all in view, so allowing is locked. Opening
    // the card is what unlocks it.
    EXPECT_FALSE(model->approvalAllowUnlocked(shell));
    screen.setApprovalExpanded(QStringLiteral("long"), true);
    EXPECT_TRUE(model->approvalAllowUnlocked(shell)) << "the whole request is on screen";

    const QString description = screen.approvalCards().at(0).toMap().value("description").toString();
    // The raw override character must not reach the card, where it would reorder the text after
    // it. Its code point is written out between angle brackets instead, and a line break gets a
    // visible return sign in front of it, so that separate commands cannot pass for one.
    EXPECT_FALSE(description.contains(QChar(0x202E)));
    EXPECT_TRUE(description.contains(QStringLiteral("\u27E8U+202E\u27E9"))) << description.toStdString();
    EXPECT_TRUE(description.startsWith(QStringLiteral("make\u23CE\n")));

    // Folding it again does not take back what was seen.
    screen.setApprovalExpanded(QStringLiteral("long"), false);
    EXPECT_TRUE(model->approvalAllowUnlocked(shell));

    // One line too long to be seen whole folded offers the toggle, however
    // few lines the card happens to wrap it into.
    ApprovalRequest wide = shell;
    wide.approvalId = QStringLiteral("wide");
    // A single line of 120 characters has no line break at all, so this covers the case where the
    // length alone asks for the toggle. The four letters of "make" need none.
    wide.subjectSummary = QString(120, QLatin1Char('x'));
    ApprovalRequest shortOne = shell;
    shortOne.approvalId = QStringLiteral("short");
    shortOne.subjectSummary = QStringLiteral("make");
    model->setPendingApprovals({ wide, shortOne });
    EXPECT_TRUE(screen.approvalCards().at(0).toMap().value("needsExpansion").toBool());
    EXPECT_FALSE(screen.approvalCards().at(1).toMap().value("needsExpansion").toBool());
}

TEST_F(ChatScreenFixture, ARequestReplacedWhileOpenComesFoldedAndMustBeOpenedAgain)
{
    // The host replaces an open request with another command under the same
    // id: the card folds it, and opening it is what allows it again.
    model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    selectProjectWithChat(QStringLiteral("alpha"));
    // The file does not exist yet. The scripted host waits for it between the request and its
    // replacement, so the test decides when the replacement arrives and can open the card first.
    const QString gate = dir.file(QStringLiteral("gate"));
    // The two commands share their first three lines and differ only in the last, "make clean"
    // against "rm -rf ~". The approval id stays "ap", so a screen that remembered the opened state
    // by id alone would let the second command be allowed unseen. The only %1 in the script is
    // replaced by the path of the gate file.
    scenario(QStringLiteral(R"({"on": {"turn/start": {"afterInBackground": true, "after": [
          {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
          {"notify": "approval/request", "params": {"approvalId": "ap", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "toolName": "shell", "subject": {"kind": "shell", "command": "make\nmake test\nmake install\nmake clean"},
             "availableChoices": [{"choiceId": "once", "decision": "approved", "label": "Allow once"}]}},
          {"waitForFile": "%1"},
          {"notify": "approval/updated", "params": {"approvalId": "ap", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "toolName": "shell", "subject": {"kind": "shell", "command": "make\nmake test\nmake install\nrm -rf ~"},
             "availableChoices": [{"choiceId": "once", "decision": "approved", "label": "Allow once"}]}}]}}})")
                     .arg(gate)
                     .toUtf8());
    connect();
    ASSERT_TRUE(model->runtimeConnected()) << model->runtimeError().value_or(QString()).toStdString();
    // An empty string from the send means that it was not refused. The request arrives separately,
    // so the card is waited for afterwards.
    EXPECT_EQ(wait(model->sendChatLive(QStringLiteral("go"), ChatSendOptions{})), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return screen.approvalCards().size() == 1; }));
    screen.setApprovalExpanded(QStringLiteral("ap"), true);
    EXPECT_TRUE(screen.approvalCards().at(0).toMap().value("expanded").toBool());

    // An empty file is enough, because the host waits for the file to exist and not for any
    // content.
    writeFile(gate, QByteArray());
    ASSERT_TRUE(spinEventsUntil([&] {
        return screen.approvalCards().at(0).toMap().value("description").toString().endsWith(QStringLiteral("rm -rf ~"));
    }));
    EXPECT_FALSE(screen.approvalCards().at(0).toMap().value("expanded").toBool());
    // The request is read from the model again, since it was replaced and a copy from before would
    // still hold the old command. Folding by the user keeps the unlock; a replaced command must
    // lose it.
    EXPECT_FALSE(model->approvalAllowUnlocked(model->pendingApprovals().first()));
    screen.setApprovalExpanded(QStringLiteral("ap"), true);
    EXPECT_TRUE(screen.approvalCards().at(0).toMap().value("expanded").toBool());
    EXPECT_TRUE(model->approvalAllowUnlocked(model->pendingApprovals().first()));
}

TEST_F(ChatScreenFixture, TheScopeAChoiceWouldAllowShowsItsHiddenCharacters)
{
    // The scope of an always-allow choice is the host's text: a right-to-left
    // override in it would show another host or command than the one allowed.
    model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    selectProjectWithChat(QStringLiteral("alpha"));
    scenario(R"({"on": {"turn/start": {"after": [
          {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
          {"notify": "approval/request", "params": {"approvalId": "net", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "toolName": "web_fetch", "subject": {"kind": "network", "target": "api.github.com"},
             "availableChoices": [{"choiceId": "host", "decision": "approvedForSession", "label": "Allow host",
                                   "rulePreview": "*.evil\u202Emoc.buhtig"},
                                  {"choiceId": "deny", "decision": "denied", "label": "Deny"}]}}]}}})");
    connect();
    ASSERT_TRUE(model->runtimeConnected()) << model->runtimeError().value_or(QString()).toStdString();
    EXPECT_EQ(wait(model->sendChatLive(QStringLiteral("go"), ChatSendOptions{})), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return screen.approvalCards().size() == 1; }));
    // The first choice carries the preview, so its help should show the scope. The override
    // appears there as its code point and the letters behind it keep the order in which the host
    // sent them.
    const QVariantMap host = screen.approvalCards().at(0).toMap().value("choices").toList().at(0).toMap();
    EXPECT_EQ(host.value("help"), QStringLiteral("*.evil\u27E8U+202E\u27E9moc.buhtig"));
}

TEST_F(ChatScreenFixture, ThePlanSheetOffersThisProjectsObjectivesAndClosesOnlyWhenThePlanWent)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    const ProjectRecord beta = addAndLoad(QStringLiteral("beta"));
    const Objective ship(Uuid::create(), alpha.id, QStringLiteral("Ship"), QString(), ObjectiveState::ReadyForReview, QString());
    const Objective other(Uuid::create(), beta.id, QStringLiteral("Other"), QString(), ObjectiveState::Draft, QString());
    // The objective of beta is put first on purpose. The choices have to leave it out and still
    // begin with "New objective", which gives alpha's objective index 1.
    model->setObjectives({ other, ship });
    const QVariantList choices = screen.objectiveChoices();
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices.at(0).toMap().value("title").toString(), QStringLiteral("New objective"));
    EXPECT_EQ(choices.at(1).toMap().value("title").toString(), QStringLiteral("Ship (readyForReview)"));
    // The index counts the entries offered, not the model's objectives. Entry 0 stands for a new
    // objective and is stored as no id at all, which the second call checks by going back to it.
    screen.chooseObjective(1);
    EXPECT_EQ(model->planObjectiveID(), ship.id);
    EXPECT_EQ(screen.objectiveIndex(), 1);
    screen.chooseObjective(0);
    EXPECT_EQ(model->planObjectiveID(), std::nullopt);

    // The banner shows for this project's plan in this chat only.
    const PendingPlan plan{ Uuid::create(), QStringLiteral("# Plan"), QStringLiteral("do it"), QStringLiteral("t"),
                            alpha.id.text(), activeChat(), Date() };
    model->setPendingPlan(plan);
    EXPECT_TRUE(screen.showsPlanBanner());
    EXPECT_EQ(screen.planRequestLine(), QStringLiteral("From: do it"));
    // Two mismatches are tried apart from each other. First the plan keeps the project but names
    // another chat; then it names no chat and another project. Either one has to hide the banner.
    PendingPlan elsewhere = plan;
    elsewhere.threadID = Uuid::create();
    model->setPendingPlan(elsewhere);
    EXPECT_FALSE(screen.showsPlanBanner());
    elsewhere.threadID = std::nullopt;
    elsewhere.projectKey = beta.id.text();
    model->setPendingPlan(elsewhere);
    EXPECT_FALSE(screen.showsPlanBanner());

    // Offline, approval is refused and the sheet stays open with the reason.
    model->setPendingPlan(plan);
    screen.setReviewingPlan(true);
    // The answer comes later, so the test waits for the error text before it looks at the sheet. A
    // sheet that closed at the click would take the plan out of sight although it was never
    // approved.
    screen.approvePlan();
    ASSERT_TRUE(spinEventsUntil([&] { return !screen.planModeError().isEmpty(); }));
    EXPECT_TRUE(screen.reviewingPlan());
    model->setPlanSwitching(true);
    EXPECT_FALSE(screen.approveEnabled());
    model->setPlanSwitching(false);

    // Discarding closes the sheet, removes the plan from the model and clears the error left by
    // the refused approval, so the next plan does not open with an old message.
    screen.discardPlanFromSheet();
    EXPECT_FALSE(screen.reviewingPlan());
    EXPECT_FALSE(model->pendingPlan());
    EXPECT_FALSE(screen.hasPendingPlan());
    EXPECT_TRUE(screen.planModeError().isEmpty());
}

TEST_F(ChatScreenFixture, TheVoiceQuestionNamesTheProviderAndRecordsTheAnswer)
{
    EXPECT_EQ(screen.voiceConsentServersButton(), QStringLiteral("Allow Remote Services"));
    EXPECT_TRUE(screen.voiceConsentMessage().contains(
            QStringLiteral(", microphone audio is still transcribed on this computer. Keep On-Device uses on-device speech")));
    model->setVoiceProvider(CorvelModel::VoiceProvider::museVoice);
    EXPECT_EQ(screen.voiceConsentServersButton(), QStringLiteral("Use Muse Voice"));
    EXPECT_TRUE(screen.voiceConsentMessage().contains(QStringLiteral(", Meta Muse Voice transcribes microphone audio. Keep")));

    // Asked first; the waiting mode starts once answered.
    ASSERT_TRUE(model->needsVoiceConsent());
    // While the question is unanswered the request is only remembered: the consent prompt shows
    // and dictation is still off. The answer then starts the mode that was waiting, without a
    // second request.
    composer.requestDictation();
    EXPECT_TRUE(screen.voiceConsentNeeded());
    EXPECT_FALSE(model->voiceIsDictation());
    // False stands for keeping speech on the device. The choice is saved as a preference, so the
    // question is settled for later requests too.
    screen.confirmVoiceChoice(false);
    EXPECT_FALSE(screen.voiceConsentNeeded());
    EXPECT_TRUE(model->voiceIsDictation());
    EXPECT_TRUE(model->preferences().boolValue(QStringLiteral("corvel.voice.onDeviceOnly")));
    EXPECT_FALSE(model->needsVoiceConsent());
    // With the question answered the same call acts as a switch, and this second request turns
    // dictation off.
    composer.requestDictation();
    EXPECT_FALSE(model->voiceIsDictation());

    // Answered once, talk starts at once (and, without a project, says why it
    // stopped); a cancelled question starts nothing.
    composer.requestTalk();
    EXPECT_EQ(model->talkError(), QStringLiteral("Open a project before starting a voice conversation."));
    model->setTalkError(std::nullopt);
    // This preference brings the question back even though an answer is already stored. After the
    // cancel, the missing talk error is the evidence that talk was never tried: with no project
    // open it would have left the line expected above.
    model->preferences().setBool(QStringLiteral("corvel.voice.reaskChoicePending"), true);
    composer.requestTalk();
    EXPECT_TRUE(screen.voiceConsentNeeded());
    screen.cancelVoiceConsent();
    EXPECT_FALSE(screen.voiceConsentNeeded());
    EXPECT_FALSE(model->talkError());
    EXPECT_FALSE(model->pendingVoiceMode());
}

// The view hands the screen its model after the composer was bound to the
// screen; each dictation text still replaces the whole draft, and only while
// dictation feeds the composer.
TEST_F(ChatScreenFixture, DictationFillsTheComposerOfAScreenGivenItsModelLater)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    // Takes the fixture's composer off its screen, so that the draft changes seen below come from
    // the composer whose screen gets its model late.
    composer.setScreenObject(nullptr);
    ProjectChatModel later;
    ProjectChatComposer laterComposer{ &later };
    // The composer was bound while its screen had no model. It has to pick up the model's
    // dictation signals at this point, or the texts below would never reach the draft.
    later.setModelObject(model.get());

    model->setComposerDraft(QStringLiteral("typed"));
    model->setDictationText(QStringLiteral("ignored"));
    EXPECT_EQ(model->composerDraft(), QStringLiteral("typed"));
    model->setVoiceIsDictation(true);
    // The whole draft is replaced, not extended: "typed" becomes "heard", and then "heard more".
    // The earlier "ignored" arrived while dictation was off and must not turn up later.
    model->setDictationText(QStringLiteral("heard"));
    EXPECT_EQ(model->composerDraft(), QStringLiteral("heard"));
    model->setDictationText(QStringLiteral("heard more"));
    EXPECT_EQ(laterComposer.draft(), QStringLiteral("heard more"));
    EXPECT_EQ(laterComposer.placeholder(), QStringLiteral("Dictation fills the composer\u2026"));
    EXPECT_FALSE(laterComposer.sendEnabled());
}

TEST_F(ChatScreenFixture, WithoutAProjectTalkSaysWhyNothingStarted)
{
    // Marks the voice question as answered, so the request goes straight on to starting the talk
    // and meets the missing project.
    model->preferences().setBool(QStringLiteral("corvel.voice.serverChoiceMade"), true);
    composer.requestTalk();
    EXPECT_EQ(model->talkError(), QStringLiteral("Open a project before starting a voice conversation."));
    EXPECT_FALSE(model->talkActive());

    // Talk and dictation exclude each other; the bar follows the conversation.
    model->setTalkActive(true);
    EXPECT_TRUE(screen.showsTalkBar());
    EXPECT_FALSE(composer.dictateEnabled());
    EXPECT_EQ(screen.talkStateTitle(), QStringLiteral("Listening"));
    EXPECT_EQ(screen.talkTranscriptTitle(), QStringLiteral("Transcript (0 turns)"));
    screen.stopSpeaking();
    EXPECT_EQ(model->lastVoiceReceipt(), QStringLiteral("Voice: nothing playing."));
    screen.voice().setMuted(true);
    EXPECT_EQ(model->lastVoiceReceipt(), QStringLiteral("Voice: muted \u2014 tap again to resume listening."));
}

TEST_F(ChatScreenFixture, SessionMenuTitlesEntriesAndRefusals)
{
    // No project and no chat: permissions are off, a pin is refused.
    EXPECT_FALSE(menus.approvalEnabled());
    EXPECT_EQ(menus.modelEffortTitle(), QStringLiteral("Offline"));
    EXPECT_EQ(menus.mcpText(), QStringLiteral("MCP unavailable"));
    EXPECT_EQ(menus.mcpIcon(), QStringLiteral("cable.connector.slash"));
    EXPECT_TRUE(menus.skillEntries().isEmpty());
    // The refused pin is reported after the event loop has run, so it is waited for. The refused
    // model preference is there at once and replaces the pin's message on the same error line.
    menus.pinSkill(QStringLiteral("lint"));
    ASSERT_TRUE(spinEventsUntil([&] { return screen.chatError().has_value(); }));
    EXPECT_EQ(screen.chatErrorText(), QStringLiteral("Pin refused: That project is no longer available."));
    menus.setModel(QStringLiteral("m1"));
    EXPECT_EQ(screen.chatErrorText(), QStringLiteral("Model preference refused: That project is no longer available."));

    model->setRuntimeConnecting(true);
    EXPECT_EQ(menus.modelEffortTitle(), QStringLiteral("Connecting\u2026"));
    EXPECT_EQ(menus.runtimeStatusLine(), QStringLiteral("Connecting\u2026"));
    EXPECT_FALSE(menus.reconnectEnabled());
    model->setRuntimeConnecting(false);
    model->setRuntimeError(QStringLiteral("muse not found"));
    EXPECT_EQ(menus.modelEffortHelp(), QStringLiteral("muse not found"));
    EXPECT_EQ(menus.runtimeStatusLine(), QStringLiteral("muse not found"));

    // A chat inheriting the global default.
    selectProjectWithChat(QStringLiteral("alpha"));
    // The preference is written behind the menus' back, so the revision is raised to make them
    // read it again. The title then names the value together with where it comes from, "Deny" and
    // "global".
    model->preferences().setString(QStringLiteral("corvel.approvalMode"), QStringLiteral("denyUnmatched"));
    model->setSessionPrefsRevision(model->sessionPrefsRevision() + 1);
    EXPECT_TRUE(menus.approvalEnabled());
    EXPECT_EQ(menus.approvalTitle(), QStringLiteral("Deny \u00B7 global"));
    const QVariantList entries = menus.approvalEntries();
    // Entry 0 stands for following the global setting, and the other four are the modes a chat can
    // choose for itself. While the chat has no choice of its own only entry 0 is checked, even
    // though the global mode is in the list too.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_TRUE(entries.at(0).toMap().value("checked").toBool());
    for (int i = 1; i < 5; ++i)
        EXPECT_FALSE(entries.at(i).toMap().value("checked").toBool()) << i;

    // The chat's own choice is checked and titled as the chat's.
    menus.setChatApproval(QStringLiteral("promptUnmatched"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->chatApprovalMode() == QStringLiteral("promptUnmatched"); }));
    EXPECT_EQ(menus.approvalTitle(), QStringLiteral("Ask first \u00B7 chat"));
    EXPECT_TRUE(menus.approvalEntries().at(2).toMap().value("checked").toBool());
    // An empty string removes the chat's own choice instead of storing an empty one, so the model
    // reports no value and the chat follows the global setting again.
    menus.setChatApproval(QString());
    ASSERT_TRUE(spinEventsUntil([&] { return !model->chatApprovalMode(); }));

    // Connected: model list, effort titles, "Default" for none.
    model->setRuntimeError(std::nullopt);
    model->setRuntimeConnected(true);
    // Being connected with an empty model list has its own title, so it cannot be mistaken for
    // being offline or for a list in which nothing was chosen.
    EXPECT_EQ(menus.modelEffortTitle(), QStringLiteral("No models"));
    model->setRuntimeModelIDs({ QStringLiteral("m1"), QStringLiteral("m2") });
    EXPECT_EQ(menus.modelEffortTitle(), QStringLiteral("Default \u00B7 Default"));
    // Model and effort are set one after the other, and only the effort is waited for. The title
    // then has to show both, with "xhigh" spelled out as "Extra high".
    menus.setModel(QStringLiteral("m2"));
    menus.setChatEffort(QStringLiteral("xhigh"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->chatReasoningEffort() == QStringLiteral("xhigh"); }));
    EXPECT_EQ(menus.modelEffortTitle(), QStringLiteral("m2 \u00B7 Extra high"));
    const QVariantList models = menus.modelEntries();
    // The default entry comes before the two model ids, which puts m2 at index 2. Choosing it must
    // also take the check off the default.
    ASSERT_EQ(models.size(), 3);
    EXPECT_FALSE(models.at(0).toMap().value("checked").toBool());
    EXPECT_TRUE(models.at(2).toMap().value("checked").toBool());
}

TEST(ProjectChatMenuTitles, UnknownOrMissingValuesReadDefault)
{
    EXPECT_EQ(ProjectChatMenus::approvalModeTitle(QStringLiteral("onRequest")), QStringLiteral("On request"));
    // The lookup respects case, so "OnRequest" is as unknown as "huge" is among the efforts. An
    // unknown value reads the same as a missing one, which keeps a raw setting string out of the
    // menu.
    EXPECT_EQ(ProjectChatMenus::approvalModeTitle(QStringLiteral("OnRequest")), QStringLiteral("Default"));
    EXPECT_EQ(ProjectChatMenus::approvalModeTitle(std::nullopt), QStringLiteral("Default"));
    EXPECT_EQ(ProjectChatMenus::effortTitle(QStringLiteral("ultra")), QStringLiteral("Ultra"));
    EXPECT_EQ(ProjectChatMenus::effortTitle(QStringLiteral("huge")), QStringLiteral("Default"));
}
