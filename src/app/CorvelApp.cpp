#include "app/CorvelApp.h"

#include "app/AppMenus.h"
#include "app/BundleInfo.h"
#include "app/CorvelAppDelegate.h"
#include "app/CorvelUpdatesManager.h"
#include "app/FeedUpdater.h"
#include "app/InstanceLock.h"
#include "app/QuitOperations.h"
#include "app/SheetQuitPolicy.h"
#include "ui/settings/UpdateSettingsBridge.h"
#include "core/prefs/CorvelDefaults.h"
#include "core/util/Errors.h"
#include "core/util/Log.h"
#include "model/CorvelModel.h"
#include "model/AppNotifications.h"
#include "ui/design/AccessibilitySettings.h"
#include "ui/design/CorvelAppearance.h"
#include "ui/shell/ProjectHealthDialogs.h"
#include "ui/settings/SettingsViewModel.h"
#include "ui/task/StaticPreviewWeb.h"
#include "ui/shell/VudavShellModel.h"
#include "app/WindowShellServices.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QSessionManager>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickWindow>

#include <csignal>
#include <cstdio>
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

// SIGTERM and SIGINT arrive as a readable pipe on the main thread.
QSocketNotifier *watchQuitSignals(QObject *parent)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
    return notifier;
}

} // namespace

QString storeDirectory()
{
    const QString folder = CorvelModel::defaultDataDirectory();
    // A failure is dropped: the model is created on the path anyway and reports what it cannot open.
    CorvelModel::prepareDataDirectory(folder);
    return folder;
}

int run(int argc, char **argv)
{
    return runWithHook(argc, argv, {});
}

