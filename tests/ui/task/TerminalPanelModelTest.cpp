#include "ui/task/TerminalPanelModel.h"

#include <QtCore/QMetaProperty>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Every row change the panel's list sees, as one word each.
struct PanelRowLog
{
    QStringList events;

    explicit PanelRowLog(TerminalPanelModel &panel)
    {
        QObject::connect(&panel, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int first, int last) {
            events.append(QStringLiteral("removed %1-%2").arg(first).arg(last));
        });
        QObject::connect(&panel, &QAbstractItemModel::rowsInserted, [this](const QModelIndex &, int first, int last) {
            events.append(QStringLiteral("inserted %1-%2").arg(first).arg(last));
        });
        QObject::connect(&panel, &QAbstractItemModel::dataChanged, [this](const QModelIndex &from, const QModelIndex &) {
            events.append(QStringLiteral("changed %1").arg(from.row()));
        });
        QObject::connect(&panel, &QAbstractItemModel::modelReset, [this] { events.append(QStringLiteral("reset")); });
    }
};

QString panelRowText(const TerminalPanelModel &panel, int row)
{
    return panel.data(panel.index(row), TerminalPanelModel::TextRole).toString();
}

} // namespace

TEST(TerminalPanelModel, RowsFollowTheSessionPrecisely)
{
    ProjectTerminalSession session;
    session.note(QStringLiteral("first"));
    TerminalPanelModel panel;
    panel.setSessionObject(&session);
    ASSERT_EQ(panel.rowCount(), 1);
    PanelRowLog log(panel);

    session.appendEmittable({ { TerminalLineKind::error, QStringLiteral("oops") } });
    EXPECT_EQ(panel.data(panel.index(1), TerminalPanelModel::KindRole).toString(), QStringLiteral("error"));

    // The waiting notice turns into another text in place: no row moves.
    session.redactionSnapshotLoader = []() -> QCoro::Task<bool> { co_return false; };
    session.redactionRetryDelays = { std::chrono::seconds(60) };
    session.scheduleRedactionReload();
    log.events.clear();
    EXPECT_TRUE(session.resolveRedactionWaitNotice(QStringLiteral("restored")));
    EXPECT_EQ(log.events, QStringList{ QStringLiteral("changed 2") });
    EXPECT_EQ(panelRowText(panel, 2), QStringLiteral("restored"));
    session.terminate();

    // Eviction at the front and appending at the end in one batch.
    log.events.clear();
    QList<TerminalLine> batch;
    for (int i = 0; i < ProjectTerminalSession::lineCap; ++i)
        batch.append(TerminalLine{ QUuid::createUuid(), QString::number(i), TerminalLineKind::output });
    session.append(batch);
    EXPECT_EQ(log.events, (QStringList{ QStringLiteral("removed 0-2"), QStringLiteral("inserted 0-1999") }));
    EXPECT_EQ(panel.rowCount(), ProjectTerminalSession::lineCap);
    EXPECT_EQ(panelRowText(panel, 0), QStringLiteral("0"));

    session.clear();
    EXPECT_EQ(panel.rowCount(), 0);
}

// The project was pointed at its moved folder while the panel showed it.
TEST(TerminalPanelModel, TheHeaderAndPlaceholderFollowTheSessionsFolder)
{
    ProjectTerminalSession session(ProjectID(), QStringLiteral("/old/place"));
    TerminalPanelModel panel;
    panel.setSessionObject(&session);
    ASSERT_EQ(panel.root(), QStringLiteral("/old/place"));
    const QMetaObject *meta = panel.metaObject();
    QSignalSpy rootSpy(&panel, meta->property(meta->indexOfProperty("root")).notifySignal());
    QSignalSpy placeholderSpy(&panel, meta->property(meta->indexOfProperty("placeholder")).notifySignal());

    session.relocate(QStringLiteral("/new/place"));
    EXPECT_EQ(panel.root(), QStringLiteral("/new/place"));
    EXPECT_EQ(panel.placeholder(), QStringLiteral("Run a command in /new/place"));
    EXPECT_EQ(rootSpy.count(), 1);
    EXPECT_EQ(placeholderSpy.count(), 1);
}

