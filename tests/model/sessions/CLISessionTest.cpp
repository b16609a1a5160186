/*
 * Checks the scan that lists CLI sessions from a tree of log files, then the commands that act on
 * a session: resume, export, trace and refresh. The scan tests build the tree with writeSessionLog
 * and nameLine, and pass one scan's cache into the next, where file time and size decide whether a
 * log is opened again. The command tests go through RoutineFixture: f.scenario must be set before
 * a command runs, f.secrets holds the values to redact, and f.log shows how the CLI was called.
 * Tests that move the parent of PrivateTemp share process-wide state, so a scope guard puts it
 * back even when an assertion returns early.
 */
#include "model/RoutineTestSupport.h"

#include "agent/MCPAuthError.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/PrivateTemp.h"
#include "model/sessions/CLISessionScanner.h"
#include "model/routines/RoutineErrors.h"

#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtCore/QScopeGuard>

#include <future>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Writes root/a/b/c/id/session.jsonl with the given lines and modification time.
QString writeSessionLog(const QString &root, const QString &id, const QByteArray &content, double mtime,
                        const QString &date = u"2026/12/14"_qs)
{
    // With the default date the log lies four folders below root, as in
    // root/2026/12/14/s-001/session.jsonl, which is the depth the scan looks at.
    const QString folder = root + u'/' + date + u'/' + id;
    QDir().mkpath(folder);
    const QString path = folder + u"/session.jsonl"_qs;
    writeFile(path, content);
    // The time is set after the content is written, as writing would move it to now. Whole seconds
    // in both slots, access and modification, keep the order of sessions under the test's control.
    struct timespec times[2] = { { time_t(mtime), 0 }, { time_t(mtime), 0 } };
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    return path;
}

// Builds one complete log line that renames a session. The name goes through Json, so quotes or
// backslashes in it are escaped, and a null QString becomes the empty name "" rather than a
// missing member.
QByteArray nameLine(const QString &name)
{
    return QByteArray("{\"type\":\"rename\",\"payload\":{\"new_name\":") + Json(name.toStdString()).dump().c_str()
           + "}}\n";
}

// A log whose last 64 KiB begin on the second byte of "é", with a name line
// inside the window.
QByteArray splitCharacterLog()
{
    const QByteArray name = nameLine(u"Z"_qs);
    // The sizes add up to 65537 bytes: 2 for "é", 65534 - n for the filler, 1 for its line feed
    // and n for the name line. The last 65536 therefore start at byte 1, the second half of "é",
    // whatever length the name line has.
    const QByteArray content = QByteArray("\xc3\xa9") + QByteArray(65534 - name.size(), 'a') + "\n" + name;
    return content;
}

} // namespace

TEST(CLISessionScan, WalksFourLevelsNewestFirstUnderTheCap)
{
    TempDir dir;
    const QString root = dir.file(u"sessions"_qs);
    EXPECT_TRUE(CLISessionScanner::scan(root, 100, {}).sessions.isEmpty()) << "missing root";
    // Three ways for a tree to hold no session: a date path that stops short, a plain file where a
    // folder is expected, and a session folder without a log. None may end up in the list or in
    // the cache.
    QDir().mkpath(root + u"/2026/12"_qs);
    writeFile(root + u"/stray-file"_qs, "x");
    QDir().mkpath(root + u"/2026/12/14/no-log-here"_qs);
    const auto bare = CLISessionScanner::scan(root, 100, {});
    EXPECT_TRUE(bare.sessions.isEmpty());
    EXPECT_TRUE(bare.cache.isEmpty());

    // Times rise with i, so s-149 is the newest. A cap of 100 then keeps s-149 down to s-050, and
    // the padded ids make the two ends easy to check.
    for (int i = 0; i < 150; ++i)
        writeSessionLog(root, u"s-%1"_qs.arg(i, 3, 10, QLatin1Char('0')), "{}\n", 1700000000 + i);
    const auto capped = CLISessionScanner::scan(root, 100, {});
    ASSERT_EQ(capped.sessions.size(), 100);
    EXPECT_EQ(capped.sessions.first().id, u"s-149"_qs);
    EXPECT_EQ(capped.sessions.last().id, u"s-050"_qs);
    EXPECT_EQ(capped.sessions.first().datePath, u"2026/12/14"_qs);
    // The cache covers just the sessions listed, and namesRead shows that the 50 logs beyond the
    // cap were not opened for a name.
    EXPECT_EQ(capped.cache.size(), 100);
    EXPECT_EQ(capped.namesRead, 100);

    // A full cache goes in and an empty one comes out: entries for sessions that are no longer
    // listed are dropped, so the cache cannot outgrow the cap.
    const auto none = CLISessionScanner::scan(root, 0, capped.cache);
    EXPECT_TRUE(none.sessions.isEmpty());
    EXPECT_TRUE(none.cache.isEmpty());
}

