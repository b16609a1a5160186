// The activity rows of a live turn's tool calls, the outcome words of the
// wire, and the files those calls touch.

#include "model/CorvelModel.h"

#include "core/json/Json.h"
#include "core/turn/ThoughtLabel.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/Text.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace corvel {

using Outcome = ThoughtRow::Outcome;

namespace {

// A tool's arguments, and often its output, are JSON, where a value holding
// a quote or a backslash stands escaped, so a search of the text misses it;
// the row then quotes the decoded string, cut. Each string of such a text is
// therefore redacted decoded, other text as it stands. None while no values
// are at hand.
std::optional<QString> redactedToolText(SecretRedactionSource &source, const QString &text)
{
    // The trimmed copy serves the JSON attempt only; plain text is redacted with its outer
    // whitespace intact.
    const QString trimmed = text::trimmed(text);
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) {
        const QByteArray utf8 = trimmed.toUtf8();
        // Parsing with exceptions off marks bad input as discarded, so text that merely starts
        // like JSON falls through to the plain path.
        Json value = Json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
        if (!value.is_discarded()) {
            // A list of its own, not a call per level: the agent's JSON may nest deep.
            std::vector<Json *> pending{ &value };
            // The pointers stay valid because only the contents of strings are replaced; no array
            // or object gains or loses an element during the walk.
            while (!pending.empty()) {
                Json *v = pending.back();
                pending.pop_back();
                if (v->is_string()) {
                    const std::optional<QString> redacted =
                            source.redactFromAvailableSnapshot(QString::fromStdString(v->get<std::string>()));
                    // One string that cannot be redacted withholds the whole text, never just that
                    // part.
                    if (!redacted)
                        return std::nullopt;
                    *v = redacted->toStdString();
                } else if (v->is_structured()) {
                    for (Json &element : *v)
                        pending.push_back(&element);
                }
            }
            // Written back compactly, so { "a": 1 } comes out as {"a":1}. The replace handler
            // swaps invalid UTF-8 for a replacement character where the default would throw.
            return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }
    return source.redactFromAvailableSnapshot(text);
}

} // namespace

// Folds the wire's spellings, in any case, into one outcome: "In_Progress" gives running. Absent,
// empty and unlisted words give unknown.
Outcome CorvelModel::outcomeFromWireStatus(const std::optional<QString> &status)
{
    if (!status || status->isEmpty())
        return Outcome::unknown;
    const QString s = status->toLower();
    static const QStringList succeeded{ "completed", "complete", "success", "succeeded", "ok" };
    static const QStringList failed{ "failed", "failure", "error", "errored" };
    static const QStringList running{ "inprogress", "in_progress", "running", "started" };
    if (succeeded.contains(s))
        return Outcome::succeeded;
    if (failed.contains(s))
        return Outcome::failed;
    if (s == QLatin1String("cancelled") || s == QLatin1String("canceled"))
        return Outcome::cancelled;
    if (s == QLatin1String("interrupted"))
        return Outcome::interrupted;
    if (running.contains(s))
        return Outcome::running;
    return Outcome::unknown;
}

// A turn that has ended cannot still be running, so that word is treated as unknown here.
Outcome CorvelModel::outcomeFromTurnTerminal(const std::optional<QString> &terminal)
{
    const Outcome outcome = outcomeFromWireStatus(terminal);
    return outcome == Outcome::running ? Outcome::unknown : outcome;
}

// The output may carry a terminal_status of its own, which can correct the item's status:
// "completed" with {"terminal_status":"failed"} gives failed.
Outcome CorvelModel::outcomeFromItem(const std::optional<QString> &status, const std::optional<QString> &visibleOutput)
{
    const Outcome first = outcomeFromWireStatus(status);
    if (!visibleOutput)
        return first;
    const QByteArray bytes = visibleOutput->toUtf8();
    const Json output = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    // The order of these tests matters: contains must succeed before the const lookup, which is
    // undefined for a missing key, and get needs a string.
    if (output.is_discarded() || !output.is_object() || !output.contains("terminal_status")
        || !output["terminal_status"].is_string())
        return first;
    const Outcome second = outcomeFromWireStatus(QString::fromStdString(output["terminal_status"].get<std::string>()));
    // An open or unknown status takes whatever the output says. A settled one yields too, except
    // to running: "completed" with "running" stays succeeded.
    if (first == Outcome::running || first == Outcome::unknown)
        return second;
    return second == Outcome::running ? first : second;
}

