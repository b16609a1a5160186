#include "ui/task/RidirArav.h"

#include "model/CorvelModel.h"

#include <QtCore/QHash>
#include <QtCore/QLocale>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>
#include <memory>

namespace corvel::RidirArav {

// The switch has no default, so compilers that check enum switches can point out an enumerator
// added later. A value outside the listed ones ends at the empty string below, not at a wrong
// word.
QString label(ObjectiveState state)
{
    switch (state) {
    case ObjectiveState::Draft: return QStringLiteral("Draft");
    case ObjectiveState::Planning: return QStringLiteral("Planning");
    case ObjectiveState::AwaitingPlanApproval: return QStringLiteral("Waiting on plan approval");
    case ObjectiveState::Queued: return QStringLiteral("Queued");
    case ObjectiveState::Running: return QStringLiteral("In progress");
    case ObjectiveState::Verifying: return QStringLiteral("Needs verification");
    case ObjectiveState::ReadyForReview: return QStringLiteral("Ready for review");
    case ObjectiveState::Accepted: return QStringLiteral("Accepted");
    case ObjectiveState::Blocked: return QStringLiteral("Blocked");
    case ObjectiveState::Interrupted: return QStringLiteral("Interrupted");
    case ObjectiveState::Failed: return QStringLiteral("Failed");
    case ObjectiveState::Cancelled: return QStringLiteral("Cancelled");
    case ObjectiveState::ChangesRequested: return QStringLiteral("Changes requested");
    case ObjectiveState::Archived: return QStringLiteral("Archived");
    }
    return QString();
}

// Several states share one display state: plan approval, verification, review and requested
// changes all become waitingOnYou. Where they must be told apart, label() has the distinct words.
VudavStatus status(ObjectiveState state)
{
    switch (state) {
    case ObjectiveState::Draft:
    case ObjectiveState::Queued: return VudavStatus::notRun;
    case ObjectiveState::Planning: return VudavStatus::planning;
    case ObjectiveState::AwaitingPlanApproval:
    case ObjectiveState::Verifying:
    case ObjectiveState::ReadyForReview:
    case ObjectiveState::ChangesRequested: return VudavStatus::waitingOnYou;
    case ObjectiveState::Running: return VudavStatus::running;
    case ObjectiveState::Accepted: return VudavStatus::succeeded;
    // Blocked work is not a failure of the work itself.
    case ObjectiveState::Blocked: return VudavStatus::stale;
    case ObjectiveState::Interrupted: return VudavStatus::interrupted;
    case ObjectiveState::Failed: return VudavStatus::failed;
    case ObjectiveState::Cancelled: return VudavStatus::cancelled;
    case ObjectiveState::Archived: return VudavStatus::unknown;
    }
    return VudavStatus::unknown;
}

VudavStatus status(VerificationResult result)
{
    switch (result) {
    case VerificationResult::Passed: return VudavStatus::passed;
    case VerificationResult::Failed: return VudavStatus::failed;
    // A skipped check shows as cancelled, so it never looks like one that passed.
    case VerificationResult::Skipped: return VudavStatus::cancelled;
    case VerificationResult::Interrupted: return VudavStatus::interrupted;
    case VerificationResult::Stale: return VudavStatus::stale;
    case VerificationResult::Unknown: return VudavStatus::unknown;
    }
    return VudavStatus::unknown;
}

VudavStatus status(ThoughtRow::Outcome outcome)
{
    switch (outcome) {
    case ThoughtRow::Outcome::running: return VudavStatus::running;
    case ThoughtRow::Outcome::succeeded: return VudavStatus::succeeded;
    case ThoughtRow::Outcome::failed: return VudavStatus::failed;
    case ThoughtRow::Outcome::cancelled: return VudavStatus::cancelled;
    case ThoughtRow::Outcome::interrupted: return VudavStatus::interrupted;
    case ThoughtRow::Outcome::unknown: return VudavStatus::unknown;
    }
    return VudavStatus::unknown;
}

VudavStatus statusForTodo(const QString &status)
{
    // Steps that have not begun are caught here first, because ThoughtRow::Outcome has no value
    // for them. The comparison is made in lower case, so "Queued" matches "queued"; a word that is
    // not in the list goes on in its original case.
    static const QStringList notRun{ "pending", "todo", "queued", "notstarted", "not_started", "not-run", "notrun" };
    if (notRun.contains(status.toLower()))
        return VudavStatus::notRun;
    return RidirArav::status(CorvelModel::outcomeFromWireStatus(status));
}

VudavStatus statusForTodo(const QString &status, bool turnRuns)
{
    const VudavStatus shown = statusForTodo(status);
    // Changes one case only: running becomes interrupted when the turn is over. A step that
    // succeeded, failed or never began keeps its state whatever turnRuns says.
    return !turnRuns && shown == VudavStatus::running ? VudavStatus::interrupted : shown;
}

// Reads the outcome alone, so a step that failed or was cancelled is not done, and whether the
// turn still runs plays no part.
bool todoDone(const QString &status)
{
    return CorvelModel::outcomeFromWireStatus(status) == ThoughtRow::Outcome::succeeded;
}

// The total takes in each step, whatever became of it. Five steps with two succeeded and one
// failed give done 2 and total 5; an empty list gives 0 and 0, so a caller that divides must check
// the total first.
PlanProgress planProgress(const QList<SessionTodo> &todos)
{
    PlanProgress progress;
    progress.total = int(todos.size());
    for (const SessionTodo &todo : todos)
        progress.done += todoDone(todo.status) ? 1 : 0;
    return progress;
}

QString letter(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Added: return QStringLiteral("A");
    case ChangeKind::Modified: return QStringLiteral("M");
    case ChangeKind::Deleted: return QStringLiteral("D");
    case ChangeKind::Renamed: return QStringLiteral("R");
    case ChangeKind::Untracked: return QStringLiteral("U");
    case ChangeKind::ModeChange: return QStringLiteral("T");
    }
    return QString();
}

