// The home screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent,
// and the user's steps given as clicks and key presses.

#include "WindowTestSupport.h"
#include "model/CommandTestSupport.h"
#include "agent/RuntimeService.h"
#include "model/MuseLauncherStandIn.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/design/VudavColor.h"
#include "ui/design/VudavTokens.h"
#include "ui/shell/ProjectHealthDialogs.h"
#include "ui/shell/VudavLinkPolicy.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

class HomeScreenWindow : public CorvelWindowFixture
{
protected:
    HomeScreenWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-home-screen-"))) {}

    // The control holding the keyboard, when it is one a person could Tab to
    // and use; else null.
    QQuickItem *keyboardHeldOn() const
    {
        QQuickItem *focused = window->activeFocusItem();
        return focused && focused->isVisible() && focused->isEnabled() && focused->activeFocusOnTab() ? focused : nullptr;
    }
};

} // namespace

TEST_F(HomeScreenWindow, AnApprovalFromTheHostIsDecidedFromAHomeCard)
{
    // Commands are refused until the launch's reload of the data folder is done.
    ASSERT_TRUE(spinEventsUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    // The agent asks to run a five-line command and waits for the answer.
    hostAsksToRun(QStringLiteral("make clean\nmake\nmake test\nmake install\nrm -rf build"));
    // The window opens on Home, which has nothing to show yet.
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("VudavHomeScreen")) != nullptr; }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeNothingNeedsAttention")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeNothingRunning")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeNoProjects")));
    EXPECT_EQ(visibleNamed(QStringLiteral("homeSubheading"))->property("text").toString(),
              QStringLiteral("Nothing needs you right now."));
    shoot(QStringLiteral("home-empty"));

    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Install it");
    ASSERT_TRUE(spinEventsUntil([&] { return !model->pendingApprovals().isEmpty(); }));

    // Back home: the request is a card; the long command keeps Allow locked.
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeApproval:ap-1")) != nullptr; }));
    QQuickItem *card = visibleNamed(QStringLiteral("homeApproval:ap-1"));
    QQuickItem *allow = nullptr;
    QQuickItem *deny = nullptr;
    QQuickItem *expand = nullptr;
    QList<QQuickItem *> inside;
    collectWindowItems(card, inside);
    for (QQuickItem *item : inside) {
        if (item->objectName() == QStringLiteral("homeApprovalAllow"))
            allow = item;
        else if (item->objectName() == QStringLiteral("homeApprovalDeny"))
            deny = item;
        else if (item->objectName() == QStringLiteral("showFullCommandButton") && item->isVisible())
            expand = item;
    }
    ASSERT_TRUE(allow && deny && expand);
    EXPECT_FALSE(allow->isEnabled());
    EXPECT_TRUE(deny->isEnabled());
    EXPECT_EQ(visibleNamed(QStringLiteral("homeSubheading"))->property("text").toString(),
              QStringLiteral("1 thing needs you \u00B7 1 run in progress"));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeRunningRow:turn:Install it")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("homeNothingRunning")));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeProject:alpha")));
    // Inbox entries of earlier work, for the pictures: a failed check waits
    // for the user, a finished turn is only recent activity.
    const ProjectID alpha = *model->selectedID();
    model->appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::CompletedWork, alpha, std::nullopt, std::nullopt,
                                              QStringLiteral("Explain the build") },
                               false);
    model->appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::FailedVerification, alpha, std::nullopt,
                                              std::nullopt, QStringLiteral("lint") },
                               false);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeLedger:lint")) != nullptr; }))
            << "ledger " << model->attentionLedger().size() << " needs " << model->needsAttentionItems().size()
            << " selection " << shell.selectionRaw().toStdString() << " home shown "
            << (visibleNamed(QStringLiteral("VudavHomeScreen")) != nullptr) << " approval card "
            << (visibleNamed(QStringLiteral("homeApproval:ap-1")) != nullptr) << " pending " << model->pendingApprovals().size();
    model->appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::CancelledWork, alpha, std::nullopt, std::nullopt,
                                              QStringLiteral("Tidy the docs") },
                               false);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeActivityRow:Tidy the docs")) != nullptr; }));
    // Each row draws its icon, and the word it shows, in its status's colour
    // of the theme.
    const struct
    {
        const char *row;
        const char *colour;
        bool word;
    } activityLooks[] = { { "homeActivityRow:Explain the build", "successText", false },
                          { "homeActivityRow:Tidy the docs", "warningText", true } };
    for (const auto &look : activityLooks) {
        QQuickItem *row = visibleNamed(QString::fromLatin1(look.row));
        ASSERT_TRUE(row) << look.row;
        const QColor expected = VudavColor::named(QString::fromLatin1(look.colour), appearance.dark() ? ColorScheme::dark : ColorScheme::light);
        ASSERT_TRUE(expected.isValid()) << look.colour;
        QQuickItem *icon = visibleItemNamedIn(row, QStringLiteral("homeActivityIcon"));
        ASSERT_TRUE(icon) << look.row;
        EXPECT_EQ(icon->property("color").value<QColor>(), expected) << look.row;
        QQuickItem *word = visibleItemNamedIn(row, QStringLiteral("homeActivityStatus"));
        EXPECT_EQ(word != nullptr, look.word) << look.row;
        if (word) {
            EXPECT_EQ(word->property("color").value<QColor>(), expected) << look.row;
        }
    }
    shoot(QStringLiteral("home-approval"));

    // The inbox entries changed the screen, not the card a person may be in.
    EXPECT_EQ(visibleNamed(QStringLiteral("homeApproval:ap-1")), card);
    // Nor does a new entry take the keyboard from an entry's button.
    QQuickItem *lintOpen = visibleItemNamedIn(visibleNamed(QStringLiteral("homeLedger:lint")), QStringLiteral("homeLedgerOpen"));
    ASSERT_TRUE(lintOpen);
    lintOpen->forceActiveFocus(Qt::TabFocusReason);
    model->appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::FailedVerification, alpha, std::nullopt,
                                              std::nullopt, QStringLiteral("unit tests") },
                               false);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeLedger:unit tests")) != nullptr; }));
    EXPECT_EQ(window->activeFocusItem(), lintOpen);

    // Shown in full once from the keyboard, Allow unlocks in the same card,
    // the focus still on the button pressed; Allow sends the one-time choice.
    expand->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return allow->isEnabled(); }));
    EXPECT_EQ(window->activeFocusItem(), expand);
    click(allow);
    ASSERT_TRUE(spinEventsUntil([&] { return model->pendingApprovals().isEmpty(); }))
            << model->approvalError().value_or(QString()).toStdString() << " | decide sent "
            << hostReceived(QStringLiteral("approval/decide")) << " | " << allow->isVisible() << allow->isEnabled()
            << " at " << allow->mapToScene(QPointF(0, 0)).x() << "," << allow->mapToScene(QPointF(0, 0)).y();
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("homeApproval:ap-1")); }));
    EXPECT_EQ(hostReceived(QStringLiteral("approval/decide")), 1);
    const QString sent = QString::fromUtf8(readFile(base + QStringLiteral("/bin/muse.record.stdin")));
    EXPECT_TRUE(sent.contains(QStringLiteral("\"c-allow\""))) << sent.toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("\"c-deny\"")));
}