// These words are read back by outcomeFromRawValue, so changing one makes steps stored with the
// old word unreadable as that outcome.
QString CorvelModel::outcomeRawValue(Outcome outcome)
{
    switch (outcome) {
    case Outcome::running: return QStringLiteral("running");
    case Outcome::succeeded: return QStringLiteral("succeeded");
    case Outcome::failed: return QStringLiteral("failed");
    case Outcome::cancelled: return QStringLiteral("cancelled");
    case Outcome::interrupted: return QStringLiteral("interrupted");
    case Outcome::unknown: break;
    }
    return QStringLiteral("unknown");
}

// Searches through outcomeRawValue, so both directions share one table. The match is
// case-sensitive, unlike that of the wire words, and a new Outcome must join this list to be
// found.
std::optional<Outcome> CorvelModel::outcomeFromRawValue(const QString &raw)
{
    for (Outcome o : { Outcome::running, Outcome::succeeded, Outcome::failed, Outcome::cancelled, Outcome::interrupted,
                       Outcome::unknown })
        if (outcomeRawValue(o) == raw)
            return o;
    return std::nullopt;
}

// Needs an item id, a turn and a tool. The first start of an item wins: a repeat adds neither a
// second row nor a second file touch while the row is still listed.
void CorvelModel::noteThoughtStarted(const LiveItem &item, std::optional<Uuid> threadID)
{
    if (!item.itemId || !item.turnId || !item.tool)
        return;
    for (const ThoughtRow &row : thoughtRows())
        if (row.id == *item.itemId)
            return;
    // The label shortens what it quotes: redacted only afterwards, a value the
    // cut went through would show its first part.
    std::optional<QString> args = item.args;
    if (args)
        args = redactedToolText(*m_secretRedaction, *args);
    // Arguments that could not be redacted hide the label altogether, while a call without
    // arguments is still labelled by its tool. The finished label is then redacted once more.
    const QString label = (!item.args || args)
            ? m_secretRedaction->redactFromAvailableSnapshot(ThoughtLabel::label(*item.tool, args))
                      .value_or(QStringLiteral("Tool step hidden until credentials are available."))
            : QStringLiteral("Tool step hidden until credentials are available.");
    ThoughtRow row;
    row.id = *item.itemId;
    row.turnId = *item.turnId;
    row.label = label;
    // The recorded start is preferred because noteThoughtCompleted measures the duration from that
    // same value.
    row.startedAt = m_liveItemStartedAt.contains(*item.itemId) ? m_liveItemStartedAt.value(*item.itemId) : clock().now();
    row.threadID = threadID;
    bool dropped = false;
    modifyThoughtRows([&](ThoughtRowList &rows) {
        rows.append(row);
        while (rows.size() > thoughtRowCap) {
            rows.removeFirst();
            dropped = true;
        }
    });
    // A turn can lose its last row only when the cap has dropped one, so the pruning waits for
    // that.
    if (dropped)
        pruneSettledThoughtMetadata();
    // The touch is recorded when the call starts, whatever its outcome; noteOutsideProjectWrite
    // waits for success instead.
    if (const auto path = filePathArg(*item.tool, item.args))
        recordFileTouch(item, *path);
}

// Settles the row that noteThoughtStarted added. An item whose row was never added, or has been
// dropped by the cap, is ignored.
void CorvelModel::noteThoughtCompleted(const LiveItem &item)
{
    if (!item.itemId)
        return;
    const ThoughtRowList &rows = thoughtRows();
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const ThoughtRow &r) { return r.id == *item.itemId; });
    if (found == rows.end())
        return;
    // The position is kept rather than the iterator, since changing a shared list may move its
    // storage.
    const qsizetype index = found - rows.begin();
    Outcome outcome = outcomeFromItem(item.status, item.visibleOutput);
    // A completed call cannot still be running, so a leftover running status becomes unknown.
    if (outcome == Outcome::running)
        outcome = Outcome::unknown;
    std::optional<QString> detail;
    // Empty output leaves the detail unset, which lets finishThoughtTurn put its note there.
    if (item.visibleOutput && !item.visibleOutput->isEmpty()) {
        // Redacted before and after the summary's cut, as the label is.
        if (const auto output = redactedToolText(*m_secretRedaction, *item.visibleOutput))
            detail = m_secretRedaction->redactFromAvailableSnapshot(ThoughtLabel::summary(*output));
        if (!detail)
            detail = QStringLiteral("Tool output hidden until credentials are available.");
    }
    std::optional<qint64> duration;
    // A duration needs both ends: the noted start and a readable time in the item. Otherwise the
    // row keeps the duration it had.
    if (m_liveItemStartedAt.contains(*item.itemId) && item.recordedAt) {
        QDateTime at = QDateTime::fromString(*item.recordedAt, Qt::ISODateWithMs);
        if (!at.isValid())
            at = QDateTime::fromString(*item.recordedAt, Qt::ISODate);
        if (at.isValid()) {
            // A start at 10:00:00.000 and a record at 10:00:01.250 give 1250 ms. A record earlier
            // than the start counts as 0, and the upper bound is tested before the cast because
            // converting a double out of range is undefined.
            const double ms = Date::fromQDateTime(at).secondsSince(m_liveItemStartedAt.value(*item.itemId)) * 1000.0;
            duration = ms < 0 ? 0 : ms >= 9223372036854775807.0 ? std::numeric_limits<qint64>::max() : qint64(ms);
        }
    }
    modifyThoughtRows([&](ThoughtRowList &list) {
        ThoughtRow &row = list[index];
        row.outcome = outcome;
        row.done = true;
        if (detail)
            row.detail = detail;
        if (duration)
            row.durationMs = duration;
    });
}

