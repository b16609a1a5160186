#include "core/secrets/SecretPatternScan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace corvel;

namespace {

template<typename Unit>
bool naiveAnyIn(const std::basic_string<Unit> &text, const std::vector<std::basic_string<Unit>> &patterns)
{
    for (const auto &p : patterns)
        if (text.find(p) != std::basic_string<Unit>::npos)
            return true;
    return false;
}

template<typename Unit>
std::basic_string<Unit> randomRun(std::mt19937 &random, size_t length, const std::basic_string<Unit> &alphabet)
{
    std::basic_string<Unit> out;
    for (size_t i = 0; i < length; ++i)
        out += alphabet[random() % alphabet.size()];
    return out;
}

// The sampled search against a plain find, over pattern sets of every size
// and mixed lengths (values sharing their first units, one value the
// beginning of another), texts shorter and longer than the direct-search
// limit, and values planted at the start, the end, overlapping each other,
// or missing only their last unit; both with the search kept for any text
// and with one made for the text's length, whose samples lie closer.
template<typename Unit>
void checkAgainstPlainFind(const std::basic_string<Unit> &alphabet)
{
    std::mt19937 random(7);
    for (const size_t count : { size_t(1), size_t(3), size_t(5), size_t(100) }) {
        for (const size_t shortest : { size_t(4), size_t(9), size_t(32) }) {
            std::vector<std::basic_string<Unit>> patterns;
            const std::basic_string<Unit> shared = randomRun<Unit>(random, 4, alphabet);
            for (size_t i = 0; i < count; ++i) {
                const size_t length = shortest + random() % 24;
                std::basic_string<Unit> p = i % 2 ? shared + randomRun<Unit>(random, length - 4, alphabet)
                                                  : randomRun<Unit>(random, length, alphabet);
                patterns.push_back(p);
            }
            patterns.push_back(patterns.front() + randomRun<Unit>(random, 5, alphabet));
            std::vector<std::basic_string_view<Unit>> views(patterns.begin(), patterns.end());
            const PatternScan<Unit> anyText(views);
            for (const size_t textLength : { size_t(0), size_t(3), size_t(60), size_t(5000) }) {
                const PatternScan<Unit> sized(views, textLength);
                for (int trial = 0; trial < 40; ++trial) {
                    std::basic_string<Unit> text = randomRun<Unit>(random, textLength, alphabet);
                    const auto &p = patterns[random() % patterns.size()];
                    switch (trial % 5) {
                    case 0: text = p + text; break;
                    case 1: text += p; break;
                    case 2: text = text.substr(0, text.size() / 2) + p + p.substr(1) + text.substr(text.size() / 2); break;
                    case 3: text += p.substr(0, p.size() - 1); break;
                    default: break;
                    }
                    const bool expected = naiveAnyIn(text, patterns);
                    ASSERT_EQ(anyText.anyIn(text), expected)
                            << "patterns " << count << ", shortest " << shortest << ", text " << text.size();
                    ASSERT_EQ(sized.anyIn(text), expected) << "patterns " << count << ", shortest " << shortest
                                                           << ", text " << text.size() << ", stride " << sized.stride();
                }
            }
        }
    }
}

} // namespace

TEST(SecretPatternScan, AgreesWithAPlainFindForBytesAndUnits)
{
    // A small alphabet makes near misses and chance matches of short values common.
    checkAgainstPlainFind<char>("abc_");
    checkAgainstPlainFind<char16_t>(u"ab\u00e9\u4e2d");
}

TEST(SecretPatternScan, UnitsDoNotMatchFromTheMiddleOfAUnit)
{
    // U+0200 U+0201 ... holds the bytes of U+0102 U+0102 ... one byte in.
    const std::u16string text = u"\u0200\u0201\u0201\u0201\u0201\u0201";
    std::vector<std::u16string_view> one{ u"\u0102\u0102\u0102\u0102" };
    EXPECT_FALSE(PatternScan<char16_t>(one).anyIn(text));
    EXPECT_FALSE(PatternScan<char16_t>(one).anyIn(text + std::u16string(2000, u'x')));
}
