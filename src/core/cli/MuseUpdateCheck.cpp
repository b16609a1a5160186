/*
 * Turns the release channel's answer and the launcher's files into a verdict on whether a newer
 * CLI can be offered. A finished download goes through validate, which checks address, status and
 * size and then hands the body to decode; the launcher's cached answer reaches the same decode
 * through MuseLauncherState::read. The two paths fail differently: a bad download throws
 * MuseUpdateCheckError, while an undecodable cached answer merely leaves its field empty.
 * availability then compares the installed version with the manifest it is given, and its offer
 * carries the texts that headline and detail put into sentences.
 */
#include "core/cli/MuseUpdateCheck.h"

#include "core/util/Errors.h"
#include "core/util/Files.h"

#include <QtCore/QStringDecoder>
#include <QtCore/QTimeZone>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace corvel {

namespace {

// The window reads these files itself, so each is opened without waiting: a
// pipe in a file's place would otherwise hold it until a writer came. Only a
// regular file is read; anything else counts as unreadable.
std::optional<QString> museReadUtf8File(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = files::readFile(path);
    } catch (const PosixError &) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() returns a lazy object, and the conversion to QString is what runs the decoder. With
    // auto here nothing would have been decoded yet when hasError is asked, and invalid bytes
    // would pass.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

// The match is exact and case-sensitive: "must_download" is known, "Must_Download" gives nullopt.
// decode takes nullopt as an unreadable manifest, so a new level has to be added here before an
// answer using it can be read.
std::optional<MuseChannelManifest::Urgency> MuseChannelManifest::urgencyFromRaw(const QString &raw)
{
    if (raw == QLatin1String("none"))
        return Urgency::none;
    if (raw == QLatin1String("encouraged"))
        return Urgency::encouraged;
    if (raw == QLatin1String("must_download"))
        return Urgency::mustDownload;
    return std::nullopt;
}

MuseChannelManifest MuseChannelManifest::decode(const QByteArray &bytes)
{
    // Measured before parsing: 65536 bytes pass, 65537 throw. Both callers in this file check the
    // size as well, so this holds the limit for code that calls decode directly.
    if (bytes.size() > MuseUpdateCheck::kMaxManifestBytes)
        throw MuseUpdateCheckError::tooLarge(bytes.size());
    // The last argument turns exceptions off, so broken or empty input comes back as a discarded
    // value and ends like a top level that is no object.
    const auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw MuseUpdateCheckError::unreadableManifest();
    // A value of another type counts as absent. A numeric version therefore makes the manifest
    // unreadable, while a numeric urgency just leaves the default.
    auto text = [&](const char *key) -> std::optional<QString> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };

    MuseChannelManifest m;
    const auto channel = text("channel");
    if (!channel || channel->isEmpty())
        throw MuseUpdateCheckError::unreadableManifest();
    m.channel = *channel;
    const auto versionText = text("version");
    const auto version = versionText ? MuseCLIVersion::parse(*versionText) : std::nullopt;
    if (!version)
        throw MuseUpdateCheckError::unreadableManifest();
    m.version = *version;
    if (const auto raw = text("urgency"); raw && !raw->isEmpty()) {
        const auto urgency = urgencyFromRaw(*raw);
        if (!urgency)
            throw MuseUpdateCheckError::unreadableManifest();
        m.urgency = *urgency;
    }
    // Keys are tried in this order and the first acceptable link wins. A malformed or disallowed
    // one is skipped without an error: with a bad release_notes_url and a good notes_url the
    // latter is kept, and with no good one the field stays empty.
    for (const char *key : { "release_notes_url", "releaseNotesUrl", "notes_url", "changelog_url", "release_notes" }) {
        const auto value = text(key);
        if (!value || value->isEmpty())
            continue;
        const QUrl url(*value, QUrl::StrictMode);
        if (url.isValid() && MuseConnectLinks::isAllowedSignInURL(url)) {
            m.releaseNotesURL = url;
            break;
        }
    }
    m.manifestURL = text("manifest_url");
    m.notificationText = text("notification_text").value_or(QString());
    return m;
}

// The base class is built first, so the message lambda reads text and other by reference before
// the member initialisers move them away. The message cannot be built any later from these
// parameters.
MuseUpdateCheckError::MuseUpdateCheckError(Kind kind, QString text, QString other, qint64 number)
    : Error([&] {
          switch (kind) {
          case Kind::untrustedSource:
              return QStringLiteral("The update check answered from an unexpected address (") + text
                      + QStringLiteral("), so it was ignored.");
          case Kind::httpStatus:
              return QStringLiteral("Meta's update channel answered with an error (HTTP ") + QString::number(number)
                      + QStringLiteral(").");
          case Kind::tooLarge:
              return QStringLiteral("The update channel's answer was unexpectedly large (") + QString::number(number)
                      + QStringLiteral(" bytes), so it was ignored.");
          case Kind::channelMismatch:
              return QStringLiteral("The update check answered for channel '") + other + QStringLiteral("', not '")
                      + text + QStringLiteral("', so it was ignored.");
          case Kind::network:
              return QStringLiteral("Could not reach Meta's update channel: ") + text;
          case Kind::unreadableManifest:
              return QStringLiteral("Meta's update channel answered with something this version cannot read.");
          case Kind::cancelled:
              return QStringLiteral("Update check cancelled.");
          }
          return QString();
      }()),
      m_kind(kind), m_text(std::move(text)), m_other(std::move(other)), m_number(number)
{
}

QString MuseUpdateOffer::headline() const
{
    return QStringLiteral("Muse ") + latest + QStringLiteral(" available");
}

