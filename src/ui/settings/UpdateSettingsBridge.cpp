#include "ui/settings/UpdateSettingsBridge.h"

#include "core/util/Text.h"

#include <QtCore/QLocale>
#include <QtCore/QUrl>

namespace corvel {

UpdateSettingsBridge::UpdateSettingsBridge(QObject *parent) : QObject(parent) { }

UpdateSettingsBridge &UpdateSettingsBridge::shared()
{
    static UpdateSettingsBridge bridge;
    return bridge;
}

template<typename T>
void UpdateSettingsBridge::assign(T &field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT changed();
}

void UpdateSettingsBridge::setConfigured(bool value) { assign(m_configured, value); }
void UpdateSettingsBridge::setCanCheckForUpdates(bool value) { assign(m_canCheckForUpdates, value); }
void UpdateSettingsBridge::setAutomaticallyChecksField(bool value) { assign(m_automaticallyChecks, value); }
void UpdateSettingsBridge::setAutomaticallyDownloadsField(bool value) { assign(m_automaticallyDownloads, value); }
void UpdateSettingsBridge::setLastCheckDate(std::optional<Date> value) { assign(m_lastCheckDate, std::move(value)); }
void UpdateSettingsBridge::setCheckInProgress(bool value) { assign(m_checkInProgress, value); }
void UpdateSettingsBridge::setLastCheckError(std::optional<QString> value) { assign(m_lastCheckError, std::move(value)); }

void UpdateSettingsBridge::setAutomaticallyChecks(bool value)
{
    setAutomaticallyChecksField(value);
    if (setAutomaticChecks)
        setAutomaticChecks(value);
}

void UpdateSettingsBridge::setAutomaticallyDownloads(bool value)
{
    setAutomaticallyDownloadsField(value);
    if (setAutomaticDownloads)
        setAutomaticDownloads(value);
}

QString UpdateSettingsBridge::lastCheckString() const
{
    if (!m_lastCheckDate)
        return QStringLiteral("Never");
    return QLocale().toString(m_lastCheckDate->toQDateTime().toLocalTime(), QLocale::ShortFormat);
}

namespace UpdateConfiguration {

namespace {

std::optional<QString> updateInfoText(const std::optional<QVariantMap> &info, const char *key)
{
    if (!info)
        return std::nullopt;
    const QVariant value = info->value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString trimmed = text::trimmed(value.toString());
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

std::optional<QString> updatesFeedURL(const std::optional<QVariantMap> &info)
{
    const auto text = updateInfoText(info, feedURLKey);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return std::nullopt;
    return *text;
}

std::optional<QString> updatesPublicKey(const std::optional<QVariantMap> &info)
{
    const auto text = updateInfoText(info, publicKeyKey);
    if (!text)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32)
        return std::nullopt;
    return *text;
}

bool updatesConfigured(const std::optional<QVariantMap> &info)
{
    return updatesFeedURL(info) && updatesPublicKey(info);
}

bool updatesMenuEnabled(const std::optional<QVariantMap> &info, bool bridgeConfigured, bool canCheck, bool checkInProgress)
{
    return updatesConfigured(info) && bridgeConfigured && canCheck && !checkInProgress;
}

bool updatesMenuEnabled(const UpdateSettingsBridge &bridge, const std::optional<QVariantMap> &info)
{
    return updatesMenuEnabled(info, bridge.configured(), bridge.canCheckForUpdates(), bridge.checkInProgress());
}

UpdateEffectiveState updatesEffectiveState(const std::optional<QVariantMap> &info, bool bridgeConfigured, bool canCheck,
                                           bool automaticallyChecks, bool checkInProgress,
                                           const std::optional<QString> &lastCheckError)
{
    if (!updatesFeedURL(info))
        return UpdateEffectiveState::unconfigured;
    if (!updatesPublicKey(info))
        return UpdateEffectiveState::misconfigured;
    if (!bridgeConfigured)
        return UpdateEffectiveState::unavailable;
    if (checkInProgress)
        return UpdateEffectiveState::checking;
    if (lastCheckError)
        return UpdateEffectiveState::failed;
    if (!canCheck)
        return UpdateEffectiveState::unavailable;
    return automaticallyChecks ? UpdateEffectiveState::enabled : UpdateEffectiveState::disabled;
}

QString updatesEffectiveStateSentence(UpdateEffectiveState state, const std::optional<QString> &lastCheckError)
{
    switch (state) {
    case UpdateEffectiveState::unconfigured:
        return QStringLiteral("Updates are not configured for this build.");
    case UpdateEffectiveState::misconfigured:
        return QStringLiteral("Updates are misconfigured (feed without key) — no checks will run.");
    case UpdateEffectiveState::unavailable:
        return QStringLiteral("Update checks are currently unavailable.");
    case UpdateEffectiveState::checking:
        return QStringLiteral("Checking for updates…");
    case UpdateEffectiveState::failed:
        return QStringLiteral("Last update check failed (") + lastCheckError.value_or(QString()) + QStringLiteral(").");
    case UpdateEffectiveState::enabled:
        return QStringLiteral("Automatic update checks are on.");
    case UpdateEffectiveState::disabled:
        return QStringLiteral("Automatic update checks are off.");
    }
    return QString();
}

QString updatesEffectiveStatus(const UpdateSettingsBridge &bridge, const std::optional<QVariantMap> &info)
{
    return updatesEffectiveStateSentence(updatesEffectiveState(info, bridge.configured(), bridge.canCheckForUpdates(),
                                                               bridge.automaticallyChecks(), bridge.checkInProgress(),
                                                               bridge.lastCheckError()),
                                         bridge.lastCheckError());
}

QString updatesStatus(const std::optional<QVariantMap> &info)
{
    if (!updatesFeedURL(info))
        return QStringLiteral("Updates are not configured for this build.");
    if (!updatesPublicKey(info))
        return QStringLiteral("Updates are misconfigured (feed without key) — no checks will run.");
    return QStringLiteral("Automatic update checks are on.");
}

bool updatesManualCheckShouldStart(bool canCheck, bool checkInProgress)
{
    return canCheck && !checkInProgress;
}
} // namespace UpdateConfiguration
} // namespace corvel