TEST_F(HomeScreenWindow, NewTaskWithoutAProjectSaysWhyAndARecentProjectOpens)
{
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeNewTask")) != nullptr; }));
    click(visibleNamed(QStringLiteral("homeNewTask")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeErrorBanner")) != nullptr; }));
    QQuickItem *banner = visibleNamed(QStringLiteral("homeErrorBanner"));
    QList<QQuickItem *> inside;
    collectWindowItems(banner, inside);
    QString text;
    QQuickItem *dismiss = nullptr;
    for (QQuickItem *item : inside) {
        if (item->objectName() == QStringLiteral("homeErrorText"))
            text = item->property("text").toString();
        if (item->objectName() == QStringLiteral("homeErrorDismiss"))
            dismiss = item;
    }
    EXPECT_EQ(text, QStringLiteral("Add a project first — chats belong to a project."));
    EXPECT_EQ(shell.selectionRaw(), QStringLiteral("home"));
    click(dismiss);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("homeErrorBanner")); }));

    // A project added elsewhere shows as a card; a click opens it on the
    // projects screen. The add is over before Home shows, so the switch can
    // only come from the click.
    openProjectFolder(QStringLiteral("beta"));
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeProject:beta")) != nullptr; }));
    click(visibleNamed(QStringLiteral("homeProject:beta")));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }))
            << shell.selectionRaw().toStdString() << " | dispatch " << model->lastDispatch().toStdString() << " | banner "
            << (visibleNamed(QStringLiteral("homeErrorBanner")) != nullptr) << " | work " << model->runningBackgroundWork()
            << " | at " << visibleNamed(QStringLiteral("homeProject:beta"))->mapToScene(QPointF(0, 0)).y() << " of "
            << window->height();
}

