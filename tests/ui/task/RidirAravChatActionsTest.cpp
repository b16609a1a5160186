// The chat header and its actions without a display: what the header says
// where, and the rename, pin, delete and new-chat flows against the real
// conversation store.

#include "ui/TaskScreenTestSupport.h"

#include "core/conversation/ConversationStore.h"
#include "model/projects/ProjectDialogs.h"
#include "ui/task/RidirAravChatModel.h"
#include "ui/task/RidirAravComposerModel.h"
#include "ui/task/RidirAravInspectorModel.h"
#include "ui/task/VudavPickerText.h"

#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct ChatActions : TaskScreenFixture, testing::Test
{
    RidirAravChatModel chat;
    ProjectRecord project;

    ChatActions()
    {
        project = selectProjectWithChat(QStringLiteral("alpha"));
        chat.setModelObject(model.get());
    }

    bool settle(const std::function<bool()> &done) { return QTest::qWaitFor(done, 10000); }

    // The text of the chat's newest request as the store holds it.
    std::string lastRequest(const Uuid &thread) const
    {
        const QList<ChatMessage> messages = model->conversationStore()->thread(thread)->messages;
        const auto last = std::find_if(messages.rbegin(), messages.rend(),
                                       [](const ChatMessage &m) { return m.role == ChatMessage::Role::User; });
        return last == messages.rend() ? std::string() : last->text.toString().toStdString();
    }
};

// Answers the folder panel with the next queued folder and every removal
// question with Cancel, counting both.
struct QueuedFolderDialogs : ProjectDialogs
{
    QCoro::Task<bool> confirmRemoval(QString, QString) override
    {
        ++removalsAsked;
        co_return false;
    }
    QCoro::Task<std::optional<QString>> chooseFolder(QString, QString, std::optional<QString>) override
    {
        ++foldersAsked;
        co_return folders.isEmpty() ? std::nullopt : std::optional<QString>(folders.takeFirst());
    }
    QStringList folders;
    int foldersAsked = 0;
    int removalsAsked = 0;
};

} // namespace

TEST_F(ChatActions, TheHeaderSaysWhereTheUserIs)
{
    model->conversationStore()->setThreadTitle(activeChat(), u"Fix the build"_qs);
    model->refreshChat();
    model->setSelectedBranch(u"feature/tidy"_qs);
    EXPECT_EQ(chat.headerProject(), project.displayName);
    EXPECT_EQ(chat.headerChatTitle(), u"Fix the build"_qs);
    EXPECT_EQ(chat.headerBranch(), u"feature/tidy"_qs);
    EXPECT_TRUE(chat.hasActiveThread());
    EXPECT_TRUE(chat.copyTranscriptEnabled() && chat.newChatEnabled());

    // A project without a chat: "No chat", and only copy and new chat.
    model->recordActiveChat(std::nullopt);
    EXPECT_EQ(chat.headerChatTitle(), u"No chat"_qs);
    EXPECT_FALSE(chat.hasActiveThread());
    EXPECT_FALSE(chat.copyTranscriptEnabled());
    EXPECT_TRUE(chat.newChatEnabled());

    // No project: no name, no new chat; plan mode still shows.
    model->setSelectedID(std::nullopt);
    model->setPlanMode(true);
    EXPECT_EQ(chat.headerProject(), QString());
    EXPECT_FALSE(chat.newChatEnabled());
    EXPECT_TRUE(chat.planModeOn());
}

TEST_F(ChatActions, PinAndUnpinFollowTheStoredChat)
{
    EXPECT_FALSE(chat.activeThreadPinned());
    chat.togglePin();
    ASSERT_TRUE(settle([&] { return chat.activeThreadPinned(); }));
    EXPECT_TRUE(model->conversationStore()->thread(activeChat())->pinned);
    chat.togglePin();
    ASSERT_TRUE(settle([&] { return !chat.activeThreadPinned(); }));
    EXPECT_EQ(chat.chatErrorText(), QString());
}

