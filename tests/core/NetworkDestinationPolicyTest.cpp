/*
 * Checks which network destinations a web fetch may reach and how a refusal is worded. The address
 * table calls the static range check directly, while the later tests build a policy around a
 * canned resolver and read back the error it throws. A check moves from the URL to its host, then
 * to the blocked names and address literals, and asks the resolver about what is left. The lookup
 * counter makes that last step visible. Redirects add rules on scheme, downgrade and credentials
 * in front of the same destination check.
 */
#include "core/web/NetworkDestinationPolicy.h"
#include "core/web/WebResearchError.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace corvel;

namespace {

// Builds a policy whose resolver returns the same list for whatever host it is asked about. The
// list is captured by value, but the counter is held as a bare pointer and must outlive the
// policy.
NetworkDestinationPolicy answering(QStringList answer, std::atomic<int> *calls = nullptr)
{
    return NetworkDestinationPolicy([answer, calls](const QString &) {
        if (calls)
            ++*calls;
        return answer;
    });
}

// Turns a thrown refusal into a value that can be compared, with nullopt meaning the call returned
// normally. Another exception type is not caught here and reaches the test framework.
std::optional<WebResearchError> refusal(const std::function<void()> &call)
{
    try {
        call();
    } catch (const WebResearchError &error) {
        return error;
    }
    return std::nullopt;
}

// One address text and whether the policy must block it.
struct AddressCase
{
    const char *address;
    bool blocked;
};

// Named in test listings by its address rather than by its bytes.
void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << c.address;
}

class AddressRules : public ::testing::TestWithParam<AddressCase> { };

TEST_P(AddressRules, RangeEdges)
{
    EXPECT_EQ(NetworkDestinationPolicy::isBlockedAddress(QString::fromLatin1(GetParam().address)), GetParam().blocked)
        << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    V4AndV6, AddressRules,
    ::testing::Values(AddressCase{ "100.63.255.255", false }, AddressCase{ "100.128.0.0", false },
                      AddressCase{ "100.64.0.0", true }, AddressCase{ "100.127.255.255", true },
                      AddressCase{ "172.15.0.1", false }, AddressCase{ "172.32.0.1", false },
                      AddressCase{ "172.16.0.1", true }, AddressCase{ "172.31.255.255", true },
                      AddressCase{ "192.0.1.1", false }, AddressCase{ "192.0.0.1", true },
                      AddressCase{ "192.0.2.1", true }, AddressCase{ "223.255.255.255", false },
                      AddressCase{ "224.0.0.1", true }, AddressCase{ "255.255.255.255", true },
                      AddressCase{ "0.1.2.3", true }, AddressCase{ "10.9.9.9", true }, AddressCase{ "127.0.0.1", true },
                      AddressCase{ "169.254.169.254", true }, AddressCase{ "192.168.1.1", true },
                      AddressCase{ "198.18.0.1", true }, AddressCase{ "198.20.0.1", false },
                      AddressCase{ "198.51.100.7", true }, AddressCase{ "203.0.113.9", true },
                      AddressCase{ "93.184.216.34", false }, AddressCase{ "::", true }, AddressCase{ "::1", true },
                      AddressCase{ "::ffff:127.0.0.1", true }, AddressCase{ "::ffff:8.8.8.8", false },
                      AddressCase{ "::127.0.0.1", true }, AddressCase{ "64:ff9b::a00:1", true },
                      AddressCase{ "64:ff9b::808:808", false }, AddressCase{ "2002:c0a8:101::1", true },
                      AddressCase{ "2002:808:808::1", false }, AddressCase{ "2001:db8::1", true },
                      AddressCase{ "fc00::1", true }, AddressCase{ "fd12::1", true }, AddressCase{ "fe80::1%en0", true },
                      AddressCase{ "fec0::1", true }, AddressCase{ "fe7f::1", false }, AddressCase{ "ff02::1", true },
                      AddressCase{ "2606:4700::1111", false }, AddressCase{ "not an address", false },
                      AddressCase{ "127.1", false }));

