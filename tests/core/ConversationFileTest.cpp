#include "ConversationFixture.h"

#include "core/conversation/ConversationEncoder.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "support/DiskFaults.h"
#include "support/FailingFlush.h"

#include <QtCore/QFileInfo>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

const char *kNineKeys[] = { "schemaVersion", "conversations", "modelPreferences", "threads", "activeThreadID",
                            "projectApprovalModes", "projectReasoningEfforts", "drafts", "mcpReceiptIDs" };

QString conversationJson(const QString &id, const QString &project, const QString &text)
{
    return QStringLiteral(R"({"id":"%1","projectID":"%2","createdAt":5,"messages":[)"
                          R"({"id":"%3","role":"user","text":"%4","createdAt":5}]})")
            .arg(id, project, Uuid::create().text(), text);
}

// Ends the whole run when this process holds more than `limit` bytes:
// a read that never ends would otherwise fill the machine before failing.
class MemoryWatch
{
public:
    explicit MemoryWatch(long long limit)
        : m_thread([this, limit] {
            const long long page = ::sysconf(_SC_PAGESIZE);
            while (!m_done.load()) {
                long long pages = 0, resident = 0;
                if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
                    if (std::fscanf(statm, "%lld %lld", &pages, &resident) != 2)
                        resident = 0;
                    std::fclose(statm);
                }
                if (resident * page > limit) {
                    std::fprintf(stderr, "memory passed %lld bytes: a read did not end\n", limit);
                    std::_Exit(3);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    {
    }
    ~MemoryWatch()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done{ false };
    std::thread m_thread;
};

unsigned conversationModeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QStringList hiddenLeftovers(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral(".conversations.json.*") }, QDir::Files | QDir::Hidden);
}

} // namespace

class ConversationFile : public ConversationFixture
{
protected:
    void SetUp() override { }

    // No store and an empty folder, for the next case of a table.
    void startAfresh()
    {
        store.reset();
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
    }
    // A chat removed directly or through the store's queue.
    void removeThread(const QString &id, bool queued)
    {
        if (queued)
            store->removeThreadQueued(*Uuid::parse(id)).waitForFinished();
        else
            store->removeThread(*Uuid::parse(id));
    }

    // Writes the file, then opens the store on it.
    void openWith(const QByteArray &content)
    {
        writeFile(file(), content);
        open();
    }
    ConversationStoreError openError(const QByteArray &content)
    {
        writeFile(file(), content);
        try {
            open();
        } catch (const ConversationStoreError &e) {
            return e;
        }
        ADD_FAILURE() << "the store opened";
        return ConversationStoreError::invalidTitle();
    }
};

TEST_F(ConversationFile, AMissingFileOpensEmptyAndStaysMissingUntilAChange)
{
    open();
    EXPECT_TRUE(store->threads(kProject).isEmpty());
    store.reset();
    EXPECT_FALSE(files::exists(file()));

    open();
    store->setPreferredModel(kProject, QStringLiteral("model-a"));
    const Json written = fileJson();
    for (const char *key : kNineKeys)
        EXPECT_TRUE(written.contains(key)) << key;
    EXPECT_EQ(written["schemaVersion"], 1);
    EXPECT_EQ(written["mcpReceiptIDs"], Json::array());
    EXPECT_EQ(written["threads"], Json::object());
}

TEST_F(ConversationFile, OldOrMissingVersionsAreUpgradedAndWrittenAtOnce)
{
    struct Case
    {
        const char *content;
        bool writtenAtOpening;
    };
    const Case cases[] = {
        { "{}", true },
        { R"({"schemaVersion":-3})", true },
        { R"({"schemaVersion":null,"threads":null})", true },
        { R"({"schemaVersion":1})", false },
    };
    for (const auto &c : cases) {
        openWith(c.content);
        const Json now = fileJson();
        EXPECT_EQ(now.size() == 9 && now["schemaVersion"] == 1, c.writtenAtOpening) << c.content;
        EXPECT_EQ(now.dump() == json::parse(std::string_view(c.content)).dump(), !c.writtenAtOpening) << c.content;
        store.reset();
    }
}

