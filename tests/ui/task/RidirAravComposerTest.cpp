#include "support/ScriptedSpeechEngine.h"
#include "ui/TaskScreenTestSupport.h"

#include "ui/task/RidirAravComposerModel.h"
#include "ui/task/VudavStarterCards.h"

#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"

#include <QtCore/QDir>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using Return = RidirAravComposerModel::ReturnAction;

struct ComposerFixture : TaskScreenFixture, testing::Test
{
    RidirAravComposerModel composer{ model.get() };

    // A chat of project alpha with no agent, "look" typed and notes.txt
    // attached in its composer.
    Uuid offlineChatWithNotesAttached()
    {
        selectProjectWithChat(QStringLiteral("alpha"));
        signIn(std::nullopt);
        EXPECT_FALSE(model->promisesConnectOnSend());
        const QUrl notes = QUrl::fromLocalFile(dir.file(QStringLiteral("notes.txt")));
        writeFile(notes.toLocalFile(), "the notes");
        model->addComposerAttachments({ notes });
        composer.setDraft(QStringLiteral("look"));
        return activeChat();
    }
};

} // namespace

TEST(ComposerReturn, ListsContinueOnTheLastLineAndEverythingElseSends)
{
    const struct
    {
        const char *draft;
        std::optional<const char *> replaced; // none: Return sends
    } cases[] = {
        { "- milk", "- milk\n- " },
        { "  * eggs", "  * eggs\n  * " },
        { "\t\u2022 tab bullet", "\t\u2022 tab bullet\n\t\u2022 " },
        { "first line\n1. one", "first line\n1. one\n2. " },
        { "9) nine", "9) nine\n10) " },
        { "\u00BD. a fraction counts as one", "\u00BD. a fraction counts as one\n2. " },
        { "\u0663. another script's digit", "\u0663. another script's digit\n2. " },
        { "- [x] done", "- [x] done\n- [ ] " },
        { "3. [ ] open", "3. [ ] open\n4. [ ] " },
        // A bare marker ends the list: the marker goes, the indentation stays.
        { "- ", "" },
        { "-", "" },
        { "- [ ] ", "" },
        { "intro\n    7. ", "intro\n    " },
        // Not list items.
        { "1234567890. ten digits", std::nullopt },
        { "1.text", std::nullopt },
        { "-dash", std::nullopt },
        { "*star", std::nullopt },
        { "1 apple", std::nullopt },
        { "- [x]done", std::nullopt },
        { "list\n", std::nullopt },
        { "plain text", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto &c : cases) {
        const Return expected = c.replaced ? Return::replacingDraft(QString::fromUtf8(*c.replaced)) : Return::sending();
        const Return got = RidirAravComposerModel::returnAction(QString::fromUtf8(c.draft));
        EXPECT_EQ(got.send, expected.send) << c.draft;
        EXPECT_EQ(got.replacement, expected.replacement) << c.draft;
    }
}

TEST(ComposerTexts, UnsentVoiceNoticeAndOutgoingMessage)
{
    const struct
    {
        const char *receipt;
        std::optional<const char *> notice;
    } receipts[] = {
        { "Voice: conversation ended. 1 queued spoken turn was not sent.",
          "One spoken turn was not sent. Repeat it or type it." },
        { "Voice: conversation ended. 3 queued spoken turns were not sent.",
          "3 spoken turns were not sent. Repeat them or type them." },
        { "Voice: conversation ended. 0 queued spoken turns were not sent.", std::nullopt },
        { "Voice: conversation ended.", std::nullopt },
    };
    for (const auto &r : receipts)
        EXPECT_EQ(RidirAravComposerModel::unsentVoiceNotice(QString::fromUtf8(r.receipt)),
                  r.notice ? std::optional(QString::fromUtf8(*r.notice)) : std::nullopt)
                << r.receipt;

    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/tmp/notes.txt"));
    EXPECT_EQ(ComposerSend::outgoingMessage(QString(), { a, b }),
              QStringLiteral("[Attached: a.png]\n[Attached: notes.txt]"));
    EXPECT_EQ(ComposerSend::outgoingMessage(QStringLiteral("look"), { b }),
              QStringLiteral("look\n[Attached: notes.txt]"));
    EXPECT_EQ(ComposerSend::outgoingMessage(QStringLiteral("/model m1"), { b }), QStringLiteral("/model m1"));
}

TEST(ComposerHost, TheHostNoticeAndTheStarterCardsFollowTheHostAndTheCLI)
{
    const QString offline = QStringLiteral(
            "Muse runtime offline \u2014 sends run local commands only (capture, new objective). Live turns need the runtime.");
    const QString missing = QStringLiteral("Dora VEZ not found \u2014 sends run local commands only (capture, new "
                                           "objective). Install or locate muse for live turns.");
    const struct
    {
        bool cli, suspended, connected, connecting;
        const char *notice;
        std::optional<QString> blocked;
    } cases[] = {
        { true, true, false, false, "idle", std::nullopt },
        { false, true, false, false, "offline", missing },
        { true, false, false, false, "offline", offline },
        { false, false, false, false, "offline", missing },
        { false, false, true, false, "", std::nullopt },
        { false, false, false, true, "", std::nullopt },
        { true, true, false, true, "idle", std::nullopt },
    };
    for (const auto &c : cases) {
        ModelFixture f;
        f.model->setMuseCLIFoundOverride(c.cli);
        f.model->setRuntimeSuspendedForIdle(c.suspended);
        f.model->setRuntimeConnected(c.connected);
        f.model->setRuntimeConnecting(c.connecting);
        RidirAravComposerModel composer(f.model.get());
        const std::string where = std::to_string(c.cli) + std::to_string(c.suspended) + std::to_string(c.connected)
            + std::to_string(c.connecting);
        EXPECT_EQ(composer.hostNotice(), QString::fromUtf8(c.notice)) << where;
        if (composer.hostNotice() == QStringLiteral("offline")) {
            EXPECT_EQ(composer.offlineText(), c.cli ? offline : missing) << where;
            // No host has run yet: the way in is setting Muse up.
            EXPECT_FALSE(composer.offlineOffersReconnect()) << where;
        }
        EXPECT_EQ(VudavStarterCard::blockedReason(*f.model), c.blocked) << where;
    }
}

TEST_F(ComposerFixture, ASendWhileATurnRunsElsewhereKeepsTheDraftAndStartsNoTurn)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    const Uuid mine = activeChat();
    const Uuid elsewhere = otherChat();
    wait(model->renameChat(elsewhere, QStringLiteral("Refactor"), CommandOrigin::Sidebar, Uuid::create()));
    model->recordActiveChat(mine);
    model->setLiveTurnId(QStringLiteral("turn-elsewhere"));
    model->setLiveTurnOrigin(TaskIdentity{ alpha.id, elsewhere, QStringLiteral("session-1") });
    composer.setDraft(QStringLiteral("hello"));

    EXPECT_FALSE(composer.sendEnabled());
    EXPECT_TRUE(composer.showsRunningElsewhere());
    EXPECT_EQ(composer.runningElsewhereText(),
              QStringLiteral("Muse is working in Refactor (alpha). Your draft stays here until that turn finishes."));
    EXPECT_TRUE(composer.returnPressed());
    EXPECT_EQ(composer.chatErrorText(), QStringLiteral("A turn is already running in Refactor (alpha). Open that chat "
                                                       "or wait; your draft is still here."));
    EXPECT_EQ(composer.draft(), QStringLiteral("hello"));
    QCoreApplication::processEvents();
    EXPECT_EQ(received(QStringLiteral("turn/start")), 0);

    // Once that turn has ended the refusal no longer holds and goes; an
    // error of another kind stays.
    model->settleLiveTurn(QStringLiteral("turn-elsewhere"), QStringLiteral("completed"), std::nullopt, std::nullopt,
                          std::nullopt);
    EXPECT_EQ(composer.chatError(), std::nullopt);
    EXPECT_TRUE(composer.sendEnabled());
    composer.setChatError(QStringLiteral("Could not attach the dropped files."));
    model->setLiveTurnId(QStringLiteral("turn-later"));
    model->setLiveTurnOrigin(TaskIdentity{ alpha.id, elsewhere, QStringLiteral("session-1") });
    model->settleLiveTurn(QStringLiteral("turn-later"), QStringLiteral("completed"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(composer.chatErrorText(), QStringLiteral("Could not attach the dropped files."));
}

// The running chat is renamed from the sidebar while another project's
// composer is on screen: its notice names the chat as it is called now.
TEST_F(ComposerFixture, TheNoticeOfATurnRunningInAnotherProjectFollowsARenameOfItsChat)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid running = activeChat();
    selectProjectWithChat(QStringLiteral("beta"));
    model->setLiveTurnId(QStringLiteral("turn-elsewhere"));
    model->setLiveTurnOrigin(TaskIdentity{ alpha.id, running, QStringLiteral("session-1") });
    ASSERT_TRUE(composer.showsRunningElsewhere());

    QSignalSpy changed(&composer, &RidirAravComposerModel::changed);
    wait(model->renameChat(running, QStringLiteral("Refactor"), CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(composer.runningElsewhereText(),
              QStringLiteral("Muse is working in Refactor (alpha). Your draft stays here until that turn finishes."));
}

TEST_F(ComposerFixture, ARefusedSendGoesBackToItsOwnChatAndNeverOverANewerDraft)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid written = activeChat();
    const Uuid other = otherChat();
    model->setGoalAcceptanceInFlight(true);

    // The user writes again before the refusal lands: the newer draft stays.
    composer.setDraft(QStringLiteral("\n  first try  \n"));
    composer.send();
    EXPECT_EQ(composer.draft(), QString());
    composer.setDraft(QStringLiteral("newer"));
    ASSERT_TRUE(spinEventsUntil([&] { return !composer.chatErrorText().isEmpty(); }));
    EXPECT_TRUE(composer.chatErrorText().startsWith(QStringLiteral("Send refused: "))) << composer.chatErrorText().toStdString();
    EXPECT_EQ(composer.draft(), QStringLiteral("newer"));

    // The user switches chats before the refusal lands: the trimmed text
    // goes back into the chat it was written in, not the visible one.
    composer.setDraft(QStringLiteral("  second try \n"));
    composer.send();
    EXPECT_EQ(composer.chatError(), std::nullopt);
    model->recordActiveChat(other);
    ASSERT_TRUE(spinEventsUntil([&] { return composer.chatError().has_value(); }));
    EXPECT_EQ(composer.draft(), QString());
    EXPECT_EQ(model->conversationStore()->draft(written), QStringLiteral("second try"));
}

TEST_F(ComposerFixture, ARefusedSendIsShownAgainWhenTheDataFolderCannotTakeItsDraft)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = activeChat();
    model->setGoalAcceptanceInFlight(true);
    composer.setDraft(QStringLiteral("words worth keeping"));
    clock.advance(std::chrono::seconds(2));
    model->conversationStore()->waitForWriteQueue();

    composer.send();
    EXPECT_EQ(composer.draft(), QString());
    // The data folder goes away before the refusal lands (a drive unmounted),
    // a while after the press (a send that waited for its host).
    const QString folder = dir.path();
    const QString away = folder + QStringLiteral(".away");
    ASSERT_TRUE(QDir().rename(folder, away));
    clock.advance(std::chrono::seconds(2));
    bool shown = false;
    QObject::connect(&composer, &RidirAravComposerModel::changed, &composer,
                     [&] { shown = shown || composer.draft() == QStringLiteral("words worth keeping"); });
    const bool refused = spinEventsUntil([&] { return !composer.chatErrorText().isEmpty(); });
    model->conversationStore()->waitForWriteQueue();
    ASSERT_TRUE(QDir().rename(away, folder));

    ASSERT_TRUE(refused);
    EXPECT_EQ(model->conversationStore()->draft(chat), QStringLiteral("words worth keeping"));
    // The failed write is told on the main thread after it: on a busy
    // machine, after the refusal was shown.
    ASSERT_TRUE(spinEventsUntil([&] { return model->persistenceError().has_value(); }));
    EXPECT_TRUE(model->persistenceError()->startsWith(QStringLiteral("Composer draft save failed: ")));
    // The composer is told the words are back; unseen, the next keystroke
    // would replace them.
    EXPECT_TRUE(shown);
}

TEST_F(ComposerFixture, WithoutAProjectSendIsDisabledAndASendNotificationIsRefused)
{
    composer.setDraft(QStringLiteral("no project"));
    EXPECT_FALSE(composer.sendEnabled());
    AppNotificationCenter center;
    composer.listen(center);
    center.post(AppNotification::corvelSendMessage);
    EXPECT_TRUE(composer.chatErrorText().startsWith(QStringLiteral("Send refused: ")));
    EXPECT_EQ(composer.draft(), QStringLiteral("no project"));
}

TEST_F(ComposerFixture, StopAimedAtOneTurnNeverInterruptsAnother)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    connect();
    model->setLiveTurnOrigin(TaskIdentity{ alpha.id, activeChat(), QStringLiteral("session-1") });
    model->setLiveTurnId(QStringLiteral("turn-A"));
    EXPECT_TRUE(composer.showsStop());
    EXPECT_EQ(composer.sendLabel(), QStringLiteral("Steer"));

    composer.stop();
    model->setLiveTurnId(QStringLiteral("turn-B"));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(received(QStringLiteral("turn/interrupt")), 0);

    composer.stop();
    ASSERT_TRUE(spinEventsUntil([&] { return received(QStringLiteral("turn/interrupt")) == 1; }));
}

