/*
 * Feeds lines of login output to MuseLoginPrompt::parse and checks the sign-in address, the device
 * code and the raw lines it picks out. Addresses are built from the first entry of
 * MuseConnectLinks::signInDomains, so the tests follow that list. Address and code are found
 * independently: a prompt can have one without the other, and an address can be reported without
 * being one that may be opened.
 */
#include "agent/MuseLoginPrompt.h"
#include "core/cli/MuseVendorSite.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

QString signInPage(const QString &rest = QStringLiteral("/device"))
{
    return QStringLiteral("https://login.") + MuseConnectLinks::signInDomains().at(0) + rest;
}

} // namespace

TEST(MuseLoginPromptTest, FindsTheSignInPageAmongCandidates)
{
    EXPECT_TRUE(MuseLoginPrompt::parse({}).isUnrecognized());
    // Spaces and terminal escape sequences count as nothing, so such lines are not even kept in
    // rawLines.
    const MuseLoginPrompt blank = MuseLoginPrompt::parse({ QStringLiteral("   "), QStringLiteral("\x1b[0m\x1b[2K") });
    EXPECT_TRUE(blank.isUnrecognized());
    EXPECT_TRUE(blank.rawLines.isEmpty());

    // Brackets, closing punctuation and colour codes around an address are cut away, and the
    // scheme may be in capitals. Plain http gives no address, even on a sign-in domain.
    const std::pair<QString, std::optional<QString>> cases[] = {
        { QStringLiteral("Open <") + signInPage() + QStringLiteral(">"), signInPage() },
        { QStringLiteral("Visit ") + signInPage() + QStringLiteral("."), signInPage() },
        { QStringLiteral("(see ") + signInPage() + QStringLiteral("),"), signInPage() },
        { QStringLiteral("\x1b[36m") + signInPage() + QStringLiteral("\x1b[0m"), signInPage() },
        { QStringLiteral("HTTPS://login.") + MuseConnectLinks::signInDomains().at(0) + QStringLiteral("/d"),
          QStringLiteral("HTTPS://login.") + MuseConnectLinks::signInDomains().at(0) + QStringLiteral("/d") },
        { QStringLiteral("http://") + MuseConnectLinks::signInDomains().at(0) + QStringLiteral("/d"), std::nullopt },
    };
    for (const auto &[line, url] : cases) {
        const auto prompt = MuseLoginPrompt::parse({ line });
        // QUrl writes the scheme in lower case, so the expected text goes through QUrl too;
        // otherwise the HTTPS case would differ by spelling alone.
        EXPECT_EQ(prompt.url ? std::optional<QString>(prompt.url->toString()) : std::nullopt,
                  url ? std::optional<QString>(QUrl(*url).toString()) : std::nullopt)
                << line.toStdString();
    }

    // The sign-in page wins although another address comes first. With no sign-in page present,
    // the other address is still reported but canOpenURL refuses it.
    const auto both = MuseLoginPrompt::parse({ QStringLiteral("mirror https://evil.example/x"), signInPage() });
    EXPECT_EQ(both.url, QUrl(signInPage()));
    EXPECT_TRUE(both.canOpenURL());
    const auto foreign = MuseLoginPrompt::parse({ QStringLiteral("go to https://evil.example/x") });
    EXPECT_EQ(foreign.url, QUrl(QStringLiteral("https://evil.example/x")));
    EXPECT_FALSE(foreign.canOpenURL());
    EXPECT_FALSE(foreign.isUnrecognized());
}

TEST(MuseLoginPromptTest, DeviceCodeSearch)
{
    // The rows fix the shape of a code: 4 passes and 3 does not, 16 passes and 17 does not.
    // Letters must be capitals, digits alone need a hyphen, and a hyphen may not lead or be
    // doubled. After a bare "Your code:" the next line must be the code as a whole, so "WXYZ 1234"
    // gives none.
    const std::pair<QStringList, std::optional<QString>> cases[] = {
        { { QStringLiteral("Enter the code: ABCD-EFGH") }, QStringLiteral("ABCD-EFGH") },
        { { QStringLiteral("Enter the code: ABCD-EFGH.") }, QStringLiteral("ABCD-EFGH") },
        { { QStringLiteral("Your code:"), QStringLiteral("  WXYZ1234 ") }, QStringLiteral("WXYZ1234") },
        { { QStringLiteral("Your code:"), QStringLiteral("WXYZ 1234") }, std::nullopt },
        { { QStringLiteral("code: 12345678") }, std::nullopt },
        { { QStringLiteral("code: 1234-5678") }, QStringLiteral("1234-5678") },
        { { QStringLiteral("code: abcd-efgh") }, std::nullopt },
        { { QStringLiteral("code: ABC") }, std::nullopt },
        { { QStringLiteral("code: ABCD") }, QStringLiteral("ABCD") },
        { { QStringLiteral("code: ABCDEFGHIJKLMNOP") }, QStringLiteral("ABCDEFGHIJKLMNOP") },
        { { QStringLiteral("code: ABCDEFGHIJKLMNOPQ") }, std::nullopt },
        { { QStringLiteral("code: -ABCD") }, std::nullopt },
        { { QStringLiteral("code: AB--CD") }, std::nullopt },
        { { QStringLiteral("then type \"QRST-UVWX\" there") }, QStringLiteral("QRST-UVWX") },
    };
    for (const auto &[lines, code] : cases)
        EXPECT_EQ(MuseLoginPrompt::parse(lines).code, code) << lines.join(QLatin1Char('|')).toStdString();

    // The query name matches in any case, but the value must still have the shape of a code, as
    // the lower-case one below shows.
    const auto fromQuery = MuseLoginPrompt::parse({ signInPage(QStringLiteral("/device?USER_CODE=MNOP-QRST&x=1")) });
    EXPECT_EQ(fromQuery.code, QStringLiteral("MNOP-QRST"));
    // Only the first matching item counts.
    EXPECT_EQ(MuseLoginPrompt::parse({ signInPage(QStringLiteral("/d?code=&user_code=MNOP-QRST")) }).code, std::nullopt);
    EXPECT_EQ(MuseLoginPrompt::parse({ signInPage(QStringLiteral("/d?code=mnop-qrst")) }).code, std::nullopt);
}

TEST(MuseLoginPromptTest, RawLinesKeepTheNewestTwelveWhileTheCodeSearchSeesAll)
{
    QStringList lines { QStringLiteral("code: ABCD-1234") };
    for (int i = 0; i < 20; ++i)
        lines.append(QStringLiteral("line ") + QString::number(i));
    const auto prompt = MuseLoginPrompt::parse(lines);
    EXPECT_EQ(prompt.rawLines.size(), 12);
    EXPECT_EQ(prompt.rawLines.last(), QStringLiteral("line 19"));
    EXPECT_EQ(prompt.code, QStringLiteral("ABCD-1234"));
}
