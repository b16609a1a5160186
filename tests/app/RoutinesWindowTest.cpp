// The routines screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent
// CLI, and the user's steps given as clicks.

#include "WindowTestSupport.h"
#include "core/conversation/ConversationStore.h"
#include "core/json/Json.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/shell/ProjectHealthDialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QAccessible>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

class RoutinesWindow : public CorvelWindowFixture
{
protected:
    RoutinesWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-routines-screen-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                const Json scenario = {
                    { "exec",
                      { { "lines",
                          { Json{ { "payload_type", "run.terminal.completed" },
                                  { "payload", { { "text", "Found one bug in parser.c" } } } } } } } }
                };
                writeFile(fixture.musePath() + QStringLiteral(".scenario"),
                          QByteArray::fromStdString(scenario.dump()));
            };
            return options;
        }())
    {
    }

    QList<ScheduledRoutine> stored()
    {
        RoutineStore store(base + QStringLiteral("/data"));
        return store.allRoutines().result();
    }

    // The project "alpha", and the routines screen that now offers its templates.
    void openRoutinesOfAProject()
    {
        const QString folder = base + QStringLiteral("/work/alpha");
        QDir().mkpath(folder);
        QCoro::waitFor(model->addProject(QStringLiteral("alpha"), folder, CommandOrigin::Sidebar, Uuid::create()));
        shell.setSelectionRaw(QStringLiteral("routines"));
    }

    // The project's routines screen, with the bug template added as its one
    // routine, whose card shows; `id` receives the routine's id.
    void addTheBugRoutine(QString *id)
    {
        openRoutinesOfAProject();
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineTemplate_bug")) != nullptr; }));
        clickNamed(QStringLiteral("routineTemplate_bug"));
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineName")) != nullptr; }));
        clickNamed(QStringLiteral("routineAddConfirm"));
        ASSERT_TRUE(spinEventsUntil([&] { return stored().size() == 1; }));
        *id = stored().first().id.text();
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineOptions_") + *id) != nullptr; }));
    }

    // Options…, Headless, Save: the one routine, `id`, runs headless from then on.
    void makeHeadless(const QString &id)
    {
        clickNamed(QStringLiteral("routineOptions_") + id);
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineHeadless")) != nullptr; }));
        clickNamed(QStringLiteral("routineHeadless"));
        clickNamed(QStringLiteral("routineOptionsSave"));
        ASSERT_TRUE(spinEventsUntil([&] { return stored().first().headless; }));
        ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("routineOptionsTitle")); }));
    }
};

} // namespace