TEST(TerminalPanelModel, BlankInputSendsNothingAndStopNeedsARunningShell)
{
    ProjectTerminalSession session;
    TerminalPanelModel panel;
    panel.setSessionObject(&session);
    EXPECT_FALSE(panel.send(QStringLiteral("   \n")));
    EXPECT_EQ(panel.rowCount(), 0);
    EXPECT_FALSE(panel.running());
    panel.stop();
    EXPECT_EQ(panel.rowCount(), 0);
    EXPECT_EQ(panel.placeholder(), QStringLiteral("Run a command in "));
}

// What follows a carriage return writes over the start of the line, as in a
// terminal; a line end keeps its carriage return, and a line feed starts over.
TEST(TerminalPanelModel, ALineIsShownAsATerminalDrawsItsCarriageReturns)
{
    const struct
    {
        QString text;
        QString shown;
    } cases[] = {
        { u"plain text"_qs, u"plain text"_qs },
        { u"get 10%\rget 55%\rget 100%"_qs, u"get 100%"_qs },
        { u"downloading 10%\rok"_qs, u"okwnloading 10%"_qs },
        { u"\rafter"_qs, u"after"_qs },
        { u"kept\r"_qs, u"kept\r"_qs },
        { u"one\r\ntwo"_qs, u"one\r\ntwo"_qs },
        { u"a 1\ra 2\nb 1\rb 2"_qs, u"a 2\nb 2"_qs },
        { u"long line\rx\nshort"_qs, u"xong line\nshort"_qs },
        { u"\U0001F600 one\r\U0001F680"_qs, u"\U0001F680 one"_qs },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TerminalPanelModel::shownText(c.text), c.shown) << c.text.toStdString();
}

// Drawn over, a line can spell a saved value that no part of it held as it
// came: the row hides it again, as the shell's output is hidden.
TEST(TerminalPanelModel, AValueSpelledByWritingOverIsHiddenToo)
{
    ProjectTerminalSession session;
    session.outputRedactor = [](const QString &text) {
        return QString(text).replace(QStringLiteral("hunter22"), QStringLiteral("secret://db"));
    };
    session.appendEmittable({ { TerminalLineKind::output, QStringLiteral("XXXXer22\rhunt") } });
    session.appendEmittable({ { TerminalLineKind::output, QStringLiteral("plain hunter22") } });
    TerminalPanelModel panel;
    panel.setSessionObject(&session);
    ASSERT_EQ(panel.rowCount(), 2);
    EXPECT_EQ(panelRowText(panel, 0), QStringLiteral("secret://db"));
    EXPECT_EQ(panelRowText(panel, 1), QStringLiteral("plain secret://db"));
}

// Values forgotten after the line came (the screen locked, the cache aged):
// the line drawn over stays as it was shown, it does not turn into the
// placeholder for output that cannot be read yet.
TEST(TerminalPanelModel, ALineDrawnOverKeepsItsTextOnceTheValuesAreForgotten)
{
    const QString withheld = QStringLiteral("[terminal output withheld pending keyring access]");
    std::optional<QList<NamedSecret>> values = QList<NamedSecret>{ { QStringLiteral("db"), QStringLiteral("hunter22") } };
    ProjectTerminalSession session;
    session.redactionSecretsProvider = [&] { return values; };
    session.outputRedactor = [&](const QString &text) {
        return values ? SecretReference::redacted(text, *values) : withheld;
    };
    TerminalPanelModel panel;
    panel.setSessionObject(&session);
    session.appendEmittable({ { TerminalLineKind::output, QStringLiteral("get 10%\rget 55%\rget 100%") },
                              { TerminalLineKind::output, QStringLiteral("XXXXer22\rhunt") } });
    ASSERT_EQ(panel.rowCount(), 2);

    values.reset();
    EXPECT_EQ(panelRowText(panel, 0), QStringLiteral("get 100%"));
    EXPECT_EQ(panelRowText(panel, 1), QStringLiteral("secret://db"));

    // A panel handed the session only now has no drawing of its own to
    // keep: it shows the lines as they came, each part already hidden.
    TerminalPanelModel later;
    later.setSessionObject(&session);
    EXPECT_NE(panelRowText(later, 0), withheld);
    EXPECT_FALSE(panelRowText(later, 1).contains(QStringLiteral("hunter22")));
}
