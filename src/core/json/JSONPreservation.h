#pragma once

#include "core/json/Json.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <string>
#include <vector>

namespace corvel {

// Carries the keys of a store file that the program's records do not know
// across a load and a save, so that a file written by a newer or older
// version keeps what this version cannot read.
//
// Some members are maps keyed by ids; an entry the records no longer hold was
// deleted and must stay deleted. The caller names such maps by patterns: a
// pattern is split at "." (empty pieces dropped), and "*" stands for any one
// path component, so "threads" names the top-level member "threads" and
// "enabled.*" every object directly inside "enabled". A pattern without
// pieces names the top level itself.
//
// How a store must use it:
//   at load  keep   = unknownOnly(typedAtLoad, rawDocument(bytes), maps)
//            (or, simpler, KeyCarry::capture)
//   at save  write  merged(typedNow, keep, maps)
// Never keep the whole raw document and merge over it: a field that the
// records knew and have since cleared (an optional left out of the typed
// document) is then still in the raw document and comes back at the save.
// The unknown part holds only what the records did not know at load, so
// nothing they cleared can return.
//
// The operations keep no state, never change their inputs, and may run on
// any thread.
namespace JSONPreservation {

// Parsed map patterns; build once and reuse.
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
// an empty object when there is nothing. Keys the typed side has are never
// part of it, whatever their raw value; entries only raw has inside a map are
// treated as deleted and left out.
Json unknownOnly(const Json &typed, const Json &raw, const MapPatterns &maps);

// typed laid over raw: typed wins every conflict of plain values and arrays;
// keys only raw has are added, except inside maps. raw must be the unknown
// part kept at load (see above), not the whole document read from disk.
Json merged(const Json &typed, const Json &raw, const MapPatterns &maps);

// The unknown part of a store file, captured at load and laid under the
// store's freshly encoded document at each save.
class KeyCarry
{
public:
    KeyCarry() = default;

    // bytes: the file as read; typedAtLoad: the document the records decoded
    // from it encode to. Bytes that are not a JSON object carry nothing.
    static KeyCarry capture(const QByteArray &bytes, const Json &typedAtLoad, MapPatterns maps);

    bool isEmpty() const { return m_unknown.empty(); }
    const Json &unknown() const { return m_unknown; }

    // The document to write: typedNow over the carried keys (typedNow itself
    // when nothing is carried).
    Json applied(const Json &typedNow) const;

private:
    Json m_unknown = Json::object();
    MapPatterns m_maps;
};

} // namespace JSONPreservation
} // namespace corvel