// Closes all rows of the turn. Only those still running take the given outcome, so a call that
// already failed stays failed even when the turn succeeds.
void CorvelModel::finishThoughtTurn(const QString &turnId, Outcome outcome, const std::optional<QString> &note)
{
    modifyThoughtRows([&](ThoughtRowList &rows) {
        for (ThoughtRow &row : rows) {
            if (row.turnId != turnId)
                continue;
            if (row.outcome == Outcome::running)
                row.outcome = outcome;
            row.done = true;
            // The note fills any row without a detail, settled ones included; an existing detail
            // is never overwritten.
            if (!row.detail)
                row.detail = note;
        }
    });
}

// Removes the anchors and durations of turns that no longer have a row, which would otherwise pile
// up as the cap drops old rows. One surviving row is enough to keep both for its turn.
void CorvelModel::pruneSettledThoughtMetadata()
{
    QSet<QString> turns;
    for (const ThoughtRow &row : thoughtRows())
        turns.insert(row.turnId);
    modifyTurnActivityAnchors([&](TextToUuid &anchors) { anchors.removeIf([&](TextToUuid::iterator it) { return !turns.contains(it.key()); }); });
    modifyTurnDurations([&](TextToInt &durations) { durations.removeIf([&](TextToInt::iterator it) { return !turns.contains(it.key()); }); });
}

QList<ThoughtRow> CorvelModel::visibleThoughtRows() const
{
    QList<ThoughtRow> rows;
    const auto chat = activeChatID();
    // A row without a thread shows in every chat. Focused mode holds back rows until they are
    // done.
    for (const ThoughtRow &row : thoughtRows())
        if ((!row.threadID || row.threadID == chat) && (!focusedMode() || row.done))
            rows.append(row);
    return rows;
}

QList<ThoughtRow> CorvelModel::liveTurnThoughtRows() const
{
    const auto turn = liveTurnId();
    if (!turn)
        return {};
    QList<ThoughtRow> rows = visibleThoughtRows();
    rows.removeIf([&](const ThoughtRow &row) { return row.turnId != *turn; });
    return rows;
}

QList<ThoughtRow> CorvelModel::settledThoughtRows(const Uuid &messageID) const
{
    QList<ThoughtRow> rows = visibleThoughtRows();
    const TextToUuid &anchors = turnActivityAnchors();
    // The contains test comes first because value() gives a default id for an absent turn, which
    // must not be taken for an anchor.
    rows.removeIf([&](const ThoughtRow &row) { return !anchors.contains(row.turnId) || anchors.value(row.turnId) != messageID; });
    return rows;
}

