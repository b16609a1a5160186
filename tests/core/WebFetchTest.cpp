/*
 * Runs page fetches and searches against HTTP servers that the tests start themselves. The refusal
 * tests run directly in this process, aim at loopback and count connections to show that nothing
 * was contacted. The other cases need an address that looks public, so one test starts this binary
 * again through unshare with an environment variable set, and the PublicNetwork fixture prepares
 * the network there and skips its tests elsewhere. In that fixture a site server plays scripted
 * replies, a trap server on loopback must stay untouched, and an injected resolver answers and
 * counts name lookups. Expected failures are caught by a helper and compared as values.
 */
#include "WebTestServer.h"

#include "support/TestSupport.h"
#include "core/git/CancelledError.h"
#include "core/util/Clock.h"
#include "core/web/CappedDownloader.h"
#include "core/web/WebFetcher.h"
#include "core/web/WebResearch.h"
#include "core/web/WebResearchError.h"

#include <QtCore/QCoreApplication>

#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace corvel;
using corvel::test::WebTestServer;

namespace {

// Turns a thrown WebResearchError into a value that can be compared. A call that succeeds gives
// nullopt, which fails the comparison with an expected error; exceptions of other types pass
// through and fail the test.
template<typename F>
std::optional<WebResearchError> researchError(F &&call)
{
    try {
        call();
    } catch (const WebResearchError &error) {
        return error;
    }
    return std::nullopt;
}

// The bytes as a gzip stream (windowBits + 16) or a zlib one, as servers
// send them for "gzip" and "deflate".
QByteArray compressed(const QByteArray &bytes, bool gzip = true)
{
    // Zeroed fields make zlib use its default allocators.
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + (gzip ? 16 : 0), 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for the stream just set up, so a single deflate call
    // with Z_FINISH can complete without a loop that refills the output.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(bytes.size()))), '\0');
    // The cast only satisfies the pointer type; deflate reads its input and does not write to it.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    zs.avail_in = uInt(bytes.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // Drop the unused part of the worst-case buffer, or its zero bytes would follow the stream as
    // trailing data.
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Only labels the body and does not compress it, so a test can pass a stream that is cut short or
// lacks its wrapping.
WebTestServer::Reply encoded(const QByteArray &coding, const QByteArray &body)
{
    WebTestServer::Reply reply = WebTestServer::text("text/html", body);
    reply.headers.append({ "Content-Encoding", coding });
    return reply;
}

// The map is copied into the resolver, so the policy does not depend on the caller's argument. A
// name that is not in the map gets an empty list.
NetworkDestinationPolicy resolvingTo(QMap<QString, QStringList> answers)
{
    return NetworkDestinationPolicy([answers](const QString &host) { return answers.value(host); });
}

// --- Refusals: aimed at this computer, they must not even connect ----------

TEST(WebFetchRefusal, LoopbackIsNeverContactedByNumberNameOrShorthand)
{
    WebTestServer loopback;
    loopback.reply("/", WebTestServer::text("text/plain", "secret"));
    const QString port = QString::number(loopback.port());
    // Only the public.test case needs the map; the other cases type the address itself, in several
    // spellings.
    const WebFetcher fetcher(resolvingTo({ { QStringLiteral("public.test"), { QStringLiteral("127.0.0.1") } } }));

    const struct
    {
        QString typed;
        // For an address this is the host as typed; for a name it is the name, an arrow and the
        // address it resolved to.
        QString payload;
    } cases[] = {
        { QStringLiteral("http://127.0.0.1:") + port + QLatin1Char('/'), QStringLiteral("127.0.0.1") },
        { QStringLiteral("http://public.test:") + port + QLatin1Char('/'), QStringLiteral("public.test \u2192 127.0.0.1") },
        { QStringLiteral("http://127.1:") + port + QLatin1Char('/'), QStringLiteral("127.1") },
        { QStringLiteral("http://0x7f000001:") + port + QLatin1Char('/'), QStringLiteral("0x7f000001") },
        { QStringLiteral("http://[::ffff:127.0.0.1]:") + port + QLatin1Char('/'), QStringLiteral("[::ffff:127.0.0.1]") },
    };
    for (const auto &c : cases) {
        // Shorthand numbers are judged as the address they stand for, either
        // as a literal or at the socket, so only the start of the text is fixed.
        const auto error = researchError([&] { fetcher.fetchInner(c.typed); });
        // An ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(error) << c.typed.toStdString();
        EXPECT_EQ(error->kind(), WebResearchError::Case::privateDestination) << c.typed.toStdString();
        EXPECT_TRUE(error->payload().startsWith(c.payload)) << error->payload().toStdString();
    }
    // A refusal made after connecting would carry the same error; the count of zero is what shows
    // that the check comes first.
    EXPECT_EQ(loopback.connections(), 0);
}

TEST(WebFetchRefusal, SearchKeyNeverReachesAPrivateEndpoint)
{
    WebTestServer loopback;
    // The resolver has no answers, so the refusal has to come from the literal address in the
    // endpoint.
    WebFetcher fetcher(NetworkDestinationPolicy([](const QString &) { return QStringList(); }));
    fetcher.searchEndpoint = loopback.url(QStringLiteral("127.0.0.1"), "/res/v1/web/search");
    const auto error = researchError([&] { fetcher.searchInner(QStringLiteral("q"), QStringLiteral("KEY"), 5); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), WebResearchError::Case::privateDestination);
    EXPECT_EQ(loopback.connections(), 0);
}

TEST(WebFetchRefusal, AQueryOfOnlyWhiteSpaceSendsNothing)
{
    WebTestServer loopback;
    WebFetcher fetcher;
    fetcher.searchEndpoint = loopback.url(QStringLiteral("127.0.0.1"), "/s");
    // The endpoint is on loopback and would be refused too. Getting emptyQuery rather than
    // privateDestination shows that the query is judged first.
    EXPECT_EQ(researchError([&] { fetcher.searchInner(QStringLiteral(" \n\t "), QStringLiteral("KEY"), 5); }),
              WebResearchError::emptyQuery());
    EXPECT_EQ(loopback.connections(), 0);
}

// --- Success paths, in a network of their own -------------------------------
//
// The real policy stays in force: the test re-runs this binary in a new user
// and network namespace, gives its loopback a public-looking address and
// answers names with an injected resolver.

constexpr char kPublic[] = "93.184.216.34";

// Only the presence of the variable is tested, not its value. It must be set only inside a fresh
// namespace, because the fixture then changes the loopback addresses and mounts over /etc/hosts.
bool insidePrivateNetwork()
{
    return qEnvironmentVariableIsSet("CORVEL_WEB_NETNS");
}

TEST(WebFetchNetwork, RunsThePublicNetworkCasesInANamespace)
{
    // Keeps the inner run from starting itself again. The filter passed below leaves this test out
    // as well.
    if (insidePrivateNetwork())
        GTEST_SKIP();
    const QString self = QCoreApplication::applicationFilePath();
    // The options ask for a user namespace mapped to root, a network namespace and a mount
    // namespace. The mapping gives the rights to run ip and mount, and the other two keep those
    // changes away from the host.
    const auto result = test::run({ QStringLiteral("unshare"), QStringLiteral("-rnm"), self,
                                    QStringLiteral("--gtest_filter=PublicNetwork*") },
                                  {}, { { QStringLiteral("CORVEL_WEB_NETNS"), QStringLiteral("1") } });
    EXPECT_EQ(result.status, 0) << result.out.toStdString() << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("[  PASSED  ]")) << result.out.toStdString();
    // Skipped tests also end with status 0, so a child that did not see the variable would look
    // like a success without this check.
    EXPECT_FALSE(result.out.contains("SKIPPED")) << result.out.toStdString();
}

class PublicNetwork : public ::testing::Test
{
protected:
    // Runs once, before the first test of the fixture, and does nothing outside the namespace. The
    // tests rely on the address and hosts entry it puts in place.
    static void SetUpTestSuite()
    {
        if (!insidePrivateNetwork())
            return;
        // A new network namespace starts with its loopback interface down.
        test::run({ QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                    QStringLiteral("up") });
        // The /32 adds just this one address to loopback, so traffic to it stays inside the
        // namespace and a server can bind to it.
        test::run({ QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                    QString::fromLatin1(kPublic) + QStringLiteral("/32"), QStringLiteral("dev"), QStringLiteral("lo") });
        // The system's own resolver answers "guard.test" with loopback.
        hosts = std::make_unique<test::TempDir>();
        test::writeFile(hosts->file(QStringLiteral("hosts")), "127.0.0.1 localhost guard.test\n");
        // Puts the file in place of /etc/hosts for this mount namespace only. System lookups read
        // it from then on, while names answered by the injected resolver do not depend on it.
        test::run({ QStringLiteral("mount"), QStringLiteral("--bind"), hosts->file(QStringLiteral("hosts")),
                    QStringLiteral("/etc/hosts") });
    }

