/*
 * Feeds whole lists to the list models and checks that the difference from the previous list comes
 * out as the smallest fitting row signals. The first tests use a small row type: rows() turns a
 * short notation into records, the model takes them through setRecords, SignalLog writes down what
 * is signalled, and shown() reads the result back in the same notation. Two more tests cover
 * random edits and the number of key comparisons. The last ones go through the setters of
 * CorvelModel and watch the models it hands out. A log or spy sees only what follows its creation,
 * so the order of loading and attaching matters.
 */
#include "model/CorvelModel.h"
#include "model/RecordListModel.h"
#include "ModelTestSupport.h"

#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

#include <random>

using namespace corvel;
using corvel::test::ModelFixture;

namespace {

struct Row
{
    QString id;
    QString text;
    int size = 0;
};

using RowModel = RecordListModel<Row>;

// The order here fixes the role numbers: id is Qt::UserRole + 1 and text is + 2. shown() and the
// "[2]" in the expected events rely on that, so a new role belongs at the end.
QList<RowModel::Role> rowRoles()
{
    return { RowModel::field("id", &Row::id), RowModel::field("text", &Row::text), RowModel::field("size", &Row::size) };
}

// Rows written "a b c", each row's text its id unless given as "a=x".
QList<Row> rows(const QString &written)
{
    QList<Row> out;
    // Skipping empty parts makes "" give no rows. Otherwise the split would yield one empty word,
    // and so a row with an empty id.
    for (const QString &word : written.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(QLatin1Char('='));
        // "a" gives id a and text a; "a=x" gives id a and text x.
        out.append(Row{ parts[0], parts.value(1, parts[0]), 0 });
    }
    return out;
}

// What the model shows, written as rows() reads it.
QString shown(const QAbstractItemModel &model)
{
    QStringList words;
    for (int r = 0; r < model.rowCount(); ++r) {
        // Reads through index() and data(), as a view would, so a wrong role mapping shows up here
        // too.
        const QString id = model.data(model.index(r, 0), Qt::UserRole + 1).toString();
        const QString text = model.data(model.index(r, 0), Qt::UserRole + 2).toString();
        // A text equal to its id is written short: a row given as "a=a" comes back as "a", so
        // lists compared with this output must use the short form.
        words.append(id == text ? id : id + QLatin1Char('=') + text);
    }
    return words.join(QLatin1Char(' '));
}

// Every structural signal, in order, as "insert 1-2", "remove 0-0",
// "move 3-3>0", "change 1 [roles]" and "reset".
struct SignalLog
{
    QStringList events;

    // The connections hold this log's address and last as long as the model, so the log must not
    // be copied or moved, and the model must not signal once the log is gone.
    explicit SignalLog(QAbstractItemModel &m)
    {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, &m, [this](const QModelIndex &, int a, int b) {
            events.append(QStringLiteral("insert %1-%2").arg(a).arg(b));
        });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, &m, [this](const QModelIndex &, int a, int b) {
            events.append(QStringLiteral("remove %1-%2").arg(a).arg(b));
        });
        // The target is the row the moved ones are put before, counted as the rows stood before
        // the move. The first of four going to the back is therefore "move 0-0>4", not ">3".
        QObject::connect(&m, &QAbstractItemModel::rowsMoved, &m,
                         [this](const QModelIndex &, int a, int b, const QModelIndex &, int to) {
                             events.append(QStringLiteral("move %1-%2>%3").arg(a).arg(b).arg(to));
                         });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, &m,
                         [this](const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
                             QStringList names;
                             for (int role : roles)
                                 names.append(QString::number(role - Qt::UserRole));
                             // The event names only the first row, so a signal spanning several
                             // rows would be logged as if it touched one. This check makes such a
                             // signal fail.
                             EXPECT_EQ(from.row(), to.row());
                             events.append(QStringLiteral("change %1 [%2]").arg(from.row()).arg(names.join(QLatin1Char(','))));
                         });
        QObject::connect(&m, &QAbstractItemModel::modelReset, &m, [this] { events.append(QStringLiteral("reset")); });
    }
};

