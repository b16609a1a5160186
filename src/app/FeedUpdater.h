#pragma once

#include "app/AppUpdater.h"
#include "core/util/Clock.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkReply>

class QNetworkAccessManager;

namespace corvel {

class PreferenceStore;

/**
 * Our update layer: reads a small JSON feed ({"version": "1.4.0"}) over HTTP
 * and announces a newer version than the running one. It only reports:
 * nothing is ever downloaded, unpacked or run; installing stays with the
 * package manager that installed Corvel. "No newer version" ends the cycle
 * with the noUpdateFound outcome of our own domain.
 *
 * A check the user started always ends with an answer to show
 * (userCheckAnswered): the update found, which counts as the user's
 * attention to it, none newer, or the failure.
 *
 * Automatic checks run once a day while switched on, counted from the last
 * check of any launch ("corvel.updates.lastCheckDate"), so a launch that
 * finds a day gone by checks at once; both switches are kept in the
 * preferences ("corvel.updates.automaticChecks",
 * "corvel.updates.automaticDownloads").
 */
class FeedUpdater : public AppUpdater
{
    Q_OBJECT

public:
    // The days between automatic checks are told by clock.
    FeedUpdater(QUrl feed, QString currentVersion, PreferenceStore &preferences, Clock &clock, QObject *parent = nullptr);
    ~FeedUpdater() override;

    bool canCheckForUpdates() const override { return !m_reply; }
    bool automaticallyChecks() const override;
    void setAutomaticallyChecks(bool value) override;
    bool automaticallyDownloads() const override;
    void setAutomaticallyDownloads(bool value) override;
    std::optional<Date> lastCheckDate() const override { return m_lastCheckDate; }
    void checkForUpdates() override { startCheck(true); }

    // True when `candidate` is a later dotted version than `current`.
    static bool isNewer(const QString &candidate, const QString &current);

private:
    void startCheck(bool userInitiated);
    void finish(QNetworkReply *reply, bool userInitiated);
    // Sets the next automatic check a day after the last one (at once when
    // that day is over), or none while they are switched off.
    void scheduleAutomaticCheck();
    // Waits one step towards the automatic check, then checks or waits on.
    void armAutomaticStep();
    // Runs action on the main thread once the clock has let seconds pass,
    // unless the updater is gone by then.
    Clock::TimerId onMainThreadAfter(double seconds, std::function<void()> action);
    // Seconds until the automatic check falls due, by whichever of the wall
    // clock and the monotonic deadline says so first.
    double automaticCheckWait() const;
    // By the wall clock; a whole interval when there was none.
    double secondsSinceLastCheck() const;

    QUrl m_feed;
    QString m_currentVersion;
    PreferenceStore &m_preferences;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    Clock &m_clock;
    Clock::TimerId m_automaticCheck = 0;
    // Why the check under way was ended here, when it was.
    enum class Stop { none, tooLarge, timedOut };
    Stop m_stop = Stop::none;
    Clock::TimerId m_checkDeadline = 0;
    std::chrono::steady_clock::time_point m_automaticDeadline;
    std::optional<Date> m_lastCheckDate;
};

} // namespace corvel
