#include "core/conversation/ConversationEncoder.h"
#include "core/conversation/ConversationStore.h"
#include "core/json/Json.h"
#include "core/pr/PRPublicationStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"
#include "model/ModelTestSupport.h"
#include "support/FileInTheWay.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using corvel::test::ChangeLog;
using corvel::test::ModelFixture;
using corvel::test::OwnPrivateTemp;
using corvel::test::TempDir;

namespace {

void drainMainThread()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The model once its history is read (in the background) and taken in.
std::unique_ptr<CorvelModel> openChatModel(const QString &folder, PreferenceStore &prefs, Clock &clock)
{
    auto model = CorvelModel::openDataFolder(folder, CorvelModelEnvironment{ &prefs, &clock });
    model->conversationStore()->waitUntilLoaded();
    EXPECT_TRUE(corvel::test::spinEventsUntil([&] { return !model->chatHistoryLoading(); }, 10000));
    return model;
}

TEST(ChatHistoryAtStart, AnUnreadableFileIsSetAsideUntouched)
{
    // This run's chats stay in their temporary store after the model.
    OwnPrivateTemp temp;
    TempDir dir;
    const QString history = dir.file(QStringLiteral("conversations.json"));
    test::writeFile(history, "{\"schemaVersion\": 1, \"threads\": [");
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    auto m = openChatModel(dir.path(), prefs, clock);

    ASSERT_TRUE(m->chatNotice());
    EXPECT_TRUE(m->chatNotice()->startsWith(QStringLiteral("Conversation history unreadable (")));
    EXPECT_TRUE(m->chatNotice()->endsWith(QStringLiteral("); starting fresh.")));
    EXPECT_FALSE(m->chatNotice()->contains(QStringLiteral(".); starting")));
    EXPECT_TRUE(m->chatHistorySalvaged());
    EXPECT_NE(m->conversationStore()->directory(), dir.path());

    // A chat of this run lives in the temporary store only.
    m->setSelectedID(Uuid::create());
    m->setComposerDraft(QStringLiteral("hello"));
    m->conversationStore()->flush();
    EXPECT_EQ(test::readFile(history), "{\"schemaVersion\": 1, \"threads\": [");
}

TEST(ChatHistoryAtStart, WithoutAnyTemporaryFolderChatsStayInMemory)
{
    TempDir dir;
    test::writeFile(dir.file(QStringLiteral("conversations.json")), "not json");
    // A regular file where the temporary base's parent should be.
    const QString blocked = dir.file(QStringLiteral("blocked"));
    test::writeFile(blocked, "x");
    PrivateTemp::setParentForTesting(blocked);
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    auto m = openChatModel(dir.path(), prefs, clock);
    PrivateTemp::setParentForTesting(QString());

    ASSERT_TRUE(m->chatNotice());
    EXPECT_TRUE(m->chatNotice()->endsWith(QStringLiteral("); starting fresh. Chats of this run will not be kept.")));
    EXPECT_TRUE(m->conversationStore()->isInMemory());

    m->setSelectedID(Uuid::create());
    m->setComposerDraft(QStringLiteral("kept in memory"));
    test::runTask(m->clearComposerDraft());
    EXPECT_FALSE(m->persistenceError()) << "saves of an in-memory history succeed";
    ASSERT_TRUE(m->activeChatID());
    EXPECT_TRUE(m->conversationStore()->thread(*m->activeChatID()));
}

// A history held while its reading ends is taken in at its release, with
// what the reading found; a release after that, or without a hold, does
// nothing more.
TEST(ChatHistoryAtStart, AHistoryHeldIsTakenInOnlyWhenReleasedWithWhatItsReadingFound)
{
    OwnPrivateTemp temp;
    TempDir dir;
    test::writeFile(dir.file(QStringLiteral("conversations.json")), "not json");
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    auto m = CorvelModel::openDataFolder(dir.path(), CorvelModelEnvironment{ &prefs, &clock });
    m->holdChatHistory();
    EXPECT_THROW(m->conversationStore()->loaded().waitForFinished(), std::exception);
    test::spinEventsFor(50);
    EXPECT_TRUE(m->chatHistoryLoading());
    EXPECT_FALSE(m->chatNotice());

    m->releaseChatHistory();
    EXPECT_FALSE(m->chatHistoryLoading());
    ASSERT_TRUE(m->chatNotice());
    EXPECT_TRUE(m->chatNotice()->startsWith(QStringLiteral("Conversation history unreadable (")));
    EXPECT_TRUE(m->chatHistorySalvaged());

    m->setChatNotice(std::nullopt);
    m->releaseChatHistory();
    m->holdChatHistory();
    m->releaseChatHistory();
    EXPECT_FALSE(m->chatNotice()) << "taken in once only";
}

TEST(ChatHistoryAtStart, IgnoredStartupSessionsKeepOnlyThoseStillBoundToAChat)
{
    TempDir dir;
    {
        auto store = ConversationStore::open(dir.path());
        const ChatThread thread = store->newThread(Uuid::create().text());
        store->setThreadSession(thread.id, QStringLiteral("s-bound"), dir.path());
        store->flush();
    }
    PreferenceStore prefs{ QString() };
    prefs.setStringList(QStringLiteral("corvel.mcpStartupReportIgnoredSessionIDs"),
                        { QStringLiteral("s-bound"), QStringLiteral("s-gone") });
    ManualClock clock;
    EXPECT_EQ(openChatModel(dir.path(), prefs, clock)->mcpStartupReportIgnoredSessionIDs(), QSet<QString>{ QStringLiteral("s-bound") });
}

// A plan left in review by the last run expires with a note in its chat; a
// launch whose history is still being read notes it once the history is in,
// and keeps the marker until then.
TEST(ChatHistoryAtStart, ThePlanLeftInReviewExpiresIntoItsChatOnceTheHistoryIsIn)
{
    TempDir dir;
    const QString project = Uuid::create().text();
    Uuid chat;
    {
        auto store = ConversationStore::open(dir.path());
        chat = store->newThread(project).id;
        store->flush();
    }
    const QString marker = dir.file(QStringLiteral("pending-plan-review.json"));
    test::writeFile(marker, QByteArray::fromStdString(Json{ { "projectKey", project.toStdString() },
                                                            { "threadID", chat.text().toStdString() },
                                                            { "turnId", "t1" } }
                                                              .dump()));
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    auto m = CorvelModel::openDataFolder(dir.path(), CorvelModelEnvironment{ &prefs, &clock });
    m->holdChatHistory();
    m->conversationStore()->waitUntilLoaded();
    test::runTask(m->reload());
    EXPECT_TRUE(m->chatHistoryLoading());
    EXPECT_TRUE(QFileInfo::exists(marker)) << "kept until the note can be written";

    m->releaseChatHistory();
    const auto thread = m->conversationStore()->thread(chat);
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->messages.size(), 1);
    EXPECT_EQ(thread->messages[0].text, CorvelModel::planExpiredNotice);
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// A data folder as a launch finds it: the project "alpha" with one chat,
// remembered (project and chat) from the last run. The history names no
// active chat of its own for the project, so only the remembered one can
// bring the chat back.
struct RememberedLaunch
{
    TempDir dir;
    PreferenceStore prefs{ QString() };
    ManualClock clock;
    ProjectRecord alpha;
    Uuid chat = Uuid::create();

