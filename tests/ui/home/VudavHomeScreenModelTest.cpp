// The home screen's view-model on a real model: what each section shows and
// what its buttons do, without a display.

#include "model/CommandTestSupport.h"
#include "model/LiveTestSupport.h"
#include "model/MuseLauncherStandIn.h"
#include "support/GitCommandHold.h"
#include "support/TestSupport.h"

#include "model/AppNotifications.h"
#include "model/VudavUserMessage.h"
#include "core/platform/UserAccount.h"
#include "ui/home/VudavHomeScreenModel.h"
#include "ui/home/VudavHomeText.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPromise>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Returns whether the condition came true before the time ran out, so callers can wrap it in
// ASSERT_TRUE. The default is five seconds; the test that drives two scripted turns passes 20000
// because its steps wait on the runtime's messages.
bool homeSpin(const std::function<bool()> &done, int ms = 5000)
{
    return spinEventsUntil(done, ms);
}

// The default project is a new id made at every call, so an item built without one belongs to no
// project of the model, and its card reads "Unknown project". Tests that need a working link pass
// the id of a project they added.
AttentionItem homeItem(AttentionItem::Kind kind, const QString &title, ProjectID project = Uuid::create())
{
    return AttentionItem{ Uuid::create(), kind, project, std::nullopt, std::nullopt, title };
}

// The decision fills two text fields and, behind a "c-" prefix, the id: "approved" gives
// "c-approved". Because the id differs from the decision, code that took one for the other would
// not match these choices.
ApprovalChoice homeChoice(const QString &decision)
{
    return ApprovalChoice{ QStringLiteral("c-") + decision, decision, decision, std::nullopt, false, std::nullopt };
}

// The command becomes the request's subject summary; leaving it out gives a card without a
// command. The tool defaults to "shell", so a test of the nameless fallback has to pass
// std::nullopt for both.
ApprovalRequest homeRequest(const QString &id, QList<ApprovalChoice> choices, std::optional<QString> command = std::nullopt,
                            std::optional<QString> tool = QStringLiteral("shell"))
{
    ApprovalRequest r;
    r.approvalId = id;
    r.toolName = std::move(tool);
    r.subjectSummary = std::move(command);
    r.choices = std::move(choices);
    return r;
}

// Takes one key out of every row and keeps the row order, so one comparison checks order and count
// together. A row without the key adds an empty string instead of being left out, which keeps the
// positions aligned with the rows.
QStringList homeField(const QVariantList &rows, const char *key)
{
    QStringList out;
    for (const QVariant &row : rows)
        out << row.toMap().value(QLatin1String(key)).toString();
    return out;
}

// A clock that stands at one instant the test chooses.
struct HomeStillClock : Clock
{
    Date now() const override { return at; }
    std::chrono::steady_clock::time_point monotonic() const override { return {}; }
    // The callback is dropped, so nothing scheduled on this clock fires. A test that uses it has
    // to read the screen directly and cannot wait for a timed refresh.
    TimerId schedule(Duration, std::function<void()>) override { return 0; }
    void cancel(TimerId) override { }
    Date at;
};

// Joins the screen to a command fixture's model. The base is built first, so the model exists when
// the constructor hands it over, and the screen is destroyed before the model it points at.
struct HomeFixture : CommandFixture
{
    HomeFixture() { screen.setModelObject(model.get()); }

    // The zone is fixed to UTC, so texts that depend on the time of day do not vary with the
    // machine that runs the tests.
    VudavHomeScreenModel screen{ nullptr, QTimeZone::utc() };
};

} // namespace

TEST(VudavHomeScreenModel, greetingReadsTheClockZoneAndAccountName)
{
    CommandFixture f;
    // The name of the account the tests run as, from its password entry.
    const std::optional<QString> first = VudavHomeText::firstName(UserAccount::fullName());
    // The expected suffix comes from the same helper the greeting is checked against, so the test
    // holds on accounts with and without a usable name: a first name of Sam gives ", Sam", none
    // gives an empty suffix.
    const QString name = first ? QStringLiteral(", ") + *first : QString();
    // 11:30 UTC is afternoon two hours east.
    const struct
    {
        int utcHour;
        // Seconds east of UTC, as QTimeZone's offset constructor takes them. The first two rows
        // share one instant and differ in this value alone, so a greeting that ignored the zone
        // would fail one of them.
        int eastSeconds;
        const char *greeting;
    } cases[] = { { 11, 0, "Good morning" }, { 11, 2 * 3600, "Good afternoon" }, { 20, 0, "Good evening" } };
    for (const auto &c : cases) {
        HomeStillClock still;
        still.at = Date::fromQDateTime(QDateTime(QDate(2026, 12, 14), QTime(c.utcHour, 30), QTimeZone::utc()));
        // A new screen for every row, because the zone is given at construction. The clock is
        // declared before the screen and so outlives it.
        VudavHomeScreenModel screen(&still, QTimeZone(c.eastSeconds));
        screen.setModelObject(f.model.get());
        EXPECT_EQ(screen.greeting(), QString::fromLatin1(c.greeting) + name) << c.utcHour << " " << c.eastSeconds;
    }
}

// The system's zone changes while the screen exists (a trip, a manual
// change): the greeting follows the zone the system has now.
TEST(VudavHomeScreenModel, greetingFollowsAZoneChangedWhileItRuns)
{
    // The value and its presence are saved separately, since qgetenv returns an empty array both
    // for an unset variable and for an empty one. Restoring has to tell the two apart.
    const QByteArray before = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "UTC");
    {
        // The inner block ends the screen and the fixture before TZ is put back, so neither of
        // them sees the restored zone.
        CommandFixture f;
        HomeStillClock still;
        still.at = Date::fromQDateTime(QDateTime(QDate(2026, 12, 14), QTime(10, 30), QTimeZone::utc()));
        // No zone is passed here, unlike in the other greeting test. That is what makes the screen
        // follow the system's zone instead of a fixed one.
        VudavHomeScreenModel screen(&still);
        screen.setModelObject(f.model.get());
        const std::optional<QString> first = VudavHomeText::firstName(UserAccount::fullName());
        const QString name = first ? QStringLiteral(", ") + *first : QString();
        EXPECT_EQ(screen.greeting(), QStringLiteral("Good morning") + name);
        // Tokyo is nine hours ahead, so the same 10:30 UTC reads 19:30 there. The clock has not
        // moved and nothing tells the screen about the change: the next call to greeting() has to
        // look the zone up again.
        qputenv("TZ", "Asia/Tokyo");
        EXPECT_EQ(screen.greeting(), QStringLiteral("Good evening") + name);
        // A zone nobody knows reads as UTC, as the window's clock times do.
        qputenv("TZ", "Nowhere/Invalid");
        EXPECT_EQ(screen.greeting(), QStringLiteral("Good morning") + name);
    }
    if (hadZone)
        qputenv("TZ", before);
    else
        qunsetenv("TZ");
}

TEST(VudavHomeScreenModel, subheadingCountsNeedsRunningAndFailures)
{
    HomeFixture f;
    // With no need, no run and no failure the line is a sentence of its own. Once something
    // counts, the parts with a zero count are left out, as the missing runs part shows in the next
    // expectation.
    EXPECT_EQ(f.screen.subheading(), QStringLiteral("Nothing needs you right now."));
    // A failed run counts as a need and as a failure.
    f.model->setAttentionLedger({ homeItem(AttentionItem::Kind::FailedWork, QStringLiteral("build")) });
    EXPECT_EQ(f.screen.subheading(), QStringLiteral("1 thing needs you \u00B7 1 failure to review"));
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    f.model->setObservedAgents({ ObservedAgent{ QStringLiteral("a1"), std::nullopt, QStringLiteral("running"), QStringLiteral("one"), {} },
                                 ObservedAgent{ QStringLiteral("a2"), std::nullopt, QStringLiteral("completed"), QStringLiteral("two"), {} } });
    // The live turn counts one and the running agent a1 counts one. The completed agent a2 adds
    // nothing, although it is still in the observed list.
    EXPECT_EQ(f.screen.runningCount(), 2);
    EXPECT_EQ(f.screen.subheading(), QStringLiteral("1 thing needs you \u00B7 2 runs in progress \u00B7 1 failure to review"));
}

