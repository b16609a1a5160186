/*
 * Checks the application menus from outside: what they contain, which shortcuts they register,
 * when items are enabled and what triggering them does. The fixture wires an AppMenus to a real
 * model, sheets, notification centre and update bridge, and turns posted notifications into
 * strings. Tests change the model or bridge, run the event loop, then ask isEnabled or call
 * trigger with a string key. Results are read from the recorded strings, the model's pending
 * requests, signal spies or the clipboard.
 */
#include "app/AppMenus.h"
#include "app/BundleInfo.h"
#include "app/SheetQuitPolicy.h"
#include "ui/settings/UpdateSettingsBridge.h"

#include "core/prefs/PreferenceStore.h"
#include "core/records/ProjectRecord.h"
#include "support/TestSupport.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

class AppMenusTest : public testing::Test
{
protected:
    AppMenusTest()
        : preferences(QString())
        , model(CorvelModelStores::forDirectory(dir.path()), CorvelModel::Environment{ &preferences, nullptr })
    {
        // The object, when valid, is appended after a colon, so one string pins both name and
        // payload: "corvel.showScreen:settings" with one, "corvel.newChat" without.
        QObject::connect(&center, &AppNotificationCenter::posted, [this](AppNotification n, const QVariant &object) {
            posted << notificationName(n) + (object.isValid() ? QStringLiteral(":") + object.toString() : QString());
        });
    }

    // Without info the menus are built with no update configuration. The result refers to the
    // fixture's members, so it must not outlive the test.
    std::unique_ptr<AppMenus> make(std::optional<QVariantMap> info = std::nullopt)
    {
        return std::make_unique<AppMenus>(model, sheets, center, bridge, std::move(info));
    }

    // Declaration order matters: members are initialised from top to bottom, and the model's
    // constructor arguments use dir's path and the address of preferences. Destruction runs in
    // reverse, so the model goes before both.
    test::TempDir dir;
    PreferenceStore preferences;
    CorvelModel model;
    UpdateSettingsBridge bridge;
    AppNotificationCenter center;
    WindowSheets sheets;
    QStringList posted;
};

// Flattens a menu to one string per item so that a single comparison covers order, separators and
// shortcut labels: "-" for a separator, "Quit Corvel [Ctrl+Q]" with a shortcut, "Copy Path"
// without.
QStringList titles(const MenuSpec &menu)
{
    QStringList out;
    for (const auto &i : menu.items)
        out << (i.separator ? QStringLiteral("-") : i.title + (i.shortcutText.isEmpty() ? QString() : QStringLiteral(" [") + i.shortcutText + QLatin1Char(']')));
    return out;
}

} // namespace

TEST_F(AppMenusTest, MenusAndTheirShortcuts)
{
    auto menus = make();
    const auto &layout = menus->layout();
    // ASSERT rather than EXPECT, because the indexing up to layout[4] below would run out of range
    // on a shorter layout.
    ASSERT_EQ(layout.size(), 5u);
    EXPECT_EQ(titles(layout[0]), (QStringList{ "Settings… [Ctrl+,]", "-", "Quit Corvel [Ctrl+Q]" }));
    EXPECT_EQ(titles(layout[1]), (QStringList{ "Open Project… [Ctrl+O]", "New Chat [Ctrl+N]", "-", "Reveal in the file manager",
                                               "Open Terminal Here", "Copy Path", "-", "Remove from Workspace" }));
    EXPECT_EQ(layout[2].title, QStringLiteral("View"));
    EXPECT_EQ(titles(layout[2]).mid(0, 4), (QStringList{ "Command Bar [Ctrl+K]", "-", "Stop Speaking [Ctrl+.]", "End Voice Session" }));
    EXPECT_EQ(titles(layout[2]).last(), QStringLiteral("Go to Settings [Ctrl+7]"));
    EXPECT_TRUE(titles(layout[2]).contains(QStringLiteral("Go to MCP [Ctrl+6]")));
    EXPECT_EQ(titles(layout[3]).first(), QStringLiteral("Send Message [Ctrl+Enter]"));
    EXPECT_EQ(titles(layout[4]), (QStringList{ "Corvel Guide [Ctrl+?]", "-", "Report an Issue…", "Email Support…" }));
    EXPECT_TRUE(layout[1].items.back().destructive);

    // One shortcut per item, reviewChanges included once though it stands in two menus.
    QStringList sequences;
    for (const QVariant &v : menus->shortcuts())
        sequences << v.toMap().value(QStringLiteral("sequence")).toString();
    EXPECT_EQ(sequences.count(QStringLiteral("Ctrl+Shift+R")), 1);
    // A set drops repeats, so the sizes match only if no two entries share a sequence; two on
    // Ctrl+K would leave the set one smaller.
    EXPECT_EQ(sequences.size(), QSet<QString>(sequences.begin(), sequences.end()).size());
    // Send answers the keypad's Enter as well as Return.
    for (const QVariant &v : menus->shortcuts()) {
        if (v.toMap().value(QStringLiteral("key")) == QStringLiteral("command:sendMessage")) {
            EXPECT_EQ(v.toMap().value(QStringLiteral("sequences")).toStringList(),
                      (QStringList{ "Ctrl+Return", "Ctrl+Enter" }));
        }
    }
}

