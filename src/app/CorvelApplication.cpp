#include "app/CorvelApplication.h"

#include "app/BundleInfo.h"
#include "app/CorvelUpdatesManager.h"
#include "app/DesktopBell.h"
#include "app/FeedUpdater.h"
#include "app/WindowShellServices.h"
#include "core/platform/UserNotificationCenter.h"
#include "core/prefs/CorvelDefaults.h"
#include "core/util/Log.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "ui/settings/SettingsViewModel.h"
#include "ui/settings/UpdateSettingsBridge.h"
#include "ui/shell/ProjectHealthDialogs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickWindow>

namespace corvel {

namespace {

QString shortVersion(const QVariantMap &info)
{
    const QVariant version = info.value(QLatin1String(BundleInfo::shortVersionKey));
    return version.typeId() == QMetaType::QString ? version.toString() : QString();
}

} // namespace

CorvelApplication::Outside CorvelApplication::standard(const QString &dataFolder)
{
    Outside outside;
    outside.dataFolder = dataFolder;
    outside.bundleInfo = BundleInfo::infoDictionary();
    outside.notifications = &UserNotificationCenter::current();
    return outside;
}

CorvelApplication::CorvelApplication(Outside outside, QObject *parent)
    : QObject(parent)
    , m_engine(std::make_unique<QQmlApplicationEngine>())
    , m_windowCompile(startMainWindowCompile(*m_engine))
    , m_fontsAdded(startAddingDesignFonts())
    , m_outside(std::move(outside))
    , preferences(m_outside.preferences ? *m_outside.preferences : CorvelDefaults::store())
    , model(CorvelModel::openDataFolder(m_outside.dataFolder, { .preferences = &preferences,
                                                                .clock = m_outside.clock,
                                                                .notifications = m_outside.notifications }))
    , quitOperations(*model)
    , notifications(AppNotificationCenter::defaultCenter())
    , updateBridge(UpdateSettingsBridge::shared())
    , updateNotices(UserNotificationCenter::current())
    , delegate(delegateHooks())
    , menus(*model, sheets, notifications, updateBridge, m_outside.bundleInfo)
    , projectDialogs(std::make_shared<ProjectHealthDialogs>(*model))
    , appearance(preferences, &desktopScheme)
    , accessibility(preferences)
    , shell(*model, [this] {
        VudavShellModel::Services services = windowShellServices(*model);
        services.announce = [this](const QString &text) { announceInWindow(m_windowEngine, text); };
        return services;
    }())
    , engine(*m_engine)
{
    // Every agent host is told this build's version when it is greeted.
    QCoreApplication::setApplicationVersion(shortVersion(m_outside.bundleInfo));
    SettingsViewModel::setBuildInfo(BundleInfo::appVersionString(m_outside.bundleInfo), m_outside.bundleInfo);

    model->forgetSecretsWhenUserLeaves();
    // The confirmation and the folder panel the model asks for, shown by the window.
    model->setProjectDialogs(projectDialogs);
    shell.listen(notifications);

    connect(&sheets, &WindowSheets::terminateRequested, this, &CorvelApplication::terminate);
    connect(&sheets, &WindowSheets::beepRequested, this, [] { ringDesktopBell(); });
    connect(&delegate, &CorvelAppDelegate::replyToApplicationShouldTerminate, this, [this](bool end) {
        m_quitRunning = false;
        if (end)
            this->end();
    });
}

CorvelApplication::~CorvelApplication()
{
    m_closing = true;
    model->clock().cancel(m_firstFrameBound);
    // A quit under way awaits the model's own work (the PR file's save, the
    // shells, the host), and each step resumes from the event loop: gone
    // before it ends, the model would be used after it was freed. Every step
    // carries its own bound, so the quit ends in bounded time.
    if (m_quitRunning) {
        QEventLoop loop;
        connect(&delegate, &CorvelAppDelegate::replyToApplicationShouldTerminate, &loop, &QEventLoop::quit);
        QTimer::singleShot(quitEndBound, &loop, &QEventLoop::quit);
        loop.exec();
        if (m_quitRunning)
            qCWarning(Log::lifecycle()) << "the application closed with its quit still running";
    }
    // The window's QML reads the parts until its engine is gone.
    m_windowCompile.reset();
    m_engine.reset();
}

CorvelAppDelegate::Hooks CorvelApplication::delegateHooks()
{
    CorvelAppDelegate::Hooks hooks;
    hooks.presentAlert = [this](const QuitAlert &alert) {
        Q_EMIT sheets.alertRequested(alert.message, alert.informativeText);
    };
    hooks.activate = activateApplicationWindows;
    const QVariantMap info = m_outside.bundleInfo;
    hooks.updatesConfigured = [info] { return UpdateConfiguration::updatesConfigured(info); };
    hooks.makeUpdatesManager = [this] { return makeUpdatesManager(); };
    return hooks;
}

std::unique_ptr<CorvelUpdatesManager> CorvelApplication::makeUpdatesManager()
{
    const auto feed = UpdateConfiguration::updatesFeedURL(m_outside.bundleInfo);
    if (!feed)
        return nullptr;
    auto *updater = new FeedUpdater(QUrl(*feed), shortVersion(m_outside.bundleInfo), preferences, model->clock(), this);
    // The update layer's own answer to a check the user started, on the window.
    connect(updater, &AppUpdater::userCheckAnswered, &sheets, &WindowSheets::alertRequested);
    CorvelUpdatesManager::Services services;
    services.updater = updater;
    services.bridge = &updateBridge;
    services.notifications = &notifications;
    services.notices = &updateNotices;
    services.clock = &model->clock();
    services.applicationIsActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    return std::make_unique<CorvelUpdatesManager>(services);
}

bool CorvelApplication::loadWindow()
{
    m_windowEngine = &engine;
    // Begun before the window is made, the launch reads the data folder while
    // the window's types compile.
    shell.launch();
    // Held until the window is made, so that its text is laid out in them.
    VudavFont::EngineWarmUp fonts;
    awaitMainWindowPrerequisites(*m_windowCompile, *model, m_fontsAdded, fonts);
    // A quit asked meanwhile (a signal, the end of the session) found no
    // window to clean up after and ended the application: nothing is shown
    // after its end.
    if (m_ended)
        return true;
    // A history read by now is in the window as it is made. One whose reading
    // ends from here on waits for the window's first frame: taken in before
    // it, the whole chat would be made and laid out while the window still
    // shows nothing.
    model->holdChatHistory();
    window = loadMainWindow(engine, { .appMenus = &menus,
                                      .appearance = &appearance,
                                      .accessibility = &accessibility,
                                      .sheets = &sheets,
                                      .shell = &shell,
                                      .projectDialogs = projectDialogs.get() });
    m_windowCompile.reset();
    awaitFirstFrame();
    if (engine.rootObjects().isEmpty())
        return false;
    if (window) {
        connect(window, &QWindow::visibleChanged, this, &CorvelApplication::noteWindowShown);
        noteWindowShown();
    }
    return true;
}

void CorvelApplication::awaitFirstFrame()
{
    if (!window) {
        firstFrameSet();
        return;
    }
    // Once the first frame's scene is synchronised: where a render thread
    // draws it, the history is taken in meanwhile, into the next frame. A
    // window that is not drawn (never exposed) waits no longer than the bound.
    connect(window, &QQuickWindow::afterSynchronizing, this, [this] {
        model->clock().cancel(m_firstFrameBound);
        firstFrameSet();
    }, static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    // Timed by the model's clock, which fires on a thread of its own.
    const QPointer<CorvelApplication> application(this);
    m_firstFrameBound = model->clock().schedule(firstFrameBound, [application] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [application] {
            if (application)
                application->firstFrameSet();
        });
    });
}

void CorvelApplication::firstFrameSet()
{
    // The menus may be gone already.
    if (m_closing)
        return;
    menus.activateShortcuts();
    model->releaseChatHistory();
}

void CorvelApplication::noteWindowShown()
{
    if (m_windowShown || !window || !window->isVisible())
        return;
    m_windowShown = true;
    delegate.setModel(&quitOperations);
    // An idle host is suspended only once there is a window to wake it from.
    model->startRuntimeIdleMonitor();
    qCInfo(Log::lifecycle()) << "window shown";
    Q_EMIT windowShown();
}

void CorvelApplication::finishLaunching()
{
    delegate.applicationDidFinishLaunching();
}

void CorvelApplication::end()
{
    m_ended = true;
    Q_EMIT ended();
}

void CorvelApplication::terminate()
{
    // One quit at a time; a request while one runs is answered with "cancel".
    if (m_quitRunning || m_ended)
        return;
    switch (delegate.applicationShouldTerminate()) {
    case CorvelAppDelegate::TerminateReply::now: end(); break;
    case CorvelAppDelegate::TerminateReply::cancel: break;
    case CorvelAppDelegate::TerminateReply::later: m_quitRunning = true; break;
    }
}

} // namespace corvel