TEST(VudavHomeScreenModel, sectionsFollowTheModelOncePerTurn)
{
    HomeFixture f;
    int changes = 0;
    // Counts the signals, not the rows: the two model changes that follow happen before the event
    // loop runs again and have to reach the view as a single change.
    QObject::connect(&f.screen, &VudavHomeScreenModel::runningChanged, [&] { ++changes; });
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    f.model->setLiveTurnRequest(QStringLiteral("Fix it"));
    ASSERT_TRUE(homeSpin([&] { return changes > 0; }));
    // The wait above stops at the first signal. This extra pass gives a second queued one the
    // chance to arrive; without it the count of one could be read too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.screen.runningRows().size(), 1);
}

TEST(VudavHomeScreenModel, newTaskNeedsOneProjectOrASelection)
{
    // No project, then two unselected projects: refused before any call.
    HomeFixture f;
    f.screen.newTask();
    EXPECT_EQ(f.screen.errorMessage(), QStringLiteral("Add a project first — chats belong to a project."));
    f.addOutsideRepository(QStringLiteral("alpha"));
    f.addOutsideRepository(QStringLiteral("beta"));
    f.screen.newTask();
    // Adding the two projects selected neither, and with more than one the screen does not pick
    // for the person. The wording changes from "Add" to "Select" because projects now exist.
    EXPECT_EQ(f.screen.errorMessage(), QStringLiteral("Select a project first — chats belong to a project."));
    // A refusal must not move the window either, so no destination may be waiting after both
    // presses.
    EXPECT_FALSE(f.model->pendingDestinationRequest());

    // Exactly one project: it is selected, a chat is made and the window goes to it.
    HomeFixture one;
    const ProjectRecord only = one.addOutsideRepository(QStringLiteral("solo"));
    one.screen.newTask();
    // The destination request is the one thing waited for. The selection, the empty error and the
    // single chat are read straight after it, so they have to be in place by the time the window
    // is sent to the projects screen.
    ASSERT_TRUE(homeSpin([&] { return one.model->pendingDestinationRequest().has_value(); }))
            << one.screen.errorMessage().toStdString();
    EXPECT_EQ(one.model->selectedID(), only.id);
    EXPECT_EQ(one.model->pendingDestinationRequest(), SidebarDestination::projects);
    EXPECT_EQ(one.screen.errorMessage(), QString());
    EXPECT_EQ(one.model->chatThreads().size(), 1);
}