TEST_F(ChatActions, RenameSavesTheTrimmedNameOnceAndHoldsTheSheetWhileSaving)
{
    chat.startRename();
    ASSERT_TRUE(chat.renaming());
    EXPECT_EQ(chat.renameDraft(), chat.headerChatTitle());

    chat.setRenameDraft(u"  \n "_qs);
    EXPECT_FALSE(chat.renameEnabled());
    chat.commitRename();
    EXPECT_FALSE(chat.renameSaving());
    EXPECT_EQ(chat.renameError(), QString());

    chat.setRenameDraft(u"\n  Tidy docs  \n"_qs);
    EXPECT_TRUE(chat.renameEnabled());
    chat.commitRename();
    EXPECT_TRUE(chat.renameSaving());
    EXPECT_FALSE(chat.renameEnabled());
    // Cancel and a second commit change nothing while the save runs.
    chat.clearRename();
    chat.commitRename();
    EXPECT_TRUE(chat.renaming());

    ASSERT_TRUE(settle([&] { return !chat.renaming(); }));
    EXPECT_EQ(model->conversationStore()->thread(activeChat())->title, u"Tidy docs"_qs);
    EXPECT_EQ(chat.headerChatTitle(), u"Tidy docs"_qs);
}

TEST_F(ChatActions, ARefusedRenameKeepsTheSheetWithItsSentence)
{
    const Uuid doomed = activeChat();
    chat.startRename();
    chat.setRenameDraft(u"Gone"_qs);
    // The chat goes away before the rename reaches the store.
    wait(model->deleteChat(doomed, CommandOrigin::Toolbar, Uuid::create()));
    chat.commitRename();
    ASSERT_TRUE(settle([&] { return !chat.renameSaving(); }));
    EXPECT_TRUE(chat.renaming());
    EXPECT_TRUE(chat.renameError().startsWith(u"Rename refused: "_qs)) << chat.renameError().toStdString();
    EXPECT_EQ(chat.renameDraft(), u"Gone"_qs);
    chat.clearRename();
    EXPECT_FALSE(chat.renaming());
    EXPECT_EQ(chat.renameError(), QString());
    EXPECT_EQ(chat.renameDraft(), QString());
}

TEST_F(ChatActions, DeletingAsksByNameAndTheNextChatTakesItsPlace)
{
    const Uuid first = activeChat();
    model->conversationStore()->setThreadTitle(first, u"Old work"_qs);
    const Uuid second = otherChat();

    chat.askDelete();
    ASSERT_TRUE(chat.confirmingDelete());
    EXPECT_EQ(chat.deleteMessage(),
              u"\u201COld work\u201D and its messages are removed from this computer. This cannot be undone."_qs);
    chat.cancelDelete();
    EXPECT_FALSE(chat.confirmingDelete());
    EXPECT_TRUE(model->conversationStore()->thread(first));

    chat.askDelete();
    chat.confirmDelete();
    EXPECT_FALSE(chat.confirmingDelete());
    ASSERT_TRUE(settle([&] { return !model->conversationStore()->thread(first); }));
    ASSERT_TRUE(settle([&] { return model->activeChatID() == second; }));

    chat.askDelete();
    chat.confirmDelete();
    ASSERT_TRUE(settle([&] { return !model->activeChatID(); }));
    EXPECT_EQ(chat.headerChatTitle(), u"No chat"_qs);
    EXPECT_EQ(chat.chatErrorText(), QString());
}

TEST_F(ChatActions, NewChatMakesAChatOrSaysWhyNot)
{
    const Uuid before = activeChat();
    chat.newChat();
    ASSERT_TRUE(settle([&] { return model->activeChatID() && *model->activeChatID() != before; }));

    model->setGoalAcceptanceInFlight(true);
    chat.newChat();
    ASSERT_TRUE(settle([&] { return !chat.chatErrorText().isEmpty(); }));
    EXPECT_TRUE(chat.chatErrorText().startsWith(u"New chat refused: "_qs)) << chat.chatErrorText().toStdString();
    model->setGoalAcceptanceInFlight(false);
}

// --- History notices, the missing folder and the empty chat ------------------------

