/*
 * Runs the launcher download and the update check against a local TLS server whose reply each test
 * sets. The fixture points the process-wide vendor site at that server and puts it back
 * afterwards. Requests then pass through the real HTTPS client, and tests compare the returned
 * bytes or the typed failure, along with the list of paths the server saw. That list grows over a
 * whole test, so later counts include earlier downloads. The last test swaps in fetchers of its
 * own and needs no server.
 */
#include "MuseTlsTestServer.h"

#include "agent/MuseInstaller.h"
#include "agent/MuseUpdateChecker.h"

#include "support/TestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace corvel;
using corvel::test::TlsTestReply;
using corvel::test::TlsTestServer;

namespace {

const QByteArray kServedLauncher = "#!/usr/bin/env bash\nexport MUSE_LAUNCHER_INSTALL\necho installed\n";

TlsTestReply servedLauncher(const QByteArray &body = kServedLauncher)
{
    // The digest is computed from the same body, so the reply passes the checksum step unless a
    // test changes one of the two afterwards.
    return { .status = 200, .headers = { { "X-Content-SHA256", MuseLauncherCheck::sha256Hex(body).toLatin1() } }, .body = body };
}

class MuseHttpsFetchTest : public ::testing::Test
{
protected:
    // Gives the client the server's port and the test authority. The setting is global and read
    // when a download runs, so this must come before the first request.
    void point(const TlsTestServer &server)
    {
        MuseVendorSite::setCurrent({ QStringLiteral("127.0.0.1"), server.port(),
                                     { test::TestTlsMaterial::shared().caPem } });
    }
    // Runs even when an ASSERT ends the test early. Otherwise the next test would inherit the port
    // of a server that is gone.
    void TearDown() override { MuseVendorSite::resetCurrent(); }

    // Turns the exception into a value, so that tests can compare it and a worker thread can hand
    // it back. Other exception types are not caught here.
    static MuseInstallError downloadFailure(const CancellationToken &cancel = {})
    {
        try {
            MuseInstaller::make(QStringLiteral("/nonexistent")).download(cancel);
        } catch (const MuseInstallError &e) {
            return e;
        }
        // Success is recorded as a failure of the test before a filler value is returned. The
        // record matters for the cancel test, where the filler equals the expected error.
        ADD_FAILURE() << "download succeeded";
        return MuseInstallError::cancelled();
    }
};

} // namespace

TEST_F(MuseHttpsFetchTest, DownloadsAVerifiedLauncherOverTls)
{
    TlsTestServer server([](const QByteArray &) { return servedLauncher(); });
    point(server);
    EXPECT_EQ(MuseInstaller::make(QStringLiteral("/nonexistent")).download(), kServedLauncher);
    ASSERT_EQ(server.requestedPaths(), QStringList { QStringLiteral("/muse-launcher.sh") });
    // Header names ignore case, so the whole head is lowered and the expected strings are written
    // in lower case. The check of the paths above makes sure there is a first request to read.
    const QByteArray head = server.requestHeaders().first().toLower();
    EXPECT_TRUE(head.contains("user-agent: corvel (muse-launcher install)"));
    EXPECT_FALSE(head.contains("cookie"));
}

TEST_F(MuseHttpsFetchTest, AServerOutsideTheTrustedAuthorityIsNotReached)
{
    TlsTestServer server([](const QByteArray &) { return servedLauncher(); });
    // The system's store alone does not vouch for the test server.
    MuseVendorSite::setCurrent({ QStringLiteral("127.0.0.1"), server.port(), {} });
    // The reply would pass all later checks, and the empty authority list is the one difference
    // from point(). The failure therefore comes from the connection itself.
    EXPECT_EQ(downloadFailure().kind(), MuseInstallError::Kind::network);
}