    static void TearDownTestSuite() { hosts.reset(); }
    // Static because the mounted file has to last for the whole suite, not for one test. It stays
    // null when the suite is skipped.
    static inline std::unique_ptr<test::TempDir> hosts;

    void SetUp() override
    {
        if (!insidePrivateNetwork())
            GTEST_SKIP() << "runs inside its own network namespace";
        // The site has to start first, since the trap copies its port. With equal ports, a site
        // URL that ends up at loopback hits the trap instead of a closed port.
        site = std::make_unique<WebTestServer>(kPublic);
        // A trap on this computer's own loopback, at the same port.
        trap = std::make_unique<WebTestServer>("127.0.0.1", site->port());
        trap->reply("/page", WebTestServer::text("text/html", "<title>TRAP</title>"));
    }

    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when no trap was made. Otherwise this adds to
        // each test of the fixture the check that loopback was not contacted.
        if (trap) {
            EXPECT_EQ(trap->connections(), 0);
        }
    }

    // Builds a policy whose resolver refers back to this fixture, so it must not be used after the
    // test ends. Policies made in one test share the lookup counts.
    NetworkDestinationPolicy policy()
    {
        return NetworkDestinationPolicy([this](const QString &host) -> QStringList {
            // Fetches started through futures may resolve names on another thread.
            std::lock_guard lock(mutex);
            // A missing entry starts at 0, so the first lookup of a name sees 1. Names without an
            // answer are counted as well.
            const int call = ++lookups[host];
            if (host == QLatin1String("site.test") || host == QLatin1String("other.test"))
                return { QString::fromLatin1(kPublic) };
            // Public on the first lookup and loopback from the second on, to tell a pinned answer
            // from a repeated lookup.
            if (host == QLatin1String("rebind.test"))
                return { call == 1 ? QString::fromLatin1(kPublic) : QStringLiteral("127.0.0.1") };
            if (host == QLatin1String("sneaky.test"))
                return { QStringLiteral("127.0.0.1") };
            // No answer is not a refusal in itself; the guard.test case depends on that.
            return {};
        });
    }