TEST_F(ChatActions, CopyChatTakesEveryStoredMessageNotOnlyTheShownOnes)
{
    for (int i = 0; i < 70; ++i)
        model->conversationStore()->appendToThread(activeChat(),
                                                   i % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                                   QStringLiteral("line %1\nmore").arg(i));
    model->refreshChat();
    chat.copyTranscript();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(u"You:\nline 0\nmore\n\nCorvel:\nline 1\nmore\n\n"_qs)) << copied.left(60).toStdString();
    EXPECT_TRUE(copied.endsWith(u"Corvel:\nline 69\nmore"_qs));
    EXPECT_EQ(copied.count(u"You:\n"_qs), 35);
}

TEST_F(ChatActions, NoticesFollowTheirFieldsAndTheMissingFolderFollowsTheDisk)
{
    EXPECT_FALSE(chat.historySalvaged());
    EXPECT_EQ(chat.missingFolder(), QString());

    model->setChatHistorySalvaged(true);
    model->setPersistenceError(u"Could not save projects (disk full)."_qs);
    model->setQuitFlushNotice(u"Quit-time save failed (disk full); recent streamed text may be missing."_qs);
    model->setConversationSaveError(u"Conversation changes are only in memory. Corvel is retrying the save. disk full"_qs);
    EXPECT_TRUE(chat.historySalvaged());
    EXPECT_EQ(chat.persistenceError(), u"Could not save projects (disk full)."_qs);
    EXPECT_EQ(chat.conversationSaveError(),
              u"Conversation changes are only in memory. Corvel is retrying the save. disk full"_qs);
    chat.dismissQuitFlushNotice();
    EXPECT_EQ(chat.quitFlushNotice(), QString());
    EXPECT_FALSE(model->quitFlushNotice());

    // The folder gone, then a file in its place, then back again.
    const QString root = model->selected()->canonicalRoot;
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_EQ(chat.missingFolder(), root);
    writeFile(root, "not a folder");
    EXPECT_EQ(chat.missingFolder(), root);
    QFile::remove(root);
    QDir().mkpath(root);
    EXPECT_EQ(chat.missingFolder(), QString());
}

TEST_F(ChatActions, ABannerActionStartsWithoutTheLastOnesError)
{
    const ProjectRecord taken = addAndLoad(QStringLiteral("taken"));
    auto dialogs = std::make_shared<QueuedFolderDialogs>();
    model->setProjectDialogs(dialogs);
    const QString moved = project.canonicalRoot + QStringLiteral("-moved");
    ASSERT_TRUE(QDir().rename(project.canonicalRoot, moved));
    ASSERT_EQ(chat.missingFolder(), project.canonicalRoot);

    // The user first picks a folder another project already has.
    dialogs->folders = { taken.canonicalRoot, moved };
    chat.locateFolder();
    ASSERT_TRUE(settle([&] { return !chat.chatErrorText().isEmpty(); }));
    EXPECT_TRUE(chat.chatErrorText().startsWith(u"Could not locate the folder: "_qs)) << chat.chatErrorText().toStdString();

    // Then the right one: the project follows it and the refusal is gone.
    chat.locateFolder();
    ASSERT_TRUE(settle([&] { return model->selected() && model->selected()->canonicalRoot == moved; }));
    EXPECT_EQ(chat.missingFolder(), QString());
    EXPECT_EQ(chat.chatErrorText(), QString());

    // A removal the user cancels leaves no earlier refusal behind either.
    dialogs->folders = { taken.canonicalRoot };
    chat.locateFolder();
    ASSERT_TRUE(settle([&] { return !chat.chatErrorText().isEmpty(); }));
    chat.removeProject();
    ASSERT_TRUE(settle([&] { return dialogs->removalsAsked == 1; }));
    EXPECT_EQ(chat.chatErrorText(), QString());
    EXPECT_TRUE(await(model->store()->project(project.id)).has_value());
}

TEST_F(ChatActions, TheEmptyChatGreetsByProject)
{
    EXPECT_EQ(chat.greeting(), QStringLiteral("What should we build today in %1?").arg(project.displayName));
    EXPECT_TRUE(chat.hasProject());
    // With none selected the header says so; the line under it says how to begin.
    model->setSelectedID(std::nullopt);
    EXPECT_EQ(chat.greeting(), u"Add a folder to begin. Import runs nothing."_qs);
    EXPECT_FALSE(chat.hasProject());
    EXPECT_EQ(chat.missingFolder(), QString());
}