// The window opens with the keyboard on no control. A person who goes to
// the projects screen from there, by its shortcut or from the rail, types
// into the chat's message field: nothing else had the keyboard to keep.
TEST_F(HomeScreenWindow, TheProjectsScreenTakesAKeyboardThatWasOnNoControl)
{
    const QString folder = base + QStringLiteral("/work/alpha");
    QDir().mkpath(folder);
    QCoro::waitFor(model->addProject(QStringLiteral("alpha"), folder, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeProject:alpha")) != nullptr; }));
    ASSERT_EQ(keyboardHeldOn(), nullptr) << focusedName().toStdString();

    // A screen without a message field leaves it on no control, rather than
    // ringing its first button for no one.
    QTest::keyClick(window, Qt::Key_4, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("detail_routines")) != nullptr; }));
    spinEventsFor(100);
    EXPECT_EQ(keyboardHeldOn(), nullptr) << focusedName().toStdString();

    QTest::keyClick(window, Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();
    typeText(QStringLiteral("Hello"));
    EXPECT_EQ(textOf(QStringLiteral("draftField")), QStringLiteral("Hello"));
}

// The routine menu is made on the first press of Run routine, not with the
// screen, and each later press shows the routines of the moment.
TEST_F(HomeScreenWindow, RunRoutineMakesItsMenuOnTheFirstPressAndFollowsTheRoutines)
{
    ASSERT_TRUE(spinEventsUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeRunRoutine")) != nullptr; }));
    EXPECT_EQ(window->findChild<QObject *>(QStringLiteral("homeRunRoutineMenu")), nullptr);

    click(visibleNamed(QStringLiteral("homeRunRoutine")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("homeRunRoutineMenu")); }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("homeNoRoutines")));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("homeRunRoutineMenu")); }));

    openProjectFolder(QStringLiteral("alpha"));
    wait(model->addRoutine(QStringLiteral("Nightly"), QString(), *model->selectedID(), QStringLiteral("tidy up"), false,
                           std::nullopt, std::nullopt, std::nullopt, CommandOrigin::Sidebar, Uuid::create()));
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeRunRoutine")) != nullptr; }));
    click(visibleNamed(QStringLiteral("homeRunRoutine")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeRunRoutineEntry:Nightly")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("homeNoRoutines")));

    // Starting the run rewrites the menu's entries; the menu still closes.
    click(visibleNamed(QStringLiteral("homeRunRoutineEntry:Nightly")));
    EXPECT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("homeRunRoutineMenu")); }));
}

