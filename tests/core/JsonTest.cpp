#include "core/json/Json.h"

#include <gtest/gtest.h>

#include <cstring>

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
