/*
 * Runs PRPublicationStore against real files in temporary folders, covering what opening accepts
 * or refuses and which snapshot survives a run of saves. Opening happens in the store's
 * constructor, so a test has to put its file, folder or link in place first and can then judge the
 * result by the exception thrown or by initialState. Saves carry a generation number and are
 * awaited before the disk is looked at. Small builders supply states and file bytes, and a table
 * of cases drives the Opening suite.
 */
#include "core/pr/PRPublicationError.h"
#include "core/pr/PRPublicationStore.h"

#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using corvel::test::TempDir;

namespace {

const ProjectID projectA = *Uuid::parse(u"AAAAAAAA-0000-4000-8000-000000000001");
const Uuid chatA = *Uuid::parse(u"CCCCCCCC-0000-4000-8000-000000000003");

// Covers the key shapes that must survive a round trip: project only, project with chat, and chat
// only, with and without a draft on the receipt. The erasure gets a fresh Uuid on each call, so
// two results never compare equal; a test that compares must keep one copy.
PRDurableState sampleState()
{
    PRDurableState s;
    s.receipts.insert({ projectA, std::nullopt, u"/srv/a"_qs },
                      { u"feature"_qs, u"T"_qs, u"B"_qs, { PRPublishPhase::BranchPushed{} }, std::nullopt });
    s.receipts.insert({ projectA, chatA, u"/srv/a"_qs },
                      { u"feature"_qs, u"T"_qs, u"B"_qs,
                        { PRPublishPhase::PullRequestOpen{ u"https://example.invalid/pr/1"_qs, true } },
                        PRDraft{ u"t"_qs, u"b"_qs } });
    s.drafts.insert({ projectA, std::nullopt }, { u"Title"_qs, u"Body"_qs });
    s.drafts.insert({ std::nullopt, chatA }, { u"Chat title"_qs, QString() });
    PRPendingErasure erasure{ projectA, std::nullopt, {}, {} };
    erasure.drafts.insert({ projectA, std::nullopt }, { u"Title"_qs, u"Body"_qs });
    s.pendingErasures.insert(Uuid::create(), erasure);
    return s;
}

// Pads an empty but valid document with trailing spaces, which JSON ignores, so only the length
// varies. The document itself takes 66 bytes: a size of 100 adds 34 spaces, and a size below 66
// adds none.
QByteArray validFileOfSize(qint64 size)
{
    QByteArray bytes = R"({"schemaVersion":1,"receipts":[],"drafts":[],"pendingErasures":[]})";
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

// Returns the exception of type E that opening threw, or nullopt when the store opened. An
// exception of another type is not caught here and fails the calling test.
template<typename E>
std::optional<E> openError(const QString &dir)
{
    try {
        PRPublicationStore store(dir);
    } catch (const E &e) {
        return e;
    }
    return std::nullopt;
}

TEST(PRPublicationStore, AMissingFileIsTheEmptyStateAndIsCreatedOnlyByTheFirstSave)
{
    TempDir dir;
    PRPublicationStore store(dir.path());
    EXPECT_EQ(store.initialState(), PRDurableState());
    EXPECT_FALSE(QFile::exists(store.filePath()));
    await(store.save(sampleState(), 1));
    EXPECT_TRUE(QFile::exists(store.filePath()));
    // Qt reports the owner's bits and the current user's bits separately, so a file of mode 0600
    // owned by this process shows all four flags.
    EXPECT_EQ(QFile::permissions(store.filePath()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST(PRPublicationStore, ASavedStateReadsBackEqualAndKeepsKeysWithoutChatsWithoutChatMembers)
{
    TempDir dir;
    // Kept in one variable because a second sampleState() would carry a different erasure key.
    const PRDurableState state = sampleState();
    {
        PRPublicationStore store(dir.path());
        await(store.save(state, 1));
    }
    // The first store is gone by now, so the state can only have come from the file.
    PRPublicationStore reopened(dir.path());
    EXPECT_EQ(reopened.initialState(), state);

    const Json file = json::parse(test::readFile(reopened.filePath()));
    // Maps are stored as flat arrays of alternating keys and values. The two drafts give four
    // elements, with keys at 0 and 2, and an odd length would mean a key without its value.
    for (const Json &receipts : { file["receipts"], file["drafts"] }) {
        ASSERT_TRUE(receipts.is_array());
        ASSERT_EQ(receipts.size() % 2, 0u);
    }
    // Guards against the loop passing without checking anything. A chatID written as null would
    // still count as contained, leaving this false and failing the test at the end.
    bool sawProjectOnlyDraftKey = false;
    for (size_t i = 0; i < file["drafts"].size(); i += 2) {
        const Json &key = file["drafts"][i];
        if (!key.contains("chatID")) {
            sawProjectOnlyDraftKey = true;
            EXPECT_EQ(key, Json({ { "projectID", projectA.stdText() } }));
        }
    }
    EXPECT_TRUE(sawProjectOnlyDraftKey);
}

TEST(PRPublicationStore, ARepeatedKeyKeepsItsLaterValue)
{
    TempDir dir;
    // The same key text is used at positions 0 and 2 of the drafts array, so the value at 3 has to
    // replace the one at 1.
    const std::string key = R"({"projectID":")" + projectA.stdText() + R"("})";
    test::writeFile(dir.file(PRPublicationStore::fileName),
                    QByteArray::fromStdString(R"({"schemaVersion":1,"receipts":[],"pendingErasures":[],"drafts":[)" + key
                                              + R"(,{"title":"old","body":""},)" + key
                                              + R"(,{"title":"new","body":""}]})"));
    PRPublicationStore store(dir.path());
    EXPECT_EQ(store.initialState().drafts.value({ projectA, std::nullopt }).title, u"new"_qs);
}

// A receipt's phase is an object with one member naming its case; members
// that name no case are another version's and do not make the state unreadable.
TEST(PRPublicationStore, AReceiptPhaseDecodesFromItsOneKnownMember)
{
    // An empty decoded means that reading the state must throw DecodingError.
    struct Case
    {
        const char *phase;
        std::optional<PRPublishPhase> decoded;
    };
    // Exactly one known member must be present, and its value must be an object. Unknown members
    // beside it are ignored, but none known, two known, or a number in place of the object is
    // refused.
    const Case cases[] = {
        { R"({"branchPushed":{}})", PRPublishPhase{ PRPublishPhase::BranchPushed{} } },
        { R"({"branchPushed":{},"note":1})", PRPublishPhase{ PRPublishPhase::BranchPushed{} } },
        { R"({"x":{},"pullRequestOpen":{"url":"u","preexisting":true}})",
          PRPublishPhase{ PRPublishPhase::PullRequestOpen{ u"u"_qs, true } } },
        { R"({"outcomeUnknown":{},"later":{"a":[1]}})", PRPublishPhase{ PRPublishPhase::OutcomeUnknown{} } },
        { R"({})", std::nullopt },
        { R"({"note":1})", std::nullopt },
        { R"({"branchPushed":{},"outcomeUnknown":{}})", std::nullopt },
        { R"({"branchPushed":1})", std::nullopt },
    };
    const std::string key = R"({"projectID":")" + projectA.stdText() + R"(","path":"/srv/a"})";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase);
        const Json file = json::parse(QByteArray::fromStdString(
                R"({"schemaVersion":1,"drafts":[],"pendingErasures":[],"receipts":[)" + key
                + R"(,{"branch":"b","title":"t","body":"","phase":)" + c.phase + "}]}"));
        if (c.decoded) {
            const PRDurableState state = PRDurableState::fromJson(file);
            ASSERT_EQ(state.receipts.size(), 1);
            EXPECT_EQ(state.receipts.begin().value().phase, *c.decoded);
        } else {
            EXPECT_THROW(PRDurableState::fromJson(file), DecodingError);
        }
    }
    // Such a file opens, and publishing is not locked behind it.
    TempDir dir;
    test::writeFile(dir.file(PRPublicationStore::fileName),
                    QByteArray::fromStdString(R"({"schemaVersion":1,"drafts":[],"pendingErasures":[],"receipts":[)" + key
                                              + R"(,{"branch":"b","title":"t","body":"","phase":{"branchPushed":{},"note":1}}]})"));
    EXPECT_EQ(PRPublicationStore(dir.path()).initialState().receipts.size(), 1);
}

// One way the store's path can look before opening. Despite its name, failsAsExpected returns true
// for whatever outcome the row expects, which in some rows is a successful opening with the empty
// state.
struct OpenCase
{
    const char *name;
    std::function<void(const QString &dir, const QString &file)> arrange;
    std::function<bool(const QString &dir)> failsAsExpected;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.name;
}

// Builds a row's predicate: true only if opening throws E and check accepts it. The lambda holds
// check by value because it runs long after this call has returned.
template<typename E>
std::function<bool(const QString &)> failsWith(std::function<bool(const E &)> check = [](const E &) { return true; })
{
    return [check](const QString &dir) {
        auto e = openError<E>(dir);
        return e && check(*e);
    };
}

std::function<bool(const PRStoreFileError &)> kindIs(PRStoreFileError::Kind kind)
{
    return [kind](const PRStoreFileError &e) { return e.kind() == kind; };
}

// The size limit is inclusive: maxFileBytes bytes are read and one more is refused. A link to an
// existing file is refused, while a dangling link counts as no file and gives the empty state.
const OpenCase openCases[] = {
    { "fileOfExactlyTheLimitIsRead",
      [](const QString &, const QString &file) { test::writeFile(file, validFileOfSize(PRPublicationStore::maxFileBytes)); },
      [](const QString &dir) { return PRPublicationStore(dir).initialState() == PRDurableState(); } },
    { "oneByteOverTheLimitIsTooLarge",
      [](const QString &, const QString &file) { test::writeFile(file, validFileOfSize(PRPublicationStore::maxFileBytes + 1)); },
      failsWith<PRStoreFileError>(kindIs(PRStoreFileError::Kind::fileReadTooLarge)) },
    { "folderIsCorrupt", [](const QString &, const QString &file) { QDir().mkpath(file); },
      failsWith<PRStoreFileError>(kindIs(PRStoreFileError::Kind::fileReadCorruptFile)) },
    { "linkToAFileIsCorrupt",
      [](const QString &dir, const QString &file) {
          // The target is a well-formed document within the limit, so only the link itself can be
          // the reason for refusal.
          test::writeFile(dir + u"/real.json"_qs, validFileOfSize(100));
          QFile::link(dir + u"/real.json"_qs, file);
      },
      failsWith<PRStoreFileError>(kindIs(PRStoreFileError::Kind::fileReadCorruptFile)) },
    { "danglingLinkIsNoFile", [](const QString &dir, const QString &file) { QFile::link(dir + u"/gone.json"_qs, file); },
      [](const QString &dir) { return PRPublicationStore(dir).initialState() == PRDurableState(); } },
    { "otherSchemaIsCorrupt",
      [](const QString &, const QString &file) {
          test::writeFile(file, R"({"schemaVersion":2,"receipts":[],"drafts":[],"pendingErasures":[]})");
      },
      failsWith<PRStoreFileError>(kindIs(PRStoreFileError::Kind::fileReadCorruptFile)) },
    { "missingDraftsFailsDecoding",
      [](const QString &, const QString &file) { test::writeFile(file, R"({"schemaVersion":1,"receipts":[],"pendingErasures":[]})"); },
      failsWith<DecodingError>() },
    { "emptyFileFailsDecoding", [](const QString &, const QString &file) { test::writeFile(file, QByteArray()); },
      failsWith<DecodingError>() },
    { "oddMapArrayFailsDecoding",
      [](const QString &, const QString &file) {
          // One element is a key with no value after it.
          test::writeFile(file, R"({"schemaVersion":1,"receipts":[],"drafts":[{}],"pendingErasures":[]})");
      },
      failsWith<DecodingError>() },
};

class Opening : public ::testing::TestWithParam<OpenCase>
{
};

// The order matters: arrange fills the path, then failsAsExpected opens its own store on that
// folder.
TEST_P(Opening, ReadsOrRefusesTheFile)
{
    TempDir dir;
    const QString file = dir.file(PRPublicationStore::fileName);
    GetParam().arrange(dir.path(), file);
    EXPECT_TRUE(GetParam().failsAsExpected(dir.path()));
}

// GoogleTest builds test names from these, so each row's name must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(PRPublicationStore, Opening, ::testing::ValuesIn(openCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Uses the one key that savedTitle looks up, so the title tells which snapshot is on disk.
PRDurableState stateWithTitle(const QString &title)
{
    PRDurableState s;
    s.drafts.insert({ projectA, chatA }, { title, QString() });
    return s;
}

// Reads the file afresh rather than asking the store, so it shows what the writes really left.
QString savedTitle(const PRPublicationStore &store)
{
    return PRDurableState::fromJson(json::parse(test::readFile(store.filePath()))).drafts.value({ projectA, chatA }).title;
}

// Saving 5 after 6 has landed completes without an exception but writes nothing, since the disk
// already holds something newer.
TEST(PRPublicationStore, AnOlderSnapshotNeverReplacesANewerOneOnDisk)
{
    TempDir dir;
    PRPublicationStore store(dir.path());
    await(store.save(stateWithTitle(u"six"_qs), 6));
    await(store.save(stateWithTitle(u"five"_qs), 5));
    EXPECT_EQ(savedTitle(store), u"six"_qs);
    EXPECT_EQ(store.durableGeneration(), 6u);
}

TEST(PRPublicationStore, AnOlderSnapshotFailsWhenTheNewerOneNeverReachedTheDisk)
{
    TempDir dir;
    PRPublicationStore store(dir.path());
    await(store.save(stateWithTitle(u"four"_qs), 4));
    // A folder in the file's place makes the next write fail.
    QFile::remove(store.filePath());
    // QDir().mkpath turns the file's own path into a folder, which a finished write cannot
    // replace.
    QDir().mkpath(store.filePath());
    EXPECT_ANY_THROW(await(store.save(stateWithTitle(u"six"_qs), 6)));
    // With the folder gone, nothing on disk hinders the next save, so its failure must come from
    // the generation check.
    QDir().rmdir(store.filePath());
    try {
        // Generation 5 is newer than the durable 4 but older than the admitted 6. Reporting
        // success would claim that 6 or later is on disk, so the save has to throw.
        await(store.save(stateWithTitle(u"five"_qs), 5));
        FAIL() << "an older snapshot was accepted after a newer one failed";
    } catch (const PRStoreFileError &e) {
        EXPECT_EQ(e.kind(), PRStoreFileError::Kind::fileWriteUnknown);
    }
    EXPECT_FALSE(QFile::exists(store.filePath()));
    EXPECT_EQ(store.admittedGeneration(), 6u);
    EXPECT_EQ(store.durableGeneration(), 4u);
}

// Only a lower generation counts as older; an equal one, here 3 after 3, replaces the file.
TEST(PRPublicationStore, TheSameGenerationWritesAgain)
{
    TempDir dir;
    PRPublicationStore store(dir.path());
    await(store.save(stateWithTitle(u"first"_qs), 3));
    await(store.save(stateWithTitle(u"second"_qs), 3));
    EXPECT_EQ(savedTitle(store), u"second"_qs);
}

TEST(PRPublicationStore, AnOversizedSnapshotIsRefusedAndTheFileKept)
{
    TempDir dir;
    PRPublicationStore store(dir.path());
    await(store.save(stateWithTitle(u"small"_qs), 1));
    try {
        // The title alone takes maxFileBytes bytes, so the JSON around it pushes the document over
        // the limit.
        await(store.save(stateWithTitle(QString(PRPublicationStore::maxFileBytes, QLatin1Char('x'))), 2));
        FAIL() << "an oversized snapshot was written";
    } catch (const PRStoreFileError &e) {
        EXPECT_EQ(e.kind(), PRStoreFileError::Kind::fileWriteOutOfSpace);
    }
    EXPECT_EQ(savedTitle(store), u"small"_qs);
    // The refused snapshot still counts as admitted, as one whose write failed does.
    EXPECT_EQ(store.admittedGeneration(), 2u);
}

} // namespace
