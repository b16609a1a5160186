#pragma once

#include "core/util/Date.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// A failed or aborted update cycle, in the update layer's own terms.
struct UpdateError
{
    static constexpr const char *ownDomain = "dev.corvel.update";
    // Outcomes of our own domain that are not failures to report.
    static constexpr int noUpdateFound = 1001;
    static constexpr int userCancelled = 4007;

    QString domain;
    int code = 0;
    QString localizedDescription;
};

/**
 * The update layer the application links against: one updater with its
 * settings, its schedule of checks and its announcements. The manager
 * (CorvelUpdatesManager) is the only code that talks to it.
 */
class AppUpdater : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool value) = 0;
    virtual bool automaticallyDownloads() const = 0;
    virtual void setAutomaticallyDownloads(bool value) = 0;
    virtual std::optional<Date> lastCheckDate() const = 0;
    // A check the user asked for.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool value);
    void automaticallyChecksChanged(bool value);
    void automaticallyDownloadsChanged(bool value);
    void lastCheckDateChanged(std::optional<corvel::Date> value);

    // The end of an update cycle, with or without an error.
    void updateCycleFinished();
    void updateCycleFailed(const corvel::UpdateError &error);
    void aborted(const corvel::UpdateError &error);
    // An update is about to be announced.
    void willShowUpdate(const QString &displayVersion, bool userInitiated);
    // The user gave the announced update their attention.
    void userGaveAttention();
    // The update layer's own answer to a check the user started, for the
    // window to show: an update found, none, or why the check failed.
    void userCheckAnswered(const QString &title, const QString &detail);
};

namespace UpdateConfiguration {

// The sentence a failed check leaves, or none for the update layer's own
// "nothing new" and "cancelled by the user".
std::optional<QString> updateCheckFailure(const QString &domain, int code, const QString &message);
// The user-info key, set to true, on the notice about a new build.
inline const QString updateNoticeInfoKey = QStringLiteral("corvelUpdateAvailable");

} // namespace UpdateConfiguration

} // namespace corvel