// The routine row changes as its run starts and ends: the button pressed
// stays the one the keyboard is on.
TEST_F(HomeScreenWindow, RunNowFromTheKeyboardKeepsItsPlaceThroughTheRun)
{
    ASSERT_TRUE(spinEventsUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    openProjectFolder(QStringLiteral("alpha"));
    const ScheduledRoutine nightly = wait(model->addRoutine(QStringLiteral("Nightly"), QString(), *model->selectedID(),
                                                           QStringLiteral("tidy up"), true, std::nullopt, std::nullopt,
                                                           std::nullopt, CommandOrigin::Sidebar, Uuid::create()));
    const QString gate = base + QStringLiteral("/run-ends");
    const Json heldRun = { { "exec",
                             { { "lines", { Json{ { "payload_type", "run.output.delta" }, { "payload", { { "text", "working" } } } } } },
                               { "waitForFile", gate.toStdString() } } } };
    writeFile(musePath() + QStringLiteral(".scenario"), QByteArray::fromStdString(heldRun.dump()));
    shell.setSelectionRaw(QStringLiteral("home"));
    QQuickItem *run = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        run = visibleItemNamedIn(visibleNamed(QStringLiteral("homeRoutine:Nightly")), QStringLiteral("homeRoutineRun"));
        return run != nullptr;
    }));
    run->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !model->runningRoutineOwners().isEmpty(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeRunningRow:routine:Nightly")) != nullptr; }));
    // Run now waits out the run disabled; the keyboard waits in its card.
    EXPECT_FALSE(run->isEnabled());
    writeFile(gate, QByteArray());
    ASSERT_TRUE(spinEventsUntil([&] { return model->runningRoutineOwners().isEmpty(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("homeRoutineRun"); })) << focusedName().toStdString();
    EXPECT_EQ(window->activeFocusItem(), run);
    EXPECT_TRUE(run->isEnabled());
}

// The routine form is made when New routine opens it: its project box must
// show the project the form starts with, though the box is made with the form.
TEST_F(HomeScreenWindow, NewRoutineOpensAFormThatShowsItsProjectAndAddsTheRoutine)
{
    ASSERT_TRUE(spinEventsUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    openProjectFolder(QStringLiteral("alpha"));
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeNewRoutine")) != nullptr; }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("homeRoutineForm")));

    clickNamed(QStringLiteral("homeNewRoutine"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeRoutineProject")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("homeRoutineProject"))->property("displayText").toString(),
              QStringLiteral("alpha"));

    // The button hides as the form opens, and the form takes the focus from
    // it: what the user types next is the routine's name.
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("homeRoutineName")); }));
    typeText(QStringLiteral("Nightly"));
    typeInto(QStringLiteral("homeRoutinePrompt"), QStringLiteral("tidy up"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeRoutineAdd"))->isEnabled(); }));
    clickNamed(QStringLiteral("homeRoutineAdd"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->routines().size() == 1; }));
    EXPECT_EQ(model->routines().first().name, QStringLiteral("Nightly"));
    EXPECT_EQ(model->routines().first().projectID, *model->selectedID());
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("homeRoutineForm")); }));
    // The form goes with the focus in it: the focus goes back to the button
    // that opened it, so the keyboard can open the form again, and so after
    // Cancel.
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("homeNewRoutine")); }));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("homeRoutineName")); }));
    typeText(QStringLiteral("Weekly"));
    visibleNamed(QStringLiteral("homeRoutineCancel"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("homeNewRoutine")); }));
}

TEST_F(HomeScreenWindow, ARunningTurnsStepsShowAsABarFilledInTheAccentColour)
{
    // The agent reports three steps, the first done, and holds the turn open;
    // once the test opens the gate, it reports the second step done.
    const QString gate = base + QStringLiteral("/second-step");
    writeFile(musePath() + QStringLiteral(".scenario"), QStringLiteral(R"({
      "on": { "turn/start": { "afterInBackground": true, "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "session/todoListChanged", "params": { "sessionId": "${params.sessionId}", "items": [
            { "text": "Read the build", "status": "completed" },
            { "text": "Tidy the docs", "status": "in_progress" },
            { "text": "Run the checks", "status": "pending" } ] } },
        { "waitForFile": "%1" },
        { "notify": "session/todoListChanged", "params": { "sessionId": "${params.sessionId}", "items": [
            { "text": "Read the build", "status": "completed" },
            { "text": "Tidy the docs", "status": "completed" },
            { "text": "Run the checks", "status": "in_progress" } ] } } ] } }
    })").arg(gate).toUtf8());
    openProjectFolder(QStringLiteral("steps"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Tidy the docs");
    ASSERT_TRUE(spinEventsUntil([&] { return model->liveTurnId().has_value(); }));

    shell.setSelectionRaw(QStringLiteral("home"));
    QQuickItem *bar = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        bar = visibleItemNamedIn(visibleNamed(QStringLiteral("homeRunningRow:turn:Tidy the docs")), QStringLiteral("vudavProgressBar"));
        return bar && bar->property("to").toDouble() == 3;
    }));
    EXPECT_EQ(bar->property("value").toDouble(), 1);
    EXPECT_EQ(bar->width(), 120);
    auto *done = bar->property("contentItem").value<QQuickItem *>()->childItems().value(0);
    ASSERT_TRUE(done);
    ASSERT_TRUE(spinEventsUntil([&] { return qAbs(done->width() - bar->width() / 3) < 1; })) << done->width();
    EXPECT_EQ(done->property("color").value<QColor>(), VudavTokens().color(QStringLiteral("accentFill"), false, false));

    // A person about to stop the turn from the keyboard keeps the button as
    // the agent moves on to its next step.
    QQuickItem *row = visibleNamed(QStringLiteral("homeRunningRow:turn:Tidy the docs"));
    QQuickItem *stop = visibleItemNamedIn(row, QStringLiteral("homeRunningStop"));
    ASSERT_TRUE(stop);
    stop->forceActiveFocus(Qt::TabFocusReason);
    writeFile(gate, QByteArray());
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        QQuickItem *shown = visibleItemNamedIn(visibleNamed(QStringLiteral("homeRunningRow:turn:Tidy the docs")),
                                               QStringLiteral("vudavProgressBar"));
        return shown && shown->property("value").toDouble() == 2;
    }));
    EXPECT_EQ(visibleNamed(QStringLiteral("homeRunningRow:turn:Tidy the docs")), row);
    EXPECT_EQ(window->activeFocusItem(), stop);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return hostReceived(QStringLiteral("turn/interrupt")) == 1; }));
}

