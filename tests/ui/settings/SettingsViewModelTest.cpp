// The settings screen without a display: what it shows for a category or a
// search, and what its sections store, start and report, against a real
// model on real stores with fake-muse as the agent CLI.

#include "model/LiveTestSupport.h"
#include "support/DesktopOpenerStandIn.h"
#include "support/FileManagerStandIn.h"
#include "support/TestSupport.h"

#include "agent/RuntimeService.h"
#include "core/cli/MuseVendorSite.h"
#include "core/command/ShortcutText.h"
#include "core/conversation/SlashCommand.h"
#include "core/prefs/PreferenceStore.h"
#include "model/AppNotifications.h"
#include "ui/settings/SettingsViewModel.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>


using namespace corvel;
using namespace corvel::test;

namespace {

// Returns false when the condition still fails after ms milliseconds. Callers have to assert on
// the result, since a timeout is not reported here.
bool settingsSpinUntil(const std::function<bool()> &condition, int ms = 10000)
{
    return spinEventsUntil(condition, ms);
}

// Starts at index 1 to leave out the program's own path, which differs between runs. A recorded
// argv of that path followed by "serve" becomes just "serve".
QStringList settingsArgvAfterExecutable(const Json &launched)
{
    QStringList argv;
    for (size_t i = 1; i < launched["argv"].size(); ++i)
        argv.append(QString::fromStdString(launched["argv"][i].get<std::string>()));
    return argv;
}

// A settings screen, shown, over a model whose CLI is fake-muse.
struct SettingsFixture : LiveFixture
{
    SettingsFixture()
    {
        // The credential file and the commands folder are pointed into the temporary directory
        // before the screen is built and shown, so the screen does not read those of the account
        // running the tests.
        model->setProviderAuthURL(QUrl::fromLocalFile(dir.file(QStringLiteral("auth.json"))));
        model->setCustomCommandsUserRootOverrideBox(dir.file(QStringLiteral("commands")));
        screen = std::make_unique<SettingsViewModel>(*model);
        screen->appeared();
    }

    // Waits for the screen's own work only. The assertion sits inside this function, so a timeout
    // marks the test as failed and returns from here, but the test's remaining lines still run.
    void idle() { ASSERT_TRUE(settingsSpinUntil([&] { return screen->runningWork() == 0; })); }

    // Destroyed before the base fixture's members, so the screen does not outlive the model it
    // refers to.
    std::unique_ptr<SettingsViewModel> screen;
};

} // namespace

// --- Frame ---------------------------------------------------------------------------

TEST(SettingsScreen, FirstVisitShowsEverySectionUnderAllSettings)
{
    SettingsFixture f;
    EXPECT_EQ(f.screen->selectedCategory(), QStringLiteral("all"));
    EXPECT_EQ(f.screen->detailAnnouncement(), QStringLiteral("All Settings"));
    EXPECT_EQ(f.screen->blurb(), QStringLiteral("Every setting in one place."));
    // The same total as the sum over the categories in the SettingsIA test; a new section changes
    // both.
    EXPECT_EQ(f.screen->visibleSections().size(), 15);
    // Scope lines belong to search results. With no search active the category heading already
    // gives the place, so the line is empty.
    EXPECT_EQ(f.screen->scopeLine(QStringLiteral("provider")), QString());
    EXPECT_EQ(f.screen->searchResultsValue(), QString());

    f.screen->setSelectedCategory(QStringLiteral("aboutUpdates"));
    EXPECT_EQ(f.screen->blurb(), QString());
    EXPECT_EQ(f.screen->visibleSections(), (QStringList{ "about", "setup" }));
}

TEST(SettingsScreen, SearchWordsTheHeaderTheFieldValueAndTheScopeLines)
{
    SettingsFixture f;
    struct Case
    {
        const char *query;
        bool header;
        const char *announcement;
        const char *fieldValue;
        const char *noMatch;
    };
    // The announcement quotes the trimmed query, and one match switches to the singular: "
    // settings " becomes "1 result" and "1 matching section". With no match the header gives way
    // to the no-match text, which is also what gets announced.
    const Case cases[] = {
        { "key", true, "4 results for \u201Ckey\u201D", "4 matching sections", "" },
        { "  settings ", true, "1 result for \u201Csettings\u201D", "1 matching section", "" },
        { "xyz", false, "No settings match \u201Cxyz\u201D.", "No matches", "No settings match \u201Cxyz\u201D." },
        // Blank is no search: the category's title and blurb.
        { "   ", true, "All Settings", "", "" },
    };
    for (const Case &c : cases) {
        f.screen->setSearchText(QString::fromUtf8(c.query));
        EXPECT_EQ(f.screen->showHeader(), c.header) << c.query;
        EXPECT_EQ(f.screen->detailAnnouncement(), QString::fromUtf8(c.announcement)) << c.query;
        EXPECT_EQ(f.screen->searchResultsValue(), QString::fromUtf8(c.fieldValue)) << c.query;
        EXPECT_EQ(f.screen->noMatchText(), QString::fromUtf8(c.noMatch)) << c.query;
    }

    // The loop ended on a blank query, so a search has to be set again before the scope lines have
    // anything to say.
    f.screen->setSearchText(QStringLiteral("key"));
    EXPECT_EQ(f.screen->blurb(), QString());
    EXPECT_EQ(f.screen->scopeLine(QStringLiteral("keyboard")), QStringLiteral("In General."));
    // The line is the category's title followed by the section's scope caption. A section without
    // a caption, such as keyboard above, gets the first sentence only.
    EXPECT_EQ(f.screen->scopeLine(QStringLiteral("provider")),
              QStringLiteral("In Dora VEZ & Account. Your sign-in is shared by every project."));
    EXPECT_EQ(f.screen->scopeLine(QStringLiteral("voice")), QStringLiteral("In Voice."));
    EXPECT_EQ(f.screen->scopeLine(QStringLiteral("secrets")),
              QStringLiteral("In Secrets. Kept in your login keyring and handed to a turn only when it asks."));
}

// The note under the keyboard reference names the keys the send and the
// terminal panel really answer to.
TEST(SettingsScreen, TheKeyboardNoteNamesTheTerminalsOwnKey)
{
    EXPECT_EQ(SettingsViewModel::keyboardNote(),
              QStringLiteral("Send (Control-Enter) and the terminal toggle (Control-`) live on the workspace itself."));
    // Ties the sentence to the shortcut in use: changing the terminal's key without the note fails
    // here, even if the literal text above is updated to match the old wording.
    EXPECT_TRUE(SettingsViewModel::keyboardNote().contains(spokenShortcut(terminalToggleShortcut())));
}

TEST(SettingsScreen, TheChosenCategoryIsRememberedAndRestoredOnTheNextVisit)
{
    SettingsFixture f;
    const QString key = QStringLiteral("corvel.settings.category");

    // Clicking during a search keeps the results and still remembers the choice.
    f.screen->setSearchText(QStringLiteral("key"));
    f.screen->setSelectedCategory(QStringLiteral("voice"));
    // Four is the number of matches for "key", so choosing a category did not narrow the results.
    // The choice shows only after the search is cleared below.
    EXPECT_EQ(f.screen->visibleSections().size(), 4);
    EXPECT_EQ(f.model->preferences().string(key), QStringLiteral("voice"));
    f.screen->setSearchText(QString());
    EXPECT_EQ(f.screen->visibleSections(), (QStringList{ "voice" }));

    f.screen->disappeared();
    // A second screen over the same model stands for the next visit. It can know the choice only
    // from the preferences.
    SettingsViewModel next(*f.model);
    next.appeared();
    EXPECT_EQ(next.selectedCategory(), QStringLiteral("voice"));

    // A value no category has is ignored.
    f.model->preferences().setString(key, QStringLiteral("Voice"));
    // A new screen starts out on all, so ending there shows that the stored "Voice", which differs
    // from the real raw value in its capital, was not applied.
    SettingsViewModel third(*f.model);
    third.appeared();
    EXPECT_EQ(third.selectedCategory(), QStringLiteral("all"));
}

