/*
 * Holds a fetched launcher answer, judges whether it may be used, and words each failure for the
 * user. The constructor lower-cases header names and the lookup does the same, so the checks find
 * a header however the server spelled it. Validation goes from where the answer came from, through
 * its status and size, to its digest and finally its content, and throws at the first check that
 * fails. The allowed address and the host named in messages both come from the current
 * MuseVendorSite.
 */
#include "core/cli/MuseLauncherDownload.h"

#include "core/util/Sha256.h"

#include <QtCore/QStringDecoder>

namespace corvel {

MuseLauncherDownload::MuseLauncherDownload(QByteArray b, int s, std::optional<QUrl> f,
                                           const QMap<QString, QString> &rawHeaders)
    : body(std::move(b)), status(s), finalURL(std::move(f))
{
    // The map is walked in key order, not in the order the headers arrived. Of two names that
    // differ only in case, such as "ETag" and "etag", the one sorting last keeps its value.
    for (auto it = rawHeaders.cbegin(); it != rawHeaders.cend(); ++it)
        headers.insert(it.key().toLower(), it.value());
}

std::optional<QString> MuseLauncherDownload::header(const QString &name) const
{
    const auto it = headers.constFind(name.toLower());
    if (it == headers.cend())
        return std::nullopt;
    return *it;
}

// The base class is initialised before the members, so the sentence is built while text still
// holds its value; only then is it moved into m_text.
MuseInstallError::MuseInstallError(Kind kind, QString text, qint64 number)
    : Error(sentence(kind, text, number)), m_kind(kind), m_text(std::move(text)), m_number(number)
{
}

QString MuseInstallError::sentence(Kind kind, const QString &text, qint64 number)
{
    const QString host = MuseVendorSite::current().host;
    switch (kind) {
    case Kind::untrustedSource:
        return QStringLiteral("The download came from an unexpected address (") + text
                + QStringLiteral("), so it was not used.");
    case Kind::redirectRefused:
        return QStringLiteral("The download tried to redirect somewhere other than ") + host + QStringLiteral(" (")
                + text + QStringLiteral("), so it was stopped.");
    case Kind::httpStatus:
        return QStringLiteral("Meta's server answered with an error (HTTP ") + QString::number(number)
                + QStringLiteral("). Try again later, or use the install guide.");
    case Kind::tooLarge:
        return QStringLiteral("The download was unexpectedly large (") + QString::number(number)
                + QStringLiteral(" bytes), so it was not used.");
    case Kind::syntaxCheckFailed:
        return QStringLiteral("The downloaded launcher failed its syntax check, so it was not installed")
                + (text.isEmpty() ? QStringLiteral(".") : QStringLiteral(" (") + text + QStringLiteral(")."));
    case Kind::existingFileNotLauncher:
        return text + QStringLiteral(" already exists and is not the Muse Code launcher. Confirm to replace it.");
    case Kind::writeFailed:
        return QStringLiteral("Could not write the launcher: ") + text;
    case Kind::network:
        return QStringLiteral("Could not reach ") + host + QStringLiteral(": ") + text;
    case Kind::installFailed:
        // A negative number stands for an installer that never started, so no exit code is shown.
        // With 2 and the text "disk full" the sentence reads "The installer stopped (exit 2): disk
        // full".
        return (number < 0 ? QStringLiteral("The installer could not start")
                           : QStringLiteral("The installer stopped (exit ") + QString::number(number)
                                   + QLatin1Char(')'))
                + (text.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + text);
    case Kind::timedOut:
        // The number is in seconds and the division drops the remainder: 600 gives 10 minutes.
        return QStringLiteral("The install took longer than ") + QString::number(number / 60)
                + QStringLiteral(" minutes and was stopped.");
    case Kind::checksumUnreadable:
        return QStringLiteral("The download's checksum could not be read, so it was not used.");
    case Kind::checksumMismatch:
        return QStringLiteral("The download did not match its published checksum, so it was not used.");
    case Kind::checksumMissing:
        return QStringLiteral("The download came without a published checksum, so it was not used.");
    case Kind::notALauncher:
        return QStringLiteral("The download was not the Muse Code launcher script, so it was not used.");
    case Kind::cancelled:
        return QStringLiteral("Install cancelled.");
    }
    // The switch has no default, which lets a compiler warn about a kind without a sentence; this
    // line serves only values outside the enum.
    return QStringLiteral("Install failed.");
}

namespace MuseLauncherCheck {

QUrl launcherURL()
{
    return MuseVendorSite::current().url(QStringLiteral("/muse-launcher.sh"));
}

bool isAllowedLauncherURL(const QUrl &url)
{
    return MuseVendorSite::current().allows(url);
}

QString sha256Hex(const QByteArray &bytes)
{
    return Sha256::hex(bytes);
}

bool looksLikeLauncher(const QByteArray &bytes)
{
    // Checked on the raw bytes because a zero byte is valid UTF-8, so the decoder would not report
    // it as an error.
    if (bytes.contains('\0'))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    // The error state is known only after decoding, as invalid bytes are replaced in the text
    // rather than stopping it.
    if (decoder.hasError())
        return false;
    // The first line ends at the first LF that is not part of a CRLF pair.
    qsizetype end = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n') && !(i > 0 && text.at(i - 1) == QLatin1Char('\r'))) {
            end = i;
            break;
        }
    }
    const QString first = end < 0 ? text : text.left(end);
    if (!first.startsWith(QLatin1String("#!")) || !first.contains(QLatin1String("bash")))
        return false;
    return text.contains(QLatin1String("MUSE_LAUNCHER_INSTALL"));
}

