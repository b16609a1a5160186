#pragma once

// The one JSON form of every record and store file:
//  - compact output, keys as they come, "/" written as "\/", other text as UTF-8;
//  - UUIDs as upper-case hyphenated text (lower case accepted on reading);
//  - dates as seconds since 2001-01-01 00:00:00 UTC, a double that round-trips exactly;
//  - an absent optional field is left out, and null reads as absent;
//  - 64-bit integers kept exactly.

#include "core/util/Date.h"
#include "core/util/Errors.h"
#include "core/util/Uuid.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvel {

// Objects keep their keys in insertion order so that a record writes its
// fields in a stable, readable order.
using Json = nlohmann::ordered_json;

namespace json {

// Serialises compactly with "/" escaped. Throws DecodingError for text that is
// not valid UTF-8.
std::string encode(const Json &value);
QByteArray encodeBytes(const Json &value);
// Same as encode, with object keys sorted at every level.
std::string encodeSorted(const Json &value);

// Copying, comparing or writing a value recurses once per level of it: a
// file nested a million levels deep, valid as it is, would run the stack out
// wherever it went. Nothing Corvel or the agent writes comes near this
// bound, and a document past it is refused as one that does not read.
inline constexpr int deepestNesting = 10000;

// Parses a whole document; trailing garbage, invalid UTF-8 and empty input
// are errors, and so is a document nested deeper than deepestNesting.
Json parse(std::string_view bytes);
Json parse(const QByteArray &bytes);

// Why bytes the library's reader refused are no document, naming only where
// they break ("not valid JSON at line 2, column 14", counted in characters).
// The reader's own message quotes the text it read last, which in a file
// holding a credential is a piece of the credential.
QString refusal(const nlohmann::json::exception &error, std::string_view bytes);

// Reading helpers. Each names the key in its error so a bad file says where it broke.
const Json &require(const Json &object, std::string_view key);
void requireObject(const Json &value, std::string_view what);

template<typename T>
T get(const Json &object, std::string_view key);

template<typename T>
std::optional<T> getOptional(const Json &object, std::string_view key);

template<typename T>
void putOptional(Json &object, std::string_view key, const std::optional<T> &value)
{
    if (value)
        object[std::string(key)] = *value;
}

// An enumeration backed by text: table lookup both ways, unknown text is an error.
template<typename E, size_t N>
struct EnumTable
{
    std::pair<E, std::string_view> entries[N];

    std::string_view text(E value) const
    {
        for (const auto &[e, t] : entries)
            if (e == value)
                return t;
        return {};
    }
    std::optional<E> value(std::string_view text) const
    {
        for (const auto &[e, t] : entries)
            if (t == text)
                return e;
        return std::nullopt;
    }
    E decode(const Json &j, std::string_view what) const
    {
        if (!j.is_string())
            throw DecodingError(QStringLiteral("%1: expected a string").arg(QString::fromUtf8(what.data(), qsizetype(what.size()))));
        const auto &s = j.get_ref<const std::string &>();
        if (auto v = value(s))
            return *v;
        throw DecodingError(QStringLiteral("%1: unknown value \"%2\"")
                                .arg(QString::fromUtf8(what.data(), qsizetype(what.size())), QString::fromStdString(s)));
    }
};

template<typename E, typename... T>
constexpr auto enumTable(T... pairs)
{
    return EnumTable<E, sizeof...(T)>{ { pairs... } };
}

} // namespace json

// Conversions for the project's value types, found by nlohmann through ADL.
void to_json(Json &j, const Uuid &u);
void from_json(const Json &j, Uuid &u);
void to_json(Json &j, const Date &d);
void from_json(const Json &j, Date &d);

namespace json {

template<typename T>
T get(const Json &object, std::string_view key)
{
    const Json &v = require(object, key);
    try {
        return v.template get<T>();
    } catch (const nlohmann::json::exception &e) {
        throw DecodingError(QStringLiteral("%1: %2").arg(QString::fromUtf8(key.data(), qsizetype(key.size())),
                                                         QString::fromUtf8(e.what())));
    } catch (const DecodingError &e) {
        throw DecodingError(QStringLiteral("%1: %2").arg(QString::fromUtf8(key.data(), qsizetype(key.size())),
                                                         e.description()));
    }
}

template<typename T>
std::optional<T> getOptional(const Json &object, std::string_view key)
{
    if (!object.is_object())
        throw DecodingError(QStringLiteral("expected an object"));
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return get<T>(object, key);
}

// An array value, each element read as a Record; an error names the element
// by `key` ("key[3]: …").
template<typename Record>
QList<Record> decodeArrayValue(const Json &array, std::string_view key)
{
    const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
    if (!array.is_array())
        throw DecodingError(QStringLiteral("%1: expected an array").arg(name));
    QList<Record> list;
    list.reserve(qsizetype(array.size()));
    qsizetype index = 0;
    for (const Json &element : array) {
        try {
            list.append(element.template get<Record>());
        } catch (const DecodingError &e) {
            throw DecodingError(QStringLiteral("%1[%2]: %3").arg(name).arg(index).arg(e.description()));
        } catch (const nlohmann::json::exception &e) {
            throw DecodingError(QStringLiteral("%1[%2]: %3").arg(name).arg(index).arg(QString::fromUtf8(e.what())));
        }
        ++index;
    }
    return list;
}

// The array under `key` of an object, read as above.
template<typename Record>
QList<Record> decodeArray(const Json &object, std::string_view key)
{
    return decodeArrayValue<Record>(require(object, key), key);
}

template<typename Record>
Json encodeArray(const QList<Record> &list)
{
    Json array = Json::array();
    for (const Record &r : list)
        array.push_back(Json(r));
    return array;
}

} // namespace json
} // namespace corvel

// QString travels as UTF-8 text.
NLOHMANN_JSON_NAMESPACE_BEGIN
template<>
struct adl_serializer<QString>
{
    template<typename BasicJson>
    static void to_json(BasicJson &j, const QString &s) { j = s.toStdString(); }
    template<typename BasicJson>
    static void from_json(const BasicJson &j, QString &s)
    {
        if (!j.is_string())
            throw corvel::DecodingError(QStringLiteral("expected a string"));
        s = QString::fromStdString(j.template get_ref<const std::string &>());
    }
};
template<>
struct adl_serializer<QStringList>
{
    template<typename BasicJson>
    static void to_json(BasicJson &j, const QStringList &list)
    {
        j = BasicJson::array();
        for (const auto &s : list)
            j.push_back(s.toStdString());
    }
    template<typename BasicJson>
    static void from_json(const BasicJson &j, QStringList &list)
    {
        if (!j.is_array())
            throw corvel::DecodingError(QStringLiteral("expected an array"));
        list.clear();
        for (const auto &e : j)
            list.append(e.template get<QString>());
    }
};
NLOHMANN_JSON_NAMESPACE_END
