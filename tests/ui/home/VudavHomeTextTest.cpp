#include "core/platform/UserAccount.h"
#include "ui/home/VudavHomeText.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

SessionTodo homeTodo(const QString &text, const QString &status, std::optional<QString> active = std::nullopt)
{
    return SessionTodo{ text, status, std::move(active) };
}

// Without a time the record keeps its unset opening date, which recentProjects and openedLine
// treat as not opened. The id is new on each call, so records with equal names are still distinct.
ProjectRecord homeProject(const QString &name, std::optional<double> openedAt = std::nullopt)
{
    ProjectRecord p;
    p.id = Uuid::create();
    p.displayName = name;
    if (openedAt)
        p.lastOpenedAt = Date::fromReferenceSeconds(*openedAt);
    return p;
}

// Reduces records to their names in list order, so one comparison checks both the selection and
// the sorting.
QStringList homeNames(const QList<ProjectRecord> &records)
{
    QStringList names;
    for (const ProjectRecord &r : records)
        names << r.displayName;
    return names;
}

} // namespace

TEST(VudavHomeText, greetingFollowsTheHourAndTheFirstName)
{
    struct Case
    {
        int hour;
        std::optional<QString> fullName;
        QString expected;
    };
    // Rows sit in pairs on the edges: 4 is evening and 5 morning, 11 morning and 12 afternoon, 17
    // afternoon and 18 evening. Hour 24 is outside the usual 0 to 23 and still gives evening. A
    // blank, null or absent name must drop the comma along with the name.
    const Case cases[] = {
        { 4, QStringLiteral("Dora Vez"), QStringLiteral("Good evening, Dora") },
        { 5, QStringLiteral("Dora Vez"), QStringLiteral("Good morning, Dora") },
        { 11, QStringLiteral("  Dora   Vez "), QStringLiteral("Good morning, Dora") },
        { 12, QStringLiteral("Dora"), QStringLiteral("Good afternoon, Dora") },
        { 17, QStringLiteral("Dora"), QStringLiteral("Good afternoon, Dora") },
        { 18, QStringLiteral("Dora"), QStringLiteral("Good evening, Dora") },
        { 20, QStringLiteral("   "), QStringLiteral("Good evening") },
        { 9, QString(), QStringLiteral("Good morning") },
        { 9, std::nullopt, QStringLiteral("Good morning") },
        { 24, QStringLiteral("Dora"), QStringLiteral("Good evening, Dora") },
    };
    // The output of firstName feeds greeting, so each row checks the two together; the streamed
    // hour and name identify the failing row.
    for (const Case &c : cases)
        EXPECT_EQ(VudavHomeText::greeting(c.hour, VudavHomeText::firstName(c.fullName)), c.expected)
                << c.hour << " " << c.fullName.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(VudavHomeText, subheadingPhrasesAndPlurals)
{
    struct Case
    {
        int needs, running, failed;
        QString expected;
    };
    // A zero count leaves out its part and its separator, and only three zeros give the full
    // sentence. In the first part the verb changes with the noun: "1 thing needs" but "2 things
    // need".
    const Case cases[] = {
        { 0, 0, 0, QStringLiteral("Nothing needs you right now.") },
        { 1, 0, 0, QStringLiteral("1 thing needs you") },
        { 2, 0, 0, QStringLiteral("2 things need you") },
        { 0, 1, 0, QStringLiteral("1 run in progress") },
        { 0, 3, 0, QStringLiteral("3 runs in progress") },
        { 1, 0, 1, QStringLiteral("1 thing needs you \u00B7 1 failure to review") },
        { 2, 2, 2, QStringLiteral("2 things need you \u00B7 2 runs in progress \u00B7 2 failures to review") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(VudavHomeText::subheading(c.needs, c.running, c.failed), c.expected);
}

TEST(VudavHomeText, gecosFullNameIsItsFirstFieldWithTheLoginForAmpersand)
{
    using UserAccount::fullNameFromGecos;
    // The comma ends the name, so room and phone are dropped.
    EXPECT_EQ(fullNameFromGecos(QStringLiteral("Dora Vez,Room 4,555-1234,"), QStringLiteral("dora")), QStringLiteral("Dora Vez"));
    // The ampersand stands for the login with its first letter raised, so "dora" turns "& Smith"
    // into "Dora Smith".
    EXPECT_EQ(fullNameFromGecos(QStringLiteral("& Smith"), QStringLiteral("dora")), QStringLiteral("Dora Smith"));
    // An empty first field gives no value rather than an empty string, so callers can tell that
    // there is no name.
    EXPECT_EQ(fullNameFromGecos(QStringLiteral(",,,"), QStringLiteral("dora")), std::nullopt);
    EXPECT_EQ(fullNameFromGecos(QString(), QStringLiteral("dora")), std::nullopt);
}

TEST(VudavHomeText, relativeAgeTruncatesToOneUnit)
{
    const Date from = Date::fromReferenceSeconds(1000);
    // Offsets in seconds from the start date. A negative age is held at "0s", and fractions are
    // cut, not rounded: 3599 seconds is 59.98 minutes and reads "59m", 86399 is just under 24
    // hours and reads "23h".
    const std::pair<double, QString> cases[] = {
        { -5, QStringLiteral("0s") },   { 59.9, QStringLiteral("59s") }, { 60, QStringLiteral("1m") },
        { 3599, QStringLiteral("59m") }, { 3600, QStringLiteral("1h") }, { 86399, QStringLiteral("23h") },
        { 86400, QStringLiteral("1d") }, { 7200, QStringLiteral("2h") },
    };
    for (const auto &[seconds, expected] : cases)
        EXPECT_EQ(VudavHomeText::relativeAge(from, from.addingSeconds(seconds)), expected) << seconds;
}

TEST(VudavHomeText, turnTitleTakesTheTrimmedFirstLine)
{
    EXPECT_EQ(VudavHomeText::turnTitle(QStringLiteral("  Fix the login  \nand more")), QStringLiteral("Fix the login"));
    // Only the first line counts: when it is empty the fallback title is used, even though a later
    // line has text.
    EXPECT_EQ(VudavHomeText::turnTitle(QStringLiteral("\nsecond line only")), QStringLiteral("Live turn"));
    EXPECT_EQ(VudavHomeText::turnTitle(QString()), QStringLiteral("Live turn"));
    // Eighty user-perceived characters, not code units: a flag is two.
    const QString flags = QString(QStringLiteral("\U0001F1EB\U0001F1F7")).repeated(90);
    // Each flag is two code points and four UTF-16 units, so 80 flags hold 320 units. A cut at 80
    // units would keep just 20 flags.
    EXPECT_EQ(VudavHomeText::turnTitle(flags), QString(QStringLiteral("\U0001F1EB\U0001F1F7")).repeated(80));
}

TEST(VudavHomeText, todoProgressAndStepLine)
{
    // Done is "completed" or "done" in any case, never with spaces around it.
    const QList<SessionTodo> todos{ homeTodo(QStringLiteral("a"), QStringLiteral("Completed")),
                                    homeTodo(QStringLiteral("b"), QStringLiteral("DONE")),
                                    homeTodo(QStringLiteral("c"), QStringLiteral(" done")),
                                    homeTodo(QStringLiteral("d"), QStringLiteral("pending"), QStringLiteral("Doing d")) };
    const auto progress = VudavHomeText::todoProgress(todos);
    // Stops the test here if there is no progress, since the lines below dereference the optional.
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->done, 2);
    EXPECT_EQ(progress->total, 4);
    EXPECT_EQ(progress->active, QStringLiteral("c"));
    // The step is the done count plus one: 2 done gives step 3.
    EXPECT_EQ(VudavHomeText::stepLine(todos), QStringLiteral("step 3 of 4 \u00B7 c"));

    const QList<SessionTodo> allDone{ homeTodo(QStringLiteral("a"), QStringLiteral("done")),
                                      homeTodo(QStringLiteral("b"), QStringLiteral("done")),
                                      homeTodo(QStringLiteral("c"), QStringLiteral("completed")) };
    // With 3 of 3 done, adding one would give step 4, so the number is capped at the total and no
    // step name follows.
    EXPECT_EQ(VudavHomeText::stepLine(allDone), QStringLiteral("step 3 of 3"));
    EXPECT_EQ(VudavHomeText::stepLine({}), std::nullopt);
    EXPECT_EQ(VudavHomeText::stepLine({ homeTodo(QStringLiteral("x"), QStringLiteral("pending"), QStringLiteral("Doing x")) }),
              QStringLiteral("step 1 of 1 \u00B7 Doing x"));
}

TEST(VudavHomeText, inspectorLines)
{
    // No pinned skills means no line at all, even with 3 updates waiting.
    EXPECT_EQ(VudavHomeText::pinnedSkillsLine(0, 3), std::nullopt);
    EXPECT_EQ(VudavHomeText::pinnedSkillsLine(2, 0), QStringLiteral("2"));
    EXPECT_EQ(VudavHomeText::pinnedSkillsLine(2, 1), QStringLiteral("2 \u00B7 1 update"));
    EXPECT_EQ(VudavHomeText::pinnedSkillsLine(3, 2), QStringLiteral("3 \u00B7 2 updates"));
    EXPECT_EQ(VudavHomeText::connectorLine({}), std::nullopt);
    EXPECT_EQ(VudavHomeText::connectorLine({ QStringLiteral("GitHub"), QStringLiteral("Linear") }),
              QStringLiteral("GitHub \u00B7 Linear"));
    EXPECT_EQ(VudavHomeText::routineScheduleNote(QStringLiteral("   ")), QStringLiteral("No planned schedule"));
    EXPECT_EQ(VudavHomeText::routineScheduleNote(QStringLiteral(" weekdays 9:00 ")),
              QStringLiteral("Planned schedule (not automatic yet): weekdays 9:00"));

    // Amounts under 0.01 get four decimals so that small costs don't read as zero; from 0.01 on
    // there are two. Zero takes the four decimal form.
    const std::pair<double, QString> costs[] = { { 0, QStringLiteral("0.0000") }, { 0.0042, QStringLiteral("0.0042") },
                                                 { 0.01, QStringLiteral("0.01") }, { 1.5, QStringLiteral("1.50") } };
    for (const auto &[usd, expected] : costs)
        EXPECT_EQ(VudavHomeText::costText(usd), expected) << usd;

    const auto none = VudavHomeText::spendLines(std::nullopt, std::nullopt);
    EXPECT_EQ(none.headline, QStringLiteral("Unavailable"));
    EXPECT_EQ(none.detail, QStringLiteral("No usage served yet"));
    // Only the token total is set for the session and only the cost for the last turn, so the
    // headline must come from the first (2500 becomes "2.5k") and the detail's amount from the
    // second.
    TurnSpend session;
    session.totalTokens = 2500;
    TurnSpend last;
    last.costUSD = 0.004;
    const auto lines = VudavHomeText::spendLines(session, last);
    EXPECT_EQ(lines.headline, QStringLiteral("2.5k tokens"));
    EXPECT_EQ(lines.detail, QStringLiteral("this session \u00B7 last turn $0.0040"));
    // A last turn that is present but carries no cost adds nothing to the detail, just as if it
    // were absent.
    EXPECT_EQ(VudavHomeText::spendLines(session, TurnSpend{}).detail, QStringLiteral("this session"));
}

TEST(VudavHomeText, recentProjectsPutOpenedFirstThenNamesInCodePointOrder)
{
    // Opened ones newest first (equal dates keep list order), then the others
    // by plain code-point order: upper case before lower case.
    const QList<ProjectRecord> projects{ homeProject(QStringLiteral("beta")),
                                         homeProject(QStringLiteral("zeta")),
                                         homeProject(QStringLiteral("old"), 100),
                                         homeProject(QStringLiteral("Alpha")),
                                         homeProject(QStringLiteral("twinA"), 500),
                                         homeProject(QStringLiteral("twinB"), 500),
                                         homeProject(QStringLiteral("Zeta")) };
    // The limit of 100 exceeds the seven projects, so the whole order shows: the twins at 500,
    // "old" at 100, then the unopened names.
    EXPECT_EQ(homeNames(VudavHomeText::recentProjects(projects, 100)),
              (QStringList{ QStringLiteral("twinA"), QStringLiteral("twinB"), QStringLiteral("old"), QStringLiteral("Alpha"),
                            QStringLiteral("Zeta"), QStringLiteral("beta"), QStringLiteral("zeta") }));
    // A smaller limit cuts the list to that size.
    EXPECT_EQ(VudavHomeText::recentProjects(projects, 4).size(), 4);
    EXPECT_EQ(VudavHomeText::recentProjects({}, 4).size(), 0);

    const Date now = Date::fromReferenceSeconds(10000);
    EXPECT_EQ(VudavHomeText::openedLine(homeProject(QStringLiteral("n")), now), QStringLiteral("not opened yet"));
    EXPECT_EQ(VudavHomeText::openedLine(homeProject(QStringLiteral("n"), 10000 - 300), now), QStringLiteral("opened 5 min. ago"));
    // The age is 172820 seconds, two days and 20 seconds, and the remainder is dropped.
    EXPECT_EQ(VudavHomeText::openedLine(homeProject(QStringLiteral("n"), 10000 - 86400 * 2 - 20), now),
              QStringLiteral("opened 2 days ago"));
}

// The status line of each state the model makes is checked through the
// model, with the update section.
TEST(VudavMuseUpdateText, updatedLineNamesWhereFromOnlyWhenItDiffers)
{
    EXPECT_EQ(VudavMuseUpdateText::updatedLine(QStringLiteral("1.3.0"), QStringLiteral("1.4.0"), true),
              QStringLiteral("Updated Muse 1.3.0 \u2192 1.4.0. The runtime reconnected."));
    EXPECT_EQ(VudavMuseUpdateText::updatedLine(QStringLiteral("1.3.0"), QStringLiteral("1.4.0"), false),
              QStringLiteral("Updated Muse 1.3.0 \u2192 1.4.0."));
    // Three ways of having no useful old version: an absent value, a present but empty string, and
    // one equal to the new version. Each must give the shorter "Updated to" wording.
    for (const std::optional<QString> &from : { std::optional<QString>(), std::optional(QString()), std::optional(QStringLiteral("1.4.0")) })
        EXPECT_EQ(VudavMuseUpdateText::updatedLine(from, QStringLiteral("1.4.0"), true),
                  QStringLiteral("Updated to Muse 1.4.0. The runtime reconnected."));
}