// An unchanged tree is named from the cache without opening a log; a log
// touched or grown is read again, and only that one.
TEST(CLISessionScan, UnchangedLogsAreNotOpenedAgain)
{
    TempDir dir;
    const QString root = dir.file(u"sessions"_qs);
    // This log is 100 seconds newer than the unnamed one, which fixes the indexes used below: 0 is
    // the named session, 1 the unnamed.
    writeSessionLog(root, u"named"_qs, nameLine(u"Release prep"_qs), 1700000100);
    const QString unnamed = writeSessionLog(root, u"unnamed"_qs, "{}\n", 1700000000);
    const auto first = CLISessionScanner::scan(root, 100, {});
    ASSERT_EQ(first.sessions.size(), 2);
    EXPECT_EQ(first.sessions[0].name, u"Release prep"_qs);
    EXPECT_FALSE(first.sessions[1].name.has_value());

    const auto second = CLISessionScanner::scan(root, 100, first.cache);
    // Zero reads also covers the session without a name. The cache has to remember that a log had
    // none, or such logs would be opened at each scan.
    EXPECT_EQ(second.namesRead, 0);
    EXPECT_EQ(second.sessions, first.sessions) << "absent names come from the cache too";

    QFile grow(unnamed);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    grow.write(nameLine(u"Later"_qs));
    grow.close();
    // Puts the old time back once close has flushed the appended line, so that size is the one
    // thing that differs. A cache that compared times alone would miss the new name.
    struct timespec times[2] = { { 1700000000, 0 }, { 1700000000, 0 } };
    ::utimensat(AT_FDCWD, QFile::encodeName(unnamed).constData(), times, 0);
    const auto third = CLISessionScanner::scan(root, 100, second.cache);
    EXPECT_EQ(third.namesRead, 1) << "same time, new size";
    EXPECT_EQ(third.sessions[1].name, u"Later"_qs);
}

TEST(CLISessionScan, NameIsTheLastNonEmptyNewNameInTheTail)
{
    TempDir dir;
    const struct
    {
        const char *name;
        QByteArray content;
        // No value means that the log names no session, which is distinct from an empty string.
        // The case "A, empty" expects A, so an empty rename neither clears the name nor counts as
        // one.
        std::optional<QString> expected;
    } cases[] = {
        { "A, empty, B", nameLine(u"A"_qs) + nameLine(QString()) + nameLine(u"B"_qs), u"B"_qs },
        { "an empty name keeps the earlier one", nameLine(u"A"_qs) + nameLine(QString()), u"A"_qs },
        { "new_name only inside another member", R"({"note":"new_name","payload":{"other":1}})" "\n", std::nullopt },
        { "new_name outside payload", R"({"new_name":"X","payload":{}})" "\n", std::nullopt },
        { "payload not an object", R"({"payload":"new_name"})" "\n", std::nullopt },
        { "a single space is a name", nameLine(u" "_qs), u" "_qs },
        { "name line before the last 64 KiB", nameLine(u"Early"_qs) + QByteArray(70000, 'x') + "\n", std::nullopt },
        { "window starting inside a multi-byte character", splitCharacterLog(), std::nullopt },
    };
    int i = 0;
    for (const auto &c : cases) {
        // Each case gets a file of its own, so a failure can be told from its label without
        // content left over from an earlier case. The "Early" case puts 70000 bytes after the name
        // line, more than the 65536 that are searched.
        const QString path = dir.file(u"log-%1.jsonl"_qs.arg(i++));
        writeFile(path, c.content);
        EXPECT_EQ(CLISessionScanner::name(path), c.expected) << c.name;
    }
    EXPECT_FALSE(CLISessionScanner::name(dir.file(u"absent.jsonl"_qs)).has_value());
}