TEST(VudavHomeScreenModel, openingAProjectShowsTheProjectsScreenOrSaysWhy)
{
    HomeFixture f;
    AppNotificationCenter center;
    f.screen.setNotificationsObject(&center);
    QStringList shown;
    // The destination arrives as a QVariant and is recorded as text, so the list shows both where
    // the window was sent and how many times.
    QObject::connect(&center, &AppNotificationCenter::showScreen, [&](const QVariant &o) { shown << o.toString(); });
    const ProjectRecord p = f.addOutsideRepository(QStringLiteral("alpha"));
    f.screen.openProject(p.id.text());
    ASSERT_TRUE(homeSpin([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{ QStringLiteral("projects") });
    EXPECT_EQ(f.model->selectedID(), p.id);

    // A well-formed id that no project has, so the request gets as far as the open itself and
    // fails there. The reason follows the fixed prefix, and only the prefix is compared.
    f.screen.openProject(Uuid::create().text());
    ASSERT_TRUE(homeSpin([&] { return !f.screen.errorMessage().isEmpty(); }));
    EXPECT_TRUE(f.screen.errorMessage().startsWith(QStringLiteral("Could not open project: "))) << f.screen.errorMessage().toStdString();
    // The count is still the one from the successful open: a failed open reports its error and
    // does not switch the screen.
    EXPECT_EQ(shown.size(), 1);
}

TEST(VudavHomeScreenModel, tilesAndRecentProjects)
{
    HomeFixture f;
    QVariantList tiles = f.screen.tiles();
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[0].toMap().value("accessibleName"), QStringLiteral("Running: 0, Nothing in flight"));
    EXPECT_EQ(tiles[0].toMap().value("tint"), QStringLiteral("secondaryText"));
    // Before any spend is known the third tile shows a dash, not a zero, and there is no cost tile
    // at all.
    EXPECT_EQ(tiles[2].toMap().value("value"), QStringLiteral("\u2014"));

    TurnSpend spend;
    spend.totalTokens = 2500000;
    f.model->setSessionSpend(spend);
    EXPECT_EQ(f.screen.tiles().size(), 3);
    EXPECT_EQ(f.screen.tiles()[2].toMap().value("value"), QStringLiteral("2.5M"));
    // A cost of zero that was reported differs from no cost: it brings the fourth tile, written
    // with four decimals. The earlier spend had tokens but no cost, so the tiles stayed at three.
    spend.costUSD = 0.0;
    f.model->setSessionSpend(spend);
    tiles = f.screen.tiles();
    ASSERT_EQ(tiles.size(), 4);
    EXPECT_EQ(tiles[3].toMap().value("value"), QStringLiteral("0.0000"));
    f.model->setAttentionLedger({ homeItem(AttentionItem::Kind::BlockedWork, QStringLiteral("a")),
                                  homeItem(AttentionItem::Kind::BlockedWork, QStringLiteral("b")) });
    EXPECT_EQ(f.screen.tiles()[1].toMap().value("accessibleName"), QStringLiteral("Needs you: 2, waiting on you"));

    // Four projects: four cards and no caption; five: four and "5 in all".
    QList<ProjectRecord> projects;
    // These four have no opening time, so they fill the cards without any of them being recent.
    for (int i = 0; i < 4; ++i) {
        ProjectRecord p;
        p.id = Uuid::create();
        p.displayName = QStringLiteral("p%1").arg(i);
        projects << p;
    }
    f.model->setProjects(projects);
    EXPECT_EQ(f.screen.recentProjects().size(), 4);
    EXPECT_EQ(f.screen.recentCaption(), QString());
    ProjectRecord opened;
    opened.id = Uuid::create();
    opened.displayName = QStringLiteral("zz-opened");
    // The project is appended last and its name sorts after p0 to p3, so the opening time is the
    // one thing that can put it first. It pushes one unopened project off the four cards, while
    // the caption still counts five.
    opened.lastOpenedAt = f.clock.now();
    projects << opened;
    f.model->setProjects(projects);
    EXPECT_EQ(f.screen.recentProjects().size(), 4);
    EXPECT_EQ(f.screen.recentCaption(), QStringLiteral("5 in all"));
    EXPECT_EQ(f.screen.recentProjects().first().toMap().value("name"), QStringLiteral("zz-opened"));
    EXPECT_EQ(f.screen.recentProjects().last().toMap().value("openedLine"), QStringLiteral("not opened yet"));
}

TEST(VudavHomeScreenModel, ledgerCardsFollowKindOrderNewestFirst)
{
    HomeFixture f;
    EXPECT_TRUE(f.screen.attentionEmpty());
    // The ledger is kept oldest first; completed, cancelled and the two
    // live kinds never get a card.
    using K = AttentionItem::Kind;
    // The entries are mixed on purpose: neither ledger order nor its plain reverse gives the
    // expected cards. The two FailedWork entries test the order inside one kind.
    f.model->setAttentionLedger({ homeItem(K::ReadyForReview, QStringLiteral("review")),
                                  homeItem(K::FailedWork, QStringLiteral("old failure")),
                                  homeItem(K::CompletedWork, QStringLiteral("finished")),
                                  homeItem(K::PendingApproval, QStringLiteral("stale approval")),
                                  homeItem(K::InterruptedWork, QStringLiteral("interrupted")),
                                  homeItem(K::FailedWork, QStringLiteral("new failure")),
                                  homeItem(K::PendingUserInput, QStringLiteral("stale question")),
                                  homeItem(K::CancelledWork, QStringLiteral("cancelled")),
                                  homeItem(K::FailedVerification, QStringLiteral("lint")),
                                  homeItem(K::BlockedWork, QStringLiteral("blocked")) });
    // Kinds come in a fixed order: blocked, failed check, failed run, interrupted, ready for
    // review. Inside a kind the later ledger entry leads, so "new failure" stands before "old
    // failure". Of the ten entries six get a card.
    EXPECT_EQ(homeField(f.screen.ledgerCards(), "detail"),
              (QStringList{ QStringLiteral("blocked"), QStringLiteral("lint"), QStringLiteral("new failure"),
                            QStringLiteral("old failure"), QStringLiteral("interrupted"), QStringLiteral("review") }));
    EXPECT_FALSE(f.screen.attentionEmpty());
    const QVariantMap blocked = f.screen.ledgerCards().first().toMap();
    EXPECT_EQ(blocked.value("accessibleName"), QStringLiteral("Work blocked: blocked"));
    // homeItem gave the entry a project id the model does not know; the card is still shown, with
    // this text in place of a name.
    EXPECT_EQ(blocked.value("project"), QStringLiteral("Unknown project"));
    EXPECT_EQ(blocked.value("fixable"), false);

    // The activity lists the finished and cancelled ones, cancelled first.
    const QVariantList activity = f.screen.activityRows();
    // The activity has no kind order: "cancelled" was added to the ledger after "finished", so it
    // comes first.
    EXPECT_EQ(homeField(activity, "title"), (QStringList{ QStringLiteral("cancelled"), QStringLiteral("finished") }));
    EXPECT_EQ(activity[0].toMap().value("accessibleName"), QStringLiteral("cancelled \u2014 Cancelled"));
    EXPECT_EQ(activity[1].toMap().value("accessibleName"), QStringLiteral("finished \u2014 Succeeded"));
    // The row of a run that succeeded does not spell its outcome out, but the accessible name
    // still does, so a screen reader gets the word.
    EXPECT_EQ(activity[1].toMap().value("showsWord"), false);

    f.model->setAttentionLedger({ homeItem(K::CompletedWork, QStringLiteral("done")), homeItem(K::CancelledWork, QStringLiteral("gone")) });
    EXPECT_TRUE(f.screen.ledgerCards().isEmpty());
    // A ledger that holds nothing but finished and cancelled work is not empty, yet nothing in it
    // asks for the person. The empty state follows the cards, not the ledger's size.
    EXPECT_TRUE(f.screen.attentionEmpty());
}

TEST(VudavHomeScreenModel, askToFixWaitsForTheRuntimeAndAnyTurn)
{
    struct Case
    {
        bool connected;
        bool turnId;
        bool starting;
        bool enabled;
        const char *help;
    };
    // The first row has two reasons at once, no connection and a live turn, and shows which help
    // text wins: the connection comes first. The last row is the single one with nothing in the
    // way.
    const Case cases[] = {
        { false, true, false, false, "Connect the runtime first" },
        { true, true, false, false, "A live turn is already running" },
        // A turn that is starting has no id yet; fixing now would be refused.
        { true, false, true, false, "A live turn is already running" },
        { true, false, false, true, "Send a turn to fix this check" },
    };
    for (const Case &c : cases) {
        HomeFixture f;
        // The project has to be one the model knows, since a failed check is fixable only while
        // its project exists.
        const ProjectRecord project = f.addAndLoad(QStringLiteral("shop"));
        f.model->setAttentionLedger({ homeItem(AttentionItem::Kind::FailedVerification, QStringLiteral("lint"), project.id) });
        f.model->setRuntimeConnected(c.connected);
        f.model->setLiveTurnId(c.turnId ? std::optional(QStringLiteral("turn-1")) : std::nullopt);
        f.model->setLiveTurnStarting(c.starting);
        const QVariantMap card = f.screen.ledgerCards().first().toMap();
        // Whether the card offers a fix depends on the entry and its project, so it stays true in
        // every row. Whether the button can be pressed now is the separate fixEnabled value.
        EXPECT_EQ(card.value("fixable"), true);
        EXPECT_EQ(card.value("fixEnabled"), c.enabled) << c.help;
        EXPECT_EQ(card.value("fixHelp"), QString::fromLatin1(c.help));
        if (!c.enabled) {
            // A press that slips through changes nothing.
            f.screen.askToFix(card.value("id").toString());
            QCoreApplication::processEvents();
            // An empty request shows that no turn was begun, so the slot checks the conditions
            // itself and does not rely on the disabled button.
            EXPECT_EQ(f.model->liveTurnRequest(), QString());
        }
    }
}

TEST(VudavHomeScreenModel, dismissingALedgerEntryRemovesItAndOpeningAMissingProjectSaysSo)
{
    HomeFixture f;
    const AttentionItem item = homeItem(AttentionItem::Kind::BlockedWork, QStringLiteral("stuck"));
    f.model->setAttentionLedger({ item });
    f.screen.openLedgerItem(item.id.text());
    // The entry's project id is unknown to the model, so opening it fails, and the reason goes to
    // the attention section's own error rather than to the header's.
    ASSERT_TRUE(homeSpin([&] { return !f.screen.attentionError().isEmpty(); }));
    EXPECT_TRUE(f.screen.attentionError().startsWith(QStringLiteral("Could not open item: ")));
    // The cursor moves to the entry although opening it failed: it records which entry was last
    // gone to, not which one was reached.
    EXPECT_EQ(f.model->lastAttentionCursor(), item.id);

    f.screen.dismissLedgerItem(item.id.text());
    ASSERT_TRUE(homeSpin([&] { return f.model->attentionLedger().isEmpty(); }));
    // A second press finds nothing and reports nothing new.
    f.screen.dismissAttentionError();
    // The old error was cleared just before this call, so any text found afterwards could only
    // come from the second dismissal. The id no longer matches an entry, and that counts as
    // nothing to do.
    f.screen.dismissLedgerItem(item.id.text());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.screen.attentionError(), QString());
}

// A failed check offers a fix in place of Dismiss. Once its project is
// removed the fix can only fail, as Open does, and nothing else ever takes
// the card away: it is dismissed like any other entry instead.
TEST(VudavHomeScreenModel, aFailedCheckOfARemovedProjectCanBeDismissed)
{
    HomeFixture f;
    const ProjectRecord project = f.addAndLoad(QStringLiteral("shop"));
    const AttentionItem item = homeItem(AttentionItem::Kind::FailedVerification, QStringLiteral("lint"), project.id);
    f.model->setAttentionLedger({ item });
    f.model->setRuntimeConnected(true);
    EXPECT_EQ(f.screen.ledgerCards().first().toMap().value("fixable"), true);

    // Removing the project leaves its ledger entry behind. The entry keeps an id that no longer
    // leads to a project, which is why the card stays but loses its name and its fix.
    wait(f.model->removeProject(project.id, CommandOrigin::Sidebar, Uuid::create(), std::nullopt));
    const QVariantMap card = f.screen.ledgerCards().first().toMap();
    EXPECT_EQ(card.value("project"), QStringLiteral("Unknown project"));
    EXPECT_EQ(card.value("fixable"), false);

    // This is the same call the other entries use. It needs neither a project nor a runtime, so it
    // still works once the fix is gone.
    f.screen.dismissLedgerItem(item.id.text());
    ASSERT_TRUE(homeSpin([&] { return f.model->attentionLedger().isEmpty(); }));
    EXPECT_TRUE(f.screen.attentionEmpty());
}

