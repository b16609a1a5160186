// The connectors screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder with its own agent CLI
// settings file and an in-memory keyring, fake-muse as the agent CLI, and the
// user's steps given as clicks and keys.

#include "WindowTestSupport.h"
#include "core/json/Json.h"
#include "core/mcp/MCPConnectorStore.h"
#include "core/mcp/MCPCustomBridge.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "model/mcp/MCPStartupReportLog.h"
#include "support/TestSupport.h"
#include "ui/design/Announcer.h"
#include "ui/shell/ProjectHealthDialogs.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QWheelEvent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

class ConnectorsWindow : public CorvelWindowFixture
{
protected:
    ConnectorsWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-connectors-screen-"));
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                const Json scenario = {
                    { "mcpLogin",
                      { { "lines", { "Open https://auth.example/authorize?state=abc to continue" } },
                        { "afterRedirect", { "Signed in" } } } },
                    { "record", (fixture.base + QStringLiteral("/muse-call.json")).toStdString() }
                };
                writeFile(fixture.musePath() + QStringLiteral(".scenario"),
                          QByteArray::fromStdString(scenario.dump()));
            };
            return options;
        }())
    {
        model->setMcpKeyStore(keys);
        model->setMcpSettingsPath(settings());
        model->setMcpBridgeExecutableOverride(QStringLiteral("/opt/corvel/bin/Corvel"));
        writeFile(settings(), "{\"mcp_servers\":{}}");
    }

    QString settings() const { return base + QStringLiteral("/config/muse/settings.json"); }

    // The screen in a window tall enough for every section at once.
    void openTallScreen()
    {
        window->resize(1100, 1400);
        // The screen lays out at the next frame: a click before then lands where
        // the buttons were in the wider first layout, outside the window.
        ASSERT_TRUE(spinEventsUntil([&] { return window->contentItem()->width() == 1100; }));
        QTest::qWait(100);
        shell.setSelectionRaw(QStringLiteral("mcp"));
        ASSERT_TRUE(shows(QStringLiteral("mcpAddPreset_github")));
    }

    // Writes the settings file and has the model check it. A check still
    // running (the launch's, or the screen's own once it is shown) may have
    // read the file before the write: joined, its result would be judged
    // stale and leave the connectors as they were. So that check ends
    // first, and the one started here reads what was written.
    void checkSettings(const QByteArray &contents)
    {
        ASSERT_TRUE(spinEventsUntil([&] { return !model->mcpRefreshOperationID(); }));
        writeFile(settings(), contents);
        QCoro::waitFor(model->refreshMCP(false));
        ASSERT_FALSE(model->mcpRefreshOperationID()) << model->mcpError().value_or(QString()).toStdString();
    }

    // The model's connector of that id, if it has one.
    std::optional<MCPConnector> connector(const QString &id) const
    {
        for (const MCPConnector &c : model->mcpConnectors())
            if (c.id == id)
                return c;
        return std::nullopt;
    }

    std::shared_ptr<EphemeralSecretStore> keys = std::make_shared<EphemeralSecretStore>();
};

} // namespace