TEST_F(RoutinesWindow, AddFromATemplateRunHeadlessAndDelete)
{
    // Without a project the empty state says where routines come from.
    shell.setSelectionRaw(QStringLiteral("routines"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routinesEmptyTitle")) != nullptr; }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("routinesNoProjects")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("routineTemplate_bug")));
    shoot(QStringLiteral("routines-no-projects"));

    // With a project the starter templates show; one fills the add sheet.
    const QString folder = base + QStringLiteral("/work/alpha");
    QDir().mkpath(folder);
    QCoro::waitFor(model->addProject(QStringLiteral("alpha"), folder, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineTemplate_bug")) != nullptr; }));
    shoot(QStringLiteral("routines-templates"));
    clickNamed(QStringLiteral("routineTemplate_bug"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineName")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("routineName")), QStringLiteral("Find and fix a bug"));
    EXPECT_TRUE(textOf(QStringLiteral("routinePrompt")).startsWith(QStringLiteral("Find one real bug in this project.")));
    shoot(QStringLiteral("routines-add-sheet"));
    clickNamed(QStringLiteral("routineAddConfirm"));

    // The routine is stored and shown as a card.
    ASSERT_TRUE(spinEventsUntil([&] { return stored().size() == 1; }));
    const ScheduledRoutine routine = stored().first();
    EXPECT_EQ(routine.name, QStringLiteral("Find and fix a bug"));
    EXPECT_FALSE(routine.headless);
    const QString id = routine.id.text();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineLine_") + id) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("routineLine_") + id),
              QStringLiteral("Runs on demand \u00b7 alpha \u00b7 never ran \u00b7 chat"));
    EXPECT_EQ(textOf(QStringLiteral("routineCount")), QStringLiteral("1 routine"));
    EXPECT_EQ(symbolOf(QStringLiteral("addRoutineHeader")), QStringLiteral("plus"));

    // Options…: make it headless.
    clickNamed(QStringLiteral("routineOptions_") + id);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineOptionsTitle")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("routineOptionsTitle")), QStringLiteral("Run options \u00b7 Find and fix a bug"));
    clickNamed(QStringLiteral("routineHeadless"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineWorktree")) != nullptr; }));
    shoot(QStringLiteral("routines-options-sheet"));
    clickNamed(QStringLiteral("routineOptionsSave"));
    ASSERT_TRUE(spinEventsUntil([&] { return !stored().isEmpty() && stored().first().headless; }));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("routineOptionsTitle")); }));
    EXPECT_TRUE(textOf(QStringLiteral("routineLine_") + id).endsWith(QStringLiteral("headless")));

    // Run now: the CLI runs headless and its answer lands in the project's chat.
    clickNamed(QStringLiteral("routineRun_") + id);
    ASSERT_TRUE(spinEventsUntil([&] { return stored().first().lastRunAt.has_value(); }));
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("routineLine_") + id).contains(QStringLiteral("ran just now"));
    })) << textOf(QStringLiteral("routineLine_") + id).toStdString() << " | " << textOf(QStringLiteral("routinesError")).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("routineRun_") + id), QStringLiteral("Run now"));
    model->conversationStore()->flush();
    const QByteArray history = readFile(base + QStringLiteral("/data/conversations.json"));
    EXPECT_TRUE(history.contains("Found one bug in parser.c"));
    EXPECT_TRUE(history.contains("Find one real bug in this project."));
    shoot(QStringLiteral("routines-list"));

    // Delete asks first; Cancel keeps it, Delete removes it.
    clickNamed(QStringLiteral("routineDelete_") + id);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineDeleteTitle")) != nullptr; }));
    EXPECT_EQ(textOf(QStringLiteral("routineDeleteTitle")),
              QStringLiteral("Delete \u201cFind and fix a bug\u201d?"));
    shoot(QStringLiteral("routines-delete"));
    clickNamed(QStringLiteral("routineDeleteCancel"));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("routineDeleteTitle")); }));
    EXPECT_EQ(stored().size(), 1);
    clickNamed(QStringLiteral("routineDelete_") + id);
    clickNamed(QStringLiteral("routineDeleteConfirm"));
    ASSERT_TRUE(spinEventsUntil([&] { return stored().isEmpty(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routinesEmptyTitle")) != nullptr; }));
}

// A person on the keyboard adds the first routine from the empty state,
// switches it off and on, runs it and deletes it: the keyboard stays on the
// screen through each change, on the control that carries the work on.
TEST_F(RoutinesWindow, TheKeyboardKeepsItsPlaceAsRoutinesComeAndGo)
{
    openRoutinesOfAProject();
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineStartFromScratch")) != nullptr; }));

    visibleNamed(QStringLiteral("routineStartFromScratch"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("routineName"); })) << focusedName().toStdString();
    typeText(QStringLiteral("Nightly tidy"));
    typeInto(QStringLiteral("routinePrompt"), QStringLiteral("Tidy the imports."));
    // The prompt marks its focus as every field does.
    EXPECT_EQ(fieldEdgeWidth(visibleNamed(QStringLiteral("routinePrompt"))), 2);
    clickNamed(QStringLiteral("routineName"));
    EXPECT_EQ(fieldEdgeWidth(visibleNamed(QStringLiteral("routinePrompt"))), 1);
    clickNamed(QStringLiteral("routineAddConfirm"));
    ASSERT_TRUE(spinEventsUntil([&] { return stored().size() == 1; }));
    const QString id = stored().first().id.text();
    // The empty state went with the button that opened the sheet.
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("addRoutineHeader"); }))
        << focusedName().toStdString();
    // Added by a click: the keyboard's ring does not show.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_FALSE(visibleNamed(QStringLiteral("focusRing")));

    // Off and on from the keyboard: the same switch keeps the focus.
    QQuickItem *toggle = visibleNamed(QStringLiteral("routineEnabled_") + id);
    ASSERT_TRUE(toggle);
    toggle->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !stored().first().enabled; }));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("routineEnabled_") + id)->property("checked").toBool(); }));
    EXPECT_EQ(window->activeFocusItem(), toggle) << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return stored().first().enabled; }));
    EXPECT_EQ(window->activeFocusItem(), toggle) << focusedName().toStdString();

    // Run now from the keyboard, headless and long: Stop takes the keyboard
    // from Run now, and gives it back as it stops the run.
    ASSERT_NO_FATAL_FAILURE(makeHeadless(id));
    const Json longRun = { { "exec",
                             { { "lines", { Json{ { "payload_type", "run.output.delta" }, { "payload", { { "text", "working" } } } } } },
                               { "sleep", 60 } } } };
    writeFile(musePath() + QStringLiteral(".scenario"), QByteArray::fromStdString(longRun.dump()));
    visibleNamed(QStringLiteral("routineRun_") + id)->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("routineStop_") + id; }))
        << focusedName().toStdString();
    // Handed on after a key, the focus shows its ring where it went.
    const auto ringedFocus = [&] {
        QQuickItem *ring = visibleNamed(QStringLiteral("focusRing"));
        QQuickItem *focused = window->activeFocusItem();
        return ring && focused
                && ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()))
                           .contains(focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height())));
    };
    EXPECT_TRUE(spinEventsUntil(ringedFocus));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return model->runningRoutineOwners().isEmpty(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("routineRun_") + id; }))
        << focusedName().toStdString();
    EXPECT_TRUE(spinEventsUntil(ringedFocus));

    // Deleting the last routine brings the empty state back, and the
    // keyboard with it.
    visibleNamed(QStringLiteral("routineDelete_") + id)->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineDeleteConfirm")) != nullptr; }));
    clickNamed(QStringLiteral("routineDeleteConfirm"));
    ASSERT_TRUE(spinEventsUntil([&] { return stored().isEmpty(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("routineStartFromScratch"); }))
        << focusedName().toStdString();
}