TEST(VudavHomeScreenModel, approvalCardButtonsFollowTheChoicesOffered)
{
    struct Case
    {
        const char *name;
        QList<ApprovalChoice> choices;
        bool denyEnabled;
        // True when a broader decision such as "approvedForSession" is on offer, which the card
        // does not send itself but leaves to the task. It is independent of denyEnabled: the
        // second row has both.
        bool taskDecision;
        bool allowEnabled;
        const char *denyHelp;
        const char *allowHelp;
    };
    const QString approved = QStringLiteral("approved");
    const QString denied = QStringLiteral("denied");
    // The rows show what counts for each button: "abort" is enough for Deny, while Allow needs a
    // plain "approved". "approvedForSession" does not enable Allow, as that would grant more than
    // one call. A missing choice disables its button and changes the help to say so.
    const Case cases[] = {
        { "allow and deny", { homeChoice(approved), homeChoice(denied) }, true, false, true, "Refuse this call", "Allow this call once" },
        { "deny and broader", { homeChoice(denied), homeChoice(QStringLiteral("approvedForSession")) }, true, true, false,
          "Refuse this call", "The runtime offered no approval choice" },
        { "abort only", { homeChoice(QStringLiteral("abort")) }, true, false, false, "Refuse this call",
          "The runtime offered no approval choice" },
        { "no choices", {}, false, false, false, "The runtime offered no refusal choice", "The runtime offered no approval choice" },
    };
    for (const Case &c : cases) {
        HomeFixture f;
        f.model->setPendingApprovals({ homeRequest(QStringLiteral("ap-1"), c.choices, std::nullopt, std::nullopt) });
        const QVariantMap card = f.screen.approvalCards().first().toMap();
        // With neither a command nor a tool name the card falls back to this text, so the detail
        // line is not blank.
        EXPECT_EQ(card.value("detail"), QStringLiteral("tool call")) << c.name;
        EXPECT_EQ(card.value("hasCommand"), false) << c.name;
        EXPECT_EQ(card.value("denyEnabled"), c.denyEnabled) << c.name;
        EXPECT_EQ(card.value("taskDecision"), c.taskDecision) << c.name;
        EXPECT_EQ(card.value("allowEnabled"), c.allowEnabled) << c.name;
        EXPECT_EQ(card.value("denyHelp"), QString::fromLatin1(c.denyHelp)) << c.name;
        EXPECT_EQ(card.value("allowHelp"), QString::fromLatin1(c.allowHelp)) << c.name;
        EXPECT_EQ(card.value("project"), QString()) << c.name;
    }
}

TEST(VudavHomeScreenModel, aToolsNameShowsItsHiddenCharactersOnTheCardThatAllowsIt)
{
    // A server names its own tools; a right-to-left override in one would
    // show another tool on the card that allows it in one click.
    LiveFixture f;
    f.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    VudavHomeScreenModel screen;
    screen.setModelObject(f.model.get());
    f.selectProjectWithChat(QStringLiteral("alpha"));
    f.scenario(R"({"on": {"turn/start": {"after": [
          {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
          {"notify": "approval/request", "params": {"approvalId": "tool", "sessionId": "${params.sessionId}", "turnId": "${turnId}",
             "toolName": "mcp__notes__\u202Eetirw_daer", "subject": {"kind": "mcp", "path": "notes/today.md"},
             "availableChoices": [{"choiceId": "once", "decision": "approved", "label": "Allow once"},
                                  {"choiceId": "deny", "decision": "denied", "label": "Deny"}]}}]}}})");
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    // An empty string means the send was accepted. The approval itself arrives later as a
    // notification, so it is waited for separately.
    EXPECT_EQ(wait(f.model->sendChatLive(QStringLiteral("go"), ChatSendOptions{})), QString());
    ASSERT_TRUE(spinEventsUntil([&] { return screen.approvalCards().size() == 1; }));
    // The override is written out as its code point at the place where it stood, and the letters
    // around it keep their stored order. Dropping it silently would hide that the name held one.
    EXPECT_EQ(screen.approvalCards().first().toMap().value("detail"), QStringLiteral("mcp__notes__⟨U+202E⟩etirw_daer"));
}

TEST(VudavHomeScreenModel, aLongCommandLocksAllowUntilShownOnce)
{
    struct Case
    {
        QString command;
        bool locked;
    };
    // The limits are 96 characters in a line and three lines: exactly 96 and exactly three stay
    // open, 97 or four lock. In the last row a first line of 96 plus its break mark makes 97, so
    // it locks with only two lines.
    const Case cases[] = {
        { QString(96, QLatin1Char('x')), false },
        { QStringLiteral("ls\npwd\nid"), false },
        { QString(97, QLatin1Char('x')), true },
        { QStringLiteral("a\nb\nc\nd"), true },
        // The line break's mark counts towards its line.
        { QString(96, QLatin1Char('x')) + QStringLiteral("\nls"), true },
    };
    for (const Case &c : cases) {
        HomeFixture f;
        const QList<ApprovalChoice> choices{ homeChoice(QStringLiteral("approved")), homeChoice(QStringLiteral("denied")) };
        f.model->setPendingApprovals({ homeRequest(QStringLiteral("ap-1"), choices, c.command) });
        QVariantMap card = f.screen.approvalCards().first().toMap();
        EXPECT_EQ(card.value("allowEnabled"), !c.locked) << c.command.toStdString();
        // A short command is visible in full from the start, so there is nothing to reveal and the
        // remaining steps do not apply.
        if (!c.locked)
            continue;
        EXPECT_EQ(card.value("allowHelp"), QStringLiteral("Show the full command first"));
        // A click on the locked button sends nothing.
        f.screen.allowApproval(QStringLiteral("ap-1"));
        // A decision on its way would put its id in this set, so an empty set shows the click
        // stopped at the screen.
        EXPECT_TRUE(f.model->decidingApprovalIds().isEmpty());
        f.screen.revealApproval(QStringLiteral("ap-1"));
        card = f.screen.approvalCards().first().toMap();
        EXPECT_EQ(card.value("allowEnabled"), true);
        EXPECT_EQ(card.value("allowHelp"), QStringLiteral("Allow this call once"));
        // A new request in its place starts locked again.
        f.model->setPendingApprovals({ homeRequest(QStringLiteral("ap-2"), choices, c.command) });
        // The command is the same text as before, so only the new approval id can explain the
        // lock: having seen one request's command does not carry over to the next.
        EXPECT_EQ(f.screen.approvalCards().first().toMap().value("allowEnabled"), false);
    }
}

TEST(VudavHomeScreenModel, aDecisionInFlightDisablesDenyAndAllowButNotOpen)
{
    HomeFixture f;
    f.model->setPendingApprovals({ homeRequest(QStringLiteral("ap-1"), { homeChoice(QStringLiteral("approved")), homeChoice(QStringLiteral("denied")) }),
                                   homeRequest(QStringLiteral("ap-2"), { homeChoice(QStringLiteral("approvedForSession")) }) });
    // Marks both requests as being decided without sending anything, so the cards can be read in
    // that state for as long as the test needs.
    f.model->setDecidingApprovalIds({ QStringLiteral("ap-1"), QStringLiteral("ap-2") });
    const QVariantList cards = f.screen.approvalCards();
    EXPECT_EQ(cards[0].toMap().value("denyEnabled"), false);
    EXPECT_EQ(cards[0].toMap().value("allowEnabled"), false);
    // The help still describes what the button does: a decision in flight disables it without
    // claiming that the choice was not offered.
    EXPECT_EQ(cards[0].toMap().value("allowHelp"), QStringLiteral("Allow this call once"));
    // The broader choice keeps its way to the task open while the quick buttons are off.
    EXPECT_EQ(cards[1].toMap().value("taskDecision"), true);
    // No chat is known for the request: Open to decide says so in the banner.
    f.screen.openApprovalTask(QStringLiteral("ap-2"));
    EXPECT_EQ(f.screen.attentionError(),
              QStringLiteral("This approval's chat could not be identified. Reopen its task to decide."));
}

