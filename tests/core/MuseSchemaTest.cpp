/*
 * Checks how a protocol fingerprint is read from a manifest and then judged against the list of
 * tested builds. The fingerprint is treated as exact text throughout, neither trimmed nor changed
 * in case. Judging it gives matches, differs or unchecked, and of these just differs carries a
 * warning.
 */
#include "core/cli/MuseSchema.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Builds valid JSON of exactly the given size. The frame is 37 bytes, so size must be at least
// that; 65536 gets 65499 bytes of padding.
QByteArray manifestOfSize(qsizetype size)
{
    QByteArray json = R"({"fingerprint":"sha256:abc","pad":"")";
    json.append('}');
    const qsizetype pad = size - json.size();
    // Two bytes from the end lies between the quotes of the empty pad value, so the padding lands
    // inside the string.
    json.insert(json.size() - 2, QByteArray(pad, 'x'));
    return json;
}

} // namespace

TEST(MuseSchema, ReadsTheFingerprintOnlyFromAWellFormedManifest)
{
    struct Case
    {
        const char *name;
        QByteArray manifest;
        std::optional<QString> expected;
    };
    // A value that is not a string, or is empty, counts as no fingerprint. Both large manifests
    // hold the same good one, so size alone separates them.
    const Case cases[] = {
        { "plain", R"({"fingerprint":"sha256:abc"})", QStringLiteral("sha256:abc") },
        { "kept with its spaces", R"({"fingerprint":" sha256:abc "})", QStringLiteral(" sha256:abc ") },
        { "a number", R"({"fingerprint":5})", std::nullopt },
        { "empty", R"({"fingerprint":""})", std::nullopt },
        { "missing", R"({"$id":"muse-protocol"})", std::nullopt },
        { "not an object", R"(["sha256:abc"])", std::nullopt },
        { "not JSON", "fingerprint: sha256:abc", std::nullopt },
        { "at the size limit", manifestOfSize(65536), QStringLiteral("sha256:abc") },
        { "one byte over", manifestOfSize(65537), std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(MuseSchema::fingerprintInManifest(c.manifest), c.expected) << c.name;
}

TEST(MuseSchema, TestedBuildsAreMatchedExactly)
{
    const auto &builds = MuseSchema::qualified();
    // ASSERT stops the test here if the count is wrong, before the list is indexed below.
    ASSERT_EQ(builds.size(), 2);
    EXPECT_EQ(builds[0].cliVersion, QStringLiteral("1.3.0-R3401.1"));
    EXPECT_EQ(builds[1].cliVersion, QStringLiteral("1.4.0-R4161.1"));
    for (const auto &build : builds) {
        // 71 is the 7 characters of "sha256:" plus 64 hex digits.
        EXPECT_EQ(build.fingerprint.size(), 71);
        EXPECT_TRUE(build.fingerprint.startsWith(QStringLiteral("sha256:")));
    }

    const MuseSchemaCompatibility second = MuseSchemaCompatibility::of(builds[1].fingerprint);
    EXPECT_EQ(second.kind, MuseSchemaCompatibility::Kind::matches);
    EXPECT_EQ(MuseSchema::qualifiedProtocol(builds[1].fingerprint), builds[1]);
    EXPECT_FALSE(second.warning());

    // Upper-case digits are another text, so another schema.
    const QString shouted = QStringLiteral("sha256:") + builds[1].fingerprint.mid(7).toUpper();
    // This works only while the fingerprint has at least one letter among its digits, as otherwise
    // toUpper would change nothing and it would match.
    const MuseSchemaCompatibility differs = MuseSchemaCompatibility::of(shouted);
    EXPECT_EQ(differs.kind, MuseSchemaCompatibility::Kind::differs);
    EXPECT_TRUE(differs.isMismatch());
    EXPECT_EQ(differs.hostFingerprint(), shouted);
    EXPECT_EQ(differs.tested, QStringList({ builds[0].fingerprint, builds[1].fingerprint }));
    EXPECT_EQ(differs.warning(), QStringLiteral("This Muse build speaks a protocol version Corvel wasn't tested with "
                                                "\u2014 turns may behave unexpectedly."));

    // An absent fingerprint and an empty one are treated alike: nothing was compared, so there is
    // no warning.
    for (const std::optional<QString> &none : { std::optional<QString>(), std::optional<QString>(QString()) }) {
        const MuseSchemaCompatibility unchecked = MuseSchemaCompatibility::of(none);
        EXPECT_EQ(unchecked.kind, MuseSchemaCompatibility::Kind::unchecked);
        EXPECT_FALSE(unchecked.hostFingerprint());
        EXPECT_FALSE(unchecked.warning());
    }
}