TEST_F(ComposerFixture, SlashMenuKeysAndAnExactNameWinningOverTheHighlight)
{
    const ProjectRecord alpha = selectProjectWithChat(QStringLiteral("alpha"));
    // A project command listed before the built-in "task" it starts with.
    const QString commands = alpha.canonicalRoot + QStringLiteral("/.corvel/commands");
    QDir().mkpath(commands);
    writeFile(commands + QStringLiteral("/task-notes.md"), "Summarise the task notes.");

    composer.setDraft(QStringLiteral("/"));
    const qsizetype shown = composer.slashSuggestions().size();
    EXPECT_EQ(shown, 8);
    EXPECT_TRUE(composer.arrowPressed(false));
    EXPECT_EQ(composer.slashIndex(), 7);
    EXPECT_TRUE(composer.arrowPressed(true));
    EXPECT_EQ(composer.slashIndex(), 0);

    // "/task" names the built-in exactly, though "task-notes" is row 0.
    composer.setDraft(QStringLiteral("/task"));
    ASSERT_GE(composer.slashSuggestions().size(), 2);
    EXPECT_EQ(composer.slashSuggestions().first().name, QStringLiteral("task-notes"));
    EXPECT_TRUE(composer.returnPressed());
    EXPECT_EQ(composer.draft(), QStringLiteral("/task "));
    EXPECT_TRUE(composer.slashSuggestions().isEmpty());

    // Tab writes the highlighted row; without the menu it is not consumed.
    composer.setDraft(QStringLiteral("/hel"));
    EXPECT_TRUE(composer.tabPressed());
    EXPECT_EQ(composer.draft(), QStringLiteral("/help"));
    composer.setDraft(QStringLiteral("plain"));
    EXPECT_FALSE(composer.tabPressed());
    EXPECT_FALSE(composer.arrowPressed(true));
}