TEST_F(ConnectorsWindow, AddPresetAccountsAndACustomConnectorThenSignIn)
{
    ASSERT_NO_FATAL_FAILURE(openTallScreen());
    EXPECT_EQ(textOf(QStringLiteral("mcpIntroduction")),
              QStringLiteral("Add services so Muse can use their tools in chats. You authorize each account; connector "
                             "settings apply automatically."));
    shoot(QStringLiteral("connectors-empty"));

    // A hosted preset is one click.
    clickNamed(QStringLiteral("mcpAddPreset_github"));
    ASSERT_TRUE(shows(QStringLiteral("connectorName_github"))) << model->mcpError().value_or(QString()).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("connectorName_github")), QStringLiteral("GitHub"));
    // The screen's header counts the connectors as they change.
    EXPECT_TRUE(spinEventsUntil([&] {
        return shell.hostedScreen().value(QStringLiteral("sectionCaption")).toString() == QStringLiteral("1 connector");
    })) << shell.hostedScreen().value(QStringLiteral("sectionCaption")).toString().toStdString();
    EXPECT_TRUE(readFile(settings()).contains("\"github\""));
    EXPECT_TRUE(visibleNamed(QStringLiteral("connectorTokenBlock_github")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("connectorSignInBlock_github")));

    // A second account through its sheet.
    // Each sheet opens with the text cursor in its first field: typed, not clicked into.
    clickNamed(QStringLiteral("mcpAddAnother_github"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("mcpAccountName")); }));
    typeText(QStringLiteral("Work"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("mcpAccountCaption")) == QStringLiteral("Saved as \u201cgithub-work\u201d in the CLI's settings.json.");
    })) << textOf(QStringLiteral("mcpAccountCaption")).toStdString();
    shoot(QStringLiteral("connectors-account-sheet"));
    clickNamed(QStringLiteral("mcpAccountAdd"));
    ASSERT_TRUE(shows(QStringLiteral("connectorName_github-work")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("mcpAccountName")); }));

    // A custom connector with a header: the header goes to the keyring only.
    clickNamed(QStringLiteral("mcpAddCustom"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("mcpCustomName")); }));
    typeText(QStringLiteral("docs"));
    typeInto(QStringLiteral("mcpCustomURL"), QStringLiteral("https://docs.example.com/mcp"));
    typeInto(QStringLiteral("mcpCustomHeaders"), QStringLiteral("X-Key: header-secret-1"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("mcpCustomSave"))->isEnabled(); }));
    shoot(QStringLiteral("connectors-custom-sheet"));
    clickNamed(QStringLiteral("mcpCustomSave"));
    ASSERT_TRUE(shows(QStringLiteral("connectorName_docs")));
    EXPECT_FALSE(readFile(settings()).contains("header-secret-1"));
    EXPECT_TRUE(keys->value(MCPCustomBridge::storageName(QStringLiteral("docs"))).contains(QStringLiteral("header-secret-1")));

    // Editing shows the saved configuration without its header.
    clickNamed(QStringLiteral("connectorEdit_docs"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("mcpCustomTitle")) == QStringLiteral("Edit custom connector"); }));
    EXPECT_EQ(textOf(QStringLiteral("mcpCustomURL")), QStringLiteral("https://docs.example.com/mcp"));
    EXPECT_EQ(textOf(QStringLiteral("mcpCustomHeaders")), QString());
    clickNamed(QStringLiteral("mcpCustomCancel"));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("mcpCustomTitle")); }));
    // Its headers make it a bridge entry, which holds no sign-in of its own.
    EXPECT_FALSE(visibleNamed(QStringLiteral("connectorSignInBlock_docs")));

    // A custom connector without headers stays a plain HTTP entry that the
    // agent CLI signs in to.
    // The cancelled edit's values stay in the drafts and open the next add.
    clickNamed(QStringLiteral("mcpAddCustom"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("mcpCustomName")) == QStringLiteral("docs"); }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("mcpCustomName"))->isEnabled());
    clearField(QStringLiteral("mcpCustomName"));
    typeInto(QStringLiteral("mcpCustomName"), QStringLiteral("wiki"));
    clearField(QStringLiteral("mcpCustomURL"));
    typeInto(QStringLiteral("mcpCustomURL"), QStringLiteral("https://wiki.example.com/mcp"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("mcpCustomSave"))->isEnabled(); }));
    clickNamed(QStringLiteral("mcpCustomSave"));
    ASSERT_TRUE(shows(QStringLiteral("connectorName_wiki"))) << readFile(settings()).toStdString();

    // Sign-in through the agent CLI: the authorization link, then the pasted redirect.
    clickNamed(QStringLiteral("connectorSignIn_wiki"));
    ASSERT_TRUE(shows(QStringLiteral("connectorOpenAuthorization_wiki")));
    shoot(QStringLiteral("connectors-sign-in"));
    typeInto(QStringLiteral("connectorRedirectField_wiki"), QStringLiteral("http://127.0.0.1:9/cb?code=x"));
    clickNamed(QStringLiteral("connectorRedirectSubmit_wiki"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("connectorAuthNote_wiki"))
               == QStringLiteral("Login command finished; verify connector access with a test request.");
    })) << textOf(QStringLiteral("connectorAuthNote_wiki")).toStdString();
    EXPECT_EQ(readFile(base + QStringLiteral("/muse-call.json.stdin")), QByteArray("http://127.0.0.1:9/cb?code=x\n"));
    shoot(QStringLiteral("connectors-list"));
}

