/*
 * Checks how a report on connector startup is read from session logs and how the model then
 * publishes it. The ConnectorStartupLog tests call MCPStartupReportLog directly, first on text in
 * memory, then on files in a temporary directory. The ConnectorStartupReport tests go through a
 * ModelFixture, where a refresh only starts a load, so they pump the event loop until a report
 * appears or a time limit passes. The helpers write logs under sessions, in a folder for the day
 * and one for the session id, with days counted back from the current date so that the age limit
 * on logs can be tested.
 */
#include "model/ModelTestSupport.h"

#include "model/mcp/MCPStartupReportLog.h"

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>


using namespace corvel;
using namespace corvel::test;

namespace {

// One complete log line with its message one object down, under payload. It carries no newline, so
// callers append one. Parsing it yields the entry linear with the reason "needs sign-in", and its
// presence is what makes a log count as past startup in these tests.
const QByteArray startupLineSkippingLinear =
        R"json({"type":"event","payload":{"message":"Optional MCP server `linear` was skipped during startup (OAuth sign-in needed)"}})json";

// Month and day are padded to two digits, so month 3 and day 7 become 03/07. The slashes make the
// result three nested folders when it is put into a path.
QString startupDay(int daysAgo)
{
    const QDate day = QDate::currentDate().addDays(-daysAgo);
    return QString::asprintf("%04d/%02d/%02d", day.year(), day.month(), day.day());
}

// Returns the full path so that a test can later compare it with the log the search picks, or load
// that file directly.
QString writeStartupSessionLog(const TempDir &dir, const QString &day, const QString &id, const QByteArray &content)
{
    const QString path = dir.file(QStringLiteral("sessions/") + day + u'/' + id + QStringLiteral("/session.jsonl"));
    writeFile(path, content);
    return path;
}

// Only the id and the enabled flag matter to the tests; the id also gives each connector its own
// host name.
MCPConnector startupReportConnector(const QString &id, bool enabled)
{
    return MCPConnector{ id, QStringLiteral("streamable_http"), QStringLiteral("https://") + id + QStringLiteral(".example.com/mcp"),
                         {}, {}, {}, {}, enabled };
}

} // namespace

TEST(ConnectorStartupLog, messagesGiveSkippedServersAndTheDisabledReason)
{
    // Builds a one-line JSON log by wrapping the message object from the inside out. Depth 0
    // leaves message in the root object, and depth 2 gives inner, inner, message.
    const auto nested = [](const QString &message, int depth) {
        QJsonValue value = QJsonObject{ { QStringLiteral("message"), message } };
        for (int i = 0; i < depth; ++i)
            value = QJsonObject{ { QStringLiteral("inner"), value } };
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    };
    // One row of the table: a log and what parsing must give. An empty map means no skipped
    // server, and nullopt means that no disabled message was found.
    struct Case
    {
        const char *name;
        QString log;
        QMap<QString, QString> skipped;
        std::optional<QString> disabled;
    };
    const QString oauth = QStringLiteral("Optional MCP server `linear` was skipped (OAuth sign-in needed)");
    const QString plain = QStringLiteral("Optional MCP server `linear` was skipped at startup");
    // The rows pin down the edges of parsing. The bracketed sign-in note selects "needs sign-in",
    // and any other skip gives "skipped at startup". A name without its closing backtick is
    // dropped rather than guessed. The search for a message goes through seven wrapping objects
    // and gives up at eight, and a line that is not JSON is ignored even though it holds the full
    // marker text.
    const QList<Case> cases = {
        { "needs sign-in", nested(oauth, 2), { { QStringLiteral("linear"), QStringLiteral("needs sign-in") } }, std::nullopt },
        { "skipped otherwise", nested(plain, 0), { { QStringLiteral("linear"), QStringLiteral("skipped at startup") } }, std::nullopt },
        { "no closing backtick", nested(QStringLiteral("Optional MCP server `linear was skipped"), 0), {}, std::nullopt },
        { "later disabled message wins",
          nested(QStringLiteral("MCP is disabled for this runtime: a"), 0) + u'\n' + nested(QStringLiteral("MCP is disabled for this runtime: b"), 1),
          {}, QStringLiteral("MCP is disabled for this runtime: b") },
        { "depth seven is read", nested(oauth, 7), { { QStringLiteral("linear"), QStringLiteral("needs sign-in") } }, std::nullopt },
        { "depth eight is not", nested(oauth, 8), {}, std::nullopt },
        { "not JSON", QStringLiteral("MCP Optional MCP server `linear` was skipped"), {}, std::nullopt },
    };
    // The row's name is added to each failure, since all rows share the same two checks.
    for (const Case &c : cases) {
        const MCPStartupReport report = MCPStartupReportLog::parse(c.log);
        EXPECT_EQ(report.skipped, c.skipped) << c.name;
        EXPECT_EQ(report.disabledReason, c.disabled) << c.name;
    }
}