std::optional<Objective> planObjective(const QList<Objective> &objectives, const ProjectID &projectID,
                                       const std::optional<Uuid> &preferredID)
{
    return activeObjective(objectives, projectID, preferredID, std::nullopt);
}

// Picks one phrase for a whole project, and the order of the checks is the priority: failures
// first, then what waits on the user, then work under way. One objective awaiting plan approval
// beside a running one gives "plan waiting". Objectives that are just drafts, queued, accepted,
// interrupted, cancelled or archived give no subtitle.
std::optional<QString> projectSubtitle(const QList<Objective> &objectives)
{
    const auto any = [&](std::initializer_list<ObjectiveState> states) {
        return std::any_of(objectives.cbegin(), objectives.cend(), [&](const Objective &o) {
            return std::find(states.begin(), states.end(), o.state) != states.end();
        });
    };
    // Blocked objectives count as failed here, though status() shows them as stale. One blocked
    // and two failed give "3 failed".
    const auto failed = std::count_if(objectives.cbegin(), objectives.cend(), [](const Objective &o) {
        return o.state == ObjectiveState::Blocked || o.state == ObjectiveState::Failed;
    });
    if (failed > 0)
        return QString::number(failed) + QStringLiteral(" failed");
    if (any({ ObjectiveState::AwaitingPlanApproval }))
        return QStringLiteral("plan waiting");
    if (any({ ObjectiveState::ChangesRequested, ObjectiveState::ReadyForReview }))
        return QStringLiteral("ready for review");
    if (any({ ObjectiveState::Verifying }))
        return QStringLiteral("needs verification");
    if (any({ ObjectiveState::Running }))
        return QStringLiteral("running");
    if (any({ ObjectiveState::Planning }))
        return QStringLiteral("planning");
    return std::nullopt;
}

// Gives a state to the live thread alone, and only while it is active; for other threads the
// result is empty. An empty optional never equals a thread ID, so a missing live or waiting ID
// needs no check of its own.
std::optional<VudavStatus> threadStatus(const Uuid &threadID, const std::optional<Uuid> &liveThreadID, bool liveActive,
                                        const std::optional<Uuid> &approvalWaitingThreadID)
{
    if (!liveActive || liveThreadID != threadID)
        return std::nullopt;
    return approvalWaitingThreadID == threadID ? VudavStatus::waitingOnYou : VudavStatus::running;
}

