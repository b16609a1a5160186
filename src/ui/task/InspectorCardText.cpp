/*
 * Builds the short texts that the inspector's cards show for a task: plan and goal lines, change
 * and check summaries, checkpoint lines and the preview of a restore. Each function works from its
 * arguments alone, and what is shared between them is constant: the dot separator and a fixed
 * table of restore groups. An empty optional means that there is nothing to show, so callers test
 * for it before reading the text. The goal hint and the commit note test their conditions in order
 * and return at the first that applies.
 */
#include "ui/task/InspectorCardText.h"

#include "core/util/Text.h"
#include "model/CorvelModel.h"

#include <algorithm>

namespace corvel::InspectorCardText {

namespace {

// subagentSummary has the same separator inside its own literal, so a change here must be repeated
// there.
const QString kInspectorDot = QStringLiteral(" \u00B7 ");

// QChar::isSpace also accepts line-breaking characters. They are taken out here so that trimming
// stops at them and removes only spacing within a line.
bool isHeadlineSpace(QChar c)
{
    return c != QLatin1Char('\n') && c != QLatin1Char('\r') && c.isSpace() && c != QChar(0x2028) && c != QChar(0x2029)
           && c != QChar(0x0B) && c != QChar(0x0C) && c != QChar(0x85);
}

// The input is left as it is. A line of nothing but such spaces ends with start equal to end and
// gives an empty string.
QString trimHeadlineSpace(const QString &line)
{
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && isHeadlineSpace(line.at(start)))
        ++start;
    while (end > start && isHeadlineSpace(line.at(end - 1)))
        --end;
    return line.mid(start, end - start);
}

} // namespace

// Splits the text first, then tries the lines from the top and returns the first that qualifies.
// With "# Plan", a line feed and "## Fix login", the first line shrinks to "Plan" and is refused,
// so the result is "Fix login".
std::optional<QString> planHeadline(const QString &text)
{
    // A CR LF pair is one character that is not a line feed: only a lone LF ends a line.
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The test of i keeps at(i - 1) in range when the text starts with a line feed.
        if (c == QLatin1Char('\n') && !(i > 0 && text.at(i - 1) == QLatin1Char('\r'))) {
            lines.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    // The last line has no line feed to close it, so it is added here. Empty text gives one empty
    // line, which the loop below skips.
    lines.append(current);
    for (const QString &raw : std::as_const(lines)) {
        if (raw.isEmpty())
            continue;
        QString line = trimHeadlineSpace(raw);
        while (line.startsWith(QLatin1Char('#')))
            line.remove(0, 1);
        // Removing the marks exposes the space after them, hence the second trim. Marks after that
        // space stay: "# # Title" gives "# Title".
        line = trimHeadlineSpace(line);
        // "plan" has four characters and would pass the length test, so it is refused by name, in
        // upper or lower case.
        if (text::graphemeCount(line) >= 4 && line.toLower() != QLatin1String("plan"))
            return line;
    }
    return std::nullopt;
}

// done counts finished steps: 2 of 5 shows step 3, while 5 of 5 stays at 5.
int stepShown(int done, int total)
{
    return std::min(done + 1, total);
}

QString sessionGoalLine(const std::optional<qint64> &percentComplete)
{
    QString line = QStringLiteral("Set by Muse");
    // No value leaves the percentage out, whereas a value of 0 shows "0% done". Values outside the
    // range are pulled in, so 130 shows as 100.
    if (percentComplete)
        line += kInspectorDot + QString::number(std::clamp<qint64>(*percentComplete, 0, 100)) + QStringLiteral("% done");
    return line;
}

// Names the first step still lacking, in the order capture, checks, approval. A later step is not
// looked at until the earlier ones hold.
std::optional<QString> goalAcceptanceHint(const Objective &objective, const GoalAcceptanceInputs &inputs)
{
    const QString capture = QStringLiteral("Capture changes after this task finishes.");
    const QString runChecks = QStringLiteral("Run checks on the captured changes.");
    if (!inputs.snapshot)
        return capture;
    const ChangeSnapshot &snapshot = *inputs.snapshot;
    // The finish time is tested before it is dereferenced. A snapshot from another project or from
    // before the finish does not count; one taken at exactly the finish time does.
    if (!objective.executionFinishedAt || snapshot.projectID != objective.projectID
        || snapshot.createdAt < *objective.executionFinishedAt)
        return capture;
    if (!inputs.latestRun)
        return runChecks;
    // A run that began before the snapshot cannot have checked it. Any freshness but Passed, the
    // default Unknown included, asks for checks again.
    if (inputs.latestRun->startedAt < snapshot.createdAt || inputs.latestFreshness != VerificationResult::Passed)
        return runChecks;
    if (inputs.approvalValid)
        return std::nullopt;
    return QStringLiteral("Review and approve the current snapshot.");
}

QString changedFilesLine(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" file") + (count == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(" changed");
}

QString baselineLine(const QString &baselineCommit)
{
    return QStringLiteral("vs ") + baselineCommit.left(8);
}

QString kindGlyph(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Added: return QStringLiteral("A");
    case ChangeKind::Modified: return QStringLiteral("M");
    case ChangeKind::Deleted: return QStringLiteral("D");
    case ChangeKind::Renamed: return QStringLiteral("R");
    case ChangeKind::Untracked: return QStringLiteral("U");
    // Leaves the switch for the "T" below, which also serves a value outside the enumerators.
    case ChangeKind::ModeChange: break;
    }
    return QStringLiteral("T");
}