// Covers both ways to reach a log in the day folders: by session id and by taking the latest one.
// Both must pass over a session that has not got past startup.
TEST(ConnectorStartupLog, logsAreFoundByDayAndOnlyOncePastStartup)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("sessions"));
    const QDateTime now = QDateTime::currentDateTime();
    // Six days back must still be found and eight days back must not, so the two logs stand on
    // either side of the age limit. Their contents are the same, which leaves age as the only
    // difference.
    writeStartupSessionLog(dir, startupDay(6), QStringLiteral("s-old"), startupLineSkippingLinear + "\n");
    writeStartupSessionLog(dir, startupDay(8), QStringLiteral("s-older"), startupLineSkippingLinear + "\n");
    // This log has a valid first line but no startup marker. Its name sorts after a-passed, so a
    // search that went by name alone would pick it.
    const QString starting = writeStartupSessionLog(dir, startupDay(0), QStringLiteral("z-starting"), "{\"type\":\"session_meta\"}\n");
    const QString passed = writeStartupSessionLog(dir, startupDay(0), QStringLiteral("a-passed"), startupLineSkippingLinear + "\n");
    // The marker past the first 512 KiB is not read.
    writeStartupSessionLog(dir, startupDay(1), QStringLiteral("s-late"),
                           QByteArray(MCPStartupReportLog::readWindowBytes, ' ') + "\n" + startupLineSkippingLinear + "\n");

    EXPECT_EQ(MCPStartupReportLog::load(QStringLiteral("s-old"), root, now)->skipped.value(QStringLiteral("linear")),
              QStringLiteral("needs sign-in"));
    // Folders that hold a finished log but whose names are no session id.
    for (const QString &odd : { QStringLiteral(".hidden"), QStringLiteral("-dash"), QStringLiteral("with space"),
                                QString(129, u'a') })
        writeStartupSessionLog(dir, startupDay(2), odd, startupLineSkippingLinear + "\n");
    // An id may have up to 128 characters. This one is accepted, while the id of 129 below is
    // refused although its log exists.
    const QString longest(128, u'b');
    writeStartupSessionLog(dir, startupDay(2), longest, startupLineSkippingLinear + "\n");
    EXPECT_TRUE(MCPStartupReportLog::load(longest, root, now).has_value());
    // Each id fails for one of four reasons: its log is too old, startup has not finished within
    // the part that is read, no such folder exists, or the name is not a valid session id. The two
    // names with dots would otherwise lead out of the day folder.
    for (const QString &none : { QStringLiteral("s-older"), QStringLiteral("z-starting"), QStringLiteral("s-late"),
                                 QStringLiteral("s-missing"), QStringLiteral(".."), QStringLiteral("../sessions"),
                                 QStringLiteral(".hidden"), QStringLiteral("-dash"), QStringLiteral("with space"),
                                 QString(129, u'a') })
        EXPECT_FALSE(MCPStartupReportLog::load(none, root, now)) << none.toStdString();
    // The log itself still reads, as an empty report.
    EXPECT_EQ(MCPStartupReportLog::load(starting), MCPStartupReport{});

    // Today's folder holds a-passed and z-starting, and only the first has finished startup.
    EXPECT_EQ(MCPStartupReportLog::latestSessionLogPath(root, now), passed);
    // A second finished log on the same day takes over as the latest.
    writeStartupSessionLog(dir, startupDay(0), QStringLiteral("b-passed"), startupLineSkippingLinear + "\n");
    EXPECT_EQ(MCPStartupReportLog::latestSessionLogPath(root, now), dir.file(QStringLiteral("sessions/") + startupDay(0) + QStringLiteral("/b-passed/session.jsonl")));
    // A root folder that does not exist gives no path.
    EXPECT_FALSE(MCPStartupReportLog::latestSessionLogPath(dir.file(QStringLiteral("nowhere")), now));
}

