/*
 * Drives a RoutineStore against a real temporary folder and checks both what its futures return
 * and what ends up in data/routines.json. The fixture gives each test its own folder, manual clock
 * and store; a test changes the store or writes the JSON by hand, then compares the list in memory
 * with the file or with a second store on the same folder. Operations return futures, so a test
 * has to wait for one before it looks at the file. Refusals arrive as RoutineStoreError, damaged
 * or newer files as DecodingError or NewerSchemaError, and failed writes as PosixError.
 */
#include "core/store/RoutineStore.h"

#include "StoreFaults.h"
#include "StoreOnDisk.h"
#include "support/DiskFaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;
using namespace Qt::StringLiterals;

namespace {

using RoutineStoreError = RoutineStore::StoreError;
using RoutineErrorKind = RoutineStoreError::Kind;

const ProjectID project = *Uuid::parse(u"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D");
// Spells the id inside kFullRoutineRecord; the two have to change together, or lookups by this id
// find nothing in the written records.
constexpr const char *idA = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char *idB = "BBBBBBBB-0000-4000-8000-000000000002";

// Members are built in declaration order: the folder and the clock come first because open() uses
// both to build the store, and the store is destroyed before either. Moving store above them would
// make open() read members that do not exist yet.
class RoutineStoreTest : public ::testing::Test
{
protected:
    QString path() const { return dir.file(u"data/routines.json"_s); }
    // Builds another store on the same folder and clock. It has its own memory, so what it returns
    // shows what really reached the disk.
    std::unique_ptr<RoutineStore> open() const
    {
        return std::make_unique<RoutineStore>(dir.file(u"data"_s), RoutineStore::Options{ &clock });
    }
    // Waits for the change to finish, and result() rethrows a failure, so a test can wrap this
    // call in EXPECT_THROW. The routine has headless off and no exec options.
    ScheduledRoutine create(RoutineStore &store, const QString &name)
    {
        return store.createRoutine(name, project, u"Summarise the changes"_s, u"Mondays"_s, false, std::nullopt,
                                   std::nullopt, std::nullopt)
                .result();
    }
    QStringList names(RoutineStore &store)
    {
        QStringList out;
        for (const auto &r : store.allRoutines().result())
            out.append(r.name);
        return out;
    }
    // A file with one routine record made of the given keys.
    void writeRecord(const char *recordKeys)
    {
        // recordKeys is the inside of the object without its braces, so callers can append further
        // keys to it. Whatever the file held before is replaced.
        writeFile(path(), QByteArray(R"({"schemaVersion":1,"routines":[{)") + recordKeys + "}]}");
    }

    TempDir dir;
    ManualClock clock;
    std::unique_ptr<RoutineStore> store = open();
};

// A record with just the required keys: headless, lastRunAt and the three exec options are left
// out. It has no braces and no trailing comma, so a test can append keys starting with a comma.
constexpr const char *kFullRoutineRecord =
        R"("id":"AAAAAAAA-0000-4000-8000-000000000001","name":"n","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D",)"
        R"("prompt":"p","schedule":"","enabled":true,"createdAt":12.5)";

} // namespace

TEST_F(RoutineStoreTest, MissingFileIsEmptyAndTheFirstChangeCreatesIt)
{
    EXPECT_TRUE(store->allRoutines().result().isEmpty());
    EXPECT_FALSE(files::exists(dir.file(u"data"_s)));

    // Moves the clock off its starting value, so createdAt can match only if it is read at
    // creation, not when the store was built.
    clock.advance(std::chrono::seconds(5));
    const ScheduledRoutine r = create(*store, u"Weekly"_s);
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.lastRunAt);
    EXPECT_EQ(r.createdAt, clock.now());

    const Json file = json::parse(readFile(path()));
    EXPECT_EQ(file["schemaVersion"], 1);
    ASSERT_EQ(file["routines"].size(), 1u);
    EXPECT_EQ(file["routines"][0]["headless"], false);
    EXPECT_FALSE(file["routines"][0].contains("lastRunAt"));
    EXPECT_FALSE(file["routines"][0].contains("execPreset"));

    EXPECT_EQ(open()->routine(r.id).result(), r);
}