// The screen's items keep 16 px from every edge of its panel: the first text
// from the top and leading edges, the cards from the trailing one.
TEST_F(ConnectorsWindow, TheScreensItemsSitInsideItsPanelsEdges)
{
    shell.setSelectionRaw(QStringLiteral("mcp"));
    ASSERT_TRUE(shows(QStringLiteral("mcpAddPreset_github")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *panel = visibleNamed(QStringLiteral("hostedPanel"));
    QQuickItem *scroll = visibleNamed(QStringLiteral("mcpScroll"));
    QQuickItem *introduction = visibleNamed(QStringLiteral("mcpIntroduction"));
    QQuickItem *card = visibleNamed(QStringLiteral("mcpPresetAdd_github"));
    ASSERT_TRUE(panel && scroll && introduction && card);
    const auto inPanel = [&](QQuickItem *item) { return item->mapRectToItem(panel, QRectF(0, 0, item->width(), item->height())); };
    EXPECT_EQ(inPanel(introduction).left(), 16);
    EXPECT_EQ(inPanel(introduction).top(), 16);
    EXPECT_EQ(inPanel(card).left(), 16);
    EXPECT_EQ(inPanel(card).right(), inPanel(scroll).left() + scroll->property("availableWidth").toReal() - 16);
}

// At the size of a laptop's window the list outgrows the screen: the wheel
// scrolls it, and Tab walks through every control with the list following,
// down to "Add a connector…", which the keyboard then presses.
TEST_F(ConnectorsWindow, TheListScrollsAndTheKeyboardReachesItsLastControl)
{
    window->resize(1440, 800);
    ASSERT_TRUE(spinEventsUntil([&] { return window->contentItem()->width() == 1440; }));
    shell.setSelectionRaw(QStringLiteral("mcp"));
    ASSERT_TRUE(shows(QStringLiteral("mcpAddPreset_github")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *scroll = visibleNamed(QStringLiteral("mcpScroll"));
    QQuickItem *addCustom = visibleNamed(QStringLiteral("mcpAddCustom"));
    ASSERT_TRUE(scroll && addCustom);
    auto *list = scroll->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(list);
    const auto inSight = [&](QQuickItem *item) {
        const QRectF at = scroll->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        return at.top() >= -0.5 && at.bottom() <= scroll->height() + 0.5;
    };
    ASSERT_FALSE(inSight(addCustom)) << "the list is longer than the window";

    // The wheel over the list moves it, and back. Each turn carries a later
    // time, as a mouse's do: the list reads its speed from the time between
    // turns and ignores a turn that comes at the same time as the last.
    ulong stamp = ulong(QDateTime::currentMSecsSinceEpoch());
    const auto wheel = [&](int steps) {
        const QPointF at = scroll->mapToScene(QPointF(scroll->width() / 2, scroll->height() / 2));
        QWheelEvent event(at, window->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        event.setTimestamp(stamp += 1000);
        QGuiApplication::sendEvent(window, &event);
    };
    wheel(-3);
    ASSERT_TRUE(spinEventsUntil([&] { return list->property("contentY").toReal() > 0; }));
    // The way back starts once the list has come to rest: a turn the other
    // way in the middle of its flick may stop it short of the top, and how
    // far into the flick the turn comes is up to the machine's load.
    ASSERT_TRUE(spinEventsUntil([&] { return !list->property("moving").toBool(); }));
    wheel(30);
    ASSERT_TRUE(spinEventsUntil([&] { return list->property("contentY").toReal() <= 0; }));

    // From the first control, Tab by Tab: whatever takes the focus in the
    // list is in sight when it has it.
    QQuickItem *first = visibleNamed(QStringLiteral("mcpAddPreset_github"));
    first->forceActiveFocus(Qt::TabFocusReason);
    QStringList outOfSight;
    int presses = 0;
    for (; presses < 100 && window->activeFocusItem() != addCustom; ++presses) {
        QTest::keyClick(window, Qt::Key_Tab);
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        QQuickItem *focused = window->activeFocusItem();
        if (focused && list->isAncestorOf(focused) && !inSight(focused))
            outOfSight << focused->objectName();
    }
    ASSERT_EQ(window->activeFocusItem(), addCustom) << "after " << presses << " presses of Tab";
    EXPECT_TRUE(outOfSight.isEmpty()) << outOfSight.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(inSight(addCustom));
    EXPECT_GT(list->property("contentY").toReal(), 0);
    shoot(QStringLiteral("connectors-keyboard"));

    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("mcpCustomSheet")); }));
}

// A person adds connectors and signs in without reaching for the mouse
// between steps: each step's control takes the focus as the one before it
// goes, and a key half-typed into one connector outlives a change to another.
TEST_F(ConnectorsWindow, EachStepHandsOnTheTypingAndAHalfTypedKeyOutlivesOtherChanges)
{
    ASSERT_NO_FATAL_FAILURE(openTallScreen());

    // "Add" goes with its card; the key typed next goes into the new
    // connector's key field.
    clickNamed(QStringLiteral("mcpAddPreset_github"));
    ASSERT_TRUE(shows(QStringLiteral("connectorTokenField_github")));
    ASSERT_TRUE(spinEventsUntil([&] {
        return window->activeFocusItem() == visibleNamed(QStringLiteral("connectorTokenField_github"));
    }));
    typeText(QStringLiteral("ghp_half"));
    QQuickItem *githubField = visibleNamed(QStringLiteral("connectorTokenField_github"));
    EXPECT_EQ(githubField->property("text").toString(), QStringLiteral("ghp_half"));

    // Another connector added, enabled and disabled: the half-typed key
    // stays, in the same field.
    clickNamed(QStringLiteral("mcpAddPreset_cloudflare"));
    ASSERT_TRUE(shows(QStringLiteral("connectorSignIn_cloudflare")));
    ASSERT_TRUE(spinEventsUntil([&] {
        return window->activeFocusItem() == visibleNamed(QStringLiteral("connectorSignIn_cloudflare"));
    }));
    const auto cloudflareEnabled = [&] {
        const std::optional<MCPConnector> cloudflare = connector(QStringLiteral("cloudflare"));
        return cloudflare && cloudflare->enabled;
    };
    ASSERT_TRUE(spinEventsUntil(cloudflareEnabled));
    clickNamed(QStringLiteral("connectorEnabled_cloudflare"));
    ASSERT_TRUE(spinEventsUntil([&] { return !cloudflareEnabled(); }));
    QTest::qWait(50);
    // The toggle keeps the focus it was given through its own change.
    EXPECT_EQ(window->activeFocusItem(), visibleNamed(QStringLiteral("connectorEnabled_cloudflare")));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil(cloudflareEnabled));
    EXPECT_EQ(visibleNamed(QStringLiteral("connectorTokenField_github")), githubField);
    EXPECT_EQ(githubField->property("text").toString(), QStringLiteral("ghp_half"));

    // Sign-in by keys alone: Space on "Sign in", the pasted redirect typed
    // where the focus went, Return to submit it.
    visibleNamed(QStringLiteral("connectorSignIn_cloudflare"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(shows(QStringLiteral("connectorRedirectField_cloudflare")));
    ASSERT_TRUE(spinEventsUntil([&] {
        return window->activeFocusItem() == visibleNamed(QStringLiteral("connectorRedirectField_cloudflare"));
    }));
    typeText(QStringLiteral("http://127.0.0.1:9/cb?code=y"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] {
        return readFile(base + QStringLiteral("/muse-call.json.stdin")) == QByteArray("http://127.0.0.1:9/cb?code=y\n");
    })) << readFile(base + QStringLiteral("/muse-call.json.stdin")).toStdString();
    // The sign-in ends where it began.
    ASSERT_TRUE(spinEventsUntil([&] {
        return window->activeFocusItem() == visibleNamed(QStringLiteral("connectorSignIn_cloudflare"));
    }));
    EXPECT_EQ(githubField->property("text").toString(), QStringLiteral("ghp_half"));
}

// A redirect copied with a second line along (or wrapped across two) is
// pasted into the one-line field whole; the agent CLI is handed nothing of
// it, the row says why, and a paste of one line then signs in.
TEST_F(ConnectorsWindow, APastedRedirectWithALineBreakInsideNeverReachesTheCLI)
{
    ASSERT_NO_FATAL_FAILURE(openTallScreen());
    clickNamed(QStringLiteral("mcpAddPreset_cloudflare"));
    ASSERT_TRUE(shows(QStringLiteral("connectorSignIn_cloudflare")));
    clickNamed(QStringLiteral("connectorSignIn_cloudflare"));
    ASSERT_TRUE(shows(QStringLiteral("connectorRedirectField_cloudflare")));
    const QString stdinRecord = base + QStringLiteral("/muse-call.json.stdin");

    clickNamed(QStringLiteral("connectorRedirectField_cloudflare"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return window->activeFocusItem() == visibleNamed(QStringLiteral("connectorRedirectField_cloudflare"));
    }));
    QGuiApplication::clipboard()->setText(QStringLiteral("http://127.0.0.1:9/cb?code=y\nhttp://127.0.0.1:9/cb?code=z"));
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("connectorRedirectSubmit_cloudflare"))->isEnabled(); }));
    clickNamed(QStringLiteral("connectorRedirectSubmit_cloudflare"));
    ASSERT_TRUE(spinEventsUntil([&] { return !textOf(QStringLiteral("connectorAuthNote_cloudflare")).isEmpty(); }));
    EXPECT_EQ(textOf(QStringLiteral("connectorAuthNote_cloudflare")),
              QStringLiteral("The pasted redirect has a line break or control character inside. Paste it as one line, then "
                             "Submit."));
    EXPECT_TRUE(readFile(stdinRecord).isEmpty()) << readFile(stdinRecord).toStdString();
    EXPECT_TRUE(visibleNamed(QStringLiteral("connectorRedirectField_cloudflare")));

    typeInto(QStringLiteral("connectorRedirectField_cloudflare"), QStringLiteral("http://127.0.0.1:9/cb?code=y"));
    clickNamed(QStringLiteral("connectorRedirectSubmit_cloudflare"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("connectorAuthNote_cloudflare"))
               == QStringLiteral("Login command finished; verify connector access with a test request.");
    })) << textOf(QStringLiteral("connectorAuthNote_cloudflare")).toStdString();
    EXPECT_EQ(readFile(stdinRecord), QByteArray("http://127.0.0.1:9/cb?code=y\n"));
}