// The sessions folder is the agent's: a log that is a pipe or a device is a
// session without a name, found at once.
TEST(CLISessionScan, ALogThatIsNoRegularFileIsListedUnnamedWithoutWaiting)
{
    TempDir dir;
    const QString root = dir.file(u"sessions"_qs);
    writeSessionLog(root, u"good"_qs, nameLine(u"Good"_qs), 1700000300);
    const QString pipe = root + u"/2026/12/14/pipe"_qs;
    QDir().mkpath(pipe);
    // Opening a pipe for reading blocks until a writer comes, and none does here. A scan that
    // opened the log in the plain way would stop at this folder and never reach the others.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe + u"/session.jsonl"_qs).constData(), 0600), 0);
    const QString zero = root + u"/2026/12/14/zero"_qs;
    QDir().mkpath(zero);
    // The log is a link to a device that never reports an end of file, so the check has to look at
    // what the link leads to, not at the link itself.
    ASSERT_TRUE(QFile::link(u"/dev/zero"_qs, zero + u"/session.jsonl"_qs));

    // The scan runs on a thread of its own so that the test can give up on it after five seconds
    // instead of hanging with it.
    auto scan = std::async(std::launch::async, [&] { return CLISessionScanner::scan(root, 100, {}); });
    if (scan.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Lets a scan stuck in the pipe's open go, so the test ends.
        ::close(::open(QFile::encodeName(pipe + u"/session.jsonl"_qs).constData(), O_WRONLY | O_NONBLOCK));
        // FAIL returns from the test, and the destructor of a future made by std::async waits for
        // its thread. The pipe has to be released before this point, or leaving the test would
        // block.
        FAIL() << "the scan waited";
    }
    const auto result = scan.get();
    ASSERT_EQ(result.sessions.size(), 3);
    for (const auto &session : result.sessions)
        EXPECT_EQ(session.name, session.id == u"good"_qs ? std::optional(u"Good"_qs) : std::nullopt) << session.id.toStdString();
}

TEST(CLISessionScan, DisplayNameFallsBackToTheTime)
{
    // The current time is passed in, so the expected labels do not depend on the day the test
    // runs.
    const QDateTime now(QDate(2026, 12, 14), QTime(15, 0));
    CLISession s;
    s.updatedAt = Date::fromQDateTime(QDateTime(QDate(2026, 12, 14), QTime(9, 5)));
    // Formatted through the locale, as the name itself is, so the test holds under both 12-hour
    // and 24-hour settings.
    const QString time = QLocale().toString(QTime(9, 5), QLocale::ShortFormat);
    EXPECT_EQ(cliSessionDisplayName(s, now), u"Today "_qs + time);
    // This is 29 hours 55 minutes before now, so "Yesterday" goes by calendar day and not by a
    // distance of less than 24 hours.
    s.updatedAt = Date::fromQDateTime(QDateTime(QDate(2026, 12, 13), QTime(9, 5)));
    EXPECT_EQ(cliSessionDisplayName(s, now), u"Yesterday "_qs + time);
    s.updatedAt = Date::fromQDateTime(QDateTime(QDate(2026, 3, 5), QTime(9, 5)));
    EXPECT_EQ(cliSessionDisplayName(s, now), QLocale().toString(QDate(2026, 3, 5), u"MMM d"_qs) + u' ' + time);
    // The optional now holds a value, but an empty one: testing has_value alone would show a blank
    // name.
    s.name = QString();
    EXPECT_TRUE(cliSessionDisplayName(s, now).endsWith(time)) << "an empty name shows the time";
    s.name = u"Named"_qs;
    EXPECT_EQ(cliSessionDisplayName(s, now), u"Named"_qs);
}

