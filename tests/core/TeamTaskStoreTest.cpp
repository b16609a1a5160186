/*
 * Drives a TeamTaskStore over a JSON file in a temporary folder and checks both what its futures
 * deliver and what ends up on disk. The fixture holds one store on a hand-driven clock. Tests
 * change tasks through that store, then read them back through it, through the raw bytes of the
 * file, or through a second store opened on the same folder, which can only know what was saved.
 * Where an operation is refused or a save fails, the tests compare the tasks or the file with
 * their state from before. Changes come back as futures, so a test waits for one before it reads
 * the file.
 */
#include "core/store/TeamTaskStore.h"

#include "StoreFaults.h"
#include "StoreOnDisk.h"
#include "support/DiskFaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;
using namespace Qt::StringLiterals;

namespace {

using TaskStoreError = TeamTaskStore::StoreError;
using Status = TeamTaskStatus;

// The malformed files further down spell this same id out in their JSON, so the two have to change
// together.
const ProjectID kTaskProject = *Uuid::parse(u"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D");
const ProjectID otherProject = *Uuid::parse(u"1A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D");

// GoogleTest builds a new fixture for each test, so each starts with an empty folder, its own
// clock and a store that has saved nothing.
class TeamTaskStoreTest : public ::testing::Test
{
protected:
    // The store is handed the "data" folder and picks the file name itself, so this path has to
    // match the name it uses. The file is absent until the first successful change.
    QString path() const { return dir.file(u"data/team-tasks.json"_s); }
    // A second store on the same folder shares the clock with the first but none of its tasks in
    // memory, so a task it returns must have come from the file.
    std::unique_ptr<TeamTaskStore> open() const
    {
        return std::make_unique<TeamTaskStore>(dir.file(u"data"_s), TeamTaskStore::Options{ &clock });
    }
    // Waiting for the result here means callers may read the file as soon as this returns; a
    // refused creation would throw out of this call.
    TeamTask create(const QString &title, const ProjectID &p = kTaskProject)
    {
        return store->createTask(p, title, {}).result();
    }
    // For ids the store is known to hold: the answer is an optional, and it is dereferenced
    // without a check.
    TeamTask current(const Uuid &id) { return *store->task(id).result(); }
    // Keeps the order the store answers in, so comparing against a list checks the order as well
    // as the contents.
    QStringList titles(const ProjectID &p)
    {
        QStringList out;
        for (const auto &t : store->tasks(p).result())
            out.append(t.title);
        return out;
    }

    // The order of these members matters: the initializer of the store calls open(), which needs
    // the folder and the clock already built. Destruction runs in reverse, so the store goes
    // before the clock it points to.
    TempDir dir;
    ManualClock clock;
    std::unique_ptr<TeamTaskStore> store = open();
};

} // namespace

TEST_F(TeamTaskStoreTest, NewTasksAreTrimmedOpenAndUnclaimed)
{
    // Reading before anything was saved gives an empty list and must not create the file as a side
    // effect.
    EXPECT_TRUE(store->tasks(kTaskProject).result().isEmpty());
    EXPECT_FALSE(files::exists(path()));

    // Trimming touches the ends only, so the double space inside the title survives. Of the five
    // file entries the two blank ones are dropped and the others trimmed, which leaves three; the
    // repeated path is kept, not merged.
    const TeamTask t = store->createTask(kTaskProject, u" \t Fix the  build\n"_s,
                                         { u"  src/a b.cpp "_s, u""_s, u"   "_s, u"README.md"_s, u"  src/a b.cpp "_s })
                               .result();
    EXPECT_EQ(t.title, u"Fix the  build"_s);
    EXPECT_EQ(t.files, (QStringList{ u"src/a b.cpp"_s, u"README.md"_s, u"src/a b.cpp"_s }));
    EXPECT_EQ(t.status, Status::Todo);
    EXPECT_FALSE(t.claimedBy);
    EXPECT_LE(t.createdAt, t.updatedAt);
    EXPECT_EQ(t.createdAt, clock.now());

    const Json written = json::parse(readFile(path()));
    EXPECT_EQ(written["schemaVersion"], 1);
    // An unclaimed task leaves the key out altogether instead of writing null.
    EXPECT_FALSE(written["tasks"][0].contains("claimedBy"));
    EXPECT_EQ(written["tasks"][0]["status"], "todo");
    // Searched in the raw bytes because parsing would turn the escaped slash back into a plain one
    // and hide how the file is written.
    EXPECT_TRUE(readFile(path()).contains(R"("src\/a b.cpp")"));
    EXPECT_EQ(open()->task(t.id).result(), t);
}

