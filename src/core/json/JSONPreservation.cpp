/*
 * Two recursive walks compare a typed document with a raw one: one subtracts the typed keys from
 * raw, the other lays the typed side over what was kept. Both carry the key path from the top
 * level, pushing a key before each descent and popping it after, so that map patterns can be
 * tested at every level. KeyCarry joins them, storing the difference with its patterns at capture
 * and merging under the same patterns in applied.
 */
#include "core/json/JSONPreservation.h"

namespace corvel::JSONPreservation {

namespace {

using Path = std::vector<std::string>;

// Callers pass only objects as raw. Without map patterns, typed {"a":{"x":1}} and raw
// {"a":{"x":2,"y":3},"b":4} give {"a":{"y":3},"b":4}: x is known, while y and b are foreign.
std::optional<Json> unknownValue(const Json &typed, const Json &raw, Path &path, const MapPatterns &maps)
{
    const bool isMap = maps.isMap(path);
    Json result = Json::object();
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        const std::string &key = it.key();
        const auto known = typed.is_object() ? typed.find(key) : typed.end();
        if (typed.is_object() && known != typed.end()) {
            // A key the records have: its disk value is theirs to decide,
            // only foreign keys further down are carried.
            if (known->is_object() && it->is_object()) {
                path.push_back(key);
                auto inner = unknownValue(*known, *it, path, maps);
                path.pop_back();
                if (inner)
                    result[key] = std::move(*inner);
            }
        } else if (!isMap) {
            result[key] = *it;
        }
    }
    // An empty difference is reported as absent, so the level above adds no empty object for a key
    // with nothing foreign below it.
    if (result.empty())
        return std::nullopt;
    return result;
}

Json mergeValue(const Json &typed, const Json &raw, Path &path, const MapPatterns &maps)
{
    if (!typed.is_object() || !raw.is_object())
        return typed;
    // Walking typed alone keeps a deleted entry deleted, while an entry both sides hold still gets
    // its foreign keys back.
    if (maps.isMap(path)) {
        Json result = Json::object();
        for (auto it = typed.begin(); it != typed.end(); ++it) {
            const auto other = raw.find(it.key());
            if (other == raw.end()) {
                result[it.key()] = *it;
            } else {
                path.push_back(it.key());
                result[it.key()] = mergeValue(*it, *other, path, maps);
                path.pop_back();
            }
        }
        return result;
    }
    // Starting from a copy of typed keeps its key order; keys only raw has land after them.
    Json result = typed;
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        const auto own = typed.find(it.key());
        if (own == typed.end()) {
            result[it.key()] = *it;
        } else {
            path.push_back(it.key());
            result[it.key()] = mergeValue(*own, *it, path, maps);
            path.pop_back();
        }
    }
    return result;
}

} // namespace

MapPatterns::MapPatterns(std::initializer_list<const char *> patterns)
{
    for (const char *p : patterns)
        add(QString::fromUtf8(p));
}

MapPatterns::MapPatterns(const QStringList &patterns)
{
    for (const QString &p : patterns)
        add(p);
}

// Every "." splits, so a key that itself holds one can only be matched by "*".
void MapPatterns::add(const QString &pattern)
{
    std::vector<std::string> pieces;
    for (const QString &piece : pattern.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        pieces.push_back(piece.toStdString());
    m_patterns.push_back(std::move(pieces));
}

bool MapPatterns::isMap(const std::vector<std::string> &path) const
{
    for (const auto &pieces : m_patterns) {
        if (pieces.size() != path.size())
            continue;
        bool matches = true;
        for (size_t i = 0; i < pieces.size() && matches; ++i)
            matches = pieces[i] == "*" || pieces[i] == path[i];
        if (matches)
            return true;
    }
    return false;
}

std::optional<Json> rawDocument(const QByteArray &bytes)
{
    // json::parse turns nlohmann's exceptions into DecodingError, so one catch covers those too.
    try {
        Json doc = json::parse(bytes);
        if (doc.is_object())
            return doc;
    } catch (const DecodingError &) {
    }
    return std::nullopt;
}

Json unknownOnly(const Json &typed, const Json &raw, const MapPatterns &maps)
{
    if (!raw.is_object())
        return Json::object();
    Path path;
    return unknownValue(typed, raw, path, maps).value_or(Json::object());
}

Json merged(const Json &typed, const Json &raw, const MapPatterns &maps)
{
    Path path;
    return mergeValue(typed, raw, path, maps);
}

KeyCarry KeyCarry::capture(const QByteArray &bytes, const Json &typedAtLoad, MapPatterns maps)
{
    KeyCarry carry;
    if (auto raw = rawDocument(bytes))
        carry.m_unknown = unknownOnly(typedAtLoad, *raw, maps);
    // Moved only now, since unknownOnly above still reads the patterns.
    carry.m_maps = std::move(maps);
    return carry;
}

Json KeyCarry::applied(const Json &typedNow) const
{
    if (isEmpty())
        return typedNow;
    return merged(typedNow, m_unknown, m_maps);
}

} // namespace corvel::JSONPreservation
