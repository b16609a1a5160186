/*
 * Finds session logs of the agent CLI and turns their MCP start-up messages into a report. A
 * lookup walks the day folders from today backwards, a marker search in the raw text decides
 * whether start-up was reached, and parse then picks the messages out of the JSON lines. The
 * marker check and the parse each read the file for themselves, so the log may have grown between
 * them. A log that cannot be found or read gives an empty optional.
 */
#include "model/mcp/MCPStartupReportLog.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringDecoder>

#include <algorithm>

namespace corvel {

namespace {

// One of these texts anywhere in the part read is enough; they are sought in the raw log, before
// any JSON parsing.
const QStringList startupLogMarkers = { QStringLiteral("mcp_tool_identity_catalog"),
                                        QStringLiteral("was skipped during startup"),
                                        QStringLiteral("MCP is disabled for this runtime") };
// Today counts as the first day, so offsets run from 0 to 7: on 10 March the oldest folder looked
// at is that of 3 March.
constexpr int startupLogDays = 8;
constexpr int startupLogMaxDepth = 7;

// How many bytes at the end of the window belong to a character that the
// window cut short: none when the last character is whole or is no UTF-8 at all.
qsizetype cutCharacterBytes(const QByteArray &bytes)
{
    qsizetype tail = 0;
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. Three steps suffice because
    // a UTF-8 character has at most four bytes.
    while (tail < 3 && tail < bytes.size() && (uchar(bytes[bytes.size() - 1 - tail]) & 0xC0) == 0x80)
        ++tail;
    // No lead byte is left to judge by: the data is empty or consists of continuation bytes alone.
    if (tail == bytes.size())
        return 0;
    const uchar lead = uchar(bytes[bytes.size() - 1 - tail]);
    const qsizetype length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // With the bytes E2 82 at the end, tail is 1 and the lead asks for 3 bytes; 3 > 2, so both are
    // cut. With E2 82 AC, tail is 2, 3 > 3 fails and nothing is cut. A lead that is ASCII or
    // invalid has length 0 and also cuts nothing.
    return length > tail + 1 ? tail + 1 : 0;
}

std::optional<QString> readStartupLogText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(MCPStartupReportLog::readWindowBytes);
    // A longer log is read only in part, and the part's last character may
    // go on past it: that is the window's end, not a log that is no text.
    if (bytes.size() == MCPStartupReportLog::readWindowBytes && !file.atEnd())
        bytes.chop(cutCharacterBytes(bytes));
    file.close();
    // Stateless makes an unfinished character at the end an error instead of keeping it for a next
    // call, which is why the cut character has to be removed first.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool hasStartupMarker(const QString &text)
{
    return std::any_of(startupLogMarkers.cbegin(), startupLogMarkers.cend(),
                       [&text](const QString &marker) { return text.contains(marker); });
}

void collectStartupMessages(const QJsonValue &value, int depth, QStringList &out)
{
    // The outermost value has depth 0 and values at depth 8 are passed over, which bounds the
    // recursion. A message string directly inside an object at depth 7 is still taken.
    if (depth > startupLogMaxDepth)
        return;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Only a string is taken as a message; a "message" holding an object or array is
            // searched like any other key.
            if (it.key() == QLatin1String("message") && it.value().isString())
                out.append(it.value().toString());
            else
                collectStartupMessages(it.value(), depth + 1, out);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectStartupMessages(element, depth + 1, out);
    }
}

QString startupDayFolder(const QString &root, const QDate &day)
{
    return root + u'/' + QString::asprintf("%04d/%02d/%02d", day.year(), day.month(), day.day());
}

} // namespace

