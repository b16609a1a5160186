// The keyed row list that adds a long set of rows a step at a time.

#include "model/VariantRowList.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

QVariantList rowsNamed(int from, int to)
{
    QVariantList rows;
    for (int k = from; k < to; ++k)
        rows << QVariantMap{ { QStringLiteral("id"), QString::number(k) } };
    return rows;
}

// One turn of the event loop: the next step, if one is due.
void nextTurn()
{
    QCoreApplication::processEvents();
}

} // namespace

TEST(VariantRowList, ALongSetGoesInAStepATurnAndAShortOneAtOnce)
{
    struct Case
    {
        const char *what;
        int perStep;
        int rows;
        QList<int> shownAfterEachTurn; // the first before any turn
    };
    const Case cases[] = {
        { "no steps: all at once", 0, 40, { 40 } },
        { "no more than a step: at once", 16, 16, { 16 } },
        { "a long set: a step a turn", 16, 40, { 16, 32, 40 } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VariantRowList list(QStringLiteral("id"));
        list.setRowsPerStep(c.perStep);
        list.setRows(rowsNamed(0, c.rows));
        for (int turn = 0; turn < c.shownAfterEachTurn.size(); ++turn) {
            if (turn > 0)
                nextTurn();
            EXPECT_EQ(list.rowCount(), c.shownAfterEachTurn.at(turn)) << "turn " << turn;
        }
        nextTurn();
        EXPECT_EQ(list.rowCount(), c.rows);
    }
}

TEST(VariantRowList, SetsGivenBetweenStepsWaitForTheNextStep)
{
    VariantRowList list(QStringLiteral("id"));
    list.setRowsPerStep(10);
    list.setRows(rowsNamed(0, 50));
    ASSERT_EQ(list.rowCount(), 10);
    // A view-model that words its rows again and again adds nothing more
    // until the next turn.
    for (int again = 0; again < 5; ++again)
        list.setRows(rowsNamed(0, 50));
    EXPECT_EQ(list.rowCount(), 10);
    nextTurn();
    EXPECT_EQ(list.rowCount(), 20);
    // The shown rows are the first of the newest set.
    list.setRows(rowsNamed(5, 55));
    ASSERT_EQ(list.rowCount(), 20);
    EXPECT_EQ(list.data(list.index(0), Qt::UserRole + 1).toMap().value(QStringLiteral("id")).toString(), QStringLiteral("5"));
    for (int turn = 0; turn < 5; ++turn)
        nextTurn();
    EXPECT_EQ(list.rowCount(), 50);
}

TEST(VariantRowList, OnceAllAreShownAChangeKeepsItsRowsAndAFewNewOnesComeAtOnce)
{
    VariantRowList list(QStringLiteral("id"));
    list.setRowsPerStep(8);
    list.setRows(rowsNamed(0, 20));
    for (int turn = 0; turn < 3; ++turn)
        nextTurn();
    ASSERT_EQ(list.rowCount(), 20);

    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy moves(&list, &QAbstractItemModel::rowsMoved);
    // The last row moved to the top: moved, not made again.
    QVariantList moved = rowsNamed(0, 20);
    moved.prepend(moved.takeLast());
    list.setRows(moved);
    EXPECT_EQ(list.rowCount(), 20);
    EXPECT_EQ(moves.count(), 1);
    // Three new rows: at once.
    list.setRows(rowsNamed(0, 23));
    EXPECT_EQ(list.rowCount(), 23);
    // Thirty new rows: a step at a time again.
    list.setRows(rowsNamed(0, 53));
    EXPECT_EQ(list.rowCount(), 31);
    for (int turn = 0; turn < 4; ++turn)
        nextTurn();
    EXPECT_EQ(list.rowCount(), 53);
    EXPECT_EQ(resets.count(), 0);
}