namespace {

// The static keeps ownership, so callers must not delete the result. It is null when ICU could not
// build the formatter, and stays null from then on, so callers need a fallback.
const icu::RelativeDateTimeFormatter *relativeFormatter()
{
    // Made once, for the locale of the first call; never changed after.
    static const std::unique_ptr<icu::RelativeDateTimeFormatter> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(QLocale::system().bcp47Name().toUtf8().constData());
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(locale, nullptr, UDAT_STYLE_SHORT,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return formatter.get();
}

} // namespace

QString relativeLastActivity(const Date &date, const Date &now)
{
    // Negative for a date in the past. The sign is kept down to the formatter, which chooses
    // between "ago" and "in" by it; the unit is chosen by the magnitude.
    const double seconds = date.secondsSince(now);
    const double magnitude = std::fabs(seconds);
    // The largest unit the distance fills at least once.
    struct Step
    {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Must stay sorted from largest to smallest, since the loop stops at the first unit that fits.
    // At 330 seconds ago the minute fits, and -330 / 60 = -5.5 is cut to -5: "5 min. ago". Years
    // are 365 days and months 30, so 364 days ago reads as 12 months.
    static constexpr Step steps[] = {
        { 365.0 * 86400, UDAT_REL_UNIT_YEAR }, { 30.0 * 86400, UDAT_REL_UNIT_MONTH }, { 7.0 * 86400, UDAT_REL_UNIT_WEEK },
        { 86400, UDAT_REL_UNIT_DAY },          { 3600, UDAT_REL_UNIT_HOUR },          { 60, UDAT_REL_UNIT_MINUTE },
    };
    // A distance that is not a number fails each comparison below and is therefore formatted as 0
    // seconds.
    double amount = std::isfinite(seconds) ? std::trunc(seconds) : 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const Step &step : steps) {
        if (magnitude >= step.seconds) {
            amount = std::trunc(seconds / step.seconds);
            unit = step.unit;
            break;
        }
    }
    const icu::RelativeDateTimeFormatter *formatter = relativeFormatter();
    if (!formatter)
        return QLocale::system().toString(date.toQDateTime(), QLocale::ShortFormat);
    // A project of many chats asks for the same few texts ("3 days ago")
    // row after row, and ICU's formatting is the dearest part of a row.
    thread_local QHash<qint64, QString> formatted;
    // No amount of 0 is kept: its key cannot tell "0 sec. ago" from "in 0 sec.".
    const bool remembered = amount != 0 && std::fabs(amount) < 1e9;
    // Keyed by amount and unit (one of the seven above, each below 32).
    const qint64 key = remembered ? qint64(amount) * 32 + int(unit) : 0;
    // The bound of 1e9 keeps the cast and the product well inside qint64. Keys cannot meet: for a
    // unit u below 32, an amount of -3 gives -96 + u and -4 gives -128 + u. The cache belongs to
    // the calling thread, so it needs no lock.
    if (remembered)
        if (const auto known = formatted.constFind(key); known != formatted.cend())
            return *known;
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    formatter->formatNumeric(amount, unit, out, status);
    if (U_FAILURE(status))
        return QLocale::system().toString(date.toQDateTime(), QLocale::ShortFormat);
    // Both sides hold UTF-16, so the units are copied unchanged. The length is passed because
    // ICU's buffer need not end in a null.
    const QString text(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
    if (remembered) {
        // The cache is emptied as a whole when full, which bounds it at 1024 texts without
        // tracking their use.
        if (formatted.size() >= 1024)
            formatted.clear();
        formatted.insert(key, text);
    }
    return text;
}

QString relativeLastActivity(const Date &date)
{
    return relativeLastActivity(date, Date::fromQDateTime(QDateTime::currentDateTimeUtc()));
}

QString shortTime(const Date &date)
{
    // The date itself is dropped after the change to local time, so the same hour on two days
    // gives the same text.
    return QLocale::system().toString(date.toQDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

// A recorded duration wins over the done flag; a finished row without one adds nothing to the time
// but still counts as a step. A row of 1500 ms and one running for 2.5 seconds give 2 steps, 1
// running and 4000 ms.
WorkingTotals workingTotals(const QList<ThoughtRow> &rows, const Date &now)
{
    WorkingTotals totals;
    totals.steps = rows.size();
    // Sums saturate instead of wrapping; an elapsed time that is not a number counts as 0.
    const auto add = [&](qint64 ms) {
        if (__builtin_add_overflow(totals.totalMs, ms, &totals.totalMs))
            totals.totalMs = std::numeric_limits<qint64>::max();
    };
    for (const ThoughtRow &row : rows) {
        if (row.durationMs) {
            add(*row.durationMs);
        } else if (!row.done) {
            // Counted before the elapsed time is looked at, so a row whose start lies in the
            // future is still running, with no time added.
            ++totals.running;
            const double ms = std::trunc(now.secondsSince(row.startedAt) * 1000.0);
            if (!std::isfinite(ms) || ms <= 0)
                continue;
            // As a double the limit rounds up to 2^63, one more than qint64 holds. The comparison
            // therefore has to include equality, or the cast would be undefined at that value.
            add(ms >= 9223372036854775807.0 ? std::numeric_limits<qint64>::max() : qint64(ms));
        }
    }
    return totals;
}

} // namespace corvel::RidirArav