TEST_F(AppMenusTest, CheckForUpdatesExistsOnlyWhenConfiguredAndFollowsTheBridge)
{
    EXPECT_FALSE(titles(make()->layout()[0]).contains(QStringLiteral("Check for Updates…")));
    const QVariantMap info{ { QLatin1String(UpdateConfiguration::feedURLKey), QStringLiteral("https://u.example.org/feed") },
                            { QLatin1String(UpdateConfiguration::publicKeyKey), QString::fromLatin1(QByteArray(32, 'k').toBase64()) } };
    auto menus = make(info);
    EXPECT_TRUE(titles(menus->layout()[0]).contains(QStringLiteral("Check for Updates…")));
    // Being configured puts the item in the menu, but enabling it is up to the bridge, which still
    // has its initial state here.
    EXPECT_FALSE(menus->isEnabled(QStringLiteral("checkUpdates")));
    bridge.setConfigured(true);
    bridge.setCanCheckForUpdates(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(menus->isEnabled(QStringLiteral("checkUpdates")));
    // canCheckForUpdates stays true, so this shows that a running check alone disables the item.
    bridge.setCheckInProgress(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(menus->isEnabled(QStringLiteral("checkUpdates")));
}

TEST_F(AppMenusTest, ItemsPostTheirNotificationsOrCallTheModel)
{
    auto menus = make();
    QSignalSpy quit(&sheets, &WindowSheets::terminateRequested);
    // New Chat is disabled without a selection, and a disabled item posts nothing, so the list
    // below would come up short.
    model.setSelectedID(Uuid::create());
    QCoreApplication::processEvents();
    for (const char *key : { "settings", "screen:mcp", "command:newChat", "command:focusSearch", "command:resetLayout",
                             "guide", "reportIssue", "commandBar", "command:toggleTerminal" })
        menus->trigger(QString::fromLatin1(key));
    // Nine keys are triggered but eight strings are expected, in trigger order; the ninth,
    // command:toggleTerminal, is checked through the model instead.
    EXPECT_EQ(posted, (QStringList{ "corvel.showScreen:settings", "corvel.showScreen:mcp", "corvel.newChat",
                                    "corvel.focusSearch", "corvel.resetLayout", "corvel.showGuide",
                                    "corvel.reportIssue", "corvel.openCommandBar" }));
    // The task commands never post: they leave a request for the task screen.
    EXPECT_EQ(model.pendingTaskCommand(), WorkspaceCommandID::toggleTerminal);
    // The same trigger also asks for the projects destination, besides leaving the command.
    EXPECT_EQ(model.pendingDestinationRequest(), SidebarDestination::projects);
    // Quit goes through the sheets' check, which lets it through with none open.
    EXPECT_EQ(quit.count(), 0);
    menus->trigger(QStringLiteral("quit"));
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(AppMenusTest, EnabledStatesFollowTheModelAndDisabledItemsDoNothing)
{
    auto menus = make();
    QSignalSpy revision(menus.get(), &AppMenus::revisionChanged);
    EXPECT_FALSE(menus->isEnabled(QStringLiteral("command:newChat")));
    menus->trigger(QStringLiteral("command:newChat"));
    EXPECT_TRUE(posted.isEmpty());

    model.setSelectedID(Uuid::create());
    QCoreApplication::processEvents();
    EXPECT_TRUE(menus->isEnabled(QStringLiteral("command:newChat")));
    EXPECT_EQ(revision.count(), 1);

    // A field no rule read does not re-evaluate anything.
    model.setChatNotice(QStringLiteral("hello"));
    // Events run before counting, so a re-evaluation queued by the notice would show up as a
    // second revision.
    QCoreApplication::processEvents();
    EXPECT_EQ(revision.count(), 1);
}

TEST_F(AppMenusTest, CopyPathNeedsARegisteredSelection)
{
    auto menus = make();
    // A known text goes in first, so that an unwanted copy can be told from no copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Not registered: the item is disabled and nothing reaches the clipboard.
    model.setSelectedID(Uuid::create());
    QCoreApplication::processEvents();
    menus->trigger(QStringLiteral("command:copyProjectPath"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    ProjectRecord record;
    // The record takes the id already selected, so registering it is enough to enable the items;
    // the selection itself does not change.
    record.id = *model.selectedID();
    record.displayName = QStringLiteral("Site");
    record.canonicalRoot = QStringLiteral("/work/site");
    model.setProjects({ record });
    QCoreApplication::processEvents();
    EXPECT_TRUE(menus->isEnabled(QStringLiteral("command:revealProject")));
    menus->trigger(QStringLiteral("command:copyProjectPath"));
    // What gets copied is canonicalRoot, not the display name "Site".
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/work/site"));
}
