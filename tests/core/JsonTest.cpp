/*
 * Checks JSON encoding, parsing and typed reads, mostly by comparing with nlohmann's own parser.
 * expectParsedAsTheLibraryDoes puts one document through both parsers and wants the same value or
 * the same refusal; it is fed fixed documents first, then random ones and damaged copies. The
 * parting tests cut one object member into runs with splitMember, read each with readMembers and
 * put them together with joinObjects, and the result must equal the document read whole. The other
 * tests cover dates, UUIDs, optional fields and enum tables.
 */
#include "core/json/Json.h"
#include "core/json/JsonReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace corvel;

TEST(Json, EncodesCompactlyWithEscapedSlashes)
{
    Json j = Json::object();
    j["path"] = "/Users/a/b";
    j["n"] = 1;
    j["text"] = "é \"q\"";
    // Keys come out in the order they were set, not sorted. Slashes are escaped, while "é" stays
    // as plain UTF-8.
    EXPECT_EQ(json::encode(j), R"({"path":"\/Users\/a\/b","n":1,"text":"é \"q\""})");
    const Json back = json::parse(json::encode(j));
    EXPECT_EQ(back["path"].get<std::string>(), "/Users/a/b");
}

TEST(Json, KeepsSixtyFourBitIntegersAndDatesExactly)
{
    Json j = Json::object();
    // This is 2^53 + 1, the first positive integer a double cannot hold; passing through one would
    // give 9007199254740992.
    j["big"] = std::int64_t(9007199254740993);
    const double awkward[] = { 0.1, 1.0 / 3.0, 788918400.123456789, -1e-300, 1.7976931348623157e308 };
    for (double d : awkward)
        j["dates"].push_back(Date::fromReferenceSeconds(d));
    const Json back = json::parse(json::encode(j));
    EXPECT_EQ(back["big"].get<std::int64_t>(), 9007199254740993);
    for (size_t i = 0; i < std::size(awkward); ++i) {
        const double read = back["dates"][i].get<Date>().referenceSeconds();
        // Comparing bytes asks for the identical double, so a date that loses its last bit in the
        // text fails here.
        EXPECT_EQ(std::memcmp(&read, &awkward[i], sizeof read), 0) << i;
    }
}