TEST_F(MuseHttpsFetchTest, RedirectsStayOnTheSiteAndStopAfterThree)
{
    int hopsToServe = 3;
    QByteArray foreign;
    TlsTestServer server([&](const QByteArray &path) -> TlsTestReply {
        // The hop number is the last part of the path. For the launcher's own path toInt() fails
        // and gives 0, which is why that path is tested by name.
        const int n = path.mid(path.lastIndexOf('/') + 1).toInt();
        if (!foreign.isEmpty() && path == "/muse-launcher.sh")
            return { .status = 302, .headers = { { "Location", foreign } } };
        if (path == "/muse-launcher.sh" || n < hopsToServe)
            return { .status = 302,
                     .headers = { { "Location", "/hop/" + QByteArray::number(path == "/muse-launcher.sh" ? 1 : n + 1) } } };
        return servedLauncher();
    });
    point(server);
    EXPECT_EQ(MuseInstaller::make(QStringLiteral("/x")).download(), kServedLauncher);
    // The launcher path leads to /hop/1, /hop/2 and /hop/3, and the last serves the file: three
    // redirects, four requests.
    EXPECT_EQ(server.requestedPaths().size(), 4);

    hopsToServe = 4;
    // Now /hop/3 redirects as well. The fourth redirect is refused before it is followed, so
    // /hop/4 appears in the error but not among the requests, and the count rises by four to 8.
    EXPECT_EQ(downloadFailure(), MuseInstallError::redirectRefused(QStringLiteral("/hop/4")));
    EXPECT_EQ(server.requestedPaths().size(), 8);

    foreign = "https://elsewhere.invalid/muse-launcher.sh";
    EXPECT_EQ(downloadFailure(), MuseInstallError::redirectRefused(QString::fromLatin1(foreign)));
    // A redirect to another host is refused at the first hop, which adds just the one request that
    // received it.
    EXPECT_EQ(server.requestedPaths().size(), 9);
}

TEST_F(MuseHttpsFetchTest, ByteBudgetHoldsForDeclaredAndStreamedBodies)
{
    QByteArray full = kServedLauncher;
    // Pads the script to exactly the limit, which must still be accepted. One byte more is the
    // first size to be refused.
    full.append(QByteArray(MuseLauncherCheck::kMaxLauncherBytes - full.size(), '#'));
    TlsTestReply reply = servedLauncher(full);
    TlsTestServer server([&](const QByteArray &) { return reply; });
    point(server);
    EXPECT_EQ(MuseInstaller::make(QStringLiteral("/x")).download().size(), MuseLauncherCheck::kMaxLauncherBytes);

    reply = servedLauncher(full + "#");
    // The server declares the limit plus one, and the error carries that figure.
    EXPECT_EQ(downloadFailure(), MuseInstallError::tooLarge(MuseLauncherCheck::kMaxLauncherBytes + 1));

    // No declared length: counted while the pieces arrive.
    reply = servedLauncher(full + "#");
    // The pieces add up to the limit plus two, yet the error below reports the limit plus one, so
    // the figure is not the size of the full body. The digest covers a single extra #, so the size
    // has to be judged before the checksum.
    reply.streamed = { full.left(500000), full.mid(500000), "##" };
    reply.body.clear();
    EXPECT_EQ(downloadFailure(), MuseInstallError::tooLarge(MuseLauncherCheck::kMaxLauncherBytes + 1));

    reply = servedLauncher();
    // A body in two pieces with a pause between them must be joined to the same bytes, and the
    // digest then has to match the joined whole.
    reply.streamed = { kServedLauncher.left(10), kServedLauncher.mid(10) };
    reply.pauseMs = 20;
    EXPECT_EQ(MuseInstaller::make(QStringLiteral("/x")).download(), kServedLauncher);
}

TEST_F(MuseHttpsFetchTest, StatusAndChecksumFaultsAreRefused)
{
    TlsTestReply reply { 404, {}, "missing" };
    TlsTestServer server([&](const QByteArray &) { return reply; });
    point(server);
    // This reply has no checksum header either, so the result shows that the status is judged
    // first.
    EXPECT_EQ(downloadFailure(), MuseInstallError::httpStatus(404));
    reply = { 200, {}, kServedLauncher };
    EXPECT_EQ(downloadFailure(), MuseInstallError::checksumMissing());
    // The header is spelled with different capitals than in servedLauncher() and must still be
    // found, or the error would be a missing checksum. Sixty-four letters have the right length
    // for SHA-256 in hex but do not match the body.
    reply = { 200, { { "X-Content-Sha256", QByteArray(64, 'a') } }, kServedLauncher };
    EXPECT_EQ(downloadFailure(), MuseInstallError::checksumMismatch());
}