    QString at(const QByteArray &path, const QString &host = QStringLiteral("site.test")) const
    {
        return site->url(host, path);
    }

    std::unique_ptr<WebTestServer> site;
    std::unique_ptr<WebTestServer> trap;
    std::mutex mutex;
    QMap<QString, int> lookups;
};

TEST_F(PublicNetwork, FetchesAPageAsTitleAndText)
{
    site->reply("/page", WebTestServer::text("text/html; charset=utf-8",
                                             "<html><title>Hello &amp; welcome</title><p>One</p><p>Two</p></html>"));
    const WebPage page = WebFetcher(policy()).fetchInner(at("/page"));
    // The entity in the title is decoded, the paragraphs are joined by a line break, and the title
    // does not appear again in the text.
    EXPECT_EQ(page, (WebPage{ at("/page"), QStringLiteral("Hello & welcome"), QStringLiteral("One\nTwo"), false }));
    ASSERT_EQ(site->requests().size(), 1);
    EXPECT_EQ(site->requests().first().headers.value("user-agent"), QByteArray("Corvel/0.4 (Linux)"));
}

TEST_F(PublicNetwork, ContentTypesStatusesAndDecoding)
{
    site->reply("/pdf", WebTestServer::text("application/pdf", "%PDF"));
    // A missing type is refused like an unsupported one, with an empty payload.
    site->reply("/none", WebTestServer::text("", "x"));
    // Accepted as text and returned with its tags, unlike HTML.
    site->reply("/svg", WebTestServer::text("image/svg+xml", "<svg/>"));
    // A CRLF and a lone CR each become one LF, and the final line end is dropped, which leaves
    // "a\nb\nc".
    site->reply("/crlf", WebTestServer::text("text/plain", "a\r\nb\rc\r\n"));
    // The body decides here: markup sent as plain text is still read as HTML and yields a title.
    site->reply("/sniffed", WebTestServer::text("text/plain", "<html><title>Sniffed</title><p>x</p>"));
    // A lone 0xE9 byte is not valid UTF-8, so the text falls back to Latin-1.
    site->reply("/latin", WebTestServer::text("text/plain", "caf\xe9"));
    site->reply("/gone", WebTestServer::text("text/html", "<p>gone</p>", 404));
    // A 304 has no page to offer and is reported as a status, not returned as an empty page.
    site->reply("/cached", WebTestServer::text("text/html", "", 304));
    const WebFetcher fetcher(policy());

    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/pdf")); }),
              WebResearchError::unsupportedContentType(QStringLiteral("application/pdf")));
    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/none")); }), WebResearchError::unsupportedContentType(QString()));
    EXPECT_EQ(fetcher.fetchInner(at("/svg")).text, QStringLiteral("<svg/>"));
    EXPECT_EQ(fetcher.fetchInner(at("/crlf")).text, QStringLiteral("a\nb\nc"));
    EXPECT_EQ(fetcher.fetchInner(at("/sniffed")).title, QStringLiteral("Sniffed"));
    EXPECT_EQ(fetcher.fetchInner(at("/latin")).text, QStringLiteral("caf\u00e9"));
    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/gone")); }), WebResearchError::httpStatus(404, at("/gone")));
    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/cached")); }), WebResearchError::httpStatus(304, at("/cached")));
}