TEST(VudavHomeScreenModel, userInputPlanAndHandoffCards)
{
    HomeFixture f;
    UserInputPrompt first;
    first.userInputId = QStringLiteral("q-1");
    first.questions = { UserInputQuestion{ {}, {}, QStringLiteral("Which branch?") }, UserInputQuestion{ {}, {}, QStringLiteral("Second?") } };
    UserInputPrompt tool;
    tool.userInputId = QStringLiteral("q-2");
    tool.toolName = QStringLiteral("ask");
    UserInputPrompt bare;
    bare.userInputId = QStringLiteral("q-3");
    f.model->setPendingUserInputs({ first, tool, bare });
    // The detail takes the first question's text, else the tool's name, else "Model question". The
    // second question of q-1 does not appear, and a prompt with neither still gets a readable
    // card.
    EXPECT_EQ(homeField(f.screen.userInputCards(), "detail"),
              (QStringList{ QStringLiteral("Which branch?"), QStringLiteral("ask"), QStringLiteral("Model question") }));
    EXPECT_EQ(f.screen.userInputCards().first().toMap().value("canOpen"), false);

    const ProjectRecord project = f.addOutsideRepository(QStringLiteral("alpha"));
    PendingPlan plan;
    plan.id = Uuid::create();
    plan.request = QStringLiteral("Refactor");
    plan.projectKey = project.id.text();
    // 7200 seconds before the fixture's present moment, which the tag shows as "2h" after the
    // project's name.
    plan.createdAt = f.clock.now().addingSeconds(-7200);
    f.model->setPendingPlan(plan);
    EXPECT_EQ(f.screen.planCard().value("tag"), QStringLiteral("alpha \u00B7 2h"));
    EXPECT_EQ(f.screen.planCard().value("reviewing"), false);
    f.screen.togglePlanReview();
    EXPECT_EQ(f.screen.planCard().value("reviewing"), true);
    plan.projectKey = QStringLiteral("not a uuid");
    f.model->setPendingPlan(plan);
    // A key that is not an id leads to no project, and then the whole tag is blank: the age is not
    // shown alone, although the plan still has its creation time.
    EXPECT_EQ(f.screen.planCard().value("tag"), QString());
    f.screen.askDiscardPlan();
    EXPECT_EQ(f.screen.planCard().value("confirmingDiscard"), true);
    // The discard happens within the call, so the plan can be checked without waiting. An answer
    // counts only after askDiscardPlan() has opened the question.
    f.screen.answerDiscardPlan(true);
    EXPECT_FALSE(f.model->pendingPlan());
    EXPECT_TRUE(f.screen.planCard().isEmpty());

    ApprovedPlanHandoff handoff;
    handoff.projectKey = QStringLiteral("nope");
    handoff.title = QStringLiteral("Ship it");
    f.model->setApprovedPlanHandoff(handoff);
    EXPECT_EQ(f.screen.handoffCard().value("title"), QStringLiteral("Approved plan not sent"));
    f.model->setPlanHandoffRetrying(true);
    // While a retry is running the hand-off must not be dropped under it, so Stop is off until the
    // retry ends.
    EXPECT_EQ(f.screen.handoffCard().value("stopEnabled"), false);
    // The key "nope" names no project, so there is no task to go to. The refusal appears in the
    // attention error, behind the prefix for opening an approved plan.
    f.screen.openHandoffTask();
    EXPECT_EQ(f.screen.attentionError(),
              QStringLiteral("Could not open approved plan: The approved plan's task changed before dispatch. Open its "
                             "original task and inspect the handoff."));
    // The same hand-off in another stage changes the title from "not sent" to one that asks for a
    // check: here it is not known whether the plan already ran.
    handoff.stage = ApprovedPlanHandoff::Stage::dispatchUncertain;
    f.model->setApprovedPlanHandoff(handoff);
    EXPECT_EQ(f.screen.handoffCard().value("title"), QStringLiteral("Check approved plan execution"));
}

// A confirmation belongs to the plan or hand-off it was asked about. When
// that one goes while the question is open (approved or settled elsewhere),
// the next plan or hand-off is not met by the question, and a late answer
// drops nothing; a hand-off that only changes stage keeps its question.
TEST(VudavHomeScreenModel, aConfirmationEndsWithThePlanOrHandoffItWasAskedAbout)
{
    HomeFixture f;
    PendingPlan asked;
    asked.id = Uuid::create();
    asked.request = QStringLiteral("Refactor");
    f.model->setPendingPlan(asked);
    f.screen.askDiscardPlan();
    ASSERT_EQ(f.screen.planCard().value("confirmingDiscard"), true);
    f.model->setPendingPlan(std::nullopt);
    PendingPlan next = asked;
    // A copy with a new id is a different plan. The id ties the question to its plan, so it has to
    // differ here for the question to end.
    next.id = Uuid::create();
    next.request = QStringLiteral("Rename");
    f.model->setPendingPlan(next);
    EXPECT_EQ(f.screen.planCard().value("confirmingDiscard"), false);
    // The answer comes after the plan it was meant for has gone. If it were applied to whatever
    // plan is pending, it would discard "Rename", which nobody was asked about.
    f.screen.answerDiscardPlan(true);
    ASSERT_TRUE(f.model->pendingPlan());
    EXPECT_EQ(f.model->pendingPlan()->id, next.id);

    ApprovedPlanHandoff handoff;
    handoff.id = Uuid::create();
    handoff.title = QStringLiteral("Ship it");
    f.model->setApprovedPlanHandoff(handoff);
    f.screen.askStopTracking();
    // Only the stage changes and the id stays, so this is still the hand-off the question was
    // about, and the question must remain open.
    handoff.stage = ApprovedPlanHandoff::Stage::dispatchUncertain;
    f.model->setApprovedPlanHandoff(handoff);
    EXPECT_EQ(f.screen.handoffCard().value("confirmingStop"), true);
    f.model->setApprovedPlanHandoff(std::nullopt);
    ApprovedPlanHandoff later = handoff;
    later.id = Uuid::create();
    later.title = QStringLiteral("Ship the next");
    f.model->setApprovedPlanHandoff(later);
    EXPECT_EQ(f.screen.handoffCard().value("confirmingStop"), false);
    // As with the plan, a yes given now belongs to the hand-off that left. The later one must
    // still be tracked afterwards, which its id confirms.
    f.screen.answerStopTracking(true);
    ASSERT_TRUE(f.model->approvedPlanHandoff());
    EXPECT_EQ(f.model->approvedPlanHandoff()->id, later.id);
}

// A plan-mode error reaches the person on the plan card's screen as it comes:
// each new text is announced once, one already there when the card appears
// only shows, and without a plan to approve there is no card to speak for.
TEST(VudavHomeScreenModel, thePlanCardAnnouncesEachNewPlanModeError)
{
    HomeFixture f;
    QStringList heard;
    QObject::connect(&f.screen, &VudavHomeScreenModel::announce, [&](const QString &text) { heard << text; });
    // The condition is never true, so this runs events for its full 50 milliseconds. It serves to
    // show that something was not announced, where there is no event to wait for.
    const auto settle = [] { spinEventsUntil([] { return false; }, 50); };

    f.model->setPlanModeError(QStringLiteral("Before any plan."));
    settle();
    PendingPlan plan;
    plan.id = Uuid::create();
    plan.request = QStringLiteral("Refactor");
    f.model->setPendingPlan(plan);
    settle();
    EXPECT_EQ(f.screen.planCard().value("error"), QStringLiteral("Before any plan."));
    // The error was there before the plan, so the card shows it but does not speak it: the person
    // meets it by reading the card.
    EXPECT_TRUE(heard.isEmpty());

    f.model->setPlanModeError(QStringLiteral("Reconnect the runtime first — approval executes the plan live."));
    ASSERT_TRUE(homeSpin([&] { return !heard.isEmpty(); }));
    // Clearing the error and letting the screen notice makes the next, identical text a new one.
    // Without the pause the clearing and the setting could fall into one update, and the repeat
    // would look like no change.
    f.model->setPlanModeError(std::nullopt);
    settle();
    f.model->setPlanModeError(QStringLiteral("Reconnect the runtime first — approval executes the plan live."));
    ASSERT_TRUE(homeSpin([&] { return heard.size() == 2; }));
    f.model->setPendingPlan(std::nullopt);
    settle();
    f.model->setPlanModeError(QStringLiteral("No card to speak for this."));
    settle();
    // Two announcements in all, both with the "Error: " prefix: neither the text set before the
    // plan nor the one set after it went is among them.
    EXPECT_EQ(heard, (QStringList{ QStringLiteral("Error: Reconnect the runtime first — approval executes the plan live."),
                                   QStringLiteral("Error: Reconnect the runtime first — approval executes the plan live.") }));
}

