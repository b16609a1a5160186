// The connectors screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder with its own agent CLI
// settings file and an in-memory keyring, fake-muse as the agent CLI, and the
// user's steps given as clicks and keys.

#include "app/AppMenus.h"
#include "app/SheetQuitPolicy.h"
#include "app/UpdateSettingsBridge.h"
#include "app/WindowShellServices.h"
#include "core/json/Json.h"
#include "core/mcp/MCPConnectorStore.h"
#include "core/mcp/MCPCustomBridge.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/SecretRedactionSource.h"
#include "support/TestSupport.h"
#include "ui/AccessibilitySettings.h"
#include "ui/CorvelAppearance.h"
#include "ui/ProjectHealthDialogs.h"
#include "WindowShots.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

bool connectorsSpinUntil(const std::function<bool()> &done, int ms = 15000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void connectorsCollect(QQuickItem *root, QList<QQuickItem *> &out)
{
    if (!root)
        return;
    out.append(root);
    for (QQuickItem *child : root->childItems())
        connectorsCollect(child, out);
}

QString connectorsDataFolder(const QString &base, PreferenceStore &preferences)
{
    const QString bin = base + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString muse = bin + QStringLiteral("/muse");
    QFile::link(toolPath(QStringLiteral("fake-muse")), muse);
    const Json scenario = { { "mcpLogin",
                              { { "lines", { "Open https://auth.example/authorize?state=abc to continue" } },
                                { "afterRedirect", { "Signed in" } } } },
                            { "record", (base + QStringLiteral("/muse-call.json")).toStdString() } };
    writeFile(muse + QStringLiteral(".scenario"), QByteArray::fromStdString(scenario.dump()));
    preferences.setString(QStringLiteral("corvel.museExecutable"), muse);
    const QString folder = base + QStringLiteral("/data");
    CorvelModel::prepareDataDirectory(folder);
    return folder;
}

CorvelModelEnvironment connectorsEnvironment(PreferenceStore &preferences, Clock &clock)
{
    return CorvelModelEnvironment{ &preferences, &clock, std::make_shared<EphemeralSecretStore>(),
                                   std::make_shared<EphemeralSecretStore>(), std::make_shared<EphemeralSecretStore>() };
}

class ConnectorsWindow : public testing::Test
{
protected:
    ConnectorsWindow()
        : base(PrivateTemp::makeFolder(QStringLiteral("corvel-connectors-screen-")))
        , preferences(QString())
        , model(CorvelModel::openDataFolder(connectorsDataFolder(base, preferences), connectorsEnvironment(preferences, clock)))
        , dialogs(std::make_shared<ProjectHealthDialogs>(*model))
        , shell(*model, windowShellServices(*model, dialogs.get()))
    {
        model->setHasOnboarded(true);
        model->setProjectDialogs(dialogs);
        model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
        model->setMcpKeyStore(keys);
        model->setMcpSettingsPath(settings());
        model->setMcpBridgeExecutableOverride(QStringLiteral("/opt/corvel/bin/Corvel"));
        writeFile(settings(), "{\"mcp_servers\":{}}");
        shell.listen(center);
        AppMenus::Services services;
        services.model = model.get();
        services.bridge = &bridge;
        services.notifications = &center;
        menus = std::make_unique<AppMenus>(services, AppMenus::Actions{});
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.setInitialProperties({
                { QStringLiteral("appMenus"), QVariant::fromValue<QObject *>(menus.get()) },
                { QStringLiteral("appearance"), QVariant::fromValue<QObject *>(&appearance) },
                { QStringLiteral("accessibility"), QVariant::fromValue<QObject *>(&accessibility) },
                { QStringLiteral("sheets"), QVariant::fromValue<QObject *>(&sheets) },
                { QStringLiteral("shell"), QVariant::fromValue<QObject *>(&shell) },
                { QStringLiteral("projectDialogs"), QVariant::fromValue<QObject *>(dialogs.get()) },
        });
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvel/Ui/Main.qml")));
        if (!engine.rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }

    ~ConnectorsWindow() override
    {
        engine.clearComponentCache();
        files::removeAll(base);
    }

    void SetUp() override
    {
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(connectorsSpinUntil([&] { return shell.didRestoreNavigation() || !shell.errorMessageText().isEmpty(); }));
        // Every command is refused until the launch's reload of the data folder
        // has looked for an unfinished project removal; a busy machine ends it late.
        ASSERT_TRUE(connectorsSpinUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    }

    QString settings() const { return base + QStringLiteral("/config/muse/settings.json"); }

    QQuickItem *visibleNamed(const QString &objectName)
    {
        QList<QQuickItem *> items;
        connectorsCollect(window->contentItem(), items);
        for (QObject *child : window->contentItem()->parentItem() ? window->contentItem()->parentItem()->children()
                                                                   : QObjectList())
            if (auto *item = qobject_cast<QQuickItem *>(child); item && item != window->contentItem())
                connectorsCollect(item, items);
        for (QQuickItem *item : items)
            if (item->isVisible() && item->objectName() == objectName)
                return item;
        return nullptr;
    }

    QString textOf(const QString &objectName)
    {
        QQuickItem *item = visibleNamed(objectName);
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }

    bool waitFor(const QString &objectName)
    {
        return connectorsSpinUntil([&] { return visibleNamed(objectName) != nullptr; });
    }

    void clickNamed(const QString &objectName)
    {
        ASSERT_TRUE(waitFor(objectName)) << objectName.toStdString();
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window)) << objectName.toStdString();
        // The screen settles over a few frames after a change of size or
        // content: click only where the item has come to rest in the window.
        QPointF centre;
        QPointF previous(-1, -1);
        ASSERT_TRUE(connectorsSpinUntil([&] {
            QQuickItem *item = visibleNamed(objectName);
            if (!item)
                return false;
            previous = centre;
            centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            QTest::qWait(30);
            return centre == previous && QRectF(0, 0, window->width(), window->height()).contains(centre);
        })) << objectName.toStdString() << " at " << centre.x() << "," << centre.y();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    void typeInto(const QString &objectName, const QString &text)
    {
        ASSERT_TRUE(waitFor(objectName)) << objectName.toStdString();
        QQuickItem *item = visibleNamed(objectName);
        item->forceActiveFocus();
        for (const QChar c : text) {
            if (c == u'\n')
                QTest::keyClick(window, Qt::Key_Return);
            else
                QTest::keyClick(window, c.toLatin1());
        }
    }

    // Select all and delete, as a person clears a field.
    void clearField(const QString &objectName)
    {
        ASSERT_TRUE(waitFor(objectName)) << objectName.toStdString();
        visibleNamed(objectName)->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_Delete);
        ASSERT_TRUE(connectorsSpinUntil([&] { return textOf(objectName).isEmpty(); })) << textOf(objectName).toStdString();
    }

    QString base;
    ManualClock clock;
    PreferenceStore preferences;
    AppNotificationCenter center;
    std::shared_ptr<EphemeralSecretStore> keys = std::make_shared<EphemeralSecretStore>();
    std::unique_ptr<CorvelModel> model;
    std::shared_ptr<ProjectHealthDialogs> dialogs;
    VudavShellModel shell;
    UpdateSettingsBridge bridge;
    std::unique_ptr<AppMenus> menus;
    AppearanceController appearance{ preferences, nullptr };
    AccessibilitySettings accessibility{ preferences };
    WindowSheets sheets;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
};

} // namespace