TEST(NetworkDestinationPolicy, ParsingIsStrictAndDropsTheZone)
{
    EXPECT_FALSE(NetworkDestinationPolicy::parseAddress(QStringLiteral("127.1")));
    EXPECT_FALSE(NetworkDestinationPolicy::parseAddress(QStringLiteral("2130706433")));
    EXPECT_FALSE(NetworkDestinationPolicy::parseAddress(QString()));
    // The interface name after the percent sign is dropped, leaving the plain 16 bytes of an IPv6
    // address.
    const auto scoped = NetworkDestinationPolicy::parseAddress(QStringLiteral("fe80::1%eth0"));
    ASSERT_TRUE(scoped);
    EXPECT_EQ(scoped->bytes.size(), 16);
    // Byte strings of the wrong length are blocked: three bytes are too few for IPv4 and fifteen
    // too few for IPv6. The values 8 and 0x26 begin public addresses in the table above, so it is
    // the length that decides.
    EXPECT_TRUE(NetworkDestinationPolicy::isBlockedV4(QByteArray(3, 8)));
    EXPECT_TRUE(NetworkDestinationPolicy::isBlockedV6(QByteArray(15, 0x26)));
}

TEST(NetworkDestinationPolicy, HostNamesAreRefusedExactlyOrBySuffix)
{
    // Matching ignores case and also covers names below a blocked suffix, as with a.b.localhost.
    for (const char *name : { "localhost", "LOCALHOST", "printer.local", "a.b.localhost", "metadata",
                              "metadata.google.internal", "router.home.arpa", "broadcasthost", "instance-data" })
        EXPECT_TRUE(NetworkDestinationPolicy::isBlockedHostName(QString::fromLatin1(name))) << name;
    // A blocked word has to be the whole name or follow a dot at its end. In mylocal the dot is
    // missing, and in localhost.example the word stands at the front.
    for (const char *name : { "localhost.example", "mylocal", "example.com", "internal.example.org" })
        EXPECT_FALSE(NetworkDestinationPolicy::isBlockedHostName(QString::fromLatin1(name))) << name;
}

TEST(NetworkDestinationPolicy, CheckNamesTheHostAsWrittenAndNeverResolvesLiterals)
{
    // Declared before the policy because the resolver keeps a pointer to it.
    std::atomic<int> calls = 0;
    const auto policy = answering({ QStringLiteral("93.184.216.34") }, &calls);
    const struct
    {
        const char *url;
        const char *payload;
    } refused[] = {
        { "http://LOCALHOST:8080/x", "LOCALHOST" },
        { "http://localhost./", "localhost." },
        { "https://printer.local/", "printer.local" },
        { "http://[::1]/", "[::1]" },
        { "http://127.0.0.1/", "127.0.0.1" },
        { "http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]" },
        { "http://[64:ff9b::a00:1]/", "[64:ff9b::a00:1]" },
        { "http://[2002:c0a8:101::1]/", "[2002:c0a8:101::1]" },
        { "http://user@10.0.0.1:99/", "10.0.0.1" },
    };
    for (const auto &c : refused) {
        const auto error = refusal([&] { policy.check(QString::fromLatin1(c.url)); });
        ASSERT_TRUE(error) << c.url;
        EXPECT_EQ(*error, WebResearchError::privateDestination(QString::fromLatin1(c.payload))) << c.url;
    }
    // The resolver would have answered with a public address, so these refusals must come from the
    // host text alone, before a lookup.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(refusal([&] { policy.check(QStringLiteral("http://[2002:808:808::1]/")); }));
    EXPECT_FALSE(refusal([&] { policy.check(QStringLiteral("http://localhost.example/")); }));
    EXPECT_EQ(calls.load(), 1);
}

TEST(NetworkDestinationPolicy, ResolvedAnswersAreJudgedInOrder)
{
    // One private answer refuses the host even though a public one comes before it.
    const auto mixed = answering({ QStringLiteral("93.184.216.34"), QStringLiteral("10.1.2.3") });
    const auto error = refusal([&] { mixed.check(QStringLiteral("https://Example.com/")); });
    ASSERT_TRUE(error);
    // The message keeps the capital letter of Example.com and names the answer that caused the
    // refusal, not the first one in the list.
    EXPECT_EQ(error->description(), QStringLiteral("refused private or local network destination Example.com \u2192 "
                                                   "10.1.2.3 \u2014 web fetch only reaches public hosts"));

    // An answer that is no address is not a reason to refuse, and neither is an empty answer list.
    EXPECT_FALSE(refusal([&] { answering({ QStringLiteral("nonsense") }).check(QStringLiteral("https://a.example/")); }));
    EXPECT_FALSE(refusal([&] { answering({}).check(QStringLiteral("https://a.example/")); }));
    // Entries that do not parse are left out of the returned list, so the caller receives just the
    // usable address.
    EXPECT_EQ(answering({ QStringLiteral("junk"), QStringLiteral("93.184.216.34") })
                  .checkedAddresses(QStringLiteral("https://a.example/")),
              QStringList{ QStringLiteral("93.184.216.34") });

    // A URL without a host is reported as invalid rather than as a private destination.
    const auto noHost = refusal([&] { mixed.check(QStringLiteral("file:///etc/passwd")); });
    ASSERT_TRUE(noHost);
    EXPECT_EQ(*noHost, WebResearchError::invalidURL(QStringLiteral("file:///etc/passwd")));
}

