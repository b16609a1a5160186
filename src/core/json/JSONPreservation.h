#pragma once

#include "core/json/Json.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace corvel {

// Carries the keys of a store file that this version's records do not know
// across a load and a save.
//
// Some members of a document are maps keyed by ids: an entry that the records
// no longer hold was deleted and must not come back, while foreign keys inside
// the surviving entries are carried over. The caller names such maps by
// patterns: a pattern is split at "." (empty pieces dropped) and "*" stands
// for any one key, so "threads" names the top-level member "threads" and
// "enabled.*" every object directly inside "enabled". A pattern without
// pieces names the top level itself.
//
// How a store uses it:
//   at load  keep  = unknownOnly(typedAtLoad, *rawDocument(bytes), maps)
//   at save  write   merged(typedNow, keep, maps)
// Keep only the unknown part, never the whole raw document: a field that the
// records knew and have since cleared would otherwise come back at the save.
//
// No state; inputs are never changed; any thread.
namespace JSONPreservation {

class MapPatterns
{
public:
    MapPatterns() = default;
    MapPatterns(std::initializer_list<const char *> patterns);
    explicit MapPatterns(const QStringList &patterns);

    // Whether the object at this path (keys from the top level) is a map.
    bool isMap(const std::vector<std::string> &path) const;

private:
    void add(const QString &pattern);
    std::vector<std::vector<std::string>> m_patterns;
};

// The top-level object the bytes parse to; absent when they are not JSON or
// the top level is not an object. Never throws.
std::optional<Json> rawDocument(const QByteArray &bytes);

// What raw holds that typed does not, as a sparse object of the same nesting;
// an empty object when there is nothing. Arrays are never entered.
Json unknownOnly(const Json &typed, const Json &raw, const MapPatterns &maps);

// typed laid over raw: typed wins every conflict of plain values, arrays and
// object against non-object; keys only raw has are added, except inside maps.
Json merged(const Json &typed, const Json &raw, const MapPatterns &maps);

} // namespace JSONPreservation
} // namespace corvel