// A log longer than the part that is read, its text in a script of more
// than one byte a character, has that part end inside a character about as
// often as not. Bytes that are no UTF-8 still make the log unreadable.
TEST(ConnectorStartupLog, aLogReadInPartStillReadsWhereThePartEndsInsideACharacter)
{
    const qint64 window = MCPStartupReportLog::readWindowBytes;
    // The marker line, then one line of the given text, with as many ASCII
    // bytes before it as it takes for the text to start at that offset.
    const auto log = [&](qint64 textAt, const QByteArray &text, qint64 length) {
        // The marker comes first, so it lies well inside the part that is read, whatever the bytes
        // further on are. The open JSON string then holds the filler and the text.
        QByteArray bytes = startupLineSkippingLinear + "\n{\"t\":\"";
        bytes += QByteArray(textAt - bytes.size(), 'x');
        // The text is repeated past the wanted length and cut back to leave room for the three
        // closing bytes, so the log is exactly length bytes long. The cut may split a character,
        // but with a length of window + 100 it falls at window + 97, beyond the part that is read.
        while (bytes.size() < length)
            bytes += text;
        bytes.truncate(length - 3);
        return bytes + "\"}\n";
    };
    // Characters of two, three and four bytes in UTF-8, so that the part can end after each
    // possible number of leading bytes.
    const QByteArray two = "\xc3\xa9", three = "\xe6\x97\xa5", four = "\xf0\x9f\x98\x80";
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool reads;
    };
    // Offsets count back from the end of the part. With text at window - 2, a three-byte character
    // has two bytes inside and one outside, which must be tolerated, while a two-byte character
    // fits whole. The log without the helper adds up to exactly window bytes: the marker line, a
    // newline, the filler and one lead byte. Nothing follows that byte in the file, so the
    // character really is incomplete and the log must be refused. The last three rows hold bytes
    // that could never begin a character, so being at the end does not excuse them.
    const QList<Case> cases = {
        { "two bytes, the part ends after the first", log(window - 1, two, window + 100), true },
        { "three bytes, the part ends after the second", log(window - 2, three, window + 100), true },
        { "four bytes, the part ends after the third", log(window - 3, four, window + 100), true },
        { "four bytes, the part ends after the first", log(window - 1, four, window + 100), true },
        { "a whole character at the part's end", log(window - 2, two, window + 100), true },
        { "a log as long as the part, itself ending inside a character",
          startupLineSkippingLinear + '\n' + QByteArray(window - startupLineSkippingLinear.size() - 2, 'x') + "\xc3", false },
        { "a byte that is no UTF-8 inside the part", log(window - 10, "\xff", window + 100), false },
        { "a byte that is no UTF-8 at the part's end", log(window - 1, "\xff", window + 100), false },
        { "a stray continuation byte at the part's end", log(window - 1, "\x80", window + 100), false },
    };
    TempDir dir;
    // Every row writes to the same path, so each file must be read before the next row replaces
    // it.
    for (const Case &c : cases) {
        const QString path = dir.file(QStringLiteral("session.jsonl"));
        writeFile(path, c.bytes);
        const std::optional<MCPStartupReport> report = MCPStartupReportLog::load(path);
        ASSERT_EQ(report.has_value(), c.reads) << c.name;
        // All rows contain the marker, so a false answer here can only come from bytes that could
        // not be read.
        EXPECT_EQ(MCPStartupReportLog::startupFinished(path), c.reads) << c.name;
        if (report) {
            EXPECT_EQ(report->skipped.value(QStringLiteral("linear")), QStringLiteral("needs sign-in")) << c.name;
        }
    }
}

