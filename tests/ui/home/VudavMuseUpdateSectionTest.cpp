// The agent CLI's update section over a real model whose CLI is the
// launcher stand-in: every state comes from the model's own check, update and
// stop, and both screens' status lines read the same state.

#include "model/LiveTestSupport.h"
#include "model/MuseLauncherStandIn.h"
#include "support/TestSupport.h"

#include "ui/settings/SettingsViewModel.h"
#include "ui/home/VudavHomeScreenModel.h"
#include "ui/home/VudavMuseUpdateSectionModel.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Only test data: the channel answer below carries this link, and the first test expects
// releaseNotes() to hand it back unchanged. The .invalid top-level domain is reserved, so the link
// can't lead to a real site.
const QString kReleaseNotes = QStringLiteral("https://developers.muse-code.invalid/releases/1.5.0");

struct UpdateSectionFixture : CommandFixture
{
    UpdateSectionFixture()
    {
        // The first raw literal ends with the quote that opens the URL value and the second begins
        // with the quote that closes it, so the three pieces join into one JSON object.
        standIn.channelAnswer(R"({"channel":"stable","version":"1.5.0","release_notes_url":")" + kReleaseNotes.toUtf8()
                              + R"("})");
        model->preferences().setString(QStringLiteral("corvel.museExecutable"), standIn.launcher);
        model->runtime()->setRequestTimeout(5);
        section.setModelObject(model.get());
        home.setModelObject(model.get());
        settings = std::make_unique<SettingsViewModel>(*model);
    }
    ~UpdateSectionFixture()
    {
        if (model)
            model->runtime()->disconnect().waitForFinished();
    }

    // A timeout gives false instead of failing the test, so the callers wrap this and reaches() in
    // ASSERT_TRUE.
    static bool soon(const std::function<bool()> &done, int ms = 10000) { return spinEventsUntil(done, ms); }
    bool reaches(const char *phase, int ms = 20000)
    {
        return spinEventsUntil([&] { return section.phase() == QLatin1String(phase); }, ms);
    }
    // The status line as the home screen's runtime card and the settings
    // screen's CLI pane show it; they must agree.
    QString statusLine()
    {
        const QString homeLine = home.runtime().value(QStringLiteral("updatesLine")).toString();
        // This has to be an EXPECT: gtest's ASSERT macros return without a value and don't compile
        // in a function that returns a QString.
        EXPECT_EQ(settings->updatesStatusLine(), homeLine);
        return homeLine;
    }

    // Built from the base fixture's dir, which exists by then. Being declared first of the
    // members, it is destroyed after the view models.
    MuseLauncherStandIn standIn{ dir.file(QStringLiteral("home/.local/bin")) };
    VudavMuseUpdateSectionModel section;
    VudavHomeScreenModel home;
    // Held by pointer because this view model takes the model in its constructor, while the other
    // two are given it later through setModelObject().
    std::unique_ptr<SettingsViewModel> settings;
};

} // namespace