// Come to from another screen's control, the screen takes the keyboard at
// its first control. Coming to it starts a check of the connectors, whose
// notice comes first; when the check clears it, the keyboard goes on to
// the control now first, not out of sight with the notice's button.
TEST_F(ConnectorsWindow, ComeToFromTheKeyboardTheScreenKeepsTheKeyboardAsItsNoticeClears)
{
    ASSERT_TRUE(shows(QStringLiteral("homeNewTask")));
    visibleNamed(QStringLiteral("homeNewTask"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_6, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("mcpAddPreset_github")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->mcpNotice() && !visibleNamed(QStringLiteral("mcpNoticeCard")); }));
    QQuickItem *screen = visibleNamed(QStringLiteral("detail_mcp"));
    ASSERT_TRUE(screen);
    EXPECT_TRUE(spinEventsUntil([&] {
        QQuickItem *focused = window->activeFocusItem();
        return focused && focused->isVisible() && screen->isAncestorOf(focused);
    })) << focusedName().toStdString();
}

// Removed from the keyboard, a connector takes its row and the buttons the
// keyboard was on: the keyboard goes on to what adds the next one, in the
// same section, as a second GitHub account, the first, one removed only
// locally through its confirmation, and a custom connector are taken away.
TEST_F(ConnectorsWindow, ARemovedConnectorHandsTheKeyboardToWhatAddsTheNext)
{
    ASSERT_NO_FATAL_FAILURE(openTallScreen());
    const auto removeFromKeyboard = [&](const QString &button, const QString &id) {
        ASSERT_TRUE(shows(button));
        visibleNamed(button)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        if (button.startsWith(QStringLiteral("removeLocally_"))) {
            ASSERT_TRUE(shows(QStringLiteral("mcpRemoveLocallyConfirm")));
            visibleNamed(QStringLiteral("mcpRemoveLocallyConfirm"))->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(window, Qt::Key_Space);
        }
        ASSERT_TRUE(spinEventsUntil([&] { return !connector(id); })) << model->mcpError().value_or(QString()).toStdString();
    };
    const auto keyboardOn = [&](const QString &name) {
        return spinEventsUntil([&] { return focusedName() == name && visibleNamed(name) != nullptr; });
    };

    clickNamed(QStringLiteral("mcpAddPreset_github"));
    ASSERT_TRUE(shows(QStringLiteral("connectorName_github")));
    clickNamed(QStringLiteral("mcpAddAnother_github"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("mcpAccountName")); }));
    typeText(QStringLiteral("Work"));
    clickNamed(QStringLiteral("mcpAccountAdd"));
    ASSERT_TRUE(shows(QStringLiteral("connectorName_github-work")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("mcpAccountName")); }));
    clickNamed(QStringLiteral("mcpAddPreset_cloudflare"));
    ASSERT_TRUE(shows(QStringLiteral("connectorName_cloudflare")));
    clickNamed(QStringLiteral("mcpAddCustom"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("mcpCustomName")); }));
    typeText(QStringLiteral("wiki"));
    typeInto(QStringLiteral("mcpCustomURL"), QStringLiteral("https://wiki.example.com/mcp"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("mcpCustomSave"))->isEnabled(); }));
    clickNamed(QStringLiteral("mcpCustomSave"));
    ASSERT_TRUE(shows(QStringLiteral("connectorName_wiki")));

    ASSERT_NO_FATAL_FAILURE(removeFromKeyboard(QStringLiteral("connectorRemove_github-work"), QStringLiteral("github-work")));
    EXPECT_TRUE(keyboardOn(QStringLiteral("mcpAddAnother_github"))) << focusedName().toStdString();
    ASSERT_NO_FATAL_FAILURE(removeFromKeyboard(QStringLiteral("connectorRemove_github"), QStringLiteral("github")));
    EXPECT_TRUE(keyboardOn(QStringLiteral("mcpAddPreset_github"))) << focusedName().toStdString();
    ASSERT_NO_FATAL_FAILURE(removeFromKeyboard(QStringLiteral("removeLocally_cloudflare"), QStringLiteral("cloudflare")));
    EXPECT_TRUE(keyboardOn(QStringLiteral("mcpAddPreset_cloudflare"))) << focusedName().toStdString();
    ASSERT_NO_FATAL_FAILURE(removeFromKeyboard(QStringLiteral("connectorRemove_wiki"), QStringLiteral("wiki")));
    EXPECT_TRUE(keyboardOn(QStringLiteral("mcpAddCustom"))) << focusedName().toStdString();
}

