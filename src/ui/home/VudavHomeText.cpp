#include "ui/home/VudavHomeText.h"

#include "core/util/Text.h"
#include "model/CorvelModel.h"

#include <algorithm>
#include <cmath>

namespace corvel {

namespace {

// Joins phrases built at run time. routineRunLine, spendLines and statusLine carry the same
// character inside their own literals, so a change here has to be repeated there.
const QString homeTextDot = QStringLiteral(" \u00B7 ");

// Adds a plain "s" for every count except 1, so 0 gives "0 updates" and 1 gives "1 update". Pass
// only words whose plural is formed that way.
QString homePlural(qint64 count, const QString &word)
{
    return QString::number(count) + QLatin1Char(' ') + word + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

namespace VudavHomeText {

std::optional<QString> firstName(const std::optional<QString> &fullName)
{
    if (!fullName)
        return std::nullopt;
    // Skipping empty parts keeps a double space from producing an empty word, and leaves no words
    // at all for a name made of blanks.
    const QStringList words = text::trimmed(*fullName).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    return words.first();
}

QString greeting(int hour, const std::optional<QString> &name)
{
    // Evening is the default, so it covers 18 to 23, the night hours 0 to 4 and any value outside
    // the clock range.
    QString word = QStringLiteral("Good evening");
    if (hour >= 5 && hour <= 11)
        word = QStringLiteral("Good morning");
    else if (hour >= 12 && hour <= 17)
        word = QStringLiteral("Good afternoon");
    // An empty name counts as no name, which avoids a greeting that ends in a comma.
    if (name && !name->isEmpty())
        word += QStringLiteral(", ") + *name;
    return word;
}

QString subheading(int needs, int running, int failed)
{
    // The sum stands for "nothing to report" only while all three counts are zero or more.
    if (needs + running + failed < 1)
        return QStringLiteral("Nothing needs you right now.");
    QStringList phrases;
    // Spelled out instead of using homePlural because the verb changes with the noun: "1 thing
    // needs you" but "2 things need you". With 2 needs and 1 run the result is "2 things need you
    // · 1 run in progress".
    if (needs == 1)
        phrases << QStringLiteral("1 thing needs you");
    else if (needs > 1)
        phrases << QString::number(needs) + QStringLiteral(" things need you");
    if (running >= 1)
        phrases << homePlural(running, QStringLiteral("run")) + QStringLiteral(" in progress");
    if (failed >= 1)
        phrases << homePlural(failed, QStringLiteral("failure")) + QStringLiteral(" to review");
    return phrases.join(homeTextDot);
}

QString projectName(const ProjectID &id, const QList<ProjectRecord> &projects)
{
    for (const ProjectRecord &p : projects)
        if (p.id == id)
            return p.displayName;
    return QStringLiteral("Unknown project");
}

// Unlike projectName, a miss gives nothing instead of a placeholder, so the caller can tell it
// apart from a real name.
std::optional<QString> planProjectName(const QString &projectKey, const QList<ProjectRecord> &projects)
{
    const auto id = Uuid::parse(projectKey);
    if (!id)
        return std::nullopt;
    for (const ProjectRecord &p : projects)
        if (p.id == *id)
            return p.displayName;
    return std::nullopt;
}

QString cardTitle(AttentionItem::Kind kind)
{
    using K = AttentionItem::Kind;
    // There is no default label, so compilers that warn about unhandled enumerators can point at a
    // newly added kind. The return after the switch serves values outside the enumerators.
    switch (kind) {
    case K::PendingApproval: return QStringLiteral("Approve a command");
    case K::PendingUserInput: return QStringLiteral("Input needed");
    case K::BlockedWork: return QStringLiteral("Work blocked");
    case K::FailedVerification: return QStringLiteral("Check failed");
    case K::ReadyForReview: return QStringLiteral("Ready for review");
    case K::CompletedWork: return QStringLiteral("Turn finished");
    case K::FailedWork: return QStringLiteral("Run failed");
    case K::CancelledWork: return QStringLiteral("Turn cancelled");
    case K::InterruptedWork: return QStringLiteral("Turn interrupted");
    }
    return QString();
}

QString status(AttentionItem::Kind kind)
{
    using K = AttentionItem::Kind;
    // Several kinds share one state: blocked work counts as waiting on the user, not as failed,
    // while a failed check and a failed run both read "failed".
    switch (kind) {
    case K::PendingApproval:
    case K::PendingUserInput:
    case K::BlockedWork:
    case K::ReadyForReview: return QStringLiteral("waitingOnYou");
    case K::FailedVerification:
    case K::FailedWork: return QStringLiteral("failed");
    case K::CompletedWork: return QStringLiteral("succeeded");
    case K::CancelledWork: return QStringLiteral("cancelled");
    case K::InterruptedWork: return QStringLiteral("interrupted");
    }
    return QStringLiteral("unknown");
}

QString relativeAge(Date from, Date to)
{
    // Truncating first means 59.9 seconds still reads "59s".
    const double raw = std::trunc(to.secondsSince(from));
    // A start later than the end, for example after a clock change, becomes 0 and reads "0s".
    const qint64 s = raw > 0 ? qint64(raw) : 0;
    if (s < 60)
        return QString::number(s) + QLatin1Char('s');
    if (s <= 3599)
        return QString::number(s / 60) + QLatin1Char('m');
    // Days must be tested before the final return, which leaves hours for 3600 to 86399 seconds.
    // 86399 gives "23h" and 90000 gives "1d".
    if (s >= 86400)
        return QString::number(s / 86400) + QLatin1Char('d');
    return QString::number(s / 3600) + QLatin1Char('h');
}

QString routineRunLine(bool enabled)
{
    return enabled ? QStringLiteral("Runs on demand") : QStringLiteral("Runs on demand \u00B7 off");
}

QString routineScheduleNote(const QString &schedule)
{
    const QString trimmed = text::trimmed(schedule);
    if (trimmed.isEmpty())
        return QStringLiteral("No planned schedule");
    return QStringLiteral("Planned schedule (not automatic yet): ") + trimmed;
}

QString costText(double usd)
{
    return usd < 0.01 ? QString::asprintf("%.4f", usd) : QString::asprintf("%.2f", usd);
}

SpendLines spendLines(const std::optional<TurnSpend> &session, const std::optional<TurnSpend> &lastTurn)
{
    // Without a session the last turn is not looked at, even if it has a cost.
    if (!session)
        return { QStringLiteral("Unavailable"), QStringLiteral("No usage served yet") };
    SpendLines lines{ CorvelModel::formatTokens(session->totalTokens) + QStringLiteral(" tokens"),
                      QStringLiteral("this session") };
    // Needs both a last turn and a known cost. A cost of 0.0042 makes the detail "this session ·
    // last turn $0.0042".
    if (lastTurn && lastTurn->costUSD)
        lines.detail += QStringLiteral(" \u00B7 last turn $") + costText(*lastTurn->costUSD);
    return lines;
}

// With nothing enabled the whole line goes, including pending updates. 3 enabled and 1 update give
// "3 · 1 update".
std::optional<QString> pinnedSkillsLine(int enabled, int updates)
{
    if (enabled < 1)
        return std::nullopt;
    if (updates == 0)
        return QString::number(enabled);
    return QString::number(enabled) + homeTextDot + homePlural(updates, QStringLiteral("update"));
}

std::optional<QString> connectorLine(const QStringList &names)
{
    if (names.isEmpty())
        return std::nullopt;
    return names.join(homeTextDot);
}

QString turnTitle(const QString &prompt)
{
    qsizetype cut = prompt.size();
    // Each line break looked for fits in one UTF-16 unit outside the surrogate range, so the cut
    // cannot split a character. For a CR LF pair the cut falls before the CR.
    for (qsizetype i = 0; i < prompt.size(); ++i) {
        const char16_t c = prompt.at(i).unicode();
        if (c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) {
            cut = i;
            break;
        }
    }
    // A prompt that starts with a line break has an empty first line and gets the "Live turn"
    // title.
    const QString line = text::trimmed(prompt.left(cut));
    if (line.isEmpty())
        return QStringLiteral("Live turn");
    // Trimming comes before the limit, so leading blanks do not use up part of the 80.
    return text::graphemePrefix(line, 80);
}

std::optional<TodoProgress> todoProgress(const QList<SessionTodo> &todos)
{
    // Guarantees a total of at least 1 in every progress returned, which stepLine relies on.
    if (todos.isEmpty())
        return std::nullopt;
    TodoProgress progress;
    progress.total = int(todos.size());
    // The first unfinished item becomes the active one, and later ones only add to the total. One
    // finished item followed by two open ones gives done 1, total 3 and the second item's text.
    // The item's own text is used only when activeForm holds no value.
    for (const SessionTodo &todo : todos) {
        const QString status = todo.status.toLower();
        const bool done = status == QLatin1String("completed") || status == QLatin1String("done");
        if (done)
            ++progress.done;
        else if (!progress.active)
            progress.active = todo.activeForm.value_or(todo.text);
    }
    return progress;
}

std::optional<QString> stepLine(const QList<SessionTodo> &todos)
{
    const auto progress = todoProgress(todos);
    if (!progress)
        return std::nullopt;
    // The current step is the one after the finished ones: 1 done of 3 reads "step 2 of 3". The
    // minimum matters once all are done, where 3 + 1 would otherwise give "step 4 of 3".
    QString line = QStringLiteral("step ") + QString::number(std::min(progress->done + 1, progress->total))
            + QStringLiteral(" of ") + QString::number(progress->total);
    if (progress->active && !progress->active->isEmpty())
        line += homeTextDot + *progress->active;
    return line;
}

int runningCount(const CorvelModel &model)
{
    return (model.liveTurnId() ? 1 : 0) + int(model.runningRoutineOwners().size())
            + int(model.activeObservedAgents().size());
}

QList<ProjectRecord> recentProjects(const QList<ProjectRecord> &projects, int limit)
{
    QList<ProjectRecord> sorted = projects;
    // The comparison has three tiers so that it stays a consistent ordering: two dates compare by
    // time, a dated project precedes an undated one, and names decide only when neither has a
    // date. Equal times do not fall through to the names.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ProjectRecord &a, const ProjectRecord &b) {
        if (a.lastOpenedAt && b.lastOpenedAt)
            return *a.lastOpenedAt > *b.lastOpenedAt;
        if (a.lastOpenedAt || b.lastOpenedAt)
            return a.lastOpenedAt.has_value();
        // Plain code-point order of the canonical forms: upper case first.
        return text::nfc(a.displayName).toStdU32String() < text::nfc(b.displayName).toStdU32String();
    });
    // Applied after sorting, so the most recent entries survive. A negative limit keeps the full
    // list, and 0 gives an empty one.
    if (limit >= 0 && sorted.size() > limit)
        sorted.resize(limit);
    return sorted;
}

QString openedLine(const ProjectRecord &project, Date now)
{
    if (!project.lastOpenedAt)
        return QStringLiteral("not opened yet");
    const double delta = now.secondsSince(*project.lastOpenedAt);
    // The sign is kept apart because the amount below is absolute; it only selects "in …" or "…
    // ago".
    const bool future = delta < 0;
    const qint64 s = qint64(std::fabs(std::trunc(delta)));
    QString amount;
    // Each limit is the size of the next unit, with a month taken as 30 days and a year as 365.
    // Ten days give 864000 / 604800 = "1 wk.", and 364 days give "12 mo.". Only days need
    // homePlural, since the abbreviations do not change in the plural.
    if (s < 60)
        amount = QString::number(s) + QStringLiteral(" sec.");
    else if (s < 3600)
        amount = QString::number(s / 60) + QStringLiteral(" min.");
    else if (s < 86400)
        amount = QString::number(s / 3600) + QStringLiteral(" hr.");
    else if (s < 7 * 86400)
        amount = homePlural(s / 86400, QStringLiteral("day"));
    else if (s < 30 * 86400)
        amount = QString::number(s / (7 * 86400)) + QStringLiteral(" wk.");
    else if (s < 365 * 86400)
        amount = QString::number(s / (30 * 86400)) + QStringLiteral(" mo.");
    else
        amount = QString::number(s / (365 * 86400)) + QStringLiteral(" yr.");
    return QStringLiteral("opened ") + (future ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago"));
}

} // namespace VudavHomeText

namespace VudavMuseUpdateText {

QString statusLine(const MuseUpdateState &state)
{
    using P = MuseUpdateState::Phase;
    switch (state.phase) {
    // The detail text fills the version's place in this phase and in the updated one.
    case P::upToDate: return state.detail + QStringLiteral(" \u00B7 newest");
    case P::available: return (state.offer ? state.offer->latest : QString()) + QStringLiteral(" available");
    case P::unavailable: return QStringLiteral("could not check");
    case P::updated: return state.detail + QStringLiteral(" \u00B7 just updated");
    case P::failed: return QStringLiteral("update failed");
    case P::idle: return QStringLiteral("not checked");
    case P::checking: return QStringLiteral("checking\u2026");
    case P::updating: return QStringLiteral("updating\u2026");
    }
    return QString();
}

QString updatedLine(const std::optional<QString> &from, const QString &to, bool reconnected)
{
    // A new build whose host did not come up is reported by the runtime's
    // own status; the update's line claims only what holds.
    const QString after = reconnected ? QStringLiteral(". The runtime reconnected.") : QStringLiteral(".");
    // The arrow form needs an old version that is known and different. From "1.2" to "1.3" reads
    // "Updated Muse 1.2 → 1.3"; otherwise only the new version is named.
    if (from && !from->isEmpty() && *from != to)
        return QStringLiteral("Updated Muse ") + *from + QStringLiteral(" \u2192 ") + to + after;
    return QStringLiteral("Updated to Muse ") + to + after;
}

} // namespace VudavMuseUpdateText

} // namespace corvel
