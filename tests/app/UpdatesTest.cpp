#include "app/AppUpdater.h"
#include "app/BundleInfo.h"
#include "app/CorvelUpdatesManager.h"
#include "app/FeedUpdater.h"
#include "ui/settings/UpdateSettingsBridge.h"

#include "core/util/Clock.h"
#include "model/AppNotifications.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace std::chrono_literals;

namespace {

const QString kFeed = QLatin1String(UpdateConfiguration::feedURLKey);
const QString kKey = QLatin1String(UpdateConfiguration::publicKeyKey);
const QString kGoodKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());

class ScriptedUpdater : public AppUpdater
{
public:
    bool canCheck = true;
    bool autoChecks = true;
    bool autoDownloads = false;
    int checksStarted = 0;

    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecks() const override { return autoChecks; }
    void setAutomaticallyChecks(bool v) override
    {
        autoChecks = v;
        Q_EMIT automaticallyChecksChanged(v);
    }
    bool automaticallyDownloads() const override { return autoDownloads; }
    void setAutomaticallyDownloads(bool v) override
    {
        autoDownloads = v;
        Q_EMIT automaticallyDownloadsChanged(v);
    }
    std::optional<Date> lastCheckDate() const override { return std::nullopt; }
    void checkForUpdates() override { ++checksStarted; }
};

class RecordedNotices : public UpdateNotices
{
public:
    QStringList posted;
    int removed = 0;
    void post(const QString &title, const QString &body) override { posted << title + QStringLiteral(" / ") + body; }
    void removeDelivered() override { ++removed; }
};

class UpdatesManagerTest : public testing::Test
{
protected:
    UpdatesManagerTest()
    {
        CorvelUpdatesManager::Services s;
        s.updater = &updater;
        s.bridge = &bridge;
        s.notifications = &center;
        s.notices = &notices;
        s.clock = &clock;
        s.applicationIsActive = [this] { return active; };
        manager = std::make_unique<CorvelUpdatesManager>(s);
        manager->performSetup();
    }

    ScriptedUpdater updater;
    UpdateSettingsBridge bridge;
    AppNotificationCenter center;
    RecordedNotices notices;
    ManualClock clock;
    bool active = true;
    std::unique_ptr<CorvelUpdatesManager> manager;
};

} // namespace

TEST(UpdateConfigurationTest, StatusSentences)
{
    UpdateSettingsBridge bridge;
    using UpdateConfiguration::updatesEffectiveStatus;
    EXPECT_EQ(updatesEffectiveStatus(bridge, std::nullopt), QStringLiteral("Updates are not configured for this build."));
    EXPECT_EQ(updatesEffectiveStatus(bridge, BundleInfo::infoDictionary()),
              QStringLiteral("Updates are not configured for this build."));
    QVariantMap info{ { kFeed, QStringLiteral(" https://updates.example.org/feed.json\n") } };
    EXPECT_EQ(updatesEffectiveStatus(bridge, info),
              QStringLiteral("Updates are misconfigured (feed without key) — no checks will run."));
    info.insert(kKey, kGoodKey);
    EXPECT_TRUE(UpdateConfiguration::updatesConfigured(info));
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Update checks are currently unavailable."));
    bridge.setConfigured(true);
    bridge.setCheckInProgress(true);
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Checking for updates…"));
    bridge.setCheckInProgress(false);
    bridge.setLastCheckError(QStringLiteral("offline"));
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Last update check failed (offline)."));
    bridge.setLastCheckError(std::nullopt);
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Update checks are currently unavailable."));
    bridge.setCanCheckForUpdates(true);
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Automatic update checks are off."));
    EXPECT_TRUE(UpdateConfiguration::updatesMenuEnabled(bridge, info));
    bridge.setAutomaticallyChecksField(true);
    EXPECT_EQ(updatesEffectiveStatus(bridge, info), QStringLiteral("Automatic update checks are on."));
}

