/*
 * Checks how RidirArav turns objectives, plan steps, chat turns, thought rows and dates into the
 * labels, display states, choices and totals shown to the user. Tests build their input in memory,
 * pass the current time in where it matters, and compare plain return values, so no widget or real
 * clock is involved. Most walk a table of cases whose message names the failing row. The tests
 * share no state and can run in any order.
 */
#include "ui/task/RidirArav.h"

#include <QtCore/QSet>

#include <gtest/gtest.h>

#include <limits>

using namespace corvel;

namespace {

// Gives each objective a fresh id, so a test can tell by id alone which list entry was picked. The
// thread is set after construction; left at nullopt, the objective belongs to no chat.
Objective ridirObjective(ObjectiveState state, ProjectID project, std::optional<Uuid> thread = std::nullopt)
{
    Objective o(Uuid::create(), project, QStringLiteral("t"), QStringLiteral("r"), state, QString());
    o.executionThreadID = thread;
    return o;
}

} // namespace

// The loop checks only the rows listed here, so a new ObjectiveState needs its own row to be
// covered. Several states share one display state: Verifying, ReadyForReview and ChangesRequested
// all show as waitingOnYou, and only the label tells them apart.
TEST(RidirArav, ObjectiveStatesHaveTheirLabelsAndDisplayStates)
{
    struct Case
    {
        ObjectiveState state;
        const char *label;
        VudavStatus status;
    };
    const Case cases[] = {
        { ObjectiveState::Draft, "Draft", VudavStatus::notRun },
        { ObjectiveState::Planning, "Planning", VudavStatus::planning },
        { ObjectiveState::AwaitingPlanApproval, "Waiting on plan approval", VudavStatus::waitingOnYou },
        { ObjectiveState::Queued, "Queued", VudavStatus::notRun },
        { ObjectiveState::Running, "In progress", VudavStatus::running },
        { ObjectiveState::Verifying, "Needs verification", VudavStatus::waitingOnYou },
        { ObjectiveState::ReadyForReview, "Ready for review", VudavStatus::waitingOnYou },
        { ObjectiveState::Accepted, "Accepted", VudavStatus::succeeded },
        { ObjectiveState::Blocked, "Blocked", VudavStatus::stale },
        { ObjectiveState::Interrupted, "Interrupted", VudavStatus::interrupted },
        { ObjectiveState::Failed, "Failed", VudavStatus::failed },
        { ObjectiveState::Cancelled, "Cancelled", VudavStatus::cancelled },
        { ObjectiveState::ChangesRequested, "Changes requested", VudavStatus::waitingOnYou },
        { ObjectiveState::Archived, "Archived", VudavStatus::unknown },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RidirArav::label(c.state), QString::fromUtf8(c.label));
        EXPECT_EQ(RidirArav::status(c.state), c.status) << c.label;
    }
    // The overload for verification results has its own mapping: a pass shows as passed, not as
    // the succeeded used for an accepted objective, and a skipped check shows as cancelled.
    EXPECT_EQ(RidirArav::status(VerificationResult::Skipped), VudavStatus::cancelled);
    EXPECT_EQ(RidirArav::status(VerificationResult::Passed), VudavStatus::passed);
    EXPECT_EQ(RidirArav::letter(ChangeKind::ModeChange), QStringLiteral("T"));
    EXPECT_EQ(RidirArav::letter(ChangeKind::Untracked), QStringLiteral("U"));
}

// Step statuses are free text, so spelling varies in case and in separator, as in "Not_Started"
// and "not-run". Text outside the known words, including an empty string, gives unknown. That
// covers "blocked" too, although the objective state Blocked maps to stale.
TEST(RidirArav, PlanStepsAreReadCaseInsensitivelyAndCounted)
{
    struct Case
    {
        const char *status;
        VudavStatus shown;
        bool done;
    };
    const Case cases[] = {
        { "TODO", VudavStatus::notRun, false },       { "Not_Started", VudavStatus::notRun, false },
        { "not-run", VudavStatus::notRun, false },    { "COMPLETED", VudavStatus::succeeded, true },
        { "ok", VudavStatus::succeeded, true },       { "in_progress", VudavStatus::running, false },
        { "Canceled", VudavStatus::cancelled, false }, { "errored", VudavStatus::failed, false },
        { "blocked", VudavStatus::unknown, false },   { "", VudavStatus::unknown, false },
    };
    // The list and the expected count grow from the same table as the single checks, so a new row
    // also feeds the progress check below.
    QList<SessionTodo> todos;
    int done = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(RidirArav::statusForTodo(QString::fromUtf8(c.status)), c.shown) << c.status;
        EXPECT_EQ(RidirArav::todoDone(QString::fromUtf8(c.status)), c.done) << c.status;
        todos.append(SessionTodo{ QStringLiteral("step"), QString::fromUtf8(c.status), std::nullopt });
        done += c.done;
    }
    // Two of the ten steps are done, "COMPLETED" and "ok", so the progress is 2 of 10. Cancelled
    // and unknown steps still count towards the total. The outer parentheses keep the macro from
    // splitting its arguments at the comma inside the braces.
    EXPECT_EQ(RidirArav::planProgress(todos), (RidirArav::PlanProgress{ done, int(std::size(cases)) }));
}