// The rows run in order against one store, so the accepted ones pile up and the final check sees
// them all. Checks come in the order name, prompt, preset, worktree: a row with several faults
// expects the error of the first.
TEST_F(RoutineStoreTest, CreateTrimsAndChecksInOrder)
{
    const std::optional<QString> none;
    const struct
    {
        const char *what;
        // Trimming goes beyond ASCII blanks: U+2029 counts as blank in a prompt, and U+0085 is cut
        // from the end of a name.
        QString name, prompt, schedule;
        std::optional<QString> preset, profile, worktree;
        // Holds the expected refusal; when it is empty the row is accepted and the stored values
        // below apply. An error carries the trimmed text: " MiniSWE " is reported as "MiniSWE".
        std::optional<RoutineStoreError> error;
        // On success:
        QString storedName = {}, storedSchedule = {};
        std::optional<QString> storedPreset = {}, storedProfile = {}, storedWorktree = {};
    } rows[] = {
        { "blank name", u"  \t"_s, u"p"_s, u""_s, none, none, none, RoutineStoreError(RoutineErrorKind::EmptyName) },
        { "name wins over prompt", u""_s, u" "_s, u""_s, none, none, none, RoutineStoreError(RoutineErrorKind::EmptyName) },
        { "blank prompt", u"n"_s, u"\n\u2029"_s, u""_s, none, none, none, RoutineStoreError(RoutineErrorKind::EmptyPrompt) },
        { "prompt wins over preset", u"n"_s, u""_s, u""_s, u"bad"_s, none, none, RoutineStoreError(RoutineErrorKind::EmptyPrompt) },
        { "preset wins over worktree", u"n"_s, u"p"_s, u""_s, u"bad"_s, none, u"bad"_s,
          RoutineStoreError(RoutineErrorKind::UnknownPreset, u"bad"_s) },
        { "preset letter case", u"n"_s, u"p"_s, u""_s, u" MiniSWE "_s, none, none,
          RoutineStoreError(RoutineErrorKind::UnknownPreset, u"MiniSWE"_s) },
        { "worktree letter case", u"n"_s, u"p"_s, u""_s, none, none, u"Create"_s,
          RoutineStoreError(RoutineErrorKind::UnknownWorktree, u"Create"_s) },
        { "trimmed values", u" Nightly \u0085"_s, u" p "_s, u"  "_s, u" miniswe "_s, u" strict "_s, u"off"_s,
          std::nullopt, u"Nightly"_s, u""_s, u"miniswe"_s, u"strict"_s, u"off"_s },
        { "blank options are absent", u"n"_s, u"p"_s, u"9am "_s, u"   "_s, u"\t"_s, u" "_s, std::nullopt, u"n"_s,
          u"9am"_s, none, none, none },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        auto future = store->createRoutine(row.name, project, row.prompt, row.schedule, true, row.preset, row.profile,
                                           row.worktree);
        if (row.error) {
            EXPECT_EQ(errorOf<RoutineStoreError>(future), *row.error);
            continue;
        }
        const ScheduledRoutine r = future.result();
        EXPECT_EQ(r.name, row.storedName);
        EXPECT_EQ(r.prompt, u"p"_s);
        EXPECT_EQ(r.schedule, row.storedSchedule);
        EXPECT_EQ(r.execPreset, row.storedPreset);
        EXPECT_EQ(r.execProfile, row.storedProfile);
        EXPECT_EQ(r.execWorktree, row.storedWorktree);
        EXPECT_TRUE(r.headless);
    }
    EXPECT_EQ(names(*store), (QStringList{ u"Nightly"_s, u"n"_s }));
}

TEST_F(RoutineStoreTest, RefusedCreateWritesNothing)
{
    EXPECT_EQ(errorOf<RoutineStoreError>(store->createRoutine(u" "_s, project, u"p"_s, {}, false, {}, {}, {})).kind(),
              RoutineErrorKind::EmptyName);
    EXPECT_FALSE(files::exists(path()));
}

