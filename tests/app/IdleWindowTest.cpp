// A window left alone stays idle: on every screen, once it has settled, no
// frame is drawn again and again and the main thread sleeps. A spinner or
// animation left running where it cannot be seen still drives the scene
// graph every frame, which a person feels as a warm, loud machine.

#include "WindowTestSupport.h"
#include "support/TestSupport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <time.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class IdleWindow : public CorvelWindowFixture
{
protected:
    IdleWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-idle-window-"))) {}
};

double mainThreadCpuSeconds()
{
    return std::chrono::duration<double>(threadCpuTime()).count();
}

// Runs the event loop for a while, waking only for the window's own work.
void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Quiet
{
    double framesPerSecond = 0;
    double mainThreadShare = 0;
};

// A text cursor blinks twice a second; an animation draws sixty times.
constexpr double idleFramesPerSecond = 4.0;
constexpr double idleMainThreadShare = 0.05;

// Lets a screen settle, then watches it for two seconds: the frames it drew
// and the main thread's share of one core. A screen that has just opened may
// still load and lay out; it has settled once a half second passes with at
// most one frame (a text cursor's blink) and the main thread under the share
// allowed. That is awaited, up to `settleMs`, rather than a fixed time, which
// a loaded machine outlasts. On a loaded machine a late step of the screen's
// own loading, or the processor taken away, can still land in the watch, so a
// busy watch is repeated within the same `settleMs`: what is left running
// stays busy in every watch.
Quiet watchIdle(QQuickWindow *window, int settleMs)
{
    std::atomic_int frames{ 0 };
    const QMetaObject::Connection counting = QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
    QElapsedTimer settling;
    settling.start();
    for (bool busy = true; busy && settling.elapsed() < settleMs;) {
        const int framesBefore = frames.load();
        const double cpuBefore = mainThreadCpuSeconds();
        idleFor(500);
        busy = frames.load() > framesBefore + 1 || mainThreadCpuSeconds() - cpuBefore > 0.5 * idleMainThreadShare;
    }

    Quiet quiet;
    do {
        frames = 0;
        const double cpuBefore = mainThreadCpuSeconds();
        QElapsedTimer watching;
        watching.start();
        idleFor(2000);
        const double seconds = double(watching.nsecsElapsed()) / 1e9;
        quiet = { frames.load() / seconds, (mainThreadCpuSeconds() - cpuBefore) / seconds };
    } while ((quiet.framesPerSecond > idleFramesPerSecond || quiet.mainThreadShare > idleMainThreadShare)
             && settling.elapsed() < settleMs);
    QObject::disconnect(counting);
    return quiet;
}

// What may keep drawing: spinners told to run and running animations, each
// with whether its item can be seen. Only read when the window was not idle.
std::string runningAnimations(const QList<QQuickItem *> &items)
{
    std::string found;
    const auto where = [](QQuickItem *item) {
        return std::string(item->metaObject()->className()) + " \"" + item->objectName().toStdString() + "\""
               + (item->isVisible() ? " (shown)" : " (hidden)");
    };
    for (QQuickItem *item : items) {
        const QString type = QString::fromLatin1(item->metaObject()->className());
        if ((type.contains(QStringLiteral("BusyIndicator")) || type.startsWith(QStringLiteral("VudavSpinner")))
            && item->property("running").toBool())
            found += "\n  a spinner: " + where(item);
        for (QObject *child : item->children()) {
            const QString childType = QString::fromLatin1(child->metaObject()->className());
            if ((childType.contains(QStringLiteral("Animation")) || childType.contains(QStringLiteral("Animator")))
                && child->property("running").toBool())
                found += "\n  " + childType.toStdString() + " on " + where(item);
        }
    }
    return found;
}

} // namespace

TEST_F(IdleWindow, EveryScreenLeftAloneDrawsNothingAndLetsTheMainThreadSleep)
{
    // A project with an edit captured for review and a chat that holds a
    // finished exchange: the screens show what a person's would, not empty
    // states only.
    const QString repository = base + QStringLiteral("/work/alpha");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(repository, QStringLiteral("app.txt"), "one\n"));
    writeFile(repository + QStringLiteral("/app.txt"), "one, edited\n");
    clickNamed(QStringLiteral("captureChangesButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->currentSnapshot().has_value(); }));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Say hello");
    ASSERT_TRUE(spinEventsUntil([&] { return transcriptTexts().contains(QStringLiteral("Hello world")); }))
            << transcriptTexts().join(u'|').toStdString();
    ASSERT_TRUE(spinEventsUntil([&] { return !model->liveTurnId() && !model->liveTurnStarting(); }));

    struct Screen
    {
        const char *name;
        std::function<void()> show;
        const char *shows;
    };
    const std::vector<Screen> screens = {
        { "the task screen with its chat open", [&] { shell.setSelectionRaw(QStringLiteral("projects")); }, "RidirAravScreen" },
        { "home", [&] { shell.setSelectionRaw(QStringLiteral("home")); }, "VudavHomeScreen" },
        { "review", [&] { shell.openReviewFromMenu(); }, "reviewScreen" },
        { "agents", [&] { shell.setShowReview(false), shell.setSelectionRaw(QStringLiteral("agents")); }, "detail_agents" },
        { "skills", [&] { shell.setSelectionRaw(QStringLiteral("skills")); }, "detail_skills" },
        { "connectors", [&] { shell.setSelectionRaw(QStringLiteral("mcp")); }, "detail_mcp" },
        { "routines", [&] { shell.setSelectionRaw(QStringLiteral("routines")); }, "detail_routines" },
        { "settings", [&] { shell.setSelectionRaw(QStringLiteral("settings")); }, "detail_settings" },
    };
    for (const Screen &screen : screens) {
        screen.show();
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QString::fromLatin1(screen.shows)) != nullptr; })) << screen.name;
        // A minute to settle: the first screen follows a turn whose after-work
        // (the checkpoint, the saves) a loaded, sanitized build stretches
        // past the usual wait. A quiet screen ends the watch at once, and
        // what is left running stays busy however long it is watched.
        const Quiet quiet = watchIdle(window, 60000);
        EXPECT_LE(quiet.framesPerSecond, idleFramesPerSecond) << screen.name << " keeps drawing:" << runningAnimations(allItems());
        EXPECT_LE(quiet.mainThreadShare, idleMainThreadShare) << screen.name << " keeps the main thread busy:" << runningAnimations(allItems());
    }
}
