/*
 * Gathers the values the build was compiled with into a map and turns such a map into the version
 * text shown to people. The overload without arguments passes the freshly built map to the one
 * that takes a map, so both follow the same fallbacks.
 */
#include "app/BundleInfo.h"

#include "ui/settings/UpdateSettingsBridge.h"

namespace corvel::BundleInfo {

QVariantMap infoDictionary()
{
    QVariantMap info;
#ifdef CORVEL_VERSION
    info.insert(QLatin1String(shortVersionKey), QStringLiteral(CORVEL_VERSION));
#endif
#ifdef CORVEL_BUILD_NUMBER
    // Defined but empty counts as not given: no entry is made, and the version text then leaves
    // out the parentheses.
    if (QStringLiteral(CORVEL_BUILD_NUMBER).size() > 0)
        info.insert(QLatin1String(buildVersionKey), QStringLiteral(CORVEL_BUILD_NUMBER));
#endif
#ifdef CORVEL_UPDATE_FEED_URL
    if (QStringLiteral(CORVEL_UPDATE_FEED_URL).size() > 0)
        info.insert(QLatin1String(UpdateConfiguration::feedURLKey), QStringLiteral(CORVEL_UPDATE_FEED_URL));
#endif
#ifdef CORVEL_UPDATE_PUBLIC_KEY
    if (QStringLiteral(CORVEL_UPDATE_PUBLIC_KEY).size() > 0)
        info.insert(QLatin1String(UpdateConfiguration::publicKeyKey), QStringLiteral(CORVEL_UPDATE_PUBLIC_KEY));
#endif
    return info;
}

QString appVersionString(const std::optional<QVariantMap> &info)
{
    if (!info)
        return QStringLiteral("unknown");
    const QVariant shortVersion = info->value(QLatin1String(shortVersionKey));
    const QVariant build = info->value(QLatin1String(buildVersionKey));
    // A missing key yields an invalid QVariant, whose type is not QString, so absent and non-text
    // entries end here alike. With "1.4" and "212" the result is "1.4 (212)"; with 212 stored as a
    // number it is "1.4".
    if (shortVersion.typeId() != QMetaType::QString)
        return QStringLiteral("unknown");
    if (build.typeId() != QMetaType::QString)
        return shortVersion.toString();
    return shortVersion.toString() + QStringLiteral(" (") + build.toString() + QLatin1Char(')');
}

QString appVersionString()
{
    return appVersionString(infoDictionary());
}

} // namespace corvel::BundleInfo