TEST_F(RoutineStoreTest, OptionalKeysMayBeMissingOrNull)
{
    // The fixture built the store before this file existed, so the record is found only because
    // reading waits for the first request.
    writeRecord(kFullRoutineRecord);
    auto r = store->routine(*Uuid::parse(QString::fromLatin1(idA))).result();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->headless);
    EXPECT_FALSE(r->lastRunAt || r->execPreset || r->execProfile || r->execWorktree);

    // Any change rewrites the record, which shows how absent values are saved: headless as an
    // explicit false, the other four as no key at all rather than null.
    store->setEnabled(r->id, false).waitForFinished();
    const Json written = json::parse(readFile(path()))["routines"][0];
    EXPECT_EQ(written["headless"], false);
    for (const char *key : { "lastRunAt", "execPreset", "execProfile", "execWorktree" })
        EXPECT_FALSE(written.contains(key)) << key;

    writeRecord((std::string(kFullRoutineRecord) + R"(,"headless":null,"execPreset":null,"lastRunAt":null)").c_str());
    store->load().waitForFinished();
    r = store->routine(*Uuid::parse(QString::fromLatin1(idA))).result();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->headless);
    EXPECT_FALSE(r->execPreset || r->lastRunAt);
}

TEST_F(RoutineStoreTest, BadRecordsFailEveryOperationAndLeaveTheFile)
{
    const std::string full = kFullRoutineRecord;
    // Removes one key and its value from the full record by text. The key has to be present, as
    // erase throws std::out_of_range otherwise, and its value must not contain a comma, because
    // the cut ends at the next one.
    const auto without = [&](const std::string &key) {
        std::string s = full;
        const auto at = s.find("\"" + key + "\":");
        const auto end = s.find(',', at);
        // createdAt is the last key, so no comma follows it: the cut runs to the end and leaves
        // the comma before it, which is then dropped to keep the JSON well formed.
        s.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (!s.empty() && s.back() == ',')
            s.pop_back();
        return s;
    };
    // Each record is well-formed JSON with one fault: a missing required key, a wrong type, an id
    // that is no UUID, or a null name. So it is the decoding that fails, not the parsing.
    const std::string records[] = {
        without("enabled"),
        without("schedule"),
        without("createdAt"),
        full + R"(,"headless":"yes")",
        std::string(R"("id":"not-a-uuid","name":"n","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","prompt":"p","schedule":"","enabled":true,"createdAt":1)"),
        std::string(R"("id":"AAAAAAAA-0000-4000-8000-000000000001","name":null,"projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","prompt":"p","schedule":"","enabled":true,"createdAt":1)"),
    };
    const Uuid a = *Uuid::parse(QString::fromLatin1(idA));
    for (const std::string &record : records) {
        SCOPED_TRACE(record);
        writeRecord(record.c_str());
        const QByteArray before = readFile(path());
        // A new store for each record, so no list loaded earlier can answer in place of the
        // damaged file.
        auto fresh = open();
        EXPECT_THROW(fresh->allRoutines().waitForFinished(), DecodingError);
        // The decoding error comes before the lookup: even with the record whose id is not a UUID,
        // this is not reported as an unknown routine.
        EXPECT_THROW(fresh->routine(a).waitForFinished(), DecodingError);
        EXPECT_THROW(fresh->setEnabled(a, false).waitForFinished(), DecodingError);
        EXPECT_THROW(fresh->markRan(a, clock.now()).waitForFinished(), DecodingError);
        EXPECT_THROW(fresh->removeRoutine(a).waitForFinished(), DecodingError);
        EXPECT_THROW(fresh->setExecOptions(a, false, {}, {}, {}).waitForFinished(), DecodingError);
        EXPECT_THROW(fresh->createRoutine(u"n"_s, project, u"p"_s, {}, false, {}, {}, {}).waitForFinished(),
                     DecodingError);
        EXPECT_EQ(readFile(path()), before);
    }
}

TEST_F(RoutineStoreTest, UnknownKeysAreDroppedAtTheNextSave)
{
    writeFile(path(), QByteArray(R"({"schemaVersion":1,"future":{"x":1},"routines":[{)") + kFullRoutineRecord
                              + R"(,"colour":"red"}]})");
    store->markRan(*Uuid::parse(QString::fromLatin1(idA)), Date::fromReferenceSeconds(99.25)).waitForFinished();
    const Json file = json::parse(readFile(path()));
    EXPECT_FALSE(file.contains("future"));
    EXPECT_FALSE(file["routines"][0].contains("colour"));
    EXPECT_EQ(file["routines"][0]["lastRunAt"].get<double>(), 99.25);
}