TEST(UpdateConfigurationTest, FeedAndKeyMustBeUsable)
{
    for (const char *feed : { "", "   ", "ftp://example.org/feed", "https://", "not a url", "file:///feed.json" })
        EXPECT_FALSE(UpdateConfiguration::updatesFeedURL(QVariantMap{ { kFeed, QString::fromLatin1(feed) } })) << feed;
    EXPECT_TRUE(UpdateConfiguration::updatesFeedURL(QVariantMap{ { kFeed, QStringLiteral("HTTP://example.org/f") } }));
    EXPECT_FALSE(UpdateConfiguration::updatesPublicKey(QVariantMap{ { kKey, QString::fromLatin1(QByteArray(31, 'k').toBase64()) } }));
    EXPECT_FALSE(UpdateConfiguration::updatesPublicKey(QVariantMap{ { kKey, QStringLiteral("!!!notbase64") } }));
    EXPECT_TRUE(UpdateConfiguration::updatesPublicKey(QVariantMap{ { kKey, QStringLiteral("  ") + kGoodKey } }));
}

TEST_F(UpdatesManagerTest, SetupMirrorsTheUpdaterAndCarriesTheSwitchesBack)
{
    EXPECT_TRUE(bridge.configured());
    EXPECT_TRUE(bridge.canCheckForUpdates());
    EXPECT_TRUE(bridge.automaticallyChecks());
    bridge.setAutomaticallyDownloads(true);
    EXPECT_TRUE(updater.autoDownloads);
    bridge.setAutomaticallyChecks(false);
    EXPECT_FALSE(updater.autoChecks);
    updater.canCheck = false;
    Q_EMIT updater.canCheckForUpdatesChanged(false);
    EXPECT_FALSE(bridge.canCheckForUpdates());
}

TEST_F(UpdatesManagerTest, MenuRequestsStartOneCheckAtATime)
{
    center.post(AppNotification::corvelCheckUpdates);
    EXPECT_EQ(updater.checksStarted, 1);
    EXPECT_TRUE(bridge.checkInProgress());
    // A second request within the check clears the mark and starts nothing.
    center.post(AppNotification::corvelCheckUpdates);
    EXPECT_EQ(updater.checksStarted, 1);
    EXPECT_FALSE(bridge.checkInProgress());

    updater.canCheck = false;
    bridge.setCheckInProgress(true);
    manager->checkForUpdates();
    EXPECT_EQ(updater.checksStarted, 1);
    EXPECT_FALSE(bridge.checkInProgress());
}

TEST_F(UpdatesManagerTest, OurOwnNoUpdateAndCancelAreNotFailures)
{
    const QString own = QString::fromLatin1(UpdateError::ownDomain);
    struct Case
    {
        UpdateError error;
        std::optional<QString> shown;
    };
    for (const Case &c : { Case{ { own, UpdateError::noUpdateFound, QStringLiteral("up to date") }, std::nullopt },
                           Case{ { own, UpdateError::userCancelled, QStringLiteral("cancelled") }, std::nullopt },
                           Case{ { own, 2001, QStringLiteral("Host not found") }, QStringLiteral("Host not found") },
                           Case{ { QStringLiteral("other"), 1001, QStringLiteral("other 1001") }, QStringLiteral("other 1001") } }) {
        manager->checkForUpdates();
        ASSERT_TRUE(bridge.checkInProgress());
        Q_EMIT updater.updateCycleFailed(c.error);
        EXPECT_FALSE(bridge.checkInProgress());
        EXPECT_EQ(bridge.lastCheckError(), c.shown) << c.error.localizedDescription.toStdString();
    }
    manager->checkForUpdates();
    Q_EMIT updater.aborted({ own, 3, QStringLiteral("aborted") });
    EXPECT_EQ(bridge.lastCheckError(), QStringLiteral("aborted"));
    manager->checkForUpdates();
    EXPECT_EQ(bridge.lastCheckError(), std::nullopt);
    Q_EMIT updater.updateCycleFinished();
    EXPECT_FALSE(bridge.checkInProgress());
}

