#include "app/CorvelApp.h"

#include "app/CorvelApplication.h"
#include "app/InstanceDoor.h"
#include "app/InstanceLock.h"
#include "app/SceneGraphChoice.h"
#include "core/conversation/ConversationStore.h"
#include "core/platform/UserNotificationCenter.h"
#include "core/util/Errors.h"
#include "core/util/Log.h"
#include "core/util/OwnThread.h"
#include "core/util/StandardError.h"
#include "model/CorvelModel.h"
#include "ui/design/ControlStyle.h"
#include "ui/shell/VudavShellModel.h"
#include "ui/task/StaticPreviewWeb.h"

#include <QtCore/QEventLoop>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QSessionManager>
#include <QtDBus/QDBusConnectionInterface>
#include <QtQml/QQmlExtensionPlugin>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Corvel_UiPlugin)

namespace corvel::CorvelApp {

namespace {

int g_signalPipe[2] = { -1, -1 };

void onQuitSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the event loop picks the byte up.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP arrive as a readable pipe on the main thread.
QSocketNotifier *watchQuitSignals(QObject *parent)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    // Ctrl+C in the terminal, and the terminal Corvel was started from
    // closing. A launcher that asked for either to be ignored keeps it so:
    // nohup ignores the hang-up, and a shell without job control starts a
    // program in the background with the interrupt ignored, in the
    // terminal's process group, where Ctrl+C is meant for another program.
    for (const int sig : { SIGINT, SIGHUP }) {
        struct sigaction before = {};
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(sig, &action, nullptr);
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    return notifier;
}

// The history of the running event loop. When the display server goes away
// (a crashed X server, a logout that takes it), Qt's platform and Xlib leave
// with exit(1), from the main thread or from the render thread, while the
// loop still runs: the quit sequence never writes what streamed since the
// last save. The store may be written from any thread.
std::atomic<std::shared_ptr<ConversationStore>> g_historyOfTheLoop;
std::atomic<bool> g_exitFlushEnded = false;

void flushHistoryAtExit()
{
    const std::shared_ptr<ConversationStore> history = g_historyOfTheLoop.exchange(nullptr);
    if (!history) {
        g_exitFlushEnded = true;
        return;
    }
    // On a thread of its own, and waited for a bounded time: the exiting
    // thread may hold the store's lock itself, or be what a write waits for,
    // and the process must end all the same.
    auto written = std::make_shared<std::promise<void>>();
    std::future<void> done = written->get_future();
    std::thread([history, written] {
        try {
            history->flush();
        } catch (const std::exception &error) {
            writeStandardError(QByteArrayLiteral("corvel: conversation flush at exit failed (") + error.what()
                               + QByteArrayLiteral("); the streaming tail may be lost.\n"));
        }
        written->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        writeStandardError("corvel: the conversation flush at exit did not finish in time; the streaming tail may be lost.\n");
    g_exitFlushEnded = true;
}

// Runs next in the exit's order. The display's loss ends the main thread
// and the render thread alike, each in exit(): the one that did not take
// the flush would otherwise go on through the destructors and end the
// process under it.
void awaitHistoryFlushAtExit()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(11);
    while (!g_exitFlushEnded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Started from the desktop, Corvel's standard error is seen by no one: a
// reason not to start is shown as a notification as well, when the desktop
// has a notification service. The process waits a few seconds at most for
// the service to take it, so that it is not lost with the process.
void showOnTheDesktop(const QString &text)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return;
    const QString service = UserNotificationCenter::serviceName;
    if (!names->isServiceRegistered(service).value() && !names->activatableServiceNames().value().contains(service))
        return;
    UserNotificationCenter center(bus);
    QEventLoop shown;
    QObject::connect(&center, &UserNotificationCenter::delivered, &shown, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::seconds(3), &shown, &QEventLoop::quit);
    center.post({ QStringLiteral("Corvel"), text, {}, {} });
    shown.exec();
}

} // namespace

QString storeDirectory()
{
    const QString folder = CorvelModel::defaultDataDirectory();
    // A failure is dropped: the model is created on the path anyway and reports what it cannot open.
    CorvelModel::prepareDataDirectory(folder);
    return folder;
}

WindowProcess::WindowProcess(int &argc, char **argv)
{
    // The launch allocates some hundred megabytes in small blocks, much of it
    // on worker threads (a long chat history parsed off the main thread); by
    // default every arena grows its heap a page-rounded 128 KiB at a time, one
    // system call and a run of page faults each. Grown in larger steps, only
    // address space is reserved ahead: pages count once they are touched, and
    // the trim after the launch hands the unused top back.
    ::mallopt(M_TOP_PAD, 16 << 20);
    // The window's compile imports the design system's base, Qt Quick
    // Templates, and Qt Quick Layouts, whose plugins load these libraries
    // on Qt's loader thread while the main thread waits for the compile.
    // Loaded here while the application and the model are being made, they
    // are found loaded then. A library that will not load is left for the
    // import to report.
    std::thread([] {
        for (const char *soname : { "libQt6QuickTemplates2.so.6", "libQt6QuickLayouts.so.6" })
            ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    }).detach();
    StaticPreviewWeb::prepare(argc, argv);
    SceneGraphChoice::prepare();
    ControlStyle::chooseBasic(argc, argv);
    m_app = std::make_unique<QGuiApplication>(argc, argv);
    SceneGraphChoice::applicationMade();
    QGuiApplication::setApplicationName(QStringLiteral("Corvel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvel"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(Log::subsystem));
    // Closing the window asks to quit like the Quit item; it must not bypass the sequence.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Log::install();
}

WindowProcess::~WindowProcess()
{
    // The door closes while the lock is held: once the lock goes, a new
    // Corvel may open its own door where this one was.
    m_door.reset();
    // The application's objects go before the GUI application they live in.
    m_application.reset();
    m_lock.reset();
}

std::optional<int> WindowProcess::compose()
{
    const QString folder = storeDirectory();
    try {
        m_lock = InstanceLock::acquire(folder);
    } catch (const Error &e) {
        const QString reason = QStringLiteral("cannot lock the data folder %1: %2").arg(folder, e.description());
        std::fprintf(stderr, "corvel: %s\n", qPrintable(reason));
        showOnTheDesktop(reason.at(0).toUpper() + reason.mid(1));
        return 1;
    }
    if (!m_lock) {
        // Launched again from the desktop, where standard error is seen by
        // no one: the window already there is what the person asked for.
        if (InstanceDoor::knock(folder, std::chrono::seconds(3))) {
            std::fprintf(stderr, "corvel: Corvel is already running on the data folder %s; its window was brought forward.\n",
                         qPrintable(folder));
            return 0;
        }
        std::fprintf(stderr, "corvel: Corvel is already running on the data folder %s.\n", qPrintable(folder));
        return 1;
    }
    // Open from the start, so that a second launch is answered however soon
    // it comes: a window not yet shown comes forward as it is shown.
    m_door = InstanceDoor::open(folder);
    if (m_door)
        QObject::connect(m_door.get(), &InstanceDoor::showRequested, m_app.get(), [] {
            qCInfo(Log::lifecycle) << "window brought forward for a second launch";
            activateApplicationWindows();
        });
    m_application = std::make_unique<CorvelApplication>(CorvelApplication::standard(folder));
    return std::nullopt;
}

int WindowProcess::exec()
{
    CorvelApplication &application = *m_application;
    QObject::connect(m_app.get(), &QGuiApplication::commitDataRequest, &application,
                     [&application](QSessionManager &) { application.terminate(); });
    if (QSocketNotifier *notifier = watchQuitSignals(m_app.get())) {
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) { }
            qCInfo(Log::lifecycle) << "quit requested by signal";
            application.terminate();
        });
    }
    if (!application.loadWindow()) {
        std::fprintf(stderr, "corvel: the window could not be loaded.\n");
        return 1;
    }
    // A quit asked while the window loaded (a signal, the end of the session)
    // found nothing to clean up and was answered at once: the application
    // has ended, and the process ends without running the loop.
    if (application.hasEnded())
        return 0;
    // exit(), not quit(): quit() would first ask the window to close, which
    // asks to quit again. Connected for the loop only: an exit() before the
    // loop runs ends no more than the wait for the window's parts, and leaves
    // every later loop, those the close of the parts waits in among them, to
    // return at once.
    QObject::connect(&application, &CorvelApplication::ended, m_app.get(), [] { QCoreApplication::exit(0); });
    application.finishLaunching();
    const std::shared_ptr<ConversationStore> history = application.model->conversationStore();
    g_historyOfTheLoop.store(history);
    // exit() runs its handlers and the destructors of statics in the reverse
    // order of their making. Installed once a save of the history has ended,
    // the flush runs before the destructors of whatever the saves made by
    // then, so it finds their statics whole; the wait for it comes right
    // after. A message is on disk before its turn starts.
    const auto installExitFlush = [] {
        [[maybe_unused]] static const bool installed =
                std::atexit(awaitHistoryFlushAtExit) == 0 && std::atexit(flushHistoryAtExit) == 0;
    };
    QObject::connect(application.model.get(), &CorvelModel::liveTurnIdChanged, m_app.get(), installExitFlush);
    // A draft is saved a second after the typing, and the display's loss
    // ends the process with exit(): a draft typed before any turn would go
    // with it. Its first change is written at once, and the flush installed
    // once that is on disk.
    QObject::connect(application.model.get(), &CorvelModel::composerDraftRevisionChanged, m_app.get(),
                     [app = m_app.get(), history, installExitFlush] {
                         static bool asked = false;
                         if (asked || !history->saveStatus().pendingChanges)
                             return;
                         asked = true;
                         history->flushQueued().then(app, installExitFlush);
                     });
    // The launch frees much in small blocks (a long chat history's parsed
    // file, the window's compiled components), which the allocator would
    // keep for the life of the process. Handed back once the window has had
    // time to settle, away from the first frame.
    QTimer::singleShot(std::chrono::seconds(5), m_app.get(), [] { ::malloc_trim(0); });
    const int status = m_app->exec();
    g_historyOfTheLoop.store(nullptr);
    // The quit sequence wrote the history before it stopped the host, and
    // the window stayed open while the host went: what was typed or came in
    // meanwhile waits for a delayed save that would never run.
    if (history->saveStatus().pendingChanges) {
        try {
            history->flush();
        } catch (const std::exception &error) {
            writeStandardError(QByteArrayLiteral("corvel: the last conversation save at quit failed (") + error.what()
                               + QByteArrayLiteral("); what was typed while quitting may be lost.\n"));
        }
    }
    return status;
}

namespace {

int runProcess(int argc, char **argv)
{
    WindowProcess process(argc, argv);
    if (const std::optional<int> status = process.compose())
        return *status;
    return process.exec();
}

// The threads the model's actors leave waiting for work end before the
// process does, rather than on their own while its exit tears down what
// they would touch.
int endingIdleThreads(int status)
{
    endIdleThreads();
    return status;
}

} // namespace

int run(int argc, char **argv)
{
    return endingIdleThreads(runProcess(argc, argv));
}

} // namespace corvel::CorvelApp