// Follows one model through a load, an invalidation and the recovery from it. The steps build on
// each other: the ignored ids and the flag set by the invalidation decide what the later refreshes
// may do.
TEST(ConnectorStartupReport, loadsBySessionUnlessIgnoredOrInvalidated)
{
    ModelFixture f;
    f.model->setCliSessionRootOverride(QUrl::fromLocalFile(f.dir.file(QStringLiteral("sessions"))));
    for (const QString &id : { QStringLiteral("s-1"), QStringLiteral("s-2"), QStringLiteral("s-alpha") })
        writeStartupSessionLog(f.dir, startupDay(0), id, startupLineSkippingLinear + "\n");
    // Used where no report is expected. It returns false only after the whole 0.5 limit has
    // passed, so the limit is kept short; the checks that expect a report use the default one.
    const auto settles = [&] {
        return eventually([&] {
            QCoreApplication::processEvents();
            return f.model->mcpStartupReport().has_value();
        }, 0.5);
    };

    // A load by session id publishes and trusts the newest log again.
    f.model->setMcpStartupReportMayLoadLatest(false);
    f.model->refreshMCPStartupReport(QStringLiteral("s-1"));
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return f.model->mcpStartupReport().has_value();
    }));
    EXPECT_EQ(f.model->mcpStartupReport()->skipped.keys(), QStringList({ QStringLiteral("linear") }));
    EXPECT_TRUE(f.model->mcpStartupReportMayLoadLatest());
    EXPECT_EQ(f.prefs->storedBool(QStringLiteral("corvel.mcpStartupReportMayLoadLatest")), true);

    // An invalidation forgets the report and drops the result of a load
    // still reading: it answers on a later turn of the event loop.
    f.model->refreshMCPStartupReport(QStringLiteral("s-2"));
    // These sessions are the ones the invalidation is to ignore. They are given in reverse to show
    // that the stored list comes out as s-alpha, s-zeta. The invalidation must come before events
    // are processed, or the load of s-2 could finish first.
    f.model->setTaskSessions({ { QStringLiteral("chat-b"), QStringLiteral("s-zeta") },
                               { QStringLiteral("chat-a"), QStringLiteral("s-alpha") } });
    f.model->invalidateMCPStartupReport();
    EXPECT_FALSE(f.model->mcpStartupReport());
    // The log of s-2 exists and is finished, so a report would appear here if the pending result
    // were not dropped.
    EXPECT_FALSE(settles());
    EXPECT_FALSE(f.model->mcpStartupReportMayLoadLatest());
    EXPECT_EQ(f.prefs->storedBool(QStringLiteral("corvel.mcpStartupReportMayLoadLatest")), false);
    EXPECT_EQ(f.prefs->stringList(QStringLiteral("corvel.mcpStartupReportIgnoredSessionIDs")),
              QStringList({ QStringLiteral("s-alpha"), QStringLiteral("s-zeta") }));

    // An ignored session's finished log is not taken.
    f.model->refreshMCPStartupReport(QStringLiteral("s-alpha"));
    EXPECT_FALSE(settles());
    // Nor does the newest log count until a new session has reported.
    writeStartupSessionLog(f.dir, startupDay(0), QStringLiteral("s-new"), startupLineSkippingLinear + "\n");
    f.model->refreshMCPStartupReportFromLatestSession();
    EXPECT_FALSE(settles());

    // Asking for s-new by id works where the search for the latest log did not, because the id is
    // not on the ignored list and a load by id does not depend on the flag.
    f.model->refreshMCPStartupReport(QStringLiteral("s-new"));
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return f.model->mcpStartupReport().has_value();
    }));
}

