/*
 * Sets state on a LiveFixture model and checks what the connect sheet's model and the onboarding
 * tour's model make of it: step numbers, labels, flags and signals. Most tests write to the shared
 * model through its setters and read the sheet's getters straight back, so no event loop is
 * needed. Tests that start an install, a key save or a connection check spin events until the
 * state settles. Sheet steps count from 0 (install, sign in, ready), while the headings count from
 * 1. Install, login and verification state lives in the shared model, so a second sheet sees what
 * an earlier one left there.
 */
#include "model/LiveTestSupport.h"
#include "support/TestSupport.h"
#include "agent/AgentTestSupport.h"

#include "core/cli/MuseLauncherDownload.h"
#include "ui/connect/ConnectMuseSheetModel.h"
#include "ui/connect/OnboardingModel.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// A model whose CLI is fake-muse, with its credential file in the test's folder.
struct ConnectSheet : ::testing::Test
{
    // The folder is made here so that signIn can write authFile into it later. The file itself is
    // not created, so this first refresh finds no credentials.
    ConnectSheet()
    {
        QDir().mkpath(config + QStringLiteral("/muse"));
        f.model->setProviderAuthURL(QUrl::fromLocalFile(authFile));
        // Signed out until a test signs in.
        f.model->refreshProviderAuth();
    }

    // Each call builds a new sheet on the same model: step and reason start afresh, while install,
    // login and verification state carry over from whatever the test did before.
    std::unique_ptr<ConnectMuseSheetModel> open(std::optional<ConnectMuseRequest> request = std::nullopt)
    {
        return std::make_unique<ConnectMuseSheetModel>(*f.model, std::move(request));
    }
    // Writing the file is not enough; the refresh makes the model read it again. The mechanism is
    // pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    void signIn(const QByteArray &mechanism)
    {
        writeFile(authFile, R"({"providers":{"meta":{"mechanism":")" + mechanism + R"("}}})");
        f.model->refreshProviderAuth();
    }
    // Reports a finished check that found this many models. The phase is connected even for 0,
    // which lets tests show that the phase alone does not open the way forward.
    void connected(int count)
    {
        f.model->setConnectVerification(
                { ConnectVerification::Phase::connected, {}, std::nullopt, count });
    }

    // The environment is set before the model starts and restored after it
    // has stopped: its threads and the hosts it starts read it meanwhile.
    TempDir configRoot;
    // Members are built in the order they are declared and destroyed in reverse, so configRoot
    // must stay above config, and config above xdg and authFile, which are made from it.
    QString config = configRoot.file(QStringLiteral("config"));
    ScopedEnv xdg { "XDG_CONFIG_HOME", QFile::encodeName(config) };
    LiveFixture f;
    QString authFile = config + QStringLiteral("/muse/auth.json");
};

} // namespace

// Three inputs decide the opening step. A missing CLI wins over all else, then the requested step,
// then whether the user is signed in.
TEST_F(ConnectSheet, OpensAtTheStepTheRequestAndTheCLIAllow)
{
    EXPECT_EQ(open()->step(), 1); // found, signed out
    // The request is honoured although nobody is signed in yet; without it the same state opens at
    // step 1.
    EXPECT_EQ(open(ConnectMuseRequest::make(ConnectMuseStep::ready, std::nullopt))->step(), 2);
    signIn("device_code");
    EXPECT_EQ(open()->step(), 2);
    // The credentials from signIn are still there, so the 0 below shows that the CLI is looked at
    // before both the sign-in and the request.
    f.model->setMuseCLIFoundOverride(false);
    EXPECT_EQ(open(ConnectMuseRequest::make(ConnectMuseStep::signIn, QStringLiteral("Why")))->step(), 0);

    // A request may carry only a reason. The reason is kept whatever step the sheet opens at, and
    // a sheet opened without a request has an empty one.
    const auto sheet = open(ConnectMuseRequest::make(std::nullopt, QStringLiteral("Sign in to send.")));
    EXPECT_EQ(sheet->reason(), QStringLiteral("Sign in to send."));
    EXPECT_EQ(open()->reason(), QString());
}