struct ListCase
{
    const char *name;
    const char *before;
    const char *after;
    QStringList expected;
};

TEST(RecordListModel, EachChangeTouchesOnlyTheRowsAndRolesThatChanged)
{
    // Rows are numbered as they stand when each signal is sent. Taking a, c and e out of "a b c d
    // e" goes from the back, 4, 2, 0, so that no removal shifts a row still to be removed. In
    // "c=new a b" the move comes first, so the change is reported at row 0, where c now stands. A
    // reset is expected when no key is shared or when keys repeat in a changed sequence; "a a" to
    // "a a=x" keeps its key sequence and stays a plain change.
    const QList<ListCase> cases = {
        { "same list", "a b c", "a b c", {} },
        { "one text changes", "a b c", "a b=streamed c", { "change 1 [2]" } },
        { "append", "a b", "a b c d", { "insert 2-3" } },
        { "prepend", "b c", "a b c", { "insert 0-0" } },
        { "insert in the middle", "a d", "a b c d", { "insert 1-2" } },
        { "remove a run", "a b c d e", "a e", { "remove 1-3" } },
        { "remove two runs", "a b c d e", "b d", { "remove 4-4", "remove 2-2", "remove 0-0" } },
        { "last to front", "a b c d", "d a b c", { "move 3-3>0" } },
        { "first to back", "a b c d", "b c d a", { "move 0-0>4" } },
        { "swap", "a b", "b a", { "move 1-1>0" } },
        { "move and change", "a b c", "c=new a b", { "move 2-2>0", "change 0 [2]" } },
        { "replace one", "a b c", "a x c", { "remove 1-1", "insert 1-1" } },
        { "empty to rows", "", "a b", { "insert 0-1" } },
        { "rows to empty", "a b", "", { "remove 0-1" } },
        { "nothing in common", "a b", "x y z", { "reset" } },
        { "repeated keys", "a b", "a a", { "reset" } },
        { "repeated keys edited in place", "a a", "a a=x", { "change 1 [2]" } },
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        RowModel model([](const Row &r) { return r.id; }, rowRoles());
        // Attached before the first load so that this load is checked as well. In Fatal mode a
        // breach ends the whole run, not just this case.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRecords(rows(QString::fromLatin1(c.before)));
        // Created after the first load, so the rows of the before list leave no event.
        SignalLog log(model);
        model.setRecords(rows(QString::fromLatin1(c.after)));
        EXPECT_EQ(log.events, c.expected);
        EXPECT_EQ(shown(model), QString::fromLatin1(c.after));
    }
}

TEST(RecordListModel, CountFollowsTheRowsAndRolesHaveTheirNames)
{
    RowModel model([](const Row &r) { return r.id; }, rowRoles());
    QSignalSpy count(&model, &RecordListModelBase::countChanged);
    model.setRecords(rows(QStringLiteral("a b")));
    model.setRecords(rows(QStringLiteral("a=changed b")));
    model.setRecords(rows(QStringLiteral("a")));
    // The count goes from 0 to 2 and from 2 to 1. The text edit between them keeps two rows and
    // must not signal.
    EXPECT_EQ(count.count(), 2);
    EXPECT_EQ(model.property("count").toInt(), 1);
    EXPECT_EQ(model.roleOf("text"), Qt::UserRole + 2);
    EXPECT_EQ(model.roleOf("missing"), -1);
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::UserRole + 9).isValid());
}

