#pragma once

// The whole application window under test: the application as main composes
// it (CorvelApplication), with the real window QML under the offscreen
// platform, on a temporary data folder and user folders, the session bus's
// keyring, and fake-muse as its agent CLI unless a fixture says otherwise;
// the user's steps given as clicks and key presses.

#include "agent/AgentTestSupport.h"
#include "app/AppMenus.h"
#include "app/CorvelApplication.h"
#include "app/SheetQuitPolicy.h"
#include "ui/settings/UpdateSettingsBridge.h"
#include "core/json/Json.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "ui/design/AccessibilitySettings.h"
#include "ui/design/CorvelAppearance.h"
#include "ui/shell/ProjectHealthDialogs.h"
#include "ui/shell/VudavLinkPolicy.h"
#include "ui/shell/VudavShellModel.h"
#include "support/DesktopOpenerStandIn.h"
#include "support/KeyringItemsByHand.h"
#include "support/QuickWindowSteps.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvel::test {

// The two ways the words in a field are taken out and then asked back with
// Z: deleted, then undo; or undone, then redo.
struct EmptiedThenBack
{
    const char *name;
    Qt::Key emptyKey;
    Qt::KeyboardModifiers emptyModifiers;
    Qt::KeyboardModifiers backModifiers;
};
inline constexpr EmptiedThenBack emptiedThenBack[] = {
    { "deleted, then undo", Qt::Key_Backspace, Qt::NoModifier, Qt::ControlModifier },
    { "undone, then redo", Qt::Key_Z, Qt::ControlModifier, Qt::ControlModifier | Qt::ShiftModifier },
};

struct WindowFixtureOptions
{
    explicit WindowFixtureOptions(QString prefix) : folderPrefix(std::move(prefix)) {}

    // The start of the temporary folder's name.
    QString folderPrefix;
    // fake-muse stands in as the agent CLI, playing its default turn; a
    // fixture's own scenario goes to musePath() + ".scenario".
    bool fakeMuse = true;
    // Past the first-run walkthrough, which would cover the window.
    bool onboarded = true;
    // Signed in to the agent CLI: its credential file (base/config/muse/auth.json)
    // names an account, so a send connects the host.
    bool signedIn = true;
    // The build names this update feed (and a signing key), so the
    // application checks for its own updates there.
    std::optional<QUrl> updateFeed;
    // How long the helpers wait for an item to show.
    int waitMs = 15000;
    // Runs once the temporary folder exists and before the model opens.
    std::function<void(class CorvelWindowFixture &)> beforeModel;
    // The window's size, when the screen needs more room than it opens with.
    std::optional<QSize> windowSize;
    // The desktop's notification service the model shows its notifications
    // to; none: the model shows the desktop nothing.
    UserNotificationCenter *notifications = nullptr;
    // In place of `notifications`, the one `main` hands the model: the
    // session bus's own, which any test process reaches, so only for a test
    // that has a session bus of its own.
    bool sessionBusNotifications = false;
};

// Public throughout: a fixture's set-up hooks reach it from outside.
class CorvelWindowFixture : public testing::Test
{
public:
    explicit CorvelWindowFixture(WindowFixtureOptions options);
    ~CorvelWindowFixture() override;

    // Loads the window, then waits for the launch's work to end.
    void SetUp() override;
    // Fails the test on a binding loop the window reported.
    void TearDown() override;
    // The window QML on the model, shown; `window` is null if it did not load.
    void loadWindow();
    // The window is shown and the launch's reload of the data folder is over.
    void awaitLaunch();

    // Sets an environment variable for the test's length: only from
    // `beforeModel`, so that it is set before the model and the window start
    // threads that read it, and restored after they all stopped.
    void setEnvironment(const char *name, std::optional<QByteArray> value);
    // fake-muse's link; its scenario is this path plus ".scenario".
    QString musePath() const;

    // Every item of the window and its popups.
    QList<QQuickItem *> allItems();
    // The items whose name starts with prefix, top of the window first.
    QList<QQuickItem *> itemsNamedFromTop(QStringView prefix);
    // Every object of that name in the window, also those of a loaded
    // screen, which hang below the loader's item rather than the window.
    QList<QObject *> objectsNamed(const QString &objectName);
    // The first visible item of that name, or null.
    QQuickItem *visibleNamed(const QString &objectName);
    // The name of the item with the keyboard's focus, or "(nothing)".
    QString focusedName() const;
    QQuickItem *visibleWithText(const QString &text);
    // Whether an item of that name shows within the wait.
    bool shows(const QString &objectName);
    // The `text` of the visible item of that name, or "<absent>".
    QString textOf(const QString &objectName);
    // The symbol a shown control draws beside its title, or "" for none.
    QString symbolOf(const QString &objectName);
    // Whether a popup (a sheet or a confirmation) of that name is open.
    bool popupOpen(const QString &objectName);
    // Every visible message text of the transcript, top to bottom.
    QStringList transcriptTexts();

