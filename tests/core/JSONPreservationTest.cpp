#include "core/json/JSONPreservation.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::JSONPreservation;

namespace {

Json j(const char *text)
{
    return json::parse(std::string_view(text));
}

} // namespace

TEST(JSONPreservation, RawDocumentIsOnlyEverAnObject)
{
    EXPECT_FALSE(rawDocument("[1,2]").has_value());
    EXPECT_FALSE(rawDocument("not json").has_value());
    EXPECT_FALSE(rawDocument("").has_value());
    EXPECT_EQ(rawDocument("{}"), Json::object());
}

TEST(JSONPreservation, KeepsWhatOnlyTheFileHasAndLaysTheRecordsOverIt)
{
    struct Case
    {
        const char *what;
        const char *raw;
        const char *typedAtLoad;
        MapPatterns maps;
        const char *unknown;
        const char *typedAtSave;
        const char *merged;
    };
    const Case cases[] = {
        { "equal documents", R"({"a":{"b":1}})", R"({"a":{"b":1}})", {}, "{}", R"({"a":{"b":2}})", R"({"a":{"b":2}})" },
        { "top-level extra", R"({"version":1,"extra":{"a":1}})", R"({"version":1})", {}, R"({"extra":{"a":1}})",
          R"({"version":2})", R"({"version":2,"extra":{"a":1}})" },
        { "nested extra", R"({"a":{"x":1,"y":2}})", R"({"a":{"x":1}})", {}, R"({"a":{"y":2}})", R"({"a":{"x":3}})",
          R"({"a":{"x":3,"y":2}})" },
        { "object against value", R"({"a":{"b":2}})", R"({"a":1})", {}, "{}", R"({"a":1})", R"({"a":1})" },
        { "arrays are opaque", R"({"list":[{"a":1,"b":2}],"keep":[1]})", R"({"list":[1]})", {}, R"({"keep":[1]})",
          R"({"list":[1]})", R"({"list":[1],"keep":[1]})" },
        { "deleted map entries stay deleted", R"({"threads":{"t1":{"title":"old","z":1},"t2":{"title":"old"}}})",
          R"({"threads":{"t1":{"title":"old"},"t2":{"title":"old"}}})", { "threads" }, R"({"threads":{"t1":{"z":1}}})",
          R"({"threads":{"t1":{"title":"new"}}})", R"({"threads":{"t1":{"title":"new","z":1}}})" },
        { "wildcard maps", R"({"enabled":{"p1":{"a":true,"b":true},"p2":{"c":true}}})", R"({"enabled":{"p1":{"a":true}}})",
          { "enabled.*" }, R"({"enabled":{"p2":{"c":true}}})", R"({"enabled":{"p1":{"a":false}}})",
          R"({"enabled":{"p1":{"a":false},"p2":{"c":true}}})" },
        { "empty pieces", R"({"a":{"b":{"x":1,"y":1}}})", R"({"a":{"b":{"x":1}}})", { "a..b" }, "{}",
          R"({"a":{"b":{"x":2}}})", R"({"a":{"b":{"x":2}}})" },
        { "the top level as a map", R"({"a":1,"b":2})", R"({"a":1})", { "." }, "{}", R"({"a":5})", R"({"a":5})" },
    };
    for (const auto &c : cases) {
        const Json unknown = unknownOnly(j(c.typedAtLoad), j(c.raw), c.maps);
        EXPECT_EQ(json::encodeSorted(unknown), json::encodeSorted(j(c.unknown))) << c.what;
        EXPECT_EQ(json::encodeSorted(merged(j(c.typedAtSave), unknown, c.maps)), json::encodeSorted(j(c.merged))) << c.what;
    }

    // Without the map pattern, a deleted entry comes back whole.
    EXPECT_EQ(json::encodeSorted(merged(j(R"({"threads":{"t1":{}}})"), j(R"({"threads":{"t2":{"title":"old"}}})"), {})),
              R"({"threads":{"t1":{},"t2":{"title":"old"}}})");
}