// A server that fails part-way is a failure that says so, never a page made
// of what happened to arrive.
TEST_F(PublicNetwork, AnswersThatBreakOffAreFailuresNotPages)
{
    WebTestServer::Reply cut = WebTestServer::text("text/html", "<title>Half</title><p>" + QByteArray(1000, 'h'));
    // The title is complete within the first 100 bytes, so a reader that accepted the partial body
    // would return a page called "Half".
    cut.cutAfter = 100;
    site->reply("/cut", cut);
    WebTestServer::Reply headOnly = WebTestServer::text("text/plain", "never sent");
    // The head goes out and no byte of the body follows.
    headOnly.cutAfter = 0;
    site->reply("/head-only", headOnly);
    // A compressed answer whose stream stops short, though every byte its
    // head announced arrived: what a server or proxy that died part-way and
    // measured only what it had sends.
    const QByteArray page = "<title>Half</title><p>" + QByteArray(20000, 'h') + "</p>";
    const QByteArray gzip = compressed(page);
    const QByteArray zlib = compressed(page, false);
    site->reply("/gzip-cut", encoded("gzip", gzip.left(gzip.size() / 2)));
    // The last four bytes of a zlib stream are its checksum. The whole page can be unpacked here
    // and the answer must still fail, because the stream did not end properly.
    site->reply("/deflate-cut", encoded("deflate", zlib.left(zlib.size() - 4)));
    site->reply("/to-ftp", WebTestServer::redirect("ftp://site.test/file"));
    // Redirects to itself, so only the limit on redirects ends the fetch.
    site->reply("/loop", WebTestServer::redirect("/loop"));
    site->reply("/broken", WebTestServer::text("text/html", "<p>oops</p>", 503));
    const WebFetcher fetcher(policy());

    for (const QByteArray &path : { QByteArray("/cut"), QByteArray("/head-only"), QByteArray("/gzip-cut"),
                                    QByteArray("/deflate-cut") }) {
        const auto error = researchError([&] { fetcher.fetchInner(at(path)); });
        ASSERT_TRUE(error) << path.toStdString();
        EXPECT_EQ(error->kind(), WebResearchError::Case::fetchFailed) << path.toStdString();
        // Only the opening with the host is compared; the reason in the brackets is left open.
        EXPECT_TRUE(error->description().startsWith(QStringLiteral("could not reach site.test ("))) << error->description().toStdString();
    }
    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/to-ftp")); }),
              WebResearchError::disallowedScheme(QStringLiteral("ftp")));
    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/loop")); }), WebResearchError::tooManyRedirects());
    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/broken")); }), WebResearchError::httpStatus(503, at("/broken")));

    // The server back to health: the next fetch is a page again.
    site->reply("/cut", WebTestServer::text("text/html", "<title>Whole</title><p>back</p>"));
    // The same fetcher and the same path as the failed fetch, so this also shows that a failure is
    // not remembered.
    EXPECT_EQ(fetcher.fetchInner(at("/cut")).title, QStringLiteral("Whole"));
}