// What the empty chat, the composer and the checkpoints card offer agrees
// with the folder: a plain folder is told what needs git and is offered no
// working tree to review; a folder that is gone offers nothing to send.
TEST_F(ChatActions, TheEmptyChatOffersOnlyWhatTheFolderAllows)
{
    connect();
    RidirAravComposerModel composer;
    composer.setModelObject(model.get());
    RidirAravInspectorModel inspector;
    inspector.setModelObject(model.get());
    const ProjectRecord plain = addOutsideRepository(u"plain"_qs);
    const auto chooseFolder = [&](const ProjectRecord &p) {
        wait(model->select(p.id, CommandOrigin::Sidebar, Uuid::create()));
        composer.setDraft(u"hello"_qs);
    };
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        bool gitNote, worktreeOffered, sendable;
        QString checkpoints;
    };
    const QString autoCaptures = u"No checkpoints yet \u2014 every live turn auto-captures."_qs;
    const Case cases[] = {
        { "a git repository", [&] { chooseFolder(project); }, false, true, true, autoCaptures },
        { "a plain folder", [&] { chooseFolder(plain); }, true, false, true,
          u"No checkpoints yet \u2014 automatic checkpoints need a git repository."_qs },
        { "a folder that is gone", [&] { chooseFolder(project); QDir(project.canonicalRoot).removeRecursively(); },
          false, true, false, autoCaptures },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(!chat.gitNote().isEmpty(), c.gitNote) << chat.gitNote().toStdString();
        EXPECT_EQ(chat.starterCardBlockedReason(u"worktree"_qs).isEmpty(), c.worktreeOffered);
        EXPECT_TRUE(chat.starterCardBlockedReason(u"explore"_qs).isEmpty());
        EXPECT_EQ(composer.sendEnabled(), c.sendable);
        EXPECT_EQ(composer.folderMissing(), !c.sendable);
        EXPECT_EQ(inspector.checkpointsEmptyText(), c.checkpoints);
    }
}

// --- Message rows ---------------------------------------------------------------------

TEST_F(ChatActions, OnlyAFinalReplyIsTheLatestReply)
{
    const auto line = [](ChatMessage::Role role, std::optional<QString> author = std::nullopt) {
        return ChatMessage(Uuid::create(), role, u"text"_qs, Date::fromUnixSeconds(1000), author);
    };
    const ChatMessage ask = line(ChatMessage::Role::User);
    const ChatMessage reply = line(ChatMessage::Role::Assistant);
    const ChatMessage note = line(ChatMessage::Role::Assistant, u"Corvel (local)"_qs);
    EXPECT_TRUE(RidirAravChatModel::isLatestReply({ ask, reply }, reply.id));
    EXPECT_FALSE(RidirAravChatModel::isLatestReply({ ask, reply }, ask.id));
    EXPECT_FALSE(RidirAravChatModel::isLatestReply({ reply, ask }, reply.id));
    EXPECT_FALSE(RidirAravChatModel::isLatestReply({ reply, ask }, ask.id));
    EXPECT_FALSE(RidirAravChatModel::isLatestReply({}, ask.id));
    EXPECT_TRUE(RidirAravChatModel::isLatestReply({ ask, reply, note }, note.id));

    struct Case
    {
        std::optional<QString> author;
        QString shown;
    };
    const std::vector<Case> names = {
        { std::nullopt, u"Assistant"_qs },
        { u""_qs, u"Assistant"_qs },
        { u"Corvel (local)"_qs, u"Corvel (local)"_qs },
        { u"muse-fast"_qs, VudavPickerText::prettyModelID(u"muse-fast"_qs) },
        { u"big - small"_qs, u"big - small"_qs },
    };
    for (const Case &c : names)
        EXPECT_EQ(RidirAravChatModel::authorName(c.author), c.shown) << c.author.value_or(u"none"_qs).toStdString();
    EXPECT_NE(VudavPickerText::prettyModelID(u"muse-fast"_qs), u"muse-fast"_qs);
}