// The live turn row's error is that turn's: the next turn's row starts without it.
TEST(VudavHomeScreenModel, aLiveTurnRowsErrorGoesWithItsTurn)
{
    HomeFixture f;
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    // The turn has no project, so opening it fails at once and leaves the reason on the turn's own
    // row.
    f.screen.openTurn();
    ASSERT_EQ(f.screen.runningRows()[0].toMap().value("error"), QStringLiteral("The turn has no project to open."));
    // The turn ends before the next one starts, as in real use. The error belongs to turn-1, so
    // the row made for turn-2 has to begin empty although it stands in the same place.
    f.model->setLiveTurnId(std::nullopt);
    f.model->setLiveTurnId(QStringLiteral("turn-2"));
    EXPECT_EQ(f.screen.runningRows()[0].toMap().value("error"), QString());
}

TEST(VudavHomeScreenModel, runningRowsCountAndOrder)
{
    HomeFixture f;
    EXPECT_EQ(f.screen.runningCount(), 0);
    EXPECT_TRUE(f.screen.runningRows().isEmpty());

    const ProjectRecord project = f.addOutsideRepository(QStringLiteral("alpha"));
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    // The first line of the request is empty, so the title falls back to "Live turn"; the second
    // line is not taken in its place.
    f.model->setLiveTurnRequest(QStringLiteral("\nsecond line"));
    // One step of two is done, so the turn is on step 2 of 2. The line shows the pending step's
    // "Doing b" text rather than its plain name "b".
    f.model->setSessionTodos({ SessionTodo{ QStringLiteral("a"), QStringLiteral("done"), {} },
                               SessionTodo{ QStringLiteral("b"), QStringLiteral("pending"), QStringLiteral("Doing b") } });
    RoutineOwners owners;
    const Uuid low = *Uuid::parse(QStringLiteral("00000000-0000-0000-0000-0000000000AA"));
    const Uuid high = *Uuid::parse(QStringLiteral("F0000000-0000-0000-0000-000000000001"));
    // The higher key goes in first, yet the expected rows have the lower one first: they are
    // ordered by key, not by insertion. That keeps them from changing places between updates.
    owners.insert(high, RunningRoutineOwner{ project.id, Uuid::create(), Uuid::create(), QStringLiteral("first started") });
    owners.insert(low, RunningRoutineOwner{ Uuid::create(), Uuid::create(), Uuid::create(), QStringLiteral("orphan") });
    f.model->setRunningRoutineOwners(owners);
    // "Planning" is not a final state, so a1 counts as running and its status is shown in lower
    // case; its empty title becomes "Subagent". The failed a3 gets no row. One turn, two routines
    // and two agents make the five rows.
    f.model->setObservedAgents({ ObservedAgent{ QStringLiteral("a1"), std::nullopt, QStringLiteral("Planning"), QString(), f.clock.now() },
                                 ObservedAgent{ QStringLiteral("a2"), std::nullopt, QStringLiteral("running"), QStringLiteral("tests"), f.clock.now() },
                                 ObservedAgent{ QStringLiteral("a3"), std::nullopt, QStringLiteral("failed"), QStringLiteral("x"), f.clock.now() } });
    const QVariantList rows = f.screen.runningRows();
    EXPECT_EQ(f.screen.runningCount(), rows.size());
    EXPECT_EQ(homeField(rows, "kind"), (QStringList{ QStringLiteral("turn"), QStringLiteral("routine"), QStringLiteral("routine"),
                                                     QStringLiteral("agent"), QStringLiteral("agent") }));
    const QVariantMap turn = rows[0].toMap();
    EXPECT_EQ(turn.value("title"), QStringLiteral("Live turn"));
    EXPECT_EQ(turn.value("subline"), QStringLiteral("No project \u00B7 step 2 of 2 \u00B7 Doing b"));
    EXPECT_EQ(turn.value("progressLabel"), QStringLiteral("Step 2 of 2"));
    // The lower key's owner names a project id the model does not have. Its routine is still
    // running, so the row stays and says that the project is gone.
    EXPECT_EQ(homeField(rows, "subline")[1], QStringLiteral("Project removed"));
    EXPECT_EQ(homeField(rows, "subline")[2], QStringLiteral("alpha"));
    EXPECT_EQ(rows[3].toMap().value("title"), QStringLiteral("Subagent"));
    EXPECT_EQ(rows[3].toMap().value("status"), QStringLiteral("planning"));
    EXPECT_EQ(rows[4].toMap().value("status"), QStringLiteral("running"));
    // The agent is stamped with the fixture's present moment, hence an age of zero seconds. No
    // project is selected, so the line starts with "No project", as the turn's does.
    EXPECT_EQ(rows[4].toMap().value("subline"), QStringLiteral("No project \u00B7 subagent \u00B7 0s ago"));

    // Open without a project to open says so without calling the model.
    f.screen.openTurn();
    EXPECT_EQ(f.screen.runningRows()[0].toMap().value("error"), QStringLiteral("The turn has no project to open."));
}