TEST_F(PublicNetwork, CompressedAnswersAreReadWholeAndWithinTheBudget)
{
    const QByteArray page = "<title>Packed</title><p>" + QByteArray(20000, 'p') + "</p>";
    // Kept in a variable because the bare variant is cut from it: mid skips the two header bytes,
    // and the length of size - 6 also leaves out the four checksum bytes at the end.
    const QByteArray zlib = compressed(page, false);
    site->reply("/gzip", encoded("gzip", compressed(page)));
    site->reply("/deflate", encoded("deflate", zlib));
    // Bare deflate, without the zlib wrapping its name promises.
    site->reply("/bare-deflate", encoded("deflate", zlib.mid(2, zlib.size() - 6)));
    const WebFetcher fetcher(policy());
    for (const QByteArray &path : { QByteArray("/gzip"), QByteArray("/deflate"), QByteArray("/bare-deflate") }) {
        const WebPage fetched = fetcher.fetchInner(at(path));
        EXPECT_EQ(fetched.title, QStringLiteral("Packed")) << path.toStdString();
        EXPECT_EQ(fetched.text, QString(20000, QLatin1Char('p'))) << path.toStdString();
        EXPECT_FALSE(fetched.truncated) << path.toStdString();
    }
    // The request offers just the two codings that this test sends back.
    EXPECT_EQ(site->requests().last().headers.value("accept-encoding"), QByteArray("gzip, deflate"));

    // A gzip body of several members, as joined gzip files are: every
    // member is the page, also when a read ends inside the next one's magic
    // bytes. Bytes after the last member that begin none are not the page.
    const QByteArray first = compressed("<title>Joined</title><p>" + QByteArray(3000, 'a') + "</p>");
    const QByteArray second = compressed("<p>" + QByteArray(3000, 'b') + "</p>");
    const QByteArray joined = first + second + compressed("<p>end</p>");
    WebTestServer::Reply split = encoded("gzip", joined);
    // The first piece ends one byte into the second member, between the two magic bytes 0x1F and
    // 0x8B. The pause lets the reader see that piece on its own.
    split.chunk = first.size() + 1;
    split.pause = std::chrono::milliseconds(50);
    site->reply("/members", encoded("gzip", joined));
    site->reply("/members-split", split);
    // The length is given because the literal contains zero bytes and would otherwise end at the
    // first one. The last byte is the first half of the gzip magic, which alone does not begin a
    // member.
    site->reply("/trailing", encoded("gzip", first + QByteArray("\n\0\0\x1f", 4)));
    // Here a second member really begins and then stops, so it is a broken answer and not trailing
    // bytes to be ignored.
    site->reply("/member-cut", encoded("gzip", first + second.left(second.size() / 2)));
    const QString joinedText = QString(3000, QLatin1Char('a')) + QLatin1Char('\n') + QString(3000, QLatin1Char('b'))
        + QStringLiteral("\nend");
    for (const QByteArray &path : { QByteArray("/members"), QByteArray("/members-split") }) {
        const WebPage fetched = fetcher.fetchInner(at(path));
        EXPECT_EQ(fetched.title, QStringLiteral("Joined")) << path.toStdString();
        EXPECT_EQ(fetched.text, joinedText) << path.toStdString();
        EXPECT_FALSE(fetched.truncated) << path.toStdString();
    }
    EXPECT_EQ(fetcher.fetchInner(at("/trailing")).text, QString(3000, QLatin1Char('a')));
    const auto cut = researchError([&] { fetcher.fetchInner(at("/member-cut")); });
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kind(), WebResearchError::Case::fetchFailed) << cut->description().toStdString();

    // 64 MiB that packs into a few kilobytes: cut at the byte budget.
    site->reply("/bomb", encoded("gzip", compressed(QByteArray(64 * 1024 * 1024, 'z'))));
    const WebPage bomb = fetcher.fetchInner(at("/bomb"));
    // Stopping at the budget leaves the stream unfinished too, but that is reported as truncation,
    // not as the failure a broken stream gives.
    EXPECT_TRUE(bomb.truncated);
    EXPECT_EQ(bomb.text, QString(32000, QLatin1Char('z')) + QStringLiteral("\n\u2026(page truncated to 32000 chars)"));
}

TEST_F(PublicNetwork, BodyStopsAtTheBudgetAndTextAtTheCharacterBudget)
{
    site->reply("/exact", WebTestServer::text("text/plain", QByteArray(1000, 'a')));
    site->reply("/more", WebTestServer::text("text/plain", QByteArray(1001, 'a')));
    const auto p = policy();
    DownloadRequest request;
    request.url = at("/exact");
    auto result = CappedDownloader::download(request, 1000, p);
    EXPECT_EQ(result.data.size(), 1000);
    // Reaching the limit exactly is not "over". With a limit of 1000, a body of 1000 bytes is
    // complete, while 1001 bytes give the same 1000 bytes of data and set the flag.
    EXPECT_FALSE(result.over);
    request.url = at("/more");
    result = CappedDownloader::download(request, 1000, p);
    EXPECT_EQ(result.data.size(), 1000);
    EXPECT_TRUE(result.over);

    // 300 KiB of text: cut while streaming, and the page says so.
    WebTestServer::Reply big = WebTestServer::text("text/plain", QByteArray(300 * 1024, 'b'));
    // Sends the 300 KiB in 19 pieces, so the download can stop between them.
    big.chunk = 16 * 1024;
    site->reply("/big", big);
    const WebPage page = WebFetcher(p).fetchInner(at("/big"));
    EXPECT_TRUE(page.truncated);
    EXPECT_TRUE(page.text.endsWith(QStringLiteral("\n\u2026(page truncated to 32000 chars)")));
    // The marker is 33 characters long, counting its line break and the ellipsis, and comes on top
    // of the 32000 characters kept.
    EXPECT_EQ(page.text.size(), 32000 + 33);

    site->reply("/short", WebTestServer::text("text/plain", QByteArray(32000, 'c')));
    // The character limit is inclusive: exactly 32000 characters stay unmarked.
    EXPECT_FALSE(WebFetcher(p).fetchInner(at("/short")).truncated);
}

