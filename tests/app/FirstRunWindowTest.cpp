// A first run end to end: the real window QML under the offscreen platform,
// a real model on a temporary data folder, no agent CLI anywhere, and the
// vendor's launcher served by the launcher stand-in, which hands plain runs
// over to fake-muse. The user walks the onboarding, installs, signs in and
// reaches a verified connection by clicks alone.

#include "WindowTestSupport.h"
#include "agent/AgentTestSupport.h"
#include "agent/MuseInstaller.h"
#include "agent/RuntimeService.h"
#include "core/cli/MuseLauncherDownload.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/shell/ProjectHealthDialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QGuiApplication>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class FirstRunWindow : public CorvelWindowFixture
{
protected:
    FirstRunWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-first-run-"));
            options.fakeMuse = false;
            options.onboarded = false;
            options.signedIn = false;
            options.waitMs = 20000;
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                // No agent CLI anywhere the model looks.
                const QString home = fixture.base + QStringLiteral("/home");
                fixture.setEnvironment("HOME", QFile::encodeName(home));
                fixture.setEnvironment("PATH", QByteArray("/usr/bin:/bin"));
                fixture.setEnvironment("XDG_CONFIG_HOME", QFile::encodeName(fixture.base + QStringLiteral("/config")));
            };
            return options;
        }())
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
    }

    // The test walks the launch itself.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(loadWindow()); }

    using CorvelWindowFixture::click;
    void click(const QString &objectName)
    {
        // A control that has just been shown sits where its layout puts it
        // only after the next polish; on a busy machine that comes late, and
        // a click at the old place would reach whatever was there.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window)) << objectName.toStdString();
        QQuickItem *item = visibleNamed(objectName);
        ASSERT_TRUE(item) << objectName.toStdString();
        ASSERT_TRUE(item->isEnabled()) << objectName.toStdString();
        click(item);
    }

    QString home = base + QStringLiteral("/home");
    QString bin = home + QStringLiteral("/.local/bin");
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
    ASSERT_TRUE(spinEventsUntil([&] { return !model->projectRemovalRecoveryPending(); }));
    ASSERT_FALSE(model->museCLIFound());

    // The walkthrough covers the window and cannot be closed on a first run.
    ASSERT_TRUE(shows(QStringLiteral("OnboardingView")));
    EXPECT_EQ(textOf(QStringLiteral("onboarding.step")), QStringLiteral("Step 1 of 4: Welcome to Corvel"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("onboardingClose")));
    shoot(QStringLiteral("onboarding-welcome"));
    click(QStringLiteral("onboardingContinue"));
    click(QStringLiteral("onboardingContinue"));
    ASSERT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("onboarding.step")) == QStringLiteral("Step 3 of 4: Connect Muse Code");
    }));
    ASSERT_TRUE(visibleNamed(QStringLiteral("onboarding.cliStatus")));
    shoot(QStringLiteral("onboarding-connect"));

    // The connect sheet opens at the install step: nothing is installed.
    click(QStringLiteral("onboardingConnectButton"));
    ASSERT_TRUE(shows(QStringLiteral("ConnectMuseSheet")));
    ASSERT_TRUE(shows(QStringLiteral("connectInstallCard")));
    // The install card's sentences wrap at its own edge, not at half of it.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *installCard = visibleNamed(QStringLiteral("connectInstallCard"));
    QQuickItem *consent = visibleNamed(QStringLiteral("connectConsent"));
    ASSERT_TRUE(installCard && consent);
    EXPECT_NEAR(consent->width(), installCard->property("availableWidth").toReal(), 1.0);
    shoot(QStringLiteral("connect-install"));
    // The terminal's way opens and closes from the keyboard.
    QQuickItem *fallback = visibleNamed(QStringLiteral("connectFallbackToggle"));
    ASSERT_TRUE(fallback);
    EXPECT_FALSE(visibleNamed(QStringLiteral("connectInstallGuide")));
    fallback->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(shows(QStringLiteral("connectInstallGuide")));
    EXPECT_EQ(window->activeFocusItem(), fallback);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("connectInstallGuide")); }));
    click(QStringLiteral("connectInstall"));
    ASSERT_TRUE(spinEventsUntil([&] {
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
    ASSERT_TRUE(spinEventsUntil([&] { return model->providerAuth().loggedIn; }))
            << "note: " << model->providerAuthNote().value_or(QString()).toStdString() << " | running "
            << model->providerLoginRunning() << " | lines " << model->providerLoginLines().join(QLatin1Char('/')).toStdString()
            << " | dispatch " << model->lastDispatch().toStdString() << " | step " << textOf(QStringLiteral("connect.step")).toStdString();
    ASSERT_TRUE(spinEventsUntil([&] { return !model->providerLoginRunning(); }));
    shoot(QStringLiteral("connect-signed-in"));

    // The ready step checks the connection by itself.
    click(QStringLiteral("connectPrimary"));
    ASSERT_TRUE(shows(QStringLiteral("connect.connected")));
    EXPECT_EQ(model->connectVerification().phase, ConnectVerification::Phase::connected);
    shoot(QStringLiteral("connect-ready"));
    click(QStringLiteral("connectPrimary"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("ConnectMuseSheet")) == nullptr; }));

    // Back on the walkthrough, now ready; only "Get started" records it.
    EXPECT_EQ(textOf(QStringLiteral("onboardingConnectButton")), QStringLiteral("Review connection\u2026"));
    click(QStringLiteral("onboardingContinue"));
    ASSERT_TRUE(shows(QStringLiteral("onboardingFinish")));
    shoot(QStringLiteral("onboarding-done"));
    EXPECT_FALSE(model->hasOnboarded());
    click(QStringLiteral("onboardingFinish"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("OnboardingView")) == nullptr; }));
    EXPECT_TRUE(model->hasOnboarded());
}