TEST(RidirArav, TheActiveObjectiveOfAProjectOrChat)
{
    const ProjectID project = Uuid::create();
    const ProjectID other = Uuid::create();
    const Uuid chat = Uuid::create();
    const Uuid otherChat = Uuid::create();

    // Nothing of the project: none, whatever is asked.
    const QList<Objective> foreign{ ridirObjective(ObjectiveState::Running, other, chat) };
    // The preferred id and the chat both match the foreign objective, so only the project filter
    // can make this result empty.
    EXPECT_FALSE(RidirArav::activeObjective(foreign, project, foreign[0].id, chat));

    // From the end of the chat's objectives, the first still open one.
    const QList<Objective> scan{ ridirObjective(ObjectiveState::Running, project, chat),
                                 ridirObjective(ObjectiveState::Accepted, project, chat),
                                 ridirObjective(ObjectiveState::Cancelled, project, chat) };
    // Going backwards, Cancelled and Accepted are passed over as closed, which leaves the Running
    // one at index 0.
    EXPECT_EQ(RidirArav::activeObjective(scan, project, std::nullopt, chat)->id, scan[0].id);
    // All closed: the last of them.
    const QList<Objective> closed{ scan[1], scan[2] };
    EXPECT_EQ(RidirArav::activeObjective(closed, project, std::nullopt, chat)->id, scan[2].id);

    // An archived one of the chat is skipped by the chat's scan but the preferred id still finds it.
    const QList<Objective> archived{ ridirObjective(ObjectiveState::Archived, project, chat),
                                     ridirObjective(ObjectiveState::Queued, project) };
    EXPECT_EQ(RidirArav::activeObjective(archived, project, archived[0].id, chat)->id, archived[0].id);
    // With no preferred id and only an archived objective in the chat, the choice falls to the
    // Queued one that is bound to no chat.
    EXPECT_EQ(RidirArav::activeObjective(archived, project, std::nullopt, chat)->id, archived[1].id);

    // A preferred objective bound to another chat is skipped; the first free open one decides.
    const QList<Objective> elsewhere{ ridirObjective(ObjectiveState::Running, project, otherChat),
                                      ridirObjective(ObjectiveState::Accepted, project),
                                      ridirObjective(ObjectiveState::Draft, project) };
    // Index 0 is open but belongs to otherChat, and index 1 is free but closed, so the Draft at
    // index 2 wins.
    EXPECT_EQ(RidirArav::activeObjective(elsewhere, project, elsewhere[0].id, chat)->id, elsewhere[2].id);
    // Without a chat, one bound to a chat can be the answer.
    EXPECT_EQ(RidirArav::planObjective(elsewhere, project, std::nullopt)->id, elsewhere[0].id);
    // The fallback to a closed objective covers the chat's own ones only; a closed objective bound
    // to no chat gives no result.
    EXPECT_FALSE(RidirArav::activeObjective({ elsewhere[1] }, project, std::nullopt, chat));
}

// The rules rank failures first, then a waiting plan, review, verification, running and planning.
// Each row mixes states so that the higher rule has to win, whatever the list order: Running comes
// before Verifying, yet "needs verification" is shown. Blocked counts as failed, and
// ChangesRequested reads as "ready for review".
TEST(RidirArav, TheProjectSubtitleTakesTheFirstRuleThatApplies)
{
    const ProjectID p = Uuid::create();
    using S = ObjectiveState;
    struct Case
    {
        QList<S> states;
        // nullopt means no subtitle at all, which does not compare equal to an empty string.
        std::optional<QString> subtitle;
    };
    const Case cases[] = {
        { { S::Blocked, S::Running }, QStringLiteral("1 failed") },
        { { S::Failed, S::Blocked, S::AwaitingPlanApproval }, QStringLiteral("2 failed") },
        { { S::ReadyForReview, S::AwaitingPlanApproval }, QStringLiteral("plan waiting") },
        { { S::Running, S::ChangesRequested }, QStringLiteral("ready for review") },
        { { S::Running, S::Verifying }, QStringLiteral("needs verification") },
        { { S::Planning, S::Running }, QStringLiteral("running") },
        { { S::Planning, S::Accepted }, QStringLiteral("planning") },
        { { S::Accepted, S::Draft }, std::nullopt },
        { {}, std::nullopt },
    };
    for (const Case &c : cases) {
        QList<Objective> objectives;
        for (S s : c.states)
            objectives.append(ridirObjective(s, p));
        EXPECT_EQ(RidirArav::projectSubtitle(objectives), c.subtitle) << c.subtitle.value_or("none").toStdString();
    }
}