TEST(VudavMuseUpdateSection, AnOfferFromACheckIsWordedAliveAndItsUpdateSaysFromWhatToWhat)
{
    UpdateSectionFixture f;
    EXPECT_EQ(f.section.phase(), QStringLiteral("idle"));
    EXPECT_EQ(f.section.checkTitle(), QStringLiteral("Check for updates"));
    EXPECT_EQ(f.statusLine(), QStringLiteral("not checked"));

    f.section.check();
    // The installed build is 1.4.0 and the channel names 1.5.0, so the check ends in an offer.
    ASSERT_TRUE(f.reaches("available")) << f.section.stateText().toStdString();
    EXPECT_EQ(f.statusLine(), QStringLiteral("1.5.0 available"));
    EXPECT_EQ(f.home.runtime().value(QStringLiteral("updateOffered")), true);
    EXPECT_EQ(f.section.offerTitle(), QStringLiteral("Muse 1.5.0 available"));
    EXPECT_EQ(f.section.offerDetail(), QStringLiteral("You have 1.4.0."));
    EXPECT_EQ(f.section.updateName(), QStringLiteral("Update Muse Code to 1.5.0"));
    EXPECT_EQ(f.section.releaseNotes(), kReleaseNotes);
    EXPECT_EQ(f.section.releaseNotesName(), QStringLiteral("Release notes for Muse 1.5.0"));
    EXPECT_EQ(f.section.checkTitle(), QString()) << "an offer shows the update, not a check";
    EXPECT_EQ(f.section.updateHelp(), QStringLiteral("Run Muse's own verified update, then reconnect"));

    // A turn starting holds the update back and says why, until it ends.
    f.model->setLiveTurnStarting(true);
    // The section follows the model through the event loop, so the change is waited for and not
    // read straight after the setter.
    ASSERT_TRUE(f.soon([&] { return !f.section.actionsEnabled(); }));
    const QString starting = QStringLiteral(
            "A message or runtime connection is in progress \u2014 wait for it to finish before updating Muse.");
    EXPECT_EQ(f.section.blockedReason(), starting);
    EXPECT_EQ(f.section.updateHelp(), starting);
    // Called although the actions are disabled: update() itself has to refuse, and the offer must
    // still stand afterwards.
    f.section.update();
    EXPECT_EQ(f.section.phase(), QStringLiteral("available"));
    f.model->setLiveTurnStarting(false);
    ASSERT_TRUE(f.soon([&] { return f.section.actionsEnabled(); }));

    // While it runs, only the last three lines of its output show.
    f.standIn.settings("version=1.5.0-R2\nsteps=5\nsleep=2\n");
    f.section.update();
    ASSERT_TRUE(f.reaches("updating"));
    EXPECT_EQ(f.statusLine(), QStringLiteral("updating\u2026"));
    // The steps arrive one after another, so the whole text is compared only once the fifth is in.
    // Of five steps the last three are 3, 4 and 5.
    ASSERT_TRUE(spinEventsUntil([&] { return f.section.outputLines().contains(QLatin1String("step 5 of 5")); }, 15000));
    EXPECT_EQ(f.section.outputLines(), QStringLiteral("step 3 of 5\nstep 4 of 5\nstep 5 of 5"));
    EXPECT_EQ(f.section.blockedReason(), QStringLiteral("Already working on it."));

    ASSERT_TRUE(f.reaches("updated", 30000)) << f.section.stateText().toStdString();
    EXPECT_EQ(f.section.stateText(), QStringLiteral("Updated Muse 1.4.0 \u2192 1.5.0-R2. The runtime reconnected."));
    EXPECT_EQ(f.section.stateTone(), QStringLiteral("success"));
    EXPECT_EQ(f.section.outputLines(), QString()) << "the output goes once the update is over";
    EXPECT_EQ(f.statusLine(), QStringLiteral("1.5.0-R2 \u00B7 just updated"));
    EXPECT_EQ(f.section.checkTitle(), QStringLiteral("Check again"));
}