TEST_F(ComposerFixture, DropsAttachFilesToTheChatTheyWereDroppedOn)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid droppedOn = activeChat();
    const Uuid other = otherChat();
    const QString file = dir.file(QStringLiteral("a.txt"));
    writeFile(file, "a");
    const QString folder = dir.file(QStringLiteral("folder"));
    QDir().mkpath(folder);

    // Only a folder: the folder sentence.
    wait(composer.dropAttachments({ QUrl::fromLocalFile(folder) }));
    EXPECT_EQ(composer.chatErrorText(), QStringLiteral("Folders can't attach \u2014 drop files instead."));
    // A folder with a file, and a file that no longer exists: the file
    // attaches, no new sentence.
    wait(composer.dropAttachments({ QUrl::fromLocalFile(folder), QUrl::fromLocalFile(file),
                                       QUrl::fromLocalFile(dir.file(QStringLiteral("gone.txt"))) }));
    EXPECT_EQ(model->composerAttachments(), QList<QUrl>{ QUrl::fromLocalFile(file) });

    // The user switches chats while the file loads: it still lands in the
    // chat it was dropped on.
    const QString second = dir.file(QStringLiteral("b.txt"));
    writeFile(second, "b");
    auto dropping = composer.dropAttachments({ QUrl::fromLocalFile(second) });
    model->recordActiveChat(other);
    wait(std::move(dropping));
    EXPECT_TRUE(model->composerAttachments().isEmpty());
    EXPECT_EQ(model->composerAttachmentsByTask().value(droppedOn.text()),
              (QList<QUrl>{ QUrl::fromLocalFile(file), QUrl::fromLocalFile(second) }));
}