// The first argument is the chat asked about, the second the chat of the live turn, and the last
// the chat that waits on the user. Waiting outranks running, but it counts only while the flag is
// true and the live turn is this chat's own.
TEST(RidirArav, AChatShowsAStatusOnlyWhileItsTurnIsTheLiveOne)
{
    const Uuid chat = Uuid::create();
    const Uuid other = Uuid::create();
    EXPECT_EQ(RidirArav::threadStatus(chat, chat, true, std::nullopt), VudavStatus::running);
    EXPECT_EQ(RidirArav::threadStatus(chat, chat, true, chat), VudavStatus::waitingOnYou);
    EXPECT_EQ(RidirArav::threadStatus(chat, chat, false, chat), std::nullopt);
    EXPECT_EQ(RidirArav::threadStatus(chat, other, true, chat), std::nullopt);
    EXPECT_EQ(RidirArav::threadStatus(chat, std::nullopt, true, chat), std::nullopt);
}

TEST(RidirArav, WorkingTotalsCountRunningRowsAndNeverWrap)
{
    const Date now = Date::fromReferenceSeconds(1000);
    auto row = [](Date started, std::optional<int> ms, bool done) {
        ThoughtRow r;
        r.startedAt = started;
        r.durationMs = ms;
        r.done = done;
        return r;
    };
    const QList<ThoughtRow> rows{ row(now.addingSeconds(-2.5), 700, true),
                                  row(now.addingSeconds(-1.2345), std::nullopt, false), // running: 1234 ms
                                  row(now.addingSeconds(30), std::nullopt, false),      // starts later: 0 ms
                                  row(now.addingSeconds(-9), std::nullopt, true) };     // done, no duration
    // The finished row adds its stored 700 ms, not the 2500 ms since its start. The running row
    // adds 1234 ms, with the fraction dropped. The future start adds 0 instead of subtracting
    // 30000, and the finished row without a duration adds nothing, so the sum is 1934.
    EXPECT_EQ(RidirArav::workingTotals(rows, now), (RidirArav::WorkingTotals{ 4, 2, 700 + 1234 }));
    // The first row's elapsed time is far beyond qint64 and has to be clamped. The second row then
    // adds a large duration to a sum already at the maximum, so the addition must saturate as
    // well.
    const QList<ThoughtRow> huge{ row(Date::fromReferenceSeconds(-1e300), std::nullopt, false),
                                  row(now, std::numeric_limits<int>::max(), true) };
    EXPECT_EQ(RidirArav::workingTotals(huge, now).totalMs, std::numeric_limits<qint64>::max());
}

TEST(RidirArav, DatesAreWordedRelativeToNowAndAsClockTimes)
{
    const Date now = Date::fromReferenceSeconds(800'000'000);
    const QString minutes = RidirArav::relativeLastActivity(now.addingSeconds(-300), now);
    const QString days = RidirArav::relativeLastActivity(now.addingSeconds(-3 * 86400), now);
    // Only the number is checked, 300 seconds being 5 minutes, which leaves the wording around it
    // free.
    EXPECT_TRUE(minutes.contains(u'5')) << minutes.toStdString();
    EXPECT_TRUE(days.contains(u'3')) << days.toStdString();
    EXPECT_NE(minutes, days);
    EXPECT_NE(RidirArav::relativeLastActivity(now.addingSeconds(60), now), RidirArav::relativeLastActivity(now.addingSeconds(-60), now));
    EXPECT_FALSE(RidirArav::shortTime(now).isEmpty());

    // Three of each unit, ago and ahead, each its own text however often
    // and in whatever order it is asked for.
    QList<double> distances;
    // Seven units in two directions make 14 distances, from 3 seconds to 3 years of 365 days.
    for (const double unit : { 1.0, 60.0, 3600.0, 86400.0, 7 * 86400.0, 30 * 86400.0, 365 * 86400.0 })
        distances << -3 * unit << 3 * unit;
    QStringList first;
    for (const double d : distances)
        first << RidirArav::relativeLastActivity(now.addingSeconds(d), now);
    // The set drops duplicates, so its size matches only if all 14 texts differ.
    EXPECT_EQ(QSet<QString>(first.begin(), first.end()).size(), distances.size()) << first.join(u'|').toStdString();
    // Asking again in reverse order would expose an answer that depends on earlier calls. The
    // signed index lets the loop end at -1.
    for (qsizetype i = distances.size() - 1; i >= 0; --i)
        EXPECT_EQ(RidirArav::relativeLastActivity(now.addingSeconds(distances[i]), now), first[i]);

    // Under a second either side of now keeps its direction, whichever side
    // is asked for first.
    const QString justBefore = RidirArav::relativeLastActivity(now.addingSeconds(-0.5), now);
    const QString justAhead = RidirArav::relativeLastActivity(now.addingSeconds(0.5), now);
    EXPECT_NE(justBefore, justAhead) << justBefore.toStdString();
    // Here the later time is asked for first, the reverse of the pair above. A quarter and a half
    // second on the same side must read the same.
    EXPECT_EQ(RidirArav::relativeLastActivity(now.addingSeconds(0.25), now), justAhead);
    EXPECT_EQ(RidirArav::relativeLastActivity(now.addingSeconds(-0.25), now), justBefore);
}
