/*
 * Follows an update check from the channel's answer to the offer shown to the user. A manifest is
 * decoded or refused whole, then weighed against the installed version to give current, available
 * or unknown, and an available result carries an offer with its texts. The launcher's own state is
 * read from three small files in one folder, where a missing or unreadable file leaves just its
 * own field empty. The age of the last check then decides whether the cached manifest is stale.
 */
#include "core/cli/MuseUpdateCheck.h"

#include "support/TestSupport.h"

#include <QtCore/QFile>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Catches only the update check's own error type, so any other exception escapes and fails the
// test by itself.
MuseUpdateCheckError decodeFailure(const QByteArray &bytes)
{
    try {
        MuseChannelManifest::decode(bytes);
    } catch (const MuseUpdateCheckError &e) {
        return e;
    }
    ADD_FAILURE() << "decoded " << bytes.toStdString();
    return MuseUpdateCheckError::cancelled();
}

// The version text must be one that parse accepts, because the result is dereferenced without a
// check.
MuseChannelManifest manifest(const char *version, MuseChannelManifest::Urgency urgency = MuseChannelManifest::Urgency::none,
                             QString note = {})
{
    MuseChannelManifest m;
    m.channel = QStringLiteral("stable");
    m.version = *MuseCLIVersion::parse(QString::fromUtf8(version));
    m.urgency = urgency;
    m.notificationText = std::move(note);
    return m;
}

} // namespace

TEST(MuseChannelManifestTest, DecodesTheVendorAnswer)
{
    const QString notes = QStringLiteral("https://www.") + MuseConnectLinks::signInDomains().at(0) + QStringLiteral("/notes");
    // Three keys may hold the release notes link. The first here is plain http and the second is
    // on a foreign host, so both are passed over and the third is taken. An unknown key is
    // ignored.
    const QByteArray json = QStringLiteral(R"({"channel":"stable","version":"1.4.0-R4161.1","urgency":"must_download",
        "manifest_url":"","notification_text":"  Fix.  ","release_notes_url":"http://insecure.example/",
        "notes_url":"https://evil.example/","changelog_url":"%1","extra":[1,2]})").arg(notes).toUtf8();
    const MuseChannelManifest m = MuseChannelManifest::decode(json);
    EXPECT_EQ(m.channel, QStringLiteral("stable"));
    EXPECT_EQ(m.version.text(), QStringLiteral("1.4.0-R4161.1"));
    EXPECT_EQ(m.urgency, MuseChannelManifest::Urgency::mustDownload);
    EXPECT_EQ(m.manifestURL, QString());
    // Decoding keeps the spaces around the note; they are trimmed later, when the offer builds its
    // detail text.
    EXPECT_EQ(m.notificationText, QStringLiteral("  Fix.  "));
    EXPECT_EQ(m.releaseNotesURL, QUrl(notes));

    // An optional key of the wrong type reads as absent instead of spoiling the answer, and an
    // empty urgency means none.
    const MuseChannelManifest bare = MuseChannelManifest::decode(R"({"channel":"c","version":"1.0.0","urgency":"","manifest_url":5})");
    EXPECT_EQ(bare.urgency, MuseChannelManifest::Urgency::none);
    EXPECT_EQ(bare.manifestURL, std::nullopt);
    EXPECT_EQ(bare.notificationText, QString());
    EXPECT_EQ(bare.releaseNotesURL, std::nullopt);
}

TEST(MuseChannelManifestTest, RefusesWholeAnswersWithABadRequiredKey)
{
    // Channel must be a non-empty string and version a string that parses. Urgency may be left
    // out, but a word it does not know refuses the whole answer, and letter case counts:
    // "Encouraged" fails.
    for (const char *bad : { "not json", "[]", R"({"version":"1.0.0"})", R"({"channel":"","version":"1.0.0"})",
                             R"({"channel":"c","version":"v1.0.0"})", R"({"channel":"c","version":1})",
                             R"({"channel":"c","version":"1.0.0","urgency":"Encouraged"})" })
        EXPECT_EQ(decodeFailure(bad), MuseUpdateCheckError::unreadableManifest()) << bad;
    // Spaces alone are not JSON, yet the error is about size, so the limit is applied before
    // parsing.
    const QByteArray big(MuseUpdateCheck::kMaxManifestBytes + 1, ' ');
    EXPECT_EQ(decodeFailure(big), MuseUpdateCheckError::tooLarge(MuseUpdateCheck::kMaxManifestBytes + 1));
}