// File managers spell a file's address each in their own way (GLib's
// escape brackets, which Qt's own addresses keep): a file already attached
// from the panel, dropped again, stays one attachment, and so does a file
// dropped twice under two spellings.
TEST_F(ComposerFixture, AFileDroppedUnderAnotherSpellingOfItsAddressIsAttachedOnce)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    const QString report = dir.file(QStringLiteral("report [1].txt"));
    const QString notes = dir.file(QStringLiteral("notes[draft].txt"));
    writeFile(report, "r");
    writeFile(notes, "n");
    const auto escapedEverywhere = [](const QString &path) {
        return QUrl(QStringLiteral("file://") + QString::fromLatin1(path.toUtf8().toPercentEncoding("/")));
    };
    composer.attachUrls({ QUrl::fromLocalFile(report) });

    wait(composer.dropAttachments({ escapedEverywhere(report), escapedEverywhere(notes) }));
    wait(composer.dropAttachments({ QUrl::fromLocalFile(notes) }));
    QStringList attached;
    for (const QUrl &url : model->composerAttachments())
        attached << url.toString();
    EXPECT_EQ(model->composerAttachments(), (QList<QUrl>{ QUrl::fromLocalFile(report), QUrl::fromLocalFile(notes) }))
            << attached.join(u' ').toStdString();
    EXPECT_EQ(composer.chatErrorText(), QString());
}