TEST_F(MuseHttpsFetchTest, CancellingDuringTheTransferEndsAsCancelled)
{
    TlsTestReply reply = servedLauncher();
    // Five bytes arrive and the connection then stays open, so the transfer is still under way
    // when the cancel comes.
    reply.streamed = { kServedLauncher.left(5) };
    reply.holdOpenMs = 10000;
    TlsTestServer server([&](const QByteArray &) { return reply; });
    point(server);
    CancellationToken cancel;
    // On a thread joined here, not one of Qt's pool: the pool's threads are
    // ended as the process exits, and a thread is told to have ended before
    // it frees what OpenSSL keeps for it. The exit could then run OpenSSL's
    // own exit handler first, and that state would be left unfreed.
    std::optional<MuseInstallError> failure;
    // The token is captured by value, and cancelling the original must reach the copy. The failure
    // is captured by reference and may be read only after the join.
    std::thread transfer([&failure, cancel] { failure = downloadFailure(cancel); });
    // Waits until the server has seen the request, so that the cancel meets a running transfer and
    // not one that has yet to start. The outcome is stored and asserted later.
    const bool requested = test::eventually([&] { return !server.requestedPaths().isEmpty(); });
    cancel.cancel();
    // The join has to come before any ASSERT. An early return would destroy a thread that is still
    // joinable, and that ends the whole process.
    transfer.join();
    ASSERT_TRUE(requested);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, MuseInstallError::cancelled());
}

// A server that falls silent is a failed transfer, never the user's cancel:
// the installer would otherwise say "Install cancelled." to someone who
// cancelled nothing.
TEST_F(MuseHttpsFetchTest, AServerThatFallsSilentIsATransportFailure)
{
    TlsTestReply reply = servedLauncher();
    reply.streamed = { kServedLauncher.left(5) };
    reply.holdOpenMs = 10000;
    TlsTestServer server([&](const QByteArray &) { return reply; });
    point(server);
    std::optional<MuseFetchFailure> failure;
    std::thread transfer([&failure] {
        MuseHttpsFetch fetch;
        fetch.userAgent = "Corvel (test)";
        // 300 ms of silence is far shorter than the 10000 ms the server holds on, so the client's
        // own timeout ends the transfer. The fetch class is used directly here to set that value.
        fetch.inactivityTimeoutMs = 300;
        try {
            fetch.get(MuseLauncherCheck::launcherURL(), MuseLauncherCheck::kMaxLauncherBytes, {});
        } catch (const MuseFetchFailure &f) {
            failure = f;
        }
    });
    transfer.join();
    ASSERT_TRUE(failure) << "the silent transfer succeeded";
    EXPECT_EQ(failure->kind(), MuseFetchFailure::Kind::transport) << failure->description().toStdString();
}