TEST(NetworkDestinationPolicy, RedirectRules)
{
    // The resolver gives a public address, so the refusals below come from the redirect rules or
    // from the literal in the URL.
    const auto policy = answering({ QStringLiteral("93.184.216.34") });
    const QString secure = QStringLiteral("https://example.com/a");
    EXPECT_EQ(refusal([&] { policy.checkRedirect(secure, QStringLiteral("http://example.com/b")); }),
              WebResearchError::insecureRedirect(QStringLiteral("http://example.com/b")));
    // Without a previous URL there is no downgrade to judge, so plain http passes. The next line
    // shows that moving up from http to https is fine too.
    EXPECT_FALSE(refusal([&] { policy.checkRedirect(std::nullopt, QStringLiteral("http://example.com/b")); }));
    EXPECT_FALSE(refusal([&] { policy.checkRedirect(QStringLiteral("http://example.com/"), QStringLiteral("https://example.com/")); }));
    // The scheme is reported as written, which is why ftp and FTP give different payloads.
    EXPECT_EQ(refusal([&] { policy.checkRedirect(secure, QStringLiteral("ftp://example.com/f")); }),
              WebResearchError::disallowedScheme(QStringLiteral("ftp")));
    EXPECT_EQ(refusal([&] { policy.checkRedirect(secure, QStringLiteral("FTP://example.com/f")); }),
              WebResearchError::disallowedScheme(QStringLiteral("FTP")));
    // Credentials in a redirect target make it invalid even though its host is public.
    EXPECT_EQ(refusal([&] { policy.checkRedirect(secure, QStringLiteral("https://u:p@example.com/")); }),
              WebResearchError::invalidURL(QStringLiteral("https://u:p@example.com/")));
    // The target goes through the destination check as well, so a redirect cannot lead to a
    // loopback address.
    EXPECT_EQ(refusal([&] { policy.checkRedirect(secure, QStringLiteral("https://127.0.0.1/")); }),
              WebResearchError::privateDestination(QStringLiteral("127.0.0.1")));
}

// The wording is compared character for character, including the curly quotes, so a change of text
// has to be made here too.
TEST(WebResearchError, Descriptions)
{
    EXPECT_EQ(WebResearchError::invalidURL(QStringLiteral("x y")).description(), QStringLiteral("not a usable URL: \u201Cx y\u201D"));
    EXPECT_EQ(WebResearchError::disallowedScheme(QStringLiteral("ftp")).description(),
              QStringLiteral("refused URL scheme \u201Cftp\u201D (http/https only)"));
    EXPECT_EQ(WebResearchError::httpStatus(404, QStringLiteral("https://a/")).description(), QStringLiteral("HTTP 404 for https://a/"));
    // An absent content type is worded as unknown type instead of leaving empty brackets.
    EXPECT_EQ(WebResearchError::unsupportedContentType(QString()).description(), QStringLiteral("not fetchable text (unknown type)"));
    EXPECT_EQ(WebResearchError::unsupportedContentType(QStringLiteral("image/png")).description(),
              QStringLiteral("not fetchable text (image/png)"));
    EXPECT_EQ(WebResearchError::timedOut(QStringLiteral("brave search")).description(),
              QStringLiteral("fetch exceeded its total deadline (brave search)"));
    EXPECT_EQ(WebResearchError::insecureRedirect(QStringLiteral("http://a/")).description(),
              QStringLiteral("refused redirect from https to plain http (http://a/)"));
    EXPECT_EQ(WebResearchError::emptyQuery().description(), QStringLiteral("empty search query"));
    EXPECT_EQ(WebResearchError::tooManyRedirects().description(), QStringLiteral("refused: more than 5 redirects"));
    // The text given to this kind is the whole description, with no prefix added.
    EXPECT_EQ(WebResearchError::fetchFailed(QStringLiteral("no HTTP response")).description(), QStringLiteral("no HTTP response"));
}

} // namespace