// Return in a one-line field of the custom connector sheet is its Add, as
// on the button: nothing while the entries cannot be saved, and once, not
// twice, when it is pressed again while the add runs.
TEST_F(ConnectorsWindow, ReturnInTheCustomConnectorSheetAddsTheConnector)
{
    ASSERT_NO_FATAL_FAILURE(openTallScreen());
    clickNamed(QStringLiteral("mcpAddCustom"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("mcpCustomName")); }));
    typeText(QStringLiteral("wiki"));
    // No URL yet: Add is off and Return leaves the sheet as it is.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(popupOpen(QStringLiteral("mcpCustomSheet")));
    EXPECT_FALSE(connector(QStringLiteral("wiki")));

    typeInto(QStringLiteral("mcpCustomURL"), QStringLiteral("https://wiki.example.com/mcp"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("mcpCustomSave"))->isEnabled(); }));
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return connector(QStringLiteral("wiki")).has_value(); }))
            << model->mcpError().value_or(QString()).toStdString();
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("mcpCustomSheet")); }));
    EXPECT_EQ(connector(QStringLiteral("wiki"))->url, QStringLiteral("https://wiki.example.com/mcp"));
    EXPECT_FALSE(model->mcpError()) << model->mcpError()->toStdString();

    // The same name once more is refused in the sheet, and the connector
    // of that name keeps its address.
    clickNamed(QStringLiteral("mcpAddCustom"));
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == visibleNamed(QStringLiteral("mcpCustomName")); }));
    typeText(QStringLiteral("wiki"));
    typeInto(QStringLiteral("mcpCustomURL"), QStringLiteral("https://other.example.com/mcp"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("mcpCustomSave"))->isEnabled(); }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] {
        return !popupOpen(QStringLiteral("mcpCustomSheet")) || !textOf(QStringLiteral("mcpCustomError")).isEmpty();
    }));
    EXPECT_EQ(textOf(QStringLiteral("mcpCustomError")),
              QStringLiteral("Save refused: A connector named wiki already exists \u2014 pick another name."));
    EXPECT_TRUE(popupOpen(QStringLiteral("mcpCustomSheet")));
    EXPECT_EQ(connector(QStringLiteral("wiki"))->url, QStringLiteral("https://wiki.example.com/mcp"));
}