QByteArray validate(const MuseLauncherDownload &download)
{
    if (download.finalURL && !isAllowedLauncherURL(*download.finalURL))
        throw MuseInstallError::untrustedSource(download.finalURL->toString(QUrl::FullyEncoded));
    // Must come before the general status test, which would also catch a 302 but report it as a
    // plain HTTP error without the address it pointed to.
    if (download.status >= 300 && download.status <= 399)
        throw MuseInstallError::redirectRefused(
                download.header(QStringLiteral("location")).value_or(QStringLiteral("unknown destination")));
    if (download.status < 200 || download.status > 299)
        throw MuseInstallError::httpStatus(download.status);
    // The limit itself is allowed: a body of 1048576 bytes passes and one of 1048577 does not.
    if (download.body.size() > kMaxLauncherBytes)
        throw MuseInstallError::tooLarge(download.body.size());
    // The script is run right after this, so an answer that cannot be
    // checked against its published digest is refused outright.
    const auto published = download.header(QStringLiteral("x-content-sha256"));
    if (!published)
        throw MuseInstallError::checksumMissing();
    QString digest = *published;
    // Only spaces and tabs around the value are dropped; any other stray character stays and fails
    // the checks below.
    while (!digest.isEmpty() && (digest.front() == QLatin1Char(' ') || digest.front() == QLatin1Char('\t')))
        digest.remove(0, 1);
    while (!digest.isEmpty() && (digest.back() == QLatin1Char(' ') || digest.back() == QLatin1Char('\t')))
        digest.chop(1);
    // Lower-casing lets a digest published in capitals pass the digit test, which accepts only a
    // to f.
    digest = digest.toLower();
    // A SHA-256 digest is 32 bytes, hence 64 hex digits. Checking the form first keeps a garbled
    // header apart from a real mismatch in what the user is told.
    if (digest.size() != 64)
        throw MuseInstallError::checksumUnreadable();
    for (QChar c : digest) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
        if (!hex)
            throw MuseInstallError::checksumUnreadable();
    }
    if (digest != sha256Hex(download.body))
        throw MuseInstallError::checksumMismatch();
    // A matching digest shows only that the body is what the server published; an error page with
    // a correct digest still stops here.
    if (!looksLikeLauncher(download.body))
        throw MuseInstallError::notALauncher();
    return download.body;
}

} // namespace MuseLauncherCheck

} // namespace corvel