// "Open chat", pressed from the keyboard, replaces the routines screen with
// the project's: the keyboard goes with the person, into the chat's message
// field, not nowhere with the screen that went.
TEST_F(RoutinesWindow, AChatOpenedFromTheKeyboardTakesTheKeyboardIntoItsMessageField)
{
    QString id;
    ASSERT_NO_FATAL_FAILURE(addTheBugRoutine(&id));
    ASSERT_NO_FATAL_FAILURE(makeHeadless(id));
    clickNamed(QStringLiteral("routineRun_") + id);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineChat_") + id) != nullptr; }));

    visibleNamed(QStringLiteral("routineChat_") + id)->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(shows(QStringLiteral("RidirAravScreen")));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("draftField"); })) << focusedName().toStdString();
    typeText(QStringLiteral("Thanks"));
    EXPECT_EQ(textOf(QStringLiteral("draftField")), QStringLiteral("Thanks"));

    // Back by a shortcut while the keyboard is in the chat: it goes on to
    // the routines screen's first control, where Tab would start.
    QTest::keyClick(window, Qt::Key_4, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("routineRun_") + id) != nullptr; }));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("addRoutineHeader"); })) << focusedName().toStdString();
}

// A switch change the model refuses leaves the switch showing the stored
// flag, beside the refusal.
TEST_F(RoutinesWindow, ARefusedSwitchChangeShowsTheStoredFlag)
{
    QString id;
    ASSERT_NO_FATAL_FAILURE(addTheBugRoutine(&id));
    const QString toggle = QStringLiteral("routineEnabled_") + id;
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(toggle) != nullptr; }));
    ASSERT_TRUE(visibleNamed(toggle)->property("checked").toBool());

    // Every command is refused while a removal awaits recovery.
    model->markPRRemovalRecoveryPending(QStringLiteral("recover first"));
    clickNamed(toggle);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("routinesError")).startsWith(QStringLiteral("Toggle refused: ")); }))
        << textOf(QStringLiteral("routinesError")).toStdString();
    EXPECT_TRUE(stored().first().enabled);
    EXPECT_TRUE(visibleNamed(toggle)->property("checked").toBool());
}