TEST_F(HomeScreenWindow, ThePlanCardsReviewPanelShowsTheRequestAndThePlanAndDiscardsOnlyOnceConfirmed)
{
    openProjectFolder(QStringLiteral("plans"));
    model->setPendingPlan(PendingPlan{ Uuid::create(), QStringLiteral("# Tidy\n1. Read the build\n2. Tidy the docs"),
                                       QStringLiteral("tidy it"), QStringLiteral("turn-1"), model->selectedID()->text(),
                                       std::nullopt, Date::fromUnixSeconds(1000) });
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homePlanReview")) != nullptr; }));
    click(visibleNamed(QStringLiteral("homePlanReview")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("planReviewApprove")) != nullptr; }));
    EXPECT_EQ(visibleNamed(QStringLiteral("planReviewRequest"))->property("text").toString(), QStringLiteral("Request: tidy it"));
    shoot(QStringLiteral("home-plan-review"));
    // The plan's text shows in full, rendered.
    EXPECT_TRUE(visibleNamed(QStringLiteral("planReviewText")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("planReviewEmpty")));

    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("planReviewDiscard")) != nullptr; }));
    click(visibleNamed(QStringLiteral("planReviewDiscard")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("discardPlanCancel")) != nullptr; }));
    click(visibleNamed(QStringLiteral("discardPlanCancel")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("discardPlanCancel")); }));
    EXPECT_TRUE(model->pendingPlan());
    click(visibleNamed(QStringLiteral("planReviewDiscard")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("discardPlanConfirm")) != nullptr; }));
    click(visibleNamed(QStringLiteral("discardPlanConfirm")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->pendingPlan() && !visibleNamed(QStringLiteral("homePlanCard")); }));
}

namespace {

const QString kHomeReleaseNotes = QStringLiteral("https://developers.muse-code.invalid/releases/1.5.0");

// The agent CLI installed through the vendor's launcher (the stand-in), whose
// last channel answer offers a newer build with release notes.
class HomeUpdateWindow : public CorvelWindowFixture
{
protected:
    HomeUpdateWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-home-update-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                const MuseLauncherStandIn standIn(fixture.base + QStringLiteral("/launcher"));
                standIn.channelAnswer(R"({"channel":"stable","version":"1.5.0","release_notes_url":")"
                                      + kHomeReleaseNotes.toUtf8() + R"("})");
                standIn.settings("version=1.5.0-R2\nsteps=5\nsleep=3\n");
                fixture.preferences.setString(QStringLiteral("corvel.museExecutable"), standIn.launcher);
            };
            return options;
        }())
    {
    }

    QString accessibleName(const QString &objectName)
    {
        QQuickItem *item = visibleNamed(objectName);
        return item ? QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString() : QString();
    }
};

} // namespace