// A key saved with its Save button empties the field, and Save stays
// disabled until another key is typed; a key cleared takes Clear with it.
// Either way the keyboard goes back into the field, as it stays there when
// Return saves.
TEST_F(ConnectorsWindow, AKeySavedOrClearedWithItsButtonsLeavesTheKeyboardInItsField)
{
    ASSERT_NO_FATAL_FAILURE(openTallScreen());
    clickNamed(QStringLiteral("mcpAddPreset_github"));
    ASSERT_TRUE(shows(QStringLiteral("connectorTokenField_github")));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("connectorTokenField_github"); }));
    typeText(QStringLiteral("ghp_abcdefgh12345"));
    QQuickItem *save = visibleNamed(QStringLiteral("connectorTokenSave_github"));
    ASSERT_TRUE(save);
    ASSERT_TRUE(spinEventsUntil([&] { return save->isEnabled(); }));
    save->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return shows(QStringLiteral("connectorTokenClear_github")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("connectorTokenField_github")).isEmpty(); }));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("connectorTokenField_github"); }))
            << focusedName().toStdString();
    typeText(QStringLiteral("ghp_next"));
    EXPECT_EQ(textOf(QStringLiteral("connectorTokenField_github")), QStringLiteral("ghp_next"));

    // Clear goes with the key it clears; the keyboard stays with the field.
    visibleNamed(QStringLiteral("connectorTokenClear_github"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("connectorTokenClear_github")); }));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("connectorTokenField_github"); }))
            << focusedName().toStdString();
}

// A header or an environment value typed into the custom connector sheet is
// a secret, which the sheet forgets as it closes: undo and redo in the next
// sheet opened bring none of it back, where Save would send it to whatever
// server that sheet is for.
TEST_F(ConnectorsWindow, UndoInTheNextCustomSheetBringsBackNoSecretTypedBefore)
{
    ASSERT_NO_FATAL_FAILURE(openTallScreen());
    const struct {
        const char *name;
        const char *transport;
        const char *field;
    } secrets[] = {
        { "a header", "mcpCustomTransportHTTP", "mcpCustomHeaders" },
        { "an environment value", "mcpCustomTransportStdio", "mcpCustomEnv" },
    };
    for (const auto &secret : secrets) {
        for (const auto &way : emptiedThenBack) {
            SCOPED_TRACE(std::string(secret.name) + ", " + way.name);
            const QString field = QString::fromUtf8(secret.field);
            clickNamed(QStringLiteral("mcpAddCustom"));
            ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("mcpCustomSheet")); }));
            clickNamed(QString::fromUtf8(secret.transport));
            ASSERT_NO_FATAL_FAILURE(typeInto(field, QStringLiteral("KEY=first-secret")));
            ASSERT_NO_FATAL_FAILURE(emptyFocusedField(way, field));
            clickNamed(QStringLiteral("mcpCustomCancel"));
            ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("mcpCustomSheet")); }));

            clickNamed(QStringLiteral("mcpAddCustom"));
            ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("mcpCustomSheet")); }));
            ASSERT_TRUE(shows(field));
            visibleNamed(field)->forceActiveFocus();
            ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == field; })) << focusedName().toStdString();
            QTest::keyClick(window, Qt::Key_Z, way.backModifiers);
            EXPECT_EQ(textOf(field).toStdString(), "");
            EXPECT_FALSE(visibleNamed(field)->property("canUndo").toBool());
            EXPECT_FALSE(visibleNamed(field)->property("canRedo").toBool());
            clickNamed(QStringLiteral("mcpCustomCancel"));
            ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("mcpCustomSheet")); }));
        }
    }
}