// The run-options sheet is one sheet for every routine. Undo and redo in
// its profile field take back and do again what was typed for the routine
// it shows, never what was typed for another routine before it: two empty
// profiles read the same, and Save would store the other routine's words.
TEST_F(RoutinesWindow, UndoInTheRunOptionsBringsBackNothingTypedForAnotherRoutine)
{
    openRoutinesOfAProject();
    ASSERT_TRUE(spinEventsUntil([&] { return model->selectedID().has_value(); }));
    QStringList ids;
    for (const QString &name : { QStringLiteral("Morning triage"), QStringLiteral("Nightly sweep") }) {
        auto adding = model->addRoutine(name, QString(), *model->selectedID(), QStringLiteral("Look around."), true,
                                        std::nullopt, std::nullopt, std::nullopt, CommandOrigin::Sidebar, Uuid::create());
        ids << QCoro::waitFor(std::move(adding)).id.text();
    }
    const auto profileOf = [&](const QString &id) {
        for (const ScheduledRoutine &r : stored())
            if (r.id.text() == id)
                return r.execProfile.value_or(QStringLiteral("(none)"));
        return QStringLiteral("(gone)");
    };
    const auto openOptions = [&](const QString &id) {
        ASSERT_TRUE(shows(QStringLiteral("routineOptions_") + id));
        clickNamed(QStringLiteral("routineOptions_") + id);
        ASSERT_TRUE(shows(QStringLiteral("routineProfile")));
        clickNamed(QStringLiteral("routineProfile"));
        ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("routineProfile"); }))
                << focusedName().toStdString();
    };
    for (const auto &way : emptiedThenBack) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(openOptions(ids.at(0)));
        typeText(QStringLiteral("night-shift"));
        ASSERT_EQ(textOf(QStringLiteral("routineProfile")), QStringLiteral("night-shift"));
        ASSERT_NO_FATAL_FAILURE(emptyFocusedField(way, QStringLiteral("routineProfile")));
        clickNamed(QStringLiteral("routineOptionsCancel"));
        ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("routineOptionsTitle")); }));

        ASSERT_NO_FATAL_FAILURE(openOptions(ids.at(1)));
        QQuickItem *field = visibleNamed(QStringLiteral("routineProfile"));
        QTest::keyClick(window, Qt::Key_Z, way.backModifiers);
        EXPECT_EQ(textOf(QStringLiteral("routineProfile")).toStdString(), "");
        EXPECT_FALSE(field->property("canUndo").toBool());
        EXPECT_FALSE(field->property("canRedo").toBool());
        // What is typed here is undone and redone as typed.
        typeText(QStringLiteral("own"));
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(textOf(QStringLiteral("routineProfile")).toStdString(), "");
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(textOf(QStringLiteral("routineProfile")).toStdString(), "own");
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Backspace);
        clickNamed(QStringLiteral("routineOptionsSave"));
        ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("routineOptionsTitle")); }))
                << textOf(QStringLiteral("routineOptionsError")).toStdString();
        EXPECT_EQ(profileOf(ids.at(1)).toStdString(), "(none)");
    }
}

namespace {

// Routines enough that their cards stand many windows tall.
class ManyRoutinesWindow : public CorvelWindowFixture
{
protected:
    static constexpr int routineCount = 150;

    ManyRoutinesWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-many-routines-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                const QString folder = fixture.base + QStringLiteral("/work/alpha");
                QDir().mkpath(folder);
                const QString data = fixture.base + QStringLiteral("/data");
                const ProjectRecord project = ProjectStore(data).addProject(QStringLiteral("alpha"), folder).result();
                RoutineStore routines(data);
                routines.load().waitForFinished();
                for (int k = 0; k < routineCount; ++k)
                    routines.createRoutine(QStringLiteral("Routine %1").arg(k, 3, 10, QLatin1Char('0')), project.id,
                                           QStringLiteral("Look at part %1.").arg(k), QString(), false, std::nullopt,
                                           std::nullopt, std::nullopt)
                            .waitForFinished();
            };
            return options;
        }())
    {
    }

    // The routine cards made, top to bottom, as their names.
    QStringList cardNames()
    {
        QStringList names;
        for (QQuickItem *card : itemsNamedFromTop(u"routineName_"))
            names << card->property("text").toString();
        return names;
    }

    // The routine of the card holding the keyboard ("" for none), and
    // whether the focused control lies inside the list's view.
    QString focusedRoutine(bool *inView)
    {
        QQuickItem *focused = window->activeFocusItem();
        *inView = false;
        QQuickItem *card = focused;
        while (card && !card->objectName().startsWith(u"routineCard_"))
            card = card->parentItem();
        if (!card)
            return QString();
        QQuickItem *flickable = card;
        while (flickable && !flickable->inherits("QQuickFlickable"))
            flickable = flickable->parentItem();
        if (flickable) {
            const QRectF view = flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()));
            const QRectF at = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
            *inView = view.contains(at);
        }
        QQuickItem *name = visibleNamed(QStringLiteral("routineName_") + card->objectName().mid(qsizetype(strlen("routineCard_"))));
        return name ? name->property("text").toString() : QStringLiteral("?");
    }
};

QString routineName(int k)
{
    return QStringLiteral("Routine %1").arg(k, 3, 10, QLatin1Char('0'));
}

} // namespace

