#pragma once

#include "app/AppMenus.h"
#include "app/CorvelAppDelegate.h"
#include "app/DesktopUpdateNotices.h"
#include "app/QuitOperations.h"
#include "app/SheetQuitPolicy.h"
#include "core/util/Clock.h"
#include "ui/design/AccessibilitySettings.h"
#include "ui/design/CorvelAppearance.h"
#include "ui/shell/VudavShellModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtQml/QQmlApplicationEngine>

#include <chrono>
#include <future>
#include <memory>

class QQmlComponent;
class QQuickWindow;

namespace corvel {

class AppNotificationCenter;
class Clock;
class CorvelModel;
class PreferenceStore;
class ProjectHealthDialogs;
class UpdateSettingsBridge;

/**
 * The window application, composed: the model on its data folder, the
 * delegate with its quit sequence, the menus, the window's sheets, the
 * update notices, the shell and the window's QML, each handed the others
 * as the running application needs them. `main` builds exactly this object,
 * and so do the window's tests; they differ only in what lies outside the
 * program (Outside, and what the process's environment and session bus
 * hold: the user's folders, the agent CLI on PATH, the keyring).
 *
 * Only the process around it is left to the caller: the one instance per
 * data folder, the signals that ask to quit, and ending the event loop when
 * `ended` says so.
 *
 * The parts are public so the window's tests reach the very objects the
 * application runs; each lives as long as the composition.
 */
class CorvelApplication : public QObject
{
    Q_OBJECT

public:
    struct Outside
    {
        // Made owner-only by the caller; the model reports what it cannot open.
        QString dataFolder;
        // The preference domain; CorvelDefaults::store() when absent.
        PreferenceStore *preferences = nullptr;
        // The model's clock; the system's when absent.
        Clock *clock = nullptr;
        // The build's information: its version, and the update feed when it has one.
        QVariantMap bundleInfo;
        // The desktop's notification service for the attention inbox; none:
        // the inbox shows the desktop nothing.
        UserNotificationCenter *notifications = nullptr;
    };

    // The build's own information, with the process's preferences and clock
    // and the session bus's notification center.
    static Outside standard(const QString &dataFolder);

    explicit CorvelApplication(Outside outside, QObject *parent = nullptr);
    ~CorvelApplication() override;

    // Loads the window's QML over the parts; false when it did not load (the
    // engine has said why). The window counts as shown once it is visible.
    // An application that ended while the window waited for its parts (a
    // quit answered at once, there being no window yet) makes no window:
    // `window` stays null.
    bool loadWindow();
    // The platform's end of launching: the update manager, when the build
    // names an update feed.
    void finishLaunching();
    // A request to quit that does not ask the sheets (the window's close
    // asks them through the Quit item): the delegate's quit sequence, one at
    // a time.
    void terminate();
    bool quitRunning() const { return m_quitRunning; }
    // `ended` was emitted: the application stays ended, and a later request
    // to quit has nothing left to end.
    bool hasEnded() const { return m_ended; }

Q_SIGNALS:
    // The window was shown for the first time: the quit sequence has the model.
    void windowShown();
    // The quit has ended and the application may end now.
    void ended();

private:
    void end();
    void noteWindowShown();
    // Calls firstFrameSet once the window's first frame is set, or once the
    // bound has passed for a window that is never drawn.
    void awaitFirstFrame();
    // The window listens for its shortcuts, and the model takes in a history
    // held while the window was made.
    void firstFrameSet();
    static constexpr std::chrono::milliseconds firstFrameBound{ 1000 };
    Clock::TimerId m_firstFrameBound = 0;
    std::unique_ptr<CorvelUpdatesManager> makeUpdatesManager();
    CorvelAppDelegate::Hooks delegateHooks();

    // The shells' and the host's stops, with room for the steps between.
    static constexpr std::chrono::milliseconds quitEndBound{ std::chrono::seconds(
            int(CorvelAppDelegate::shellStopSeconds + CorvelAppDelegate::hostStopSeconds) + 14) };

    // Made before the parts, so that the window's types compile on the
    // engine's loader thread while the model opens its data folder, and
    // destroyed before them (by the destructor): the window's QML reads the
    // parts until the engine is gone.
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // That compile, held until the window is loaded.
    std::unique_ptr<QQmlComponent> m_windowCompile;
    // The design system's fonts, added meanwhile.
    std::future<void> m_fontsAdded;
    Outside m_outside;
    bool m_quitRunning = false;
    // Declared before the parts: a request to quit that arrives while they
    // are destroyed (a second signal, served by a loop the model's close
    // runs) reads it, and finds the application ended.
    bool m_ended = false;
    bool m_windowShown = false;
    // Set as the destructor begins, before the parts go: the model's close
    // runs a loop, which may still deliver the first frame's own call.
    bool m_closing = false;

public:
    PreferenceStore &preferences;
    const std::unique_ptr<CorvelModel> model;
    ModelQuitOperations quitOperations;
    AppNotificationCenter &notifications;
    UpdateSettingsBridge &updateBridge;
    DesktopUpdateNotices updateNotices;
    WindowSheets sheets;
    CorvelAppDelegate delegate;
    AppMenus menus;
    const std::shared_ptr<ProjectHealthDialogs> projectDialogs;
    DesktopColorScheme desktopScheme;
    AppearanceController appearance;
    AccessibilitySettings accessibility;

private:
    // The engine below once it holds the window, for the shell's
    // announcements; the shell may announce until it goes.
    QPointer<QQmlApplicationEngine> m_windowEngine;

public:
    // Outlives the window's QML, which reads it until the engine is gone.
    VudavShellModel shell;
    QQmlApplicationEngine &engine;
    // Null until loadWindow() has loaded it.
    QQuickWindow *window = nullptr;
};

} // namespace corvel