TEST_F(ConversationFile, UnreadableOrNewerFilesAreRefusedAndNeverRewritten)
{
    struct Case
    {
        const char *content;
        ConversationStoreError error;
    };
    QDir().mkpath(folder());
    const Case cases[] = {
        { "", ConversationStoreError::corruptStore(file()) },
        { "not json", ConversationStoreError::corruptStore(file()) },
        { "[1,2]", ConversationStoreError::corruptStore(file()) },
        { R"({"threads":[]})", ConversationStoreError::corruptStore(file()) },
        { R"({"threads":{"X":{"id":"nope"}}})", ConversationStoreError::corruptStore(file()) },
        { R"({"schemaVersion":2})", ConversationStoreError::newerSchema(2, 1) },
        // A newer file whose records changed shape is still a newer file.
        { R"({"schemaVersion":7,"threads":[1]})", ConversationStoreError::newerSchema(7, 1) },
        { R"({"schemaVersion":2.5})", ConversationStoreError::newerSchema(3, 1) },
        { R"({"schemaVersion":1.5,"threads":{}})", ConversationStoreError::newerSchema(2, 1) },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(openError(c.content), c.error) << c.content;
        EXPECT_EQ(readFile(file()), QByteArray(c.content)) << c.content;
    }
    EXPECT_EQ(conversationStoreErrorSentence(ConversationStoreError::newerSchema(2, 1)),
              QString::fromUtf8("Chat history was written by a newer Corvel \xe2\x80\x94 update to open it."));

    // A folder where the file should be is unreadable too, not an empty history.
    QFile::remove(file());
    QDir().mkpath(file());
    EXPECT_THROW(open(), ConversationStoreError);

    // So is a link to a device, which has no end to read to; the link stays.
    QDir(file()).removeRecursively();
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(file()).constData()), 0);
    try {
        const MemoryWatch watch(1LL << 30);
        open();
        ADD_FAILURE() << "the store opened";
    } catch (const ConversationStoreError &e) {
        EXPECT_EQ(e, ConversationStoreError::corruptStore(file()));
    }
    EXPECT_EQ(QFileInfo(file()).symLinkTarget(), QStringLiteral("/dev/zero"));
}

TEST_F(ConversationFile, OpeningCreatesTheFolderButNotUnderAFile)
{
    open();
    EXPECT_TRUE(QFileInfo(folder()).isDir());

    writeFile(m_dir.file(QStringLiteral("plain")), "x");
    EXPECT_THROW(ConversationStore::open(m_dir.file(QStringLiteral("plain/data")), { &clock, {} }), PosixError);
}

TEST_F(ConversationFile, UnknownKeysSurviveSavesWhileTheirOwnerExists)
{
    // A short history, and one long enough to be read on several threads.
    for (const QString &text : { QStringLiteral("t"), QString(1200 * 1024, QLatin1Char('x')) }) {
        SCOPED_TRACE(text.size());
        startAfresh();
        const QString kept = Uuid::create().text(), dropped = Uuid::create().text();
        const QString thread =
                QStringLiteral(R"({"id":"%1","projectID":"%2","title":"%3","createdAt":1,"updatedAt":%4,)"
                               R"("pinned":false,"messages":[{"id":"%5","role":"user","text":"%6",)"
                               R"("createdAt":1,"tone":"dry"}],"colour":"teal","sessionRoot":null})");
        const auto record = [&](const QString &id, const QString &title, const QString &updated, const QString &text) {
            return thread.arg(id, kProject, title, updated, Uuid::create().text(), text);
        };
        const QString content =
                QStringLiteral(R"({"schemaVersion":1,"future":{"b":1,"a":[{"z":1}]},"threads":{"%1":%2,"%3":%4},)"
                               R"("drafts":{"%1":{"text":"draft","updatedAt":3,"cursor":7}}})")
                        .arg(kept, record(kept, QStringLiteral("Kept"), QStringLiteral("2"), text), dropped,
                             record(dropped, QStringLiteral("Dropped"), QStringLiteral("1"), QStringLiteral("t")));
        openWith(content.toUtf8());
        EXPECT_EQ(readFile(file()), content.toUtf8()); // nothing to upgrade: not written

        store->removeThread(*Uuid::parse(dropped));
        const Json after = fileJson();
        EXPECT_EQ(after["future"], json::parse(std::string_view(R"({"a":[{"z":1}],"b":1})")));
        EXPECT_EQ(after["threads"][kept.toStdString()]["colour"], "teal");
        // A null the record leaves out is unknown to it, and goes back as null.
        EXPECT_TRUE(after["threads"][kept.toStdString()]["sessionRoot"].is_null());
        EXPECT_EQ(after["drafts"][kept.toStdString()]["cursor"], 7);
        EXPECT_FALSE(after["threads"].contains(dropped.toStdString()));
        // Arrays are not entered: a foreign key inside a message goes.
        EXPECT_FALSE(after["threads"][kept.toStdString()]["messages"][0].contains("tone"));
        // With preserved keys the whole file is written with sorted keys.
        EXPECT_EQ(readFile(file()).toStdString(), json::encodeSorted(after));

        // The typed value wins over what was read.
        store->setThreadTitle(*Uuid::parse(kept), QStringLiteral("Renamed"));
        EXPECT_EQ(fileJson()["threads"][kept.toStdString()]["title"], "Renamed");

        // Once its draft is gone, the draft's unknown key is gone with it.
        store->setDraft(*Uuid::parse(kept), QString());
        store->flush();
        EXPECT_FALSE(fileJson()["drafts"].contains(kept.toStdString()));
        reopen();
        EXPECT_EQ(store->thread(*Uuid::parse(kept))->title, QStringLiteral("Renamed"));
    }
}

