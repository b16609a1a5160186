#pragma once

#include "core/util/Date.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <functional>
#include <optional>

namespace corvel {

/**
 * The observable mirror of the update layer's state, read by the settings
 * screen and the menu and written only on the main thread by the update
 * manager. Starts with every flag false, no date, no error and no callbacks.
 * Each setter notifies only on a change.
 */
class UpdateSettingsBridge : public QObject
{
    Q_OBJECT
    /** @brief The update manager was set up. */
    Q_PROPERTY(bool configured READ configured NOTIFY changed)
    /** @brief The updater can start a check now. */
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY changed)
    /** @brief Automatic checks are on. */
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks NOTIFY changed)
    /** @brief Automatic downloads are on. */
    Q_PROPERTY(bool automaticallyDownloads READ automaticallyDownloads NOTIFY changed)
    /** @brief A check runs. */
    Q_PROPERTY(bool checkInProgress READ checkInProgress NOTIFY changed)
    /** @brief The last check's failure, empty when none. */
    Q_PROPERTY(QString lastCheckError READ lastCheckErrorText NOTIFY changed)

public:
    explicit UpdateSettingsBridge(QObject *parent = nullptr);

    // The one bridge of the process, created on first use.
    static UpdateSettingsBridge &shared();

    bool configured() const { return m_configured; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    bool automaticallyChecks() const { return m_automaticallyChecks; }
    bool automaticallyDownloads() const { return m_automaticallyDownloads; }
    const std::optional<Date> &lastCheckDate() const { return m_lastCheckDate; }
    bool checkInProgress() const { return m_checkInProgress; }
    const std::optional<QString> &lastCheckError() const { return m_lastCheckError; }
    QString lastCheckErrorText() const { return m_lastCheckError.value_or(QString()); }

    void setConfigured(bool value);
    void setCanCheckForUpdates(bool value);
    void setAutomaticallyChecksField(bool value);
    void setAutomaticallyDownloadsField(bool value);
    void setLastCheckDate(std::optional<Date> value);
    void setCheckInProgress(bool value);
    void setLastCheckError(std::optional<QString> value);

    // What the settings switches call: store the value, then hand it to the
    // updater through the installed callback.
    void setAutomaticallyChecks(bool value);
    void setAutomaticallyDownloads(bool value);

    std::function<void(bool)> setAutomaticChecks;
    std::function<void(bool)> setAutomaticDownloads;

    // "Never", or the last check's date in the short local form.
    QString lastCheckString() const;

Q_SIGNALS:
    void changed();

private:
    template<typename T>
    void assign(T &field, T value);

    bool m_configured = false;
    bool m_canCheckForUpdates = false;
    bool m_automaticallyChecks = false;
    bool m_automaticallyDownloads = false;
    std::optional<Date> m_lastCheckDate;
    bool m_checkInProgress = false;
    std::optional<QString> m_lastCheckError;
};

/**
 * Whether and how this build updates itself, read from its information
 * dictionary (BundleInfo) and the bridge.
 */
namespace UpdateConfiguration {

// The information dictionary's entries for the update feed's address and the
// key its releases are signed with.
inline constexpr const char feedURLKey[] = "CorvelUpdateFeedURL";
inline constexpr const char publicKeyKey[] = "CorvelUpdatePublicEDKey";

// The feed address: non-empty after trimming, an http or https URL with a host.
std::optional<QString> updatesFeedURL(const std::optional<QVariantMap> &info);
// The release-signing key: trimmed, non-empty, 32 bytes once Base64-decoded.
std::optional<QString> updatesPublicKey(const std::optional<QVariantMap> &info);
bool updatesConfigured(const std::optional<QVariantMap> &info);
bool updatesMenuEnabled(const UpdateSettingsBridge &bridge, const std::optional<QVariantMap> &info);
// The one sentence the settings screen shows about updates.
QString updatesEffectiveStatus(const UpdateSettingsBridge &bridge, const std::optional<QVariantMap> &info);

enum class UpdateEffectiveState { unconfigured, misconfigured, unavailable, checking, failed, enabled, disabled };

// The state behind updatesEffectiveStatus, from the bridge's values.
UpdateEffectiveState updatesEffectiveState(const std::optional<QVariantMap> &info, bool bridgeConfigured, bool canCheck,
                                           bool automaticallyChecks, bool checkInProgress,
                                           const std::optional<QString> &lastCheckError);
QString updatesEffectiveStateSentence(UpdateEffectiveState state, const std::optional<QString> &lastCheckError);
// From the information dictionary alone.
QString updatesStatus(const std::optional<QVariantMap> &info);
bool updatesMenuEnabled(const std::optional<QVariantMap> &info, bool bridgeConfigured, bool canCheck, bool checkInProgress);
bool updatesManualCheckShouldStart(bool canCheck, bool checkInProgress);

} // namespace UpdateConfiguration
} // namespace corvel