TEST(CLISessionCommands, IdRuleAndResumeScriptQuoting)
{
    // The pairs mark the edges of the rule: 128 characters pass and 129 do not. A leading dash
    // could be taken for an option by the CLI, and a slash could lead out of a folder when the id
    // becomes part of a file name.
    const struct
    {
        QString id;
        bool safe;
    } ids[] = {
        { u"abc-123.def_4"_qs, true }, { QString(128, u'a'), true }, { QString(), false }, { QString(129, u'a'), false },
        { u"-flag"_qs, false },        { u".hidden"_qs, false },     { u"a/b"_qs, false },  { u"a b"_qs, false },
        { u"a'b"_qs, false },          { u"caf\u00e9"_qs, false },
    };
    for (const auto &c : ids)
        EXPECT_EQ(CorvelModel::isSafeCLISessionID(c.id), c.safe) << c.id.toStdString();

    // Inside single quotes the shell expands nothing, but a single quote cannot be escaped there.
    // The path's own quote is therefore written as '\'': close the string, add an escaped quote,
    // open it again.
    EXPECT_EQ(CorvelModel::resumeScript(u"/opt/it's/muse"_qs, u"s-1"_qs),
              u"#!/bin/sh\ncd \"$HOME\" || exit 1\nexec '/opt/it'\\''s/muse' resume 's-1'\n"_qs);
    // The id is checked here as well and no script comes back, so quoting is not the one thing
    // that keeps shell syntax out of the file.
    EXPECT_FALSE(CorvelModel::resumeScript(u"/bin/muse"_qs, u"$(rm -rf ~)"_qs));
}

// The resume script runs in the user's terminal, with the id and nothing else
// reaching the CLI.
TEST(CLISessionCommands, ResumeHandsTheScriptToTheTerminal)
{
    RoutineFixture f;
    const QString seen = f.museDir.file(u"terminal-args"_qs);
    const QString terminal = f.museDir.file(u"terminal"_qs);
    writeFile(terminal, ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen + "'\nexec /bin/sh \"$2\"\n").toUtf8());
    ::chmod(QFile::encodeName(terminal).constData(), 0755);
    f.prefs->setString(CorvelModel::terminalEmulatorKey, terminal);
    // The script's name is fixed per session: test processes running side by
    // side must not replace each other's.
    PrivateTemp::setParentForTesting(f.museDir.path());
    // The parent is shared by the whole process. Without the guard, later tests would go on using
    // a folder that is removed with this fixture.
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });

    // A refused id must not start the terminal at all, and the missing file of arguments shows
    // that it did not. An empty CLI path is refused in the same way, with false and no exception.
    EXPECT_FALSE(wait(f.model->resumeSessionInTerminal(u"../escape"_qs, CommandOrigin::Sidebar, f.muse)));
    EXPECT_FALSE(QFile::exists(seen));
    EXPECT_FALSE(wait(f.model->resumeSessionInTerminal(u"s-1"_qs, CommandOrigin::Sidebar, QString())));

    EXPECT_TRUE(wait(f.model->resumeSessionInTerminal(u"s-1"_qs, CommandOrigin::Sidebar, f.muse)));
    // The CLI's log is the last thing to appear. The terminal writes its arguments before it runs
    // the script, so once this line is there the arguments can be read in full.
    ASSERT_TRUE(spinUntil([&] { return f.log().contains(u"resume s-1"_qs); }));
    const QStringList args = QString::fromUtf8(readFile(seen)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 2);
    EXPECT_EQ(args[0], u"-e"_qs);
    EXPECT_TRUE(args[1].endsWith(u"/corvel-resume-s-1.command"_qs));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(args[1]).constData(), &st), 0);
    // The file has to be executable, since a terminal may run it directly instead of handing it to
    // sh.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// What Corvel writes to the chosen file is redacted whatever the CLI did.