// The runtime card's update section over the model's own check and update:
// the offer it finds, its release notes, the running update's last lines and
// the sentence that says from which build to which.
TEST_F(HomeUpdateWindow, TheRuntimeCardChecksForAnUpdateAndRunsIt)
{
    ASSERT_TRUE(recordLinksHandedOn());
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("homeRuntimeCard")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("homeRuntimeUpdatesValue")), QStringLiteral("not checked"));
    EXPECT_EQ(textOf(QStringLiteral("museUpdateCheck")), QStringLiteral("Check for updates"));
    EXPECT_EQ(accessibleName(QStringLiteral("museUpdateCheck")), QStringLiteral("Check for a newer Muse Code"));

    clickNamed(QStringLiteral("museUpdateCheck"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("homeRuntimeUpdatesValue")) == QStringLiteral("1.5.0 available"); }))
            << textOf(QStringLiteral("museUpdateStateText")).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("museUpdateOfferTitle")), QStringLiteral("Muse 1.5.0 available"));
    EXPECT_EQ(textOf(QStringLiteral("museUpdateOfferDetail")), QStringLiteral("You have 1.4.0."));
    EXPECT_EQ(accessibleName(QStringLiteral("museUpdateButton")), QStringLiteral("Update Muse Code to 1.5.0"));
    EXPECT_EQ(accessibleName(QStringLiteral("museUpdateReleaseNotes")), QStringLiteral("Release notes for Muse 1.5.0"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("museUpdateCheck")));
    shoot(QStringLiteral("home-update-offer"));

    clickNamed(QStringLiteral("museUpdateReleaseNotes"));
    ASSERT_TRUE(spinEventsUntil([&] { return !linksHandedOn().isEmpty(); }));
    EXPECT_EQ(linksHandedOn(), QList<QUrl>{ QUrl(kHomeReleaseNotes) });

    // While it runs: the last three lines of its output and a Stop.
    clickNamed(QStringLiteral("museUpdateButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("museUpdateOutput")).endsWith(QStringLiteral("step 5 of 5")); }));
    EXPECT_EQ(textOf(QStringLiteral("museUpdateOutput")), QStringLiteral("step 3 of 5\nstep 4 of 5\nstep 5 of 5"));
    EXPECT_TRUE(visibleNamed(QStringLiteral("museUpdateStop")));
    EXPECT_EQ(textOf(QStringLiteral("homeRuntimeUpdatesValue")), QStringLiteral("updating\u2026"));
    shoot(QStringLiteral("home-update-running"));

    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("museUpdateStateText")) == QStringLiteral("Updated Muse 1.4.0 \u2192 1.5.0-R2. The runtime reconnected.");
    }, 30000)) << textOf(QStringLiteral("museUpdateStateText")).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("homeRuntimeUpdatesValue")), QStringLiteral("1.5.0-R2 \u00B7 just updated"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("museUpdateOutput")));
    EXPECT_EQ(textOf(QStringLiteral("museUpdateCheck")), QStringLiteral("Check again"));
    shoot(QStringLiteral("home-update-done"));
}

// Dismissed from the keyboard, an entry of "Needs attention" goes with its
// buttons: the keyboard goes on to the entry now first, and once the last
// is gone, to what follows the section, as Tab would from there.
TEST_F(HomeScreenWindow, EntriesDismissedFromTheKeyboardHandTheKeyboardOn)
{
    openProjectFolder(QStringLiteral("alpha"));
    const ProjectID alpha = *model->selectedID();
    for (const char *check : { "lint", "unit tests" })
        model->appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::InterruptedWork, alpha, std::nullopt,
                                                  std::nullopt, QString::fromLatin1(check) },
                                   false);
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(shows(QStringLiteral("homeLedger:lint")));
    ASSERT_TRUE(shows(QStringLiteral("homeLedger:unit tests")));
    QQuickItem *section = visibleNamed(QStringLiteral("homeAttention"));

    for (const char *check : { "lint", "unit tests" }) {
        QQuickItem *entry = visibleNamed(QStringLiteral("homeLedger:") + QLatin1String(check));
        ASSERT_TRUE(entry);
        visibleItemNamedIn(entry, QStringLiteral("homeLedgerDismiss"))->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("homeLedger:") + QLatin1String(check)); }));
        ASSERT_TRUE(spinEventsUntil([&] { return keyboardHeldOn() != nullptr; })) << check << ": " << focusedName().toStdString();
    }
    // The first entry's dismissal left the keyboard in the section; the
    // last one's, after it.
    EXPECT_FALSE(section->isAncestorOf(keyboardHeldOn()));
}

