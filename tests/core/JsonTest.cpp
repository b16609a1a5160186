#include "core/json/Json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace corvel;

TEST(Json, EncodesCompactlyWithEscapedSlashes)
{
    Json j = Json::object();
    j["path"] = "/Users/a/b";
    j["n"] = 1;
    j["text"] = "é \"q\"";
    EXPECT_EQ(json::encode(j), R"({"path":"\/Users\/a\/b","n":1,"text":"é \"q\""})");
    const Json back = json::parse(json::encode(j));
    EXPECT_EQ(back["path"].get<std::string>(), "/Users/a/b");
}

TEST(Json, KeepsSixtyFourBitIntegersAndDatesExactly)
{
    Json j = Json::object();
    j["big"] = std::int64_t(9007199254740993);
    const double awkward[] = { 0.1, 1.0 / 3.0, 788918400.123456789, -1e-300, 1.7976931348623157e308 };
    for (double d : awkward)
        j["dates"].push_back(Date::fromReferenceSeconds(d));
    const Json back = json::parse(json::encode(j));
    EXPECT_EQ(back["big"].get<std::int64_t>(), 9007199254740993);
    for (size_t i = 0; i < std::size(awkward); ++i) {
        const double read = back["dates"][i].get<Date>().referenceSeconds();
        EXPECT_EQ(std::memcmp(&read, &awkward[i], sizeof read), 0) << i;
    }
}

TEST(Json, UuidsAreUpperCaseAndLowerCaseIsAccepted)
{
    const auto u = Uuid::parse(u"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    ASSERT_TRUE(u);
    EXPECT_EQ(Json(*u).get<std::string>(), "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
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
    EXPECT_THROW(json::getOptional<QString>(json::parse(std::string_view(R"({"a":3})")), "a"), DecodingError);
}

TEST(Json, BadInputIsADecodingError)
{
    for (const char *bad : { "", "{", "{\"a\":1} trailing", "nul", "\xff\xfe" })
        EXPECT_THROW(json::parse(std::string_view(bad)), DecodingError) << bad;
    Json j = Json::object();
    j["s"] = std::string("\xff");
    EXPECT_THROW(json::encode(j), DecodingError);
}

// What a parse gives is what the library's own parse gives: the same values
// of the same kinds, keys in the order read, a repeated key in its first
// place with its last value, and the same words for what is wrong.
TEST(Json, ParsesAsTheLibraryDoes)
{
    std::string wide = "{";
    for (int k = 0; k < 40; ++k)
        wide += (k ? ",\"k" : "\"k") + std::to_string(39 - k) + "\":{\"n\":" + std::to_string(k) + ",\"list\":[" + std::to_string(k) + ",{}]}";
    const std::string repeatedInWide = wide + ",\"k7\":\"again\",\"k0\":null}";
    wide += "}";
    const std::vector<std::string> documents = {
        R"({"z":1,"a":{"y":[1,-2,18446744073709551615,-9223372036854775808,2.5,1e300,true,false,null,"s\u00e9\/"]},"m":"x"})",
        R"([[],{},[[{}]],{"a":[]},"",0,-0,0.0])",
        R"({"a":1,"b":2,"a":3})",
        R"({"a":{"x":1},"b":[1],"a":{"y":2},"b":[2]})",
        wide,
        repeatedInWide,
        R"("text")",
        "42",
        R"({"deep":[[[[[[[[[[{"a":[{"b":{}}]}]]]]]]]]]]})",
    };
    for (const std::string &document : documents) {
        const Json expected = Json::parse(document);
        const Json parsed = json::parse(std::string_view(document));
        EXPECT_EQ(parsed, expected) << document;
        EXPECT_EQ(parsed.dump(), expected.dump()) << document;
    }
    const Json numbers = json::parse(std::string_view(R"([1,-1,18446744073709551615,1.0])"));
    EXPECT_TRUE(numbers[0].is_number_unsigned());
    EXPECT_TRUE(numbers[1].is_number_integer() && !numbers[1].is_number_unsigned());
    EXPECT_TRUE(numbers[2].is_number_unsigned());
    EXPECT_TRUE(numbers[3].is_number_float());

    for (const std::string bad : { "", "{", "{\"a\":1} trailing", "[1,]", "{\"a\" 1}", "\"\xff\"", "[1,2" }) {
        QString expected;
        try {
            const Json unused = Json::parse(bad);
        } catch (const nlohmann::json::exception &e) {
            expected = QString::fromUtf8(e.what());
        }
        try {
            const Json unused = json::parse(std::string_view(bad));
            ADD_FAILURE() << "parsed: " << bad;
        } catch (const DecodingError &e) {
            EXPECT_EQ(e.description(), expected) << bad;
        }
    }
}

TEST(Json, EnumTablesRefuseUnknownText)
{
    enum class Colour { Red, Blue };
    constexpr auto table = json::enumTable<Colour>(std::pair{ Colour::Red, std::string_view("red") },
                                                   std::pair{ Colour::Blue, std::string_view("blue") });
    EXPECT_EQ(table.decode(Json("blue"), "colour"), Colour::Blue);
    EXPECT_EQ(table.text(Colour::Red), "red");
    EXPECT_THROW(table.decode(Json("Blue"), "colour"), DecodingError);
    EXPECT_THROW(table.decode(Json(1), "colour"), DecodingError);
}