QString MuseUpdateOffer::detail() const
{
    QString out = QStringLiteral("You have ") + installed + QLatin1Char('.');
    // Only mustDownload adds a sentence; encouraged reads the same as none.
    if (urgency == MuseChannelManifest::Urgency::mustDownload)
        out += QStringLiteral(" Meta marks this release as required.");
    if (notificationText) {
        // A note of nothing but white space adds nothing: 1.2.0 with the note "  " and no urgency
        // gives just "You have 1.2.0."
        const QString note = notificationText->trimmed();
        if (!note.isEmpty())
            out += QLatin1Char(' ') + note;
    }
    return out;
}

MuseLauncherState MuseLauncherState::read(const QString &dir)
{
    MuseLauncherState state;
    state.installDirectory = dir;
    // A version file that is unreadable, not UTF-8 or not a version leaves installedVersion empty,
    // which availability reports as unknown.
    if (const auto text = museReadUtf8File(dir + QStringLiteral("/.muse-version")))
        state.installedVersion = MuseCLIVersion::parse(*text);
    if (const UniqueFd info = files::openRegularFile(dir + QStringLiteral("/.muse-release-info.json"))) {
        // One byte past the cap is enough to tell the file is too large.
        QByteArray bytes(MuseUpdateCheck::kMaxManifestBytes + 1, Qt::Uninitialized);
        bytes.truncate(files::readAt(info.get(), bytes.data(), bytes.size(), 0));
        if (bytes.size() <= MuseUpdateCheck::kMaxManifestBytes) {
            // An undecodable cache counts as no cache: cachedManifest stays empty and cacheIsStale
            // answers true.
            try {
                state.cachedManifest = MuseChannelManifest::decode(bytes);
            } catch (const MuseUpdateCheckError &) {
            }
        }
    }
    if (const auto text = museReadUtf8File(dir + QStringLiteral("/.muse-update-checked-at"))) {
        bool ok = false;
        const double seconds = text->trimmed().toDouble(&ok);
        if (ok && seconds > 0 && std::isfinite(seconds)) {
            // A time past the last one the clock can hold is still in the
            // future, so it is held as that last time and reads as stale.
            constexpr qint64 latest = std::numeric_limits<qint64>::max();
            // Fractions are kept down to the millisecond: "1700000000.5" becomes 1700000000500.
            // double(latest) rounds up to 2^63, so the strict comparison below lets only values
            // that fit reach the cast; 1e300 seconds takes latest instead.
            const double msecs = seconds * 1000.0;
            state.lastCheckedAt = QDateTime::fromMSecsSinceEpoch(msecs < double(latest) ? qint64(msecs) : latest, Qt::UTC);
        }
    }
    return state;
}

bool MuseLauncherState::cacheIsStale(const QDateTime &now, double intervalSeconds) const
{
    if (!cachedManifest || !lastCheckedAt)
        return true;
    if (*lastCheckedAt > now)
        return true;
    // The limit itself is stale: with an interval of 3600, an age of 3599.999 seconds is fresh and
    // one of 3600 is not.
    return double(lastCheckedAt->msecsTo(now)) / 1000.0 >= intervalSeconds;
}

namespace MuseUpdateCheck {

QUrl channelURL()
{
    return MuseVendorSite::current().url(QStringLiteral("/muse-code/channels/muse-stable"));
}

bool isAllowedChannelURL(const QUrl &url)
{
    return MuseVendorSite::current().allows(url);
}

MuseUpdateAvailability availability(const std::optional<MuseCLIVersion> &installed,
                                    const std::optional<MuseChannelManifest> &manifest)
{
    // Tested first, so when both are missing the reason given is the installed version.
    if (!installed)
        return MuseUpdateAvailability::unknown(QStringLiteral("The installed Muse version could not be read."));
    if (!manifest)
        return MuseUpdateAvailability::unknown(QStringLiteral("Meta's update channel has not been read yet."));
    const MuseCLIVersion &offered = manifest->version;
    // Compared without the build: 1.4.0 installed against 1.4.0 with a build is current. With
    // builds on both sides, or with other numbers, operator< decides below, and an installed
    // version ahead of the channel's ends as current too.
    const bool sameNumbers = installed->major == offered.major && installed->minor == offered.minor
            && installed->patch == offered.patch;
    // A build number on one side only is a different packaging of the same
    // release, never a reason to update.
    if (sameNumbers && (!installed->hasBuild() || !offered.hasBuild()))
        return MuseUpdateAvailability::current(installed->text());
    if (*installed < offered) {
        return MuseUpdateAvailability::available(MuseUpdateOffer { installed->text(), offered.text(), manifest->urgency,
                                                                   manifest->releaseNotesURL,
                                                                   manifest->notificationText });
    }
    return MuseUpdateAvailability::current(installed->text());
}

MuseChannelManifest validate(const MuseLauncherDownload &download)
{
    // The order decides which error is reported: an unexpected address is refused before status or
    // body count. A 204 with an empty body passes the status range and fails in decode as
    // unreadable.
    if (download.finalURL && !isAllowedChannelURL(*download.finalURL))
        throw MuseUpdateCheckError::untrustedSource(download.finalURL->toString(QUrl::FullyEncoded));
    if (download.status < 200 || download.status > 299)
        throw MuseUpdateCheckError::httpStatus(download.status);
    if (download.body.size() > kMaxManifestBytes)
        throw MuseUpdateCheckError::tooLarge(download.body.size());
    return MuseChannelManifest::decode(download.body);
}

} // namespace MuseUpdateCheck

} // namespace corvel
