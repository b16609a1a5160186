#include "core/json/JSONPreservation.h"

namespace corvel::JSONPreservation {

namespace {

using Path = std::vector<std::string>;

std::optional<Json> unknownValue(const Json &typed, const Json &raw, Path &path, const MapPatterns &maps)
{
    const bool isMap = maps.isMap(path);
    Json result = Json::object();
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        const auto found = typed.find(it.key());
        if (found != typed.end()) {
            if (found->is_object() && it->is_object()) {
                path.push_back(it.key());
                auto deeper = unknownValue(*found, *it, path, maps);
                path.pop_back();
                if (deeper)
                    result[it.key()] = std::move(*deeper);
            }
        } else if (!isMap) {
            result[it.key()] = *it;
        }
    }
    if (result.empty())
        return std::nullopt;
    return result;
}

Json mergeValue(const Json &typed, const Json &raw, Path &path, const MapPatterns &maps)
{
    if (!typed.is_object() || !raw.is_object())
        return typed;
    auto mergeChild = [&](const std::string &key, const Json &t, const Json &r) {
        path.push_back(key);
        Json value = mergeValue(t, r, path, maps);
        path.pop_back();
        return value;
    };
    if (maps.isMap(path)) {
        Json result = Json::object();
        for (auto it = typed.begin(); it != typed.end(); ++it) {
            const auto found = raw.find(it.key());
            result[it.key()] = found != raw.end() ? mergeChild(it.key(), *it, *found) : *it;
        }
        return result;
    }
    Json result = typed;
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        const auto found = typed.find(it.key());
        result[it.key()] = found != typed.end() ? mergeChild(it.key(), *found, *it) : *it;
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

void MapPatterns::add(const QString &pattern)
{
    std::vector<std::string> pieces;
    for (const QString &piece : pattern.split(QLatin1Char('.'), Qt::SkipEmptyParts))
        pieces.push_back(piece.toStdString());
    m_patterns.push_back(std::move(pieces));
}

bool MapPatterns::isMap(const std::vector<std::string> &path) const
{
    for (const auto &pattern : m_patterns) {
        if (pattern.size() != path.size())
            continue;
        bool matches = true;
        for (size_t i = 0; i < pattern.size() && matches; ++i)
            matches = pattern[i] == "*" || pattern[i] == path[i];
        if (matches)
            return true;
    }
    return false;
}

std::optional<Json> rawDocument(const QByteArray &bytes)
{
    try {
        Json value = json::parse(bytes);
        if (value.is_object())
            return value;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

Json unknownOnly(const Json &typed, const Json &raw, const MapPatterns &maps)
{
    if (!typed.is_object() || !raw.is_object())
        return Json::object();
    Path path;
    return unknownValue(typed, raw, path, maps).value_or(Json::object());
}

Json merged(const Json &typed, const Json &raw, const MapPatterns &maps)
{
    Path path;
    return mergeValue(typed, raw, path, maps);
}

} // namespace corvel::JSONPreservation
