/*
 * Writes documents through a strict dump followed by slash escaping, and reads them through the
 * shared reader. On both paths nlohmann's exceptions become DecodingError, so callers handle one
 * error type for bad data. The field helpers and the Uuid and Date conversions throw the same
 * type, which lets the header's templates put the failing key or index in front of the message.
 */
#include "core/json/Json.h"

#include "core/json/JsonReader.h"

#include <algorithm>
#include <cmath>

namespace corvel {

namespace {

// The first pass counts, so text without slashes is returned as it is and the output is reserved
// at its final size. Apply it once only: a second run would turn "\/" into "\\/", which reads back
// as a backslash and a slash.
std::string escapeSlashes(std::string text)
{
    // A "/" can only occur inside a string or key of serialised JSON, so a plain
    // substitution over the whole output is exact.
    size_t count = 0;
    for (char c : text)
        count += (c == '/');
    if (count == 0)
        return text;
    std::string out;
    out.reserve(text.size() + count);
    for (char c : text) {
        if (c == '/')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// A template because encodeSorted also dumps the key-sorted type, which is not Json.
template<typename J>
std::string dumpStrict(const J &value)
{
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &e) {
        throw DecodingError(QString::fromUtf8(e.what()));
    }
}

} // namespace

namespace json {

std::string encode(const Json &value)
{
    return escapeSlashes(dumpStrict(value));
}

QByteArray encodeBytes(const Json &value)
{
    return QByteArray::fromStdString(encode(value));
}

std::string encodeSorted(const Json &value)
{
    // nlohmann::json (not ordered) keeps its objects sorted by key.
    const nlohmann::json sorted = nlohmann::json::parse(dumpStrict(value));
    return escapeSlashes(dumpStrict(sorted));
}

Json parse(std::string_view bytes)
{
    try {
        return json_detail::readDocument(bytes);
    } catch (const nlohmann::json::exception &e) {
        throw DecodingError(QString::fromUtf8(e.what()));
    }
}

Json parse(const QByteArray &bytes)
{
    return parse(std::string_view(bytes.constData(), size_t(bytes.size())));
}

QString refusal(const nlohmann::json::exception &error, std::string_view bytes)
{
    // Only a parse_error carries a byte position.
    const auto *parseError = dynamic_cast<const nlohmann::json::parse_error *>(&error);
    if (!parseError)
        return QStringLiteral("not valid JSON");
    // The reader counts bytes from 1, and one past the end for text that stops short.
    const size_t at = std::min(parseError->byte > 0 ? parseError->byte - 1 : 0, bytes.size());
    qsizetype line = 1;
    qsizetype column = 1;
    for (size_t i = 0; i < at; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            // Continuation bytes of UTF-8 are skipped, so a two-byte letter moves the column by
            // one.
            ++column;
        }
    }
    return QStringLiteral("not valid JSON at line %1, column %2").arg(line).arg(column);
}

// A key holding null counts as present. The reference returned points into object, so it must not
// outlive it.
const Json &require(const Json &object, std::string_view key)
{
    if (!object.is_object())
        throw DecodingError(QStringLiteral("expected an object"));
    auto it = object.find(key);
    if (it == object.end())
        throw DecodingError(QStringLiteral("missing key \"%1\"").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return *it;
}

void requireObject(const Json &value, std::string_view what)
{
    if (!value.is_object())
        throw DecodingError(QStringLiteral("%1: expected an object").arg(QString::fromUtf8(what.data(), qsizetype(what.size()))));
}

} // namespace json

void to_json(Json &j, const Uuid &u)
{
    j = u.stdText();
}

void from_json(const Json &j, Uuid &u)
{
    // Checked first, since get_ref on another type throws nlohmann's exception instead.
    if (!j.is_string())
        throw DecodingError(QStringLiteral("expected a UUID string"));
    const auto parsed = Uuid::parse(QString::fromStdString(j.get_ref<const std::string &>()));
    if (!parsed)
        throw DecodingError(QStringLiteral("not a UUID: \"%1\"").arg(QString::fromStdString(j.get_ref<const std::string &>())));
    u = *parsed;
}

void to_json(Json &j, const Date &d)
{
    j = d.referenceSeconds();
}

void from_json(const Json &j, Date &d)
{
    if (!j.is_number())
        throw DecodingError(QStringLiteral("expected a date number"));
    const double s = j.get<double>();
    // A number built in memory can be NaN or infinite and still pass is_number.
    if (!std::isfinite(s))
        throw DecodingError(QStringLiteral("date out of range"));
    d = Date::fromReferenceSeconds(s);
}

} // namespace corvel