TEST(MuseUpdateAvailabilityTest, BuildOnOneSideNeverOffers)
{
    using A = MuseUpdateAvailability;
    // With equal numbers, builds are compared only when both sides have one. So 1.4.0 is not
    // offered 1.4.0-R5000, although the plain version sorts lower, while R4161.1 is offered R4200.
    const std::tuple<const char *, const char *, A::Kind> cases[] = {
        { "1.4.0-R4161.1", "1.4.0", A::Kind::current },
        { "1.4.0", "1.4.0-R5000", A::Kind::current },
        { "1.4.0-R4161.1", "1.4.0-R4200", A::Kind::available },
        { "1.4.0-R4200", "1.4.0-R4161.1", A::Kind::current },
        { "1.4.0", "1.4.1", A::Kind::available },
        { "1.4.0", "1.4.0", A::Kind::current },
    };
    for (const auto &[installed, offered, kind] : cases) {
        const A a = MuseUpdateCheck::availability(MuseCLIVersion::parse(QString::fromUtf8(installed)), manifest(offered));
        EXPECT_EQ(a.kind, kind) << installed << " vs " << offered;
        if (kind == A::Kind::current) {
            EXPECT_EQ(a.text, QString::fromUtf8(installed));
        }
    }
    // Each missing side has its own reason, so the user can tell an unreadable installation from a
    // channel that was never read.
    EXPECT_EQ(MuseUpdateCheck::availability(std::nullopt, manifest("1.0.0")),
              A::unknown(QStringLiteral("The installed Muse version could not be read.")));
    EXPECT_EQ(MuseUpdateCheck::availability(MuseCLIVersion::parse(QStringLiteral("1.0.0")), std::nullopt),
              A::unknown(QStringLiteral("Meta's update channel has not been read yet.")));
}

TEST(MuseUpdateAvailabilityTest, OfferTexts)
{
    const auto installed = MuseCLIVersion::parse(QStringLiteral("1.4.0-R4161.1"));
    // The offer is there only for an available result, so the offered version must be newer than
    // the installed one before it is dereferenced.
    const auto plain = *MuseUpdateCheck::availability(installed, manifest("1.4.0-R4200", MuseChannelManifest::Urgency::encouraged)).offer;
    EXPECT_EQ(plain.headline(), QStringLiteral("Muse 1.4.0-R4200 available"));
    EXPECT_EQ(plain.detail(), QStringLiteral("You have 1.4.0-R4161.1."));

    // The numbers differ, 1.4.0 against 1.5.0, so a build on just one side does not prevent the
    // offer. The detail adds the required sentence and then the trimmed note; the encouraged offer
    // above adds neither.
    const auto required = *MuseUpdateCheck::availability(
            installed, manifest("1.5.0", MuseChannelManifest::Urgency::mustDownload, QStringLiteral("  Security fix.  ")))
                                   .offer;
    EXPECT_EQ(required.detail(),
              QStringLiteral("You have 1.4.0-R4161.1. Meta marks this release as required. Security fix."));
}

