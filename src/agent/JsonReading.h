#pragma once

// Lenient reading of the host's JSON objects: a key counts only when its value
// has the expected JSON type; anything else reads as absent and is never an
// error, so one odd field never costs a whole record.

#include "core/json/Json.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

namespace corvel::jsonread {

inline const Json *member(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline QString toQString(const Json &value)
{
    const auto &s = value.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

inline std::optional<QString> string(const Json &object, std::string_view key)
{
    const Json *v = member(object, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return toQString(*v);
}

// A number with an integral value in the signed 64-bit range; 12.0 counts,
// 12.5 does not, and booleans are never numbers.
inline std::optional<qint64> integer(const Json &value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return qint64(value.get<std::int64_t>());
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

inline std::optional<qint64> integer(const Json &object, std::string_view key)
{
    const Json *v = member(object, key);
    return v ? integer(*v) : std::nullopt;
}

inline std::optional<bool> boolean(const Json &object, std::string_view key)
{
    const Json *v = member(object, key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

inline const Json *object(const Json &parent, std::string_view key)
{
    const Json *v = member(parent, key);
    return v && v->is_object() ? v : nullptr;
}

inline const Json *array(const Json &parent, std::string_view key)
{
    const Json *v = member(parent, key);
    return v && v->is_array() ? v : nullptr;
}

// An array whose every element is an object; one element of another kind
// makes the whole list absent.
inline const Json *arrayOfObjects(const Json &parent, std::string_view key)
{
    const Json *v = array(parent, key);
    if (!v)
        return nullptr;
    for (const auto &e : *v)
        if (!e.is_object())
            return nullptr;
    return v;
}

// An array whose every element is a string, else absent as a whole.
inline std::optional<QStringList> stringList(const Json &parent, std::string_view key)
{
    const Json *v = array(parent, key);
    if (!v)
        return std::nullopt;
    QStringList out;
    out.reserve(qsizetype(v->size()));
    for (const auto &e : *v) {
        if (!e.is_string())
            return std::nullopt;
        out.append(toQString(e));
    }
    return out;
}

inline std::string utf8(const QString &s)
{
    return s.toStdString();
}

} // namespace corvel::jsonread