// A row says how many steps its turn kept, so that only a reply with steps
// makes the folded steps card.
TEST_F(ChatActions, ARowCountsTheStepsItsTurnKept)
{
    const ChatMessage ask(Uuid::create(), ChatMessage::Role::User, u"build it"_qs, Date::fromUnixSeconds(1000));
    ChatMessage reply(Uuid::create(), ChatMessage::Role::Assistant, u"built"_qs, Date::fromUnixSeconds(1001));
    reply.steps = QList<TurnStep>{ { u"Read README.md"_qs, std::nullopt, u"succeeded"_qs, 12 },
                                   { u"Ran make"_qs, std::nullopt, u"failed"_qs, std::nullopt } };
    model->setChatMessages({ ask, reply });
    EXPECT_EQ(chat.messageRow(reply.id.text()).value("activitySteps").toInt(), 2);
    EXPECT_EQ(chat.messageRow(ask.id.text()).value("activitySteps").toInt(), 0);
    EXPECT_EQ(chat.messageRow(reply.id.text()).value("activitySteps").toInt(),
              chat.activity(reply.id.text(), false).value("total").toInt());
}

TEST_F(ChatActions, TheLatestReplyOffersRetryOnlyWhileNoTurnRunsAnywhere)
{
    const Uuid elsewhere = otherChat();
    const ChatMessage ask(Uuid::create(), ChatMessage::Role::User, u"**hi**"_qs, Date::fromUnixSeconds(1000));
    const ChatMessage old(Uuid::create(), ChatMessage::Role::Assistant,
                          u"Plan ready for review \u2014 open it from the plan banner."_qs, Date::fromUnixSeconds(1001));
    const ChatMessage reply(Uuid::create(), ChatMessage::Role::Assistant,
                            u"Plan ready for review \u2014 open it from the plan banner. "_qs, Date::fromUnixSeconds(1002));
    model->setChatMessages({ ask, old, reply });
    const auto row = [&](const ChatMessage &m) { return chat.messageRow(m.id.text()); };
    EXPECT_TRUE(row(reply).value("latestReply").toBool());
    EXPECT_TRUE(row(reply).value("retry").toBool());
    EXPECT_FALSE(row(reply).value("working").toBool());
    EXPECT_FALSE(row(old).value("retry").toBool());
    // Only the exact old receipt gets the note.
    EXPECT_TRUE(row(old).value("olderPlanNote").toBool());
    EXPECT_FALSE(row(reply).value("olderPlanNote").toBool());

    // A turn in another chat: no retry here, and no working note either.
    model->setLiveTurnId(u"turn-1"_qs);
    model->setLiveTurnOrigin(TaskIdentity{ project.id, elsewhere, u"s-other"_qs });
    EXPECT_FALSE(row(reply).value("retry").toBool());
    EXPECT_FALSE(row(reply).value("working").toBool());
    model->setLiveTurnOrigin(TaskIdentity{ project.id, activeChat(), u"s-here"_qs });
    EXPECT_TRUE(row(reply).value("working").toBool());
    EXPECT_FALSE(row(old).value("working").toBool());

    // Copy gives the text as stored; as Markdown, with its author line.
    chat.copyMessage(ask.id.text(), false);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"**hi**"_qs);
    chat.copyMessage(ask.id.text(), true);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"You:\n**hi**"_qs);
    chat.copyMessage(reply.id.text(), true);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(u"Corvel:\n"_qs));

    // Edit and Resend goes straight into an empty composer.
    model->setComposerDraft(QString());
    chat.editAndResend(ask.id.text());
    EXPECT_EQ(model->composerDraft(), u"**hi**"_qs);
    EXPECT_FALSE(chat.replacementPending());
}