TEST_F(TeamTaskStoreTest, ABlankTitleIsRefusedAndNothingWritten)
{
    // U+2028, the line separator, counts as white space too, so this title trims to nothing. A
    // usable file entry does not rescue it.
    EXPECT_EQ(errorOf<TaskStoreError>(store->createTask(kTaskProject, u" \n\u2028\t "_s, { u"a"_s })), TaskStoreError::emptyTitle());
    EXPECT_FALSE(files::exists(path()));
}

TEST_F(TeamTaskStoreTest, TheMoveRuleRefusesOnlyDoneToClaimed)
{
    for (Status from : allTeamTaskStatuses)
        for (Status to : allTeamTaskStatuses)
            EXPECT_EQ(TeamTaskStore::canTransition(from, to), !(from == Status::Done && to == Status::Claimed))
                    << int(from) << "->" << int(to);
}

TEST_F(TeamTaskStoreTest, ClaimsAndMovesFollowTheTable)
{
    enum class Op { ClaimByYou, ToTodo, ToClaimed, ToDone };
    // Rows with an error do not use the last two columns, since the task is compared with its
    // earlier self instead. Claimed does not imply a claimant: moving an open task to Claimed
    // leaves claimedBy empty, while moving one that Ann holds keeps Ann. Leaving Claimed, by
    // release or by finishing, clears the name.
    const struct
    {
        const char *what;
        Status from;
        std::optional<QString> claimant;
        Op op;
        std::optional<TaskStoreError> error;
        Status status;
        std::optional<QString> claimedBy;
    } rows[] = {
        { "claim an open task", Status::Todo, {}, Op::ClaimByYou, {}, Status::Claimed, u"You"_s },
        { "claim passes to a new claimant", Status::Claimed, u"Ann"_s, Op::ClaimByYou, {}, Status::Claimed, u"You"_s },
        { "claim a done task", Status::Done, {}, Op::ClaimByYou, TaskStoreError::illegalTransition(Status::Done, Status::Claimed),
          Status::Done, {} },
        { "release", Status::Claimed, u"Ann"_s, Op::ToTodo, {}, Status::Todo, {} },
        { "finish a claimed task", Status::Claimed, u"Ann"_s, Op::ToDone, {}, Status::Done, {} },
        { "move an open task to claimed", Status::Todo, {}, Op::ToClaimed, {}, Status::Claimed, {} },
        { "move a claimed task to claimed", Status::Claimed, u"Ann"_s, Op::ToClaimed, {}, Status::Claimed, u"Ann"_s },
        { "finish an open task", Status::Todo, {}, Op::ToDone, {}, Status::Done, {} },
        { "reopen", Status::Done, {}, Op::ToTodo, {}, Status::Todo, {} },
        { "done again", Status::Done, {}, Op::ToDone, {}, Status::Done, {} },
        { "open again", Status::Todo, {}, Op::ToTodo, {}, Status::Todo, {} },
        { "move a done task to claimed", Status::Done, {}, Op::ToClaimed,
          TaskStoreError::illegalTransition(Status::Done, Status::Claimed), Status::Done, {} },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const TeamTask t = create(QString::fromUtf8(row.what));
        // Brings the new task to the row's starting state. A claim sets both status and name, so
        // rows that start as Claimed need a claimant; the others are moved by transition. The two
        // assertions after this stop the test if the start is wrong.
        if (row.claimant)
            store->claim(t.id, *row.claimant).waitForFinished();
        if (row.from != Status::Claimed)
            store->transition(t.id, row.from).waitForFinished();
        ASSERT_EQ(current(t.id).status, row.from);
        ASSERT_EQ(current(t.id).claimedBy, row.claimant);

        // Without this step updatedAt would equal the clock even if the operation forgot to stamp
        // it. Moves that change nothing else, such as Done to Done, must still take the new time.
        clock.advance(std::chrono::seconds(1));
        const TeamTask before = current(t.id);
        const QByteArray fileBefore = readFile(path());
        QFuture<void> done;
        switch (row.op) {
        case Op::ClaimByYou: done = store->claim(t.id, u"You"_s); break;
        case Op::ToTodo: done = store->transition(t.id, Status::Todo); break;
        case Op::ToClaimed: done = store->transition(t.id, Status::Claimed); break;
        case Op::ToDone: done = store->transition(t.id, Status::Done); break;
        }
        if (row.error) {
            EXPECT_EQ(errorOf<TaskStoreError>(done), *row.error);
            EXPECT_EQ(current(t.id), before);
            EXPECT_EQ(readFile(path()), fileBefore);
            continue;
        }
        done.waitForFinished();
        const TeamTask after = current(t.id);
        EXPECT_EQ(after.status, row.status);
        EXPECT_EQ(after.claimedBy, row.claimedBy);
        EXPECT_EQ(after.updatedAt, clock.now());
        EXPECT_EQ(after.createdAt, before.createdAt);
        EXPECT_EQ(open()->task(t.id).result(), after) << "not on disk";
    }
}