TEST(CLISessionCommands, ExportRedactsAndCleansUp)
{
    // A private base of its own: tests running beside this one make and
    // remove export folders of their own in the shared one.
    TempDir privateParent;
    PrivateTemp::setParentForTesting(privateParent.path());
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });
    RoutineFixture f;
    f.secrets->pairs = { { u"api-key"_qs, u"sk-live-123456"_qs } };
    // The CLI is told to put the value in plain text into its export, even though the call below
    // asks it for a redacted one. The clean result can thus come from Corvel alone.
    f.scenario({ { "export", { { "content", "{\"said\":\"sk-live-123456\"}\n" } } } });
    const QString out = f.museDir.file(u"out.json"_qs);
    const QString base = PrivateTemp::base();
    const auto exportFolders = [&] {
        return QDir(base).entryList({ u"corvel-cli-export-*"_qs }, QDir::Dirs);
    };
    // Taken after the parent was changed and before the first export, so the later comparisons
    // show that success, CLI failure and a locked store leave no working folder behind.
    const QStringList before = exportFolders();

    const QString receipt = wait(f.model->exportCLISession(u"s-1"_qs, out, true, CommandOrigin::Sidebar, Uuid::create(), f.muse));
    EXPECT_EQ(QString::fromUtf8(readFile(out)), u"{\"said\":\"secret://api-key\"}\n"_qs);
    EXPECT_EQ(receipt, u"Exported session s-1 to "_qs + out + u'\n' + CorvelModel::cliSessionSecretsNotice);
    EXPECT_TRUE(f.log().contains(u"export s-1 redacted"_qs));
    EXPECT_EQ(exportFolders(), before);

    // The CLI's error text is redacted before it reaches the user.
    f.scenario({ { "export", { { "exitCode", 3 }, { "lines", { "refused key sk-live-123456" } } } } });
    const std::exception_ptr failed = failureOf(
            f.model->exportCLISession(u"s-1"_qs, out, false, CommandOrigin::Sidebar, Uuid::create(), f.muse));
    EXPECT_TRUE(isError<CLISessionRedactionError>(failed, [](const CLISessionRedactionError &e) {
        return e.description().startsWith(u"Session export failed: "_qs) && e.description().contains(u"secret://api-key"_qs)
               && !e.description().contains(u"sk-live"_qs);
    }));
    EXPECT_EQ(exportFolders(), before);

    // While the saved values cannot be read there is nothing to redact by, so the export fails
    // with an error instead of writing a file that might hold one.
    f.secrets->locked = true;
    EXPECT_TRUE(isError<CLISessionRedactionError>(failureOf(
            f.model->exportCLISession(u"s-1"_qs, out, false, CommandOrigin::Sidebar, Uuid::create(), f.muse))));
    EXPECT_EQ(exportFolders(), before);
    // The store is still locked here, yet the error is the one for the id: a bad id is reported as
    // such whatever state the secrets are in.
    EXPECT_TRUE(isError<CLISessionIDRefusal>(failureOf(
            f.model->exportCLISession(u"-x"_qs, out, false, CommandOrigin::Sidebar, Uuid::create(), f.muse))));
}

// The export is JSON, where a value holding a quote, a backslash or a control
// character is written escaped: that spelling is a secret's value too.
TEST(CLISessionCommands, ExportRedactsValuesTheFileSpellsEscaped)
{
    TempDir privateParent;
    PrivateTemp::setParentForTesting(privateParent.path());
    const auto restoreBase = qScopeGuard([] { PrivateTemp::setParentForTesting(QString()); });
    RoutineFixture f;
    const QString out = f.museDir.file(u"out.json"_qs);
    const QString values[] = {
        u"pa\"ss-word-42"_qs,
        u"C:\\keys\\deploy-77"_qs,
        u"tab\tseparated-key"_qs,
        u"bell\u0007key-9"_qs,
        u"-----BEGIN KEY-----\nAAAA-line\n-----END KEY-----"_qs,
    };
    for (const QString &value : values) {
        f.secrets->pairs = { { u"api-key"_qs, value } };
        // dump writes the value as JSON spells it, so pa"ss-word-42 lands in the file as
        // pa\"ss-word-42. A search for the plain value would not find it.
        const std::string said = Json({ { "said", value.toStdString() } }).dump() + "\n";
        f.scenario({ { "export", { { "content", said } } } });
        wait(f.model->exportCLISession(u"s-1"_qs, out, false, CommandOrigin::Sidebar, Uuid::create(), f.muse));
        // Parsing without exceptions gives a non-object on broken JSON, which the next check
        // catches. The replacement must take the whole escaped spelling, as a backslash left
        // behind would spoil the string.
        const Json written = Json::parse(readFile(out).toStdString(), nullptr, false);
        ASSERT_TRUE(written.is_object()) << value.toStdString();
        EXPECT_EQ(written.value("said", std::string()), "secret://api-key") << value.toStdString();
    }

    // A value too short to be redacted stays as it is, though escaping makes it longer.
    f.secrets->pairs = { { u"api-key"_qs, u"a\"b"_qs } };
    // The value a"b has three characters and its escaped form four. The length that decides is
    // that of the value itself, so the file stays byte for byte as the CLI wrote it.
    f.scenario({ { "export", { { "content", "{\"said\":\"a\\\"b\"}\n" } } } });
    wait(f.model->exportCLISession(u"s-1"_qs, out, false, CommandOrigin::Sidebar, Uuid::create(), f.muse));
    EXPECT_EQ(readFile(out), "{\"said\":\"a\\\"b\"}\n");
}