// Prefers the rows still in memory that are anchored to the message, and rebuilds rows from its
// stored steps only when there are none. With neither, both parts are empty.
std::pair<QList<ThoughtRow>, std::optional<qint64>> CorvelModel::turnActivity(const ChatMessage &message) const
{
    const QList<ThoughtRow> settled = settledThoughtRows(message.id);
    if (!settled.isEmpty()) {
        const TextToInt &durations = turnDurations();
        // If several turns are anchored to one message, the duration is that of the first row's
        // turn.
        const QString turn = settled.first().turnId;
        return { settled, durations.contains(turn) ? std::optional<qint64>(durations.value(turn)) : std::nullopt };
    }
    if (!message.steps || message.steps->isEmpty())
        return { {}, std::nullopt };
    QList<ThoughtRow> rows;
    const QString base = message.id.text();
    for (qsizetype i = 0; i < message.steps->size(); ++i) {
        const TurnStep &step = message.steps->at(i);
        ThoughtRow row;
        // The index makes ids unique within the message and the same on each rebuild: the third
        // step of message M is "M-2".
        row.id = base + QLatin1Char('-') + QString::number(i);
        row.turnId = base;
        row.label = step.label;
        row.detail = step.detail;
        row.durationMs = step.durationMs;
        // The step's own start is not used here, so every rebuilt row takes the message's creation
        // time.
        row.startedAt = message.createdAt;
        row.done = true;
        row.outcome = outcomeFromRawValue(step.outcome).value_or(Outcome::unknown);
        rows.append(row);
    }
    return { rows, message.turnDurationMs };
}

// 999 gives "999 ms", 1500 gives "1.5 s", 59,980 gives "59.9 s" and 125,000 gives "2m 5s". From a
// minute on, part seconds are cut off, not rounded.
QString CorvelModel::formatThoughtDuration(qint64 ms)
{
    if (ms < 1000)
        return QString::number(ms) + QStringLiteral(" ms");
    // Tenths would round the last twentieth of a minute up to "60.0 s".
    if (ms < 60000)
        return QString::asprintf("%.1f s", std::min(double(ms) / 1000.0, 59.9));
    return QString::number(ms / 60000) + QStringLiteral("m ") + QString::number((ms % 60000) / 1000) + QLatin1Char('s');
}

namespace {

// Names are matched exactly, case included. A tool in neither list leaves no file touch and no
// outside write, so a new file tool has to be added to one of them.
const QStringList kReadTools{ "read", "read_file", "view" };
const QStringList kWriteTools{ "write", "write_file", "create_file", "edit", "edit_file", "apply_patch" };

// The live turn's project comes first, since the user may have selected another one meanwhile. The
// selected project answers only if the caller allows it and the turn gives no root.
std::optional<QString> touchedRoot(const CorvelModel &model, bool selectedAsFallback)
{
    const auto projectRoot = [&](const ProjectID &id) -> std::optional<QString> {
        for (const ProjectRecord &project : model.projects())
            if (project.id == id)
                return project.canonicalRoot;
        return std::nullopt;
    };
    if (const auto origin = model.liveTurnOrigin())
        if (const auto root = projectRoot(origin->projectID))
            return root;
    if (selectedAsFallback)
        if (const auto selected = model.selectedID())
            return projectRoot(*selected);
    return std::nullopt;
}

// Standardized, with every symbolic link on the way resolved (as far as the
// path exists).
QString resolvedTouchPath(const QString &path)
{
    QString clean = QDir::cleanPath(path);
    QString tail;
    // canonicalFilePath gives nothing for a missing file, so the path is climbed to its nearest
    // existing ancestor. If /p/link leads to /q and "new" does not exist, /p/link/new/a.txt splits
    // into /p/link and new/a.txt, then becomes /q/new/a.txt.
    while (!clean.isEmpty() && clean != QLatin1String("/") && !QFileInfo::exists(clean)) {
        tail = QFileInfo(clean).fileName() + (tail.isEmpty() ? QString() : QLatin1Char('/') + tail);
        clean = QFileInfo(clean).path();
    }
    const QString resolved = QFileInfo(clean).canonicalFilePath();
    const QString head = resolved.isEmpty() ? clean : resolved;
    // Cleaning folds the double slash that appears when the head is the root directory.
    return tail.isEmpty() ? head : QDir::cleanPath(head + QLatin1Char('/') + tail);
}

} // namespace

// Gives the path as the tool was handed it, relative or absolute. Arguments that are not a JSON
// object give none.
std::optional<QString> CorvelModel::filePathArg(const QString &tool, const std::optional<QString> &args)
{
    const bool reads = kReadTools.contains(tool);
    if ((!reads && !kWriteTools.contains(tool)) || !args)
        return std::nullopt;
    const QByteArray bytes = args->toUtf8();
    const Json object = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    // The order of the keys is their precedence; file_path is looked at for writing tools only.
    QStringList keys{ "path", "file" };
    if (!reads)
        keys.append(QStringLiteral("file_path"));
    for (const QString &key : keys) {
        const std::string k = key.toStdString();
        if (object.contains(k) && object[k].is_string()) {
            const QString path = QString::fromStdString(object[k].get<std::string>());
            // The first key holding a string decides, even an empty one, which gives none. A value
            // of another type is passed over: {"path":5,"file":"a.txt"} gives "a.txt".
            return path.isEmpty() ? std::nullopt : std::optional(path);
        }
    }
    return std::nullopt;
}

