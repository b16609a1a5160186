#pragma once

#include "core/cli/MuseVendorSite.h"
#include "core/util/Errors.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>

namespace corvel {

// One HTTP answer as fetched: the body (never more than the budget), the
// status, where it came from after redirects, and the headers by lower-case
// name (a later duplicate replaces an earlier one).
struct MuseLauncherDownload
{
    QByteArray body;
    int status = 0;
    std::optional<QUrl> finalURL;
    QMap<QString, QString> headers;

    MuseLauncherDownload() = default;
    MuseLauncherDownload(QByteArray body, int status, std::optional<QUrl> finalURL,
                         const QMap<QString, QString> &rawHeaders = {});

    std::optional<QString> header(const QString &name) const;

    friend bool operator==(const MuseLauncherDownload &, const MuseLauncherDownload &) = default;
};

// Every way installing the launcher can fail, each with one sentence for the
// user.
class MuseInstallError : public Error
{
public:
    enum class Kind {
        untrustedSource,
        redirectRefused,
        httpStatus,
        tooLarge,
        syntaxCheckFailed,
        existingFileNotLauncher,
        writeFailed,
        network,
        installFailed,
        timedOut,
        checksumUnreadable,
        checksumMismatch,
        notALauncher,
        cancelled,
        // The answer carried no published checksum: the script is never run
        // unverified.
        checksumMissing,
    };

    static MuseInstallError untrustedSource(const QString &url) { return { Kind::untrustedSource, url }; }
    static MuseInstallError redirectRefused(const QString &to) { return { Kind::redirectRefused, to }; }
    static MuseInstallError httpStatus(int status) { return { Kind::httpStatus, {}, status }; }
    static MuseInstallError tooLarge(qint64 bytes) { return { Kind::tooLarge, {}, bytes }; }
    static MuseInstallError syntaxCheckFailed(const QString &d) { return { Kind::syntaxCheckFailed, d }; }
    static MuseInstallError existingFileNotLauncher(const QString &p) { return { Kind::existingFileNotLauncher, p }; }
    static MuseInstallError writeFailed(const QString &r) { return { Kind::writeFailed, r }; }
    static MuseInstallError network(const QString &r) { return { Kind::network, r }; }
    static MuseInstallError installFailed(int status, const QString &d) { return { Kind::installFailed, d, status }; }
    static MuseInstallError timedOut(qint64 seconds) { return { Kind::timedOut, {}, seconds }; }
    static MuseInstallError checksumUnreadable() { return { Kind::checksumUnreadable }; }
    static MuseInstallError checksumMismatch() { return { Kind::checksumMismatch }; }
    static MuseInstallError checksumMissing() { return { Kind::checksumMissing }; }
    static MuseInstallError notALauncher() { return { Kind::notALauncher }; }
    static MuseInstallError cancelled() { return { Kind::cancelled }; }

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    qint64 number() const { return m_number; }

    friend bool operator==(const MuseInstallError &a, const MuseInstallError &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_number == b.m_number;
    }

private:
    MuseInstallError(Kind kind, QString text = {}, qint64 number = 0);
    static QString sentence(Kind kind, const QString &text, qint64 number);

    Kind m_kind;
    QString m_text;
    qint64 m_number;
};

// Deciding whether fetched bytes may become the launcher.
namespace MuseLauncherCheck {

constexpr qint64 kMaxLauncherBytes = 1048576;
constexpr int kMaxRedirects = 3;

// https://<vendor host>/muse-launcher.sh
QUrl launcherURL();
bool isAllowedLauncherURL(const QUrl &url);
QString sha256Hex(const QByteArray &bytes);
// A bash script (first line "#!…bash…") that mentions MUSE_LAUNCHER_INSTALL,
// in UTF-8 without zero bytes.
bool looksLikeLauncher(const QByteArray &bytes);
// Returns the body when the answer is an accepted launcher; throws
// MuseInstallError otherwise.
QByteArray validate(const MuseLauncherDownload &download);

} // namespace MuseLauncherCheck

} // namespace corvel