TEST_F(ConversationFile, AClearedFieldStaysClearedAfterARestart)
{
    // A key of no record keeps the file's preserved keys in play on every save.
    store.reset();
    QDir().mkpath(folder());
    const QString id = Uuid::create().text();
    openWith(QStringLiteral(R"({"schemaVersion":1,"future":1,"threads":{"%1":{"id":"%1","projectID":"%2","title":"T",)"
                            R"("createdAt":1,"updatedAt":1,"pinned":true,"approvalMode":"never","reasoningEffort":"high",)"
                            R"("sessionId":"s1","sessionRoot":"\/r","messages":[]}},)"
                            R"("projectApprovalModes":{"%2":"never"},"modelPreferences":{"%2":"m"}})")
                     .arg(id, kProject)
                     .toUtf8());
    const Uuid thread = *Uuid::parse(id);

    store->setThreadSession(thread, std::nullopt, std::nullopt);
    store->setThreadApprovalMode(thread, std::nullopt);
    store->setThreadReasoningEffort(thread, std::nullopt);
    store->setProjectApprovalMode(kProject, std::nullopt);
    store->setPreferredModel(kProject, std::nullopt);
    store->flush();
    reopen();

    const ChatThread after = *store->thread(thread);
    EXPECT_FALSE(after.sessionId);
    EXPECT_FALSE(after.sessionRoot);
    EXPECT_FALSE(after.approvalMode);
    EXPECT_FALSE(after.reasoningEffort);
    EXPECT_FALSE(store->projectApprovalMode(kProject));
    EXPECT_FALSE(store->preferredModel(kProject));
    EXPECT_EQ(fileJson()["future"], 1);
}

TEST_F(ConversationFile, OlderConversationsBecomeMainThreadsOnce)
{
    store.reset();
    const QString a = Uuid::create().text(), b = Uuid::create().text();
    // The map key names the project, whatever the record holds.
    const QString content = QStringLiteral(R"({"schemaVersion":1,"conversations":{"%1":%2,"%3":%4}})")
                                    .arg(kProject, conversationJson(a, QStringLiteral("elsewhere"), QStringLiteral("one")),
                                         kOtherProject, conversationJson(b, kOtherProject, QStringLiteral("two")));
    openWith(content.toUtf8());

    for (const auto &[project, id, text] : { std::tuple{ kProject, a, QStringLiteral("one") },
                                             std::tuple{ kOtherProject, b, QStringLiteral("two") } }) {
        const auto threads = store->threads(project);
        ASSERT_EQ(threads.size(), 1);
        EXPECT_EQ(threads[0].id.text(), id);
        EXPECT_EQ(threads[0].title, QStringLiteral("Main"));
        EXPECT_EQ(threads[0].createdAt, Date::fromReferenceSeconds(5));
        EXPECT_EQ(threads[0].updatedAt, Date::fromReferenceSeconds(5));
        EXPECT_FALSE(threads[0].inheritsProjectPRState.has_value());
        EXPECT_EQ(store->activeThreadID(project)->text(), id);
        EXPECT_EQ(store->messages(project).value(0).text, text);
    }
    // Written at once, the older records still in it.
    const Json written = fileJson();
    EXPECT_EQ(written["threads"].size(), 2u);
    EXPECT_EQ(written["conversations"].size(), 2u);
    EXPECT_EQ(written["conversations"][kProject.toStdString()]["projectID"], "elsewhere");

    // With a thread present, conversations are never migrated again.
    store->removeThread(*Uuid::parse(a));
    store->removeThread(*Uuid::parse(b));
    store->newThread(kOtherProject);
    reopen();
    EXPECT_TRUE(store->threads(kProject).isEmpty());
}

TEST_F(ConversationFile, AMigratedChatDeletedWithEveryOtherChatStaysDeleted)
{
    for (const bool queued : { false, true }) {
        SCOPED_TRACE(queued);
        startAfresh();
        const QString a = Uuid::create().text(), b = Uuid::create().text();
        openWith(QStringLiteral(R"({"schemaVersion":1,"conversations":{"%1":%2,"%3":%4}})")
                         .arg(kProject, conversationJson(a, kProject, QStringLiteral("one")), kOtherProject,
                              conversationJson(b, kOtherProject, QStringLiteral("two")))
                         .toUtf8());
        ASSERT_EQ(store->threads(kProject).size(), 1);

        // The person deletes every chat there is, the migrated ones included.
        for (const QString &id : { a, b })
            removeThread(id, queued);
        reopen();
        EXPECT_TRUE(store->threads(kProject).isEmpty());
        EXPECT_TRUE(store->threads(kOtherProject).isEmpty());
        EXPECT_FALSE(store->activeThreadID(kProject));
    }
}