// The return value says whether the key was taken, not whether the selection moved. At the first
// and the last category it is still true while the selection stays, so the key press is not passed
// on to something else.
TEST(SettingsScreen, ArrowKeysMoveWithoutWrappingAndAreAlwaysTaken)
{
    SettingsFixture f;
    EXPECT_TRUE(f.screen->moveCategory(-1));
    EXPECT_EQ(f.screen->selectedCategory(), QStringLiteral("all"));
    EXPECT_TRUE(f.screen->moveCategory(1));
    EXPECT_EQ(f.screen->selectedCategory(), QStringLiteral("general"));
    f.screen->setSelectedCategory(QStringLiteral("aboutUpdates"));
    EXPECT_TRUE(f.screen->moveCategory(1));
    EXPECT_EQ(f.screen->selectedCategory(), QStringLiteral("aboutUpdates"));
}

TEST(SettingsScreen, ThePalettesRequestClearsTheSearchAndOpensTheCategory)
{
    SettingsFixture f;
    f.screen->setSearchText(QStringLiteral("key"));
    // An unknown name and a missing value are both dropped before anything changes. The search
    // text has to survive too, so the check of the payload must come before the search is cleared.
    AppNotificationCenter::defaultCenter().post(AppNotification::corvelShowSettingsCategory, QStringLiteral("nonsense"));
    AppNotificationCenter::defaultCenter().post(AppNotification::corvelShowSettingsCategory, QVariant());
    EXPECT_EQ(f.screen->searchText(), QStringLiteral("key"));
    EXPECT_EQ(f.screen->selectedCategory(), QStringLiteral("all"));

    // Posting reaches the screen synchronously, so the result can be read on the next line without
    // spinning the event loop.
    AppNotificationCenter::defaultCenter().post(AppNotification::corvelShowSettingsCategory, QStringLiteral("dataRecovery"));
    EXPECT_EQ(f.screen->searchText(), QString());
    EXPECT_EQ(f.screen->visibleSections(), (QStringList{ "data" }));
}

// --- Sandbox -------------------------------------------------------------------------

TEST(SettingsSandbox, WithoutAHostAChangeIsStoredForTheNextConnect)
{
    SettingsFixture f;
    f.screen->setDisableShell(true);
    f.idle();
    EXPECT_TRUE(f.model->preferences().boolValue(QStringLiteral("corvel.serveDisableShell")));
    EXPECT_EQ(f.screen->postureNotice(), QStringLiteral("Saved \u2014 applies on next connect."));
    EXPECT_FALSE(QFile::exists(f.record())) << "no host was started";

    // The stored setting is turned into a flag at launch. Connecting by hand after the save is
    // what shows it was kept and not merely announced.
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    EXPECT_TRUE(settingsArgvAfterExecutable(f.launched()).contains(QStringLiteral("--disable-shell")));
}

TEST(SettingsSandbox, AConnectedIdleHostIsRelaunchedWithTheNewFlags)
{
    SettingsFixture f;
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    // The process id from the launch record tells one host from the next. A different id after the
    // change is the proof of a relaunch, which the arguments alone would not give.
    const qint64 firstPid = qint64(f.launched()["pid"].get<long long>());
    EXPECT_EQ(settingsArgvAfterExecutable(f.launched()), QStringList{ QStringLiteral("serve") });

    f.screen->setNetworkMode(QStringLiteral("restricted"));
    // Checked before the event loop runs, while the relaunch is pending. An old result must not
    // stand there as if it belonged to the new change.
    EXPECT_EQ(f.screen->postureNotice(), QString()) << "cleared while the change applies";
    f.idle();
    EXPECT_EQ(f.screen->postureNotice(), QStringLiteral("Saved \u2014 runtime reconnected with the new posture."));
    ASSERT_TRUE(f.model->runtimeConnected());
    EXPECT_NE(qint64(f.launched()["pid"].get<long long>()), firstPid);
    EXPECT_EQ(settingsArgvAfterExecutable(f.launched()),
              (QStringList{ "serve", "--sandbox-network", "restricted" }));

    // With the sandbox off the stored mode gives way to --disable-sandbox.
    f.screen->setDisableSandbox(true);
    f.idle();
    // The network mode is still stored as restricted but is not passed along with
    // --disable-sandbox. The screen keeps showing it, so it applies again when the sandbox comes
    // back.
    EXPECT_EQ(settingsArgvAfterExecutable(f.launched()), (QStringList{ "serve", "--disable-sandbox" }));
    EXPECT_EQ(f.screen->networkMode(), QStringLiteral("restricted"));

    // Back to the default removes the key.
    f.screen->setDisableSandbox(false);
    // Two changes are made without a wait between them. The single wait below has to cover both,
    // and the host left running must reflect the two together.
    f.screen->setNetworkMode(QString());
    f.idle();
    // The default is stored as the absence of the key, not as an empty value.
    EXPECT_FALSE(f.model->preferences().contains(QStringLiteral("corvel.serveSandboxNetwork")));
    EXPECT_EQ(settingsArgvAfterExecutable(f.launched()), QStringList{ QStringLiteral("serve") });
}