void CorvelModel::recordFileTouch(const LiveItem &item, const QString &detail)
{
    if (!item.tool)
        return;
    const bool reads = kReadTools.contains(*item.tool);
    if ((!reads && !kWriteTools.contains(*item.tool)) || detail.isEmpty())
        return;
    AgentFileTouch touch;
    if (!item.subagentId) {
        touch.agentID = QStringLiteral("lead");
        touch.agentLabel = QStringLiteral("Lead");
    } else {
        touch.agentID = *item.subagentId;
        // The start of the id serves until the child is found in the observed list. The label is
        // copied into the touch, so a later rename does not reach it.
        touch.agentLabel = item.subagentId->left(8);
        for (const ObservedAgent &agent : observedAgents())
            if (agent.id == *item.subagentId) {
                touch.agentLabel = agent.label;
                break;
            }
    }
    touch.file = detail;
    // Joining the root lets "src/a.c" and "/p/src/a.c" count as the same file under root /p.
    // Without a known root the path stays relative.
    if (!detail.startsWith(QLatin1Char('/')))
        if (const auto root = touchedRoot(*this, true))
            touch.file = files::joinPath(*root, detail);
    touch.kind = reads ? AgentFileTouch::Kind::read : AgentFileTouch::Kind::write;
    touch.date = clock().now();
    modifyAgentFileTouches([&](AgentFileTouchList &touches) {
        touches.append(touch);
        while (touches.size() > fileTouchCap)
            touches.removeFirst();
    });
}

// A file collides when at least two different agents touched it and at least one wrote. Two
// readers do not collide, nor does one agent that reads and then writes.
QList<std::pair<QString, QStringList>> CorvelModel::teamCollisions() const
{
    std::map<QString, QList<AgentFileTouch>> groups;
    for (const AgentFileTouch &touch : agentFileTouches())
        groups[touch.file].append(touch);
    QList<std::pair<QString, QStringList>> collisions;
    for (const auto &[file, touches] : groups) {
        // Agents are counted by id, because two of them may carry the same label; such a pair
        // still collides but is listed under one name.
        std::set<QString> ids;
        std::set<QString> labels;
        bool written = false;
        for (const AgentFileTouch &touch : touches) {
            ids.insert(touch.agentID);
            labels.insert(touch.agentLabel);
            written = written || touch.kind == AgentFileTouch::Kind::write;
        }
        if (ids.size() >= 2 && written)
            collisions.append({ file, QStringList(labels.begin(), labels.end()) });
    }
    return collisions;
}

// Collects the files that successful writes placed outside the live turn's project. Attempts that
// failed or have an unclear outcome are left out.
void CorvelModel::noteOutsideProjectWrite(const LiveItem &item)
{
    if (!item.tool || !kWriteTools.contains(*item.tool))
        return;
    if (outcomeFromItem(item.status, item.visibleOutput) != Outcome::succeeded)
        return;
    const auto path = filePathArg(*item.tool, item.args);
    // No fallback to the selected project: measured against another project's root, a write inside
    // the right one would be reported as outside.
    const auto root = touchedRoot(*this, false);
    if (!path || !root)
        return;
    const QString absolute = path->startsWith(QLatin1Char('/')) ? *path : files::joinPath(*root, *path);
    // Both sides are resolved, so a root reached through a symbolic link does not make its own
    // files look foreign, and a link inside the project that leads out of it is noticed.
    const QString resolved = resolvedTouchPath(absolute);
    const QString resolvedRoot = resolvedTouchPath(*root);
    // The added slash keeps a sibling from passing as a child: /p/app2/x starts with /p/app but
    // not with /p/app/.
    if (resolved == resolvedRoot || resolved.startsWith(resolvedRoot + QLatin1Char('/')))
        return;
    // Each path is listed once. At the cap new paths are turned away and the earliest stay, unlike
    // the rows and touches, which drop their oldest.
    if (outsideProjectWrites().contains(resolved) || outsideProjectWrites().size() >= outsideProjectWriteCap)
        return;
    modifyOutsideProjectWrites([&](QStringList &writes) { writes.append(resolved); });
}

} // namespace corvel