TEST_F(ConversationFile, AFailedRemovalOfAMigratedChatPutsItsOlderRecordBack)
{
    for (const bool queued : { false, true }) {
        SCOPED_TRACE(queued);
        startAfresh();
        const QString a = Uuid::create().text();
        openWith(QStringLiteral(R"({"schemaVersion":1,"conversations":{"%1":%2}})")
                         .arg(kProject, conversationJson(a, kProject, QStringLiteral("one")))
                         .toUtf8());

        breakFolder();
        EXPECT_ANY_THROW(removeThread(a, queued));
        expectRetriedAfterRepair(failedStatus());
        EXPECT_EQ(store->threads(kProject).size(), 1);
        EXPECT_TRUE(fileJson()["conversations"].contains(kProject.toStdString()));
        EXPECT_TRUE(fileJson()["threads"].contains(a.toStdString()));
    }
}

// Whatever step of a save fails, the disk's own refusal, the file on disk is
// the previous document, whole, and no copy is left beside it; the change
// stays in memory and the retry writes it.
TEST_F(ConversationFile, AFailedWriteAtAnyStepLeavesThePreviousFileWhole)
{
    open();
    // A copy that cannot be opened fails the same way; that is the atomic
    // write's own test, since the store's warning cannot be written with no
    // descriptor left.
    std::optional<FileSizeLimit> full;
    struct Case
    {
        const char *step;
        int error;
        std::function<void(const std::function<void()> &)> failing;
    };
    const Case cases[] = {
        { "write", EFBIG,
          [&](const std::function<void()> &save) {
              // No file may grow past the one on disk: the longer copy fails part-way.
              full.emplace(rlim_t(QFileInfo(file()).size()));
              try {
                  save();
              } catch (...) {
                  full.reset();
                  throw;
              }
              full.reset();
          } },
        { "fsync", EIO, [&](const std::function<void()> &save) { withFlushesFailing(save); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        store->appendToProject(kProject, ChatMessage::Role::User, QStringLiteral("before ") + QLatin1String(c.step));
        const QByteArray before = readFile(file());
        int error = 0;
        try {
            c.failing([&] { store->appendToProject(kProject, ChatMessage::Role::User, QStringLiteral("after")); });
        } catch (const PosixError &e) {
            error = e.code();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(readFile(file()), before);
        EXPECT_TRUE(hiddenLeftovers(folder()).isEmpty());
        EXPECT_TRUE(store->saveStatus().pendingChanges);
        advance(1);
        // The retry wrote the change that stayed in memory.
        EXPECT_FALSE(store->saveStatus().pendingChanges);
        EXPECT_EQ(fileJson()["threads"].begin()->at("messages").back()["text"], "after");
    }

    // The last step, the rename, refused: what stands in the file's place
    // stays as it was, and no copy is left.
    blockTheFile();
    EXPECT_THROW(store->appendToProject(kProject, ChatMessage::Role::User, QStringLiteral("renamed")), PosixError);
    EXPECT_TRUE(QFileInfo::exists(file() + QStringLiteral("/in-the-way")));
    EXPECT_TRUE(hiddenLeftovers(folder()).isEmpty());
    unblockTheFile();
    advance(1);
    EXPECT_EQ(fileJson()["threads"].begin()->at("messages").back()["text"], "renamed");
}

// A process killed during a save leaves, beside the previous file, the copy
// it was writing (empty, cut short or whole), or, once renamed, the new file
// alone. The next opening reads the previous history or the new one, whole,
// and takes away the dead save's copy, so that none outlives a redaction of
// the history or fills the disk crash after crash; files not of that form
// stay.
TEST_F(ConversationFile, AKillAtAnyStepLeavesAWholeFile)
{
    open();
    store->appendToProject(kProject, ChatMessage::Role::User, QStringLiteral("old"));
    store.reset();
    const QByteArray before = readFile(file());

    // The bytes that save writes, made by the store itself on a copy.
    TempDir elsewhere;
    writeFile(elsewhere.file(QStringLiteral("conversations.json")), before);
    {
        auto other = ConversationStore::open(elsewhere.path(), { &clock, std::nullopt });
        other->appendToProject(kProject, ChatMessage::Role::User, QStringLiteral("new"));
    }
    const QByteArray after = readFile(elsewhere.file(QStringLiteral("conversations.json")));
    ASSERT_NE(after, before);

    struct Cut
    {
        const char *after;
        std::optional<QByteArray> copy; // the copy left beside the file
        bool renamed;
    };
    const Cut cuts[] = {
        { "open", QByteArray(), false },
        { "write", after.left(after.size() / 2), false },
        { "close", after, false },
        { "rename", std::nullopt, true },
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.after);
        writeFile(file(), cut.renamed ? after : before);
        const QString copy = folder() + QStringLiteral("/.conversations.json.") + Uuid::create().text() + QStringLiteral(".tmp");
        if (cut.copy)
            writeFile(copy, *cut.copy);
        const QString notOurs = folder() + QStringLiteral("/.conversations.json.notes.tmp");
        writeFile(notOurs, "kept");

        open();
        const QList<ChatMessage> messages = store->messages(kProject);
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_EQ(messages.last().text, cut.renamed ? QStringLiteral("new") : QStringLiteral("old"));
        EXPECT_EQ(readFile(file()), cut.renamed ? after : before) << "opening rewrote nothing";
        EXPECT_EQ(hiddenLeftovers(folder()), QStringList{ QStringLiteral(".conversations.json.notes.tmp") });
        files::removeAll(notOurs);
        store.reset();
    }
}

TEST(ConversationTemporaryStore, LivesInAPrivateFolderWithOwnerOnlyFiles)
{
    ManualClock clock;
    auto store = ConversationStore::nonThrowingTemporary(&clock);
    const QString folder = store->directory();
    EXPECT_EQ(QFileInfo(folder).absolutePath(), PrivateTemp::base());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("corvel-chat-")));
    EXPECT_EQ(conversationModeOf(folder), 0700u);
    EXPECT_EQ(conversationModeOf(PrivateTemp::base()), 0700u);

    store->newThread(kProject);
    EXPECT_EQ(conversationModeOf(store->filePath()), 0600u);
    store.reset();
    files::removeAll(folder);
}

