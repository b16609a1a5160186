#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <optional>

namespace corvel::BundleInfo {

// Keys of the build's information dictionary.
inline constexpr const char shortVersionKey[] = "CFBundleShortVersionString";
inline constexpr const char buildVersionKey[] = "CFBundleVersion";
// The update feed's address and its signing key are UpdateConfiguration's
// feedURLKey and publicKeyKey.

/**
 * The information this build was made with: its version, its build number
 * and, when the build is configured for updates, the update feed and key.
 * Fixed when the executable is compiled (CMake's CORVEL_VERSION,
 * CORVEL_BUILD_NUMBER, CORVEL_UPDATE_FEED_URL and CORVEL_UPDATE_PUBLIC_KEY);
 * the entries that were not given are absent.
 */
QVariantMap infoDictionary();

// "<short> (<build>)", "<short>" without a build, "unknown" without a short
// version; an entry counts only when it is text.
QString appVersionString(const std::optional<QVariantMap> &info);
QString appVersionString();

} // namespace corvel::BundleInfo
