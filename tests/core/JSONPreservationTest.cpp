/*
 * Checks that keys the typed records do not know survive a load and a save, while typed values win
 * conflicts. unknownOnly takes the typed document away from the raw one, and merged lays the typed
 * document over a raw or unknown part. KeyCarry spreads the two steps over time: capture works on
 * the bytes and typed document as loaded, and applied adds what it kept to the document being
 * written. The table runs both functions over the same pairs; later tests chain them and feed in
 * unreadable bytes.
 */
#include "core/json/JSONPreservation.h"

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::JSONPreservation;

namespace {

Json doc(const char *text)
{
    return json::parse(std::string_view(text));
}

// Key order carries no meaning, so documents are compared sorted.
std::string sorted(const Json &j)
{
    return json::encodeSorted(j);
}

struct PreservationCase
{
    const char *name;
    const char *typed;
    const char *raw;
    // Dotted paths of members whose entries belong to the typed side. There, an entry found only
    // in the raw document counts as deleted and is dropped; elsewhere it counts as unknown and is
    // kept.
    std::initializer_list<const char *> maps;
    const char *unknown; // unknownOnly(typed, raw)
    const char *merged;  // merged(typed, raw)
};

// In the wildcard row, "enabled.*" makes "p1" a map, so its raw-only "s2" is dropped as deleted.
// "enabled" itself is not a map, so the raw-only "p2" counts as unknown and stays.
const PreservationCase cases[] = {
    { "equal documents", R"({"a":1,"b":{"c":[1]}})", R"({"a":1,"b":{"c":[1]}})", {}, "{}", R"({"a":1,"b":{"c":[1]}})" },
    { "foreign top-level key", R"({"version":1})", R"({"version":1,"extra":{"a":1}})", {},
      R"({"extra":{"a":1}})", R"({"version":1,"extra":{"a":1}})" },
    { "foreign nested key", R"({"a":{"x":1}})", R"({"a":{"x":1,"y":2}})", {}, R"({"a":{"y":2}})",
      R"({"a":{"x":1,"y":2}})" },
    { "typed wins a plain conflict", R"({"title":"new"})", R"({"title":"old"})", {}, "{}", R"({"title":"new"})" },
    { "object against a non-object", R"({"a":1})", R"({"a":{"b":2}})", {}, "{}", R"({"a":1})" },
    { "arrays are opaque", R"({"list":[1]})", R"({"list":[{"a":1,"b":2}],"other":[{"z":1}]})", {},
      R"({"other":[{"z":1}]})", R"({"list":[1],"other":[{"z":1}]})" },
    { "map drops deleted entries", R"({"threads":{"t1":{"title":"new"}}})",
      R"({"threads":{"t1":{"title":"old","z":1},"t2":{"title":"old"}}})", { "threads" },
      R"({"threads":{"t1":{"z":1}}})", R"({"threads":{"t1":{"title":"new","z":1}}})" },
    { "without the pattern a deleted entry returns", R"({"threads":{"t1":{"title":"new"}}})",
      R"({"threads":{"t1":{"title":"old","z":1},"t2":{"title":"old"}}})", {},
      R"({"threads":{"t1":{"z":1},"t2":{"title":"old"}}})",
      R"({"threads":{"t1":{"title":"new","z":1},"t2":{"title":"old"}}})" },
    { "wildcard names the maps inside, not the member", R"({"enabled":{"p1":{"s1":true}}})",
      R"({"enabled":{"p1":{"s1":true,"s2":true},"p2":{"s3":true}}})", { "enabled.*" },
      R"({"enabled":{"p2":{"s3":true}}})", R"({"enabled":{"p1":{"s1":true},"p2":{"s3":true}}})" },
    { "empty pieces are dropped", R"({"a":{"b":{"k":1}}})", R"({"a":{"b":{"k":1,"gone":2}}})", { "a..b" }, "{}",
      R"({"a":{"b":{"k":1}}})" },
    { "a pattern without pieces names the top level", R"({"a":1})", R"({"a":0,"b":2})", { "." }, "{}",
      R"({"a":1})" },
    { "the empty pattern too", R"({"a":1})", R"({"a":0,"b":2})", { "" }, "{}", R"({"a":1})" },
};

} // namespace

