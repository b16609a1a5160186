#pragma once

#include "core/json/Json.h"

#include <string_view>

namespace corvel::json_detail {

// Reads a whole document as Json::parse does, and throws what it throws for
// text it refuses.
Json readDocument(std::string_view bytes);

} // namespace corvel::json_detail