TEST(Json, UuidsAreUpperCaseAndLowerCaseIsAccepted)
{
    const auto u = Uuid::parse(u"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    ASSERT_TRUE(u);
    EXPECT_EQ(Json(*u).get<std::string>(), "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    // Every digit in its place, as Qt spells it, in upper case.
    QList<QUuid> written{ QUuid(), QUuid(QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff")),
                          QUuid(QStringLiteral("01234567-89ab-cdef-fedc-ba9876543210")) };
    for (int i = 0; i < 200; ++i)
        written << QUuid::createUuid();
    for (const QUuid &q : written) {
        const QString expected = q.toString(QUuid::WithoutBraces).toUpper();
        EXPECT_EQ(Uuid::fromQUuid(q).text(), expected);
        EXPECT_EQ(Uuid::fromQUuid(q).stdText(), expected.toStdString());
        EXPECT_EQ(Uuid::parse(expected)->quuid(), q);
    }
    // Only the dashed form of 36 characters is accepted: braces, missing dashes and a digit past F
    // are refused. Through Json the same refusal is a DecodingError rather than an empty result.
    for (const char *bad : { "", "not-a-uuid", "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}",
                             "0A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D", "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5G" }) {
        EXPECT_FALSE(Uuid::parse(QString::fromLatin1(bad))) << bad;
        EXPECT_THROW(Json(bad).get<Uuid>(), DecodingError) << bad;
    }
}

TEST(Json, OptionalFieldsAreLeftOutAndNullReadsAsAbsent)
{
    Json j = Json::object();
    json::putOptional<QString>(j, "a", std::nullopt);
    json::putOptional<QString>(j, "b", QStringLiteral("x"));
    EXPECT_EQ(json::encode(j), R"({"b":"x"})");
    const Json withNull = json::parse(std::string_view(R"({"a":null,"b":"x"})"));
    EXPECT_FALSE(json::getOptional<QString>(withNull, "a"));
    EXPECT_EQ(*json::getOptional<QString>(withNull, "b"), QStringLiteral("x"));
    // Absent and null both read as nothing, but a value of the wrong type is an error, so damaged
    // data is not mistaken for a field left out.
    EXPECT_THROW(json::getOptional<QString>(json::parse(std::string_view(R"({"a":3})")), "a"), DecodingError);
}

TEST(Json, BadInputIsADecodingError)
{
    for (const char *bad : { "", "{", "{\"a\":1} trailing", "nul", "\xff\xfe" })
        EXPECT_THROW(json::parse(std::string_view(bad)), DecodingError) << bad;
    Json j = Json::object();
    j["s"] = std::string("\xff");
    // A lone 0xFF byte is not UTF-8. Writing it fails with the same error type as reading bad
    // text, so callers catch one type for both directions.
    EXPECT_THROW(json::encode(j), DecodingError);
}

namespace {

// Every value's kind, in document order: a number read as unsigned where
// the library reads it as signed prints the same.
std::string kinds(const Json &value)
{
    // One letter per value, counted from null as "a", with the elements following their container.
    // [1,-1] gives "cgf": array, unsigned, signed.
    std::string out(1, char('a' + int(value.type())));
    // The check also ends the recursion: iterating over a plain value in this library yields that
    // value itself, so without it a number would recurse without end.
    if (value.is_structured())
        for (const Json &element : value)
            out += kinds(element);
    return out;
}

// A parse gives what the library's own parse gives: the same values of the
// same kinds, keys in the order read, a repeated key in its first place with
// its last value; and it refuses what the library refuses, in its words.
void expectParsedAsTheLibraryDoes(const std::string &document)
{
    std::optional<Json> expected;
    QString refusal;
    try {
        expected = Json::parse(document);
    } catch (const nlohmann::json::exception &e) {
        refusal = QString::fromUtf8(e.what());
    }
    try {
        const Json parsed = json::parse(std::string_view(document));
        ASSERT_TRUE(expected) << "accepted what the library refuses: " << document;
        // Equality alone is too weak, since the library holds 1 and 1.0 equal. The dumped text
        // tells those two apart, and the kinds tell signed from unsigned.
        EXPECT_EQ(parsed, *expected) << document;
        EXPECT_EQ(parsed.dump(), expected->dump()) << document;
        EXPECT_EQ(kinds(parsed), kinds(*expected)) << document;
    } catch (const DecodingError &e) {
        ASSERT_FALSE(expected) << "refused: " << document << ": " << e.description().toStdString();
        EXPECT_EQ(e.description(), refusal) << document;
    }
}

std::string nested(int depth)
{
    // The object adds one level to the arrays: nested(2) is [[{"a":1}]], three containers deep.
    return std::string(size_t(depth), '[') + "{\"a\":1}" + std::string(size_t(depth), ']');
}

} // namespace

TEST(Json, ParsesAsTheLibraryDoes)
{
    std::string wide = "{";
    // Keys run from "k39" down to "k0", so a parser that sorted them would show up in the dumped
    // text.
    for (int k = 0; k < 40; ++k)
        wide += (k ? ",\"k" : "\"k") + std::to_string(39 - k) + "\":{\"n\":" + std::to_string(k) + ",\"list\":[" + std::to_string(k) + ",{}]}";
    // Built before the closing brace is added below. The repeated "k7" must keep its place as 33rd
    // member but take the value "again", and "k0" must stay 40th with null.
    const std::string repeatedInWide = wide + ",\"k7\":\"again\",\"k0\":null}";
    wide += "}";
    // Strings holding a zero byte are given their length, because building them from a bare
    // literal would stop at that byte.
    const std::vector<std::string> documents = {
        R"({"z":1,"a":{"y":[1,-2,18446744073709551615,-9223372036854775808,2.5,1e300,true,false,null,"s\u00e9\/"]},"m":"x"})",
        R"([[],{},[[{}]],{"a":[]},"",0,-0,0.0,-0.0,1E+2,1e-2,0.1,123456789.125])",
        R"({"a":1,"b":2,"a":3})",
        R"({"a":{"x":1},"b":[1],"a":{"y":2},"b":[2]})",
        wide, repeatedInWide,
        R"("text")", "42", " \t\r\n[1 , 2 ]\n",
        // Numbers out of range, or not numbers.
        "18446744073709551616", "-9223372036854775809", "1e400", "-1e-400", "01", "+1", "1.", ".5", "1e", "-", "0x10",
        // Escapes and text.
        R"(["\u0000","\ud83d\ude00","\u00E9\u20ac","\"\\\b\f\n\r\t","\ud83d","\udc00","\ud83d\u0041","\x","\u12G4"])",
        "[\"\x7f\",\"caf\xc3\xa9\",\"\xe2\x82\xac\",\"\xf0\x9f\x98\x80\"]",
        "[\"\xc0\x80\"]", "[\"\xe0\x80\x80\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]", "[\"\xc3\"]", "[\"\x01\"]",
        "\xef\xbb\xbf{\"a\":1}", "[1,]", "{\"a\" 1}", "{\"a\":1,}", "[1,2", "{", "", "nul", "tru", "[1]x", "[1]\f",
        "// note\n{}", "{\"a\":1}/", std::string("[\"a\0b\"]", 7), std::string("[1,\0]", 5),
        nested(40), nested(300), nested(300) + "]",
    };
    for (const std::string &document : documents)
        expectParsedAsTheLibraryDoes(document);

    const Json numbers = json::parse(std::string_view(R"([1,-1,18446744073709551615,1.0])"));
    EXPECT_TRUE(numbers[0].is_number_unsigned());
    // The library's is_number_integer is true for unsigned numbers too, so the second test is what
    // shows that -1 was read as signed.
    EXPECT_TRUE(numbers[1].is_number_integer() && !numbers[1].is_number_unsigned());
    EXPECT_TRUE(numbers[2].is_number_unsigned());
    EXPECT_TRUE(numbers[3].is_number_float());
}

// Copying or writing a value recurses once per level: a document nested far
// deeper than any Corvel reads is refused rather than read, so that nothing
// runs the stack out on it later.
TEST(Json, ADocumentNestedPastTheBoundIsRefused)
{
    // The bound must leave room for real depth: 5000 arrays around an object still read exactly as
    // the library reads them.
    EXPECT_EQ(json::parse(std::string_view(nested(5000))).dump(), Json::parse(nested(5000)).dump());
    const std::string arrays = std::string(1000000, '[') + std::string(1000000, ']');
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(100000, '}');
    // Both documents are well formed, so depth is the only ground for refusal. The library sets no
    // such bound and would accept them, which is why the comparing helper is not used here.
    for (const std::string *deep : std::initializer_list<const std::string *>{ &arrays, &objects })
        EXPECT_THROW(json::parse(std::string_view(*deep)), DecodingError);
}

// Documents made at random, and the same with bytes changed, are read or
// refused as the library reads or refuses them.
TEST(Json, ParsesRandomAndDamagedDocumentsAsTheLibraryDoes)
{
    std::mt19937 random(20261229);
    // Gives 0 to n - 1, and n must be above zero because of the remainder. The fixed seed lets a
    // failing run be repeated.
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // These are spelled as they stand between JSON quotes, so the escapes are already JSON
    // escapes. The list is short enough that objects often repeat a key.
    const std::vector<std::string> texts = { "", "plain", "caf\xc3\xa9", "\\n\\t\\\"", "\\u00e9\\ud83d\\ude00", "a\\/b",
                                             "\xe2\x82\xac\xf0\x9f\x98\x80", "    spaced    ", "k" };
    const std::vector<std::string> numbers = { "0", "-0", "7", "-12", "3.25", "-0.5e-3", "1E10", "9007199254740993",
                                               "18446744073709551615", "-9223372036854775808", "2.2250738585072014e-308" };
    std::function<std::string(int)> make = [&](int depth) -> std::string {
        // Past depth 4 only the scalar cases 0 to 3 can be drawn, which ends the recursion. Above
        // that, three of the seven cases make a container.
        switch (depth > 4 ? pick(4) : pick(7)) {
        case 0: return '"' + texts[size_t(pick(int(texts.size())))] + '"';
        case 1: return numbers[size_t(pick(int(numbers.size())))];
        case 2: return std::vector<std::string>{ "true", "false", "null" }[size_t(pick(3))];
        case 3: return " " + numbers[size_t(pick(int(numbers.size())))] + "\n";
        case 4:
        case 5: {
            std::string out = "{";
            for (int k = pick(6); k > 0; --k)
                out += '"' + texts[size_t(pick(int(texts.size())))] + "\":" + make(depth + 1) + (k > 1 ? "," : "");
            return out + "}";
        }
        default: {
            std::string out = "[";
            for (int k = pick(6); k > 0; --k)
                out += make(depth + 1) + (k > 1 ? " , " : "");
            return out + "]";
        }
        }
    };
    const std::string damage = "\"\\{}[],:0-e.+ u\x00\x7f\x80\xbf\xc0\xc3\xed\xf0\xf4\xff";
    for (int round = 0; round < 1500; ++round) {
        const std::string document = make(0);
        expectParsedAsTheLibraryDoes(document);
        std::string damaged = document;
        // One to three changes are made. Erasing can empty a short document such as "7", and
        // pick(0) would then divide by zero, hence the second condition.
        for (int k = 1 + pick(3); k > 0 && !damaged.empty(); --k) {
            const size_t at = size_t(pick(int(damaged.size())));
            const char byte = damage[size_t(pick(int(damage.size())))];
            switch (pick(3)) {
            case 0: damaged[at] = byte; break;
            case 1: damaged.insert(at, 1, byte); break;
            default: damaged.erase(at, 1); break;
            }
        }
        expectParsedAsTheLibraryDoes(damaged);
        // A failed ASSERT in the helper returns only from the helper, so the loop has to stop
        // itself; otherwise one fault could be reported for many rounds.
        if (HasFailure())
            return;
    }
}

// An object member's members, parted into runs for several threads to read:
// whole members, read as the library reads the object they make, and
// nothing where the document is not plainly made so.
TEST(Json, PartsAnObjectMemberIntoRunsOfWholeMembers)
{
    // Four members whose strings hold braces, brackets, quotes and backslashes, so a cut is right
    // only if the scan knows when it is inside a string. An escape in a key at this level does not
    // prevent parting, unlike one in a key beside "t".
    const std::string tricky = R"("a":"}{\"","b\\":{"c":["]",{"d":"\\\\"}]},"e":[1,{"f":"\\"}],"g":null)";
    std::string even = R"({"v":1,"t":{)";
    for (int k = 0; k < 9; ++k)
        even += (k ? ",\"" : "\"") + std::to_string(k) + R"(":{"text":"twelve bytes"})";
    even += "}}";
    const std::vector<std::pair<std::string, bool>> cases = {
        { R"({"v":1,"t":{"a":1,"b":[2,{"c":3}],"c":"x"},"w":{}})", true },
        { "\xef\xbb\xbf \n{ \"t\" : { \"a\" : 1 ,\n \"b\" :true } } ", true },
        { R"({"t":{)" + tricky + "}}", true },
        { R"({"x":"\"t\":{","t":{"a":1,"b":2}})", true },
        { even, true },
        // Not parted: one member, no such key, not an object, twice, with
        // an escape in a key, or not a document at all.
        { R"({"t":{"a":1}})", false },
        { R"({"u":{"a":1,"b":2}})", false },
        { R"({"t":[1,2]})", false },
        { R"({"t":{"a":1,"b":2},"t":{"a":1,"b":2}})", false },
        { R"({"\u0074":{"a":1,"b":2}})", false },
        { R"({"t":{"a":1,"b":2})", false },
        { R"({"t":{"a":"1,"b":2}})", false },
        { R"(["t",{"a":1,"b":2}])", false },
    };
    for (const auto &[document, parted] : cases) {
        for (int runs : { 2, 3, 7 }) {
            const std::optional<json_detail::SplitMember> split = json_detail::splitMember(document, "t", runs);
            ASSERT_EQ(split.has_value(), parted) << document;
            if (!split)
                continue;
            // The count asked for is an upper limit, since members are not cut: two members asked
            // for as seven runs give two at most. The nine equally long members must reach 2, 3
            // and 7 exactly.
            ASSERT_LE(split->runs.size(), size_t(runs));
            if (document == even) {
                EXPECT_EQ(split->runs.size(), size_t(runs)) << runs;
            }
            std::string members;
            std::vector<Json> objects;
            // The runs are views into the document's text, so the document must outlive them.
            for (std::string_view run : split->runs) {
                // Each run lies in the document, after the last.
                ASSERT_GE(run.data(), members.empty() ? document.data() : split->runs.front().data());
                // The comma between two runs belongs to neither, so it is put back here.
                members += (members.empty() ? "" : ",") + std::string(run);
                std::optional<Json> object = json_detail::readMembers(run);
                ASSERT_TRUE(object) << run;
                objects.push_back(std::move(*object));
            }
            const Json whole = json::parse(std::string_view(document));
            EXPECT_EQ(json::parse("{" + members + "}").dump(), whole["t"].dump()) << document;
            Json rest = json::parse(std::string_view(split->rest));
            EXPECT_EQ(rest["t"], Json::object()) << split->rest;
            // The rest keeps "t" in its place as an empty object. Assigning to the existing key
            // fills it there, so in the first case it stays between "v" and "w" and the dumps
            // match.
            rest["t"] = json_detail::joinObjects(objects);
            EXPECT_EQ(rest.dump(), whole.dump()) << document;
        }
    }

    // A run reads as the object it makes, and as nothing where that object
    // does not read, where it holds no member, or where it needs the
    // library's own reader (a number out of range).
    const std::vector<std::pair<std::string, bool>> runs = {
        { R"("a":1,"b":{"c":[true]})", true }, { R"( "a" : 1 )", true }, { R"("a":1,"a":2)", true },
        { R"("a":1,)", false }, { R"("a":1,,"b":2)", false }, { R"("a")", false }, { R"("a":1}{"b":2)", false },
        { "", false }, { " ", false }, { R"("a":1e400)", false }, { R"("a":"\ud83d")", false },
    };
    for (const auto &[run, readable] : runs) {
        // An unreadable run gives an empty result rather than an exception. A run must make one
        // object when braced: "a":1}{"b":2 has matching braces then, but makes two.
        const std::optional<Json> read = json_detail::readMembers(run);
        ASSERT_EQ(read.has_value(), readable) << run;
        if (read) {
            EXPECT_EQ(read->dump(), Json::parse("{" + run + "}").dump()) << run;
        }
    }

    // Joined, a key given in two runs keeps its first place and its last
    // value, as in the object read whole.
    std::vector<Json> objects = { json::parse(std::string_view(R"({"a":1,"b":2})")),
                                  json::parse(std::string_view(R"({"c":3,"a":4})")) };
    const Json joined = json_detail::joinObjects(objects);
    EXPECT_EQ(joined.dump(), R"({"a":4,"b":2,"c":3})");
    EXPECT_EQ(joined.dump(), Json::parse(R"({"a":1,"b":2,"c":3,"a":4})").dump());
}

TEST(Json, EnumTablesRefuseUnknownText)
{
    enum class Colour { Red, Blue };
    constexpr auto table = json::enumTable<Colour>(std::pair{ Colour::Red, std::string_view("red") },
                                                   std::pair{ Colour::Blue, std::string_view("blue") });
    EXPECT_EQ(table.decode(Json("blue"), "colour"), Colour::Blue);
    EXPECT_EQ(table.text(Colour::Red), "red");
    // Names match by exact case, and a value that is not a string fails with the same error as an
    // unknown name.
    EXPECT_THROW(table.decode(Json("Blue"), "colour"), DecodingError);
    EXPECT_THROW(table.decode(Json(1), "colour"), DecodingError);
}