TEST(JSONPreservation, UnknownPartAndMergeFollowTheirRules)
{
    for (const PreservationCase &c : cases) {
        SCOPED_TRACE(c.name);
        const MapPatterns maps(c.maps);
        // A shared object with nothing unknown inside leaves no empty shell: for equal documents
        // the result is {}, not {"b":{}}.
        EXPECT_EQ(sorted(unknownOnly(doc(c.typed), doc(c.raw), maps)), sorted(doc(c.unknown)));
        EXPECT_EQ(sorted(merged(doc(c.typed), doc(c.raw), maps)), sorted(doc(c.merged)));
    }
}

TEST(JSONPreservation, FreshDocumentIsLaidOverTheUnknownPart)
{
    // The unknown part holds only "extra", so the old version 1 is already gone before version 2
    // is laid over it.
    const Json unknown = unknownOnly(doc(R"({"version":1})"), doc(R"({"version":1,"extra":{"a":1}})"), {});
    EXPECT_EQ(sorted(merged(doc(R"({"version":2})"), unknown, {})), sorted(doc(R"({"version":2,"extra":{"a":1}})")));
}

TEST(JSONPreservation, RawDocumentIsOnlyATopLevelObject)
{
    for (const char *bad : { "[1,2]", "not json", "", "\"text\"", "{\"a\":" })
        EXPECT_FALSE(rawDocument(QByteArray(bad))) << bad;
    // An empty object is a valid document, so it must stay distinct from the failures above.
    const auto empty = rawDocument(QByteArray("{}"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->is_object() && empty->empty());
}

// The fault this guards against: a store that keeps the whole raw document
// and merges over it brings back a field it has cleared since the load.
TEST(JSONPreservation, AClearedFieldDoesNotComeBack)
{
    const QByteArray onDisk =
            R"({"threads":{"t1":{"title":"Plan","note":"remember","tint":"blue"}},"futureSetting":true})";
    // The records know "title" and the optional "note", not "tint" or "futureSetting".
    const Json typedAtLoad = doc(R"({"threads":{"t1":{"title":"Plan","note":"remember"}}})");
    // The user then clears the note: the record leaves the key out.
    const Json typedNow = doc(R"({"threads":{"t1":{"title":"Plan"}}})");
    const MapPatterns maps{ "threads" };

    // The pattern covers the entries directly under "threads", such as "t1", but not the fields
    // inside an entry. The raw "note" therefore looks like an unknown key and returns.
    const Json overWholeRaw = merged(typedNow, *rawDocument(onDisk), maps);
    EXPECT_TRUE(overWholeRaw["threads"]["t1"].contains("note")) << "the hazard the carry exists for";

    // Capture must use the typed document from the load, which still has "note". That key is then
    // known and left out, and only "tint" and "futureSetting" are carried.
    const KeyCarry carry = KeyCarry::capture(onDisk, typedAtLoad, maps);
    const Json written = carry.applied(typedNow);
    EXPECT_EQ(sorted(written), sorted(doc(R"({"threads":{"t1":{"title":"Plan","tint":"blue"}},"futureSetting":true})")));

    // Carried across a second load and save as well.
    const KeyCarry again = KeyCarry::capture(json::encodeBytes(written), typedNow, maps);
    EXPECT_EQ(sorted(again.applied(typedNow)), sorted(written));
}

TEST(JSONPreservation, CarryOfAnUnreadableFileIsEmpty)
{
    const Json typed = doc(R"({"a":1})");
    for (const char *bytes : { "", "[1]", "garbage" }) {
        const KeyCarry carry = KeyCarry::capture(QByteArray(bytes), typed, {});
        EXPECT_TRUE(carry.isEmpty()) << bytes;
        // With nothing carried, the typed document is written unchanged, so unreadable old bytes
        // add nothing to a save.
        EXPECT_EQ(carry.applied(typed), typed);
    }
}

TEST(JSONPreservation, CarriedValuesAreWrittenBackAsTheSameJson)
{
    const QByteArray onDisk =
            R"({"big":18446744073709551615,"neg":-5,"real":1.5e300,"third":0.3333333333333333,"s":"\/é\u0000","n":null,"b":false})";
    // Against an empty typed document every key is unknown, so the whole file passes through the
    // carry.
    const KeyCarry carry = KeyCarry::capture(onDisk, Json::object(), {});
    const Json back = json::parse(json::encode(carry.applied(Json::object())));
    EXPECT_EQ(sorted(back), sorted(doc(onDisk.constData())));
    // This is 2^64 - 1, which a double would round to 2^64, so it must stay an unsigned integer
    // all the way.
    EXPECT_EQ(back["big"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(back["third"].get<double>(), 0.3333333333333333);
}