QString kindWord(ChangeKind kind)
{
    const std::string_view word = changeKindTexts.text(kind);
    // A string_view need not end in a null character, so its length is passed along.
    return QString::fromUtf8(word.data(), qsizetype(word.size()));
}

QString fileName(const QString &path)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "src/ui/" gives "ui" because empty pieces are dropped. "/" has no pieces and comes back
    // whole.
    return pieces.isEmpty() ? path : pieces.last();
}

QString lineCounts(qint64 added, qint64 removed)
{
    return QStringLiteral("+") + QString::number(added) + QStringLiteral(" \u2212") + QString::number(removed);
}

QString fileAccessibleName(const FileDigest &file)
{
    return file.path + QStringLiteral(", ") + kindWord(file.kind) + QStringLiteral(", plus ")
           + QString::number(file.addedLines) + QStringLiteral(", minus ") + QString::number(file.removedLines);
}

bool hasCheckRecipe(const QString &executable)
{
    return !text::trimmed(executable).isEmpty();
}

QString recipeLine(const QString &executable, const QString &arguments)
{
    if (!hasCheckRecipe(executable))
        return QStringLiteral("No recipe set. Capture changes, then set a check command in Review \u2192 Verification.");
    // With empty arguments the joining space is left at the end, and the trim below removes it.
    // Spacing inside the command stays as written.
    QString line = executable + QLatin1Char(' ') + arguments;
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = line.size();
    while (start < end && blank(line.at(start)))
        ++start;
    while (end > start && blank(line.at(end - 1)))
        --end;
    return line.mid(start, end - start);
}

// Results other than these three are not counted, so a list holding only Unknown reads "no current
// runs", like an empty one. Two passed and one stale give "2 passed · 1 stale".
QString checksSummary(const QList<VerificationResult> &freshness)
{
    int passed = 0, failed = 0, stale = 0;
    for (VerificationResult r : freshness) {
        if (r == VerificationResult::Passed)
            ++passed;
        else if (r == VerificationResult::Failed)
            ++failed;
        else if (r == VerificationResult::Stale)
            ++stale;
    }
    QStringList parts;
    if (passed)
        parts << QString::number(passed) + QStringLiteral(" passed");
    if (failed)
        parts << QString::number(failed) + QStringLiteral(" failed");
    if (stale)
        parts << QString::number(stale) + QStringLiteral(" stale");
    return parts.isEmpty() ? QStringLiteral("no current runs") : parts.join(kInspectorDot);
}

