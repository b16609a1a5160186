/*
 * Exercises the sessions view model and its inspect controller: listing rows, exporting, resuming
 * in a terminal and tracing. Two tests drive a bare controller with a delayed coroutine; the
 * others share a fixture whose model holds two sessions, one named with a long id and one unnamed
 * with a short id. The work is asynchronous, so a test starts it, spins the event loop until a
 * condition holds, then reads the note, the report or the host's log. A scenario steers how the
 * host answers, so it is set before the action it is meant for.
 */
#include "model/LiveTestSupport.h"
#include "model/ReviewTestSupport.h"

#include "classic/SessionsViewModel.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// A run whose text arrives after `ms` milliseconds, or at once when cancelled.
SessionsInspectController::Work sessionsDelayedText(QString text, int ms)
{
    // The captures live in the closure, not in the coroutine frame, so the closure has to stay
    // alive until the coroutine ends; the token is a parameter and is held by the frame.
    return [text, ms](CancellationToken cancel) -> QCoro::Task<QString> {
        // Waiting in steps of 5 ms lets a cancel be noticed after about one step instead of the
        // whole delay; 20 ms makes four waits. With `ms` at 0 the loop is skipped.
        for (int waited = 0; waited < ms && !cancel.isCancelled(); waited += 5) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(5);
            co_await timer;
        }
        // Asked again here because the loop also ends when the time is up, and a cancel may have
        // come during the last wait.
        co_return cancel.isCancelled() ? QStringLiteral("Inspect cancelled.") : text;
    };
}

struct SessionsFixture : LiveFixture, testing::Test
{
    SessionsFixture()
    {
        model->setCliSessions({ session(QStringLiteral("abcdef123456"), QStringLiteral("Refactor")),
                                session(QStringLiteral("s-1"), std::nullopt) });
    }

    CLISession session(const QString &id, std::optional<QString> name)
    {
        CLISession s;
        s.id = id;
        s.name = name;
        s.datePath = QStringLiteral("2026/12/14");
        s.logURL = QUrl::fromLocalFile(dir.file(id + QStringLiteral(".jsonl")));
        // The clock makes the caption's end vary between runs, so the row test compares no further
        // than "updated ".
        s.updatedAt = Date::fromQDateTime(QDateTime::currentDateTimeUtc());
        return s;
    }

    // Member initialisers run before the constructor body, so the view is already attached when
    // the sessions are set and has to pick up that later change.
    SessionsViewModel view{ model.get() };
};

} // namespace

TEST(SessionsInspect, OnlyTheNewestRunSetsTheReport)
{
    SessionsInspectController controller;
    controller.start(sessionsDelayedText(QStringLiteral("compact report"), 200));
    // Starts while the first run still waits and needs a tenth of its time, so a late result of
    // the older run would show as a changed report.
    controller.start(sessionsDelayedText(QStringLiteral("verbose report"), 20));
    EXPECT_TRUE(controller.working());
    ASSERT_TRUE(spinEventsUntil([&] { return !controller.working(); }));
    EXPECT_EQ(controller.report(), QStringLiteral("verbose report"));
    // The older run ends later and changes nothing.
    QTest::qWait(250);
    EXPECT_EQ(controller.report(), QStringLiteral("verbose report"));
}

TEST(SessionsInspect, ACancelledRunLeavesItIdleAndDropsItsText)
{
    SessionsInspectController controller;
    // A seeded report makes a leak visible: neither "late" nor the helper's cancel text may
    // replace it.
    controller.setReport(QStringLiteral("earlier"));
    controller.start(sessionsDelayedText(QStringLiteral("late"), 100));
    controller.cancel();
    // No event loop turn lies between, so cancel itself must leave the controller idle, not the
    // end of the coroutine.
    EXPECT_FALSE(controller.working());
    QTest::qWait(150);
    EXPECT_FALSE(controller.working());
    EXPECT_EQ(controller.report(), QStringLiteral("earlier"));
}

TEST_F(SessionsFixture, RowsNameEachSessionAndTheExportFile)
{
    const QVariantList rows = view.sessions();
    ASSERT_EQ(rows.size(), 2);
    const QVariantMap named = rows.at(0).toMap();
    EXPECT_EQ(named.value("displayName").toString(), QStringLiteral("Refactor"));
    EXPECT_TRUE(named.value("caption").toString().startsWith(QStringLiteral("2026/12/14 \u00B7 abcdef12 \u00B7 updated ")));
    EXPECT_EQ(named.value("accessibleName").toString(), QStringLiteral("Refactor, 2026/12/14"));
    // A short id is used whole.
    EXPECT_TRUE(rows.at(1).toMap().value("caption").toString().contains(QStringLiteral(" \u00B7 s-1 \u00B7 ")));
    // The file name takes the first eight characters, abcdef123456 giving abcdef12, while the
    // message below keeps the whole id.
    EXPECT_EQ(view.exportFileName(QStringLiteral("abcdef123456")), QStringLiteral("trajectory-abcdef12.json"));
    EXPECT_EQ(view.exportFileName(QStringLiteral("s-1")), QStringLiteral("trajectory-s-1.json"));
    EXPECT_EQ(view.exportMessage(QStringLiteral("abcdef123456")),
              QStringLiteral("Export Refactor's transcript (abcdef123456)"));

    model->setCliSessions({});
    EXPECT_TRUE(view.sessions().isEmpty());
}