// A keyring connector's key status when the screen opens on a list already
// read: the window's first layout passes give the status a narrow width,
// then its full one, and its mark stays beside the status's first line.
TEST_F(ConnectorsWindow, AKeysStatusMarkSitsBesideItsTextWhenTheScreenFirstOpens)
{
    const struct
    {
        const char *enabled;
        QString status;
    } cases[] = {
        { "true", QStringLiteral("Key could not be verified. Unlock the keyring, then retry connector check.") },
        { "false", QStringLiteral("Key not checked while connector is off.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        shell.setSelectionRaw(QStringLiteral("home"));
        ASSERT_NO_FATAL_FAILURE(checkSettings(QByteArray("{\"mcp_servers\":{\"github\":{\"transport\":\"stdio\",\"enabled\":")
                                              + c.enabled
                                              + ",\"command\":\"/opt/corvel/bin/Corvel\",\"args\":[\"--mcp-bridge\",\"github\"]}}}"));
        const std::optional<MCPConnector> github = connector(QStringLiteral("github"));
        ASSERT_TRUE(github && github->enabled == (QByteArray(c.enabled) == "true"))
                << model->mcpError().value_or(QString()).toStdString();
        window->resize(1440, 800);
        ASSERT_TRUE(spinEventsUntil([&] { return window->contentItem()->width() == 1440; }));
        shell.setSelectionRaw(QStringLiteral("mcp"));
        ASSERT_TRUE(shows(QStringLiteral("connectorTokenStatus_github")));
        QQuickItem *row = visibleNamed(QStringLiteral("connectorTokenStatus_github"));
        QQuickItem *mark = nullptr;
        QQuickItem *label = nullptr;
        for (QQuickItem *child : row->childItems()) {
            if (child->objectName() == QStringLiteral("vudavIconView"))
                mark = child;
            else if (child->property("wrapMode").isValid())
                label = child;
        }
        ASSERT_TRUE(mark && label);
        ASSERT_TRUE(spinEventsUntil([&] { return label->property("text").toString() == c.status; }))
                << label->property("text").toString().toStdString();
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        QTest::qWait(50);
        ASSERT_EQ(label->property("lineCount").toInt(), 1);
        const qreal centre = mark->mapToItem(label, QPointF(0, mark->height() / 2)).y();
        const qreal firstLine = label->property("contentHeight").toReal() / label->property("lineCount").toInt();
        EXPECT_GT(centre, 0);
        EXPECT_LT(centre, firstLine) << "mark at " << mark->y() << " in a row " << row->height() << " high";
    }
}

// The line that says why a switch or an edit was refused sits at the foot of a
// list longer than the window, out of sight of the control pressed. Pressed,
// the person sees that line come into sight and hears it, instead of the
// control seeming to do nothing. The same line filled by the check alone,
// with nobody's action behind it, leaves the list where the person has it.
TEST_F(ConnectorsWindow, ARefusedSwitchOrEditBringsItsReasonIntoSightAndTheCheckAloneLeavesTheList)
{
    // A keyring connector and a custom one, both off, with nothing of either
    // in the keyring: turning the first on is refused, and so is opening the
    // second for editing.
    const QByteArray readable = "{\"mcp_servers\":{\"github\":{\"transport\":\"stdio\",\"enabled\":false,"
                                "\"command\":\"/opt/corvel/bin/Corvel\",\"args\":[\"--mcp-bridge\",\"github\"]},"
                                "\"docs\":{\"transport\":\"stdio\",\"enabled\":false,\"command\":\"/opt/corvel/bin/Corvel\","
                                "\"args\":[\"--mcp-custom-bridge\",\"docs\"]}}}";
    ASSERT_NO_FATAL_FAILURE(checkSettings(readable));
    {
        const std::optional<MCPConnector> github = connector(QStringLiteral("github"));
        ASSERT_TRUE(github && !github->enabled && connector(QStringLiteral("docs")))
                << model->mcpError().value_or(QString()).toStdString();
    }
    window->resize(1440, 800);
    ASSERT_TRUE(spinEventsUntil([&] { return window->contentItem()->width() == 1440; }));
    shell.setSelectionRaw(QStringLiteral("mcp"));
    ASSERT_TRUE(shows(QStringLiteral("connectorEnabled_github")));
    // Shown, the screen checks the connectors again. A switch flipped while
    // that check runs is refused as busy, and the check's end then replaces
    // the line: the refusal wanted here is the keyring's.
    ASSERT_TRUE(spinEventsUntil([&] { return !model->mcpRefreshOperationID(); }));
    ASSERT_FALSE(model->mcpError()) << model->mcpError()->toStdString();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    auto *announcer = engine.singletonInstance<Announcer *>(qmlTypeId("Corvel.Ui", 1, 0, "Announcer"));
    QQuickItem *scroll = visibleNamed(QStringLiteral("mcpScroll"));
    ASSERT_TRUE(announcer && scroll);
    auto *list = scroll->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(list);
    const auto inSight = [&](QQuickItem *item) {
        const QRectF at = scroll->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        return at.top() >= -0.5 && at.bottom() <= scroll->height() + 0.5;
    };
    ASSERT_TRUE(inSight(visibleNamed(QStringLiteral("connectorEnabled_github"))));
    ASSERT_FALSE(inSight(visibleNamed(QStringLiteral("mcpAddCustom")))) << "the list is longer than the window";

    clickNamed(QStringLiteral("connectorEnabled_github"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("mcpError")).startsWith(QStringLiteral("Toggle refused: ")); }))
            << textOf(QStringLiteral("mcpError")).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("mcpError")).toStdString(), "Toggle refused: Unknown secret secret://connector-github.");
    EXPECT_FALSE(connector(QStringLiteral("github"))->enabled);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QCoreApplication::processEvents();
    QQuickItem *line = visibleNamed(QStringLiteral("mcpError"));
    ASSERT_TRUE(line);
    EXPECT_TRUE(inSight(line)) << scroll->mapFromItem(line, QPointF(0, 0)).y() << " in a list " << scroll->height()
                               << " tall";
    EXPECT_EQ(announcer->lastAnnouncement().toStdString(), textOf(QStringLiteral("mcpError")).toStdString());

    // Back at the top, the settings file turns unreadable and the check says
    // so in the same line: nothing the person did, so nothing moves.
    list->setProperty("contentY", list->property("originY"));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const qreal top = list->property("contentY").toReal();
    const QString announced = announcer->lastAnnouncement();
    ASSERT_NO_FATAL_FAILURE(checkSettings("{\"mcp_servers\":"));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("mcpError")).startsWith(QStringLiteral("Connectors unreadable")); }))
            << textOf(QStringLiteral("mcpError")).toStdString();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QCoreApplication::processEvents();
    EXPECT_EQ(list->property("contentY").toReal(), top);
    EXPECT_FALSE(inSight(visibleNamed(QStringLiteral("mcpError"))));
    EXPECT_EQ(announcer->lastAnnouncement().toStdString(), announced.toStdString());

    // The edit button, reached with the keyboard, comes into sight at the
    // window's lower edge with the line still below it.
    ASSERT_NO_FATAL_FAILURE(checkSettings(readable));
    ASSERT_FALSE(model->mcpError()) << model->mcpError()->toStdString();
    ASSERT_TRUE(shows(QStringLiteral("connectorEdit_docs")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *edit = visibleNamed(QStringLiteral("connectorEdit_docs"));
    ASSERT_TRUE(edit);
    edit->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    ASSERT_TRUE(inSight(edit));
    line = visibleNamed(QStringLiteral("mcpError"));
    ASSERT_FALSE(line && inSight(line));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("mcpError")).startsWith(QStringLiteral("Edit unavailable: ")); }))
            << textOf(QStringLiteral("mcpError")).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("mcpError")).toStdString(),
              (QStringLiteral("Edit unavailable: Unknown secret secret://")
               + MCPCustomBridge::storageName(QStringLiteral("docs")) + u'.').toStdString());
    EXPECT_FALSE(popupOpen(QStringLiteral("mcpCustomSheet")));
    line = visibleNamed(QStringLiteral("mcpError"));
    ASSERT_TRUE(line);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(inSight(line)) << scroll->mapFromItem(line, QPointF(0, 0)).y() << " in a list " << scroll->height()
                               << " tall";
    EXPECT_EQ(announcer->lastAnnouncement().toStdString(), textOf(QStringLiteral("mcpError")).toStdString());
}