// A file whose name is not UTF-8 cannot be read under the name Qt makes
// of it: dropped alone, it says so, where before nothing at all happened.
TEST_F(ComposerFixture, ADroppedFileWhoseNameIsNotUtf8SaysItCouldNotAttach)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    const QByteArray folder = QFile::encodeName(dir.path());
    const QByteArray latin1 = folder + "/caf\xe9.txt";
    const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Qt cannot name it either, so the folder's own removal would leave it.
    const std::unique_ptr<const char, void (*)(const char *)> removed(latin1.constData(),
                                                                         [](const char *name) { ::unlink(name); });
    const QUrl dropped = QUrl::fromEncoded("file://" + folder.toPercentEncoding("/") + "/caf%E9.txt");
    ASSERT_TRUE(dropped.isLocalFile());

    wait(composer.dropAttachments({ dropped }));
    EXPECT_TRUE(model->composerAttachments().isEmpty());
    EXPECT_EQ(composer.chatErrorText(), QStringLiteral("Could not attach the dropped files."));

    // With a file that reads, that one attaches and nothing is said.
    composer.setChatError(std::nullopt);
    const QString plain = dir.file(QStringLiteral("cafe.txt"));
    writeFile(plain, "c");
    wait(composer.dropAttachments({ dropped, QUrl::fromLocalFile(plain) }));
    EXPECT_EQ(model->composerAttachments(), QList<QUrl>{ QUrl::fromLocalFile(plain) });
    EXPECT_EQ(composer.chatErrorText(), QString());
}