// A helper that a turn of one chat started is still at work when the person
// runs a turn in another chat: the helper's row stops it and reads its result
// in the session it runs in, which the host insists on.
TEST(VudavHomeScreenModel, aHelperOfAnEarlierChatsTurnIsStoppedAndReadInItsOwnSession)
{
    LiveFixture f;
    f.model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
    VudavHomeScreenModel screen;
    screen.setModelObject(f.model.get());
    f.selectProjectWithChat(QStringLiteral("alpha"));
    // The list under turn/start answers the first and the second turn in order. The first turn
    // starts a helper and completes without the helper finishing, so it outlives its turn; the
    // second turn stays live. The strict option makes the runtime insist on the helper's own
    // session.
    f.scenario(R"({"strictSubagentSessions": true, "on": {"turn/start": [
          {"after": [
            {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}},
            {"notify": "item/started", "params": {"sessionId": "${params.sessionId}", "item": {"itemId": "c1",
               "turnId": "${turnId}", "kind": "toolCall", "subagentId": "helper", "status": "running",
               "fallbackText": "Researcher"}}},
            {"notify": "turn/completed", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}",
               "terminal": "completed", "durationMs": 900}}]},
          {"after": [
            {"notify": "turn/started", "params": {"sessionId": "${params.sessionId}", "turnId": "${turnId}"}}]}]}})");
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    EXPECT_EQ(wait(f.model->sendChatLive(QStringLiteral("look around"), ChatSendOptions{})), QString());
    // Waits until the first turn is over while its helper is still active. Starting the second
    // chat earlier would not give the state this test is about.
    ASSERT_TRUE(homeSpin([&] { return !f.model->liveTurnId() && !f.model->liveTurnStarting()
                                      && f.model->activeObservedAgents().size() == 1; }, 20000));

    wait(f.model->newChat(CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_EQ(wait(f.model->sendChatLive(QStringLiteral("something else"), ChatSendOptions{})), QString());
    ASSERT_TRUE(homeSpin([&] { return f.model->liveTurnId().has_value(); }, 20000));
    const std::vector<Json> turns = f.requests(QStringLiteral("turn/start"));
    ASSERT_EQ(turns.size(), 2u);
    const std::string helperSession = turns[0].value("sessionId", std::string());
    // The two turns must run in different sessions; if they shared one, the checks below would
    // pass whichever session the screen used.
    ASSERT_NE(turns[1].value("sessionId", std::string()), helperSession);

    const QVariantList rows = screen.runningRows();
    ASSERT_EQ(homeField(rows, "kind"), (QStringList{ QStringLiteral("turn"), QStringLiteral("agent") }));
    EXPECT_EQ(rows[1].toMap().value("id"), QStringLiteral("helper"));

    screen.stopAgent(QStringLiteral("helper"));
    // Waits for the request to arrive and also for the helper to leave the acting set. With the
    // first condition alone, the error below could be read before the answer was handled.
    ASSERT_TRUE(homeSpin([&] { return f.received(QStringLiteral("subagent/stop")) == 1 && f.model->actingAgentIDs().isEmpty(); },
                         20000));
    EXPECT_EQ(f.requests(QStringLiteral("subagent/stop")).front().value("sessionId", std::string()), helperSession);
    EXPECT_EQ(screen.agentError(), QString()) << screen.agentError().toStdString();

    screen.openAgentResult(QStringLiteral("helper"));
    // Reading the result follows the same path as stopping, so it too must name the session of the
    // first turn and not that of the live one.
    ASSERT_TRUE(homeSpin([&] { return f.received(QStringLiteral("subagent/readResult")) == 1
                                      && f.model->actingAgentIDs().isEmpty(); }, 20000));
    EXPECT_EQ(f.requests(QStringLiteral("subagent/readResult")).front().value("sessionId", std::string()), helperSession);
    EXPECT_EQ(screen.agentError(), QString()) << screen.agentError().toStdString();
    EXPECT_EQ(f.model->agentResults().value(QStringLiteral("helper")).summary, QStringLiteral("done"));
}

TEST(VudavHomeScreenModel, routineButtonsStayDisabledWhileTheirWorkIsPending)
{
    HomeFixture f;
    const ProjectRecord project = f.addOutsideRepository(QStringLiteral("alpha"));
    ScheduledRoutine nightly;
    nightly.id = Uuid::create();
    nightly.name = QStringLiteral("Nightly");
    nightly.projectID = project.id;
    // Copied before the new id and name are set, so the two routines share a project and differ in
    // being switched on.
    ScheduledRoutine off = nightly;
    off.id = Uuid::create();
    off.name = QStringLiteral("Off");
    off.enabled = false;
    f.model->setRoutines({ nightly, off });

    EXPECT_EQ(homeField(f.screen.routineRows(), "runLine"),
              (QStringList{ QStringLiteral("Runs on demand"), QStringLiteral("Runs on demand \u00B7 off") }));
    // A routine that is switched off cannot be run from the card, even with no run pending.
    EXPECT_EQ(f.screen.routineRows()[1].toMap().value("runEnabled"), false);

    // Two quick presses run the routine once; the button comes back after.
    // The model refuses the run: the routine was never saved.
    // The refusal may come back before the press returns, so what the
    // buttons say is read when the card first changes, as the view reads it.
    std::optional<std::pair<QVariant, QVariant>> whilePending;
    const QMetaObject::Connection watching =
            QObject::connect(&f.screen, &VudavHomeScreenModel::routinesChanged, &f.screen, [&] {
                // Keeps the first change only. Later changes may come when the run has already
                // been refused and the button is back, and would overwrite the state being
                // checked.
                if (!whilePending)
                    whilePending = { f.screen.routineRows()[0].toMap().value("runEnabled"),
                                     f.screen.routineMenu()[0].toMap().value("enabled") };
            });
    f.screen.runRoutineNow(nightly.id.text());
    // The watcher is needed for this one press. After it, the value in whilePending has to stay as
    // captured.
    QObject::disconnect(watching);
    ASSERT_TRUE(whilePending);
    EXPECT_EQ(whilePending->first, false);
    EXPECT_EQ(whilePending->second, false);
    f.screen.runRoutineNow(nightly.id.text());
    f.screen.runRoutine(nightly.id.text());
    ASSERT_TRUE(homeSpin([&] { return !f.screen.routineError().isEmpty(); }));
    // The reason is built with the same function that describes errors for the screen, so the
    // check covers the routine's name, the quotes and the kind of error without fixing the wording
    // of the reason.
    EXPECT_EQ(f.screen.routineError(),
              QStringLiteral("Could not run \u201CNightly\u201D: ")
                      + VudavUserMessage::describe(RoutineStore::StoreError(RoutineStore::StoreError::Kind::UnknownRoutine,
                                                                            nightly.id.text())));
    // A press that came after an early refusal ran again; the button comes
    // back once the last of them is answered.
    EXPECT_TRUE(homeSpin([&] { return f.screen.routineRows()[0].toMap().value("runEnabled").toBool(); }));
    // Run from the header's menu, the refusal is the header's error.
    f.screen.runRoutine(nightly.id.text());
    ASSERT_TRUE(homeSpin([&] { return !f.screen.errorMessage().isEmpty(); }));
    // A run from the menu writes the header's error, and the card's own error from the earlier
    // press still holds the same text: the two are separate, and neither press clears the other's.
    EXPECT_EQ(f.screen.errorMessage(), f.screen.routineError());

    // The form: the selected project, else the first; Add only with a name and a prompt.
    f.screen.openRoutineForm();
    // Nothing is selected, so the form falls back to the first project, here the only one.
    EXPECT_EQ(f.screen.routineProjectId(), project.id.text());
    // Spaces and a line break count as no name: the name is judged after trimming, so Add stays
    // off although the prompt is filled in.
    f.screen.setRoutineName(QStringLiteral(" \n "));
    f.screen.setRoutinePrompt(QStringLiteral("Check the build"));
    EXPECT_FALSE(f.screen.addRoutineEnabled());
    f.screen.setRoutineName(QStringLiteral("bad one"));
    EXPECT_TRUE(f.screen.addRoutineEnabled());
    // Every command is refused while a removal awaits recovery.
    // The gate refuses at once, before anything is written.
    f.model->markPRRemovalRecoveryPending(QStringLiteral("recover first"));
    f.screen.addRoutine();
    ASSERT_TRUE(homeSpin([&] { return f.screen.routineError().startsWith(QStringLiteral("Could not add routine: ")); }));
    // Read from the store itself and not from the screen's list, which would still show the two
    // routines that were only set on the model.
    EXPECT_TRUE(await(f.model->routineStore()->allRoutines()).isEmpty());
    // After a refusal the form stays open with the typed text, so the person can try again without
    // entering it anew.
    EXPECT_TRUE(f.screen.routineFormOpen());
    EXPECT_EQ(f.screen.routineName(), QStringLiteral("bad one"));

    // Cancel clears the error and keeps the text for next time.
    f.screen.cancelRoutineForm();
    EXPECT_EQ(f.screen.routineError(), QString());
    f.screen.openRoutineForm();
    EXPECT_EQ(f.screen.routineName(), QStringLiteral("bad one"));
}

TEST(VudavHomeScreenModel, withoutProjectsOrRoutineWorkTheRoutineButtonsAreOff)
{
    HomeFixture f;
    EXPECT_FALSE(f.screen.newRoutineEnabled());
    EXPECT_EQ(f.screen.newRoutineHelp(), QStringLiteral("Add a project first — routines belong to a project"));
    // The slot checks for a project itself, so calling it past the disabled button opens no form.
    f.screen.openRoutineForm();
    EXPECT_FALSE(f.screen.routineFormOpen());
    ScheduledRoutine r;
    r.id = Uuid::create();
    r.name = QStringLiteral("Nightly");
    f.model->setRoutines({ r });
    // The model runs routines, so an enabled one can be run from the card and the menu.
    EXPECT_EQ(f.screen.routineRows()[0].toMap().value("runEnabled"), r.enabled);
    EXPECT_EQ(f.screen.routineMenu()[0].toMap().value("enabled"), r.enabled);
}

TEST(VudavHomeScreenModel, skillsAndConnectorLines)
{
    HomeFixture f;
    QVariantMap skills = f.screen.skills();
    EXPECT_EQ(skills.value("pinnedLine"), QStringLiteral("none"));
    EXPECT_EQ(skills.value("connectorLine"), QStringLiteral("none"));
    // With no enabled connector there is nothing to be signed in to, so the line is a dash and not
    // "all signed in".
    EXPECT_EQ(skills.value("authLine"), QStringLiteral("\u2014"));

    MCPConnector docs{ QStringLiteral("docs"), QStringLiteral("streamable_http"), QStringLiteral("https://docs.example.com/mcp"), {}, {}, {}, {}, true };
    MCPConnector wiki = docs;
    wiki.id = QStringLiteral("wiki");
    // The disabled connector stands between the two enabled ones, so the line has to skip it and
    // still join its neighbours in list order.
    MCPConnector off = docs;
    off.id = QStringLiteral("off");
    off.enabled = false;
    f.model->setMcpConnectors({ docs, off, wiki });
    skills = f.screen.skills();
    EXPECT_EQ(skills.value("connectorLine"), QStringLiteral("docs \u00B7 wiki"));
    // Connectors exist but no startup report has come, so nothing is claimed about their sign-in,
    // and the tint stays neutral.
    EXPECT_EQ(skills.value("authLine"), QStringLiteral("not checked yet"));
    EXPECT_EQ(skills.value("authTint"), QStringLiteral("text"));

    // A loaded report vouches for them; a disabled skipped one counts for nothing.
    MCPStartupReport report;
    report.skipped.insert(QStringLiteral("off"), QStringLiteral("no token"));
    f.model->setMcpStartupReport(report);
    skills = f.screen.skills();
    EXPECT_EQ(skills.value("authLine"), QStringLiteral("all signed in"));
    EXPECT_EQ(skills.value("authTint"), QStringLiteral("successText"));
    report.skipped.insert(QStringLiteral("wiki"), QStringLiteral("no token"));
    report.skipped.insert(QStringLiteral("docs"), QStringLiteral("no token"));
    f.model->setMcpStartupReport(report);
    skills = f.screen.skills();
    // The report now lists three skipped connectors, but "off" is disabled, so the count is two.
    // One or more such connectors turn the tint into a warning.
    EXPECT_EQ(skills.value("authLine"), QStringLiteral("2 not signed in"));
    EXPECT_EQ(skills.value("authTint"), QStringLiteral("warningText"));
}

TEST(VudavHomeScreenModel, runtimeCardReadsTheUpdateState)
{
    HomeFixture f;
    QVariantMap runtime = f.screen.runtime();
    EXPECT_EQ(runtime.value("updatesLine"), QStringLiteral("not checked"));
    EXPECT_EQ(runtime.value("updateOffered"), false);
    EXPECT_EQ(runtime.value("connected"), false);
    // Compared with the model's own line, so the card has to pass it on unchanged whatever state
    // the machine running the tests is in.
    EXPECT_EQ(runtime.value("statusLine"), f.model->connectionStatusLine());

    // The offer a check finds, as the model keeps it.
    MuseLauncherStandIn standIn(f.dir.file(QStringLiteral("home/.local/bin")));
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), standIn.launcher);
    EXPECT_TRUE(wait(f.model->checkForMuseUpdate(false, QDateTime::currentDateTimeUtc())));
    // The card is read again until the offer shows, because the finished check reaches the screen
    // through the event loop.
    ASSERT_TRUE(homeSpin([&] { return f.screen.runtime().value("updateOffered").toBool(); }));
    EXPECT_EQ(f.screen.runtime().value("updatesLine"), QStringLiteral("1.5.0 available"));
}

