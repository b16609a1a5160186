/*
 * Exercises the gate between a downloaded launcher and its use: validate either returns the body
 * unchanged or throws a MuseInstallError naming the first check that failed. Status and source
 * come first, then the published checksum, then the marks that make the bytes look like a
 * launcher. The helpers build an answer that passes, and each test upsets one part of it, so the
 * error that comes back shows which check spoke. The last test fixes the sentences shown to the
 * user.
 */
#include "core/cli/MuseLauncherDownload.h"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// Carries both marks a launcher needs: a first line that starts with #! and names bash, and the
// text MUSE_LAUNCHER_INSTALL further down. Its first line ends in CRLF, so accepting it also
// covers that line ending.
const QByteArray kLauncherScript = "#!/usr/bin/env bash\r\n# launcher\nif [ \"$MUSE_LAUNCHER_INSTALL\" = 1 ]; then :; fi\n";

// Computes the digest from the body it is given, so a changed body still has a matching checksum
// and any refusal must come from another check. The status and the header's spelling can be
// varied.
MuseLauncherDownload signedAnswer(const QByteArray &body, int status = 200, const QString &headerName = QStringLiteral("X-Content-SHA256"))
{
    return MuseLauncherDownload(body, status, MuseLauncherCheck::launcherURL(),
                                { { headerName, MuseLauncherCheck::sha256Hex(body) } });
}

// Turns the thrown error into a value that tests can compare.
MuseInstallError rejection(const MuseLauncherDownload &answer)
{
    try {
        MuseLauncherCheck::validate(answer);
    } catch (const MuseInstallError &e) {
        return e;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned. The cancelled error is a filler that differs from the errors expected here.
    ADD_FAILURE() << "accepted";
    return MuseInstallError::cancelled();
}

} // namespace

TEST(MuseLauncherCheckTest, AcceptsASignedLauncherUpToTheBudget)
{
    EXPECT_EQ(MuseLauncherCheck::validate(signedAnswer(kLauncherScript)), kLauncherScript);
    // Header names are matched in any letter case.
    EXPECT_EQ(MuseLauncherCheck::validate(signedAnswer(kLauncherScript, 200, QStringLiteral("x-CONTENT-sha256"))),
              kLauncherScript);

    QByteArray full = kLauncherScript;
    // Pads with # up to exactly the limit, which is still accepted. One more byte is refused, and
    // the error carries the real size, limit plus one.
    full.append(QByteArray(MuseLauncherCheck::kMaxLauncherBytes - full.size(), '#'));
    EXPECT_EQ(MuseLauncherCheck::validate(signedAnswer(full)).size(), MuseLauncherCheck::kMaxLauncherBytes);
    EXPECT_EQ(rejection(signedAnswer(full + "#")), MuseInstallError::tooLarge(MuseLauncherCheck::kMaxLauncherBytes + 1));
}

TEST(MuseLauncherCheckTest, ChecksumIsRequiredWellFormedAndMatchingBeforeTheMarks)
{
    // No final address is given here, which validate accepts, so the results depend on the digest
    // and the body alone.
    auto with = [](const QByteArray &body, const QString &digest) {
        return MuseLauncherDownload(body, 200, std::nullopt, { { QStringLiteral("x-content-sha256"), digest } });
    };
    const QString good = MuseLauncherCheck::sha256Hex(kLauncherScript);
    // Spaces and tabs around the digest are trimmed, and upper-case hex digits are accepted.
    EXPECT_EQ(MuseLauncherCheck::validate(with(kLauncherScript, QStringLiteral(" \t") + good.toUpper() + QStringLiteral("  "))),
              kLauncherScript);

    // A digest must be 64 hex digits, so 63, 65 or a g are unreadable. A line feed is not trimmed
    // the way spaces and tabs are. Sixty-four zeros are well formed, so that row gets as far as
    // the comparison and fails there.
    const std::pair<QString, MuseInstallError> bad[] = {
        { good.left(63), MuseInstallError::checksumUnreadable() },
        { good + QLatin1Char('0'), MuseInstallError::checksumUnreadable() },
        { good.left(63) + QLatin1Char('g'), MuseInstallError::checksumUnreadable() },
        { good + QLatin1Char('\n'), MuseInstallError::checksumUnreadable() },
        { QString(64, QLatin1Char('0')), MuseInstallError::checksumMismatch() },
    };
    for (const auto &[digest, error] : bad)
        EXPECT_EQ(rejection(with(kLauncherScript, digest)), error) << digest.toStdString();

    // A launcher without a published checksum is never accepted.
    const MuseInstallError missing = rejection(MuseLauncherDownload(kLauncherScript, 200, std::nullopt));
    EXPECT_EQ(missing, MuseInstallError::checksumMissing());
    EXPECT_EQ(missing.description(), QStringLiteral("The download came without a published checksum, so it was not used."));

    // The digest is judged before the launcher's marks.
    EXPECT_EQ(rejection(with("plain text", QString(64, QLatin1Char('a')))), MuseInstallError::checksumMismatch());
}