TEST_F(UpdatesManagerTest, WatchdogClearsOnlyTheLatestChecksMark)
{
    manager->checkForUpdates();
    clock.advance(30s);
    Q_EMIT updater.updateCycleFinished();
    manager->checkForUpdates();
    ASSERT_TRUE(bridge.checkInProgress());
    clock.advance(30s); // the first check's watchdog falls due: not its check any more
    EXPECT_TRUE(bridge.checkInProgress());
    clock.advance(30s);
    EXPECT_FALSE(bridge.checkInProgress());
}

TEST_F(UpdatesManagerTest, NoticeOnlyForUpdatesTheUserDidNotAskAbout)
{
    Q_EMIT updater.willShowUpdate(QStringLiteral("2.0.0"), true);
    EXPECT_TRUE(notices.posted.isEmpty());
    Q_EMIT updater.willShowUpdate(QStringLiteral("2.0.0"), false);
    EXPECT_EQ(notices.posted, QStringList{ QStringLiteral("A new update is available / Version 2.0.0 is now available") });
    Q_EMIT updater.userGaveAttention();
    EXPECT_EQ(notices.removed, 1);

    EXPECT_TRUE(manager->shouldShowScheduledUpdate(true));
    EXPECT_FALSE(manager->shouldShowScheduledUpdate(false));
    active = false;
    EXPECT_FALSE(manager->shouldShowScheduledUpdate(true));
}

TEST(FeedUpdaterTest, ComparesDottedVersions)
{
    EXPECT_TRUE(FeedUpdater::isNewer(QStringLiteral("0.2.0"), QStringLiteral("0.1.9")));
    EXPECT_TRUE(FeedUpdater::isNewer(QStringLiteral("1.0.1"), QStringLiteral("1.0")));
    EXPECT_FALSE(FeedUpdater::isNewer(QStringLiteral("1.0.0"), QStringLiteral("1.0")));
    EXPECT_FALSE(FeedUpdater::isNewer(QStringLiteral("0.9"), QStringLiteral("0.10")));
    EXPECT_FALSE(FeedUpdater::isNewer(QStringLiteral("1.x"), QStringLiteral("0.1")));
}

TEST(UpdateConfigurationTest, EffectiveStateOrderAndFailureFilter)
{
    using namespace UpdateConfiguration;
    const QVariantMap info{ { kFeed, QStringLiteral("https://updates.example.org/feed.json") }, { kKey, kGoodKey } };
    // A running check wins over a stored error; an empty error still reads as one.
    EXPECT_EQ(updatesEffectiveState(info, true, true, true, true, QStringLiteral("offline")), UpdateEffectiveState::checking);
    EXPECT_EQ(updatesEffectiveStateSentence(updatesEffectiveState(info, true, true, true, false, QString()), QString()),
              QStringLiteral("Last update check failed ()."));
    EXPECT_EQ(updatesEffectiveState(info, false, true, true, false, std::nullopt), UpdateEffectiveState::unavailable);
    EXPECT_EQ(updatesEffectiveState(std::nullopt, true, true, true, false, std::nullopt), UpdateEffectiveState::unconfigured);
    EXPECT_EQ(updatesStatus(info), QStringLiteral("Automatic update checks are on."));
    EXPECT_FALSE(updatesMenuEnabled(info, false, true, false));
    EXPECT_TRUE(updatesMenuEnabled(info, true, true, false));
    EXPECT_FALSE(updatesManualCheckShouldStart(true, true));

    const QString own = QString::fromLatin1(UpdateError::ownDomain);
    EXPECT_EQ(updateCheckFailure(own, 1001, QStringLiteral("none")), std::nullopt);
    EXPECT_EQ(updateCheckFailure(own, 4007, QStringLiteral("cancelled")), std::nullopt);
    EXPECT_EQ(updateCheckFailure(QStringLiteral("other"), 1001, QStringLiteral("boom")), QStringLiteral("boom"));
    EXPECT_EQ(updateCheckFailure(own, 2, QStringLiteral("bad signature")), QStringLiteral("bad signature"));
}
