// What typing into the command bar holds up, over 10 projects of 100 chats
// each and about 15 MB of history: the window as main composes it, the bar
// opened afresh each round with Ctrl+K, and 12 characters typed quickly, one
// key per turn of the event loop, without waiting for frames. Beside it, in
// the same run, the same keys typed into a bare text field of a bare Qt Quick
// window.
//
// For each round:
// - the main thread's longest stall from the first key until the rows of
//   the whole query are shown (a 1 ms timer ticks on it; the stall is the
//   longest gap between ticks, and beside it the main thread's own
//   processor time within its longest gap, the `cpu_` counters, which a
//   loaded machine does not inflate);
// - for each key, the time from its press to the first frame drawn with it;
// - for the bar, the time from the last key to the first frame showing the
//   rows of the whole query, message rows included: the search through the
//   history, which runs off the main thread, starts cold on every round.
// The machine's load average is reported beside the figures.

#include "BenchSupport.h"

#include "agent/RuntimeService.h"
#include "app/CorvelApplication.h"
#include "core/conversation/ConversationEncoder.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "model/CorvelModel.h"
#include "ui/shell/VudavShellModel.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(Corvel_UiPlugin)

using namespace corvel;
using namespace corvel::bench;

namespace {

// Twelve characters; the word is in one message of an old chat and nowhere
// else, so every search from the third key on reads the whole history.
const QString kTyped = QStringLiteral("quarterly pl");
constexpr int kKeys = 12;
constexpr int kProjects = 10;
constexpr int kChats = 1000;
constexpr int kMessagesPerChat = 15;

// --- The two windows ----------------------------------------------------------

struct Corvel
{
    QString base;
    qint64 historyBytes = 0;
    SystemClock clock;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<CorvelApplication> app;

    QString dataFolder() const { return base + QStringLiteral("/data"); }

    Corvel() : base(PrivateTemp::makeFolder(QStringLiteral("corvel-bench-command-bar-")))
    {
        for (const char *folder : { "/config", "/data", "/cache", "/state", "/work" })
            QDir().mkpath(base + QLatin1String(folder));
        writeHistory();
        prefs = std::make_unique<PreferenceStore>(base + QStringLiteral("/config/prefs.json"));
        prefs->setBool(QStringLiteral("corvel.onboarded"), true);
        prefs->setString(QStringLiteral("corvel.museExecutable"), fakeMuseExecutable());
        CorvelApplication::Outside outside;
        outside.dataFolder = dataFolder();
        outside.preferences = prefs.get();
        outside.clock = &clock;
        app = std::make_unique<CorvelApplication>(std::move(outside));
        if (!app->loadWindow() || !app->window) {
            std::fprintf(stderr, "the window did not load\n");
            std::abort();
        }
        app->window->resize(1280, 800);
        app->finishLaunching();
        if (!loopUntil([&] {
                return app->shell.didRestoreNavigation() && !app->model->projectRemovalRecoveryPending()
                       && !app->model->chatHistoryLoading() && app->model->projects().size() == kProjects;
            }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "the launch did not settle\n");
            std::abort();
        }
        loopUntil([] { return false; }, std::chrono::seconds(1));
    }

    ~Corvel()
    {
        if (app && app->model->runtime())
            app->model->runtime()->disconnect().waitForFinished();
        app.reset();
        if (prefs)
            prefs->waitForWrites();
        files::removeAll(base);
    }

    void writeHistory()
    {
        QList<ProjectRecord> projects;
        {
            ProjectStore store(dataFolder());
            for (int p = 0; p < kProjects; ++p) {
                const QString folder = base + QStringLiteral("/work/project-%1").arg(p);
                QDir().mkpath(folder);
                projects << store.addProject(QStringLiteral("Project %1").arg(p), folder).result();
            }
        }
        ConversationState state;
        int n = 0;
        for (int c = 0; c < kChats; ++c) {
            ChatThread thread;
            thread.id = Uuid::create();
            thread.projectID = projects[c % kProjects].id.text();
            thread.title = QStringLiteral("Chat %1").arg(c + 1);
            thread.createdAt = clock.now().addingSeconds(-60.0 * (kChats - c));
            thread.updatedAt = thread.createdAt;
            for (int m = 0; m < kMessagesPerChat; ++m) {
                QString text = chatMessageText(n++);
                if (c == 17 && m == 3)
                    text.insert(60, QStringLiteral(" the quarterly plan "));
                thread.messages.append(ChatMessage(Uuid::create(), m % 2 ? ChatMessage::Role::Assistant : ChatMessage::Role::User,
                                                   text, thread.createdAt));
            }
            state.threads.insert(thread.id.text(), thread);
        }
        const QByteArray bytes = conversation_detail::encodeState(state);
        historyBytes = bytes.size();
        files::writeAtomically(dataFolder() + QStringLiteral("/conversations.json"), bytes);
    }
};

struct Bare
{
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
    QQuickItem *field = nullptr;