// Walks one sheet from sign-in to ready and back, changing only the verification result between
// presses.
TEST_F(ConnectSheet, PillsHeadingsAndTheFooterFollowTheSteps)
{
    const auto sheet = open();
    QSignalSpy spoken(sheet.get(), &ConnectMuseSheetModel::announcement);
    EXPECT_EQ(sheet->stepHeading(), QStringLiteral("Step 2 of 3: Sign in"));
    const QVariantList pills = sheet->pills();
    ASSERT_EQ(pills.size(), 3);
    // The first pill is already ticked because the CLI is found. The current one shows its number
    // counted from 1, so step 1 gives "2.circle".
    EXPECT_EQ(pills[0].toMap().value(QStringLiteral("icon")), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(pills[1].toMap().value(QStringLiteral("icon")), QStringLiteral("2.circle"));
    EXPECT_TRUE(pills[1].toMap().value(QStringLiteral("current")).toBool());

    // Signed out: only a round trip with models lets the sign-in step go on.
    EXPECT_FALSE(sheet->primaryEnabled());
    connected(0);
    EXPECT_FALSE(sheet->primaryEnabled());
    connected(2);
    EXPECT_TRUE(sheet->primaryEnabled());
    // The tick comes from the verification result: the credential file is still missing at this
    // point.
    EXPECT_EQ(sheet->pills()[1].toMap().value(QStringLiteral("icon")), QStringLiteral("checkmark.circle.fill"));
    sheet->primaryAction();
    EXPECT_EQ(sheet->step(), 2);
    EXPECT_EQ(sheet->primaryLabel(), QStringLiteral("Start"));
    EXPECT_EQ(sheet->backAccessibleName(), QStringLiteral("Back to Sign in"));

    // At the last step the same button asks to close instead of moving on, and it needs models
    // here too. With 0 models the press does nothing; with 1 it emits closeRequested once.
    QSignalSpy closed(sheet.get(), &ConnectMuseSheetModel::closeRequested);
    connected(0);
    EXPECT_FALSE(sheet->primaryEnabled());
    EXPECT_TRUE(sheet->primaryIsDefault()); // Return stays with "Start", which ignores it
    sheet->primaryAction();
    EXPECT_EQ(closed.count(), 0);
    connected(1);
    sheet->primaryAction();
    EXPECT_EQ(closed.count(), 1);

    sheet->back();
    EXPECT_EQ(sheet->step(), 1);
    // One announcement for each change of step, forward and back. The two presses of "Start" in
    // between changed no step and added none.
    ASSERT_EQ(spoken.count(), 2);
    EXPECT_EQ(spoken[0][0].toString(), QStringLiteral("Step 3 of 3: Ready"));
    EXPECT_EQ(spoken[1][0].toString(), QStringLiteral("Step 2 of 3: Sign in"));
}

// Each row sets both the install phase and the login flag, since the one sheet is reused and would
// otherwise keep the previous row's state.
TEST_F(ConnectSheet, WhileSomethingRunsOnlyItsCancelLeads)
{
    const auto sheet = open();
    struct Case
    {
        MuseInstallState::Phase install;
        bool login;
        const char *leading;
        bool busy;
    };
    // When both run, the install takes the label: installing with a login gives "Cancel install".
    // A failed install no longer counts as running, so the login shows through. A pending replace
    // question is not busy either, as it waits for an answer.
    const Case cases[] = {
        { MuseInstallState::Phase::idle, false, "Close", false },
        { MuseInstallState::Phase::downloading, false, "Cancel install", true },
        { MuseInstallState::Phase::installing, true, "Cancel install", true },
        { MuseInstallState::Phase::failed, true, "Cancel sign-in", true },
        { MuseInstallState::Phase::confirmReplace, false, "Close", false },
    };
    // With models available the primary button would be enabled in every row, so only busy can
    // turn it off.
    connected(3);
    for (const Case &c : cases) {
        f.model->setMuseInstallState({ c.install });
        f.model->setProviderLoginRunning(c.login);
        EXPECT_EQ(sheet->leadingLabel(), QString::fromLatin1(c.leading)) << c.leading;
        EXPECT_EQ(sheet->busy(), c.busy);
        // Back and Continue wait while anything runs.
        EXPECT_EQ(sheet->primaryEnabled(), !c.busy);
        // The toggle follows the install alone. In the failed row with a login running the sheet
        // is busy, yet only the install's state is consulted here.
        EXPECT_EQ(sheet->pathToggleEnabled(), !f.model->museInstallState().isRunning());
    }
}

// Takes the install step through failure, the replace question, a CLI found by lookup and a
// finished install, all by setting state; no installer runs.
TEST_F(ConnectSheet, InstallStepShowsStateAndTheOutputTail)
{
    f.model->setMuseCLIFoundOverride(false);
    const auto sheet = open();
    ASSERT_EQ(sheet->step(), 0);
    EXPECT_FALSE(sheet->showInstalledLine());
    EXPECT_EQ(sheet->installButtonLabel(), QStringLiteral("Install Muse Code"));
    EXPECT_FALSE(sheet->primaryIsDefault()); // Return installs instead
    EXPECT_TRUE(sheet->consentLines()[1].endsWith(QStringLiteral("/muse.")));

    QStringList lines;
    for (int i = 1; i <= 20; ++i)
        lines << QStringLiteral("line %1").arg(i);
    f.model->setMuseInstallLines(lines);
    f.model->setMuseInstallState({ MuseInstallState::Phase::failed, QStringLiteral("The download failed.") });
    EXPECT_EQ(sheet->installOutput().split(QLatin1Char('\n')), lines.mid(12));
    EXPECT_TRUE(sheet->installOutputAccessibleName().startsWith(QStringLiteral("Installer output: line 13. line 14")));
    EXPECT_EQ(sheet->installStatus().value(QStringLiteral("text")), QStringLiteral("The download failed."));
    EXPECT_EQ(sheet->installButtonLabel(), QStringLiteral("Try again"));
    f.model->setMuseInstallLines({});
    EXPECT_EQ(sheet->installOutput(), QString());

    // In this phase the message holds the path of the existing file. The install button gives up
    // its label while the question stands, and keepExisting answers it by going back to idle.
    f.model->setMuseInstallState({ MuseInstallState::Phase::confirmReplace, QStringLiteral("/home/u/.local/bin/muse") });
    EXPECT_EQ(sheet->installButtonLabel(), QString());
    sheet->keepExisting();
    EXPECT_EQ(sheet->installPhase(), QStringLiteral("idle"));
    EXPECT_EQ(sheet->installButtonLabel(), QStringLiteral("Install Muse Code"));

    // Found, and not installed by this sheet: just the line naming the path.
    f.model->setMuseCLIFoundOverride(std::nullopt);
    // Clearing the override returns to the real lookup, which finds the fixture's own executable,
    // so the line names that path.
    EXPECT_TRUE(sheet->showInstalledLine());
    EXPECT_EQ(sheet->installedLine(), QStringLiteral("Muse Code is installed at ") + f.muse + QLatin1Char('.'));
    // A finished install reports the path and version from its own state, here /p/muse, and
    // replaces the plain installed line so the two are never shown together.
    f.model->setMuseInstallState({ MuseInstallState::Phase::succeeded, QStringLiteral("/p/muse"),
                                   QStringLiteral("muse 1.4.0"), std::nullopt });
    EXPECT_FALSE(sheet->showInstalledLine());
    EXPECT_EQ(sheet->installStatus().value(QStringLiteral("text")),
              QStringLiteral("Installed at /p/muse \u2014 muse 1.4.0."));
}

// The launcher is in place before its own install runs, so from then on the
// CLI counts as found; an install started here that then runs, fails or is
// stopped must still show as that, not as Muse Code installed.
TEST(ConnectSheetInstall, AnInstallStoppedHalfwayShowsWhyNotThatMuseIsInstalled)
{
    // The ConnectSheet fixture is not used because PATH and HOME must be changed before
    // LiveFixture is built. The declaration order below also restores them only after the model is
    // gone.
    TempDir homeDir;
    ScopedEnv path("PATH", "/usr/bin:/bin");
    ScopedEnv home("HOME", QFile::encodeName(homeDir.path()));
    LiveFixture f;
    // A saved executable path would make the CLI count as found whatever PATH says, so it is
    // removed too. The assertion confirms that the test starts with no CLI.
    f.model->preferences().remove(QStringLiteral("corvel.museExecutable"));
    ASSERT_FALSE(f.model->museCLIFound());

    const QString folder = homeDir.file(QStringLiteral(".local/bin"));
    QDir().mkpath(folder);
    // Settings for the fake launcher: the sleep leaves time to look at the sheet while the install
    // is under way, and exit 3 then makes it fail.
    writeFile(folder + QStringLiteral("/.fake-launcher"),
              "fake_muse=" + QFile::encodeName(toolPath(QStringLiteral("fake-muse"))) + "\nexit=3\nsleep=2\n");
    const QByteArray body = readFile(toolPath(QStringLiteral("muse-launcher.sh")));
    MuseInstaller installer = MuseInstaller::make(folder);
    installer.installTimeoutSeconds = 30;
    // Stands in for the network. The header carries the hash of the very body returned, so the
    // launcher passes its checksum check and is run. The body is captured by value, so the fetcher
    // does not depend on this scope.
    installer.fetcher = [body](const QUrl &url, qint64, const CancellationToken &) {
        return MuseLauncherDownload(body, 200, url,
                                    { { QStringLiteral("X-Content-SHA256"), MuseLauncherCheck::sha256Hex(body) } });
    };
    f.model->museInstallerOverride = installer;

    ConnectMuseSheetModel sheet(*f.model, std::nullopt);
    ASSERT_EQ(sheet.step(), 0);
    sheet.startInstall(false);
    // Both conditions are needed to hit the halfway point: the .env file shows that the launcher
    // has started, and museCLIFound that it already counts as an installed CLI.
    ASSERT_TRUE(spinEventsUntil([&] {
        return QFile::exists(folder + QStringLiteral("/.fake-launcher.env")) && f.model->museCLIFound();
    }, 15000));
    EXPECT_EQ(sheet.installPhase(), QStringLiteral("installing"));
    EXPECT_FALSE(sheet.showInstalledLine()) << sheet.installedLine().toStdString();
    EXPECT_EQ(sheet.installProgress(), QStringLiteral("Downloading Muse Code from Meta. This can take a few minutes."));

    ASSERT_TRUE(spinEventsUntil([&] { return sheet.installPhase() == QLatin1String("failed"); }, 20000));
    EXPECT_FALSE(sheet.showInstalledLine()) << sheet.installedLine().toStdString();
    EXPECT_EQ(sheet.installStatus().value(QStringLiteral("text")),
              QStringLiteral("The installer stopped (exit 3): install failed: disk full."));
    EXPECT_EQ(sheet.installButtonLabel(), QStringLiteral("Try again"));

    // Another sheet, opened later, finds the launcher and says so.
    ConnectMuseSheetModel later(*f.model, std::nullopt);
    // The shared model still holds the failed install, so the difference between the two sheets
    // comes from what each remembers: only the first one started it.
    EXPECT_TRUE(later.showInstalledLine());
}

// The sheet offers the terminal install, so the CLI often lands while the
// person is in another window: coming back must show it found, or Continue
// stays greyed out until the sheet is closed and opened again.
TEST(ConnectSheetInstall, ACLIInstalledFromATerminalShowsOnReturn)
{
    // Declared before the model so that the search path already lacks the CLI when the model first
    // looks, and is put back only after the model has gone.
    const MuseNotOnPath search;
    LiveFixture f;
    f.model->preferences().remove(QStringLiteral("corvel.museExecutable"));
    ASSERT_FALSE(f.model->museCLIFound());

    ConnectMuseSheetModel sheet(*f.model, std::nullopt);
    // The onboarding tour watches the same model, so one return to the application has to update
    // both.
    OnboardingModel walkthrough(*f.model, false);
    ASSERT_EQ(sheet.step(), 0);
    ASSERT_FALSE(sheet.primaryEnabled());
    ASSERT_FALSE(walkthrough.cliFound());
    QSignalSpy sheetChanged(&sheet, &ConnectMuseSheetModel::changed);
    QSignalSpy walkthroughChanged(&walkthrough, &OnboardingModel::changed);

    ASSERT_TRUE(search.install());
    // The signal is emitted by hand, since a test cannot rely on real window focus. Leaving must
    // not trigger a new lookup even though the CLI is already in place; only becoming active does.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(sheetChanged.count(), 0);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);

    // At least one, not exactly one: a single refresh may report several changes.
    EXPECT_GE(sheetChanged.count(), 1);
    // At the install step the button needs only a found CLI; no models have been reported yet.
    EXPECT_TRUE(sheet.primaryEnabled());
    EXPECT_TRUE(sheet.showInstalledLine());
    EXPECT_EQ(sheet.installedLine(),
              QStringLiteral("Muse Code is installed at ") + search.muse() + QLatin1Char('.'));
    EXPECT_GE(walkthroughChanged.count(), 1);
    EXPECT_TRUE(walkthrough.cliFound());
}

// Follows one sign-in as the prompt fills in: running without a code, then a code without a page,
// then a page.
TEST_F(ConnectSheet, SignInShowsTheCodeAndOpensOnlyVendorPages)
{
    const auto sheet = open();
    QSignalSpy spoken(sheet.get(), &ConnectMuseSheetModel::announcement);
    f.model->setProviderLoginRunning(true);
    EXPECT_EQ(sheet->loginWaiting(), QStringLiteral("Starting sign-in\u2026"));

    MuseLoginPrompt prompt;
    prompt.code = QStringLiteral("AB-C");
    f.model->setProviderLoginPrompt(prompt);
    EXPECT_EQ(sheet->loginWaiting(), QStringLiteral("Waiting for approval\u2026"));
    // Letters are spaced out and the dash becomes a word, so a screen reader spells the code
    // instead of reading it as a word. The same text is announced once when the code arrives.
    EXPECT_EQ(sheet->loginCodeAccessibleName(), QStringLiteral("Sign-in code: A B, dash, C"));
    ASSERT_EQ(spoken.count(), 1);
    EXPECT_EQ(spoken[0][0].toString(), QStringLiteral("Sign-in code: A B, dash, C"));
    EXPECT_EQ(sheet->loginURL(), QString());

    // The code stays the same and only the address changes. An https address is not enough: the
    // host decides, and a refused page makes openSignInPage return false.
    prompt.url = QUrl(QStringLiteral("https://login.elsewhere.example/device"));
    f.model->setProviderLoginPrompt(prompt);
    EXPECT_FALSE(sheet->loginURLAllowed());
    EXPECT_FALSE(sheet->openSignInPage());
    prompt.url = QUrl(QStringLiteral("https://login.muse-code.invalid/device"));
    f.model->setProviderLoginPrompt(prompt);
    EXPECT_TRUE(sheet->openSignInPage());

    sheet->copyCode();
    EXPECT_TRUE(sheet->codeCopied());
    prompt.code = QStringLiteral("ZZZZ");
    f.model->setProviderLoginPrompt(prompt);
    EXPECT_TRUE(sheet->codeCopied()); // for the rest of this sheet

    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines << QStringLiteral("out %1").arg(i);
    f.model->setProviderLoginLines(lines);
    f.model->setProviderLoginRunning(false);
    f.model->setProviderLoginOutcome(ProviderLoginOutcome::failed);
    // The sign-in tail is shorter than the installer's: of 10 lines, mid(4) leaves the last six,
    // out 5 to out 10.
    EXPECT_EQ(sheet->loginResultOutput().split(QLatin1Char('\n')), lines.mid(4));
    f.model->setProviderLoginOutcome(ProviderLoginOutcome::cancelled);
    EXPECT_EQ(sheet->loginResult().value(QStringLiteral("text")), QStringLiteral("Sign-in cancelled."));
    // The lines are still in the model; a cancelled sign-in just does not show them, as nothing
    // went wrong that they would explain.
    EXPECT_EQ(sheet->loginResultOutput(), QString());
}

// Return takes the step's way forward: the install, the sign-in, the page a
// running sign-in waits on (a vendor's only), then the footer's button.
TEST_F(ConnectSheet, ReturnTakesTheStepsWayForward)
{
    const auto sheet = open();
    ASSERT_EQ(sheet->step(), 1);
    // Without models the primary button is disabled here, so Return starts the sign-in instead.
    EXPECT_EQ(sheet->returnAction(), QStringLiteral("signIn"));

    f.model->setProviderLoginRunning(true);
    MuseLoginPrompt prompt;
    prompt.code = QStringLiteral("AB-C");
    f.model->setProviderLoginPrompt(prompt);
    EXPECT_EQ(sheet->returnAction(), QString()) << "no page to open yet";
    prompt.url = QUrl(QStringLiteral("https://login.elsewhere.example/device"));
    f.model->setProviderLoginPrompt(prompt);
    EXPECT_EQ(sheet->returnAction(), QString()) << "a foreign address is never opened";
    prompt.url = QUrl(QStringLiteral("https://login.muse-code.invalid/device"));
    f.model->setProviderLoginPrompt(prompt);
    EXPECT_EQ(sheet->returnAction(), QStringLiteral("openSignIn"));

    // Once no login runs and models are known, Return goes to the footer's button, both here and
    // at the ready step that the press leads to.
    f.model->setProviderLoginRunning(false);
    connected(2);
    EXPECT_EQ(sheet->returnAction(), QStringLiteral("primary"));
    sheet->primaryAction();
    EXPECT_EQ(sheet->returnAction(), QStringLiteral("primary"));

    f.model->setMuseCLIFoundOverride(false);
    // The existing sheet stays at its own step, so new ones are opened to reach the install step.
    // While a download runs Return has nothing to do, hence the empty string.
    EXPECT_EQ(open()->returnAction(), QStringLiteral("install"));
    f.model->setMuseInstallState({ MuseInstallState::Phase::downloading });
    EXPECT_EQ(open()->returnAction(), QString());
}

TEST_F(ConnectSheet, SpelledCodes)
{
    // The code is split at its dashes: letters within a part are joined by spaces, and the parts
    // by ", dash, ". In "a--b" the part between the dashes is empty, which gives "a, dash, , dash,
    // b".
    const std::pair<const char *, const char *> cases[] = {
        { "abc", "a b c" }, { "ab-c", "a b, dash, c" }, { "a--b", "a, dash, , dash, b" }, { "", "" }
    };
    for (const auto &[code, spoken] : cases)
        EXPECT_EQ(ConnectMuseSheetModel::spelled(QString::fromLatin1(code)), QString::fromLatin1(spoken)) << code;
}

TEST_F(ConnectSheet, AKeyLeavesTheFieldAtOnceAndAStoredOneIsChecked)
{
    const auto sheet = open();
    // The draft is trimmed before it is judged, so whitespace alone counts as no key and saveKey
    // starts nothing.
    sheet->setKeyDraft(QStringLiteral(" \n\t "));
    EXPECT_FALSE(sheet->canSaveKey());
    sheet->saveKey();
    EXPECT_FALSE(sheet->keyWorking());

    sheet->setKeyDraft(QStringLiteral("  mk-test-key-1234  "));
    EXPECT_TRUE(sheet->canSaveKey());
    sheet->saveKey();
    // The draft is emptied as soon as saving starts, before the result is known, so the key does
    // not stay in the field even if storing it fails.
    EXPECT_EQ(sheet->keyDraft(), QString());
    EXPECT_TRUE(sheet->keyWorking());
    EXPECT_FALSE(sheet->metaEnabled());
    // Nothing here asks for a check: storing the key successfully starts one by itself.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->connectVerification().phase == ConnectVerification::Phase::connected; }));
    EXPECT_FALSE(sheet->keyWorking());
    EXPECT_EQ(sheet->accountSummary(), QStringLiteral("Using a stored API key."));
    EXPECT_EQ(sheet->verificationStatus().value(QStringLiteral("text")), QStringLiteral("Connected. Model: muse-large."));

    // A key the CLI refuses is not followed by a check.
    f.model->setConnectVerification({});
    // Makes the CLI's key command exit with 3. The verification was reset just above, so finding
    // it still idle at the end proves that no check was started.
    f.scenario(R"({"authExitCode": 3})");
    sheet->setKeyDraft(QStringLiteral("mk-bad-key-9999"));
    sheet->saveKey();
    ASSERT_TRUE(spinEventsUntil([&] { return !sheet->keyWorking(); }));
    EXPECT_TRUE(sheet->keyNote().startsWith(QStringLiteral("Key storage failed"))) << sheet->keyNote().toStdString();
    EXPECT_EQ(f.model->connectVerification().phase, ConnectVerification::Phase::idle);
}

TEST_F(ConnectSheet, CheckAnywayMovesToReadyOnlyWithModels)
{
    const auto sheet = open();
    ASSERT_EQ(sheet->step(), 1);
    EXPECT_TRUE(sheet->showCheckAnyway());
    // An empty model list ends the check as failed, and the sheet stays at the sign-in step.
    f.scenario(R"({"models": {"models": []}})");
    sheet->checkAnyway();
    ASSERT_TRUE(spinEventsUntil([&] { return sheet->verificationPhase() == QLatin1String("failed"); }));
    EXPECT_EQ(sheet->step(), 1);

    f.scenario("{}");
    // The connection made under the old scenario is dropped, and the wait makes sure it is gone,
    // so the next check connects afresh and meets the new one.
    f.model->runtime()->disconnect().waitForFinished();
    sheet->checkAnyway();
    EXPECT_FALSE(sheet->checkAnywayEnabled()); // while it runs
    // No button is pressed: a check started by checkAnyway moves the sheet to the ready step
    // itself once it finds models.
    ASSERT_TRUE(spinEventsUntil([&] { return sheet->step() == 2; }));
    EXPECT_TRUE(sheet->verificationConnected());

    // A good result is left alone; nothing starts without the CLI.
    sheet->startVerifyIfNeeded();
    EXPECT_EQ(sheet->verificationPhase(), QStringLiteral("connected"));
    // A failed result would normally be worth checking again, so the phase staying at failed shows
    // that the missing CLI is what holds the check back.
    f.model->setConnectVerification({ ConnectVerification::Phase::failed, QStringLiteral("x") });
    f.model->setMuseCLIFoundOverride(false);
    sheet->startVerifyIfNeeded();
    EXPECT_EQ(sheet->verificationPhase(), QStringLiteral("failed"));
    EXPECT_EQ(sheet->readyCliStatus().value(QStringLiteral("text")), QStringLiteral("Muse Code isn't installed."));
}

TEST_F(ConnectSheet, TheReadyStepChecksTheConnectionOnceReachedOrShown)
{
    const auto sheet = open();
    ASSERT_EQ(sheet->step(), 1);
    EXPECT_EQ(sheet->verificationPhase(), QStringLiteral("idle"));
    // Reaching the step starts the check within this call. The phase is only compared with idle,
    // since how far it has got is not fixed.
    sheet->setStep(2);
    EXPECT_NE(sheet->verificationPhase(), QStringLiteral("idle"));
    ASSERT_TRUE(spinEventsUntil([&] { return sheet->verificationConnected(); })) << sheet->verificationPhase().toStdString();

    // Made at the ready step, it waits until it is on screen.
    f.model->setConnectVerification({ ConnectVerification::Phase::idle });
    const auto shown = open(ConnectMuseRequest::make(ConnectMuseStep::ready, std::nullopt));
    ASSERT_EQ(shown->step(), 2);
    EXPECT_EQ(shown->verificationPhase(), QStringLiteral("idle"));
    // The first sheet left the shared result connected, and a good result is not checked again,
    // hence the reset to idle above. Building the sheet leaves it idle; appeared starts the check.
    shown->appeared();
    EXPECT_NE(shown->verificationPhase(), QStringLiteral("idle"));
    ASSERT_TRUE(spinEventsUntil([&] { return shown->verificationConnected(); })) << shown->verificationPhase().toStdString();
}

TEST_F(ConnectSheet, VerificationLines)
{
    const auto sheet = open();
    // A model name takes precedence over the count, one model gets the singular, and zero gets its
    // own advice although the phase is connected. A deferred check shows its message as given, and
    // idle shows nothing.
    const struct
    {
        ConnectVerification verification;
        const char *text;
    } cases[] = {
        { { ConnectVerification::Phase::connected, {}, std::nullopt, 3 }, "Connected. 3 models available." },
        { { ConnectVerification::Phase::connected, {}, std::nullopt, 1 }, "Connected. 1 model available." },
        { { ConnectVerification::Phase::connected, {}, QStringLiteral("m-1"), 1 }, "Connected. Model: m-1." },
        { { ConnectVerification::Phase::connected, {}, std::nullopt, 0 },
          "Muse Code started, but no models are available. Sign in or check your account access, then try again." },
        { { ConnectVerification::Phase::deferred, QStringLiteral("A turn is running.") }, "A turn is running." },
        { { ConnectVerification::Phase::idle }, "" },
    };
    for (const auto &c : cases) {
        f.model->setConnectVerification(c.verification);
        EXPECT_EQ(sheet->verificationStatus().value(QStringLiteral("text")).toString(), QString::fromUtf8(c.text));
    }
}

TEST(Onboarding, FirstRunAndReplay)
{
    LiveFixture f;
    // Pages count from 0 and headings from 1, so page 1 is "Step 2 of 4". Pages outside 0 to 3
    // have no heading.
    EXPECT_EQ(OnboardingModel::stepHeadingFor(1, false), QStringLiteral("Step 2 of 4: You stay in charge"));
    EXPECT_EQ(OnboardingModel::stepHeadingFor(4, true), std::nullopt);
    EXPECT_EQ(OnboardingModel::stepHeadingFor(-1, true), std::nullopt);
    // The last page is "set" only with the agent installed and signed in.
    EXPECT_EQ(OnboardingModel::stepHeadingFor(3, true), QStringLiteral("Step 4 of 4: You're set"));
    EXPECT_EQ(OnboardingModel::stepHeadingFor(3, false),
              QStringLiteral("Step 4 of 4: Almost set \u2014 Muse Code is not connected"));

    for (const bool replay : { false, true }) {
        // Removed on each pass so that hasOnboarded starts out false and its final value comes
        // from this pass alone.
        f.model->preferences().remove(QStringLiteral("corvel.onboarded"));
        OnboardingModel tour(*f.model, replay);
        QSignalSpy done(&tour, &OnboardingModel::done);
        EXPECT_EQ(tour.replay(), replay);
        EXPECT_FALSE(tour.showBack());
        // On a first run skip jumps to the last page and the tour stays open. A replay ends at
        // once with done, so the test then moves to page 3 by hand.
        tour.skip();
        if (replay) {
            EXPECT_EQ(done.count(), 1);
            tour.setPage(3);
        }
        ASSERT_EQ(tour.page(), 3);
        EXPECT_FALSE(tour.showSkip());
        EXPECT_FALSE(tour.showContinue());
        EXPECT_EQ(tour.finishLabel(), replay ? QStringLiteral("Done") : QStringLiteral("Get started"));
        tour.close();
        // Closing counts only in a replay, where it is the second done after skip. A first run
        // ignores it and has to be finished.
        EXPECT_EQ(done.count(), replay ? 2 : 0);
        tour.finish();
        // Only a first run records that onboarding is complete; a replay leaves the preference
        // unset.
        EXPECT_EQ(f.model->hasOnboarded(), !replay);
    }
}

TEST(Onboarding, TheConnectPageFollowsReadiness)
{
    LiveFixture f;
    // Passing no mechanism leaves the fixture signed out, so the CLI is found but the tour still
    // offers to connect.
    f.signIn(std::nullopt);
    OnboardingModel tour(*f.model, false);
    EXPECT_EQ(tour.cliStatusText(), QStringLiteral("Muse Code found at ") + f.muse);
    EXPECT_EQ(tour.connectButtonLabel(), QStringLiteral("Connect Muse Code\u2026"));
    EXPECT_TRUE(tour.doneBody().startsWith(QStringLiteral("Connect Muse Code any time from Settings")));
    ProviderAuthState auth;
    auth.loggedIn = true;
    auth.mechanism = QStringLiteral("api_key");
    // The sign-in state is set directly on the model, without a credential file. The open tour
    // picks it up, and both the button and the closing text change.
    f.model->setProviderAuth(auth);
    EXPECT_EQ(tour.connectButtonLabel(), QStringLiteral("Review connection\u2026"));
    EXPECT_EQ(tour.doneBody(), QStringLiteral("Muse Code is connected. Open a project and send your first task."));
    f.model->setMuseInstallState({ MuseInstallState::Phase::installing });
    EXPECT_TRUE(tour.connectBusy());
}