// The agent's log of a long session, in a script of more than one byte a
// character: only its first part is read, and where that part ends inside
// a character the connector it skipped is still marked.
TEST_F(ConnectorsWindow, ASkippedConnectorIsMarkedFromALongLogInAWideScript)
{
    ASSERT_NO_FATAL_FAILURE(checkSettings(
            "{\"mcp_servers\":{\"cloudflare\":{\"transport\":\"streamable_http\","
            "\"url\":\"https://observability.mcp.cloudflare.com/mcp\",\"enabled\":true}}}"));
    ASSERT_TRUE(connector(QStringLiteral("cloudflare"))) << model->mcpError().value_or(QString()).toStdString();

    const QDate today = QDate::currentDate();
    const QString root = base + QStringLiteral("/muse-sessions");
    QByteArray log = "{\"type\":\"event\",\"payload\":{\"message\":\"Optional MCP server `cloudflare` was skipped "
                     "during startup (OAuth sign-in needed)\"}}\n{\"type\":\"tool_output\",\"text\":\"";
    // The text's characters start at an odd offset: the part read ends after
    // the first byte of one.
    if (log.size() % 2 == 0)
        log += 'x';
    while (log.size() < MCPStartupReportLog::readWindowBytes + 4096)
        log += "\xc3\xa9";
    log += "\"}\n";
    writeFile(root + QString::asprintf("/%04d/%02d/%02d/session-wide/session.jsonl", today.year(), today.month(), today.day()),
              log);
    model->setCliSessionRootOverride(QUrl::fromLocalFile(root));

    shell.setSelectionRaw(QStringLiteral("mcp"));
    ASSERT_TRUE(shows(QStringLiteral("connectorEnabled_cloudflare")));
    model->refreshMCPStartupReport(QStringLiteral("session-wide"));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("connectorProblem_cloudflare")) == u"Skipped: not signed in"; }))
            << textOf(QStringLiteral("connectorProblem_cloudflare")).toStdString();
}