namespace {

// A first run on a computer where the agent CLI is already installed and
// signed in: the walkthrough is the only thing left to do.
class FirstRunReadyWindow : public CorvelWindowFixture
{
protected:
    FirstRunReadyWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-first-run-ready-"));
            options.onboarded = false;
            return options;
        }())
    {
    }

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(loadWindow()); }

    bool showsStep(const QString &heading)
    {
        return spinEventsUntil([&] { return textOf(QStringLiteral("onboarding.step")) == heading; });
    }

    // The walkthrough walked with Return to its connect page; its connect
    // button, or null when the walkthrough did not get there.
    QQuickItem *onConnectPage()
    {
        if (!window || !QTest::qWaitForWindowExposed(window)
            || !spinEventsUntil([&] { return !model->projectRemovalRecoveryPending(); })
            || !shows(QStringLiteral("OnboardingView")) || !showsStep(QStringLiteral("Step 1 of 4: Welcome to Corvel")))
            return nullptr;
        QTest::keyClick(window, Qt::Key_Return);
        QTest::keyClick(window, Qt::Key_Return);
        if (!showsStep(QStringLiteral("Step 3 of 4: Connect Muse Code")) || !QQuickTest::qWaitForPolish(window))
            return nullptr;
        return visibleNamed(QStringLiteral("onboardingConnectButton"));
    }
};

} // namespace

TEST_F(FirstRunReadyWindow, ReturnStillMovesTheWalkthroughOnOnceTheConnectSheetIsClosed)
{
    // A look at the connection, and back.
    QQuickItem *connect = onConnectPage();
    ASSERT_TRUE(connect);
    click(connect);
    ASSERT_TRUE(shows(QStringLiteral("ConnectMuseSheet")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QQuickItem *close = visibleNamed(QStringLiteral("connectLeading"));
    ASSERT_TRUE(close);
    click(close);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("ConnectMuseSheet")) == nullptr; }));

    // The keyboard is the walkthrough's again: Return goes on, as before.
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(showsStep(QStringLiteral("Step 4 of 4: You're set"))) << focusedName().toStdString();
}

// Opened from the keyboard, the connect sheet gives the keyboard back to the
// button it was opened from, so a second Space opens it again, and Return
// still goes on through the walkthrough from there.
TEST_F(FirstRunReadyWindow, TheConnectSheetClosedWithEscapeGivesTheKeyboardBackToItsButton)
{
    QQuickItem *connect = onConnectPage();
    ASSERT_TRUE(connect);
    // The connect button is the first control of the page a Tab reaches.
    ASSERT_TRUE(spinEventsUntil([&] {
        if (connect->hasActiveFocus())
            return true;
        QTest::keyClick(window, Qt::Key_Tab);
        return connect->hasActiveFocus();
    })) << focusedName().toStdString();

    for (int round = 0; round < 2; ++round) {
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(shows(QStringLiteral("ConnectMuseSheet"))) << round;
        ASSERT_TRUE(spinEventsUntil([&] { return !connect->hasActiveFocus(); })) << round;
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("ConnectMuseSheet")) == nullptr; }))
                << round;
        EXPECT_TRUE(spinEventsUntil([&] { return connect->hasActiveFocus(); }))
                << round << " " << focusedName().toStdString();
    }

    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(showsStep(QStringLiteral("Step 4 of 4: You're set"))) << focusedName().toStdString();
}
