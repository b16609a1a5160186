/*
 * Judges whether a store file's declared version is above the supported one. RecordStoreCore asks
 * twice: decode() while loading, and write() through refuseNewerFileOnDisk(), which reads the file
 * again just before replacing it. A newer version ends either path with NewerSchemaError.
 */
#include "core/store/RecordStoreCore.h"

#include <cmath>
#include <limits>

namespace corvel {

std::optional<qint64> newerSchemaVersion(const Json &version, qint64 supported)
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    // Tested first because is_number_integer() also holds for unsigned values, and 2^63 would not
    // fit a qint64.
    if (version.is_number_unsigned()) {
        const quint64 value = version.get<quint64>();
        if (value > quint64(std::max<qint64>(supported, 0)))
            return value > quint64(largest) ? largest : qint64(value);
        return std::nullopt;
    }
    if (version.is_number_integer()) {
        const qint64 value = version.get<qint64>();
        return value > supported ? std::optional<qint64>(value) : std::nullopt;
    }
    if (version.is_number_float()) {
        const double value = version.get<double>();
        // NaN compares false and stays unread; infinity is as new as it gets.
        if (!(value > double(supported)))
            return std::nullopt;
        // Rounding up keeps 1.5 from being reported as the supported 1. The limit lies just under
        // 2^63, where the cast would overflow.
        const double whole = std::ceil(value);
        return whole >= 9.2e18 ? largest : qint64(whole);
    }
    return std::nullopt;
}

void refuseNewerFileOnDisk(const QString &path, qint64 supported)
{
    QByteArray bytes;
    try {
        bytes = files::readFile(path);
    } catch (const PosixError &) {
        return;
    }
    try {
        const Json doc = json::parse(bytes);
        if (doc.is_object()) {
            auto it = doc.find("schemaVersion");
            if (it == doc.end())
                return;
            if (const auto newer = newerSchemaVersion(*it, supported))
                throw NewerSchemaError(*newer);
        }
    } catch (const DecodingError &) {
    }
}

} // namespace corvel