    Bare()
    {
        engine.loadData(R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 1280; height: 800; visible: true; color: "white"
    TextField { objectName: "field"; x: 20; y: 20; width: 600 }
}
)");
        window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        field = window ? window->findChild<QQuickItem *>(QStringLiteral("field")) : nullptr;
        if (!field) {
            std::fprintf(stderr, "the bare window did not load\n");
            std::abort();
        }
    }
};

Corvel *bench_corvel = nullptr;
Bare *bench_bare = nullptr;

// --- One round of typing --------------------------------------------------------

struct Round
{
    // Per key: from its press to the first frame drawn with it.
    std::vector<double> shownMs;
    double stallMs = 0;
    double cpuStallMs = 0;
    // From the last key to the first frame with the whole query's rows.
    double rowsMs = 0;
};

void press(QQuickWindow *window, QChar c)
{
    const auto key = c == u' ' ? Qt::Key_Space : Qt::Key(c.toUpper().unicode());
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QGuiApplication::sendEvent(window, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QGuiApplication::sendEvent(window, &up);
}

// Types kTyped into the window's focused field, one key per turn of the
// event loop, and waits for `finished` (asked on the main thread after
// every key and every tick) to hold and a frame to show it.
Round typeRound(QQuickWindow *window, const std::function<bool()> &finished)
{
    using Clock = std::chrono::steady_clock;
    const auto zero = Clock::now();
    const auto sinceZero = [zero] { return std::chrono::duration<double, std::milli>(Clock::now() - zero).count(); };

    // Written by the main thread, read by the render thread while it
    // synchronises the scene (the main thread waits meanwhile).
    std::atomic<int> typed{ 0 };
    std::atomic<bool> done{ false };
    // Taken at synchronising, published at the swap that follows.
    std::atomic<int> syncedTyped{ 0 };
    std::atomic<bool> syncedDone{ false };
    std::array<std::atomic<double>, kKeys> shownAt{};
    for (auto &at : shownAt)
        at = -1;
    std::atomic<double> rowsShownAt{ -1 };
    std::array<double, kKeys> pressedAt{};

    const auto sync = QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [&] {
        syncedTyped = typed.load();
        syncedDone = done.load();
    }, Qt::DirectConnection);
    const auto swap = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const double now = sinceZero();
        for (int k = 0; k < syncedTyped.load(); ++k)
            if (shownAt[k].load() < 0)
                shownAt[k] = now;
        if (syncedDone.load() && rowsShownAt.load() < 0)
            rowsShownAt = now;
    }, Qt::DirectConnection);

    QEventLoop loop;
    StallWatch watch([&] {
        if (typed.load() == kKeys && !done.load() && finished()) {
            done = true;
            // The frame that shows it, even when nothing on screen changed.
            window->update();
        }
        if (rowsShownAt.load() >= 0 && shownAt[kKeys - 1].load() >= 0)
            loop.quit();
    });

    std::function<void()> next;
    next = [&] {
        const int k = typed.load();
        pressedAt[size_t(k)] = sinceZero();
        press(window, kTyped[k]);
        typed = k + 1;
        watch.tick();
        if (k + 1 < kKeys)
            QTimer::singleShot(0, &loop, next);
    };
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        std::fprintf(stderr, "the round did not finish within 60 s\n");
        std::abort();
    });
    watchdog.start(60000);
    watch.start();
    QTimer::singleShot(0, &loop, next);
    loop.exec();
    watch.stop();
    QObject::disconnect(sync);
    QObject::disconnect(swap);

    Round round;
    for (int k = 0; k < kKeys; ++k)
        round.shownMs.push_back(shownAt[k].load() - pressedAt[size_t(k)]);
    const Stall stall = watch.longest();
    round.stallMs = stall.wallMs;
    round.cpuStallMs = stall.cpuMs;
    round.rowsMs = rowsShownAt.load() - pressedAt[kKeys - 1];
    return round;
}

