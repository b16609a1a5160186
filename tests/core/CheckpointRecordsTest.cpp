/*
 * Pins down the forms in which checkpoints are stored and reported: manifest digest, JSON text,
 * error texts and the check of relative paths, then how a store treats its index file. The first
 * tests work on plain values; the index tests go through a store over a data folder. Expected
 * texts and hashed bytes are spelled out, so a changed format fails here even when writing and
 * reading still agree with each other.
 */
#include "CheckpointTestSupport.h"

#include "core/checkpoint/Checkpoint.h"
#include "core/json/Json.h"
#include "core/util/Files.h"

#include <QtCore/QCryptographicHash>

using namespace corvel;
using namespace corvel::test;

namespace {

// Lower-case hex, the form `toHex` gives; the manifest digest is compared with it as text.
QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(CheckpointRecords, ManifestDigestCoversPathDigestAndKindOnly)
{
    CheckpointFile a;
    a.path = QStringLiteral("a.txt");
    a.kind = CheckpointFile::Kind::File;
    a.digest = QStringLiteral("D");
    a.size = 3;
    // The length is passed because the text holds NUL bytes and would otherwise end at the first:
    // 5 for the path, 1 for the digest, 4 for the kind and 2 separators make 12.
    EXPECT_EQ(checkpoint::manifestDigest({ a }), sha(QByteArray("a.txt\0D\0file", 12)));

    // Size, execute flag and permissions all differ here, so an equal manifest digest does not
    // mean equal permissions.
    CheckpointFile executable = a;
    executable.executable = true;
    executable.permissions = 0755;
    executable.size = 99;
    EXPECT_EQ(checkpoint::manifestDigest({ executable }), checkpoint::manifestDigest({ a }));

    // Sorted before hashing, one line per entry.
    const CheckpointFile link = CheckpointFile::link(QStringLiteral("0"), QStringLiteral("t"));
    // "0" sorts first although it is passed second. A newline stands between entries but not after
    // the last: 14 bytes with it, then 12, make 26.
    EXPECT_EQ(checkpoint::manifestDigest({ a, link }), sha(QByteArray("0\0link:t\0link\na.txt\0D\0file", 26)));
    EXPECT_EQ(checkpoint::manifestDigest({}), sha(QByteArray()));
}

TEST(CheckpointRecords, PathSafetyIsSyntacticOnly)
{
    // Only a component that is exactly ".." is refused, even in "a/../b", which would stay inside.
    // "a/..b" and "..." merely contain dots and pass, as do "./a" and a doubled slash. An empty
    // path and an absolute one are refused.
    const struct
    {
        const char *path;
        bool safe;
    } cases[] = {
        { "", false }, { "/etc/hosts", false }, { "..", false }, { "a/../b", false }, { "a/..", false },
        { "a/..b", true }, { "./a", true }, { "a//b", true }, { "...", true }, { "a", true },
    };
    for (const auto &c : cases)
        EXPECT_EQ(CheckpointStore::isSafeRelativePath(QString::fromUtf8(c.path)), c.safe) << c.path;
}

TEST(CheckpointRecords, ErrorsDescribeThemselves)
{
    using E = CheckpointStore::StoreError;
    const struct
    {
        E error;
        const char *text;
    } cases[] = {
        { E::unknownCheckpoint(QStringLiteral("1A2B")), "unknown checkpoint 1A2B" },
        { E::projectMismatch(QStringLiteral("P1"), QStringLiteral("P2")), "checkpoint belongs to another project (expected P1, found P2)" },
        { E::pathTraversal(QStringLiteral("../x")), "refused escaping path \u201C../x\u201D" },
        { E::tooManyFiles(1001), "1001 files exceeds the 1000 cap" },
        { E::fileTooLarge(QStringLiteral("big.bin"), 1000001), "\u201C" "big.bin\u201D (1000001 bytes) exceeds the 1000000 cap" },
        { E::totalTooLarge(101, 100000001), "101 files (100000001 bytes) exceeds the 100000000 total cap" },
        { E::ioError(QStringLiteral("unreadable a")), "unreadable a" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.error.description(), QString::fromUtf8(c.text));
    // Equality covers both the kind of error and its values, which other tests rely on when they
    // compare whole errors.
    EXPECT_EQ(E::tooManyFiles(3), E::tooManyFiles(3));
    EXPECT_FALSE(E::tooManyFiles(3) == E::tooManyFiles(4));
    EXPECT_FALSE(E::ioError(QStringLiteral("x")) == E::unknownCheckpoint(QStringLiteral("x")));
}

TEST(CheckpointRecords, WritesKeysInOrderAndReadsOlderRecords)
{
    CheckpointFile file;
    file.path = QStringLiteral("a/b.sh");
    file.kind = CheckpointFile::Kind::File;
    file.digest = QStringLiteral("d");
    file.size = 7;
    file.executable = true;
    // Octal; the JSON below has it in decimal, 7 * 64 + 5 * 8 = 488.
    file.permissions = 0750;
    // Files are passed as a/b.sh, l, gone and come out as a/b.sh, gone, l, so `make` sorts them.
    const Checkpoint c = Checkpoint::make(Uuid::parse(u"0A0B0C0D-0000-4000-8000-000000000001").value(),
                                          Uuid::parse(u"0A0B0C0D-0000-4000-8000-000000000002").value(), QStringLiteral("label"),
                                          Date::fromReferenceSeconds(12.5),
                                          { file, CheckpointFile::link(QStringLiteral("l"), QStringLiteral("../t")),
                                            CheckpointFile::absent(QStringLiteral("gone")) },
                                          QStringLiteral("abc"));
    const std::string text = json::encode(Json(c));
    // Compared as text to fix key order and the escaped slashes. Optional keys are left out when
    // unset: permissions appear only for the file, linkTarget only for the link, whose size is the
    // length of its target, 4 for "../t".
    EXPECT_EQ(text, "{\"id\":\"0A0B0C0D-0000-4000-8000-000000000001\",\"projectID\":\"0A0B0C0D-0000-4000-8000-000000000002\","
                    "\"label\":\"label\",\"createdAt\":12.5,\"files\":["
                    "{\"path\":\"a\\/b.sh\",\"kind\":\"file\",\"digest\":\"d\",\"size\":7,\"executable\":true,\"permissions\":488},"
                    "{\"path\":\"gone\",\"kind\":\"absent\",\"digest\":\"absent\",\"size\":0,\"executable\":false},"
                    "{\"path\":\"l\",\"kind\":\"link\",\"digest\":\"link:..\\/t\",\"size\":4,\"linkTarget\":\"..\\/t\",\"executable\":false}],"
                    "\"manifestDigest\":\"" + c.manifestDigest.toStdString() + "\",\"baselineCommit\":\"abc\"}");
    EXPECT_EQ(json::parse(text).get<Checkpoint>(), c);

    // A record of an older store: no baseline, no execute flag, no permissions, no target.
    const Checkpoint old = json::parse(std::string_view(
        R"({"files":[{"size":1,"digest":"x","kind":"file","path":"f","extra":1}],"label":"","manifestDigest":"m",)"
        R"("createdAt":1,"projectID":"0a0b0c0d-0000-4000-8000-000000000002","id":"0A0B0C0D-0000-4000-8000-000000000001"})"))
                               .get<Checkpoint>();
    // A missing baseline reads as an empty string, the value that marks a checkpoint as legacy
    // when it is planned.
    EXPECT_EQ(old.baselineCommit, QString());
    ASSERT_EQ(old.files.size(), 1);
    EXPECT_FALSE(old.files[0].executable);
    EXPECT_FALSE(old.files[0].permissions);
    EXPECT_FALSE(old.files[0].linkTarget);
}

class CheckpointIndex : public CheckpointFixture
{
};

TEST_F(CheckpointIndex, NoIndexListsNothingAndWritesNothing)
{
    EXPECT_TRUE(list().isEmpty());
    EXPECT_FALSE(store->checkpoint(Uuid::create()).result());
    // Merely asking must not create an index or a folder.
    EXPECT_TRUE(entriesOf(data).isEmpty());
}

TEST_F(CheckpointIndex, UnreadableIndexesFailEveryOperationAndStayUntouched)
{
    const QString index = data + QStringLiteral("/checkpoints.json");
    // In turn: a newer schema, a file kind that is not known, a checkpoint without its projectID,
    // and text that is not JSON. One bad record fails the whole index instead of being dropped
    // from it.
    const char *documents[] = {
        R"({"schemaVersion":2,"checkpoints":[]})",
        R"({"schemaVersion":1,"checkpoints":[{"id":"0A0B0C0D-0000-4000-8000-000000000001","projectID":"0A0B0C0D-0000-4000-8000-000000000002","label":"","createdAt":1,"files":[{"path":"d","kind":"directory","digest":"x","size":0}],"manifestDigest":"m"}]})",
        R"({"schemaVersion":1,"checkpoints":[{"id":"0A0B0C0D-0000-4000-8000-000000000001","label":"","createdAt":1,"files":[],"manifestDigest":"m"}]})",
        "not json",
    };
    for (const char *document : documents) {
        SCOPED_TRACE(document);
        writeFile(index, document);
        // The index is read on first use, so a store opened afresh is needed to see each new
        // document.
        reopen();
        const Uuid id = Uuid::create();
        // Generic because the operations return futures of different types. Waiting rethrows the
        // failure, and any kind of `Error` will do here.
        auto fails = [](auto future) {
            EXPECT_THROW(future.waitForFinished(), Error);
        };
        fails(store->checkpoints(projectID));
        fails(store->checkpoint(id));
        fails(store->remove(id));
        // A capture must fail before it stores anything; the folder listing below would show
        // whatever it left.
        fails(store->capture(projectID, repo, {}, QStringLiteral("x"), std::nullopt, false));
        fails(store->finalizeDeferredPruning(projectID, id));
        fails(store->restorePlan(id, projectID, repo));
        fails(store->restore(id, projectID, repo, std::nullopt));
        // Byte for byte the same, with nothing beside it, so a program that understands the file
        // can still read it.
        EXPECT_EQ(readFile(index), QByteArray(document));
        EXPECT_EQ(entriesOf(data), QStringList{ QStringLiteral("checkpoints.json") });
    }
    writeFile(index, R"({"schemaVersion":2,"checkpoints":[]})");
    reopen();
    // The loop accepts any `Error`; here a newer schema must be told apart by its own type.
    EXPECT_THROW(store->load().waitForFinished(), NewerSchemaError);
}
