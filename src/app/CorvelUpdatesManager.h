#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <chrono>
#include <functional>

namespace corvel {

class AppNotificationCenter;
class AppUpdater;
class Clock;
class UpdateSettingsBridge;
struct UpdateError;

// The user notifications of the update notice.
class UpdateNotices
{
public:
    virtual ~UpdateNotices() = default;
    // Title "A new update is available", body "Version <v> is now available";
    // a new notice replaces the last one.
    virtual void post(const QString &title, const QString &body) = 0;
    // Removes the delivered notice, if any.
    virtual void removeDelivered() = 0;
};

/**
 * The application's side of the update layer: starts the updater, mirrors
 * its state into the bridge on the main thread, carries the settings
 * switches back, runs a check when the menu asks for one (with a watchdog on
 * the in-progress mark) and posts a notice for an update the user did not
 * ask about. Created only when the build is configured for updates.
 */
class CorvelUpdatesManager : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds checkWatchdog{ 60 };
    static constexpr const char *noticeIdentifier = "corvel.appUpdate";

    struct Services
    {
        AppUpdater *updater = nullptr;
        UpdateSettingsBridge *bridge = nullptr;      // UpdateSettingsBridge::shared() when absent
        AppNotificationCenter *notifications = nullptr; // the default centre when absent
        UpdateNotices *notices = nullptr;
        Clock *clock = nullptr;                     // Clock::system() when absent
        std::function<bool()> applicationIsActive;
    };

    explicit CorvelUpdatesManager(Services services, QObject *parent = nullptr);

    // Once, on the main thread: bridge configured and synced, subscriptions,
    // switch callbacks and the check-updates observer.
    void performSetup();
    void syncToBridge(UpdateSettingsBridge &bridge);
    void checkForUpdates();
    void postUpdateNotice(const QString &version);
    qint64 checkSequence() const { return m_checkSequence; }

    // The updater's questions.
    bool supportsGentleScheduledUpdateReminders() const { return true; }
    bool shouldShowScheduledUpdate(bool immediateFocus) const;

private:
    void finishCycle(const UpdateError *error);
    // Runs on the main thread: at once when already there, else queued.
    void onMain(std::function<void()> work);

    Services m_services;
    bool m_observing = false;
    qint64 m_checkSequence = 0;
};

} // namespace corvel