int runWithHook(int argc, char **argv, std::function<void(CorvelModel &)> windowShown)
{
    // The launch allocates some hundred megabytes in small blocks, much of it
    // on worker threads (a long chat history parsed off the main thread); by
    // default every arena grows its heap a page-rounded 128 KiB at a time, one
    // system call and a run of page faults each. Grown in larger steps, only
    // address space is reserved ahead: pages count once they are touched, and
    // the trim after the launch hands the unused top back.
    ::mallopt(M_TOP_PAD, 16 << 20);
    StaticPreviewWeb::prepare(argc, argv);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Corvel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvel"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(Log::subsystem));
    // Closing the window asks to quit like the Quit item; it must not bypass the sequence.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Log::install();

    const QString folder = storeDirectory();
    std::unique_ptr<InstanceLock> lock;
    try {
        lock = InstanceLock::acquire(folder);
    } catch (const Error &e) {
        std::fprintf(stderr, "corvel: cannot lock the data folder %s: %s\n", qPrintable(folder), qPrintable(e.description()));
        return 1;
    }
    if (!lock) {
        std::fprintf(stderr, "corvel: Corvel is already running on the data folder %s.\n", qPrintable(folder));
        return 1;
    }

    const std::unique_ptr<CorvelModel> modelObject = CorvelModel::openDataFolder(folder);
    CorvelModel &model = *modelObject;
    model.forgetSecretsWhenUserLeaves();
    ModelQuitOperations quitOperations(model);
    const QVariantMap info = BundleInfo::infoDictionary();
    SettingsViewModel::setBuildInfo(BundleInfo::appVersionString(info), info);
    UpdateSettingsBridge &bridge = UpdateSettingsBridge::shared();

    WindowSheets sheets;
    CorvelAppDelegate::Hooks hooks;
    hooks.presentAlert = [&sheets](const QuitAlert &alert) {
        Q_EMIT sheets.alertRequested(alert.message, alert.informativeText);
    };
    hooks.activate = activateApplicationWindows;
    hooks.updatesConfigured = [info] { return UpdateConfiguration::updatesConfigured(info); };
    hooks.makeUpdatesManager = [info, &bridge]() -> std::unique_ptr<CorvelUpdatesManager> {
        const auto feed = UpdateConfiguration::updatesFeedURL(info);
        if (!feed)
            return nullptr;
        auto *updater = new FeedUpdater(QUrl(*feed), info.value(QLatin1String(BundleInfo::shortVersionKey)).toString(),
                                        CorvelDefaults::store(), qApp);
        CorvelUpdatesManager::Services services;
        services.updater = updater;
        services.bridge = &bridge;
        services.applicationIsActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
        return std::make_unique<CorvelUpdatesManager>(services);
    };
    CorvelAppDelegate delegate(hooks);

    // One quit at a time; a request while one runs is answered with "cancel".
    bool quitRunning = false;
    auto terminate = [&] {
        if (quitRunning)
            return;
        switch (delegate.applicationShouldTerminate()) {
        // exit(), not quit(): quit() would first ask the window to close, which asks to quit again.
        case CorvelAppDelegate::TerminateReply::now: QCoreApplication::exit(0); break;
        case CorvelAppDelegate::TerminateReply::cancel: break;
        case CorvelAppDelegate::TerminateReply::later: quitRunning = true; break;
        }
    };
    QObject::connect(&delegate, &CorvelAppDelegate::replyToApplicationShouldTerminate, &app, [&](bool end) {
        quitRunning = false;
        if (end)
            QCoreApplication::exit(0);
    });
    QObject::connect(&sheets, &WindowSheets::terminateRequested, &app, terminate);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager &) { terminate(); });
    if (QSocketNotifier *notifier = watchQuitSignals(&app)) {
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) { }
            qCInfo(Log::lifecycle()) << "quit requested by signal";
            terminate();
        });
    }

    AppMenus menus(model, sheets, AppNotificationCenter::defaultCenter(), bridge, info);

    // The confirmation and the folder panel the model asks for, shown by the window.
    const auto projectDialogs = std::make_shared<ProjectHealthDialogs>(model);
    model.setProjectDialogs(projectDialogs);

    DesktopColorScheme desktopScheme;
    AppearanceController appearance(CorvelDefaults::store(), &desktopScheme);
    AccessibilitySettings accessibility(CorvelDefaults::store());

    // The shell outlives the window's QML, which reads it until the engine is gone.
    QPointer<QQmlApplicationEngine> windowEngine;
    VudavShellModel::Services shellServices = windowShellServices(model);
    shellServices.announce = [&windowEngine](const QString &text) { announceInWindow(windowEngine, text); };
    VudavShellModel shell(model, shellServices);

    QQmlApplicationEngine engine;
    windowEngine = &engine;

    shell.listen(AppNotificationCenter::defaultCenter());
    QQuickWindow *window = loadMainWindow(engine, { .appMenus = &menus,
                                                    .appearance = &appearance,
                                                    .accessibility = &accessibility,
                                                    .sheets = &sheets,
                                                    .shell = &shell,
                                                    .projectDialogs = projectDialogs.get() });
    if (engine.rootObjects().isEmpty()) {
        std::fprintf(stderr, "corvel: the window could not be loaded.\n");
        return 1;
    }
    if (window) {
        auto shown = [&delegate, &quitOperations, &model, &windowShown, window] {
            if (!window->isVisible() || delegate.model())
                return;
            delegate.setModel(&quitOperations);
            // An idle host is suspended only once there is a window to wake it from.
            model.startRuntimeIdleMonitor();
            qCInfo(Log::lifecycle()) << "window shown";
            if (windowShown)
                windowShown(model);
        };
        QObject::connect(window, &QWindow::visibleChanged, &app, shown);
        shown();
    }

    delegate.applicationDidFinishLaunching();
    // The launch frees much in small blocks (a long chat history's parsed
    // file, the window's compiled components), which the allocator would
    // keep for the life of the process. Handed back once the window has had
    // time to settle, away from the first frame.
    QTimer::singleShot(std::chrono::seconds(5), &app, [] { ::malloc_trim(0); });
    const int status = app.exec();
    return status;
}

} // namespace corvel::CorvelApp