TEST_F(TeamTaskStoreTest, DoneTaskIsReopenedBeforeItIsClaimed)
{
    const TeamTask t = create(u"t"_s);
    store->transition(t.id, Status::Done).waitForFinished();
    EXPECT_EQ(errorOf<TaskStoreError>(store->claim(t.id, u"You"_s)).kind(), TaskStoreError::Kind::IllegalTransition);
    store->transition(t.id, Status::Todo).waitForFinished();
    store->claim(t.id, u"You"_s).waitForFinished();
    EXPECT_EQ(current(t.id).claimedBy, u"You"_s);
}

TEST_F(TeamTaskStoreTest, UnknownIdsAreRefusedWithTheirUpperCaseText)
{
    // One real task makes sure that there is a file whose bytes can be compared at the end.
    create(u"t"_s);
    const Uuid unknown = *Uuid::parse(u"abcdef00-1111-4222-8333-444444444444");
    const QByteArray before = readFile(path());
    // Looking up an unknown id is no error and gives an empty optional; only the three changing
    // calls below are refused.
    EXPECT_FALSE(store->task(unknown).result());
    for (auto future : { store->claim(unknown, u"You"_s), store->transition(unknown, Status::Done),
                         store->removeTask(unknown) }) {
        const TaskStoreError e = errorOf<TaskStoreError>(future);
        EXPECT_EQ(e, TaskStoreError::unknownTask(unknown));
        // The id was parsed from lower-case text, so the upper case comes from the error and not
        // from the input.
        EXPECT_EQ(e.payload(), u"ABCDEF00-1111-4222-8333-444444444444"_s);
    }
    EXPECT_EQ(readFile(path()), before);
}

TEST_F(TeamTaskStoreTest, TasksOfAProjectStayInCreationOrder)
{
    const TeamTask a = create(u"a"_s);
    // Created between a and b, so a list that ignored the project would show it in the middle.
    create(u"elsewhere"_s, otherProject);
    const TeamTask b = create(u"b"_s);
    create(u"c"_s);
    clock.advance(std::chrono::seconds(1));
    // Neither a later updatedAt nor a new status may move a task within its project's list.
    store->transition(a.id, Status::Done).waitForFinished();
    store->claim(b.id, u"Ann"_s).waitForFinished();
    EXPECT_EQ(titles(kTaskProject), (QStringList{ u"a"_s, u"b"_s, u"c"_s }));
    EXPECT_EQ(titles(otherProject), QStringList{ u"elsewhere"_s });
    EXPECT_TRUE(titles(Uuid::create()).isEmpty());

    store->removeTask(b.id).waitForFinished();
    EXPECT_EQ(titles(kTaskProject), (QStringList{ u"a"_s, u"c"_s }));
    EXPECT_EQ(open()->tasks(kTaskProject).result().size(), 2);
}

TEST_F(TeamTaskStoreTest, AFailedSaveLeavesEveryTaskAsItWas)
{
    const TeamTask t = create(u"t"_s);
    const QByteArray before = readFile(path());
    {
        // Smaller than any list the store writes, even an empty one.
        FileSizeLimit full(16);
        EXPECT_THROW(store->claim(t.id, u"You"_s).waitForFinished(), PosixError);
        EXPECT_THROW(store->createTask(kTaskProject, u"new"_s, {}).waitForFinished(), PosixError);
        EXPECT_THROW(store->removeTask(t.id).waitForFinished(), PosixError);
    }
    // The size limit ended with the scope above. The list in memory must not have run ahead of the
    // file: the claim, the new task and the removal all have to be undone or never applied.
    EXPECT_EQ(current(t.id), t);
    EXPECT_EQ(titles(kTaskProject), QStringList{ u"t"_s });
    EXPECT_EQ(readFile(path()), before);
    // Only the task file may be left in the folder, with no half-written helper file beside it.
    EXPECT_EQ(entriesOf(dir.file(u"data"_s)), QStringList{ u"team-tasks.json"_s });
}