// The flag is left as a new fixture has it, so this also shows that a model may load the latest
// log from the start.
TEST(ConnectorStartupReport, newestLogIsReadWhileTrusted)
{
    ModelFixture f;
    f.model->setCliSessionRootOverride(QUrl::fromLocalFile(f.dir.file(QStringLiteral("sessions"))));
    writeFile(f.dir.file(QStringLiteral("sessions/") + startupDay(0) + QStringLiteral("/s-1/session.jsonl")),
              startupLineSkippingLinear + "\n");
    f.model->refreshMCPStartupReportFromLatestSession();
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return f.model->mcpStartupReport().has_value();
    }));
    EXPECT_EQ(f.model->mcpStartupReport()->skipped.keys(), QStringList({ QStringLiteral("linear") }));
}

// Covers what the user is told for each connector, then the condition for asking for a fresh
// session.
TEST(ConnectorStartupReport, problemsSkippedIdsAndTheFreshSessionCard)
{
    MCPStartupReport skipping;
    skipping.skipped.insert(QStringLiteral("linear"), QStringLiteral("needs login"));
    // No connector has the id gone. It stands for a server that the log names but the model does
    // not have, and it must show up neither as a problem nor among the skipped ids.
    skipping.skipped.insert(QStringLiteral("gone"), QStringLiteral("needs login"));
    // Copies the skipped entries and adds a reason, so that both kinds of problem apply to linear
    // at once.
    MCPStartupReport disabled = skipping;
    disabled.disabledReason = QStringLiteral("unreadable config");
    const MCPConnectorList connectors = { startupReportConnector(QStringLiteral("docs"), true),
                                          startupReportConnector(QStringLiteral("linear"), true),
                                          startupReportConnector(QStringLiteral("off"), false) };
    struct Case
    {
        const char *name;
        std::optional<MCPStartupReport> report;
        QString docs, linear, off;
        QStringList skipped;
    };
    const QString offText = QStringLiteral("Off: muse couldn't read this project's connector settings");
    const QString skippedText = QStringLiteral("Skipped: not signed in");
    // The disabled text takes precedence over the skipped text, as linear shows in the last row,
    // yet linear stays in the list of skipped ids. The connector that is switched off has no
    // problem in any row.
    const QList<Case> cases = {
        { "no report", std::nullopt, {}, {}, {}, {} },
        { "skipping", skipping, {}, skippedText, {}, { QStringLiteral("linear") } },
        { "disabled", disabled, offText, offText, {}, { QStringLiteral("linear") } },
    };
    for (const Case &c : cases) {
        // A new fixture for each row keeps the report of one row from reaching the next.
        ModelFixture f;
        f.model->setMcpConnectors(connectors);
        f.model->setMcpStartupReport(c.report);
        // A connector without a problem is compared as an empty string, which is what the empty
        // fields in the table stand for.
        EXPECT_EQ(f.model->connectorProblem(QStringLiteral("docs")).value_or(QString()), c.docs) << c.name;
        EXPECT_EQ(f.model->connectorProblem(QStringLiteral("linear")).value_or(QString()), c.linear) << c.name;
        EXPECT_EQ(f.model->connectorProblem(QStringLiteral("off")).value_or(QString()), c.off) << c.name;
        EXPECT_FALSE(f.model->connectorProblem(QStringLiteral("gone"))) << c.name;
        EXPECT_EQ(f.model->skippedConnectorIDs(), c.skipped) << c.name;
    }

    ModelFixture f;
    f.model->setMcpConnectors(connectors);
    // From here one condition changes at a time. A fresh session is called for while the latest
    // log may not be loaded, the migration has not failed and some connector is enabled.
    f.model->setMcpStartupReportMayLoadLatest(false);
    EXPECT_TRUE(f.model->mcpStartupStatusNeedsFreshSession());
    f.model->setMcpMigrationFailed(true);
    EXPECT_FALSE(f.model->mcpStartupStatusNeedsFreshSession());
    // The failure is cleared first, so that the last check turns only on having no enabled
    // connector.
    f.model->setMcpMigrationFailed(false);
    f.model->setMcpConnectors({ startupReportConnector(QStringLiteral("off"), false) });
    EXPECT_FALSE(f.model->mcpStartupStatusNeedsFreshSession());
}