TEST_F(ChatActions, AProposedDraftReplacesOnlyTheDraftTheUserWasAskedAbout)
{
    // An empty composer takes the text at once, and so does one holding
    // the same words with their accents encoded another way.
    model->setComposerDraft(QString());
    chat.requestDraftReplacement(u"Caf\u00E9 menu"_qs);
    EXPECT_FALSE(chat.replacementPending());
    EXPECT_EQ(model->composerDraft(), u"Caf\u00E9 menu"_qs);
    chat.requestDraftReplacement(u"Cafe\u0301 menu"_qs);
    EXPECT_FALSE(chat.replacementPending());

    // A draft of spaces is a draft: the user is asked; Keep leaves it.
    model->setComposerDraft(u"  "_qs);
    chat.requestDraftReplacement(u"Explore"_qs);
    ASSERT_TRUE(chat.replacementPending());
    chat.keepDraft();
    EXPECT_FALSE(chat.replacementPending());
    EXPECT_EQ(model->composerDraft(), u"  "_qs);
    chat.requestDraftReplacement(u"Explore"_qs);
    chat.confirmDraftReplacement();
    EXPECT_EQ(model->composerDraft(), u"Explore"_qs);
    EXPECT_EQ(chat.chatErrorText(), QString());

    // The draft edited, or another chat opened, after the question: nothing
    // is replaced, and the chat says so.
    chat.requestDraftReplacement(u"Fix a bug"_qs);
    model->setComposerDraft(u"Explore more"_qs);
    chat.confirmDraftReplacement();
    EXPECT_EQ(model->composerDraft(), u"Explore more"_qs);
    EXPECT_EQ(chat.chatErrorText(), u"Draft changed or chat switched; nothing was replaced."_qs);

    const Uuid asked = activeChat();
    const Uuid other = otherChat();
    chat.requestDraftReplacement(u"Fix a bug"_qs);
    model->recordActiveChat(other);
    chat.confirmDraftReplacement();
    EXPECT_EQ(model->composerDraft(), QString());
    EXPECT_EQ(model->conversationStore()->draft(asked), u"Explore more"_qs);
}

TEST_F(ChatActions, EachNewErrorTextIsAnnouncedOnce)
{
    QSignalSpy announced(&chat, &RidirAravChatModel::errorAnnounced);
    model->setPlanModeError(u"Reconnect the runtime first \u2014 approval executes the plan live."_qs);
    model->setPlanSwitching(true); // another change: the same error is not said again
    model->setApprovalError(u"The runtime did not answer."_qs);
    ASSERT_EQ(announced.count(), 2);
    EXPECT_EQ(announced.at(0).at(0).toString(),
              u"Error: Reconnect the runtime first \u2014 approval executes the plan live."_qs);
    EXPECT_EQ(announced.at(1).at(0).toString(), u"Error: The runtime did not answer."_qs);

    model->setGoalAcceptanceInFlight(true);
    chat.newChat();
    ASSERT_TRUE(settle([&] { return announced.count() == 3; }));
    EXPECT_TRUE(announced.at(2).at(0).toString().startsWith(u"Error: New chat refused: "_qs));
    model->setGoalAcceptanceInFlight(false);
}

TEST_F(ChatActions, ALiveTurnErrorIsAnnouncedInEveryChatButAnOldErrorIsNot)
{
    // An error already there when the chat is first shown is not news.
    model->setPlanModeError(u"Reconnect the runtime first \u2014 approval executes the plan live."_qs);
    RidirAravChatModel shown;
    QSignalSpy announced(&shown, &RidirAravChatModel::errorAnnounced);
    shown.setModelObject(model.get());
    EXPECT_EQ(announced.count(), 0);

    // A turn of another chat fails: its line stays in that chat, but the
    // person hears of it wherever they are.
    const Uuid elsewhere = otherChat();
    model->setLiveTurnOrigin(TaskIdentity{ project.id, elsewhere, u"s-other"_qs });
    model->setLiveTurnError(u"The runtime stopped answering."_qs);
    EXPECT_EQ(shown.liveTurnErrorText(), QString());
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.at(0).at(0).toString(), u"Error: The runtime stopped answering."_qs);

    // Opening that chat shows the line; the same text is not said again.
    model->recordActiveChat(elsewhere);
    EXPECT_EQ(shown.liveTurnErrorText(), u"The runtime stopped answering."_qs);
    EXPECT_EQ(announced.count(), 1);
}