// Without the agent the message is kept and answered here; the files it
// names went with it and are not offered again with the next one.
TEST_F(ComposerFixture, AMessageKeptOfflineTakesItsAttachmentsAlong)
{
    const Uuid chat = offlineChatWithNotesAttached();
    composer.send();
    ASSERT_TRUE(spinEventsUntil([&] { return chatTexts(chat).size() == 2; }));
    EXPECT_EQ(chatTexts(chat).at(0).toStdString(), "look\n[Attached: notes.txt]");
    EXPECT_EQ(composer.chatError(), std::nullopt);
    EXPECT_TRUE(model->composerAttachments().isEmpty());

    composer.setDraft(QStringLiteral("and again"));
    composer.send();
    ASSERT_TRUE(spinEventsUntil([&] { return chatTexts(chat).size() == 4; }));
    EXPECT_EQ(chatTexts(chat).at(2).toStdString(), "and again");
}

// Send pressed twice before the first press has gone out (a double click, or
// again while the host connects) sends the message once: the files went with
// the first press as its text did, so nothing is left for a second one.
TEST_F(ComposerFixture, SendPressedTwiceWithAFileAttachedSendsOnce)
{
    const Uuid chat = offlineChatWithNotesAttached();
    composer.send();
    EXPECT_TRUE(model->composerAttachments().isEmpty());
    EXPECT_FALSE(composer.sendEnabled());
    composer.send();
    // Sends go out in the order pressed: a message sent next comes right
    // after the first one's reply, with nothing between.
    composer.setDraft(QStringLiteral("and again"));
    composer.send();
    ASSERT_TRUE(spinEventsUntil([&] {
        const QStringList texts = chatTexts(chat);
        return std::any_of(texts.begin(), texts.end(), [](const QString &t) { return t.startsWith(QStringLiteral("and again")); });
    }))
        << chatTexts(chat).join(QStringLiteral(" | ")).toStdString();
    const QStringList texts = chatTexts(chat);
    ASSERT_EQ(texts.size(), 4) << texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(texts.at(0).toStdString(), "look\n[Attached: notes.txt]");
    EXPECT_EQ(texts.at(2).toStdString(), "and again");
    EXPECT_TRUE(model->composerAttachments().isEmpty());
}

