/*
 * Pins the version grammar, the order of versions, the choice of a version from a line of output,
 * and the address checks for the launcher host and the sign-in domains. The tests run tables of
 * input and expected result. The address rows are built from the shipped host and one listed
 * domain, so they follow a change of those values.
 */
#include "core/cli/MuseCLIVersion.h"
#include "core/cli/MuseVendorSite.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Returns the normal text of a parsed version, or nullopt when parse refuses it, so one comparison
// checks both acceptance and the rewritten form.
std::optional<QString> versionText(const char *text)
{
    const auto v = MuseCLIVersion::parse(QString::fromUtf8(text));
    return v ? std::optional<QString>(v->text()) : std::nullopt;
}

} // namespace

TEST(MuseCLIVersionTest, GrammarAcceptsAndRefuses)
{
    // Outer white space and leading zeros are dropped, while the build suffix is kept. The last
    // row is the largest signed 64-bit number; one more is among the refused texts.
    const std::pair<const char *, const char *> accepted[] = {
        { "1.4.0", "1.4.0" },
        { "1.3.0-R3401.1", "1.3.0-R3401.1" },
        { "0.0.1-R7", "0.0.1-R7" },
        { " 1.4.0-R4161.1 \n", "1.4.0-R4161.1" },
        { "1.4.0-R4161.1.2", "1.4.0-R4161.1.2" },
        { "01.4.0", "1.4.0" },
        { "9223372036854775807.0.0", "9223372036854775807.0.0" },
    };
    for (const auto &[in, out] : accepted)
        EXPECT_EQ(versionText(in), QString::fromUtf8(out)) << in;

    // Exactly three numbers are needed, then optionally an upper-case -R with dot-separated
    // numbers. Signs, empty parts, inner spaces and the full-width digit all fail.
    for (const char *refused : { "", "   ", "v1.4.0", "1.4", "1.4.0.1", "1.4.0-beta", "1.4.0-r4161", "1.4.0-R4161-R2",
                                 "1.4.0-R", "1.4.0-R4161.", "1.4.0-R.1", "+1.4.0", "-1.4.0", "1..0", "1. 4.0",
                                 "9223372036854775808.0.0", "１.4.0" })
        EXPECT_EQ(versionText(refused), std::nullopt) << refused;
}

TEST(MuseCLIVersionTest, OrderPutsBuildsAfterPlainAndShorterPrefixesFirst)
{
    // Neighbours are compared, so the order of this list is the expectation. Build parts compare
    // as numbers, and a missing part sorts before a zero: R1, R1.0, R1.1, R2.
    const char *ascending[] = { "1.3.9-R99", "1.4.0", "1.4.0-R1", "1.4.0-R1.0", "1.4.0-R1.1", "1.4.0-R2", "1.4.1", "2.0.0" };
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto a = *MuseCLIVersion::parse(QString::fromUtf8(ascending[i]));
        const auto b = *MuseCLIVersion::parse(QString::fromUtf8(ascending[i + 1]));
        EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_FALSE(b <= a);
        EXPECT_NE(a, b);
    }
    // Equality works on the parsed numbers, so leading zeros make no difference in the build
    // either.
    EXPECT_EQ(*MuseCLIVersion::parse(QStringLiteral("01.4.0-R02")), *MuseCLIVersion::parse(QStringLiteral("1.4.0-R2")));
}

TEST(MuseCLIVersionTest, VersionLinePrefersATokenWithBuild)
{
    // A token with a build wins over a plain one before it: 1.4.0,1.5.0-R2 gives 1.5.0-R2. Without
    // a build, the first plain version is taken.
    const std::pair<const char *, std::optional<QString>> cases[] = {
        { "muse 1.4.0 (1.4.0-R4161.1)", QStringLiteral("1.4.0-R4161.1") },
        { "muse version 1.4.0, darwin", QStringLiteral("1.4.0") },
        { "muse (dev build)", std::nullopt },
        { "1.2.0\t1.3.0", QStringLiteral("1.2.0") },
        { "muse 1.4.0,1.5.0-R2", QStringLiteral("1.5.0-R2") },
        { "", std::nullopt },
    };
    for (const auto &[line, expected] : cases) {
        const auto v = MuseCLIVersion::parseVersionLine(QString::fromUtf8(line));
        EXPECT_EQ(v ? std::optional<QString>(v->text()) : std::nullopt, expected) << line;
    }
}

TEST(MuseVendorSiteTest, LauncherAndSignInAddressChecks)
{
    // The launcher host must match whole, in any letter case, over https on port 443 with no user
    // part. Even a subdomain is refused.
    const MuseVendorSite site = MuseVendorSite::shipped();
    const QString h = site.host;
    const std::pair<QString, bool> launcher[] = {
        { QStringLiteral("https://") + h + QStringLiteral("/muse-launcher.sh"), true },
        { QStringLiteral("HTTPS://") + h.toUpper() + QStringLiteral("/muse-launcher.sh"), true },
        { QStringLiteral("https://") + h + QStringLiteral(":443/x"), true },
        { QStringLiteral("https://") + h + QStringLiteral(":8443/x"), false },
        { QStringLiteral("http://") + h + QStringLiteral("/x"), false },
        { QStringLiteral("https://evil.example/x"), false },
        { QStringLiteral("https://sub.") + h + QStringLiteral("/x"), false },
        { QStringLiteral("https://user@") + h + QStringLiteral("/x"), false },
        { QStringLiteral("https://user:pw@") + h + QStringLiteral("/x"), false },
    };
    for (const auto &[url, allowed] : launcher)
        EXPECT_EQ(site.allows(QUrl(url)), allowed) << url.toStdString();

    // Sign-in does allow subdomains, but only at a dot: a.b. before the domain passes, while "not"
    // glued to its front does not. The index needs at least three domains in the list.
    const QString d = MuseConnectLinks::signInDomains().at(2);
    const std::pair<QString, bool> signIn[] = {
        { QStringLiteral("https://") + d + QStringLiteral("/device"), true },
        { QStringLiteral("HTTPS://a.b.") + d.toUpper() + QStringLiteral("/device"), true },
        { QStringLiteral("https://") + d + QStringLiteral(":443/"), true },
        { QStringLiteral("https://") + d + QStringLiteral(":8443/"), false },
        { QStringLiteral("http://") + d + QStringLiteral("/"), false },
        { QStringLiteral("https://me@") + d + QStringLiteral("/"), false },
        { QStringLiteral("https://not") + d + QStringLiteral("/"), false },
    };
    for (const auto &[url, allowed] : signIn)
        EXPECT_EQ(MuseConnectLinks::isAllowedSignInURL(QUrl(url)), allowed) << url.toStdString();
}