// Retry sends the chat's last request again, as it was: files waiting in the
// composer belong to the message being written there and stay with it.
TEST_F(ChatActions, RetryResendsTheLastRequestAndLeavesTheComposersFilesForTheNextMessage)
{
    const Uuid thread = activeChat();
    model->conversationStore()->appendToThread(thread, ChatMessage::Role::User, u"fix the importer"_qs);
    model->refreshChat();
    const QUrl notes = QUrl::fromLocalFile(dir.file(u"notes.txt"_qs));
    writeFile(notes.toLocalFile(), "the notes");
    model->addComposerAttachments({ notes });
    model->setComposerDraft(u"and then the exporter"_qs);
    connect();
    ASSERT_TRUE(model->runtimeConnected());

    chat.retryLatest();
    ASSERT_TRUE(settle([&] { return received(u"turn/start"_qs) == 1; }));
    EXPECT_EQ(chatTexts(thread).value(1).toStdString(), "fix the importer");
    const std::string turn = requests(u"turn/start"_qs).front().dump();
    EXPECT_EQ(turn.find("the notes"), std::string::npos) << turn;
    EXPECT_EQ(model->composerAttachments(), QList<QUrl>{ notes });
    EXPECT_EQ(model->composerDraft().toStdString(), "and then the exporter");
    EXPECT_EQ(chat.chatErrorText(), QString());
}

// The note under a request that carried staged secrets records that turn
// only: a retry carries what is staged when it goes, and its own row says so.
TEST_F(ChatActions, RetryOfARequestThatCarriedSecretsClaimsOnlyWhatItCarries)
{
    const Uuid thread = activeChat();
    connect();
    ASSERT_TRUE(model->runtimeConnected());
    wait(model->setSecret(u"deploy-key"_qs, u"dk-0123456789abcdef"_qs, CommandOrigin::Menu, Uuid::create()));
    const auto wire = [&](size_t turn) {
        const auto starts = requests(u"turn/start"_qs);
        return turn < starts.size() ? starts[turn]["input"][0].value("text", std::string()) : std::string();
    };
    const std::string note = "\n\n[secrets injected into this turn: deploy-key]";

    wait(model->stageSecretForTurn(u"deploy-key"_qs, CommandOrigin::Composer, Uuid::create()));
    EXPECT_EQ(wait(model->sendChatLive(u"deploy it"_qs, ChatSendOptions{})), QString());
    ASSERT_TRUE(settle([&] { return received(u"turn/start"_qs) == 1 && !model->liveTurnId(); }));
    ASSERT_EQ(lastRequest(thread), "deploy it" + note);
    ASSERT_TRUE(wire(0).ends_with("\n\ndeploy it")) << wire(0);

    // Nothing staged now: the request goes as the user wrote it, and no row
    // claims a secret the turn never had.
    chat.retryLatest();
    // The next retry is taken only once this one's send has ended.
    ASSERT_TRUE(settle([&] { return received(u"turn/start"_qs) == 2 && !model->liveTurnId() && !chat.retrying(); }));
    EXPECT_EQ(wire(1), "deploy it");
    EXPECT_EQ(lastRequest(thread), "deploy it");

    // Staged again before the retry: one note, and the value goes with it.
    wait(model->stageSecretForTurn(u"deploy-key"_qs, CommandOrigin::Composer, Uuid::create()));
    chat.retryLatest();
    ASSERT_TRUE(settle([&] { return received(u"turn/start"_qs) == 3 && !model->liveTurnId(); }));
    EXPECT_TRUE(wire(2).starts_with(CorvelModel::stagedSecretsHeader.toStdString())) << wire(2);
    EXPECT_TRUE(wire(2).ends_with("\n\ndeploy it")) << wire(2);
    EXPECT_EQ(lastRequest(thread), "deploy it" + note);
    EXPECT_EQ(chat.chatErrorText(), QString());
}