    RememberedLaunch()
    {
        const QString folder = dir.file(QStringLiteral("work/alpha"));
        QDir().mkpath(folder);
        alpha = ProjectStore(dir.path()).addProject(QStringLiteral("alpha"), folder).result();
        prefs.setString(QStringLiteral("corvel.nav.projectID"), alpha.id.text());
        prefs.setString(QStringLiteral("corvel.nav.projectName"), QStringLiteral("alpha"));
        prefs.setString(QStringLiteral("corvel.nav.threadID"), chat.text());
    }

    // The remembered chat, and `others` more chats of the project; `active`
    // is what the file records as the project's active chat.
    QByteArray history(int others = 0, std::optional<Uuid> active = std::nullopt) const
    {
        ConversationState state;
        auto add = [&](const Uuid &id, const QString &title) {
            ChatThread thread;
            thread.id = id;
            thread.projectID = alpha.id.text();
            thread.title = title;
            state.threads.insert(thread.id.text(), thread);
        };
        add(chat, QStringLiteral("Tuesday's fix"));
        for (int i = 0; i < others; ++i)
            add(i == 0 && active && *active != chat ? *active : Uuid::create(), QStringLiteral("Chat %1").arg(i + 2));
        if (active)
            state.activeThreadID.insert(alpha.id.text(), active->text());
        return conversation_detail::encodeState(state);
    }

    std::unique_ptr<CorvelModel> open() { return CorvelModel::openDataFolder(dir.path(), CorvelModelEnvironment{ &prefs, &clock }); }
};

// Writes bytes into a named pipe once its reader has it open; false when no
// reader came within ten seconds, so that the test fails instead of hanging.
bool fillPipeOnceRead(const QString &path, const QByteArray &bytes)
{
    QElapsedTimer waited;
    waited.start();
    int fd = -1;
    while ((fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || waited.elapsed() > 10000)
            return false;
        QThread::msleep(5);
    }
    ::fcntl(fd, F_SETFL, 0);
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return written;
}

// conversations.json as a named pipe that yields the history only when the
// test hands it over (or after 20 s, so nothing waits for good): the launch
// reads the history in the background until then.
class HeldHistory
{
public:
    HeldHistory(const QString &path, QByteArray history) : m_path(path)
    {
        m_made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        m_writer = std::thread([this, history = std::move(history), handed = m_handOver.get_future()] {
            handed.wait_for(std::chrono::seconds(20));
            m_filled = fillPipeOnceRead(m_path, history);
        });
    }
    ~HeldHistory() { handOver(); }
    HeldHistory(const HeldHistory &) = delete;
    HeldHistory &operator=(const HeldHistory &) = delete;