// A long page in a script of two- or three-byte characters is cut at the
// budget inside a character as often as not; the page read up to there is
// still that text, not every character turned into two or three others.
TEST_F(PublicNetwork, APageCutInsideACharacterIsStillReadAsItsText)
{
    // One character each of two, two, three and four bytes in UTF-8, then a blank, which makes a
    // unit of 12 bytes.
    const QString word = QStringLiteral("\u0416\u00e9\u65e5\U0001F600 ");
    const QByteArray unit = word.toUtf8(); // 2 + 2 + 3 + 4 + 1 bytes
    QByteArray body;
    while (body.size() < 300 * 1024)
        body += unit;
    const WebFetcher fetcher(policy());
    // Every place a character can be cut: after its first, second or third byte.
    for (int shift = 0; shift < unit.size(); ++shift) {
        // Each leading "a" moves the text on by one byte. Over the 12 rounds a cut at a fixed byte
        // count therefore falls once at each offset within the 12-byte unit.
        site->reply("/wide", WebTestServer::text("text/plain; charset=utf-8", QByteArray(shift, 'a') + body));
        const WebPage page = fetcher.fetchInner(at("/wide"));
        EXPECT_TRUE(page.truncated) << shift;
        // Read as Latin-1, the first two-byte character would already show up as two others, so
        // the opening is enough to tell which decoding was used.
        EXPECT_TRUE(page.text.startsWith(QString(shift, QLatin1Char('a')) + word + word)) << shift;
    }

    // The same cut where the whole body fits: only the broken end is left out.
    site->reply("/tail", WebTestServer::text("text/plain", QByteArray(WebResearch::fetchByteBudget - 1, 'x') + "\u65e5"));
    // The last character takes three bytes and begins at the last byte of the budget, so only its
    // first byte is read.
    const WebPage tail = fetcher.fetchInner(at("/tail"));
    EXPECT_TRUE(tail.truncated);
    EXPECT_EQ(tail.text, QString(32000, QLatin1Char('x')) + QStringLiteral("\n\u2026(page truncated to 32000 chars)"));

    // A page that is not UTF-8 at all is still read as Latin-1.
    site->reply("/latin-long", WebTestServer::text("text/plain", QByteArray(300 * 1024, '\xe9')));
    EXPECT_TRUE(fetcher.fetchInner(at("/latin-long")).text.startsWith(QStringLiteral("\u00e9\u00e9\u00e9")));
}

TEST_F(PublicNetwork, FiveRedirectsAreFollowedTheSixthIsRefused)
{
    // Builds the chain /r1 to /r6 and then /final. Starting at /r2 takes five redirects, starting
    // at /r1 takes six.
    for (int i = 1; i <= 6; ++i)
        site->reply("/r" + QByteArray::number(i), WebTestServer::redirect(i == 6 ? "/final" : "/r" + QByteArray::number(i + 1)));
    site->reply("/final", WebTestServer::text("text/plain", "arrived"));
    const WebFetcher fetcher(policy());
    const WebPage page = fetcher.fetchInner(at("/r2"));
    EXPECT_EQ(page.text, QStringLiteral("arrived"));
    // The page reports the address that was asked for, not the one where the redirects ended.
    EXPECT_EQ(page.url, at("/r2"));
    const auto refused = researchError([&] { fetcher.fetchInner(at("/r1")); });
    EXPECT_EQ(refused, WebResearchError::tooManyRedirects());
    EXPECT_EQ(refused->description(), QStringLiteral("refused: more than 5 redirects"));
}

TEST_F(PublicNetwork, RedirectsAndRebindingNeverReachThisComputer)
{
    // The trap listens on this same port and has a /page too, so a redirect that was followed to
    // loopback would be answered and counted.
    const QByteArray port = QByteArray::number(site->port());
    site->reply("/to-loopback", WebTestServer::redirect("http://127.0.0.1:" + port + "/page"));
    site->reply("/to-sneaky", WebTestServer::redirect("http://sneaky.test:" + port + "/page"));
    site->reply("/page", WebTestServer::text("text/html", "<title>Public</title>"));
    const WebFetcher fetcher(policy());

    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/to-loopback")); }),
              WebResearchError::privateDestination(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/to-sneaky")); }),
              WebResearchError::privateDestination(QStringLiteral("sneaky.test \u2192 127.0.0.1")));
    // The name is looked up once and the connection pinned to that answer;
    // the private second answer is never used.
    EXPECT_EQ(fetcher.fetchInner(at("/page", QStringLiteral("rebind.test"))).title, QStringLiteral("Public"));
    // One lookup for the whole fetch: a second one would have returned loopback.
    EXPECT_EQ(lookups.value(QStringLiteral("rebind.test")), 1);
    // A new fetch looks the name up again and now gets the private answer, so the earlier answer
    // was not kept. This has to come after the fetch above, because the resolver counts calls.
    EXPECT_EQ(researchError([&] { fetcher.fetchInner(at("/page", QStringLiteral("rebind.test"))); }),
              WebResearchError::privateDestination(QStringLiteral("rebind.test \u2192 127.0.0.1")));
}