MCPStartupReport MCPStartupReportLog::parse(const QString &log)
{
    static const QString skippedPrefix = QStringLiteral("Optional MCP server `");
    MCPStartupReport report;
    for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts)) {
        // Spares the JSON parser most work: both kinds of message recognised below contain "MCP".
        if (!line.contains(QLatin1String("MCP")))
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        // A last line cut by the read window is no complete JSON and is passed over here, without
        // spoiling the lines before it.
        if (error.error != QJsonParseError::NoError)
            continue;
        QStringList messages;
        collectStartupMessages(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()), 0,
                               messages);
        for (const QString &message : messages) {
            if (message.startsWith(skippedPrefix) && message.contains(QLatin1String("was skipped"))) {
                // The search starts behind the opening backtick, so "Optional MCP server `docs`
                // was skipped" yields docs. Without a closing backtick the message is ignored.
                const qsizetype end = message.indexOf(u'`', skippedPrefix.size());
                if (end < 0)
                    continue;
                report.skipped.insert(message.mid(skippedPrefix.size(), end - skippedPrefix.size()),
                                      message.contains(QLatin1String("OAuth sign-in")) ? QStringLiteral("needs sign-in")
                                                                                       : QStringLiteral("skipped at startup"));
            } else if (message.contains(QLatin1String("MCP is disabled for this runtime"))) {
                // If several such messages occur, the last one stays.
                report.disabledReason = message;
            }
        }
    }
    return report;
}

std::optional<MCPStartupReport> MCPStartupReportLog::load(const QString &logPath)
{
    const auto text = readStartupLogText(logPath);
    if (!text)
        return std::nullopt;
    return parse(*text);
}

bool MCPStartupReportLog::startupFinished(const QString &logPath)
{
    const auto text = readStartupLogText(logPath);
    // An unreadable log counts as not finished, the same as one without a marker.
    return text && hasStartupMarker(*text);
}

namespace {

// 1 to 128 characters of [A-Za-z0-9._-], not starting with "-" or ".".
bool startupReportSessionIDAllowed(const QString &id)
{
    if (id.isEmpty() || id.size() > 128 || id.startsWith(u'-') || id.startsWith(u'.'))
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_';
    });
}

} // namespace

std::optional<QString> MCPStartupReportLog::sessionLogPath(const QString &sessionId, const QString &sessionsRoot,
                                                            const QDateTime &now)
{
    // A session id comes from outside and names one folder: only the agent
    // CLI's own id shape is looked up, so no id climbs out of the sessions
    // folder or names a hidden one.
    if (!startupReportSessionIDAllowed(sessionId) || sessionsRoot.isEmpty())
        return std::nullopt;
    const QDate today = now.toLocalTime().date();
    // Going from the newest day to older ones means that an id present under several days resolves
    // to its latest log.
    for (int offset = 0; offset < startupLogDays; ++offset) {
        const QDate day = today.addDays(-offset);
        if (!day.isValid())
            continue;
        const QString path = startupDayFolder(sessionsRoot, day) + u'/' + sessionId + QStringLiteral("/session.jsonl");
        if (QFileInfo(path).isFile())
            return path;
    }
    return std::nullopt;
}

std::optional<MCPStartupReport> MCPStartupReportLog::load(const QString &sessionId, const QString &sessionsRoot,
                                                           const QDateTime &now)
{
    const auto path = sessionLogPath(sessionId, sessionsRoot, now);
    // Without this test a session still starting would give an empty report, which looks like a
    // start-up where nothing was skipped.
    if (!path || !startupFinished(*path))
        return std::nullopt;
    return load(*path);
}

std::optional<QString> MCPStartupReportLog::latestSessionLogPath(const QString &sessionsRoot, const QDateTime &now)
{
    if (sessionsRoot.isEmpty())
        return std::nullopt;
    const QDate today = now.toLocalTime().date();
    for (int offset = 0; offset < startupLogDays; ++offset) {
        const QDate day = today.addDays(-offset);
        if (!day.isValid())
            continue;
        const QString folder = startupDayFolder(sessionsRoot, day);
        QStringList sessions = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Within a day, "newest" means the greatest folder name; file times are not consulted.
        std::sort(sessions.begin(), sessions.end(), std::greater<QString>());
        for (const QString &session : sessions) {
            const QString path = folder + u'/' + session + QStringLiteral("/session.jsonl");
            // Stray entries fail the file test, and a session that has not reached its markers is
            // passed over, so an earlier finished one can still be found.
            if (QFileInfo(path).isFile() && startupFinished(path))
                return path;
        }
    }
    return std::nullopt;
}

} // namespace corvel