TEST_F(RoutineStoreTest, ExecOptionsAreReplacedTogether)
{
    const ScheduledRoutine r =
            store->createRoutine(u"n"_s, project, u"p"_s, {}, true, u"miniswe"_s, u"strict"_s, u"create"_s).result();

    // The id is looked up before the options are checked, so the bad preset goes unmentioned here.
    EXPECT_EQ(errorOf<RoutineStoreError>(store->setExecOptions(Uuid::create(), true, u"bad"_s, {}, {})).kind(),
              RoutineErrorKind::UnknownRoutine);
    // Both preset and worktree are bad; the preset is named, and the next check shows that the
    // routine kept all its old options.
    EXPECT_EQ(errorOf<RoutineStoreError>(store->setExecOptions(r.id, true, u"bad"_s, {}, u"bad"_s)),
              RoutineStoreError(RoutineErrorKind::UnknownPreset, u"bad"_s));
    EXPECT_EQ(store->routine(r.id).result(), r);

    store->setExecOptions(r.id, false, std::nullopt, std::nullopt, std::nullopt).waitForFinished();
    ScheduledRoutine expected = r;
    expected.headless = false;
    expected.execPreset.reset();
    expected.execProfile.reset();
    expected.execWorktree.reset();
    EXPECT_EQ(store->routine(r.id).result(), expected);
    EXPECT_EQ(open()->routine(r.id).result(), expected);
}

TEST_F(RoutineStoreTest, UnknownIdsAreRefusedWithTheirUpperCaseText)
{
    create(*store, u"one"_s);
    const Uuid unknown = *Uuid::parse(u"abcdef00-1111-4222-8333-444444444444");
    const RoutineStoreError expected(RoutineErrorKind::UnknownRoutine, u"ABCDEF00-1111-4222-8333-444444444444"_s);
    EXPECT_FALSE(store->routine(unknown).result());
    EXPECT_EQ(errorOf<RoutineStoreError>(store->setEnabled(unknown, true)), expected);
    EXPECT_EQ(errorOf<RoutineStoreError>(store->markRan(unknown, clock.now())), expected);
    EXPECT_EQ(errorOf<RoutineStoreError>(store->removeRoutine(unknown)), expected);
    EXPECT_EQ(names(*store), QStringList{ u"one"_s });
}

TEST_F(RoutineStoreTest, EveryChangeWritesTheFile)
{
    const ScheduledRoutine r = create(*store, u"one"_s);
    // Starts counting after the create, whose own save would otherwise make the count 3.
    FileReplacements writes(path());
    store->setEnabled(r.id, true).waitForFinished(); // unchanged value
    store->markRan(r.id, clock.now()).waitForFinished();
    EXPECT_EQ(writes.count(), 2);
}

TEST_F(RoutineStoreTest, AFailedSaveLeavesMemoryAndFileAsTheyWere)
{
    const ScheduledRoutine first = create(*store, u"one"_s);
    const QByteArray before = readFile(path());
    {
        // Smaller than any list the store writes, even an empty one.
        FileSizeLimit full(16);
        EXPECT_THROW(store->createRoutine(u"two"_s, project, u"p"_s, {}, false, {}, {}, {}).waitForFinished(),
                     PosixError);
        EXPECT_THROW(store->setEnabled(first.id, false).waitForFinished(), PosixError);
        EXPECT_THROW(store->removeRoutine(first.id).waitForFinished(), PosixError);
    }
    EXPECT_EQ(names(*store), QStringList{ u"one"_s });
    EXPECT_TRUE(store->routine(first.id).result()->enabled);
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(entriesOf(dir.file(u"data"_s)), QStringList{ u"routines.json"_s });

    // The next change starts from the list as it was.
    create(*store, u"three"_s);
    EXPECT_EQ(names(*open()), (QStringList{ u"one"_s, u"three"_s }));
}

