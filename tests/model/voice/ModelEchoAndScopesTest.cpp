/*
 * Checks rules that need no model object: when a heard sentence counts as a paraphrase of the
 * spoken reply, how a preference level is read and named, and that talk lines stay distinct. The
 * paraphrase cases go through a parameterised test and compare words without regard to their
 * order. echoTerms is tested on its own, since the paraphrase cases show its kind of normalising
 * only through a yes or no.
 */
#include "model/CorvelModel.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

struct EchoCase
{
    const char *name;
    const char *transcript;
    const char *reply;
    bool echoLike;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const EchoCase &c, std::ostream *os)
{
    *os << c.name;
}

class EchoLikeParaphrase : public ::testing::TestWithParam<EchoCase>
{
};

TEST_P(EchoLikeParaphrase, NeedsThreeSharedTermsCoveringThreeQuarters)
{
    const auto &c = GetParam();
    EXPECT_EQ(CorvelModel::isEchoLikeParaphrase(QString::fromUtf8(c.transcript), QString::fromUtf8(c.reply)), c.echoLike);
}

// The share is taken of the transcript's terms, and exactly three quarters is enough: six of eight
// is 0.75 and passes, five of eight is 0.625 and does not. Two terms fail even when both are
// spoken back.
INSTANTIATE_TEST_SUITE_P(
    Cases, EchoLikeParaphrase,
    ::testing::Values(
        EchoCase{ "TwoContentWordsNever", "hello Maria", "hello Maria hello Maria", false },
        EchoCase{ "AllTermsSpokenBack", "refactor parser module", "I will refactor the parser module now", true },
        EchoCase{ "EightTermsSharingSix", "alpha bravo charlie delta echo foxtrot golf hotel",
                  "alpha bravo charlie delta echo foxtrot", true },
        EchoCase{ "EightTermsSharingFive", "alpha bravo charlie delta echo foxtrot golf hotel",
                  "alpha bravo charlie delta echo", false },
        EchoCase{ "ThreeSharingThree", "compile linker errors", "errors from the linker compile", true },
        EchoCase{ "ThreeSharingTwo", "compile linker errors", "linker errors", false },
        EchoCase{ "SuffixesNormalise", "testing tested keyboards class", "tests on the key class", true },
        EchoCase{ "DoubleSKeepsItsS", "class glass boss", "clas glas bos", false },
        EchoCase{ "StopWordsAndSingleLettersNeverCount", "I think it is x y z", "think", false },
        EchoCase{ "PunctuationSplitsWords", "deploy,staging;server!", "deploy staging server", true },
        EchoCase{ "UnicodeLettersAreWordCharacters", "café crème brûlée", "Café Crème Brûlée", true }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EchoTerms, KeepOnlyNormalisedContentWords)
{
    EXPECT_EQ(CorvelModel::echoTerms(QStringLiteral("I think it is")), QSet<QString>{ QStringLiteral("think") });
    // Endings are cut without mending the stem: "Running" loses "ing" but keeps its doubled n, so
    // three forms of one verb stay three terms.
    EXPECT_EQ(CorvelModel::echoTerms(QStringLiteral("Running runs ran")),
              (QSet<QString>{ QStringLiteral("runn"), QStringLiteral("run"), QStringLiteral("ran") }));
}

TEST(PrefScopeText, MatchesExactlyAndNamesInheritedLevels)
{
    EXPECT_EQ(prefScopeFromRaw(QStringLiteral("project")), PrefScope::project);
    // Matching is case-sensitive, and an unknown spelling gives no value rather than a default
    // level.
    EXPECT_FALSE(prefScopeFromRaw(QStringLiteral("Project")));
    EXPECT_EQ(inheritedSuffix(PrefScope::project), QStringLiteral("project"));
    EXPECT_EQ(inheritedSuffix(PrefScope::global), QStringLiteral("global"));
    EXPECT_FALSE(inheritedSuffix(PrefScope::chat));
    EXPECT_FALSE(inheritedSuffix(PrefScope::host));
}

TEST(TalkTurnRecord, EachLineGetsItsOwnId)
{
    const TalkTurn a(QStringLiteral("You"), QStringLiteral("hi"));
    const TalkTurn b(QStringLiteral("You"), QStringLiteral("hi"));
    EXPECT_NE(a.id, b.id);
}

} // namespace