// Muse removed or installed from a terminal changes nothing the model
// watches: the card reads the search again when the person comes back.
TEST(VudavHomeScreenModel, runtimeCardLooksForTheCLIAgainOnReturn)
{
    // Declared before the fixture, so the search already finds nothing when the model is built,
    // and it stays in force until the fixture is gone.
    const MuseNotOnPath search;
    HomeFixture f;
    // A saved path would be used ahead of the search, so it is removed to make the status depend
    // on what the search finds.
    f.model->preferences().remove(QStringLiteral("corvel.museExecutable"));
    const QString missing = f.screen.runtime().value("statusLine").toString();
    ASSERT_EQ(missing, QStringLiteral("Offline \u2014 Dora VEZ not found"));
    QSignalSpy changed(&f.screen, &VudavHomeScreenModel::inspectorChanged);

    ASSERT_TRUE(search.install());
    // The signal is raised by hand, as there is no window that could lose or gain focus. Going
    // inactive must not trigger a search; only the return does.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(changed.count(), 0);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // The change is expected within the signal itself, so no events are run in between. At least
    // one is enough: the number of signals per return is not fixed.
    EXPECT_GE(changed.count(), 1);
    EXPECT_NE(f.screen.runtime().value("statusLine").toString(), missing);

    ASSERT_TRUE(QFile::remove(search.muse()));
    // Forgets the signals of the first return, so the next count speaks for the second one alone.
    changed.clear();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(f.screen.runtime().value("statusLine").toString(), missing);
}

TEST(VudavHomeScreenModel, askToFixStartsNoTurnOnAProjectChosenWhileItsSelectionRan)
{
    // The same steps run with and without the switch. The run without it shows that the fix does
    // go ahead after the hold, so the quiet result of the other run is owed to the switch.
    for (const bool switchMeanwhile : { false, true }) {
        HomeFixture f;
        const ProjectRecord failing = f.addRepositoryProject(QStringLiteral("failing"));
        const ProjectRecord other = f.addAndLoad(QStringLiteral("other"));
        // The failing project's selection waits in its branch read until the
        // test lets it go, as a slow git would hold it.
        GitCommandHold hold(failing.canonicalRoot, { QStringLiteral("branch"), QStringLiteral("--show-current") });
        const AttentionItem item = homeItem(AttentionItem::Kind::FailedVerification, QStringLiteral("lint"), failing.id);
        f.model->setAttentionLedger({ item });
        f.model->setRuntimeConnected(true);

        f.screen.askToFix(item.id.text());
        // Once git is held, the selection is known to be under way but unfinished. Switching
        // before this point would test a different order.
        ASSERT_TRUE(homeSpin([&] { return hold.isHeld(); })) << switchMeanwhile;
        if (switchMeanwhile) {
            // The person picks another project before the first one settles.
            const auto chosen = std::make_shared<bool>(false);
            // The lambda captures nothing and gets the task and the flag as parameters, because
            // parameters live in the coroutine's frame, while captures would go with the temporary
            // lambda at the first suspension. The shared flag stays valid for both sides.
            f.model->startViewWork([](QCoro::Task<void> selecting, std::shared_ptr<bool> done) -> QCoro::Task<void> {
                co_await std::move(selecting);
                *done = true;
            }(f.model->select(other.id, CommandOrigin::Sidebar, Uuid::create()), chosen));
            // The second selection completes while the first is still held, so the person's later
            // choice is settled before the older one resumes.
            ASSERT_TRUE(homeSpin([&] { return *chosen; }));
        }
        hold.release();
        // Waits until no background work is left, so the fix has run to its end either way.
        // Without this, a missing error could just mean that it had not got that far.
        ASSERT_TRUE(homeSpin([&] { return f.model->runningBackgroundWork() == 0; })) << switchMeanwhile;
        if (switchMeanwhile) {
            // The fix was asked for the failing project: it goes nowhere else.
            EXPECT_EQ(f.model->selectedID(), other.id);
            // A start that was tried would be refused here and leave an error, as the other branch
            // shows. No error therefore means that no turn was attempted on the other project.
            EXPECT_EQ(f.model->liveTurnError(), std::nullopt);
            EXPECT_EQ(f.screen.attentionError(), QString());
        } else {
            // Without a host behind the connection the start is refused: it was tried.
            EXPECT_EQ(f.model->selectedID(), failing.id);
            EXPECT_NE(f.model->liveTurnError(), std::nullopt);
        }
    }
}