// Both windows are shown in one process, and only the active one gets keys:
// a person brings the window they type into to the front first.
void bringToFront(QQuickWindow *window)
{
    window->requestActivate();
    if (!loopUntil([&] { return window->isActive(); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the window did not come to the front\n");
        std::abort();
    }
}

// Waits for the keyboard's focus to be on the named item or inside it, as a
// person waits for the caret before typing.
void awaitKeyboard(QQuickWindow *window, const QString &objectName, const char *what)
{
    const auto holds = [&] {
        for (const QQuickItem *i = window->activeFocusItem(); i; i = i->parentItem())
            if (i->objectName() == objectName && i->isVisible())
                return true;
        return false;
    };
    if (!loopUntil(holds, std::chrono::seconds(10))) {
        std::fprintf(stderr, "%s did not take the keyboard\n", what);
        std::abort();
    }
}

// Let whatever the last round set off settle.
void settle()
{
    loopUntil([] { return false; }, std::chrono::milliseconds(300));
}

Round corvelRound()
{
    VudavShellModel &shell = bench_corvel->app->shell;
    QQuickWindow *window = bench_corvel->app->window;
    bringToFront(window);
    // Escape closes the bar the last round left open; Ctrl+K, the key the
    // window advertises, opens it afresh with the insertion point in its field.
    if (shell.showsPalette()) {
        QTest::keyClick(window, Qt::Key_Escape);
        if (!loopUntil([&] { return !shell.showsPalette(); }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "Escape did not close the command bar\n");
            std::abort();
        }
    }
    settle();
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    awaitKeyboard(window, QStringLiteral("commandBarField"), "the command bar's field");
    settle();
    const Round round = typeRound(window, [&] {
        return shell.commandText() == kTyped && !shell.searchingMessages();
    });
    const QList<VudavPalette::Item> items = shell.paletteItems();
    if (items.isEmpty() || !std::holds_alternative<VudavPalette::MessageTarget>(items.back().target)) {
        std::fprintf(stderr, "the bar did not find the message: %lld rows, \"%s\" typed\n", qlonglong(items.size()),
                     qPrintable(shell.commandText()));
        std::abort();
    }
    return round;
}

Round bareRound()
{
    bench_bare->field->setProperty("text", QString());
    bringToFront(bench_bare->window);
    bench_bare->field->forceActiveFocus();
    awaitKeyboard(bench_bare->window, QStringLiteral("field"), "the bare text field");
    settle();
    return typeRound(bench_bare->window, [] { return bench_bare->field->property("text").toString() == kTyped; });
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

struct Figures
{
    std::vector<double> shown, stall, cpuStall, rows;
    // By key, over the rounds: which keys are the slow ones.
    std::array<std::vector<double>, kKeys> shownByKey;

    void add(const Round &round)
    {
        shown.insert(shown.end(), round.shownMs.begin(), round.shownMs.end());
        for (int k = 0; k < kKeys; ++k)
            shownByKey[size_t(k)].push_back(round.shownMs[size_t(k)]);
        stall.push_back(round.stallMs);
        cpuStall.push_back(round.cpuStallMs);
        rows.push_back(round.rowsMs);
    }

    void report(benchmark::State &state, const char *prefix, bool withRows) const
    {
        const std::string p(prefix);
        state.counters[p + "shown_max_ms"] = maximum(shown);
        state.counters[p + "shown_median_ms"] = median(shown);
        state.counters[p + "stall_max_ms"] = maximum(stall);
        state.counters[p + "stall_median_ms"] = median(stall);
        state.counters["cpu_" + p + "stall_max_ms"] = maximum(cpuStall);
        state.counters["cpu_" + p + "stall_median_ms"] = median(cpuStall);
        for (int k = 0; k < kKeys; ++k)
            state.counters[p + "key" + (k < 9 ? "0" : "") + std::to_string(k + 1) + "_shown_median_ms"] =
                    median(shownByKey[size_t(k)]);
        if (withRows) {
            state.counters[p + "rows_max_ms"] = maximum(rows);
            state.counters[p + "rows_median_ms"] = median(rows);
        }
    }
};

void reportLoad(benchmark::State &state, double before)
{
    state.counters["load1_before"] = before;
    state.counters["load1_after"] = loadAverage();
    state.counters["history_mb"] = double(bench_corvel->historyBytes) / (1024.0 * 1024.0);
    state.counters["chats"] = kChats;
}

void BM_CommandBarTyping(benchmark::State &state)
{
    const double load = loadAverage();
    Figures figures;
    for (auto _ : state)
        figures.add(corvelRound());
    figures.report(state, "", true);
    reportLoad(state, load);
}

void BM_BareFieldTyping(benchmark::State &state)
{
    const double load = loadAverage();
    Figures figures;
    for (auto _ : state)
        figures.add(bareRound());
    figures.report(state, "", false);
    reportLoad(state, load);
}

// Both in one loop, alternating, so the machine's moods fall on both alike.
void BM_CommandBarTypingRatio(benchmark::State &state)
{
    const double load = loadAverage();
    Figures bar, field;
    for (auto _ : state) {
        bar.add(corvelRound());
        field.add(bareRound());
    }
    bar.report(state, "bar_", true);
    field.report(state, "field_", false);
    state.counters["shown_max_ratio"] = maximum(bar.shown) / maximum(field.shown);
    state.counters["shown_median_ratio"] = median(bar.shown) / median(field.shown);
    state.counters["stall_max_ratio"] = maximum(bar.stall) / std::max(0.001, maximum(field.stall));
    state.counters["cpu_stall_max_ratio"] = maximum(bar.cpuStall) / std::max(0.001, maximum(field.cpuStall));
    reportLoad(state, load);
}

} // namespace

BENCHMARK(BM_CommandBarTyping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_BareFieldTyping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_CommandBarTypingRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The user's own folders stay untouched: the agent CLI's files and the
    // desktop's caches go to the benchmark's folder.
    const QString home = PrivateTemp::makeFolder(QStringLiteral("corvel-bench-command-bar-home-"));
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        qputenv(name, QFile::encodeName(home + u'/' + QString::fromLatin1(name).toLower()));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench_corvel = new Corvel;
    bench_bare = new Bare;
    std::fprintf(stderr, "history: %d chats in %d projects, %.1f MB\n", kChats, kProjects,
                 double(bench_corvel->historyBytes) / (1024.0 * 1024.0));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete bench_bare;
    delete bench_corvel;
    files::removeAll(home);
    return 0;
}
