// A first run end to end: the real window QML under the offscreen platform,
// a real model on a temporary data folder, no agent CLI anywhere, and the
// vendor's launcher served by the launcher stand-in, which hands plain runs
// over to fake-muse. The user walks the onboarding, installs, signs in and
// reaches a verified connection by clicks alone.

#include "agent/AgentTestSupport.h"
#include "agent/MuseInstaller.h"
#include "agent/RuntimeService.h"
#include "app/AppMenus.h"
#include "app/SheetQuitPolicy.h"
#include "app/UpdateSettingsBridge.h"
#include "app/WindowShellServices.h"
#include "core/cli/MuseLauncherDownload.h"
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

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

bool firstRunSpinUntil(const std::function<bool()> &done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void firstRunCollect(QQuickItem *root, QList<QQuickItem *> &out)
{
    if (!root)
        return;
    out.append(root);
    for (QQuickItem *child : root->childItems())
        firstRunCollect(child, out);
}

QString firstRunDataFolder(const QString &base)
{
    const QString folder = base + QStringLiteral("/data");
    CorvelModel::prepareDataDirectory(folder);
    return folder;
}

CorvelModelEnvironment firstRunEnvironment(PreferenceStore &preferences, Clock &clock)
{
    return CorvelModelEnvironment{ &preferences, &clock, std::make_shared<EphemeralSecretStore>(),
                                   std::make_shared<EphemeralSecretStore>(), std::make_shared<EphemeralSecretStore>() };
}

class FirstRunWindow : public testing::Test
{
protected:
    FirstRunWindow()
        : base(PrivateTemp::makeFolder(QStringLiteral("corvel-first-run-")))
        , home(base + QStringLiteral("/home"))
        , bin(home + QStringLiteral("/.local/bin"))
        , homeEnv("HOME", QFile::encodeName(home))
        , pathEnv("PATH", QByteArray("/usr/bin:/bin"))
        , configEnv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")))
        , preferences(QString())
        , model(CorvelModel::openDataFolder(firstRunDataFolder(base), firstRunEnvironment(preferences, clock)))
        , dialogs(std::make_shared<ProjectHealthDialogs>(*model))
        , shell(*model, windowShellServices(*model, dialogs.get()))
    {
        QDir().mkpath(bin);
        QDir().mkpath(base + QStringLiteral("/config/muse"));
        // What plain runs of the installed launcher hand over to.
        writeFile(bin + QStringLiteral("/.fake-launcher"),
                  "fake_muse=" + QFile::encodeName(toolPath(QStringLiteral("fake-muse"))) + "\n");
        // The vendor's site answers with the launcher stand-in and its checksum.
        MuseInstaller installer = MuseInstaller::make(bin);
        installer.installTimeoutSeconds = 30;
        const QByteArray launcher = readFile(toolPath(QStringLiteral("muse-launcher.sh")));
        installer.fetcher = [launcher](const QUrl &url, qint64, const CancellationToken &) {
            QMap<QString, QString> headers;
            headers.insert(QStringLiteral("X-Content-SHA256"), MuseLauncherCheck::sha256Hex(launcher));
            return MuseLauncherDownload(launcher, 200, url, headers);
        };
        model->museInstallerOverride = installer;
        model->shellProfileHomeOverride = home;
        model->setProviderAuthURL(QUrl::fromLocalFile(base + QStringLiteral("/config/muse/auth.json")));
        model->setProjectDialogs(dialogs);
        model->setSecretRedaction(std::make_shared<NoSavedSecrets>());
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

    ~FirstRunWindow() override
    {
        if (model->runtime())
            model->runtime()->disconnect().waitForFinished();
        engine.clearComponentCache();
        files::removeAll(base);
    }

    QQuickItem *visibleNamed(const QString &objectName)
    {
        QList<QQuickItem *> items;
        firstRunCollect(window->contentItem(), items);
        for (QQuickItem *item : items)
            if (item->isVisible() && item->objectName() == objectName)
                return item;
        return nullptr;
    }
    bool shows(const QString &objectName)
    {
        return firstRunSpinUntil([&] { return visibleNamed(objectName) != nullptr; });
    }
    QString textOf(const QString &objectName)
    {
        QQuickItem *item = visibleNamed(objectName);
        return item ? item->property("text").toString() : QString();
    }
    void click(const QString &objectName)
    {
        // A control that has just been shown sits where its layout puts it
        // only after the next polish; on a busy machine that comes late, and
        // a click at the old place would reach whatever was there.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window)) << objectName.toStdString();
        QQuickItem *item = visibleNamed(objectName);
        ASSERT_TRUE(item) << objectName.toStdString();
        ASSERT_TRUE(item->isEnabled()) << objectName.toStdString();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Light and dark pictures of the window as it stands, when asked for.
    void shoot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("CORVEL_APP_TEST_SHOTS");
        if (folder.isEmpty())
            return;
        QQmlComponent holder(&engine);
        holder.setData("import QtQml\nimport Corvel.Ui\nQtObject { property QtObject theme: VudavTheme }", QUrl());
        std::unique_ptr<QObject> object(holder.create());
        QObject *theme = object ? object->property("theme").value<QObject *>() : nullptr;
        for (const bool dark : { false, true }) {
            if (theme)
                theme->setProperty("dark", dark);
            QTest::qWait(150);
            window->grabWindow().save(folder + QLatin1Char('/') + name + (dark ? QStringLiteral("-dark.png")
                                                                                : QStringLiteral("-light.png")));
        }
        if (theme)
            theme->setProperty("dark", false);
    }

    QString base;
    QString home;
    QString bin;
    ScopedEnv homeEnv;
    ScopedEnv pathEnv;
    ScopedEnv configEnv;
    ManualClock clock;
    PreferenceStore preferences;
    AppNotificationCenter center;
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

TEST_F(FirstRunWindow, InstallsSignsInAndConnectsFromTheWalkthrough)
{
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The window's launch reloads the data folder first, and every command
    // is refused until that reload has checked for an unfinished project
    // removal: a click that comes sooner (as on a busy machine) would fail
    // the install or the sign-in with the recovery sentence.
    ASSERT_TRUE(firstRunSpinUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    ASSERT_FALSE(model->museCLIFound());

    // The walkthrough covers the window and cannot be closed on a first run.
    ASSERT_TRUE(shows(QStringLiteral("OnboardingView")));
    EXPECT_EQ(textOf(QStringLiteral("onboarding.step")), QStringLiteral("Step 1 of 4: Welcome to Corvel"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("onboardingClose")));
    shoot(QStringLiteral("onboarding-welcome"));
    click(QStringLiteral("onboardingContinue"));
    click(QStringLiteral("onboardingContinue"));
    ASSERT_TRUE(firstRunSpinUntil([&] {
        return textOf(QStringLiteral("onboarding.step")) == QStringLiteral("Step 3 of 4: Connect Muse Code");
    }));
    ASSERT_TRUE(visibleNamed(QStringLiteral("onboarding.cliStatus")));
    shoot(QStringLiteral("onboarding-connect"));

    // The connect sheet opens at the install step: nothing is installed.
    click(QStringLiteral("onboardingConnectButton"));
    ASSERT_TRUE(shows(QStringLiteral("ConnectMuseSheet")));
    ASSERT_TRUE(shows(QStringLiteral("connectInstallCard")));
    shoot(QStringLiteral("connect-install"));
    click(QStringLiteral("connectInstall"));
    ASSERT_TRUE(firstRunSpinUntil([&] {
        return model->museInstallState().phase == MuseInstallState::Phase::succeeded
                || model->museInstallState().phase == MuseInstallState::Phase::failed;
    })) << int(model->museInstallState().phase);
    ASSERT_EQ(model->museInstallState().phase, MuseInstallState::Phase::succeeded)
            << model->museInstallState().text.toStdString();
    EXPECT_TRUE(QFile::exists(bin + QStringLiteral("/muse")));
    EXPECT_EQ(model->effectiveMusePath(), bin + QStringLiteral("/muse"));
    ASSERT_TRUE(shows(QStringLiteral("connectInstallStatus")));
    shoot(QStringLiteral("connect-installed"));

    // Sign in through the browser flow: the code shows while it runs, and the
    // credential file the CLI writes makes the step done.
    click(QStringLiteral("connectPrimary"));
    ASSERT_TRUE(shows(QStringLiteral("connect.accountStatus")));
    click(QStringLiteral("connectWithMeta"));
    ASSERT_TRUE(firstRunSpinUntil([&] { return model->providerAuth().loggedIn; }))
            << "note: " << model->providerAuthNote().value_or(QString()).toStdString() << " | running "
            << model->providerLoginRunning() << " | lines " << model->providerLoginLines().join(QLatin1Char('/')).toStdString()
            << " | dispatch " << model->lastDispatch().toStdString() << " | step " << textOf(QStringLiteral("connect.step")).toStdString();
    ASSERT_TRUE(firstRunSpinUntil([&] { return !model->providerLoginRunning(); }));
    shoot(QStringLiteral("connect-signed-in"));

    // The ready step checks the connection by itself.
    click(QStringLiteral("connectPrimary"));
    ASSERT_TRUE(shows(QStringLiteral("connect.connected")));
    EXPECT_EQ(model->connectVerification().phase, ConnectVerification::Phase::connected);
    shoot(QStringLiteral("connect-ready"));
    click(QStringLiteral("connectPrimary"));
    ASSERT_TRUE(firstRunSpinUntil([&] { return visibleNamed(QStringLiteral("ConnectMuseSheet")) == nullptr; }));

    // Back on the walkthrough, now ready; only "Get started" records it.
    EXPECT_EQ(textOf(QStringLiteral("onboardingConnectButton")), QStringLiteral("Review connection\u2026"));
    click(QStringLiteral("onboardingContinue"));
    ASSERT_TRUE(shows(QStringLiteral("onboardingFinish")));
    shoot(QStringLiteral("onboarding-done"));
    EXPECT_FALSE(model->hasOnboarded());
    click(QStringLiteral("onboardingFinish"));
    ASSERT_TRUE(firstRunSpinUntil([&] { return visibleNamed(QStringLiteral("OnboardingView")) == nullptr; }));
    EXPECT_TRUE(model->hasOnboarded());
}