// Saves reuse the bytes of unchanged messages; every kind of change must
// still reach the file exactly, including a text that changes only its
// Unicode spelling (equal as characters, different as bytes).
TEST_F(ConversationFile, EverySaveWritesExactlyWhatIsInMemory)
{
    // The first saves after an opening copy from the file the opening read.
    for (const bool reopened : { false, true }) {
        SCOPED_TRACE(reopened ? "after reopening" : "in one run");
        QDir(folder()).removeRecursively();
        open();
        const ChatThread thread = store->newThread(kProject);
        QList<ChatMessage> sent;
        for (const char *text : { "one", "two", "three", "four" })
            sent.append(store->appendToThread(thread.id, ChatMessage::Role::User, QString::fromUtf8(text)));
        if (reopened)
            reopen();

        const auto fileMatchesMemory = [&](const char *after) {
            const Json messages = fileJson()["threads"][thread.id.stdText()]["messages"];
            const QList<ChatMessage> live = store->thread(thread.id)->messages;
            ASSERT_EQ(messages.size(), size_t(live.size())) << after;
            for (qsizetype i = 0; i < live.size(); ++i) {
                EXPECT_EQ(messages[i]["id"], live[i].id.stdText()) << after;
                EXPECT_EQ(messages[i]["text"].get<std::string>(), live[i].text.toString().toStdString()) << after;
                EXPECT_EQ(messages[i].contains("steps"), live[i].steps.has_value()) << after;
            }
            // The file is also what a save without any reuse writes.
            EXPECT_EQ(readFile(file()),
                      conversation_detail::encodeState(ConversationState::decode(fileJson()))) << after;
        };

        store->setMessageText(thread.id, sent[1].id, QString::fromUtf16(u"caf\u00e9"));
        store->flush();
        fileMatchesMemory("a new text");
        store->setMessageText(thread.id, sent[1].id, QString::fromUtf16(u"cafe\u0301"));
        store->flush();
        fileMatchesMemory("the same text spelled differently");
        store->withdrawMessage(thread.id, sent[0].id, std::nullopt);
        fileMatchesMemory("a withdrawal that moves every later message");
        store->setTurnSteps(thread.id, sent[2].id, {}, std::nullopt);
        fileMatchesMemory("steps");
        const ChatMessage reply = store->appendToThread(thread.id, ChatMessage::Role::Assistant, QStringLiteral("five"));
        fileMatchesMemory("an append");
        // A reply grows in place between saves, as it streams.
        for (const auto &[size, added] : { std::pair{ 4, " and" }, std::pair{ 8, " six" } }) {
            ASSERT_TRUE(store->spliceMessageText(thread.id, reply.id, size, size, QString::fromUtf8(added)));
            store->flush();
            fileMatchesMemory("a streamed piece");
        }
        store->redactSecretValues({ { QStringLiteral("S"), QStringLiteral("four") } });
        fileMatchesMemory("a redaction");
    }
}