TEST_F(PublicNetwork, TheSocketsOwnPeerIsCheckedBeforeItConnects)
{
    // The policy's resolver has no answer, so nothing is pinned and the
    // transfer looks the name up itself: the check made on each socket
    // before it connects is what refuses it.
    ASSERT_EQ(NetworkDestinationPolicy::systemResolve(QStringLiteral("guard.test")).value(0), QStringLiteral("127.0.0.1"));
    // The hosts entry mounted by the fixture gives the transfer loopback for this name. The URL
    // carries the trap's port, so a connection made before the check would also fail in TearDown.
    EXPECT_EQ(researchError([&] { WebFetcher(policy()).fetchInner(at("/page", QStringLiteral("guard.test"))); }),
              WebResearchError::privateDestination(QStringLiteral("guard.test \u2192 127.0.0.1")));
}

TEST_F(PublicNetwork, DeadlineAndCancellation)
{
    WebTestServer::Reply slow = WebTestServer::text("text/plain", QByteArray(200, 's'));
    // 200 bytes in pieces of 10 with 200 ms between them take about four seconds, long enough for
    // the transfer to be still running when the test steps in.
    slow.chunk = 10;
    slow.pause = std::chrono::milliseconds(200);
    site->reply("/slow", slow);
    // Time on this clock moves only through advance, so the 60 second limit can be reached at
    // once. It is declared before the fetcher, which holds a pointer to it.
    ManualClock clock;
    const WebFetcher fetcher(policy(), &clock);

    QFuture<WebPage> late = fetcher.fetch(at("/slow"), 60);
    // Wait until the server has the request, so that the clock jumps during the transfer and not
    // before it starts.
    while (site->requests().isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock.advance(std::chrono::seconds(60));
    // waitForFinished rethrows the exception stored in the future, which is how the error reaches
    // the helper.
    EXPECT_EQ(researchError([&] { late.waitForFinished(); }), WebResearchError::timedOut(at("/slow")));

    std::stop_source stop;
    QFuture<WebPage> cancelled = fetcher.fetch(at("/slow"), 60, stop.get_token());
    // The timed-out fetch already left one request on record, so the second one marks the start of
    // this fetch.
    while (site->requests().size() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
    // A stop request ends in its own exception type and is not reported as a timeout.
    EXPECT_THROW(cancelled.waitForFinished(), CancelledError);

    site->reply("/fast", WebTestServer::text("text/plain", "quick"));
    // The clock already stands at 60 seconds, so this passes only if the limit is counted from the
    // start of each fetch.
    EXPECT_EQ(fetcher.fetch(at("/fast"), 60).result().text, QStringLiteral("quick"));
}

TEST_F(PublicNetwork, SearchRequestAndAnswers)
{
    // Of the four results only two are usable: a missing title gets a placeholder, while a missing
    // or empty url drops the entry.
    site->reply("/res/v1/web/search",
                WebTestServer::text("application/json",
                                    R"({"web":{"results":[{"title":"A","url":"https://a.example/","description":"first"},)"
                                    R"({"url":"https://b.example/"},{"title":"no url"},{"title":"empty","url":""}]}})"));
    WebFetcher fetcher(policy());
    fetcher.searchEndpoint = at("/res/v1/web/search");
    // The blanks around the query are trimmed, and the count of 50 is lowered to the limit of 10.
    const auto hits = fetcher.searchInner(QStringLiteral("  c++ & rust  "), QStringLiteral("KEY"), 50);
    EXPECT_EQ(hits, (QList<WebSearchHit>{ { QStringLiteral("A"), QStringLiteral("https://a.example/"), QStringLiteral("first") },
                                          { QStringLiteral("(untitled)"), QStringLiteral("https://b.example/"), QString() } }));
    const auto request = site->requests().last();
    // The plus signs must be escaped, since a bare "+" in a query is commonly read as a blank, and
    // so must the ampersand, which would start a new parameter.
    EXPECT_EQ(request.target, QByteArray("/res/v1/web/search?q=c%2B%2B%20%26%20rust&count=10"));
    EXPECT_EQ(request.headers.value("x-subscription-token"), QByteArray("KEY"));
    EXPECT_EQ(request.headers.value("accept"), QByteArray("application/json"));
    // Unlike a page fetch, a search sends no user agent.
    EXPECT_FALSE(request.headers.contains("user-agent"));

    // The lower end of the range: 0 is raised to 1. The 5 below lies within 1 to 10 and is sent
    // unchanged.
    fetcher.searchInner(QStringLiteral("q"), QStringLiteral("KEY"), 0);
    EXPECT_TRUE(site->requests().last().target.endsWith("count=1"));
    fetcher.searchInner(QStringLiteral("q"), QStringLiteral("KEY"), 5);
    EXPECT_TRUE(site->requests().last().target.endsWith("count=5"));
}

// A key copied from a terminal or a web page comes with its line end or a
// blank: it goes out as the key, and the header ends where headers end.
TEST_F(PublicNetwork, SearchKeyPastedWithBlanksAroundIt)
{
    site->reply("/res/v1/web/search", WebTestServer::text("application/json", R"({"web":{"results":[]}})"));
    WebFetcher fetcher(policy());
    fetcher.searchEndpoint = at("/res/v1/web/search");
    for (const QString &pasted : { QStringLiteral("KEY\n"), QStringLiteral("KEY\r\n"), QStringLiteral("  KEY \t") }) {
        fetcher.searchInner(QStringLiteral("q"), pasted, 5);
        // The raw head is examined because a line end left in the key would end the header block
        // early, and parsed headers might hide that. The Accept line must still stand inside the
        // head.
        const QByteArray head = site->requests().last().head;
        EXPECT_TRUE(head.contains("\r\nX-Subscription-Token: KEY\r\n")) << head.toStdString();
        EXPECT_TRUE(head.contains("\r\nAccept: application/json\r\n")) << head.toStdString();
    }
}

TEST_F(PublicNetwork, SearchFailures)
{
    WebFetcher fetcher(policy());
    // The status error names a fixed label where a page fetch names the URL. In the last case the
    // JSON is valid, as blanks may follow it, so only the size limit can make it fail.
    const struct
    {
        WebTestServer::Reply reply;
        WebResearchError error;
    } cases[] = {
        { WebTestServer::text("application/json", "{}", 401), WebResearchError::httpStatus(401, QStringLiteral("brave search")) },
        { WebTestServer::text("application/json", R"({"query":{}})"), WebResearchError::fetchFailed(QStringLiteral("unreadable search response")) },
        { WebTestServer::text("application/json", R"({"web":{}})"), WebResearchError::fetchFailed(QStringLiteral("unreadable search response")) },
        { WebTestServer::text("application/json", "not json"), WebResearchError::fetchFailed(QStringLiteral("unreadable search response")) },
        { WebTestServer::text("application/json", R"({"web":{"results":[]}})" + QByteArray(262144, ' ')),
          WebResearchError::fetchFailed(QStringLiteral("search response exceeded 262144-byte budget")) },
    };
    for (const auto &c : cases) {
        // Replaces the reply of the previous round on the same path.
        site->reply("/s", c.reply);
        fetcher.searchEndpoint = at("/s");
        EXPECT_EQ(researchError([&] { fetcher.searchInner(QStringLiteral("q"), QStringLiteral("K"), 5); }), c.error)
            << c.error.description().toStdString();
    }
    site->reply("/s", WebTestServer::text("application/json", R"({"web":{"results":[]}})"));
    // An empty result list is a valid answer with no hits; only a missing list counts as
    // unreadable.
    EXPECT_TRUE(fetcher.searchInner(QStringLiteral("q"), QStringLiteral("K"), 5).isEmpty());
}

TEST_F(PublicNetwork, SearchKeyStaysWithItsOrigin)
{
    // Same address as the site, but with its own port and reached under another name, so it is a
    // different origin.
    WebTestServer elsewhere(kPublic);
    elsewhere.reply("/s", WebTestServer::text("application/json", R"({"web":{"results":[]}})"));
    site->reply("/same", WebTestServer::redirect("/s"));
    site->reply("/s", WebTestServer::text("application/json", R"({"web":{"results":[]}})"));
    site->reply("/away", WebTestServer::redirect(elsewhere.url(QStringLiteral("other.test"), "/s").toUtf8()));
    WebFetcher fetcher(policy());

    fetcher.searchEndpoint = at("/same");
    fetcher.searchInner(QStringLiteral("q"), QStringLiteral("KEY"), 5);
    // The last request is the one after the redirect, so the key was sent again to the same
    // origin.
    EXPECT_EQ(site->requests().last().headers.value("x-subscription-token"), QByteArray("KEY"));

    fetcher.searchEndpoint = at("/away");
    fetcher.searchInner(QStringLiteral("q"), QStringLiteral("KEY"), 5);
    // Ensures that the redirect was followed exactly once, and that first() below has a request to
    // return.
    ASSERT_EQ(elsewhere.requests().size(), 1);
    // Only the key is held back when the origin changes; the Accept header still goes along.
    EXPECT_FALSE(elsewhere.requests().first().headers.contains("x-subscription-token"));
    EXPECT_EQ(elsewhere.requests().first().headers.value("accept"), QByteArray("application/json"));
}

} // namespace