TEST_F(RoutineStoreTest, RemovalKeepsTheOrderOfTheRest)
{
    create(*store, u"a"_s);
    const auto middle = create(*store, u"b"_s);
    create(*store, u"c"_s);
    store->removeRoutine(middle.id).waitForFinished();
    EXPECT_EQ(names(*store), (QStringList{ u"a"_s, u"c"_s }));
    EXPECT_EQ(names(*open()), (QStringList{ u"a"_s, u"c"_s }));
}

TEST_F(RoutineStoreTest, DuplicateIdsActOnTheFirst)
{
    // Searches for the value with its quotes, three characters, so the n that begins the key
    // "name" is not hit.
    const std::string second = std::string(kFullRoutineRecord).replace(std::string(kFullRoutineRecord).find("\"n\""), 3, "\"second\"");
    writeFile(path(), QByteArray(R"({"schemaVersion":1,"routines":[{)") + kFullRoutineRecord + "},{" + second.c_str() + "}]}");
    const Uuid a = *Uuid::parse(QString::fromLatin1(idA));
    store->setEnabled(a, false).waitForFinished();
    auto all = store->allRoutines().result();
    ASSERT_EQ(all.size(), 2);
    EXPECT_FALSE(all[0].enabled);
    EXPECT_TRUE(all[1].enabled);
    store->removeRoutine(a).waitForFinished();
    EXPECT_EQ(names(*store), QStringList{ u"second"_s });
}

TEST_F(RoutineStoreTest, EqualityComparesEveryField)
{
    const ScheduledRoutine r = create(*store, u"Caf\u00e9"_s);
    ScheduledRoutine ran = r;
    ran.lastRunAt = clock.now();
    EXPECT_NE(r, ran);
    ScheduledRoutine profiled = r;
    profiled.execProfile = u"strict"_s;
    EXPECT_NE(r, profiled);
    ScheduledRoutine decomposed = r;
    // The same name spelled with e and a combining accent: names compare by canonical equivalence,
    // not unit by unit.
    decomposed.name = u"Cafe\u0301"_s;
    EXPECT_EQ(r, decomposed);
}

TEST_F(RoutineStoreTest, NewerOrReplacedFilesAreNeverWrittenOver)
{
    const ScheduledRoutine r = create(*store, u"one"_s);

    // Another program wrote a newer file after our load: the change is refused.
    const QByteArray newer = R"({"schemaVersion":2,"routines":[]})";
    writeFile(path(), newer);
    // The store still holds the version 1 list, so the refusal means that a change looks at the
    // file on disk before saving.
    EXPECT_THROW(store->setEnabled(r.id, false).waitForFinished(), NewerSchemaError);
    EXPECT_EQ(readFile(path()), newer);
    EXPECT_TRUE(store->routine(r.id).result()->enabled);

    // A reload that fails keeps serving the earlier list but refuses changes.
    EXPECT_THROW(store->load().waitForFinished(), NewerSchemaError);
    EXPECT_EQ(names(*store), QStringList{ u"one"_s });
    EXPECT_THROW(create(*store, u"two"_s), NewerSchemaError);
    EXPECT_EQ(readFile(path()), newer);

    // Once the file is mended, a load makes the store writable again.
    writeFile(path(), R"({"schemaVersion":0,"routines":[]})");
    // Version 0 is accepted on load, and the next save writes version 1.
    store->load().waitForFinished();
    create(*store, u"two"_s);
    EXPECT_EQ(json::parse(readFile(path()))["schemaVersion"], 1);
}

TEST_F(RoutineStoreTest, UnwritableFolderIsReportedAndChangesNothing)
{
    // A plain file stands where the parent folder should be, so the folder cannot be created,
    // whatever rights the tests run with.
    writeFile(dir.file(u"blocker"_s), "not a folder");
    RoutineStore blocked(dir.file(u"blocker/data"_s), RoutineStore::Options{ &clock });
    EXPECT_THROW(blocked.createRoutine(u"n"_s, project, u"p"_s, {}, false, {}, {}, {}).waitForFinished(), PosixError);
    EXPECT_TRUE(blocked.allRoutines().result().isEmpty());
}