QString checkpointHeader(qsizetype count, const QString &latestTime)
{
    return QString::number(count) + QStringLiteral(" checkpoint") + (count == 1 ? QString() : QStringLiteral("s"))
           + kInspectorDot + QStringLiteral("latest ") + latestTime;
}

QString checkpointDetail(qsizetype files, const QString &time)
{
    return QString::number(files) + QStringLiteral(" file") + (files == 1 ? QString() : QStringLiteral("s"))
           + kInspectorDot + time;
}

// Every status that is not finished counts as running and the rest as done, so the two numbers add
// up to the size of the list.
QString subagentSummary(const QStringList &statuses)
{
    qsizetype running = 0;
    for (const QString &s : statuses)
        if (!CorvelModel::agentStatusIsFinished(s))
            ++running;
    return QString::number(running) + QStringLiteral(" running \u00B7 ") + QString::number(statuses.size() - running)
           + QStringLiteral(" done");
}

QString RestoreGroup::header() const
{
    return title + kInspectorDot + QString::number(count);
}

QList<RestoreGroup> restoreGroups(const CheckpointStore::RestorePlan &plan)
{
    using Kind = CheckpointStore::RestoreAction::Kind;
    struct GroupRule
    {
        QString title;
        QList<Kind> kinds;
    };
    // The order of the rules is the order of the groups. A kind listed in two rules would be
    // counted twice, and a kind in none would be missing from the preview.
    static const QList<GroupRule> rules{
        { QStringLiteral("Restore"), { Kind::WriteFile } },
        { QStringLiteral("Restore from the last commit"), { Kind::WriteBaseline } },
        { QStringLiteral("Re-link"), { Kind::Relink, Kind::RelinkBaseline } },
        { QStringLiteral("Move to Corvel's trash (recoverable)"), { Kind::MoveAside } },
        { QStringLiteral("Left as they are"), { Kind::Skipped, Kind::SkippedCommitted } },
    };
    QList<RestoreGroup> groups;
    for (const GroupRule &rule : rules) {
        RestoreGroup group{ rule.title, 0, {}, {} };
        for (const auto &action : plan.actions) {
            if (!rule.kinds.contains(action.kind))
                continue;
            // The count goes on past the cap, which limits only the paths. With 23 matching
            // actions, 20 paths are listed and the overflow reads "and 3 more".
            if (group.count < restoreGroupPathCap)
                group.paths.append(action.path);
            ++group.count;
        }
        if (group.count == 0)
            continue;
        if (group.count > restoreGroupPathCap)
            group.overflow = QStringLiteral("and ") + QString::number(group.count - restoreGroupPathCap)
                             + QStringLiteral(" more");
        groups.append(group);
    }
    return groups;
}

QString restoreHeading(const QString &label)
{
    return QStringLiteral("Rewind to \u201C") + label + QStringLiteral("\u201D?");
}

std::optional<CommitNote> restoreCommitNote(const CheckpointStore::RestorePlan &plan)
{
    // Tested first, so a plan without a baseline gets this warning and its commits are not
    // compared.
    if (plan.legacyNoBaseline)
        return CommitNote{ QStringLiteral("This checkpoint predates commit tracking, so only the files it recorded "
                                          "are restored."),
                           true };
    if (plan.baselineCommit != plan.headCommit)
        return CommitNote{ QStringLiteral("You've committed since this checkpoint. Committed work is kept."), false };
    return std::nullopt;
}

bool restoreTakesUndoCheckpoint(const CheckpointStore::RestorePlan &plan)
{
    // SkippedCommitted is a kind of its own and makes the result true, although restoreGroups
    // shows it together with Skipped. A plan without actions gives false.
    for (const auto &action : plan.actions)
        if (action.kind != CheckpointStore::RestoreAction::Kind::Skipped)
            return true;
    return false;
}

} // namespace corvel::InspectorCardText