TEST(VudavMuseUpdateSection, EachWayACheckOrAnUpdateEndsIsWorded)
{
    UpdateSectionFixture f;
    // The channel answered a moment ago, by the model's clock, with the installed build.
    f.standIn.channelAnswer(R"({"channel":"stable","version":"1.4.0"})",
                            f.model->clock().now().toQDateTime().toSecsSinceEpoch());
    // Installed and offered builds are both 1.4.0 now, so the same check ends without an offer.
    f.section.check();
    ASSERT_TRUE(f.reaches("upToDate")) << f.section.stateText().toStdString();
    EXPECT_EQ(f.section.stateText(), QStringLiteral("Muse 1.4.0 is the newest on your channel."));
    EXPECT_EQ(f.statusLine(), QStringLiteral("1.4.0 \u00B7 newest"));
    EXPECT_EQ(f.section.checkTitle(), QStringLiteral("Check again"));

    // An update that fails is offered a fresh check, in the danger colour.
    f.standIn.settings("exit=3\n");
    // The update is asked of the model itself, since the check has just left the section with
    // nothing to offer. Even after the command has ended, the section may need the event loop to
    // catch up, hence the further wait for the phase.
    wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(f.reaches("failed"));
    EXPECT_EQ(f.section.stateText(), QStringLiteral("The installer stopped (exit 3): install failed: disk full."));
    EXPECT_EQ(f.section.stateTone(), QStringLiteral("danger"));
    EXPECT_EQ(f.section.checkTitle(), QStringLiteral("Try again"));
    EXPECT_EQ(f.statusLine(), QStringLiteral("update failed"));

    // Stopped while it runs, the section is back where it started.
    f.standIn.settings("sleep=30\n");
    // The future is kept instead of waited for: the update must still be running when stop() is
    // called, and the test then checks that the command itself ends, not only the phase.
    auto running = f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create());
    ASSERT_TRUE(f.reaches("updating"));
    EXPECT_EQ(f.section.checkTitle(), QString());
    f.section.stop();
    ASSERT_TRUE(f.reaches("idle", 20000));
    ASSERT_TRUE(spinEventsUntil([&] { return running.isReady(); }, 20000));
    // The failure of the update before is gone as well: a stop leads back to "not checked", not to
    // "update failed".
    EXPECT_EQ(f.statusLine(), QStringLiteral("not checked"));
    EXPECT_EQ(f.section.checkTitle(), QStringLiteral("Check for updates"));

    // A CLI that is not the launcher cannot be checked: the model says why.
    f.model->preferences().setString(QStringLiteral("corvel.museExecutable"), toolPath(QStringLiteral("fake-muse")));
    f.section.check();
    ASSERT_TRUE(f.reaches("unavailable"));
    EXPECT_TRUE(f.section.stateText().startsWith(QStringLiteral("Corvel can't tell which Muse launcher this is")));
    EXPECT_EQ(f.statusLine(), QStringLiteral("could not check"));
    EXPECT_EQ(f.section.checkTitle(), QStringLiteral("Check again"));
}

TEST(VudavMuseUpdateSection, AHostOfAnUntestedProtocolIsWarnedOfInEveryState)
{
    UpdateSectionFixture f;
    EXPECT_EQ(f.section.schemaWarning(), QString()) << "not checked yet: no warning";
    // The override raises the warning before any check has run, and the check that follows has to
    // leave it standing.
    f.model->setMuseSchemaFingerprintOverride(QStringLiteral("sha256:0000000000000000000000000000000000000000"));
    ASSERT_TRUE(f.soon([&] { return !f.section.schemaWarning().isEmpty(); }));
    EXPECT_EQ(f.section.schemaWarning(),
              QStringLiteral("This Muse build speaks a protocol version Corvel wasn't tested with \u2014 turns may behave "
                             "unexpectedly."));
    f.section.check();
    ASSERT_TRUE(f.reaches("available"));
    EXPECT_FALSE(f.section.schemaWarning().isEmpty());
    // The warning blocks nothing.
    EXPECT_TRUE(f.section.actionsEnabled());
}

TEST(VudavMuseUpdateSection, AnUpdateWhoseNewBuildDoesNotStartNeverSaysTheRuntimeReconnected)
{
    UpdateSectionFixture f;
    // The update goes through, but the build it leaves behind cannot serve.
    f.standIn.settings("version=1.5.0\nfake_muse=/nonexistent/fake-muse\n");
    // Shortened because the new build can't start, so a probe of it has nothing to wait for.
    f.model->cliProbeTimeoutSeconds = 5;
    wait(f.model->updateMuseCLI(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(f.reaches("updated")) << f.section.stateText().toStdString();
    ASSERT_FALSE(f.model->runtimeConnected());
    // No check ran first here, and the text names the new build alone. In the first test, which
    // did check, it gives both the old and the new one.
    EXPECT_EQ(f.section.stateText(), QStringLiteral("Updated to Muse 1.5.0."));

    // Once a host of the new build is live, the section says so.
    f.standIn.settings("version=1.5.0\n");
    // With the fake_muse line left out the launcher can serve again, and refreshing the models
    // brings a host up.
    wait(f.model->refreshRuntimeModels());
    ASSERT_TRUE(f.model->runtimeConnected()) << f.model->runtimeError().value_or(QString()).toStdString();
    // The runtime can be connected a moment before the section has reworded its text, so the
    // ending is polled for before the full sentence is compared.
    ASSERT_TRUE(f.soon([&] { return f.section.stateText().endsWith(QLatin1String("reconnected.")); }))
            << f.section.stateText().toStdString();
    EXPECT_EQ(f.section.stateText(), QStringLiteral("Updated to Muse 1.5.0. The runtime reconnected."));
}