// A clip of /fetch, or a file the user attached, waits for the next message:
// the commands typed meanwhile answer only what was typed and leave the files
// where they are, and the next message takes them along.
TEST_F(ComposerFixture, CommandsAfterAnAttachmentSeeOnlyTheTypedLineAndTheFilesWait)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid chat = activeChat();
    model->setClipsDirectoryOverrideBox(dir.file(QStringLiteral("clips")));
    model->secretStore()->setValue(QStringLiteral("s3cr3t-value"), QStringLiteral("deploy-key"));
    const QUrl notes = QUrl::fromLocalFile(dir.file(QStringLiteral("notes.txt")));
    writeFile(notes.toLocalFile(), "the notes");
    model->modifyComposerAttachmentsByTask([&](TaskAttachments &all) { all.insert(chat.text(), { notes }); });
    const auto clip = model->clipToComposer(QStringLiteral("Example Domain"), QStringLiteral("page text"),
                                            QStringLiteral("https://example.org/"), chat);
    ASSERT_TRUE(clip.url);
    const QList<QUrl> attached{ notes, *clip.url };
    ASSERT_EQ(model->composerAttachments(), attached);

    const struct
    {
        const char *draft;
        const char *reply;
        std::function<bool()> took = nullptr;
    } cases[] = {
        { "/model muse-fast", "This chat's model: muse-fast",
          [&] { return model->preferredModelID() == std::optional<QString>(QStringLiteral("muse-fast")); } },
        { "/stage deploy-key",
          "secret://deploy-key will inject into the next new turn (one-shot \u2014 steering never consumes it).",
          [&] { return model->stagedSecretNames() == QStringList{ QStringLiteral("deploy-key") }; } },
        { "/effort high", "Reasoning effort: high",
          [&] { return model->globalReasoningEffort() == std::optional<QString>(QStringLiteral("high")); } },
        { "/plan off", "Plan mode is off." },
        { "/task Ship the importer", "Task opened: Ship the importer" },
        { "/fetch 127.0.0.1",
          "Fetch failed: Refused private or local network destination 127.0.0.1 \u2014 web fetch only reaches public hosts." },
    };
    for (const auto &c : cases) {
        const QString draft = QString::fromUtf8(c.draft);
        SCOPED_TRACE(c.draft);
        const qsizetype before = chatTexts(chat).size();
        composer.setDraft(draft);
        composer.send();
        ASSERT_TRUE(spinEventsUntil([&] { return chatTexts(chat).size() == before + 2; }));
        const QStringList rows = chatTexts(chat).mid(before);
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows[0].toStdString(), c.draft);
        EXPECT_EQ(rows[1].toStdString(), c.reply);
        if (c.took) {
            EXPECT_TRUE(c.took());
        }
        EXPECT_EQ(model->composerAttachments(), attached);
        EXPECT_EQ(composer.chatError(), std::nullopt);
    }

    // The next message to Muse carries both files, as it always has, and the
    // secret staged above.
    connect();
    ASSERT_TRUE(model->runtimeConnected());
    const QString clipName = ComposerSend::attachmentName(*clip.url);
    const QString message = QStringLiteral("look\n[Attached: notes.txt]\n[Attached: ") + clipName
        + QStringLiteral("]\n\n[attachments: notes.txt, ") + clipName
        + QStringLiteral("]\n\n[secrets injected into this turn: deploy-key]");
    const qsizetype before = chatTexts(chat).size();
    composer.setDraft(QStringLiteral("look"));
    composer.send();
    ASSERT_TRUE(spinEventsUntil([&] { return received(QStringLiteral("turn/start")) == 1; }));
    ASSERT_GT(chatTexts(chat).size(), before);
    EXPECT_EQ(chatTexts(chat).at(before).toStdString(), message.toStdString());
    EXPECT_TRUE(model->composerAttachments().isEmpty());
    const std::string turn = requests(QStringLiteral("turn/start")).front().dump();
    EXPECT_NE(turn.find("--- Attached file notes.txt ---"), std::string::npos) << turn;
    EXPECT_NE(turn.find("page text"), std::string::npos) << turn;
}

