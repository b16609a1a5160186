#include "core/secrets/SecretReference.h"

#include <gtest/gtest.h>

using namespace corvel;

TEST(SecretReference, ReplacesValuesLongestFirstAndIgnoresShortOnes)
{
    const QList<NamedSecret> secrets{
        { QStringLiteral("SHORT"), QStringLiteral("abc") },
        { QStringLiteral("PREFIX"), QStringLiteral("tok-12") },
        { QStringLiteral("TOKEN"), QStringLiteral("tok-123456") },
        { QStringLiteral("ACCENT"), QString::fromUtf16(u"e\u0301e\u0301e\u0301") }, // 3 characters, 6 units
        { QStringLiteral("PIN"), QStringLiteral("9876") },
    };
    struct Case
    {
        const char *text;
        const char *redacted;
    };
    const Case cases[] = {
        { "nothing here", "nothing here" },
        { "abc stays: too short", "abc stays: too short" },
        { "key tok-123456 and tok-12", "key secret://TOKEN and secret://PREFIX" },
        { "9876 9876 9876", "secret://PIN secret://PIN secret://PIN" },
        { "TOK-123456 differs in case", "TOK-123456 differs in case" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SecretReference::redacted(QString::fromUtf8(c.text), secrets), QString::fromUtf8(c.redacted)) << c.text;

    const QString accents = QString::fromUtf16(u"e\u0301e\u0301e\u0301");
    EXPECT_EQ(SecretReference::redacted(accents, secrets), accents);
    EXPECT_EQ(SecretReference::reference(QStringLiteral("API_KEY")), QStringLiteral("secret://API_KEY"));
}