TEST_F(SessionsFixture, ExportReadsTheRedactedBoxWhenItStartsAndReportsTheOutcome)
{
    const QString out = dir.file(QStringLiteral("out.json"));
    view.setRedacted(false);
    view.exportTo(QStringLiteral("abcdef123456"), QUrl::fromLocalFile(out));
    // Changed after the start but before the event loop turns; an export that read the box late
    // would log "redacted".
    view.setRedacted(true);
    ASSERT_TRUE(spinEventsUntil([&] { return view.note().has_value(); }));
    EXPECT_TRUE(view.noteText().startsWith(QStringLiteral("Exported: "))) << view.noteText().toStdString();
    // The log is a list, so this matches a whole entry, unlike the searches in joined text further
    // down.
    EXPECT_TRUE(hostLog().contains(QStringLiteral("export abcdef123456")));
    EXPECT_FALSE(hostLog().contains(QStringLiteral("export abcdef123456 redacted")));

    scenario(R"({"export": {"exitCode": 3}})");
    view.exportTo(QStringLiteral("abcdef123456"), QUrl::fromLocalFile(out));
    // Waits for the text, since the first export's note could satisfy a mere has_value check at
    // once.
    ASSERT_TRUE(spinEventsUntil([&] { return view.noteText().startsWith(QStringLiteral("Export failed: ")); }));

    // A cancelled save dialog never reaches the view: nothing runs, the note stays.
    const QString before = view.noteText();
    view.exportTo(QStringLiteral("abcdef123456"), QUrl());
    QCoreApplication::processEvents();
    EXPECT_EQ(view.noteText(), before);
}

TEST_F(SessionsFixture, ResumeReportsWhetherTheTerminalOpened)
{
    // A terminal that notes the script it was given, one line a start.
    const QString started = dir.file(QStringLiteral("terminal-starts"));
    const QString terminal = dir.file(QStringLiteral("terminal"));
    // The script path is expected as the second argument. Appending keeps earlier starts, so a
    // second launch would fail the size check below.
    writeFile(terminal, ("#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + started + "'\n").toUtf8());
    ::chmod(QFile::encodeName(terminal).constData(), 0755);
    model->preferences().setString(CorvelModel::terminalEmulatorKey, terminal);
    view.resume(QStringLiteral("s-1"));
    ASSERT_TRUE(spinEventsUntil([&] { return view.note().has_value(); }));
    EXPECT_TRUE(view.noteText().startsWith(QStringLiteral("Opened the terminal to resume "))) << view.noteText().toStdString();
    // The note may come before the started process has written its file, hence a second wait.
    ASSERT_TRUE(spinEventsUntil([&] { return QFile::exists(started); }));
    const QStringList scripts = QString::fromUtf8(readFile(started)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(scripts.size(), 1);
    EXPECT_TRUE(scripts[0].endsWith(QStringLiteral("/corvel-resume-s-1.command"))) << scripts[0].toStdString();
}

TEST_F(SessionsFixture, ClosingTheSheetStopsTheTraceAndAnotherSessionStartsBlank)
{
    // The sleep keeps the trace running, so that closing the sheet meets unfinished work.
    scenario(R"({"trace": {"sleep": 30}})");
    view.inspect(QStringLiteral("abcdef123456"));
    EXPECT_TRUE(view.inspecting());
    EXPECT_EQ(view.inspectTitle(), QStringLiteral("Trace \u00B7 Refactor"));
    EXPECT_TRUE(view.controller()->working());
    EXPECT_EQ(view.reportText(), QStringLiteral("(no report yet)"));
    // Closing before the host has logged the trace would test a run that had not yet reached it.
    ASSERT_TRUE(spinEventsUntil([&] { return hostLog().join(QLatin1Char('\n')).contains(QStringLiteral("trace default")); }));

    view.closeInspect();
    EXPECT_FALSE(view.inspecting());
    EXPECT_FALSE(view.controller()->working());
    QTest::qWait(300);
    EXPECT_EQ(view.controller()->report(), QString()) << "the cancelled run's text is never shown";

    scenario(R"({"trace": {"lines": ["report of s-1"]}})");
    view.inspect(QStringLiteral("s-1"));
    EXPECT_EQ(view.reportText(), QStringLiteral("(no report yet)"));
    ASSERT_TRUE(spinEventsUntil([&] { return !view.controller()->working(); }));
    EXPECT_TRUE(view.reportText().startsWith(QStringLiteral("report of s-1"))) << view.reportText().toStdString();

    // A new mode runs again; the old report stays until the new one lands.
    view.setRenderMode(QStringLiteral("verbose"));
    EXPECT_TRUE(view.controller()->working());
    EXPECT_TRUE(view.reportText().startsWith(QStringLiteral("report of s-1")));
    ASSERT_TRUE(spinEventsUntil([&] { return !view.controller()->working(); }));
    EXPECT_TRUE(hostLog().join(QLatin1Char('\n')).contains(QStringLiteral("trace verbose")));
}