// A file another writer left may spell a message otherwise than this version
// does, in ways a parser reads alike: the first save copies a message's bytes
// only where they are what this version writes, so that the file is the same
// whoever wrote it before.
TEST_F(ConversationFile, TheFirstSaveCopiesOnlyMessagesWrittenAsThisVersionWritesThem)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray(QByteArray)> rewrite;
    };
    const auto replaced = [](const char *from, const char *to) {
        return [from, to](QByteArray bytes) {
            EXPECT_EQ(bytes.count(from), 1) << from;
            return bytes.replace(from, to);
        };
    };
    const Case cases[] = {
        { "as this version wrote it", [](QByteArray bytes) { return bytes; } },
        { "a character as an escape", replaced("\"two\"", "\"tw\\u006f\"") },
        { "a slash as it is", replaced("a\\/b", "a/b") },
        { "a key the message does not know", replaced("\"two\"", "\"two\",\"tone\":\"dry\"") },
        { "white space between members", replaced(",\"text\":\"two\"", ", \"text\" : \"two\"") },
        { "laid out by another writer",
          [](QByteArray bytes) { return QByteArray::fromStdString(json::parse(bytes).dump(2)); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        open();
        const ChatThread first = store->newThread(kProject);
        for (const char *text : { "one", "two", "a/b" })
            store->appendToThread(first.id, ChatMessage::Role::User, QString::fromUtf8(text));
        const ChatThread second = store->newThread(kProject);
        store->appendToThread(second.id, ChatMessage::Role::User, QStringLiteral("x"));
        store.reset();
        writeFile(file(), c.rewrite(readFile(file())));

        open();
        store->appendToThread(second.id, ChatMessage::Role::Assistant, QStringLiteral("y"));
        EXPECT_EQ(readFile(file()), conversation_detail::encodeState(ConversationState::decode(fileJson())));
        QStringList texts;
        const ChatThread reread = *store->thread(first.id);
        for (const ChatMessage &m : reread.messages)
            texts.append(m.text.toString());
        EXPECT_EQ(texts, (QStringList{ QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("a/b") }));
    }
}

// Saves copy the bytes of unchanged messages from the file the last save
// (or the opening) left. A file changed since by anyone else is never such a
// source: the next save writes what is in memory, whatever the file held.
TEST_F(ConversationFile, AFileChangedBehindTheStoreIsNeverCopiedFrom)
{
    struct Case
    {
        const char *name;
        bool reopenFirst;
        // Puts "TWO" where the file says "two", keeping its size.
        std::function<void(const QString &path, const QByteArray &altered)> alter;
    };
    const auto laterTime = [](const QString &path) {
        struct timespec times[2] = { { 0, UTIME_OMIT }, { 2000000000, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const auto writtenOver = [&](const QString &path, const QByteArray &altered) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(altered), altered.size());
        f.close();
        laterTime(path); // a clock tick coarser than two writes must not hide it
    };
    const Case cases[] = {
        { "another file put in its place", false,
          [](const QString &path, const QByteArray &altered) { files::writeAtomically(path, altered); } },
        { "written over in place", false, writtenOver },
        { "replaced after the opening read it", true,
          [](const QString &path, const QByteArray &altered) { files::writeAtomically(path, altered); } },
        { "written over in place after the opening read it", true, writtenOver },
        { "removed", false, [](const QString &path, const QByteArray &) { QFile::remove(path); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        open();
        const ChatThread thread = store->newThread(kProject);
        QList<ChatMessage> sent;
        for (const char *text : { "one", "two", "three" })
            sent.append(store->appendToThread(thread.id, ChatMessage::Role::User, QString::fromUtf8(text)));
        if (c.reopenFirst)
            reopen();

        QByteArray altered = readFile(file());
        ASSERT_EQ(altered.count("\"two\""), 1);
        altered.replace("\"two\"", "\"TWO\"");
        c.alter(file(), altered);

        store->setMessageText(thread.id, sent[2].id, QStringLiteral("three, changed"));
        store->flush();
        const Json messages = fileJson()["threads"][thread.id.stdText()]["messages"];
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[1]["text"], "two");
        EXPECT_EQ(messages[2]["text"], "three, changed");
        EXPECT_EQ(readFile(file()), conversation_detail::encodeState(ConversationState::decode(fileJson())));
    }
}

// A history read in the background: the file is handed over through a pipe
// so that the test decides when the reading ends. A change made meanwhile
// waits for the reading and lands on top of the whole history, never on the
// empty one shown until then.
TEST_F(ConversationFile, AChangeMadeWhileTheHistoryIsReadWaitsAndLosesNothing)
{
    open();
    std::vector<Uuid> earlier;
    for (int i = 0; i < 3; ++i) {
        const ChatThread t = store->newThread(kProject);
        store->appendToThread(t.id, ChatMessage::Role::User, QStringLiteral("request %1").arg(i));
        earlier.push_back(t.id);
    }
    store->newThread(kOtherProject);
    const Uuid active = *store->activeThreadID(kProject);
    store->waitForWriteQueue();
    store.reset();
    const QByteArray bytes = readFile(file());
    QFile::remove(file());
    ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);

    store = ConversationStore::openInBackground(folder(), { &clock, std::nullopt });
    EXPECT_TRUE(store->isLoading());
    EXPECT_TRUE(store->threads(kProject).isEmpty());

    std::atomic_bool changed{ false };
    std::optional<Uuid> seenActive;
    ChatThread made;
    std::thread writer([&] {
        seenActive = store->activeThreadID(kProject);
        store->appendToThread(earlier[0], ChatMessage::Role::User, QStringLiteral("sent early"));
        made = store->newThread(kProject);
        changed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(changed) << "a change went ahead of the reading";
    EXPECT_TRUE(store->isLoading());

    {
        QFile pipe(file());
        ASSERT_TRUE(pipe.open(QIODevice::WriteOnly));
        pipe.write(bytes);
    }
    writer.join();
    store->loaded().waitForFinished();
    EXPECT_FALSE(store->isLoading());
    EXPECT_EQ(seenActive, active) << "the active thread was asked of the unread history";

    EXPECT_EQ(store->threads(kProject).size(), 4);
    EXPECT_EQ(store->threads(kOtherProject).size(), 1);
    EXPECT_EQ(store->activeThreadID(kProject), made.id);
    const Json written = fileJson();
    EXPECT_EQ(written["threads"].size(), 5u);
    const Json &first = written["threads"][earlier[0].text().toStdString()]["messages"];
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["text"], "request 0");
    EXPECT_EQ(first[1]["text"], "sent early");

    reopen();
    EXPECT_EQ(store->threads(kProject).size(), 4);
}

// The quit stops a reading that waits on a pipe: whether no writer came or
// one came and never ended what it writes, the reading ends at once, the
// pipe is left as it is (nothing opens or fills it in the writer's place),
// and what the store is asked afterwards goes nowhere on disk.
TEST_F(ConversationFile, AReadingStoppedWhileAPipeHoldsItEndsAndWritesNothing)
{
    const struct
    {
        const char *label;
        bool writerCame;
    } cases[] = {
        { "no writer came", false },
        { "a writer wrote a part and holds the pipe", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QDir().mkpath(folder());
        QFile::remove(file());
        ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
        store = ConversationStore::openInBackground(folder(), { &clock, std::nullopt });
        int writer = -1;
        if (c.writerCame) {
            // The reader opens the pipe on its own thread: until then a
            // writer that does not wait is refused.
            for (int tries = 0; writer < 0 && tries < 2000; ++tries) {
                writer = ::open(QFile::encodeName(file()).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, "{\"schemaVersion\":1,", 19), 19);
        }
        EXPECT_TRUE(store->isLoading());
        EXPECT_FALSE(store->readingStopped());

        store->stopReading();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!store->loaded().isFinished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(store->loaded().isFinished()) << "the reading still waits for the pipe";
        EXPECT_THROW(store->loaded().waitForFinished(), PosixError);
        EXPECT_TRUE(store->readingStopped());
        EXPECT_FALSE(store->isLoading());
        EXPECT_TRUE(store->isInMemory());

        store->newThread(kProject);
        store->flush();
        store->waitForWriteQueue();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(file()).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{ QString::fromLatin1(ConversationStore::fileName) });
        store.reset();
        if (writer >= 0)
            ::close(writer);
    }
}

// Stopping a reading that is over changes nothing.
TEST_F(ConversationFile, StoppingAReadingThatIsOverKeepsTheHistory)
{
    open();
    store->newThread(kProject);
    store->waitForWriteQueue();
    store.reset();
    store = ConversationStore::openInBackground(folder(), { &clock, std::nullopt });
    store->loaded().waitForFinished();
    store->stopReading();
    EXPECT_FALSE(store->readingStopped());
    EXPECT_FALSE(store->isInMemory());
    EXPECT_EQ(store->threads(kProject).size(), 1);
}

// A stop that reaches a reading of a regular file cannot cut it short: the
// history read is whole, is taken as read, and later changes are saved.
TEST_F(ConversationFile, AStopDuringTheReadingOfAFileKeepsTheHistoryItRead)
{
    open();
    const ChatThread t = store->newThread(kProject);
    // Long enough that the stop below lands while the reading runs.
    store->appendToThread(t.id, ChatMessage::Role::User, QString(4 << 20, QLatin1Char('x')));
    store->waitForWriteQueue();
    store.reset();

    store = ConversationStore::openInBackground(folder(), { &clock, std::nullopt });
    store->stopReading();
    store->loaded().waitForFinished();
    EXPECT_FALSE(store->readingStopped());
    EXPECT_FALSE(store->isInMemory());
    EXPECT_EQ(store->threads(kProject).size(), 1);

    store->newThread(kProject);
    store->waitForWriteQueue();
    EXPECT_EQ(fileJson()["threads"].size(), 2u);
}

// An unreadable file read in the background is left as it is for the next
// launch; this run's chats go to a private temporary folder instead.
TEST_F(ConversationFile, AnUnreadableHistoryReadInTheBackgroundIsNeverWrittenOver)
{
    const QByteArray broken = "{\"schemaVersion\":1,\"threads\":";
    writeFile(file(), broken);
    store = ConversationStore::openInBackground(folder(), { &clock, std::nullopt });
    EXPECT_THROW(store->loaded().waitForFinished(), ConversationStoreError);
    EXPECT_FALSE(store->isLoading());

    store->newThread(kProject);
    store->flush();
    store->waitForWriteQueue();
    EXPECT_EQ(readFile(file()), broken);
    EXPECT_NE(store->directory(), QDir::cleanPath(folder()));
    EXPECT_FALSE(store->isInMemory());
    EXPECT_EQ(conversationModeOf(store->filePath()), 0600u);
    EXPECT_EQ(json::parse(readFile(store->filePath()))["threads"].size(), 1u);
    QDir(store->directory()).removeRecursively();
}

// A long history's file is read with its chats shared among threads: it
// reads as a whole reading reads it, unknown keys, a chat given twice and
// every kind of text included, and a file it cannot part or that a part
// does not read is left to the whole reading (which reads or refuses it).
TEST(ConversationPartedRead, ReadsAsTheWholeReadingOrLeavesTheFileToIt)
{
    ManualClock clock;
    ConversationState state;
    const QStringList texts = { QStringLiteral("plain"), QStringLiteral("a \"quoted\" {brace} [and] \\ back\\slash"),
                                QStringLiteral("caf\u00e9 \u20ac \U0001F600 / \\\" \\\\"), QStringLiteral("\n\t,:") };
    for (int t = 0; t < 12; ++t) {
        ChatThread thread;
        thread.id = Uuid::create();
        thread.projectID = t % 2 ? kProject : kOtherProject;
        thread.title = QStringLiteral("Chat %1 \"%2\"").arg(t).arg(texts[t % texts.size()]);
        thread.createdAt = clock.now();
        thread.updatedAt = clock.now();
        for (int m = 0; m < 1 + t % 4; ++m)
            thread.messages.append(ChatMessage(Uuid::create(),
                                               m % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                               texts[(t + m) % texts.size()], clock.now()));
        state.threads.insert(thread.id.text(), thread);
    }
    state.activeThreadID.insert(kProject, state.threads.firstKey());
    const std::string written = conversation_detail::encodeState(state).toStdString();
    std::string unknowns = written;
    unknowns.insert(1, R"("aNewerKey":{"threads":{"x":1}},)");
    unknowns.insert(unknowns.find("\"messages\":["), R"("aNewerThreadKey":[1,"}"],)");
    // The first chat again at the end of the chats, as another version might write it.
    ChatThread again = state.threads.first();
    again.title = QStringLiteral("Again");
    std::string twice = written;
    twice.insert(twice.rfind('}', twice.find("\"activeThreadID\"")),
                 ",\"" + again.id.text().toStdString() + "\":" + json::encode(Json(again)));
    const auto expectReadAsWhole = [](const std::string &bytes, bool parts) {
        std::optional<Json> document;
        std::optional<ConversationState> whole;
        try {
            document = json::parse(std::string_view(bytes));
            whole = ConversationState::decode(*document);
        } catch (const DecodingError &) {
        }
        for (int workers : { 2, 3, 5 }) {
            const std::optional<conversation_detail::DecodedDocument> parted =
                    conversation_detail::decodeInParts(bytes, workers);
            if (parts) {
                EXPECT_TRUE(parted) << bytes;
            }
            if (!parted)
                continue;
            ASSERT_TRUE(whole) << "read what a whole reading refuses: " << bytes;
            EXPECT_EQ(parted->document.dump(), document->dump());
            EXPECT_TRUE(parted->state == *whole) << bytes;
        }
    };
    expectReadAsWhole(written, true);
    expectReadAsWhole(unknowns, true);
    expectReadAsWhole(twice, true);
    expectReadAsWhole("\xef\xbb\xbf\n " + written + "\n", true);
    std::string escapedKey = written;
    escapedKey.replace(escapedKey.find("\"threads\""), 9, R"("thr\u0065ads")");
    expectReadAsWhole(escapedKey, false);
    EXPECT_FALSE(conversation_detail::decodeInParts(escapedKey, 3));
    EXPECT_FALSE(conversation_detail::decodeInParts(written, 1));

    // Damaged files: whatever a part reads, the whole reading reads the same.
    std::mt19937 random(20261230);
    const std::string damage = "\"\\{}[],:0-e.+ u\x00\x7f\x80\xc3";
    for (int round = 0; round < 400 && !::testing::Test::HasFailure(); ++round) {
        std::string damaged = round % 2 ? written : unknowns;
        for (int k = 1 + int(random() % 3); k > 0; --k) {
            const size_t at = random() % damaged.size();
            const char byte = damage[random() % damage.size()];
            switch (random() % 3) {
            case 0: damaged[at] = byte; break;
            case 1: damaged.insert(at, 1, byte); break;
            default: damaged.erase(at, 1); break;
            }
        }
        expectReadAsWhole(damaged, false);
    }
}