    void click(QQuickItem *item, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Clicks the item where it is drawn now, without waiting for the next
    // layout: a list still settling rebuilds its rows at each layout, so a
    // row the caller has just brought into sight is pressed at once.
    void clickWhereItIs(QQuickItem *item);
    // Clicks the item of that name where it has come to rest in the window:
    // a screen settles over a few frames after a change of size or content.
    // An item its scroll view does not show is scrolled into sight first.
    void clickNamed(const QString &objectName);
    void typeText(const QString &text);
    // Presses Tab that many times; the name of what holds the keyboard after each.
    QStringList tabWalk(int presses);
    // Turns the mouse wheel over the item, notch by notch (up for positive):
    // a scroll of the person's own.
    void wheelOver(QQuickItem *item, int notches);
    // Focuses the field of that name and types into it.
    void typeInto(const QString &objectName, const QString &text);
    // Selects all in the focused field and takes its words out the given way,
    // a key at a time (undo may take them back a word at a time), until the
    // field of that name is empty.
    void emptyFocusedField(const EmptiedThenBack &way, const QString &objectName);
    // Select all and delete, as a person clears a field.
    void clearField(const QString &objectName);
    // Scrolls the nearest ancestor that can scroll so the item shows before it is pressed.
    void bringIntoView(QQuickItem *item);
    // Types into the composer's draft field and presses Return.
    void typeAndSend(const std::string &text);

    // The menu bar's menu of that title.
    QQuickItem *menuBarItem(const QString &title);
    // The item of that title in the open menu.
    QQuickItem *openMenuItem(const QString &title);
    // Opens the menu from the menu bar and clicks the item, as a person does.
    void chooseFromMenu(const QString &menu, const QString &title);

    // Registers base/work/<name>, made now, through the sidebar's button (the
    // File menu's item once there is a project) and the folder panel it opens,
    // and waits until the shell has added and selected it.
    void openProjectFolder(const QString &name);
    void chooseProjectFolder(const QString &folder);
    // A git repository at folder whose one file is committed, chosen as above.
    void chooseCommittedRepository(const QString &folder, const QString &file, const QByteArray &contents);
    // The folder panel once it is open (made the first time a folder is asked
    // for), or null when it does not open.
    QObject *openedFolderPanel();
    // Picks `folder` in the open folder panel, as a person picks it: the panel
    // closes. Left open, its modal layer would take every later click.
    void pickInFolderPanel(const QString &folder);
    // Opens base/work/<name>, makes a new chat in it and has a turn of that
    // session live there, as an agent's question finds it.
    void liveTurnInANewChat(const QString &name, const QString &sessionId);
    // Opens base/work/<name>, brings the host up, and has turn `turnId` of the
    // host's first session live in the chat the project opened with.
    void liveTurnInTheFirstChat(const QString &name, const QString &turnId);

    // Brings the agent host up as the window does for a signed-in user, and
    // waits for that refresh to end: adding the first project may have begun
    // one already, and a refresh left running could restart the host under a
    // later step.
    void connectHost();
    // fake-muse's turns start, then end once the file `gate` exists.
    void turnsEndOnceThere(const QString &gate);

    // fake-muse answers each turn by asking to run `command` in the shell,
    // with "Allow once" (c-allow) and "Deny" (c-deny), and waits.
    void hostAsksToRun(const QString &command);

    // Moves the model's clock on with real time and never ahead of it: the
    // hosts are real processes, and on a busy machine a clock run ahead would
    // expire time-outs before they answered.
    void followRealTime();

    // The window's link policy, with an xdg-open on PATH that logs every
    // address handed to it (linksHandedOn()); without `opens`, a desktop
    // that has no xdg-open.
    LinkPolicy *recordLinksHandedOn(bool opens = true);
    QList<QUrl> linksHandedOn() const;

    // Requests of one method that fake-muse received.
    int hostReceived(const QString &method);
    // The parameters of every request of a method that fake-muse received.
    std::vector<Json> hostRequests(const QString &method);

    // The engine's warnings so far that report a binding or polish loop, or
    // key handlers attached to something that takes no keys.
    QStringList qmlFaults() const;

    // Light and dark pictures of the window, when CORVEL_APP_TEST_SHOTS names a folder.
    void shoot(const QString &name);
    // One picture of the window as it stands.
    void shootAsItStands(const QString &name);

    // The quit the application asked the process for, with the parts still
    // there to look at: the application has ended when this is true.
    bool ended() const { return m_ended; }

    WindowFixtureOptions options;
    QString base;
    ManualClock clock;
    // The user's preference file, in the test's folder.
    PreferenceStore preferences;
    // Declared before the application, so restored after everything else stopped.
    std::vector<std::unique_ptr<ScopedEnv>> environment;
    bool modelOpened = false;
    // The application as main composes it, on this test's outside world.
    std::unique_ptr<CorvelApplication> application;
    // Its parts, under the names the tests know them by.
    const std::unique_ptr<CorvelModel> &model;
    AppNotificationCenter &center;
    const std::shared_ptr<ProjectHealthDialogs> &dialogs;
    VudavShellModel &shell;
    // The process's update bridge, as the application's menus and settings
    // share it; every fixture starts it and leaves it as a new process has it.
    UpdateSettingsBridge &bridge;
    AppMenus *const menus;
    AppearanceController &appearance;
    AccessibilitySettings &accessibility;
    WindowSheets &sheets;
    QQmlApplicationEngine &engine;
    QQuickWindow *window = nullptr;
    // Every warning the engine reported, as it printed them.
    QStringList qmlWarnings;

private:
    // The desktop's xdg-open while a test records the links handed on.
    std::unique_ptr<corvel::test::DesktopOpenerStandIn> m_desktop;
    QElapsedTimer m_realTime;
    qint64 m_realTimeGiven = 0;
    bool m_ended = false;
    ulong m_wheelStamp = 0;

    void resetUpdateBridge();
    std::unique_ptr<CorvelApplication> compose();
    QString prepareDataFolder();
};

// Whether the item is drawn at the scene point: inside the window and inside
// every clipping ancestor, since a scroll view shows only its viewport and a
// press beyond it goes to whatever is drawn there instead.
bool drawnAt(const QQuickWindow *window, const QQuickItem *item, QPointF point);

} // namespace corvel::test