// A turn that ends takes its row with it, and the Stop button the keyboard
// was on: the keyboard goes on to what follows the section, as Tab would.
TEST_F(HomeScreenWindow, ATurnEndingUnderTheKeyboardHandsItOn)
{
    const QString gate = base + QStringLiteral("/turn-ends");
    turnsEndOnceThere(gate);
    openProjectFolder(QStringLiteral("ending"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Tidy the docs");
    ASSERT_TRUE(spinEventsUntil([&] { return model->liveTurnId().has_value(); }));
    shell.setSelectionRaw(QStringLiteral("home"));
    const QString name = QStringLiteral("homeRunningRow:turn:Tidy the docs");
    ASSERT_TRUE(shows(name));
    QQuickItem *running = visibleNamed(QStringLiteral("homeRunning"));
    visibleItemNamedIn(visibleNamed(name), QStringLiteral("homeRunningStop"))->forceActiveFocus(Qt::TabFocusReason);

    writeFile(gate, QByteArray());
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return !visibleNamed(name);
    }));
    ASSERT_TRUE(spinEventsUntil([&] { return keyboardHeldOn() != nullptr; })) << focusedName().toStdString();
    EXPECT_FALSE(running->isAncestorOf(keyboardHeldOn())) << focusedName().toStdString();
}

// Open task on a question goes to the chat where it waits, with the keyboard
// on the question: Tab goes on into its choices, and Shift+Tab back to the
// question's place, not off to the top of the window.
TEST_F(HomeScreenWindow, AQuestionOpenedFromHomeTakesTheKeyboardToItsChoices)
{
    ASSERT_NO_FATAL_FAILURE(liveTurnInANewChat(QStringLiteral("kappa"), QStringLiteral("session-k")));
    UserInputQuestion branch;
    branch.id = QStringLiteral("branch");
    branch.question = QStringLiteral("Which branch?");
    branch.options = { UserInputOption{ QStringLiteral("main"), std::nullopt, std::nullopt, std::nullopt },
                       UserInputOption{ QStringLiteral("next"), std::nullopt, std::nullopt, std::nullopt } };
    UserInputPrompt prompt;
    prompt.userInputId = QStringLiteral("q-1");
    prompt.sessionId = QStringLiteral("session-k");
    prompt.questions = { branch };
    model->setPendingUserInputs({ prompt });
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("userInputOption-branch-0")) != nullptr; }));

    openProjectFolder(QStringLiteral("lambda"));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("userInputOption-branch-0")); }));
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return shows(QStringLiteral("homeUserInput:q-1")); }));
    click(visibleItemNamedIn(visibleNamed(QStringLiteral("homeUserInput:q-1")), QStringLiteral("homeUserInputOpen")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("userInputOption-branch-0")) != nullptr; }));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("userInputHeader"); }))
            << focusedName().toStdString();
    QQuickItem *header = window->activeFocusItem();
    QQuickItem *firstChoice = visibleNamed(QStringLiteral("userInputOption-branch-0"));
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == firstChoice; })) << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] {
        return firstChoice->property("modelData").toMap().value(QStringLiteral("chosen")).toBool();
    }));

    // From the question, Shift+Tab goes to what stands before the card.
    header->forceActiveFocus(Qt::OtherFocusReason);
    QTest::keyClick(window, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() != header; }));
    QQuickItem *before = window->activeFocusItem();
    EXPECT_TRUE(before->isVisible() && before->activeFocusOnTab()) << focusedName().toStdString();
    EXPECT_EQ(before->nextItemInFocusChain(true), firstChoice) << focusedName().toStdString();
}