// The export no longer waits for good: it has a bound of its own.
TEST(CLISessionCommands, ExportThatHangsIsStopped)
{
    RoutineFixture f;
    // One second against a CLI that sleeps for 60: the command can end in time only by its own
    // limit, and it reports that with the same error type as other failed exports.
    f.model->cliExportTimeoutSeconds = 1;
    f.scenario({ { "export", { { "sleep", 60 } } } });
    const std::exception_ptr e = failureOf(f.model->exportCLISession(
            u"s-1"_qs, f.museDir.file(u"out"_qs), false, CommandOrigin::Sidebar, Uuid::create(), f.muse));
    EXPECT_TRUE(isError<CLISessionRedactionError>(e));
}

TEST(CLISessionCommands, TraceReportIsBoundedAndRedacted)
{
    RoutineFixture f;
    f.secrets->pairs = { { u"api-key"_qs, u"sk-live-123456"_qs } };
    f.scenario({ { "trace", { { "lines", { "  indented sk-live-123456", "", "second" } } } } });
    // The report loses its leading spaces and its blank line, and the notice about secrets follows
    // after an empty line.
    EXPECT_EQ(wait(f.model->traceCLISession(u"/logs/s.jsonl"_qs, u"Verbose"_qs, CommandOrigin::Sidebar, f.muse)),
              u"indented secret://api-key\nsecond\n\n"_qs + CorvelModel::cliSessionSecretsNotice);
    EXPECT_TRUE(f.log().contains(u"trace default /logs/s.jsonl"_qs)) << "a mode in other case passes the default";

    f.scenario({ { "trace", { { "lines", Json::array() } } } });
    EXPECT_EQ(wait(f.model->traceCLISession(u"/l"_qs, u"compact"_qs, CommandOrigin::Sidebar, f.muse)),
              u"(empty report)\n\n"_qs + CorvelModel::cliSessionSecretsNotice);

    // 300 lines of 999 bytes: 200 fit (1000 each with their line feed).
    f.scenario({ { "trace", { { "lines", Json::array() }, { "fillLine", std::string(999, 'x') }, { "fillCount", 300 } } } });
    const QString big = wait(f.model->traceCLISession(u"/l"_qs, u"verbose"_qs, CommandOrigin::Sidebar, f.muse));
    // The 200 lines that fit take indexes 0 to 199, so the marker stands at 200, directly after
    // the last whole line.
    const QStringList lines = big.split(u'\n');
    EXPECT_EQ(lines.indexOf(u"\u2026(report truncated at 200KB)"_qs), 200);

    // A trace gives its problems back as text to show, not as an exception: a missing CLI, a
    // failed run and a cancelled one each yield a sentence.
    EXPECT_EQ(wait(f.model->traceCLISession(u"/l"_qs, u"compact"_qs, CommandOrigin::Sidebar, QString())),
              u"Could not inspect: muse not found."_qs);

    // A failure quotes the last line, shortened after its saved values were
    // redacted: the cut through one shows no part of it.
    f.scenario({ { "trace", { { "lines", { std::string(4090, 'x') + "sk-live-123456" } }, { "exitCode", 1 } } } });
    const QString failed = wait(f.model->traceCLISession(u"/l"_qs, u"compact"_qs, CommandOrigin::Sidebar, f.muse));
    EXPECT_TRUE(failed.startsWith(u"Inspect failed: "_qs)) << failed.left(80).toStdString();
    // Looks for the first five characters rather than the whole value, since a cut through an
    // unredacted value would leave just a beginning that a full search misses.
    EXPECT_FALSE(failed.contains(u"sk-li"_qs)) << failed.right(40).toStdString();

    f.scenario({ { "trace", { { "sleep", 60 } } } });
    CancellationToken cancel;
    // The timer is set before the wait, and fires because the wait keeps this thread's events
    // running. The lambda cancels a copy of the token, which works as copies share their state.
    QTimer::singleShot(300, [cancel] { cancel.cancel(); });
    EXPECT_EQ(wait(f.model->traceCLISession(u"/l"_qs, u"compact"_qs, CommandOrigin::Sidebar, f.muse, 30, cancel)),
              u"Inspect cancelled."_qs);
}