TEST_F(ConnectorsWindow, AddPresetAccountsAndACustomConnectorThenSignIn)
{
    window->resize(1100, 1400);
    // The screen lays out at the next frame: a click before then lands where
    // the buttons were in the wider first layout, outside the window.
    ASSERT_TRUE(connectorsSpinUntil([&] { return window->contentItem()->width() == 1100; }));
    QTest::qWait(100);
    shell.setSelectionRaw(QStringLiteral("mcp"));
    ASSERT_TRUE(waitFor(QStringLiteral("mcpAddPreset_github")));
    EXPECT_EQ(textOf(QStringLiteral("mcpIntroduction")),
              QStringLiteral("Add services so Muse can use their tools in chats. You authorize each account; connector "
                             "settings apply automatically."));
    saveWindowShots(engine, window, QStringLiteral("connectors-empty"));

    // A hosted preset is one click.
    clickNamed(QStringLiteral("mcpAddPreset_github"));
    ASSERT_TRUE(waitFor(QStringLiteral("connectorName_github"))) << model->mcpError().value_or(QString()).toStdString();
    EXPECT_EQ(textOf(QStringLiteral("connectorName_github")), QStringLiteral("GitHub"));
    // The screen's header counts the connectors as they change.
    EXPECT_TRUE(connectorsSpinUntil([&] {
        return shell.hostedScreen().value(QStringLiteral("sectionCaption")).toString() == QStringLiteral("1 connector");
    })) << shell.hostedScreen().value(QStringLiteral("sectionCaption")).toString().toStdString();
    EXPECT_TRUE(readFile(settings()).contains("\"github\""));
    EXPECT_TRUE(visibleNamed(QStringLiteral("connectorTokenBlock_github")));
    EXPECT_FALSE(visibleNamed(QStringLiteral("connectorSignInBlock_github")));

    // A second account through its sheet.
    clickNamed(QStringLiteral("mcpAddAnother_github"));
    typeInto(QStringLiteral("mcpAccountName"), QStringLiteral("Work"));
    ASSERT_TRUE(connectorsSpinUntil([&] {
        return textOf(QStringLiteral("mcpAccountCaption")) == QStringLiteral("Saved as \u201cgithub-work\u201d in the CLI's settings.json.");
    })) << textOf(QStringLiteral("mcpAccountCaption")).toStdString();
    saveWindowShots(engine, window, QStringLiteral("connectors-account-sheet"));
    clickNamed(QStringLiteral("mcpAccountAdd"));
    ASSERT_TRUE(waitFor(QStringLiteral("connectorName_github-work")));
    ASSERT_TRUE(connectorsSpinUntil([&] { return !visibleNamed(QStringLiteral("mcpAccountName")); }));

    // A custom connector with a header: the header goes to the keyring only.
    clickNamed(QStringLiteral("mcpAddCustom"));
    typeInto(QStringLiteral("mcpCustomName"), QStringLiteral("docs"));
    typeInto(QStringLiteral("mcpCustomURL"), QStringLiteral("https://docs.example.com/mcp"));
    typeInto(QStringLiteral("mcpCustomHeaders"), QStringLiteral("X-Key: header-secret-1"));
    ASSERT_TRUE(connectorsSpinUntil([&] { return visibleNamed(QStringLiteral("mcpCustomSave"))->isEnabled(); }));
    saveWindowShots(engine, window, QStringLiteral("connectors-custom-sheet"));
    clickNamed(QStringLiteral("mcpCustomSave"));
    ASSERT_TRUE(waitFor(QStringLiteral("connectorName_docs")));
    EXPECT_FALSE(readFile(settings()).contains("header-secret-1"));
    EXPECT_TRUE(keys->value(MCPCustomBridge::storageName(QStringLiteral("docs"))).contains(QStringLiteral("header-secret-1")));

    // Editing shows the saved configuration without its header.
    clickNamed(QStringLiteral("connectorEdit_docs"));
    ASSERT_TRUE(connectorsSpinUntil([&] { return textOf(QStringLiteral("mcpCustomTitle")) == QStringLiteral("Edit custom connector"); }));
    EXPECT_EQ(textOf(QStringLiteral("mcpCustomURL")), QStringLiteral("https://docs.example.com/mcp"));
    EXPECT_EQ(textOf(QStringLiteral("mcpCustomHeaders")), QString());
    clickNamed(QStringLiteral("mcpCustomCancel"));
    ASSERT_TRUE(connectorsSpinUntil([&] { return !visibleNamed(QStringLiteral("mcpCustomTitle")); }));
    // Its headers make it a bridge entry, which holds no sign-in of its own.
    EXPECT_FALSE(visibleNamed(QStringLiteral("connectorSignInBlock_docs")));

    // A custom connector without headers stays a plain HTTP entry that the
    // agent CLI signs in to.
    // The cancelled edit's values stay in the drafts and open the next add.
    clickNamed(QStringLiteral("mcpAddCustom"));
    ASSERT_TRUE(connectorsSpinUntil([&] { return textOf(QStringLiteral("mcpCustomName")) == QStringLiteral("docs"); }));
    EXPECT_TRUE(visibleNamed(QStringLiteral("mcpCustomName"))->isEnabled());
    clearField(QStringLiteral("mcpCustomName"));
    typeInto(QStringLiteral("mcpCustomName"), QStringLiteral("wiki"));
    clearField(QStringLiteral("mcpCustomURL"));
    typeInto(QStringLiteral("mcpCustomURL"), QStringLiteral("https://wiki.example.com/mcp"));
    ASSERT_TRUE(connectorsSpinUntil([&] { return visibleNamed(QStringLiteral("mcpCustomSave"))->isEnabled(); }));
    clickNamed(QStringLiteral("mcpCustomSave"));
    ASSERT_TRUE(waitFor(QStringLiteral("connectorName_wiki"))) << readFile(settings()).toStdString();

    // Sign-in through the agent CLI: the authorization link, then the pasted redirect.
    clickNamed(QStringLiteral("connectorSignIn_wiki"));
    ASSERT_TRUE(waitFor(QStringLiteral("connectorOpenAuthorization_wiki")));
    saveWindowShots(engine, window, QStringLiteral("connectors-sign-in"));
    typeInto(QStringLiteral("connectorRedirectField_wiki"), QStringLiteral("http://127.0.0.1:9/cb?code=x"));
    clickNamed(QStringLiteral("connectorRedirectSubmit_wiki"));
    ASSERT_TRUE(connectorsSpinUntil([&] {
        return textOf(QStringLiteral("connectorAuthNote_wiki"))
               == QStringLiteral("Login command finished; verify connector access with a test request.");
    })) << textOf(QStringLiteral("connectorAuthNote_wiki")).toStdString();
    EXPECT_EQ(readFile(base + QStringLiteral("/muse-call.json.stdin")), QByteArray("http://127.0.0.1:9/cb?code=x\n"));
    saveWindowShots(engine, window, QStringLiteral("connectors-list"));
}