// The note under a request that went with files records that turn only: a
// retry sends no files, so neither the agent nor the new row hears of them.
TEST_F(ChatActions, RetryOfARequestThatWentWithFilesClaimsNoFiles)
{
    const Uuid thread = activeChat();
    connect();
    ASSERT_TRUE(model->runtimeConnected());
    wait(model->setSecret(u"deploy-key"_qs, u"dk-0123456789abcdef"_qs, CommandOrigin::Menu, Uuid::create()));
    const auto wire = [&](size_t turn) {
        const auto starts = requests(u"turn/start"_qs);
        return turn < starts.size() ? starts[turn].dump() : std::string();
    };
    const QUrl notes = QUrl::fromLocalFile(dir.file(u"notes.txt"_qs));
    writeFile(notes.toLocalFile(), "the notes");
    const QUrl plan = QUrl::fromLocalFile(dir.file(u"plan.md"_qs));
    writeFile(plan.toLocalFile(), "the plan");

    // Files and a staged secret: the row carries both notes, and the retry
    // goes as the user typed it.
    model->addComposerAttachments({ notes, plan });
    wait(model->stageSecretForTurn(u"deploy-key"_qs, CommandOrigin::Composer, Uuid::create()));
    EXPECT_EQ(wait(model->sendChatLive(u"read these [twice]"_qs, ChatSendOptions{})), QString());
    ASSERT_TRUE(settle([&] { return received(u"turn/start"_qs) == 1 && !model->liveTurnId(); }));
    ASSERT_EQ(lastRequest(thread),
              "read these [twice]\n\n[attachments: notes.txt, plan.md]\n\n[secrets injected into this turn: deploy-key]");
    ASSERT_NE(wire(0).find("the notes"), std::string::npos) << wire(0);

    chat.retryLatest();
    ASSERT_TRUE(settle([&] { return received(u"turn/start"_qs) == 2 && !model->liveTurnId(); }));
    EXPECT_EQ(requests(u"turn/start"_qs)[1]["input"][0].value("text", std::string()), "read these [twice]");
    EXPECT_EQ(wire(1).find("attachments"), std::string::npos) << wire(1);
    EXPECT_EQ(wire(1).find("the notes"), std::string::npos) << wire(1);
    EXPECT_EQ(lastRequest(thread), "read these [twice]");

    // Files alone.
    model->addComposerAttachments({ notes });
    EXPECT_EQ(wait(model->sendChatLive(u"and this"_qs, ChatSendOptions{})), QString());
    ASSERT_TRUE(settle([&] { return received(u"turn/start"_qs) == 3 && !model->liveTurnId(); }));
    ASSERT_EQ(lastRequest(thread), "and this\n\n[attachments: notes.txt]");
    chat.retryLatest();
    ASSERT_TRUE(settle([&] { return received(u"turn/start"_qs) == 4 && !model->liveTurnId(); }));
    EXPECT_EQ(requests(u"turn/start"_qs)[3]["input"][0].value("text", std::string()), "and this");
    EXPECT_EQ(lastRequest(thread), "and this");
    EXPECT_EQ(chat.chatErrorText(), QString());
}

// What a retry takes from the stored row: the notes as the send writes them
// come off; a request that only looks like one keeps every character.
TEST(RetriedRequest, TakesOffOnlyTheNotesTheSendWrote)
{
    const struct
    {
        const char *row;
        const char *sent;
    } cases[] = {
        { "fix it", "fix it" },
        { "fix it\n\n[attachments: a.txt]", "fix it" },
        { "fix it\n\n[attachments: a.txt, b].png]", "fix it" },
        { "fix it\n\n[secrets injected into this turn: deploy-key]", "fix it" },
        { "fix it\n\n[attachments: a.txt]\n\n[secrets injected into this turn: deploy-key, db]", "fix it" },
        { "fix it [attachments: a.txt]", "fix it [attachments: a.txt]" },
        { "fix it\n\n[attachments: ]", "fix it\n\n[attachments: ]" },
        { "fix it\n\n[attachments: src/a.txt]", "fix it\n\n[attachments: src/a.txt]" },
        { "fix it\n\n[attachments: a.txt] now", "fix it\n\n[attachments: a.txt] now" },
        { "fix it\n\n[attachments: a.txt]\nand [b]", "fix it\n\n[attachments: a.txt]\nand [b]" },
        { "fix it\n\n[secrets injected into this turn: not a name]", "fix it\n\n[secrets injected into this turn: not a name]" },
        { "[x]\n\n[secrets injected into this turn: deploy-key]", "[x]" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CorvelModel::typedRequest(QString::fromUtf8(c.row)).toStdString(), c.sent) << c.row;
}