    bool made() const { return m_made; }
    // True once a reader took the whole history.
    bool handOver()
    {
        if (m_writer.joinable()) {
            m_handOver.set_value();
            m_writer.join();
        }
        return m_filled;
    }

private:
    QString m_path;
    bool m_made = false;
    std::promise<void> m_handOver;
    std::atomic<bool> m_filled{ false };
    std::thread m_writer;
};

// A short history is read before the launch has restored the navigation:
// taking it in must not record "nothing selected" over the remembered
// project and chat, which the restore brings back.
TEST(ChatHistoryAtStart, AHistoryReadBeforeTheLaunchsRestoreKeepsTheRememberedChat)
{
    RememberedLaunch launch;
    test::writeFile(launch.dir.file(QStringLiteral("conversations.json")), launch.history());
    auto m = launch.open();
    m->conversationStore()->waitUntilLoaded();
    ASSERT_TRUE(corvel::test::spinEventsUntil([&] { return !m->chatHistoryLoading(); }, 10000));
    drainMainThread();

    test::runTask(m->reload());
    EXPECT_EQ(m->selectedID(), launch.alpha.id);
    EXPECT_FALSE(m->navigationRestoreIssue());
    EXPECT_EQ(m->activeChatID(), launch.chat);
    EXPECT_EQ(launch.prefs.string(QStringLiteral("corvel.nav.threadID")), launch.chat.text());
}

// Bringing the remembered chat back at launch writes the history only when
// the file named another chat active: a large history is not written anew
// at every start.
TEST(ChatHistoryAtStart, RestoringTheRememberedChatWritesTheHistoryOnlyWhenItChangesIt)
{
    const struct
    {
        const char *label;
        bool recordedActive;
        bool written;
    } cases[] = {
        { "the file already names the remembered chat active", true, false },
        { "the file names another chat active", false, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        RememberedLaunch launch;
        const Uuid other = Uuid::create();
        const QString file = launch.dir.file(QStringLiteral("conversations.json"));
        test::writeFile(file, launch.history(50, c.recordedActive ? launch.chat : other));
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);

        auto m = launch.open();
        m->conversationStore()->waitUntilLoaded();
        ASSERT_TRUE(corvel::test::spinEventsUntil([&] { return !m->chatHistoryLoading(); }, 10000));
        drainMainThread();
        test::runTask(m->reload());
        m->conversationStore()->waitForWriteQueue();
        ASSERT_EQ(m->activeChatID(), launch.chat);

        struct stat after {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
        const bool same = before.st_ino == after.st_ino && before.st_mtim.tv_sec == after.st_mtim.tv_sec
            && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
        EXPECT_EQ(!same, c.written);
        EXPECT_FALSE(m->conversationStore()->saveStatus().pendingChanges);
        EXPECT_EQ(m->conversationStore()->activeThreadID(launch.alpha.id.text()), launch.chat);
    }
}

// The same for a remembered project that is gone: its notice still shows.
TEST(ChatHistoryAtStart, AHistoryReadBeforeTheLaunchsRestoreLeavesTheGoneProjectsNotice)
{
    RememberedLaunch launch;
    const ProjectID gone = Uuid::create();
    launch.prefs.setString(QStringLiteral("corvel.nav.projectID"), gone.text());
    launch.prefs.setString(QStringLiteral("corvel.nav.projectName"), QStringLiteral("Docs"));
    auto m = launch.open();
    m->conversationStore()->waitUntilLoaded();
    ASSERT_TRUE(corvel::test::spinEventsUntil([&] { return !m->chatHistoryLoading(); }, 10000));
    drainMainThread();

    test::runTask(m->reload());
    ASSERT_TRUE(m->navigationRestoreIssue());
    EXPECT_EQ(*m->navigationRestoreIssue(), (NavigationRestoreIssue{ gone, QStringLiteral("Docs") }));
    EXPECT_EQ(m->selectedID(), launch.alpha.id);
}

// The store ends its reading on its own thread; the model takes the history
// in later, on the main thread. A refresh of the chats in between must still
// count the history as loading: it must neither record a chat over the
// remembered one nor forget it before it is restored.
TEST(ChatHistoryAtStart, ARefreshBetweenTheReadingsEndAndItsTakingInKeepsTheRememberedChat)
{
    RememberedLaunch launch;
    HeldHistory held(launch.dir.file(QStringLiteral("conversations.json")), launch.history());
    ASSERT_TRUE(held.made());
    auto m = launch.open();
    test::runTask(m->reload());
    EXPECT_TRUE(m->chatHistoryLoading());
    EXPECT_EQ(m->selectedID(), launch.alpha.id);

    ASSERT_TRUE(held.handOver());
    m->conversationStore()->waitUntilLoaded();
    ASSERT_FALSE(m->conversationStore()->isLoading());
    m->refreshChat();
    EXPECT_FALSE(m->activeChatID()) << "no chat before the history is taken in";
    EXPECT_EQ(launch.prefs.string(QStringLiteral("corvel.nav.threadID")), launch.chat.text());

    ASSERT_TRUE(corvel::test::spinEventsUntil([&] { return !m->chatHistoryLoading(); }, 10000));
    EXPECT_EQ(m->activeChatID(), launch.chat);
    EXPECT_EQ(launch.prefs.string(QStringLiteral("corvel.nav.threadID")), launch.chat.text());
}

// A key typed while the history is still being taken in goes nowhere near
// the remembered chat's stored draft: the composer shows no chat yet, so the
// unsent text the chat kept from the last run must not be replaced, unseen,
// by a character typed into an empty-looking composer. What was typed moves
// into the chat once the history is in, where the chat kept nothing.
TEST(ChatHistoryAtStart, TypingBeforeTheHistoryIsTakenInKeepsTheRememberedChatsDraft)
{
    for (const QString &kept : { QStringLiteral("A long unsent paragraph"), QString() }) {
        SCOPED_TRACE(kept.isEmpty() ? "no draft kept" : "a draft kept");
        RememberedLaunch launch;
        test::writeFile(launch.dir.file(QStringLiteral("conversations.json")), launch.history(0, launch.chat));
        auto m = launch.open();
        m->holdChatHistory();
        m->conversationStore()->waitUntilLoaded();
        if (!kept.isEmpty())
            m->conversationStore()->setDraft(launch.chat, kept);
        test::runTask(m->reload());
        ASSERT_TRUE(m->chatHistoryLoading());
        EXPECT_EQ(m->selectedID(), launch.alpha.id);
        EXPECT_TRUE(m->composerDraft().isEmpty());

        m->setComposerDraft(QStringLiteral("h"));
        EXPECT_EQ(m->composerDraft(), QStringLiteral("h")) << "what was typed shows";
        EXPECT_EQ(m->conversationStore()->draft(launch.chat), kept);

        m->releaseChatHistory();
        const QString expected = kept.isEmpty() ? QStringLiteral("h") : kept;
        EXPECT_EQ(m->activeChatID(), launch.chat);
        EXPECT_EQ(m->composerDraft(), expected) << "the chat's own text wins";
        EXPECT_EQ(m->conversationStore()->draft(launch.chat), expected);
        EXPECT_TRUE(m->ephemeralComposerDraft().isEmpty());
        EXPECT_EQ(m->conversationStore()->threads(launch.alpha.id.text()).size(), 1) << "no chat made for the key";
    }
}

// The last run began deleting the remembered chat and its pull-request
// state but never finished: the chat is still there, and the erasure holds
// the chat's draft and receipt. The launch's reload runs while the history
// is still being read, and must settle the erasure against the chats the
// file holds, not against the empty history shown until then.
TEST(ChatHistoryAtStart, AnUnfinishedChatErasureGivesBackItsPullRequestStateThoughTheHistoryIsStillRead)
{
    RememberedLaunch launch;
    const PRDraftKey chatKey{ launch.alpha.id, launch.chat };
    const PRDraft draft{ QStringLiteral("Fix the parser"), QStringLiteral("Handles empty input.") };
    const PRPublishReceiptKey checkout{ launch.alpha.id, launch.chat, launch.alpha.canonicalRoot };
    const PRPublishReceipt receipt{ QStringLiteral("fix-parser"), draft.title, draft.body,
                                    PRPublishPhase{ PRPublishPhase::BranchPushed{} }, std::nullopt };
    PRPendingErasure unfinished{ std::nullopt, launch.chat, {}, {} };
    unfinished.drafts.insert(chatKey, draft);
    unfinished.receipts.insert(checkout, receipt);
    PRDurableState left;
    left.pendingErasures.insert(Uuid::create(), unfinished);
    test::writeFile(launch.dir.file(PRPublicationStore::fileName), json::encodeBytes(left.toJson()));

    HeldHistory held(launch.dir.file(QStringLiteral("conversations.json")), launch.history());
    ASSERT_TRUE(held.made());
    auto m = launch.open();
    auto reloading = m->reload();
    // The projects are listed just before the erasures are settled.
    const bool listed = corvel::test::spinEventsUntil([&] { return !m->projects().isEmpty(); }, 10000);
    ASSERT_TRUE(held.handOver());
    ASSERT_TRUE(listed);
    test::runTask(std::move(reloading));

    const PRDraftMap drafts{ { chatKey, draft } };
    const PRReceiptMap receipts{ { checkout, receipt } };
    EXPECT_EQ(m->prDrafts(), drafts);
    EXPECT_EQ(m->prPublishReceipts(), receipts);
    EXPECT_TRUE(m->prPendingErasures().isEmpty());
    const PRDurableState saved = PRPublicationStore(launch.dir.path()).initialState();
    EXPECT_EQ(saved.drafts, drafts) << "the file keeps what the chat still owns";
    EXPECT_EQ(saved.receipts, receipts);
    EXPECT_TRUE(saved.pendingErasures.isEmpty());
}

// A history file that is a pipe nobody fills holds the reading for good:
// the quit, and the model's end after it, still end, and neither takes the
// unread history for an empty one (the remembered chat stays remembered,
// the pipe stays a pipe).
TEST(ChatHistoryAtStart, AQuitEndsThoughAPipeNeverGivesTheHistory)
{
    for (const bool quitFirst : { true, false }) {
        SCOPED_TRACE(quitFirst ? "through the quit" : "the model's end alone");
        RememberedLaunch launch;
        const QString pipe = launch.dir.file(QStringLiteral("conversations.json"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        auto m = launch.open();
        test::runTask(m->reload());
        ASSERT_TRUE(m->chatHistoryLoading());
        if (quitFirst) {
            m->flushForQuit();
            ASSERT_TRUE(corvel::test::spinEventsUntil([&] { return m->conversationStore()->loaded().isFinished(); }, 20000));
            EXPECT_TRUE(m->conversationStore()->readingStopped());
            drainMainThread();
            EXPECT_TRUE(m->chatHistoryLoading()) << "the stopped reading was taken in";
            EXPECT_FALSE(m->chatHistorySalvaged());
        }
        m.reset();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(launch.prefs.string(QStringLiteral("corvel.nav.threadID")), launch.chat.text());
    }
}

TEST(ConversationSaveHealth, FollowsTheStoresBackgroundSave)
{
    ModelFixture f;
    auto &m = *f.model;
    drainMainThread(); // the report made when the observer was installed
    EXPECT_FALSE(m.conversationSaveError());

    m.setSelectedID(Uuid::create());
    std::optional<test::FileInTheWay> blocked(std::in_place, m.conversationStore()->filePath());
    m.setComposerDraft(QStringLiteral("draft"));
    f.clock.advance(std::chrono::seconds(1));
    m.conversationStore()->waitForWriteQueue();
    drainMainThread();
    ASSERT_TRUE(m.conversationSaveError());
    EXPECT_TRUE(m.conversationSaveError()->startsWith(
        QStringLiteral("Conversation changes are only in memory. Corvel is retrying the save. ")));
    EXPECT_TRUE(m.conversationSaveError()->contains(QStringLiteral("rename ") + m.conversationStore()->filePath()))
            << m.conversationSaveError()->toStdString();

    blocked.reset();
    m.retryConversationSave();
    m.conversationStore()->waitForWriteQueue();
    drainMainThread();
    EXPECT_FALSE(m.conversationSaveError());
}

TEST(ConversationSaveHealth, AReportAfterTheModelIsGoneIsDropped)
{
    ModelFixture f;
    auto store = f.model->conversationStore();
    const ChatThread thread = store->newThread(QStringLiteral("P"));
    store->setDraft(thread.id, QStringLiteral("late"));
    f.model.reset();
    store->retryBackgroundSave();
    store->waitForWriteQueue();
    drainMainThread(); // must not touch the destroyed model

    // The store outlives the model, and its save went through.
    EXPECT_EQ(store->saveStatus().errorDescription, std::nullopt);
    EXPECT_FALSE(store->saveStatus().pendingChanges);
    EXPECT_EQ(ConversationStore::open(f.dir.path(), ConversationStore::Options{ &f.clock, std::nullopt })->draft(thread.id),
              QStringLiteral("late"));
}

TEST(Composer, TheFirstCharacterCreatesTheChatItBelongsTo)
{
    ModelFixture f;
    auto &m = *f.model;
    const ProjectID project = Uuid::create();
    m.setSelectedID(project);
    m.setComposerDraft(QStringLiteral("h"));
    ASSERT_TRUE(m.activeChatID());
    EXPECT_EQ(m.conversationStore()->thread(*m.activeChatID())->projectID, project.text());
    EXPECT_EQ(m.composerDraft(), QStringLiteral("h"));
    EXPECT_EQ(m.composerDraftRevision(), 1);
    EXPECT_TRUE(m.ephemeralComposerDraft().isEmpty());
}

TEST(Composer, WithNothingSelectedStateWaitsAndMovesIntoTheFirstChat)
{
    ModelFixture f;
    auto &m = *f.model;
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/tmp/b.txt"));
    m.setComposerDraft(QStringLiteral("later"));
    m.addComposerAttachments({ a, a, b });
    m.setStagedSecretNames({ QStringLiteral("TOKEN") });
    EXPECT_FALSE(m.activeChatID());
    EXPECT_EQ(m.composerAttachments(), (UrlList{ a, b }));

    // Selecting a project whose chat already holds text and files.
    const ProjectID project = Uuid::create();
    m.setSelectedID(project);
    m.refreshChat();
    const auto key = m.ensureActiveTaskKey();
    ASSERT_TRUE(key);
    m.setComposerDraft(QStringLiteral("mine"));
    m.setComposerAttachments({ b });
    m.setSelectedID(std::nullopt);
    m.recordActiveChat(std::nullopt);
    m.setComposerDraft(QStringLiteral("ephemeral"));
    m.setComposerAttachments({ a, b });
    m.setStagedSecretNames({ QStringLiteral("TOKEN") });

    m.setSelectedID(project);
    m.refreshChat();
    m.adoptEphemeralComposerState();
    EXPECT_EQ(m.composerDraft(), QStringLiteral("mine")) << "the chat's own text wins";
    EXPECT_EQ(m.composerAttachments(), (UrlList{ b, a })) << "the chat's entries first, no duplicates";
    EXPECT_EQ(m.stagedSecretNames(), QStringList{ QStringLiteral("TOKEN") });
    EXPECT_TRUE(m.ephemeralComposerDraft().isEmpty());
    EXPECT_TRUE(m.ephemeralComposerAttachments().isEmpty());
    EXPECT_TRUE(m.ephemeralStagedSecrets().isEmpty());
}

// A folder's files attached at once: four times the files may take about
// four times as long, never sixteen, with a chat or without one; each file
// is listed once, in the order given, after those already there.
TEST(Composer, ManyFilesAttachedAtOnceTakeTimeInProportionToTheirNumber)
{
    const auto files = [](int from, int count) {
        UrlList urls;
        for (int i = from; i < from + count; ++i)
            urls << QUrl::fromLocalFile(QStringLiteral("/photos/IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
        return urls;
    };
    for (const bool inAChat : { false, true }) {
        SCOPED_TRACE(inAChat ? "in a chat" : "without a chat");
        const auto leastNanoseconds = [&](int count) {
            qint64 least = std::numeric_limits<qint64>::max();
            for (int run = 0; run < 3; ++run) {
                ModelFixture f;
                if (inAChat) {
                    f.model->setSelectedID(Uuid::create());
                    f.model->setComposerDraft(QStringLiteral("see these"));
                }
                const UrlList first = files(0, 2);
                f.model->addComposerAttachments(first);
                // The two already there come again among the new ones.
                const UrlList more = files(0, count);
                QElapsedTimer timer;
                timer.start();
                f.model->addComposerAttachments(more);
                least = std::min(least, timer.nsecsElapsed());
                EXPECT_EQ(f.model->composerAttachments(), more);
                EXPECT_EQ(f.model->activeChatID().has_value(), inAChat);
            }
            return least;
        };
        const qint64 few = leastNanoseconds(500);
        const qint64 many = leastNanoseconds(2000);
        EXPECT_LT(many, 8 * few) << few << " ns for 500 files, " << many << " ns for 2000";
    }
}

TEST(Composer, ClearingWithoutAChatCreatesNone)
{
    ModelFixture f;
    auto &m = *f.model;
    m.setEphemeralComposerDraft(QStringLiteral("x"));
    m.setSelectedID(Uuid::create());
    test::runTask(m.clearComposerDraft());
    EXPECT_FALSE(m.activeChatID());
    EXPECT_TRUE(m.ephemeralComposerDraft().isEmpty());
}

TEST(Composer, RemovingAFileThatIsNotAttachedStillWrites)
{
    ModelFixture f;
    auto &m = *f.model;
    m.setSelectedID(Uuid::create());
    ChangeLog log(m);
    m.removeComposerAttachment(QUrl::fromLocalFile(QStringLiteral("/nowhere")));
    EXPECT_TRUE(m.activeChatID()) << "the write resolved a chat";
    EXPECT_EQ(log.didCount("composerAttachmentsByTask"), 1);
}

TEST(Composer, AFailedDraftWriteIsReportedAndStillCounted)
{
    ModelFixture f;
    auto &m = *f.model;
    m.setSelectedID(Uuid::create());
    m.recordActiveChat(Uuid::create()); // a chat the store does not know
    m.setComposerDraft(QStringLiteral("text"));
    ASSERT_TRUE(m.persistenceError());
    EXPECT_TRUE(m.persistenceError()->startsWith(QStringLiteral("Composer draft save failed: ")));
    EXPECT_EQ(m.composerDraftRevision(), 1);
}

TEST(Composer, ReadingTheDraftObservesItsRevision)
{
    ModelFixture f;
    auto &m = *f.model;
    m.setSelectedID(Uuid::create());
    m.setComposerDraft(QStringLiteral("a"));
    int reruns = 0;
    auto observation = withObservationTracking([&] { (void)m.composerDraft(); }, [&] { ++reruns; });
    m.setComposerDraft(QStringLiteral("ab"));
    EXPECT_EQ(reruns, 1);
}

struct GoalCase
{
    const char *name;
    std::optional<int> goalProject; // index into the projects, or none
    std::optional<int> selected;
    bool shown;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const GoalCase &c, std::ostream *os)
{
    *os << c.name;
}

class GoalForSelection : public ::testing::TestWithParam<GoalCase>
{
};

TEST_P(GoalForSelection, ShowsOnlyWhileItsProjectIsSelected)
{
    const auto &c = GetParam();
    const ProjectID projects[] = { Uuid::create(), Uuid::create() };
    ModelFixture f;
    auto &m = *f.model;
    m.setSessionGoal(SessionGoal{ QStringLiteral("ship"), {}, 40, {}, {} });
    if (c.goalProject)
        m.setSessionGoalProjectID(projects[*c.goalProject]);
    if (c.selected)
        m.setSelectedID(projects[*c.selected]);
    EXPECT_EQ(m.sessionGoalForSelection().has_value(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, GoalForSelection,
                         ::testing::Values(GoalCase{ "SameProject", 0, 0, true }, GoalCase{ "OtherProject", 0, 1, false },
                                           GoalCase{ "NothingSelected", 0, std::nullopt, false },
                                           GoalCase{ "UnstampedGoal", std::nullopt, 0, false }),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SessionGoal, ClearingItClearsItsProjectReplacingItKeepsIt)
{
    ModelFixture f;
    auto &m = *f.model;
    const ProjectID project = Uuid::create();
    m.setSessionGoal(SessionGoal{ QStringLiteral("a"), {}, {}, {}, {} });
    m.setSessionGoalProjectID(project);
    m.setSessionGoal(SessionGoal{ QStringLiteral("b"), {}, {}, {}, {} });
    EXPECT_EQ(m.sessionGoalProjectID(), project);
    m.setSessionGoal(std::nullopt);
    EXPECT_FALSE(m.sessionGoalProjectID());
}

TEST(LiveReplyAuthor, PrefersTheProjectsModelThenTheHostsFirst)
{
    ModelFixture f;
    auto &m = *f.model;
    EXPECT_FALSE(m.liveReplyAuthor());
    m.setRuntimeModelIDs({ QStringLiteral("muse-large"), QStringLiteral("muse-small") });
    EXPECT_EQ(m.liveReplyAuthor(), QStringLiteral("muse-large"));
    const ProjectID project = Uuid::create();
    m.conversationStore()->setPreferredModel(project.text(), QStringLiteral("muse-small"));
    m.setSelectedID(project);
    EXPECT_EQ(m.liveReplyAuthor(), QStringLiteral("muse-small"));
}

TEST(LiveAttentionItems, ApprovalsAndQuestionsOfKnownChatsComeFirst)
{
    ModelFixture f;
    auto &m = *f.model;
    const ProjectID project = Uuid::create();
    const ChatThread chat = m.conversationStore()->newThread(project.text());
    m.noteLoadedTaskSession(QStringLiteral("s-1"), chat.id.text());

    ApprovalRequest placed;
    placed.approvalId = QStringLiteral("a-1");
    placed.sessionId = QStringLiteral("s-1");
    placed.subjectSummary = QString();
    ApprovalRequest unplaced;
    unplaced.approvalId = QStringLiteral("a-2");
    unplaced.sessionId = QStringLiteral("s-unknown");
    ApprovalRequest bare = placed;
    bare.approvalId = QStringLiteral("a-3");
    bare.subjectSummary.reset();
    UserInputPrompt question;
    question.userInputId = QStringLiteral("q-1");
    question.sessionId = QStringLiteral("s-1");
    m.setPendingApprovals({ placed, unplaced, bare });
    m.setPendingUserInputs({ question });
    m.setAttentionLedger({ AttentionItem{ Uuid::create(), AttentionItem::Kind::FailedWork, project, {}, {}, QStringLiteral("ledger") } });

    const auto items = m.attentionItems();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0].title, QStringLiteral("Approve: ")) << "an empty summary is used as it is";
    EXPECT_EQ(items[0].id, CorvelModel::liveAttentionID(QStringLiteral("approval"), QStringLiteral("s-1"), QStringLiteral("a-1")));
    EXPECT_EQ(items[0].projectID, project);
    EXPECT_EQ(items[0].threadID, chat.id);
    EXPECT_EQ(items[1].title, QStringLiteral("Approve: tool call"));
    EXPECT_EQ(items[2].title, QStringLiteral("Input needed: model question"));
    EXPECT_EQ(items[2].kind, AttentionItem::Kind::PendingUserInput);
    EXPECT_EQ(items[3].title, QStringLiteral("ledger"));

    // After a host restart the loaded sessions no longer place anything.
    m.setRuntimeGeneration(m.runtimeGeneration() + 1);
    EXPECT_EQ(m.attentionItems().size(), 1);
}

TEST(LiveAttentionItems, TheLiveTurnPlacesRequestsOfItsSessionOrOfNone)
{
    ModelFixture f;
    auto &m = *f.model;
    const TaskIdentity origin{ Uuid::create(), Uuid::create(), QStringLiteral("live") };
    m.setLiveTurnOrigin(origin);
    m.setLiveTurnId(QStringLiteral("turn"));
    ApprovalRequest noSession;
    noSession.approvalId = QStringLiteral("x");
    EXPECT_EQ(m.approvalOrigin(noSession), origin);
    noSession.sessionId = QStringLiteral("other");
    EXPECT_FALSE(m.approvalOrigin(noSession));
}

} // namespace

// A chat switch (a command, through the gate) and a cleared draft end once the
// change is on disk, written by the store's queue, never by the main thread.
TEST(ChatWrites, SwitchingChatsAndClearingTheDraftWriteOffTheMainThread)
{
    ModelFixture f;
    auto &m = *f.model;
    const ProjectID project = Uuid::create();
    ProjectRecord record;
    record.id = project;
    record.displayName = QStringLiteral("alpha");
    record.canonicalRoot = f.dir.path();
    m.setProjects({ record });
    auto &store = *m.conversationStore();
    const ChatThread first = store.newThread(project.text());
    const ChatThread second = store.newThread(project.text());
    m.setSelectedID(project);
    m.refreshChat();
    ASSERT_EQ(m.activeChatID(), second.id);
    const int encodes = store.callerThreadEncodes();
    const auto onDisk = [&](const char *key, const QString &inner) {
        return json::parse(test::readFile(store.filePath()))[key][inner.toStdString()];
    };

    test::runTask(m.openThreadID(first.id, CommandOrigin::Menu));
    EXPECT_EQ(m.activeChatID(), first.id);
    EXPECT_TRUE(m.lastDispatch().startsWith(QStringLiteral("Dispatched: selectChatThread"))) << m.lastDispatch().toStdString();
    EXPECT_EQ(onDisk("activeThreadID", project.text()), first.id.stdText());
    EXPECT_EQ(store.callerThreadEncodes(), encodes);

    m.setComposerDraft(QStringLiteral("never sent"));
    store.flush();
    // The flush above writes from this thread on purpose; the clear must not.
    const int encodesBeforeClear = store.callerThreadEncodes();
    auto cleared = m.clearComposerDraft();
    EXPECT_TRUE(m.composerDraft().isEmpty());
    test::runTask(std::move(cleared));
    EXPECT_TRUE(onDisk("drafts", first.id.text()).is_null());
    EXPECT_FALSE(m.persistenceError());
    EXPECT_EQ(store.callerThreadEncodes(), encodesBeforeClear);

    // A failed write: the draft stays cleared in memory and the failure is reported.
    m.setComposerDraft(QStringLiteral("again"));
    {
        const test::FileInTheWay blocked(store.filePath());
        test::runTask(m.clearComposerDraft());
    }
    EXPECT_TRUE(m.composerDraft().isEmpty());
    ASSERT_TRUE(m.persistenceError());
    EXPECT_TRUE(m.persistenceError()->startsWith(QStringLiteral("Composer draft save failed: ")));
}

// A year of use: many projects, one of them with a long history. Every
// refresh of the chat state (each send, switch and settled turn) lists the
// history as a whole, not once per project.
TEST(ChatStateWithManyProjects, ARefreshListsTheHistoryOnceWhateverTheNumberOfProjects)
{
    ModelFixture f;
    auto &m = *f.model;
    auto &store = *m.conversationStore();
    QList<ProjectRecord> records;
    for (int i = 0; i < 60; ++i) {
        ProjectRecord record;
        record.id = Uuid::create();
        record.displayName = QStringLiteral("project %1").arg(i);
        record.canonicalRoot = f.dir.path();
        records.append(record);
    }
    m.setProjects(records);
    const ProjectID busy = records[7].id;
    QList<Uuid> busyChats;
    for (int i = 0; i < 30; ++i) {
        f.clock.advance(std::chrono::seconds(1));
        busyChats.prepend(store.newThread(busy.text()).id);
    }
    f.clock.advance(std::chrono::seconds(1));
    const ChatThread quiet = store.newThread(records[40].id.text());
    // A chat of a project no longer registered lists nowhere.
    store.newThread(Uuid::create().text());
    m.setSelectedID(busy);

    const int before = store.threadListings();
    m.refreshChat();
    // The sidebar's listing and the pinned chats; the selected project's
    // list is taken from the first.
    EXPECT_LE(store.threadListings() - before, 2);

    ASSERT_EQ(m.sidebarThreads().size(), records.size());
    QList<Uuid> listed;
    for (const ChatThread &t : m.sidebarThreads().value(busy))
        listed.append(t.id);
    EXPECT_EQ(listed, busyChats);
    ASSERT_EQ(m.sidebarThreads().value(records[40].id).size(), 1);
    EXPECT_EQ(m.sidebarThreads().value(records[40].id).first().id, quiet.id);
    EXPECT_TRUE(m.sidebarThreads().contains(records[0].id));
    EXPECT_TRUE(m.sidebarThreads().value(records[0].id).isEmpty());
    QList<Uuid> shown;
    for (const ChatThread &t : m.chatThreads())
        shown.append(t.id);
    EXPECT_EQ(shown, busyChats);
    EXPECT_EQ(m.activeChatID(), busyChats.first());
}
