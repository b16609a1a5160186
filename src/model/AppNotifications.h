#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <optional>

// The window's command notifications: N(constant, signal). The text of each
// name is "corvel." followed by the signal's name.
#define CORVEL_APP_NOTIFICATIONS(N) \
    N(corvelOpenProject, openProject) \
    N(corvelCheckUpdates, checkUpdates) \
    N(corvelToggleSidebar, toggleSidebar) \
    N(corvelToggleInspector, toggleInspector) \
    N(corvelResetLayout, resetLayout) \
    N(corvelNewChat, newChat) \
    N(corvelRevealProject, revealProject) \
    N(corvelRemoveProject, removeProject) \
    N(corvelToggleTerminal, toggleTerminal) \
    N(corvelOpenReview, openReview) \
    N(corvelRunChecks, runChecks) \
    N(corvelSendMessage, sendMessage) \
    N(corvelFocusComposer, focusComposer) \
    N(corvelFocusSearch, focusSearch) \
    N(corvelOpenCommandBar, openCommandBar) \
    N(corvelShowSettingsCategory, showSettingsCategory) \
    N(corvelNextAttention, nextAttention) \
    N(corvelReviewPlan, reviewPlan) \
    N(corvelNextChat, nextChat) \
    N(corvelPreviousChat, previousChat) \
    N(corvelShowScreen, showScreen) \
    N(corvelShowGuide, showGuide) \
    N(corvelOpenTerminalHere, openTerminalHere) \
    N(corvelReportIssue, reportIssue)

namespace corvel {

#define CORVEL_NOTIFICATION_ENUM(constant, signal) constant,
enum class AppNotification { CORVEL_APP_NOTIFICATIONS(CORVEL_NOTIFICATION_ENUM) };
#undef CORVEL_NOTIFICATION_ENUM

// "corvel.openProject" and so on.
QString notificationName(AppNotification notification);
std::optional<AppNotification> notificationFromName(const QString &name);

/**
 * The process's notification centre for window commands: menus and controls
 * post, views observe the signal of the name they act on. Every notification
 * carries no user information; the object is empty except for
 * showSettingsCategory (the category's raw text) and showScreen (the screen's
 * raw name). Observers run on the thread that posts, the main thread.
 *
 * A notification posted while nobody observes it is lost.
 */
class AppNotificationCenter : public QObject
{
    Q_OBJECT

public:
    explicit AppNotificationCenter(QObject *parent = nullptr) : QObject(parent) { }

    // The centre of the process, created on first use.
    static AppNotificationCenter &defaultCenter();

    void post(AppNotification notification, const QVariant &object = {});
    // Posts by name; false for a name that is not one of the window's.
    bool post(const QString &name, const QVariant &object = {});

Q_SIGNALS:
    // Every notification, after its own signal.
    void posted(corvel::AppNotification notification, const QVariant &object);

#define CORVEL_NOTIFICATION_SIGNAL(constant, signal) void signal(const QVariant &object);
    CORVEL_APP_NOTIFICATIONS(CORVEL_NOTIFICATION_SIGNAL)
#undef CORVEL_NOTIFICATION_SIGNAL
};

} // namespace corvel
