/*
 * Turns model records and enum values into the wording and icon names the classic views show. The
 * functions keep no state between calls: what they need, including the current time, comes in as
 * arguments. Small helpers give the short names, and the larger functions put them together with
 * separators, fallbacks for missing values and spoken variants for accessibility. Symbol names
 * chosen here are wishes, which iconFor maps to a near icon where its table has an entry.
 */
#include "classic/ClassicText.h"

#include "model/CorvelModel.h"
#include "ui/home/VudavHomeText.h"

#include <QtCore/QHash>

#include <algorithm>

namespace corvel::ClassicText {

namespace {

// A string_view need not end in a null character, so its length is passed along.
QString classicTextOf(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// A search of spaces alone does not count as filtering.
bool isFiltering(const QString &search)
{
    return !search.trimmed().isEmpty();
}

// Quotes the search without its outer spaces, the same form isFiltering judges it by.
QString noMatchNote(const QString &search)
{
    return QStringLiteral("No projects or chats match \u201C") + search.trimmed() + QStringLiteral("\u201D.");
}

QString projectSubtitle(const ProjectRecord &project)
{
    return project.gitRoot ? *project.gitRoot : QStringLiteral("Draft \u2014 no repo yet");
}

QString projectAccessibleName(const ProjectRecord &project)
{
    return project.displayName + QStringLiteral(", ")
           + (project.gitRoot ? QStringLiteral("project") : QStringLiteral("draft, no repository"));
}

// The chat holds its project's id as text, so it is parsed before comparing. Text that is no valid
// id and an id without a project give the same fallback name.
QString projectNameOfChat(const ChatThread &chat, const QList<ProjectRecord> &projects)
{
    const auto id = Uuid::parse(chat.projectID);
    if (!id)
        return QStringLiteral("Unknown project");
    for (const ProjectRecord &project : projects) {
        if (project.id == *id)
            return project.displayName;
    }
    return QStringLiteral("Unknown project");
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// later; a value outside the enum gives an empty label.
QString attentionKindLabel(AttentionItem::Kind kind)
{
    using K = AttentionItem::Kind;
    switch (kind) {
    case K::PendingApproval: return QStringLiteral("Pending approval");
    case K::PendingUserInput: return QStringLiteral("Input needed");
    case K::BlockedWork: return QStringLiteral("Blocked work");
    case K::FailedVerification: return QStringLiteral("Checks failed");
    case K::ReadyForReview: return QStringLiteral("Ready for review");
    case K::CompletedWork: return QStringLiteral("Finished");
    case K::FailedWork: return QStringLiteral("Failed");
    case K::CancelledWork: return QStringLiteral("Cancelled");
    case K::InterruptedWork: return QStringLiteral("Interrupted");
    }
    return {};
}

// Some of these names, such as "checkmark.seal", are replaced in iconFor, while others, such as
// "eye", pass through it unchanged. A new name may need an entry there.
QString attentionKindSymbol(AttentionItem::Kind kind)
{
    using K = AttentionItem::Kind;
    switch (kind) {
    case K::PendingApproval: return QStringLiteral("checkmark.seal");
    case K::PendingUserInput: return QStringLiteral("questionmark.bubble");
    case K::BlockedWork: return QStringLiteral("exclamationmark.octagon");
    case K::FailedVerification: return QStringLiteral("xmark.circle");
    case K::ReadyForReview: return QStringLiteral("eye");
    case K::CompletedWork: return QStringLiteral("checkmark.circle");
    case K::FailedWork: return QStringLiteral("exclamationmark.triangle");
    case K::CancelledWork: return QStringLiteral("slash.circle");
    case K::InterruptedWork: return QStringLiteral("exclamationmark.circle");
    }
    return {};
}

// Approvals, input requests, blocked work and reviews are left out. A kind added to the enum
// cannot be dismissed until it is listed here.
bool attentionDismissable(AttentionItem::Kind kind)
{
    using K = AttentionItem::Kind;
    // A fixed set: what reports finished or failed work, not what still asks
    // the user for something.
    return kind == K::FailedVerification || kind == K::CompletedWork || kind == K::FailedWork
           || kind == K::CancelledWork || kind == K::InterruptedWork;
}

// Takes the first chat as the latest without comparing times, so the caller must pass the list
// newest first.
QString latestChatLine(const QList<ChatThread> &chats, Date now)
{
    if (chats.isEmpty())
        return QStringLiteral("No chats yet");
    const ChatThread &latest = chats.first();
    // The home screen's short relative phrase ("5 min. ago"), so both
    // layouts word an age the same way.
    ProjectRecord stand;
    // openedLine takes a project record, so an otherwise blank one carries the chat's update time
    // into it.
    stand.lastOpenedAt = latest.updatedAt;
    QString phrase = VudavHomeText::openedLine(stand, now);
    const QString lead = QStringLiteral("opened ");
    // The phrase comes back as "opened 5 min. ago"; without its lead the line reads "Title ·
    // active 5 min. ago". A phrase that starts differently is kept whole, so a change of wording
    // there would show up here.
    if (phrase.startsWith(lead))
        phrase = phrase.mid(lead.size());
    return latest.title + QStringLiteral(" \u00B7 active ") + phrase;
}

QString objectiveStateName(ObjectiveState state)
{
    return classicTextOf(objectiveStateTexts.text(state));
}

// One button serves both directions. Blocked and interrupted goals offer Resume, which targets
// Queued; every other state offers Pause, which targets Interrupted. The state alone picks the
// direction, and the allowed list only decides whether the button is enabled and which help text
// explains it.
PauseResume pauseResume(ObjectiveState state, const QList<ObjectiveState> &allowed)
{
    const bool stopped = state == ObjectiveState::Blocked || state == ObjectiveState::Interrupted;
    PauseResume control;
    control.title = stopped ? QStringLiteral("Resume goal") : QStringLiteral("Pause goal");
    control.symbol = stopped ? QStringLiteral("play.fill") : QStringLiteral("pause.fill");
    control.target = stopped ? ObjectiveState::Queued : ObjectiveState::Interrupted;
    control.enabled = allowed.contains(control.target);
    if (control.enabled)
        control.help = stopped ? QStringLiteral("Resume this goal (re-queues it)")
                               : QStringLiteral("Pause this goal (parks it as interrupted)");
    else
        control.help = stopped ? QStringLiteral("Resume is unavailable from ") + objectiveStateName(state)
                               : QStringLiteral("Pause is available once the goal leaves draft");
    return control;
}

QList<ProgressRow> goalProgressRows(const std::optional<SessionGoal> &goal, const QList<SessionTodo> &todos)
{
    QList<ProgressRow> rows;
    if (goal) {
        std::optional<int> percent;
        // Clamped while still 64 bits wide, so a huge value cannot wrap when it is narrowed to
        // int: 250 becomes 100 and -5 becomes 0.
        if (goal->percentComplete)
            percent = int(std::clamp<qint64>(*goal->percentComplete, 0, 100));
        if (percent) {
            // A known percentage gives two rows: one that carries the number itself with a spoken
            // text, and one that names the goal, as in "Ship it — 40%".
            rows.append({ QStringLiteral("Progress"), QString(), percent,
                          QStringLiteral("Progress to goal: ") + QString::number(*percent) + QStringLiteral(" percent"),
                          false });
            // The name falls back from the objective to the status and then to a fixed word, so
            // the row is never without one unless the model supplies an empty text.
            const QString name = goal->objective.value_or(goal->status.value_or(QStringLiteral("Goal")));
            rows.append({ QStringLiteral("Goal"), name + QStringLiteral(" \u2014 ") + QString::number(*percent) + u'%',
                          std::nullopt, {}, false });
        } else {
            rows.append({ QStringLiteral("Goal"), goal->objective.value_or(goal->status.value_or(QStringLiteral("Set"))),
                          std::nullopt, {}, false });
        }
        // Left out when the status has the same text as the objective, which the goal row already
        // shows.
        if (goal->status && goal->status != goal->objective)
            rows.append({ QStringLiteral("Status"), *goal->status, std::nullopt, {}, false });
        if (goal->currentWork)
            rows.append({ QStringLiteral("Now"), *goal->currentWork, std::nullopt, {}, false });
        if (goal->nextWork)
            rows.append({ QStringLiteral("Next"), *goal->nextWork, std::nullopt, {}, false });
    }
    for (const SessionTodo &todo : todos)
        rows.append({ todo.text, todo.status, std::nullopt, {}, true });
    return rows;
}

// Always gives three rows in the same order; the last field is true where a placeholder replaces a
// missing value. A missing cost drops only the dollar part of the last turn. The context share
// multiplies before it divides, because with whole numbers used / window would be 0 until the
// window is full: 50000 of 200000 gives 25. The window test also keeps the division from dividing
// by zero.
QList<SessionUseRow> sessionUseRows(const std::optional<TurnSpend> &lastTurn, const std::optional<TurnSpend> &session,
                                    const std::optional<ContextMeter> &meter)
{
    QList<SessionUseRow> rows;
    if (!lastTurn)
        rows.append({ QStringLiteral("Last turn"), QStringLiteral("No turn yet"), true });
    else if (!lastTurn->costUSD)
        rows.append({ QStringLiteral("Last turn"), CorvelModel::formatTokens(lastTurn->totalTokens) + QStringLiteral(" tok"), false });
    else
        rows.append({ QStringLiteral("Last turn"),
                      CorvelModel::formatTokens(lastTurn->totalTokens) + QStringLiteral(" tok \u00B7 $")
                              + CorvelModel::formatCost(*lastTurn->costUSD),
                      false });
    if (!session)
        rows.append({ QStringLiteral("Session total"), QStringLiteral("Unavailable"), true });
    else
        rows.append({ QStringLiteral("Session total"), CorvelModel::formatTokens(session->totalTokens) + QStringLiteral(" tok"), false });
    // A window of 0 or less says nothing about the use; the share is not
    // clamped, so an overfull window shows above 100.
    if (meter && meter->window > 0)
        rows.append({ QStringLiteral("Context"),
                      QString::number(meter->used * 100 / meter->window) + QStringLiteral("% used \u00B7 ") + meter->pressure,
                      false });
    else
        rows.append({ QStringLiteral("Context"), QStringLiteral("Unavailable"), true });
    return rows;
}

QString changeKindLabel(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Added: return QStringLiteral("Added");
    case ChangeKind::Modified: return QStringLiteral("Modified");
    case ChangeKind::Deleted: return QStringLiteral("Deleted");
    case ChangeKind::Renamed: return QStringLiteral("Renamed");
    case ChangeKind::Untracked: return QStringLiteral("Untracked");
    case ChangeKind::ModeChange: return QStringLiteral("Mode change");
    }
    return {};
}

// Adds up the line counts of all files and words them twice, in parts for display and as one
// sentence for accessibility. Files with 10 added and 2 removed, and 5 added and 0 removed, give
// "+15", "−2" and "· 2 files" followed by the baseline.
SnapshotCounts snapshotCounts(const ChangeSnapshot &snapshot)
{
    // Sums are 64 bits wide, so many large files do not overflow them.
    qint64 added = 0;
    qint64 removed = 0;
    for (const FileDigest &file : snapshot.files) {
        added += file.addedLines;
        removed += file.removedLines;
    }
    const QString files = QString::number(snapshot.files.size());
    const QString baseline = snapshot.baselineCommit.left(7);
    SnapshotCounts counts;
    counts.added = QStringLiteral("+") + QString::number(added);
    // Uses the real minus sign, U+2212, not a hyphen; code that searches for this text must do the
    // same. The accessible name uses words instead of signs.
    counts.removed = QStringLiteral("\u2212") + QString::number(removed);
    counts.rest = QStringLiteral("\u00B7 ") + files + QStringLiteral(" files \u00B7 baseline ") + baseline;
    counts.accessibleName = QString::number(added) + QStringLiteral(" lines added, ") + QString::number(removed)
                            + QStringLiteral(" removed, in ") + files + QStringLiteral(" files, baseline ") + baseline;
    return counts;
}

// Shortens the commit to seven characters, like snapshotCounts, so both texts show the same
// baseline. A shorter id is shown whole.
QString snapshotHeaderLine(const ChangeSnapshot &snapshot)
{
    return QString::number(snapshot.files.size()) + QStringLiteral(" changed files \u00B7 baseline ")
           + snapshot.baselineCommit.left(7);
}

QString snapshotManifestLine(const ChangeSnapshot &snapshot)
{
    return QStringLiteral("manifest ") + snapshot.manifestDigest.left(12) + QStringLiteral("\u2026");
}

QString verificationResultName(VerificationResult result)
{
    return classicTextOf(verificationResultTexts.text(result));
}

// Words a verification state for display. The run adds detail only to the passed and stale states
// and may be absent, in which case their general wording is used.
QString freshnessName(VerificationResult freshness, const std::optional<VerificationRun> &run)
{
    switch (freshness) {
    case VerificationResult::Passed:
        if (run && run->testSummary)
            return QStringLiteral("Succeeded \u2014 ") + *run->testSummary;
        return QStringLiteral("Succeeded \u2014 exit 0");
    case VerificationResult::Failed: return QStringLiteral("Failed");
    case VerificationResult::Skipped: return QStringLiteral("Skipped");
    case VerificationResult::Interrupted: return QStringLiteral("Interrupted");
    case VerificationResult::Stale:
        // The order matters when both flags are set: a change during the run is reported ahead of
        // a candidate that could not be inspected.
        if (run && run->treeChangedDuringRun)
            return QStringLiteral("Stale \u2014 candidate changed during run");
        if (run && run->candidateUnverifiable)
            return QStringLiteral("Stale \u2014 candidate could not be inspected");
        return QStringLiteral("Stale \u2014 tree or command changed");
    case VerificationResult::Unknown: return QStringLiteral("Unknown");
    }
    return QStringLiteral("Unknown");
}

// Joins the arguments with spaces and adds no quotes, so an argument that contains a space looks
// like two. The result is text to read, not a command to parse or run again.
QString runCommandLine(const VerificationRun &run)
{
    return run.executable + u' ' + run.argv.join(u' ');
}

// Keeps the first limit lines. A final line break counts as one more, empty line: "a\nb\n" splits
// into three, so a limit of 2 gives "a\nb", while a limit of 3 returns the text unchanged.
QString outputHead(const QString &output, int limit)
{
    const QStringList lines = output.split(u'\n');
    if (lines.size() <= limit)
        return output;
    return lines.mid(0, limit).join(u'\n');
}

// Eight characters are enough to recognise a checkpoint by eye but do not identify it for certain,
// so lookups need the full id.
QString checkpointShortID(const Uuid &id)
{
    return id.text().toUpper().left(8);
}

QString checkpointRowText(const Checkpoint &checkpoint)
{
    return checkpointShortID(checkpoint.id) + QStringLiteral(" \u2014 ") + checkpoint.label + QStringLiteral(" \u00B7 ")
           + QString::number(checkpoint.files.size()) + QStringLiteral(" files");
}

// Swaps a symbol name for its nearest listed icon and returns a name without an entry unchanged.
// The lookup is done once and not followed further, so the right-hand names must be final ones.
// Several symbols may share an icon: "pause.fill" and "pause.circle" both give "pause".
QString iconFor(const QString &symbol)
{
    // Built on the first call and shared by later ones; it is const, so calls only read it.
    static const QHash<QString, QString> nearest = {
        { QStringLiteral("clock.arrow.circlepath"), QStringLiteral("arrow.clockwise") },
        { QStringLiteral("person.3"), QStringLiteral("people") },
        { QStringLiteral("wand.and.stars"), QStringLiteral("sparkles") },
        { QStringLiteral("cable.connector"), QStringLiteral("plug") },
        { QStringLiteral("pin.fill"), QStringLiteral("flag") },
        { QStringLiteral("bubble.left"), QStringLiteral("text.bubble") },
        { QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("branch") },
        { QStringLiteral("checkmark.seal"), QStringLiteral("checkmark.shield") },
        { QStringLiteral("checkmark.seal.fill"), QStringLiteral("checkmark.shield") },
        { QStringLiteral("questionmark.bubble"), QStringLiteral("questionmark.circle") },
        { QStringLiteral("exclamationmark.octagon"), QStringLiteral("xmark.octagon.fill") },
        { QStringLiteral("sidebar.left"), QStringLiteral("list.bullet") },
        { QStringLiteral("sidebar.right"), QStringLiteral("layers") },
        { QStringLiteral("hourglass"), QStringLiteral("timer") },
        { QStringLiteral("play.fill"), QStringLiteral("play") },
        { QStringLiteral("pause.fill"), QStringLiteral("pause") },
        { QStringLiteral("message"), QStringLiteral("text.bubble") },
        { QStringLiteral("pause.circle"), QStringLiteral("pause") },
        { QStringLiteral("stop.circle"), QStringLiteral("stop.circle.fill") },
    };
    return nearest.value(symbol, symbol);
}

} // namespace corvel::ClassicText