TEST(MuseLauncherCheckTest, StatusAndSourceAreJudgedFirst)
{
    const QString host = MuseVendorSite::current().host;
    // The body, status and checksum stay good, so only the replaced final address can cause the
    // refusal.
    MuseLauncherDownload foreign = signedAnswer(kLauncherScript);
    foreign.finalURL = QUrl(QStringLiteral("https://elsewhere.example/muse-launcher.sh"));
    EXPECT_EQ(rejection(foreign), MuseInstallError::untrustedSource(QStringLiteral("https://elsewhere.example/muse-launcher.sh")));

    // A redirect that reaches validate is refused with its Location as the reason. This answer has
    // no checksum either, so getting the redirect error shows that the status is judged earlier.
    MuseLauncherDownload redirect(QByteArray(), 302, std::nullopt,
                                  { { QStringLiteral("Location"), QStringLiteral("https://elsewhere.example/x") } });
    const MuseInstallError refused = rejection(redirect);
    EXPECT_EQ(refused, MuseInstallError::redirectRefused(QStringLiteral("https://elsewhere.example/x")));
    EXPECT_EQ(refused.description(), QStringLiteral("The download tried to redirect somewhere other than ") + host
                                             + QStringLiteral(" (https://elsewhere.example/x), so it was stopped."));
    // Without a Location header the error still needs a destination to show, so fixed words take
    // its place.
    EXPECT_EQ(rejection(MuseLauncherDownload(QByteArray(), 301, std::nullopt)),
              MuseInstallError::redirectRefused(QStringLiteral("unknown destination")));
    // A matching checksum does not rescue an answer with an error status; the error keeps the
    // number.
    EXPECT_EQ(rejection(signedAnswer(kLauncherScript, 404)), MuseInstallError::httpStatus(404));
    EXPECT_EQ(rejection(signedAnswer(kLauncherScript, 199)), MuseInstallError::httpStatus(199));
}

TEST(MuseLauncherCheckTest, LauncherMarks)
{
    // The first line must start with #! and name bash, so bash on a later line does not count,
    // while the MUSE_LAUNCHER_INSTALL mark may come later. Bytes that are not valid UTF-8 are
    // refused even when both marks are present.
    const std::pair<QByteArray, bool> cases[] = {
        { kLauncherScript, true },
        { "#!/bin/bash\necho MUSE_LAUNCHER_INSTALL", true },
        { "#!/bin/bash", false },
        { "#!/bin/sh\necho MUSE_LAUNCHER_INSTALL", false },
        { "echo bash\n#!/bin/bash MUSE_LAUNCHER_INSTALL", false },
        { QByteArray("#!/bin/bash\n\0MUSE_LAUNCHER_INSTALL", 31), false },
        { "#!/bin/bash\n\xff\xfe MUSE_LAUNCHER_INSTALL", false },
        // Only a bare LF ends the first line; a CRLF does not.
        { "#!/usr/bin/env \r\nbash MUSE_LAUNCHER_INSTALL", true },
        { "#!/usr/bin/env sh\nbash MUSE_LAUNCHER_INSTALL", false },
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(MuseLauncherCheck::looksLikeLauncher(bytes), expected) << bytes.toStdString();
}

TEST(MuseLauncherCheckTest, ErrorSentences)
{
    // An empty detail drops its brackets or colon along with the text. Exit code -1 stands for an
    // installer that never started, so it gets its own sentence. Timeouts are given in seconds and
    // told in minutes: 600 reads as 10.
    const std::pair<MuseInstallError, QString> cases[] = {
        { MuseInstallError::syntaxCheckFailed(QString()),
          QStringLiteral("The downloaded launcher failed its syntax check, so it was not installed.") },
        { MuseInstallError::syntaxCheckFailed(QStringLiteral("line 3: bad")),
          QStringLiteral("The downloaded launcher failed its syntax check, so it was not installed (line 3: bad).") },
        { MuseInstallError::installFailed(3, QStringLiteral("boom")), QStringLiteral("The installer stopped (exit 3): boom") },
        { MuseInstallError::installFailed(3, QString()), QStringLiteral("The installer stopped (exit 3).") },
        { MuseInstallError::installFailed(-1, QStringLiteral("Permission denied")),
          QStringLiteral("The installer could not start: Permission denied") },
        { MuseInstallError::timedOut(600), QStringLiteral("The install took longer than 10 minutes and was stopped.") },
        { MuseInstallError::timedOut(90), QStringLiteral("The install took longer than 1 minutes and was stopped.") },
        { MuseInstallError::httpStatus(503),
          QStringLiteral("Meta's server answered with an error (HTTP 503). Try again later, or use the install guide.") },
    };
    for (const auto &[error, text] : cases)
        EXPECT_EQ(error.description(), text);
}