TEST(MuseLauncherStateTest, ReadsEachFileOnItsOwnAndJudgesStaleness)
{
    test::TempDir dir;
    // A fixed clock keeps the age sums exact and independent of when the test runs.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    // Reads the folder afresh on each call, so every check sees the files as last written.
    auto state = [&] { return MuseLauncherState::read(dir.path()); };

    // An empty folder is no error: all three fields are absent, and without a time of the last
    // check the cache counts as stale.
    EXPECT_EQ(state(), (MuseLauncherState { dir.path(), {}, {}, {} }));
    EXPECT_TRUE(state().cacheIsStale(now, 3600));

    test::writeFile(dir.file(QStringLiteral(".muse-version")), " 1.4.0-R4161.1\n");
    test::writeFile(dir.file(QStringLiteral(".muse-release-info.json")), R"({"channel":"stable","version":"1.4.0"})");
    // A fraction of a second and a line end are both accepted. The age is 3598.5 seconds, just
    // under the interval of 3600.
    test::writeFile(dir.file(QStringLiteral(".muse-update-checked-at")), QByteArray::number(1'800'000'000 - 3599) + ".5\n");
    EXPECT_EQ(state().installedVersion->text(), QStringLiteral("1.4.0-R4161.1"));
    EXPECT_EQ(state().cachedManifest->channel, QStringLiteral("stable"));
    EXPECT_FALSE(state().cacheIsStale(now, 3600));

    // The cache is fresh only while the age is below the interval and the time is not in the
    // future. Zero, negative and unreadable times are stale. Huge values must not wrap round into
    // a fresh time: 9223372036854776 seconds make 9223372036854776000 milliseconds, 193 more than
    // a signed 64-bit number holds. The last row shows that an ordinary time still reads as fresh
    // afterwards.
    const std::pair<QByteArray, bool> times[] = {
        { QByteArray::number(1'800'000'000 - 3600), true }, // exactly the interval
        { QByteArray::number(1'800'000'000 + 3600), true }, // in the future
        { "0", true }, { "-5", true }, { "yesterday", true }, { "", true },
        // Far in the future, past what a 64-bit count of milliseconds holds.
        { "9e15", true }, { "9223372036854776", true }, { "9e18", true }, { "1e300", true }, { "1.7e308", true },
        { QByteArray::number(1'800'000'000 - 10), false },
    };
    for (const auto &[written, stale] : times) {
        test::writeFile(dir.file(QStringLiteral(".muse-update-checked-at")), written);
        EXPECT_EQ(state().cacheIsStale(now, 3600), stale) << written.toStdString();
    }

    // This file must hold a bare version. The looser reading that finds a version within a line is
    // not used here.
    test::writeFile(dir.file(QStringLiteral(".muse-version")), "muse 1.4.0");
    EXPECT_EQ(state().installedVersion, std::nullopt);
    QByteArray padded = R"({"channel":"stable","version":"1.4.0"})";
    // White space after the closing brace is still valid JSON, so the size limit alone makes this
    // manifest absent.
    padded.append(QByteArray(MuseUpdateCheck::kMaxManifestBytes, ' '));
    test::writeFile(dir.file(QStringLiteral(".muse-release-info.json")), padded);
    EXPECT_EQ(state().cachedManifest, std::nullopt);
}

// The window reads these files itself (the version it names in diagnostics
// and the review sidebar): a pipe standing in for one must not hold it until
// a writer comes. The pipe's field is absent; the others read as ever.
TEST(MuseLauncherStateTest, APipeInPlaceOfAFileIsPassedOverWithoutWaiting)
{
    // The order matters: the checks at the end pair each index with the field read from that file.
    const QString names[] = { QStringLiteral(".muse-version"), QStringLiteral(".muse-release-info.json"),
                              QStringLiteral(".muse-update-checked-at") };
    for (const QString &piped : names) {
        SCOPED_TRACE(piped.toStdString());
        test::TempDir dir;
        const QDateTime checked = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        test::writeFile(dir.file(names[0]), "1.4.0-R4161.1\n");
        test::writeFile(dir.file(names[1]), R"({"channel":"stable","version":"1.4.0"})");
        test::writeFile(dir.file(names[2]), QByteArray::number(checked.toSecsSinceEpoch()));
        // All three files are written first and one is then removed, so the pipe can take its name
        // while the other two stay readable.
        QFile::remove(dir.file(piped));
        test::PipeInPlaceOfFile pipe(dir.file(piped));
        ASSERT_TRUE(pipe.made());

        const MuseLauncherState state = MuseLauncherState::read(dir.path());
        // This has to come after the read, since it tells whether the read was still waiting on
        // the pipe.
        EXPECT_FALSE(pipe.finish()) << "the state was read as a pipe waits for its writer";
        EXPECT_EQ(state.installedVersion.has_value(), piped != names[0]);
        EXPECT_EQ(state.cachedManifest.has_value(), piped != names[1]);
        EXPECT_EQ(state.lastCheckedAt.has_value(), piped != names[2]);
        // The time can be compared only when its own file was not the one replaced.
        if (piped != names[2]) {
            EXPECT_EQ(state.lastCheckedAt, checked);
        }
    }
}