// Dictation fills the draft of the chat it was started in; moving to another
// chat or project ends it there, and the draft typed in the other chat stays.
TEST_F(ComposerFixture, DictationNeverWritesIntoTheDraftOfAChatTheUserMovedTo)
{
    selectProjectWithChat(QStringLiteral("alpha"));
    const Uuid dictatedIn = activeChat();
    const Uuid other = otherChat();
    model->recordActiveChat(other);
    composer.setDraft(QStringLiteral("typed here earlier"));
    model->recordActiveChat(dictatedIn);

    model->setVoiceServerChoiceMade(true);
    model->setVoiceOnDeviceOnly(true);
    auto engine = std::make_shared<ScriptedSpeechEngine>();
    model->setSpeechEngine(engine);
    auto dictate = [&] {
        model->setDictation(true);
        ASSERT_TRUE(spinEventsUntil([&] { return engine->listening(); }));
        engine->current->deliver(DictationEvent::partial(QStringLiteral("fix the")));
        ASSERT_TRUE(spinEventsUntil([&] { return composer.draft() == QStringLiteral("fix the"); }));
    };

    dictate();
    model->recordActiveChat(other);
    EXPECT_FALSE(model->voiceIsDictation()) << "the dictation ends with the switch";
    engine->current->deliver(DictationEvent::finalText(QStringLiteral("fix the build")));
    spinEventsFor(50);
    EXPECT_EQ(composer.draft().toStdString(), "typed here earlier");
    EXPECT_EQ(model->conversationStore()->draft(dictatedIn), QStringLiteral("fix the"));

    // The same when another project is selected.
    model->recordActiveChat(dictatedIn);
    dictate();
    const ProjectRecord beta = selectProjectWithChat(QStringLiteral("beta"));
    EXPECT_FALSE(model->voiceIsDictation());
    composer.setDraft(QStringLiteral("beta's own"));
    engine->current->deliver(DictationEvent::partial(QStringLiteral("fix the build now")));
    spinEventsFor(50);
    EXPECT_EQ(composer.draft().toStdString(), "beta's own");
    EXPECT_EQ(model->conversationStore()->draft(dictatedIn), QStringLiteral("fix the"));

    // Started in a project with no chat yet, before anything was heard.
    const ProjectRecord gamma = addAndLoad(QStringLiteral("gamma"));
    wait(model->select(gamma.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_FALSE(model->activeChatID().has_value());
    model->setDictation(true);
    ASSERT_TRUE(spinEventsUntil([&] { return engine->listening(); }));
    wait(model->select(beta.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(model->activeChatID().has_value());
    EXPECT_FALSE(model->voiceIsDictation());
    engine->current->deliver(DictationEvent::partial(QStringLiteral("heard in gamma")));
    spinEventsFor(50);
    EXPECT_EQ(composer.draft().toStdString(), "beta's own");
}

// At launch the composer takes words before the history is read; a send
// then has no chat to go to yet. It is held back with the words in place,
// not emptied into a refusal that the remembered chat's own unsent text
// keeps from coming back.
TEST(ComposerAtLaunch, ASendBeforeTheChatsAreReadKeepsTheWordsAndSaysWhy)
{
    TempDir dir;
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    const QString folder = dir.file(QStringLiteral("work/alpha"));
    QDir().mkpath(folder);
    const ProjectRecord alpha = ProjectStore(dir.path()).addProject(QStringLiteral("alpha"), folder).result();
    Uuid chat;
    {
        auto store = ConversationStore::open(dir.path());
        chat = store->newThread(alpha.id.text()).id;
        store->setDraft(chat, QStringLiteral("left from last time"));
        store->flush();
    }
    prefs.setString(QStringLiteral("corvel.nav.projectID"), alpha.id.text());
    prefs.setString(QStringLiteral("corvel.nav.projectName"), QStringLiteral("alpha"));
    prefs.setString(QStringLiteral("corvel.nav.threadID"), chat.text());
    auto model = CorvelModel::openDataFolder(dir.path(), CorvelModelEnvironment{ &prefs, &clock });
    model->holdChatHistory();
    model->conversationStore()->waitUntilLoaded();
    runTask(model->reload());
    ASSERT_TRUE(model->chatHistoryLoading());
    ASSERT_EQ(model->selectedID(), alpha.id);

    RidirAravComposerModel composer{ model.get() };
    composer.setDraft(QStringLiteral("fix the login page"));
    composer.send();
    spinEventsFor(50);
    EXPECT_EQ(composer.draft().toStdString(), "fix the login page");
    EXPECT_EQ(composer.chatError().value_or(QString()).toStdString(),
              "Chats are still loading. Send again in a moment.");

    model->releaseChatHistory();
    EXPECT_EQ(model->activeChatID(), chat);
    EXPECT_TRUE(model->conversationStore()->thread(chat)->messages.isEmpty());
    EXPECT_EQ(model->conversationStore()->threads(alpha.id.text()).size(), 1) << "no chat made while reading";
}