TEST_F(MuseHttpsFetchTest, UpdateCheckerAsksTheChannelOnlyWhenItMust)
{
    TlsTestReply reply { 200, {}, R"({"channel":"stable","version":"1.4.1"})" };
    TlsTestServer server([&](const QByteArray &) { return reply; });
    point(server);
    test::TempDir dir;
    test::writeFile(dir.file(QStringLiteral(".muse-version")), "1.4.0\n");
    // The empty fetcher leaves the built-in HTTPS path in use, which is how the requests reach the
    // test server. The 3600 is compared with times in epoch seconds.
    const MuseUpdateChecker checker { dir.path(), MuseUpdateCheck::channelURL(), {}, 3600 };
    const QDateTime now = QDateTime::currentDateTimeUtc();

    // There is no cache yet and going online is not allowed, so the checker can only say so. The
    // server must see nothing.
    EXPECT_EQ(checker.check(now, false).text,
              QStringLiteral("Muse's cached update information is out of date, and Corvel was asked not to check online."));
    EXPECT_TRUE(server.requestedPaths().isEmpty());

    const MuseUpdateAvailability fresh = checker.check(now, true);
    // The installed 1.4.0 is older than the 1.4.1 served. The trailing newline in the version file
    // does no harm.
    ASSERT_EQ(fresh.kind, MuseUpdateAvailability::Kind::available);
    EXPECT_EQ(fresh.offer->latest, QStringLiteral("1.4.1"));
    EXPECT_EQ(server.requestedPaths(), QStringList { QStringLiteral("/muse-code/channels/muse-stable") });
    EXPECT_TRUE(server.requestHeaders().first().toLower().contains("accept: application/json"));
    // Nothing of the answer is written beside the launcher.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral(".muse-version") });

    // A fresh cache, or a cached offer of any age, needs no request.
    test::writeFile(dir.file(QStringLiteral(".muse-release-info.json")), R"({"channel":"stable","version":"1.4.0"})");
    // Sixty seconds is well within 3600, so the cached 1.4.0 is believed and equals the installed
    // version.
    test::writeFile(dir.file(QStringLiteral(".muse-update-checked-at")), QByteArray::number(now.toSecsSinceEpoch() - 60));
    EXPECT_EQ(checker.check(now, true), MuseUpdateAvailability::current(QStringLiteral("1.4.0")));
    test::writeFile(dir.file(QStringLiteral(".muse-release-info.json")), R"({"channel":"stable","version":"1.5.0"})");
    // A check time of 1000 lies in 1970 and is long stale. The cached 1.5.0 is still newer than
    // the installed version, and that is enough to offer it without asking again.
    test::writeFile(dir.file(QStringLiteral(".muse-update-checked-at")), "1000");
    EXPECT_EQ(checker.check(now, true).offer->latest, QStringLiteral("1.5.0"));
    EXPECT_EQ(server.requestedPaths().size(), 1);

    // The cache no longer holds an offer and its check time is still 1000, so from here on each
    // check has to go online.
    test::writeFile(dir.file(QStringLiteral(".muse-release-info.json")), R"({"channel":"stable","version":"1.4.0"})");
    reply.body = R"({"channel":"beta","version":"1.4.1"})";
    EXPECT_EQ(checker.check(now, true).text,
              QStringLiteral("The update check answered for channel 'beta', not 'stable', so it was ignored."));
    // A 304 counts as an error here just as a 500 does; it is not taken to mean that the cached
    // answer still holds.
    for (int status : { 304, 500 }) {
        reply = { status, {}, {} };
        EXPECT_EQ(checker.check(now, true).text, QStringLiteral("Meta's update channel answered with an error (HTTP ")
                                                         + QString::number(status) + QStringLiteral(")."));
    }
}

TEST_F(MuseHttpsFetchTest, UpdateCheckerJudgesEveryFetcherAlike)
{
    test::TempDir dir;
    test::writeFile(dir.file(QStringLiteral(".muse-version")), "1.4.0\n");
    MuseUpdateChecker checker { dir.path(), MuseUpdateCheck::channelURL(),
                                [](const QUrl &, qint64, const CancellationToken &) {
                                    // The body is well formed and would offer 9.0.0, but the
                                    // address it came from differs from the one asked for. The
                                    // answer is dropped for that reason, so a fetcher put in by a
                                    // caller gets no exemption.
                                    return MuseLauncherDownload(R"({"channel":"stable","version":"9.0.0"})", 200,
                                                                QUrl(QStringLiteral("https://elsewhere.invalid/c")));
                                },
                                3600 };
    EXPECT_EQ(checker.check(QDateTime::currentDateTimeUtc(), true).text,
              QStringLiteral("The update check answered from an unexpected address (https://elsewhere.invalid/c), so it was ignored."));

    // The return type is spelled out because a body that just throws would be deduced as void,
    // which does not fit the fetcher.
    checker.fetcher = [](const QUrl &, qint64, const CancellationToken &) -> MuseLauncherDownload {
        throw MuseFetchFailure(MuseFetchFailure::Kind::transport, QStringLiteral("Connection refused"));
    };
    EXPECT_EQ(checker.check(QDateTime::currentDateTimeUtc(), true).text,
              QStringLiteral("Could not reach Meta's update channel: Connection refused."));

    // The version file must hold a bare version, so the word in front makes it unreadable. The
    // fetcher still throws, yet the message is about the file, so that problem takes precedence
    // over the failed fetch.
    test::writeFile(dir.file(QStringLiteral(".muse-version")), "muse 1.4.0");
    EXPECT_EQ(checker.check(QDateTime::currentDateTimeUtc(), true).text,
              QStringLiteral("Muse's own version file could not be read at ") + dir.path() + QLatin1Char('.'));
}