// Random edits of every kind at once: the tester checks each signal against
// the rows, and the rows must end as the list given.
TEST(RecordListModel, RandomEditsEndOnTheGivenList)
{
    // The fixed seed gives the same edits on every run, so a failing round can be repeated.
    std::mt19937 random(1234);
    RowModel model([](const Row &r) { return r.id; }, rowRoles());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QList<Row> list = rows(QStringLiteral("a b c d e f g h"));
    // Runs on through all rounds, so inserted ids never repeat. A repeated key could force a
    // reset, which the last check forbids.
    int next = 0;
    model.setRecords(list);
    for (int round = 0; round < 300; ++round) {
        QList<Row> edited = list;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const int at = edited.isEmpty() ? 0 : int(random() % edited.size());
            switch (random() % 4) {
            case 0:
                edited.insert(at, Row{ QStringLiteral("n%1").arg(next++), QStringLiteral("new"), 0 });
                break;
            case 1:
                // The last row is never removed, so no round ends on an empty list.
                if (edited.size() > 1)
                    edited.removeAt(at);
                break;
            case 2:
                if (!edited.isEmpty())
                    edited.move(at, int(random() % edited.size()));
                break;
            default:
                if (!edited.isEmpty())
                    edited[at].text = QStringLiteral("t%1").arg(round);
            }
        }
        model.setRecords(edited);
        QStringList want;
        for (const Row &r : edited)
            want.append(r.id == r.text ? r.id : r.id + QLatin1Char('=') + r.text);
        // Stops at the first wrong round, since the following ones build on its list.
        ASSERT_EQ(shown(model), want.join(QLatin1Char(' '))) << "round " << round;
        list = edited;
    }
    // A model that reset on each edit would also show the right rows; this proves they came from
    // single changes.
    EXPECT_EQ(resets.count(), 0);
}

// A key that counts how often two keys are compared.
struct CountedKey
{
    QString text;
    // Shared by all keys, so it must be set to zero right before the call being measured.
    static inline qint64 comparisons = 0;
    friend bool operator==(const CountedKey &a, const CountedKey &b)
    {
        ++comparisons;
        return a.text == b.text;
    }
};

// Hashes the same member that operator== compares, so equal keys hash alike. It sits in the key's
// own namespace, where argument-dependent lookup finds it.
size_t qHash(const CountedKey &key, size_t seed = 0)
{
    return qHash(key.text, seed);
}

// A long list given back rows it had left out, here and there, as a filter
// of a long history is typed away: the rows come back with key comparisons
// in proportion to the list, not to the list times the rows that came.
TEST(RecordListModel, RowsComingBackAmongManyCostTheirCountNotTheirCountTimesTheRows)
{
    using CountedModel = RecordListModel<Row, CountedKey>;
    CountedModel model([](const Row &r) { return CountedKey{ r.id }; },
                       { CountedModel::field("id", &Row::id), CountedModel::field("text", &Row::text) });
    QList<Row> all, some;
    for (int i = 0; i < 3000; ++i) {
        const Row row{ QStringLiteral("r%1").arg(i), QStringLiteral("r%1").arg(i), 0 };
        all.append(row);
        if (i % 3 == 0)
            some.append(row);
    }
    model.setRecords(some);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    CountedKey::comparisons = 0;
    model.setRecords(all);
    // The limit is 30,000 for 3,000 rows. Comparing each of the 2,000 returning rows with the
    // whole list would take about 6 million.
    EXPECT_LE(CountedKey::comparisons, 10 * all.size());
    EXPECT_EQ(reset.count(), 0);
    // Each run of rows between two kept ones goes in at once.
    EXPECT_EQ(inserted.count(), 1000);
    QStringList want;
    for (const Row &r : all)
        want.append(r.id);
    EXPECT_EQ(shown(model), want.join(QLatin1Char(' ')));

    // And out again, and in once more with one kept row moved to the front.
    model.setRecords(some);
    QList<Row> again = all;
    // 2400 is divisible by 3, so r2400 is among the kept rows and really moves, rather than being
    // inserted at the front.
    again.move(2400, 0);
    CountedKey::comparisons = 0;
    model.setRecords(again);
    EXPECT_LE(CountedKey::comparisons, 10 * all.size());
    want.clear();
    for (const Row &r : again)
        want.append(r.id);
    EXPECT_EQ(shown(model), want.join(QLatin1Char(' ')));
}

// Each call makes a new id, so a message meant to stay the same row has to be kept and edited, not
// built again.
ChatMessage message(const QString &text)
{
    return ChatMessage(Uuid::create(), ChatMessage::Role::Assistant, text, Date::fromReferenceSeconds(1));
}