// Open to decide builds the request's chat on a screen that is not shown
// yet: the request in it is laid out all the same, the line under its title
// above the command rather than drawn over it.
TEST_F(HomeScreenWindow, ARequestOpenedFromHomeIsLaidOutLikeOneOpenedInPlace)
{
    ASSERT_TRUE(spinEventsUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    writeFile(musePath() + QStringLiteral(".scenario"), QByteArray(R"({
      "on": { "turn/start": { "after": [
        { "notify": "turn/started", "params": { "sessionId": "${params.sessionId}", "turnId": "${turnId}" } },
        { "notify": "approval/request", "params": {
            "approvalId": "ap-1", "sessionId": "${params.sessionId}", "turnId": "${turnId}", "toolName": "shell",
            "currentRequirementId": { "approvalId": "ap-1", "sourceIndex": 0 },
            "subject": { "kind": "shell", "command": "rm -rf build && cmake -S . -B build" },
            "availableChoices": [
              { "choiceId": "c-session", "decision": "approvedForSession", "label": "Allow for this session" },
              { "choiceId": "c-deny", "decision": "denied", "label": "Deny" } ] } } ] } }
    })"));
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Run the tests");
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalCard:ap-1")) != nullptr; }));
    const Uuid chat = *model->activeChatID();
    // Where the line under the title ends and the command starts, when both show.
    const auto edges = [&]() -> std::optional<std::pair<qreal, qreal>> {
        QQuickItem *card = visibleNamed(QStringLiteral("approvalCard:ap-1"));
        QQuickItem *mode = card ? visibleItemNamedIn(card, QStringLiteral("approvalMode")) : nullptr;
        QQuickItem *command = card ? visibleItemNamedIn(card, QStringLiteral("commandPreview")) : nullptr;
        if (!mode || !command)
            return std::nullopt;
        return std::pair(mode->mapToScene(QPointF(0, mode->height())).y(), command->mapToScene(QPointF(0, 0)).y());
    };
    const auto laidOut = [&](const char *where) {
        EXPECT_TRUE(spinEventsUntil([&] { return edges() && edges()->first <= edges()->second + 0.5; }))
                << where << ": the line under the title ends at " << (edges() ? edges()->first : -1)
                << ", the command starts at " << (edges() ? edges()->second : -1);
    };
    laidOut("in place");

    // Another project's chat on screen, then Home, then Open to decide.
    openProjectFolder(QStringLiteral("beta"));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("approvalCard:ap-1")); }));
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return shows(QStringLiteral("homeApproval:ap-1")); }));
    click(visibleItemNamedIn(visibleNamed(QStringLiteral("homeApproval:ap-1")), QStringLiteral("homeApprovalOpen")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("approvalCard:ap-1")) != nullptr; }));
    EXPECT_EQ(model->activeChatID(), chat);
    laidOut("opened from Home");
}

// A question's card ends in its Open task button, or in the note that says
// its chat is unknown, at the card's trailing edge like every other card's
// buttons: the note that is not shown takes no room from the question.
TEST_F(HomeScreenWindow, AQuestionsCardEndsInItsButtonOrItsNote)
{
    ASSERT_NO_FATAL_FAILURE(liveTurnInANewChat(QStringLiteral("kappa"), QStringLiteral("session-k")));
    UserInputQuestion branch;
    branch.id = QStringLiteral("branch");
    branch.question = QStringLiteral("Which branch?");
    UserInputPrompt known;
    known.userInputId = QStringLiteral("q-1");
    known.sessionId = QStringLiteral("session-k");
    known.questions = { branch };
    UserInputPrompt unknown = known;
    unknown.userInputId = QStringLiteral("q-2");
    unknown.sessionId = QStringLiteral("session-of-no-chat");
    model->setPendingUserInputs({ known, unknown });
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(spinEventsUntil([&] { return shows(QStringLiteral("homeUserInput:q-1")) && shows(QStringLiteral("homeUserInput:q-2")); }));

    const struct
    {
        const char *card;
        const char *end;
        const char *other;
    } cases[] = { { "homeUserInput:q-1", "homeUserInputOpen", "homeUserInputUnknown" },
                  { "homeUserInput:q-2", "homeUserInputUnknown", "homeUserInputOpen" } };
    for (const auto &c : cases) {
        QQuickItem *card = visibleNamed(QString::fromLatin1(c.card));
        ASSERT_TRUE(card) << c.card;
        QQuickItem *end = visibleItemNamedIn(card, QString::fromLatin1(c.end));
        ASSERT_TRUE(end) << c.card;
        EXPECT_FALSE(visibleItemNamedIn(card, QString::fromLatin1(c.other))) << c.card;
        const qreal rightGap = card->width() - card->mapFromItem(end, QPointF(end->width(), 0)).x();
        EXPECT_NEAR(rightGap, card->property("rightPadding").toReal(), 1.0) << c.card << " ends " << rightGap << " before its edge";
        EXPECT_LE(end->width(), 220.5) << c.card;
    }
    shoot(QStringLiteral("home-questions"));
}