TEST(CLISessionCommands, RefreshAppliesOnlyTheNewestScanAndHidesChatSessions)
{
    RoutineFixture f;
    const QString root = f.museDir.file(u"sessions"_qs);
    writeSessionLog(root, u"free"_qs, nameLine(u"Free"_qs), 1700000000);
    writeSessionLog(root, u"bound"_qs, "{}\n", 1700000100);
    const ChatThread chat = f.chats().newThread(f.key());
    // Ties the log "bound" to a chat of this project. A session that belongs to a chat is left out
    // of the CLI list, though it is the newer of the two here.
    f.chats().setThreadSession(chat.id, u"bound"_qs, f.project.canonicalRoot);
    f.model->setCliSessionRootOverride(QUrl::fromLocalFile(root));

    // What the flag held as it changed: a scan whose listing is ready at once
    // runs to its end inside the call, so the flag read after the calls
    // return may already be down again.
    QList<bool> scanning;
    // Serves as the connection's context. It is declared after the list and so destroyed before
    // it, which ends the connection while the list the lambda refers to still exists.
    QObject listening;
    QObject::connect(&f.model->registrar(), &ObservationRegistrar::fieldDidChange, &listening, [&](int key) {
        if (CorvelModel::Field(key) == CorvelModel::Field::cliSessionsScanning)
            scanning << f.model->cliSessionsScanning();
    });
    auto first = std::make_shared<RunningRoutineTask>();
    auto second = std::make_shared<RunningRoutineTask>();
    // Both refreshes start before either is waited for, so the second overtakes the first. The
    // overtaken one must still finish, or the wait below would run out.
    f.tasks.push_back(trackRoutineTask(f.model->refreshCLISessions(), first));
    f.tasks.push_back(trackRoutineTask(f.model->refreshCLISessions(), second));
    ASSERT_TRUE(spinUntil([&] { return first->done && second->done; }));
    ASSERT_FALSE(scanning.isEmpty());
    EXPECT_TRUE(scanning.first()) << "the flag rises while a scan runs";
    // The last change seen must be down: a first scan that ends late may not leave the flag up,
    // nor may it bring back its own result.
    EXPECT_FALSE(scanning.last());
    EXPECT_FALSE(f.model->cliSessionsScanning());
    // Each call raises the generation by one, which is how a scan can tell on its return that a
    // newer one has begun.
    EXPECT_EQ(f.model->cliSessionScanGeneration(), 2);
    ASSERT_EQ(f.model->cliSessions().size(), 1);
    EXPECT_EQ(f.model->cliSessions().first().id, u"free"_qs);
    // Hiding happens after the scan, so the cache keeps both logs and the bound one need not be
    // opened again at the next refresh.
    EXPECT_EQ(f.model->cliSessionNameCache().size(), 2) << "the bound session's name is cached too";
}