TEST(ModelListModels, AStreamedReplyChangesOneRowOfTheMessages)
{
    ModelFixture f;
    CorvelModel &m = *f.model;
    QList<ChatMessage> messages;
    for (int i = 0; i < 50; ++i)
        messages.append(message(QStringLiteral("message %1").arg(i)));
    m.setChatMessages(messages);
    QAbstractItemModel &list = *m.chatMessagesModel();
    ASSERT_EQ(list.rowCount(), 50);
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    SignalLog log(list);

    messages.append(message(QStringLiteral("Hel")));
    m.setChatMessages(messages);
    messages.last().text = QStringLiteral("Hello");
    m.setChatMessages(messages);
    messages.last().text = QStringLiteral("Hello, world");
    // The same edit by the other way in: replacing the list inside the callback must also end as
    // one change of one row.
    m.modifyChatMessages([&](QList<ChatMessage> &all) { all = messages; });

    // Looked up by name, so the test does not depend on where text stands among the message roles.
    const int textRole = static_cast<RecordListModelBase &>(list).roleOf("text") - Qt::UserRole;
    const QString change = QStringLiteral("change 50 [%1]").arg(textRole);
    EXPECT_EQ(log.events, (QStringList{ QStringLiteral("insert 50-50"), change, change }));
    EXPECT_EQ(list.data(list.index(50, 0), Qt::UserRole + textRole).toString(), QStringLiteral("Hello, world"));
}

TEST(ModelListModels, ListsFollowTheirFieldsAndTheAttentionItems)
{
    ModelFixture f;
    CorvelModel &m = *f.model;
    using K = AttentionItem::Kind;
    const AttentionItem blocked{ Uuid::create(), K::BlockedWork, Uuid::create(), std::nullopt, std::nullopt,
                                 QStringLiteral("Blocked") };
    const AttentionItem done{ Uuid::create(), K::CompletedWork, Uuid::create(), std::nullopt, std::nullopt,
                              QStringLiteral("Done") };
    QAbstractItemModel &attention = *m.attentionItemsModel();
    QAbstractItemModelTester tester(&attention, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.setAttentionLedger({ done });
    SignalLog log(attention);
    // Blocked work sorts before completed work.
    m.setAttentionLedger({ done, blocked });
    m.setPendingPlan(PendingPlan{ Uuid::create(), QStringLiteral("plan"), QStringLiteral("tidy"), QStringLiteral("t1"),
                                  Uuid::create().text(), std::nullopt, Date() });
    // Both land at row 0: blocked goes before done, then the pending plan, which is not in the
    // ledger, goes before both.
    EXPECT_EQ(log.events, (QStringList{ QStringLiteral("insert 0-0"), QStringLiteral("insert 0-0") }));
    EXPECT_EQ(attention.rowCount(), 3);
    // Blocked is at row 1 because the plan pushed it down.
    EXPECT_EQ(attention.data(attention.index(1, 0), Qt::UserRole + 6).toString(), QStringLiteral("Blocked"));

    const ProjectRecord project{ Uuid::create(), QStringLiteral("Alpha"), QStringLiteral("/alpha") };
    m.setProjects({ project });
    RecordListModelBase &projects = *m.projectsModel();
    ASSERT_EQ(projects.count(), 1);
    EXPECT_EQ(projects.data(projects.index(0, 0), projects.roleOf("displayName")).toString(), QStringLiteral("Alpha"));
    EXPECT_EQ(projects.data(projects.index(0, 0), projects.roleOf("id")).toString(), project.id.text());
    // The project was built without a trust value, so this is what the role shows by default.
    EXPECT_EQ(projects.data(projects.index(0, 0), projects.roleOf("trust")).toString(), QStringLiteral("unreviewed"));
    // The property must give the very object the accessor returns, not a second model.
    EXPECT_EQ(m.property("projectsModel").value<QObject *>(), &projects);
}

} // namespace