// A list many windows tall shows its first cards in the frame after the
// screen is opened, instead of holding the window until every card is made;
// the rest follow, and the keyboard and a screen reader reach every one of
// them in order, each card scrolled into view as the keyboard comes to it.
TEST_F(ManyRoutinesWindow, AListManyWindowsTallShowsAtOnceAndTheKeyboardReachesEveryCard)
{
    QCoro::waitFor(model->refreshRoutines());
    ASSERT_EQ(model->routines().size(), routineCount);

    int madeAtFirstFrame = -1;
    QStringList firstShown;
    bool filledTheView = false;
    const auto recording = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (madeAtFirstFrame >= 0 || !visibleNamed(QStringLiteral("routineCount")))
            return;
        firstShown = cardNames();
        madeAtFirstFrame = int(firstShown.size());
        QQuickItem *last = firstShown.isEmpty() ? nullptr : visibleWithText(firstShown.constLast());
        QQuickItem *flickable = last;
        while (flickable && !flickable->inherits("QQuickFlickable"))
            flickable = flickable->parentItem();
        filledTheView = flickable
                && last->mapToScene(QPointF(0, last->height())).y()
                           >= flickable->mapToScene(QPointF(0, flickable->height())).y();
    }, Qt::DirectConnection);
    shell.setSelectionRaw(QStringLiteral("routines"));
    ASSERT_TRUE(spinEventsUntil([&] { return madeAtFirstFrame >= 0; }));
    QObject::disconnect(recording);
    // The first frame has the first cards, enough to fill the view, and
    // not all of them.
    EXPECT_GT(madeAtFirstFrame, 0);
    EXPECT_LT(madeAtFirstFrame, routineCount / 2);
    for (int k = 0; k < firstShown.size(); ++k)
        EXPECT_EQ(firstShown.at(k), routineName(k));
    EXPECT_TRUE(filledTheView);

    // The rest follow, in order.
    ASSERT_TRUE(spinEventsUntil([&] { return cardNames().size() == routineCount; })) << cardNames().size();
    // Laid out before their order is read.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const QStringList names = cardNames();
    for (int k = 0; k < routineCount; ++k)
        ASSERT_EQ(names.at(k), routineName(k));

    // A screen reader finds every card, in order.
    QAccessible::setActive(true);
    QStringList read;
    const std::function<void(QAccessibleInterface *)> down = [&](QAccessibleInterface *node) {
        if (!node)
            return;
        const QString name = node->text(QAccessible::Name);
        if (name.startsWith(u"Routine ") && name.contains(u", Runs on demand"))
            read << name.section(u',', 0, 0);
        for (int i = 0; i < node->childCount(); ++i)
            down(node->child(i));
    };
    down(QAccessible::queryAccessibleInterface(window));
    QAccessible::setActive(false);
    EXPECT_EQ(read.join(u',').toStdString(), names.join(u',').toStdString());

    // Tab from the header walks through every card to the last, each
    // scrolled into view; Shift+Tab walks back to the first.
    visibleNamed(QStringLiteral("addRoutineHeader"))->forceActiveFocus(Qt::TabFocusReason);
    QStringList visited;
    const auto walk = [&](Qt::KeyboardModifiers modifiers, const QString &until) {
        for (int press = 0; press < routineCount * 8; ++press) {
            QTest::keyClick(window, Qt::Key_Tab, modifiers);
            ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
            QCoreApplication::processEvents();
            bool inView = false;
            const QString routine = focusedRoutine(&inView);
            if (routine.isEmpty())
                continue;
            ASSERT_TRUE(spinEventsUntil([&] { return focusedRoutine(&inView), inView; }))
                    << "not scrolled into view: " << focusedName().toStdString();
            if (visited.isEmpty() || visited.constLast() != routine)
                visited << routine;
            if (routine == until)
                return;
        }
        FAIL() << "never reached " << until.toStdString() << " from " << focusedName().toStdString() << " after "
               << visited.join(u',').right(300).toStdString();
    };
    ASSERT_NO_FATAL_FAILURE(walk(Qt::NoModifier, routineName(routineCount - 1)));
    EXPECT_EQ(visited.join(u',').toStdString(), names.join(u',').toStdString());
    // The walk down stopped at the last card's first control.
    visited = QStringList{ routineName(routineCount - 1) };
    ASSERT_NO_FATAL_FAILURE(walk(Qt::ShiftModifier, routineName(0)));
    QStringList upwards = names;
    std::reverse(upwards.begin(), upwards.end());
    EXPECT_EQ(visited.join(u',').toStdString(), upwards.join(u',').toStdString());
}