// A turn the host has not acknowledged yet is running as far as the user
// knows: it was sent a moment ago.
TEST(SettingsSandbox, DuringATurnTheRunningHostKeepsItsFlags)
{
    struct Case
    {
        const char *label;
        // Marks the model as busy with a turn or takes the mark away. The lambdas below capture
        // nothing, which is what lets them convert to a plain function pointer.
        void (*mark)(CorvelModel &, bool on);
    };
    const QList<Case> cases = {
        { "a live turn", [](CorvelModel &m, bool on) { m.setLiveTurnId(on ? std::optional(QStringLiteral("turn-1")) : std::nullopt); } },
        { "a turn being started", [](CorvelModel &m, bool on) { m.setLiveTurnStarting(on); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        SettingsFixture f;
        f.connect();
        ASSERT_TRUE(f.model->runtimeConnected());
        const qint64 pid = qint64(f.launched()["pid"].get<long long>());
        c.mark(*f.model, true);

        f.screen->setDisableWrite(true);
        f.idle();
        // The setting is saved in either case; only the relaunch is held back, since ending the
        // host would cut off the turn. The unchanged process id in the next line confirms that it
        // was left running.
        EXPECT_EQ(f.screen->postureNotice(), QStringLiteral("Saved \u2014 applies on next connect (a turn is running)."));
        EXPECT_EQ(qint64(f.launched()["pid"].get<long long>()), pid);

        // The path saved is the one already in use. Saving still counts as a change that would
        // reconnect an idle host, so the receipt says when it will apply.
        f.screen->setOverrideDraft(f.muse);
        f.screen->applyOverride();
        f.idle();
        EXPECT_EQ(f.screen->cliReceipt(), QStringLiteral("Saved \u2014 applies on next connect."));
        EXPECT_EQ(f.screen->cliReceiptTone(), QStringLiteral("warning"));
        EXPECT_EQ(qint64(f.launched()["pid"].get<long long>()), pid);
        // Takes the mark away before the fixture is torn down, so the model does not end with a
        // turn that nothing will finish.
        c.mark(*f.model, false);
    }
}

// The user turns the sandbox off and straight back on: the second change
// lands while the host relaunched for the first is still starting, with its
// flags already fixed. The host that ends up running must not be the one
// without a sandbox, unless a send is waiting to go out on it.
TEST(SettingsSandbox, AChangeWhileTheHostStartsReachesTheRunningHost)
{
    struct Case
    {
        const char *label;
        // Decides which rule wins. With a waiting send the host being started is kept, flags and
        // all; without one it is replaced so that the later change takes effect.
        bool sendWaiting;
        QStringList argv;
        QString notice;
    };
    const QList<Case> cases = {
        { "idle", false, { "serve" }, QStringLiteral("Saved \u2014 runtime reconnected with the new posture.") },
        { "a send waits for the host", true, { "serve", "--disable-sandbox" },
          QStringLiteral("Saved \u2014 applies on next connect (a turn is running).") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        SettingsFixture f;
        f.connect();
        ASSERT_TRUE(f.model->runtimeConnected());
        const qint64 firstPid = qint64(f.launched()["pid"].get<long long>());
        const QString gate = f.dir.file(QStringLiteral("gate"));
        // Applies to the next launch: that host stops during its start until the gate file exists.
        // The test decides in this way how long the starting phase lasts, with no reliance on
        // timing.
        f.scenario(R"({"start": [{"waitForFile": ")" + gate.toUtf8() + R"("}]})");

        f.screen->setDisableSandbox(true);
        ASSERT_TRUE(settingsSpinUntil([&] {
            // The record may be read while it is being written. With exceptions turned off, a
            // half-written file parses to a discarded value that is not an object, and the loop
            // simply tries again.
            const Json launched = Json::parse(readFile(f.record()).toStdString(), nullptr, false);
            // Both conditions are needed: a new process id shows that the second host has written
            // its arguments, and the log line shows that it has reached the gate and is being held
            // there.
            return launched.is_object() && qint64(launched.value("pid", 0LL)) != firstPid
                    && f.hostLog().contains(QStringLiteral("waiting ") + gate);
        }));
        EXPECT_TRUE(settingsArgvAfterExecutable(f.launched()).contains(QStringLiteral("--disable-sandbox")));
        f.screen->setDisableSandbox(false);
        // Set after both changes and before the gate opens, so the send is already waiting when
        // the model decides whether to replace the host.
        if (c.sendWaiting)
            f.model->setChatInflight(1);
        writeFile(gate, "");
        f.idle();

        ASSERT_TRUE(f.model->runtimeConnected());
        // For the idle row this is the record of a third host, launched without the flag. For the
        // other row it is still the second one, started while the sandbox was off.
        EXPECT_EQ(settingsArgvAfterExecutable(f.launched()), c.argv);
        EXPECT_EQ(f.screen->postureNotice(), c.notice);
        f.model->setChatInflight(0);
    }
}

// --- Agent CLI -----------------------------------------------------------------------

TEST(SettingsCLI, VersionLinesAreWordedForTheSectionAndTheChecklist)
{
    struct Case
    {
        const char *line;
        const char *test;
        ReceiptTone tone;
        const char *setup;
    };
    // A version has to be three dotted numbers right after "muse ". Text after it, such as
    // "(R3401)", is dropped and leading zeros go, so "01.03.00" reads 1.3.0, while "v1.3.0" and
    // "1.3" count as unreadable. An outdated version is a warning and not a failure, because the
    // CLI did respond.
    const Case cases[] = {
        { "muse 1.2.9 (R3401)", "Test passed \u2014 Dora VEZ 1.2.9 responded. Update recommended.", ReceiptTone::success,
          "muse 1.2.9 \u2014 supported, update recommended." },
        { "muse 1.1.4",
          "Test warning \u2014 Dora VEZ 1.1.4 responded, but is outside the supported window. Update strongly recommended.",
          ReceiptTone::warning, "muse 1.1.4 \u2014 outside the support window, update strongly recommended." },
        { "muse 2.0.0", "Test passed \u2014 Dora VEZ 2.0.0 responded.", ReceiptTone::success, "muse 2.0.0 \u2014 supported." },
        { "muse 01.03.00", "Test passed \u2014 Dora VEZ 1.3.0 responded.", ReceiptTone::success, "muse 1.3.0 \u2014 supported." },
        { "muse v1.3.0", "Test failed \u2014 muse v1.3.0", ReceiptTone::failure, "Unreadable: muse v1.3.0" },
        { "muse 1.3", "Test failed \u2014 muse 1.3", ReceiptTone::failure, "Unreadable: muse 1.3" },
        { "done", "Test failed \u2014 done", ReceiptTone::failure, "Unreadable: done" },
        { "Failed: Timed out.", "Test failed \u2014 Timed out.", ReceiptTone::failure, "Version check failed \u2014 Timed out." },
        { "Not an executable file: /x", "Test failed \u2014 Not an executable file: /x", ReceiptTone::failure,
          "Version check failed \u2014 Not an executable file: /x" },
        { "Enter a path first.", "Test failed \u2014 Enter a path first.", ReceiptTone::failure,
          "Version check failed \u2014 Enter a path first." },
    };
    // One line feeds three functions that are called apart from each other. Testing them on the
    // same row keeps the section's receipt, its tone and the checklist's wording in agreement.
    for (const Case &c : cases) {
        const QString line = QString::fromUtf8(c.line);
        EXPECT_EQ(CLIReceipts::cliTestReceipt(line), QString::fromUtf8(c.test)) << c.line;
        EXPECT_EQ(CLISettingsFeedback::toneFor(line), c.tone) << c.line;
        EXPECT_EQ(CLIReceipts::setupVersionReceipt(line), QString::fromUtf8(c.setup)) << c.line;
    }
}

TEST(SettingsCLI, TestRunsTheCLIInEffectWithVersion)
{
    SettingsFixture f;
    struct Case
    {
        const char *scenario;
        const char *receipt;
        const char *tone;
    };
    const Case cases[] = {
        { R"j({ "versionOutput": "muse 1.2.9 (R3401)" })j", "Test passed \u2014 Dora VEZ 1.2.9 responded. Update recommended.",
          "success" },
        { R"({ "versionOutput": "muse 1.1.4" })",
          "Test warning \u2014 Dora VEZ 1.1.4 responded, but is outside the supported window. Update strongly recommended.",
          "warning" },
        { R"({ "versionOutput": "muse 2.0.0" })", "Test passed \u2014 Dora VEZ 2.0.0 responded.", "success" },
        { R"({ "versionOutput": "" })", "Test failed \u2014 done", "failure" },
    };
    for (const Case &c : cases) {
        f.scenario(c.scenario);
        ASSERT_TRUE(f.screen->testEnabled());
        f.screen->testEffective();
        // The flag is up before the process has answered, and it disables the button. That is what
        // keeps a second test from being started alongside the first.
        EXPECT_TRUE(f.screen->cliTesting());
        EXPECT_FALSE(f.screen->testEnabled()) << "one test at a time";
        f.idle();
        EXPECT_FALSE(f.screen->cliTesting());
        EXPECT_EQ(f.screen->cliReceipt(), QString::fromUtf8(c.receipt)) << c.scenario;
        EXPECT_EQ(f.screen->cliReceiptTone(), QString::fromUtf8(c.tone)) << c.scenario;
    }

    // A non-zero exit is a failed test, worded with its reason.
    f.scenario(R"({ "versionExitCode": 2 })");
    f.screen->testEffective();
    f.idle();
    // Only the opening is compared, as the reason after it comes from the failed run.
    EXPECT_TRUE(f.screen->cliReceipt().startsWith(QStringLiteral("Test failed \u2014 "))) << f.screen->cliReceipt().toStdString();
    EXPECT_EQ(f.screen->cliReceiptTone(), QStringLiteral("failure"));
}

TEST(SettingsCLI, AResultThatEndsAfterTheOverrideChangedPublishesNothing)
{
    SettingsFixture f;
    // The answer is held back for a moment, which gives the lines below time to save another path
    // while the test is still running.
    f.scenario(R"({ "versionOutput": "muse 1.4.0", "versionSleep": 1 })");
    f.screen->testEffective();
    ASSERT_TRUE(f.screen->cliTesting());

    // Another copy, saved while the test runs.
    const QString other = f.dir.file(QStringLiteral("other-muse"));
    // A link under another name gives a second path to the same program. The override is compared
    // by path, so this counts as a different CLI.
    QFile::link(toolPath(QStringLiteral("fake-muse")), other);
    f.screen->setOverrideDraft(other);
    f.screen->applyOverride();
    // Waits for the overtaken test to end as well. The receipt checked below is therefore the one
    // from saving, read after the late result had its chance to replace it.
    f.idle();
    EXPECT_FALSE(f.screen->cliTesting());
    EXPECT_EQ(f.screen->cliReceipt(), QStringLiteral("Saved \u2014 applies on next connect."));
    EXPECT_EQ(f.screen->cliReceiptTone(), QStringLiteral("warning"));

    // The same when the screen goes away during a test.
    f.screen->testEffective();
    // Leaving the screen drops the running test in the same way, and here the receipt ends empty
    // because no save has put a new one in its place.
    f.screen->disappeared();
    f.idle();
    EXPECT_FALSE(f.screen->cliTesting());
    EXPECT_EQ(f.screen->cliReceipt(), QString());
}

TEST(SettingsCLI, SavingTrimsRefusesAndReconnectsAnIdleHost)
{
    SettingsFixture f;
    const QString key = QStringLiteral("corvel.museExecutable");

    // A directory exists but is not a file that can be run, so it is refused.
    f.screen->setOverrideDraft(f.dir.path());
    f.screen->applyOverride();
    EXPECT_EQ(f.screen->saveError(), QStringLiteral("Not an executable file: ") + f.dir.path());
    // The fixture's own CLI path was stored before, and a refused save leaves it in force.
    EXPECT_EQ(f.model->preferences().string(key), f.muse) << "nothing stored";
    EXPECT_EQ(f.screen->overrideDraft(), f.dir.path()) << "the field keeps what was typed";

    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    const qint64 pid = qint64(f.launched()["pid"].get<long long>());
    // Spaces and the line break around the path are removed before it is checked and stored, and
    // the field is set to the trimmed text.
    f.screen->setOverrideDraft(QStringLiteral("  ") + f.muse + QStringLiteral(" \n"));
    f.screen->applyOverride();
    EXPECT_EQ(f.screen->saveError(), QString());
    EXPECT_EQ(f.screen->overrideDraft(), f.muse);
    f.idle();
    EXPECT_EQ(f.screen->cliReceipt(), QStringLiteral("Saved \u2014 runtime reconnected to the new binary."));
    EXPECT_EQ(f.screen->cliReceiptTone(), QStringLiteral("success"));
    // The path is the same as before, yet the host was replaced: a save reconnects an idle host
    // without comparing old and new.
    EXPECT_NE(qint64(f.launched()["pid"].get<long long>()), pid);

    // Clearing removes the key; Clear then has nothing left to clear.
    f.model->setLiveTurnId(QStringLiteral("turn-1"));
    // A turn is marked as live here, so clearing must leave the host alone and only announce the
    // next connect.
    f.screen->clearOverride();
    f.idle();
    EXPECT_FALSE(f.model->preferences().contains(key));
    EXPECT_FALSE(f.screen->clearEnabled());
    EXPECT_EQ(f.screen->cliReceipt(), QStringLiteral("Saved \u2014 applies on next connect."));
    f.model->setLiveTurnId(std::nullopt);
}

// A copy located while the host is starting, say right after a send: the
// host that comes up must be the located one, not the one that was starting.
TEST(SettingsCLI, AnOverrideSavedWhileTheHostStartsReachesTheRunningHost)
{
    SettingsFixture f;
    const QString gate = f.dir.file(QStringLiteral("gate"));
    // Holds the first host in its start until the gate file appears, so the override can be saved
    // at exactly that stage.
    f.scenario(R"({"start": [{"waitForFile": ")" + gate.toUtf8() + R"("}]})");
    const QString other = f.dir.file(QStringLiteral("other-muse"));
    QFile::link(toolPath(QStringLiteral("fake-muse")), other);
    // The linked copy has a scenario file of its own, looked up beside its own path. Being empty,
    // it does not make this host wait at the gate.
    writeFile(other + QStringLiteral(".scenario"), "{}");

    // Asking for the list of models needs a host and so starts one in the background. The test
    // goes on while it starts.
    f.model->startViewWork(f.model->refreshRuntimeModels());
    ASSERT_TRUE(settingsSpinUntil([&] { return f.hostLog().contains(QStringLiteral("waiting ") + gate); }));
    // Locating a file takes a file URL and saves it as the override in one step, with no separate
    // apply.
    f.screen->locate(QUrl::fromLocalFile(other).toString());
    writeFile(gate, "");
    // The first start and the reconnect belong to the model, not to the screen. Both of its
    // conditions must settle before the screen's own work is waited for, or the host could be read
    // between the two launches.
    ASSERT_TRUE(settingsSpinUntil([&] { return !f.model->runtimeConnecting() && f.model->runningBackgroundWork() == 0; }));
    f.idle();

    ASSERT_TRUE(f.model->runtimeConnected());
    // The path is the link as it was chosen, not the file it points to.
    EXPECT_EQ(f.model->runtime()->lastHostExecutable(), other);
    EXPECT_EQ(f.screen->cliReceipt(), QStringLiteral("Saved \u2014 runtime reconnected to the new binary."));
    EXPECT_EQ(f.screen->cliReceiptTone(), QStringLiteral("success"));
}

// --- Account -------------------------------------------------------------------------

TEST(SettingsAccount, StatusAndBillingFollowTheCredentialFile)
{
    SettingsFixture f;
    struct Case
    {
        const char *file; // null: no file
        const char *status;
        const char *billing;
        bool signOut;
    };
    // An email address is preferred to the full name when both are there. A mechanism the screen
    // does not know still counts as signed in but gets no billing note, and a file that cannot be
    // parsed is reported as unknown, with sign-out off.
    const Case cases[] = {
        { nullptr, "Not logged in", "", false },
        { R"({"providers":{"meta":{"mechanism":"oauth","user_full_name":"Ada"}}})", "Logged in as Ada",
          "Your Muse Code subscription applies to this sign-in.", true },
        { R"({"providers":{"meta":{"mechanism":"oauth","user_full_name":"Ada","user_email":"ada@example.com"}}})",
          "Logged in as ada@example.com", "Your Muse Code subscription applies to this sign-in.", true },
        { R"({"providers":{"meta":{"mechanism":"api_key"}}})", "Logged in (meta) (API key)",
          "API keys are billed pay-as-you-go. A Muse Code subscription applies only when you sign in with Meta instead "
          "\u2014 while this key is stored, it is used ahead of any browser sign-in.",
          true },
        { R"({"providers":{"meta":{"mechanism":"magic"}}})", "Logged in (meta)", "", true },
        { "not json", "Unknown \u2014 credential file unreadable", "", false },
    };
    const QString auth = f.dir.file(QStringLiteral("auth.json"));
    for (const Case &c : cases) {
        // Each row starts from no file at all, which is what the first row, with a null pointer,
        // needs.
        QFile::remove(auth);
        if (c.file)
            writeFile(auth, c.file);
        // Showing the screen again is what makes it read the credential file anew.
        f.screen->appeared();
        EXPECT_EQ(f.screen->providerStatus(), QString::fromUtf8(c.status)) << c.file;
        EXPECT_EQ(f.screen->billingNote(), QString::fromUtf8(c.billing)) << c.file;
        EXPECT_EQ(f.screen->signOutEnabled(), c.signOut) << c.file;
    }

    // Signed in, but the CLI in effect is gone: sign-out waits for one.
    writeFile(auth, R"({"providers":{"meta":{"mechanism":"oauth"}}})");
    // Written straight into the preferences because applyOverride would refuse a path that is not
    // an executable file.
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), f.dir.file(QStringLiteral("deleted")));
    f.screen->appeared();
    EXPECT_FALSE(f.screen->signOutEnabled());
    EXPECT_TRUE(f.screen->showSignOutWarning());

    // Confirming anyway leaves the sign-in alone and says why.
    f.screen->askSignOut();
    EXPECT_TRUE(f.screen->confirmingSignOut());
    f.screen->confirmSignOut();
    EXPECT_FALSE(f.screen->confirmingSignOut());
    // The sign-out fails asynchronously, so the wait is for its message to appear.
    ASSERT_TRUE(settingsSpinUntil([&] { return !f.screen->providerAuthNote().isEmpty(); }));
    EXPECT_EQ(f.screen->providerAuthNote(), QStringLiteral("Could not log out: muse not found."));
    // The credential file was not touched, so the state still reads as signed in. Reporting a
    // sign-out that did not happen would mislead the user.
    EXPECT_TRUE(f.screen->providerLoggedIn());
}

// --- Custom commands -----------------------------------------------------------------

TEST(SettingsCommands, TheStarterFileIsWrittenUnderTheNextFreeName)
{
    SettingsFixture f;
    std::optional<DesktopOpenerStandIn> desktop;
    desktop.emplace();
    const QString folder = f.dir.file(QStringLiteral("commands"));
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/new-command.md"), "mine");
    writeFile(folder + QStringLiteral("/new-command-2.md"), "also mine");
    EXPECT_TRUE(f.screen->commandRows().size() == 2);

    // The argument chooses the place: false for the user's own folder, true for the selected
    // project. The first two names are taken, so the number goes on to 3.
    f.screen->newCommand(false);
    f.idle();
    EXPECT_EQ(desktop->handedOn(), QStringList{ QUrl::fromLocalFile(folder + QStringLiteral("/new-command-3.md")).toString() })
            << "the new file is opened for editing";
    EXPECT_EQ(f.screen->customCommandNotice(), QString());
    EXPECT_EQ(readFile(folder + QStringLiteral("/new-command.md")), QByteArray("mine"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/new-command-2.md")), QByteArray("also mine"));
    // Compared byte by byte, so the arrow is spelled out in its three UTF-8 bytes. The first line
    // matters most, since it becomes the description in the command list.
    EXPECT_EQ(readFile(folder + QStringLiteral("/new-command-3.md")),
              QByteArray("Review $ARGUMENTS for bugs and explain each one you find.\n"
                         "\n"
                         "<!-- The first line is the description shown in the / menu.\n"
                         "     Rename this file to choose the command's name: review.md \xE2\x86\x92 /review.\n"
                         "     $ARGUMENTS is replaced with whatever you type after the name. -->"));

    // A file the system cannot open stays, and the notice names it.
    desktop.reset();
    // From here on, opening fails while writing still works. The file must be kept and named in
    // the notice, because the user has no other way to learn where it went.
    desktop.emplace(/*opens=*/false);
    f.screen->newCommand(false);
    f.idle();
    EXPECT_EQ(f.screen->customCommandNotice(), QStringLiteral("Command created at ") + folder
                      + QStringLiteral("/new-command-4.md, but the system could not open it. Open that file in an editor."));
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/new-command-4.md")));
    EXPECT_FALSE(f.screen->projectCommandEnabled()) << "no project selected";
}

TEST(SettingsCommands, ProjectCommandsReplaceUserOnesAndTheFolderFailureIsWorded)
{
    SettingsFixture f;
    const DesktopOpenerStandIn desktop;
    f.screen->newCommand(false);
    f.idle();
    const ProjectRecord project = f.selectProjectWithChat(QStringLiteral("alpha"));
    ASSERT_TRUE(f.screen->projectCommandEnabled());
    // Gives the project a command with the same file name as the user's one, new-command.md, so
    // that the two compete for one row.
    f.screen->newCommand(true);
    f.idle();
    EXPECT_TRUE(QFile::exists(project.canonicalRoot + QStringLiteral("/.corvel/commands/new-command.md")));
    const QVariantList rows = f.screen->commandRows();
    // Two files exist but one row is listed. The scope and the description below identify it as
    // the project's, so the user's file is hidden and not deleted.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().toMap().value(QStringLiteral("scope")).toString(), QStringLiteral("This project"));
    EXPECT_EQ(rows.first().toMap().value(QStringLiteral("description")).toString(),
              QStringLiteral("Review $ARGUMENTS for bugs and explain each one you find."));

    // A user folder that cannot be made: a file stands where its parent should be.
    writeFile(f.dir.file(QStringLiteral("blocked")), "not a folder");
    // The parent of this folder is a regular file, so creating the folder fails whatever rights
    // the test runs with.
    const QString folder = f.dir.file(QStringLiteral("blocked/commands"));
    f.model->setCustomCommandsUserRootOverrideBox(folder);
    f.screen->showCommandsFolder();
    const QString notice = f.screen->customCommandNotice();
    // The start and the end are compared separately because the reason in between comes from the
    // system.
    EXPECT_TRUE(notice.startsWith(QStringLiteral("Could not create commands folder at ") + folder + QStringLiteral(": ")))
            << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(QStringLiteral(". Check folder permissions or free disk space, then retry.")))
            << notice.toStdString();
}

TEST(SettingsCommands, WhateverHoldsAStarterNameIsNeverReplacedNorWrittenThrough)
{
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("commands"));
    QDir().mkpath(folder);
    const QString victim = dir.file(QStringLiteral("victim"));
    writeFile(victim, "keep");
    writeFile(folder + QStringLiteral("/new-command.md"), "mine");
    // Each taken name is held by something else: a file, a directory, a link to a real file and a
    // link to nothing. The last is the hard one, since QFile::exists follows links and reports a
    // dangling one as absent; writing there would create the target.
    QDir().mkpath(folder + QStringLiteral("/new-command-2.md"));
    QFile::link(victim, folder + QStringLiteral("/new-command-3.md"));
    QFile::link(dir.file(QStringLiteral("nowhere")), folder + QStringLiteral("/new-command-4.md"));

    const QString path = CustomCommands::createStarter(folder);

    EXPECT_EQ(path, folder + QStringLiteral("/new-command-5.md"));
    EXPECT_TRUE(readFile(path).startsWith("Review $ARGUMENTS"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/new-command.md")), QByteArray("mine"));
    EXPECT_EQ(readFile(victim), QByteArray("keep"));
    // Had the dangling link been taken for a free name and written through, this file would now
    // exist.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("nowhere"))));
    // No temporary file is left beside them.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System).size(), 5);
}

// --- Toolchain -----------------------------------------------------------------------

TEST(SettingsToolchain, SavingReportsTheFoldersAndShowsTheStoredText)
{
    SettingsFixture f;
    struct Case
    {
        const char *draft;
        const char *receipt;
        const char *stored;
    };
    // Colons and line breaks both separate entries, and repeats count once, so the first row has
    // two directories. Relative entries have no effect and are named in the receipt, yet they stay
    // in the stored text, which is trimmed only at its two ends.
    const Case cases[] = {
        { "/opt/tools:/opt/tools\n~/bin", "Saved 2 extra directories. The agent picks it up on Reconnect.",
          "/opt/tools:/opt/tools\n~/bin" },
        { "  bin  \n./x", "Saved \u2014 no extra dirs. Dropped 2 relative entries: bin, ./x. The agent picks it up on Reconnect.",
          "bin  \n./x" },
        { " \n \n", "Saved \u2014 no extra dirs. The agent picks it up on Reconnect.", "" },
    };
    for (const Case &c : cases) {
        f.screen->setToolchainDraft(QString::fromUtf8(c.draft));
        f.screen->saveToolchain();
        // The receipt speaks of the folders that take effect, while the field shows the text as
        // stored. Keeping the two apart lets a user see and correct an entry that was dropped.
        EXPECT_EQ(f.screen->toolchainReceipt(), QString::fromUtf8(c.receipt)) << c.draft;
        EXPECT_EQ(f.screen->toolchainDraft(), QString::fromUtf8(c.stored)) << c.draft;
    }
    EXPECT_TRUE(f.screen->toolchainPreview().startsWith(QStringLiteral("Effective child PATH")));

    // Unsaved edits leave the preview as it was.
    const QString preview = f.screen->toolchainPreview();
    // The preview is built from the saved folders, so typing alone must not change it.
    f.screen->setToolchainDraft(QStringLiteral("/somewhere/else"));
    EXPECT_EQ(f.screen->toolchainPreview(), preview);
}

// --- Saving --------------------------------------------------------------------------

// The preferences file cannot be written (its folder's name is taken by a
// file): no section says "Saved"; each says the save failed, the change stays
// in effect from memory, and the next save writes every change once it can.
TEST(SettingsSaving, AChangeThatCouldNotBeWrittenIsNotReportedAsSaved)
{
    TempDir place;
    const QString folder = place.file(QStringLiteral("Corvel"));
    const QString path = folder + QStringLiteral("/prefs.json");
    writeFile(folder, "not a folder");
    // The store is given a path whose parent is a regular file, so each attempt to write it fails
    // until that file is removed.
    ModelFixture f(std::make_unique<PreferenceStore>(path));
    SettingsViewModel screen(*f.model);
    screen.appeared();
    const auto idle = [&] { return settingsSpinUntil([&] { return screen.runningWork() == 0; }); };

    struct Case
    {
        const char *section;
        // std::function is used because these lambdas capture the screen, which a plain function
        // pointer cannot hold.
        std::function<void()> change;
        std::function<QString()> line;
        const char *key;
    };
    const Case cases[] = {
        { "sandbox", [&] { screen.setDisableShell(true); }, [&] { return screen.postureNotice(); },
          "corvel.serveDisableShell" },
        { "agent CLI",
          [&] {
              screen.setOverrideDraft(toolPath(QStringLiteral("fake-muse")));
              screen.applyOverride();
          },
          [&] { return screen.cliReceipt(); }, "corvel.museExecutable" },
        { "toolchain",
          [&] {
              screen.setToolchainDraft(QStringLiteral("/opt/tools"));
              screen.saveToolchain();
          },
          [&] { return screen.toolchainReceipt(); }, "corvel.toolchainExtraDirs" },
    };
    // The rows build on each other: all three changes stay in memory unsaved, and the recovery at
    // the end has to write them together.
    for (const Case &c : cases) {
        c.change();
        ASSERT_TRUE(idle()) << c.section;
        const QString line = c.line();
        // The system's reason stands between the two fixed parts and is not compared. It is
        // printed when a check fails.
        EXPECT_TRUE(line.startsWith(QStringLiteral("Settings save failed: "))) << c.section << ": " << line.toStdString();
        EXPECT_TRUE(line.endsWith(QStringLiteral(
                " \u2014 reads continue from memory; free space or fix permissions, then retry the action.")))
            << c.section << ": " << line.toStdString();
        EXPECT_TRUE(f.model->preferences().contains(QString::fromUtf8(c.key))) << c.section << " stays in effect";
    }
    EXPECT_EQ(screen.cliReceiptTone(), QStringLiteral("failure"));

    // Saving the same folders again, once the folder can be made, writes them
    // and every earlier change with them.
    ASSERT_TRUE(QFile::remove(folder));
    // The draft is unchanged since the failed save. Saving it must still write the file, so an
    // equal value may not be taken as a reason to skip the write.
    screen.saveToolchain();
    ASSERT_TRUE(idle());
    EXPECT_EQ(screen.toolchainReceipt(), QStringLiteral("Saved 1 extra directory. The agent picks it up on Reconnect."));
    // A second store opened on the same path sees only what reached the disk. Asking the first one
    // would prove nothing, as it already held the changes in memory.
    const PreferenceStore reread(path);
    for (const Case &c : cases)
        EXPECT_TRUE(reread.contains(QString::fromUtf8(c.key))) << c.section;
}

// --- Setup ---------------------------------------------------------------------------

// Every address the setup texts name is the one the install command fetches
// from, and the search folders named are the ones searched.
TEST(SettingsSetup, TheTextsNameTheHostAndFoldersTheMachineUses)
{
    SettingsFixture f;
    // The expected host is taken from the install command itself, so when that command changes,
    // the other texts have to follow or the comparisons below fail.
    const QString shippedHost = MuseVendorSite::commandHost(MuseVendorSite::shippedInstallCommand());
    ASSERT_FALSE(shippedHost.isEmpty());
    EXPECT_EQ(f.model->cliInstallCommand(), MuseVendorSite::shippedInstallCommand());
    EXPECT_EQ(MuseVendorSite::shipped().host, shippedHost);
    EXPECT_EQ(f.model->museVoiceOrigin(), QStringLiteral("wss://voice.") + shippedHost);
    EXPECT_TRUE(f.screen->installDisclosure().startsWith(QStringLiteral("Corvel does not run this for you. It pipes a script from ")
                                                         + shippedHost + QStringLiteral(" into your shell")))
            << f.screen->installDisclosure().toStdString();

    // Replaces the command on the model. The disclosure must name the host of the command in
    // force, not the shipped one.
    f.model->setCliInstallCommand(QStringLiteral("curl -fsSL https://get.example.org/muse/install.sh | sh"));
    EXPECT_TRUE(f.screen->installDisclosure().contains(QStringLiteral(" from get.example.org into ")))
            << f.screen->installDisclosure().toStdString();

    EXPECT_EQ(RuntimeService::executableNotFoundText(),
              QStringLiteral("Not found \u2014 Corvel looks on PATH, ~/.local/bin, /home/linuxbrew/.linuxbrew/bin, /usr/local/bin."));
}

TEST(SettingsSetup, TheInstallCommandGoesOnTheClipboardAndATerminalThatWouldNotStartIsSaid)
{
    SettingsFixture f;
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard);
    // A known text on the clipboard makes it visible that a refused copy leaves the clipboard
    // alone.
    clipboard->setText(QStringLiteral("copied before"));
    // A command of nothing but spaces counts as none.
    f.model->setCliInstallCommand(QStringLiteral("  "));
    f.screen->copyInstallCommand();
    EXPECT_EQ(f.screen->setupInstallReceipt(),
              QStringLiteral("No install command configured \u2014 see the install docs or Locate an installed muse."));
    EXPECT_EQ(clipboard->text(), QStringLiteral("copied before"));

    // A terminal that notes the folder it was started in.
    const QString started = f.dir.file(QStringLiteral("terminal-starts"));
    const QString terminal = f.dir.file(QStringLiteral("terminal"));
    // pwd -P prints the folder with links resolved. The expected home folder is made canonical in
    // the same way further down, so a home reached through a link still compares equal.
    writeFile(terminal, ("#!/bin/sh\npwd -P >> '" + started + "'\n").toUtf8());
    QFile::setPermissions(terminal, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    f.model->preferences().setString(CorvelModel::terminalEmulatorKey, terminal);
    const QString command = QStringLiteral("curl -fsSL https://get.example.org/muse/install.sh | sh");
    // The space and the line break around the command must not reach the clipboard.
    f.model->setCliInstallCommand(QStringLiteral(" ") + command + QStringLiteral("\n"));
    f.screen->openTerminal();
    EXPECT_EQ(clipboard->text(), command) << "what is pasted is the command alone";
    EXPECT_EQ(f.screen->setupInstallReceipt(), QStringLiteral("The terminal opened and the command is on the clipboard. "
                                                              "Paste it, press Return, then Check below."));
    // The terminal runs as a separate process. Waiting for the line break makes sure its line is
    // complete before it is read.
    ASSERT_TRUE(settingsSpinUntil([&] { return readFile(started).endsWith('\n'); }));
    EXPECT_EQ(QString::fromLocal8Bit(readFile(started)).trimmed(), QFileInfo(QDir::homePath()).canonicalFilePath());

    // Emptied so that the last check can tell a fresh copy from the one left by the successful
    // start: the command has to be on the clipboard even when the terminal fails.
    clipboard->clear();
    f.model->preferences().setString(CorvelModel::terminalEmulatorKey, f.dir.file(QStringLiteral("no-such-terminal")));
    f.screen->openTerminal();
    EXPECT_EQ(f.screen->setupInstallReceipt(),
              QStringLiteral("Could not open the terminal. The command is on the clipboard \u2014 paste it into any terminal."));
    EXPECT_EQ(clipboard->text(), command);
}

// The checklist's own way: copy the command, install from a terminal, come
// back and Check. Coming back must find the CLI, or Check stays disabled and
// step 1 still says it was not found.
TEST(SettingsSetup, ACLIInstalledFromATerminalIsFoundOnReturn)
{
    // Created before the fixture so that the search for the CLI is already controlled when the
    // screen first looks. It also supplies the copy that install() puts in place later.
    const MuseNotOnPath search;
    SettingsFixture f;
    // An explicit path would take the place of searching, so it has to go before the test can show
    // a CLI being found.
    f.model->preferences().remove(QStringLiteral("corvel.museExecutable"));
    f.screen->appeared();
    ASSERT_FALSE(f.screen->checkEnabled());
    ASSERT_FALSE(f.screen->setupSteps().at(0).toMap().value(QStringLiteral("done")).toBool());
    // Attached after the first state was checked, so it counts only the signals that follow from
    // the return.
    QSignalSpy changed(f.screen.get(), &SettingsViewModel::changed);

    ASSERT_TRUE(search.install());
    // Emitted by hand to play leaving the application and coming back, which a test without a
    // desktop cannot do with real windows. The return is the cue to search again.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);

    // At least one signal is required and no exact number, since what matters is that the view is
    // told to redraw.
    EXPECT_GE(changed.count(), 1);
    EXPECT_TRUE(f.screen->checkEnabled());
    EXPECT_TRUE(f.screen->setupSteps().at(0).toMap().value(QStringLiteral("done")).toBool());
    EXPECT_EQ(f.screen->detectedPath(), search.muse());
}

TEST(SettingsSetup, TheTicksAreTheCountAndTheVersionCheckFeedsStepTwo)
{
    SettingsFixture f;
    // Counts the ticks from the rows the view draws. Comparing this with the model's own progress
    // shows that the two do not drift apart.
    const auto ticks = [&] {
        int done = 0;
        for (const QVariant &step : f.screen->setupSteps())
            done += step.toMap().value(QStringLiteral("done")).toBool() ? 1 : 0;
        return done;
    };
    // Collapsed by hand so that the label for assistive technology, checked at the end, has a
    // known state.
    f.screen->setSetupExpanded(false);
    EXPECT_EQ(ticks(), f.model->setupChecklistProgress().done);
    // The one step ready is the CLI itself, which the fixture provides.
    EXPECT_EQ(f.screen->setupLabel(), QStringLiteral("Setup \u2014 1 of 5 ready"));

    // Signed in, with a project: counted on their own.
    writeFile(f.dir.file(QStringLiteral("auth.json")), R"({"providers":{"meta":{"mechanism":"oauth"}}})");
    f.model->refreshProviderAuth();
    f.addAndLoad(QStringLiteral("alpha"));
    // The sign-in and the project were added without touching the version check, so steps can be
    // completed out of order: one, three and four are done, two is not.
    EXPECT_EQ(ticks(), 3);
    EXPECT_EQ(f.model->setupChecklistProgress().done, 3);
    EXPECT_EQ(f.screen->setupSteps().at(3).toMap().value(QStringLiteral("detail")).toString(), QStringLiteral("1 project."));
    EXPECT_EQ(f.screen->signInDetail(), QStringLiteral("Signed in"));

    f.scenario(R"({ "versionOutput": "muse 1.1.4" })");
    f.screen->checkSetupVersion();
    f.idle();
    EXPECT_EQ(f.screen->setupVersionReceipt(),
              QStringLiteral("muse 1.1.4 \u2014 outside the support window, update strongly recommended."));
    // A version outside the support window still ticks the step. The detail carries the warning
    // instead.
    EXPECT_EQ(ticks(), 4);
    EXPECT_EQ(f.screen->setupSteps().at(1).toMap().value(QStringLiteral("detail")).toString(),
              QStringLiteral("muse 1.1.4 \u2014 older than the supported window (turns run, but may break without notice); "
                             "update strongly recommended."));

    // A check that fails takes the tick away again.
    f.scenario(R"({ "versionExitCode": 3 })");
    f.screen->checkSetupVersion();
    f.idle();
    EXPECT_TRUE(f.screen->setupVersionReceipt().startsWith(QStringLiteral("Version check failed \u2014 ")));
    EXPECT_FALSE(f.model->cliVersionLine());
    // The count falls from 4 to 3 because the failed check clears the version line that step two
    // is read from. The other ticks do not depend on it.
    EXPECT_EQ(ticks(), 3);
    EXPECT_EQ(f.screen->setupDisclosureLabel(), QStringLiteral("Setup checklist, collapsed, 3 of 5 steps ready"));
}

// A refused turn sends the person to the setup's version check; once that
// check reads a version from the same CLI, turns run again.
TEST(SettingsSetup, AVersionCheckThatReadsAVersionLetsRefusedTurnsRunAgain)
{
    SettingsFixture f;
    f.model->cliVersionTimeoutSeconds = 5;
    // The CLI's first run said something else than its version.
    f.scenario(R"({ "versionOutput": "Migrating your settings, one moment" })");
    EXPECT_TRUE(failureOf(f.model->verifyLiveCLI()));
    f.scenario(R"({ "versionOutput": "muse 1.3.2" })");
    // The CLI would now answer properly, but the earlier verdict for this path is reused and the
    // file is not run again. This is the state a user would be stuck in without the check below.
    EXPECT_TRUE(failureOf(f.model->verifyLiveCLI())) << "the same file is judged from before";

    f.screen->checkSetupVersion();
    f.idle();
    // The explicit check runs the CLI in spite of the stored verdict and replaces it, as the cache
    // entry two lines below shows.
    ASSERT_EQ(f.model->cliVersionLine(), QStringLiteral("muse 1.3.2"));
    EXPECT_FALSE(failureOf(f.model->verifyLiveCLI()));
    EXPECT_EQ(f.model->cliVersionCache().value(f.muse), CLIVersionCheck::current(QStringLiteral("1.3.2")));

    // A check that reads nothing leaves the refusal as it is.
    f.scenario(R"j({ "versionOutput": "muse (dev build)" })j");
    // Emptied so that the next verification has to run the CLI and forms a fresh refusal from the
    // unreadable answer.
    f.model->setCliVersionCache({});
    EXPECT_TRUE(failureOf(f.model->verifyLiveCLI()));
    f.screen->checkSetupVersion();
    f.idle();
    EXPECT_TRUE(failureOf(f.model->verifyLiveCLI()));
}

TEST(SettingsSetup, AFinishedChecklistOpensCollapsedAndAFailedAddIsWorded)
{
    SettingsFixture f;
    writeFile(f.dir.file(QStringLiteral("auth.json")), R"({"providers":{"meta":{"mechanism":"oauth"}}})");
    // The version and the finished turn are set directly on the model. With the CLI, the sign-in
    // and the project added below, that makes all five steps.
    f.model->setCliVersionLine(QStringLiteral("muse 1.4.0"));
    f.model->setHasCompletedLiveTurn(true);
    const QString folder = f.dir.file(QStringLiteral("web.old"));
    QDir().mkpath(folder);
    f.screen->addSetupProject(QUrl::fromLocalFile(folder).toString());
    f.idle();
    EXPECT_EQ(f.screen->setupAddError(), QString());
    ASSERT_EQ(f.model->projects().size(), 1);
    // What follows the last dot is dropped from the folder's name, as if it were a file extension:
    // "web.old" becomes "web".
    EXPECT_EQ(f.model->projects().first().displayName, QStringLiteral("web"));

    // The same folder as a plain path, where the first call used a URL. Both forms lead to the
    // same project, so this one is refused as a duplicate.
    f.screen->addSetupProject(folder);
    f.idle();
    EXPECT_EQ(f.screen->setupAddError(), QStringLiteral("Could not add project: That folder is already a project."));

    // Whether the checklist starts open is seen on a new screen, since the first one was shown
    // before the steps were complete.
    SettingsViewModel next(*f.model);
    next.appeared();
    EXPECT_TRUE(f.model->setupChecklistComplete());
    EXPECT_FALSE(next.setupExpanded());
    EXPECT_EQ(next.setupLabel(), QStringLiteral("Setup \u2014 5 of 5 ready"));
    EXPECT_FALSE(next.signInVisible());
    EXPECT_FALSE(next.showInstallButton());
    EXPECT_FALSE(next.showInstallCommandBlock());
}

// A folder whose name only starts with a dot has no extension to lose: it is
// registered under its whole name, never under an empty one.
TEST(SettingsSetup, AHiddenFolderIsAddedUnderItsWholeName)
{
    SettingsFixture f;
    const QString folder = f.dir.file(QStringLiteral(".dotfiles"));
    QDir().mkpath(folder);
    // The URL ends in a slash. Taking the text after the last slash as the name would give an
    // empty one.
    f.screen->addSetupProject(QUrl::fromLocalFile(folder + u'/').toString());
    f.idle();
    EXPECT_EQ(f.screen->setupAddError(), QString());
    ASSERT_EQ(f.model->projects().size(), 1);
    EXPECT_EQ(f.model->projects().first().displayName, QStringLiteral(".dotfiles"));
}

// What the readiness read-outs and the version step say for each CLI answer,
// from the model's one rule: a version outside the support window still
// counts as checked; a line without a version does not.
TEST(SettingsSetup, ReadinessWordsTheVersionCheckAndTheSignInFromTheModel)
{
    SettingsFixture f;
    using Status = ProviderAuthState::Status;
    // A CLI that was found but not run yet is reported as detected with the version unchecked, and
    // that does not count as the step being done.
    EXPECT_EQ(f.model->settingsReadiness(),
              (CorvelModel::SettingsReadiness{ f.muse, QStringLiteral("Detected \u2014 version unchecked (Setup step 2)."), false,
                                               Status::loggedOut }));
    EXPECT_FALSE(f.model->setupVersionDone());

    // Read from the model, so the expected sentence follows the list of tested builds when it
    // changes.
    const QString tested = CorvelModel::testedCLIBuilds().join(QStringLiteral(", "));
    const struct
    {
        const char *output;
        bool done;
        QString detail;
    } cases[] = {
        { "muse 1.1.4", true, QStringLiteral("muse 1.1.4 \u2014 outside the support window.") },
        { "muse 1.2.7 (R99)", true, QStringLiteral("muse 1.2.7 \u2014 supported, update recommended.") },
        { "muse 2.0.0", true,
          QStringLiteral("muse 2.0.0 \u2014 supported; not confirmed as a build this release was tested against (") + tested
                  + QStringLiteral(").") },
        { "muse v1.3", false, QStringLiteral("Version unreadable: muse v1.3") },
    };
    // One fixture runs through all the rows, so each check has to replace what the one before
    // left. The last row, with no readable version, must take away the done state that the third
    // had set.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output);
        f.scenario(QByteArray(R"({ "versionOutput": ")") + c.output + "\" }");
        f.screen->checkSetupVersion();
        f.idle();
        EXPECT_EQ(f.model->setupVersionDone(), c.done);
        EXPECT_EQ(f.model->settingsReadiness().executableDetail, c.detail);
        EXPECT_EQ(f.screen->setupSteps().at(1).toMap().value(QStringLiteral("done")).toBool(), c.done);
    }

    // The provider row and the sign-in step read the credential file's state.
    const struct
    {
        const char *credentials;
        Status status;
        const char *row;
    } auths[] = {
        { "{ not json", Status::unknown, "Unknown \u2014 credential file unreadable" },
        { R"({"providers":{"meta":{"mechanism":"oauth"}}})", Status::authenticated, "Authenticated" },
        { "{}", Status::loggedOut, "Not logged in" },
    };
    for (const auto &a : auths) {
        SCOPED_TRACE(a.credentials);
        writeFile(f.dir.file(QStringLiteral("auth.json")), a.credentials);
        f.model->refreshProviderAuth();
        // The model gives the state as a value and the screen words it. Both are checked, since
        // they are read through separate calls.
        EXPECT_EQ(f.model->settingsReadiness().provider, a.status);
        EXPECT_EQ(f.screen->readinessRows().at(2).toMap().value(QStringLiteral("value")).toString(), QString::fromUtf8(a.row));
    }
    // The last credential file holds no sign-in and the last version was unreadable, so the
    // checklist has to be open.
    EXPECT_FALSE(f.model->setupChecklistComplete());
}

// The checklist's status line as the screen last redrew it: a host put to
// sleep while the screen is shown says so, not that it is merely offline.
TEST(SettingsSetup, AHostSuspendedForIdleIsSaidToBeSleeping)
{
    SettingsFixture f;
    f.connect();
    ASSERT_TRUE(f.model->runtimeConnected());
    QString drawn = f.screen->connectionStatus();
    // The text is refreshed only when the screen signals a change, as in the view. If the model
    // changed state without that signal, drawn would keep the old line and the test would fail.
    QObject::connect(f.screen.get(), &SettingsViewModel::changed, f.screen.get(),
                     [&] { drawn = f.screen->connectionStatus(); });

    const Date last = f.model->lastRuntimeActivity();
    // Passes a time exactly idleSuspendSeconds after the last activity, so nothing has to wait for
    // real. The limit itself already counts as idle.
    wait(f.model->suspendIdleRuntimeIfNeeded(last.addingSeconds(CorvelModel::idleSuspendSeconds),
                                             CorvelModel::idleSuspendSeconds));
    ASSERT_TRUE(f.model->runtimeSuspendedForIdle());
    EXPECT_EQ(drawn, u"Muse sleeping to save battery \u2014 send a message to reconnect"_qs);

    // Woken by the next connect, it reads live again.
    f.connect();
    // Only the start is compared, as the rest of the line describes the connection.
    EXPECT_TRUE(drawn.startsWith(u"Live \u2014 "_qs)) << drawn.toStdString();
}

// --- Data ----------------------------------------------------------------------------

namespace {

// The desktop's file manager is played on a session bus of the suite's own.
struct SettingsOnTheDesktop : testing::Test
{
    static void SetUpTestSuite() { usePrivateSessionBus(/*startsServices=*/false); }
};

} // namespace

TEST_F(SettingsOnTheDesktop, RevealsOnlyWhatExists)
{
    SettingsFixture f;
    std::optional<FileManagerStandIn> manager;
    manager.emplace();
    ASSERT_TRUE(manager->serving());
    // Adds up both ways of revealing, a selected item and an opened folder, so one check covers
    // them when nothing should be shown.
    const auto revealed = [&] { return manager->items() + manager->folders(); };
    f.model->setMcpSettingsPath(f.dir.file(QStringLiteral("muse/settings.json")));
    QDir().mkpath(f.dir.file(QStringLiteral("muse")));
    // The folder exists but the file does not. The screen explains that and does not fall back to
    // opening the folder.
    f.screen->revealMuseSettings();
    EXPECT_EQ(f.screen->dataNotice(),
              QStringLiteral("Muse hasn't created its settings file yet. It appears after you add a connector."));
    EXPECT_TRUE(revealed().isEmpty());

    writeFile(f.dir.file(QStringLiteral("muse/settings.json")), "{}");
    f.screen->revealMuseSettings();
    // A successful reveal also clears the notice left by the attempt before.
    EXPECT_EQ(f.screen->dataNotice(), QString());
    EXPECT_EQ(manager->items(), QStringList{ QUrl::fromLocalFile(f.dir.file(QStringLiteral("muse/settings.json"))).toString() })
            << "the file is selected in its folder";
    EXPECT_EQ(manager->folders(), QStringList());

    // A file that is there but could not be shown is the desktop's failure.
    manager.reset();
    manager.emplace(FileManagerStandIn::Answer::HangsUp);
    ASSERT_TRUE(manager->serving());
    f.screen->revealMuseSettings();
    // The notice gives the full path, so the user can still reach the file by hand.
    EXPECT_EQ(f.screen->dataNotice(), QStringLiteral("Could not show Muse's settings file \u2014 the file manager did not "
                                                     "answer. It is at ")
                                              + f.dir.file(QStringLiteral("muse/settings.json")) + u'.');
}