TEST_F(TeamTaskStoreTest, AnUnreadableFileFailsEveryOperationAndIsKept)
{
    // Found in none of the files, so a store that took a bad file for an empty list would not
    // raise a decoding error for it.
    const Uuid id = Uuid::create();
    const QByteArray bad[] = {
        // a task without "files"
        R"({"schemaVersion":1,"tasks":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","title":"t","status":"todo","createdAt":1,"updatedAt":1}]})",
        // a status that is not one of the three
        R"({"schemaVersion":1,"tasks":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","projectID":"0A1B2C3D-4E5F-4A7B-8C9D-0E1F2A3B4C5D","title":"t","files":[],"status":"Done","createdAt":1,"updatedAt":1}]})",
        R"({"schemaVersion":1})",
        R"({"tasks":[]})",
        R"({"schemaVersion":1,"tasks":[)",
        "",
        R"({"schemaVersion":2,"tasks":[]})",
    };
    for (const QByteArray &bytes : bad) {
        SCOPED_TRACE(bytes.toStdString());
        writeFile(path(), bytes);
        auto fresh = open();
        // Takes futures of differing result types. Only the two errors about reading the file
        // count as the expected failure; another exception leaves the lambda and fails the test,
        // and success returns false.
        const auto fails = [](auto future) {
            try {
                future.waitForFinished();
            } catch (const DecodingError &) {
                return true;
            } catch (const NewerSchemaError &) {
                return true;
            }
            return false;
        };
        EXPECT_TRUE(fails(fresh->createTask(kTaskProject, u"t"_s, {})));
        EXPECT_TRUE(fails(fresh->tasks(kTaskProject)));
        EXPECT_TRUE(fails(fresh->task(id)));
        EXPECT_TRUE(fails(fresh->claim(id, u"You"_s)));
        EXPECT_TRUE(fails(fresh->transition(id, Status::Done)));
        EXPECT_TRUE(fails(fresh->removeTask(id)));
        // Checked after createTask too, which must not replace a file that could not be read with
        // a fresh list.
        EXPECT_EQ(readFile(path()), bytes);
    }
}

TEST_F(TeamTaskStoreTest, AFailedReloadRefusesChangesUntilTheFileIsMended)
{
    const TeamTask t = create(u"t"_s);
    writeFile(path(), "{ truncated");
    EXPECT_THROW(store->load().waitForFinished(), DecodingError);
    // Still serves what it had...
    EXPECT_EQ(titles(kTaskProject), QStringList{ u"t"_s });
    // ...but never writes that list over a file it could not read.
    EXPECT_THROW(store->claim(t.id, u"You"_s).waitForFinished(), DecodingError);
    EXPECT_EQ(readFile(path()), "{ truncated");

    // A readable file with an empty list takes the place of the tasks in memory, so "t" is gone
    // after the load. Its extra key is accepted on reading but not carried over to the next save.
    writeFile(path(), R"({"schemaVersion":1,"tasks":[],"later":true})");
    store->load().waitForFinished();
    EXPECT_TRUE(titles(kTaskProject).isEmpty());
    create(u"after"_s);
    const Json file = json::parse(readFile(path()));
    EXPECT_FALSE(file.contains("later"));
    EXPECT_EQ(file["tasks"].size(), 1u);
}

TEST_F(TeamTaskStoreTest, ClaimsApplyInArrivalOrder)
{
    const TeamTask t = create(u"t"_s);
    QList<QFuture<void>> claims;
    // Started without waiting in between, so the claims may queue up. A claim passes to a new
    // claimant, so the last one to arrive, number 19, must hold the task in the end.
    for (int i = 0; i < 20; ++i)
        claims.append(store->claim(t.id, u"agent-%1"_s.arg(i)));
    for (auto &c : claims)
        c.waitForFinished();
    EXPECT_EQ(current(t.id).claimedBy, u"agent-19"_s);
}
