#pragma once

#include "core/json/Json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::json_detail {

// Reads a whole document as Json::parse does, and throws what it throws for
// text it refuses; a document nested deeper than 10000 levels is refused too,
// with a DecodingError.
Json readDocument(std::string_view bytes);

// A document whose top-level object holds `key` as an object, parted for
// reading that object's members on several threads at once.
struct SplitMember
{
    // The document with "{}" in place of the object.
    std::string rest;
    // Runs of whole members of the object, in order and of about equal
    // length, at most as many as asked for: joined with commas between
    // braces, they are the object as written.
    std::vector<std::string_view> runs;
};
// Found by lexing alone; what lies in the parts is not checked, as each is
// read on its own. Nothing when the document is not so made, when `key` is
// given twice or a top-level key is written with an escape, or when the
// object holds fewer than two members.
std::optional<SplitMember> splitMember(std::string_view document, std::string_view key, int runs);
// Reads one run as the object of its members, nested as the parted object's
// are. Nothing for a fault, and for anything readDocument would hand to the
// library's own reader.
std::optional<Json> readMembers(std::string_view run);
// The objects' members in order as one object, a key given twice in its
// first place with its last value, as an object read whole holds them.
// The objects are emptied.
Json joinObjects(std::vector<Json> &objects);

} // namespace corvel::json_detail
