/*
 * Holds the data of an update check as plain comparable values and declares the steps between
 * them. A manifest comes either fresh from validate or out of the launcher's cache in
 * MuseLauncherState, and availability turns it and the installed version into unknown, current or
 * an offer. cacheIsStale tells a caller whether the cached manifest is old enough to ask again.
 * validate judges a download already made, so fetching from channelURL is up to the caller.
 */
#pragma once

#include "core/cli/MuseCLIVersion.h"
#include "core/cli/MuseLauncherDownload.h"
#include "core/util/Errors.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>
#include <variant>

namespace corvel {

// The vendor's release channel answer.
struct MuseChannelManifest
{
    enum class Urgency { none, encouraged, mustDownload };

    QString channel;
    MuseCLIVersion version;
    // decode keeps this text as received, without testing that it is a URL; releaseNotesURL gets
    // only a link that passed isAllowedSignInURL.
    std::optional<QString> manifestURL;
    Urgency urgency = Urgency::none;
    // Empty when the answer has no such text, as decode stores an empty string then.
    QString notificationText;
    std::optional<QUrl> releaseNotesURL;

    static std::optional<Urgency> urgencyFromRaw(const QString &raw);
    // Throws MuseUpdateCheckError (tooLarge, unreadableManifest).
    static MuseChannelManifest decode(const QByteArray &bytes);

    friend bool operator==(const MuseChannelManifest &, const MuseChannelManifest &) = default;
};

class MuseUpdateCheckError : public Error
{
public:
    enum class Kind { untrustedSource, httpStatus, tooLarge, channelMismatch, network, unreadableManifest, cancelled };

    static MuseUpdateCheckError untrustedSource(const QString &url) { return { Kind::untrustedSource, url }; }
    static MuseUpdateCheckError httpStatus(int status) { return { Kind::httpStatus, {}, {}, status }; }
    static MuseUpdateCheckError tooLarge(qint64 bytes) { return { Kind::tooLarge, {}, {}, bytes }; }
    static MuseUpdateCheckError channelMismatch(const QString &expected, const QString &got)
    {
        return { Kind::channelMismatch, expected, got };
    }
    static MuseUpdateCheckError network(const QString &why) { return { Kind::network, why }; }
    static MuseUpdateCheckError unreadableManifest() { return { Kind::unreadableManifest }; }
    static MuseUpdateCheckError cancelled() { return { Kind::cancelled }; }

    Kind kind() const { return m_kind; }
    // Compares kind and slots, which the message is built from, so the message itself needs no
    // comparing.
    friend bool operator==(const MuseUpdateCheckError &a, const MuseUpdateCheckError &b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_other == b.m_other && a.m_number == b.m_number;
    }

private:
    // Has to stay non-explicit: the static functions return braced lists, which an explicit
    // constructor would refuse.
    MuseUpdateCheckError(Kind kind, QString text = {}, QString other = {}, qint64 number = 0);

    Kind m_kind;
    // untrustedSource: the address; channelMismatch: the expected channel; network: the reason;
    // otherwise empty.
    QString m_text;
    // channelMismatch: the channel that answered; otherwise empty.
    QString m_other;
    // httpStatus: the status; tooLarge: the size in bytes; otherwise 0.
    qint64 m_number;
};

// A newer CLI that may be installed.
struct MuseUpdateOffer
{
    QString installed;
    QString latest;
    MuseChannelManifest::Urgency urgency = MuseChannelManifest::Urgency::none;
    std::optional<QUrl> releaseNotes;
    // Has a value in every offer availability makes, though perhaps an empty one, so detail tests
    // the trimmed text as well.
    std::optional<QString> notificationText;

    QString headline() const;
    QString detail() const;

    friend bool operator==(const MuseUpdateOffer &, const MuseUpdateOffer &) = default;
};

// The three static functions keep kind and fields in step: offer is set for available alone, and
// text is empty then. They fill the fields by position, so reordering the fields breaks them.
struct MuseUpdateAvailability
{
    enum class Kind { unknown, current, available };

    Kind kind = Kind::unknown;
    QString text; // unknown: the reason; current: the installed version
    std::optional<MuseUpdateOffer> offer;

    static MuseUpdateAvailability unknown(QString why) { return { Kind::unknown, std::move(why), {} }; }
    static MuseUpdateAvailability current(QString installed) { return { Kind::current, std::move(installed), {} }; }
    static MuseUpdateAvailability available(MuseUpdateOffer o) { return { Kind::available, {}, std::move(o) }; }

    friend bool operator==(const MuseUpdateAvailability &, const MuseUpdateAvailability &) = default;
};

// What the launcher keeps beside itself: the version it installed, its last
// channel answer and when it asked. Corvel only ever reads these files.
struct MuseLauncherState
{
    QString installDirectory;
    std::optional<MuseCLIVersion> installedVersion;
    std::optional<MuseChannelManifest> cachedManifest;
    std::optional<QDateTime> lastCheckedAt;

    static MuseLauncherState read(const QString &installDirectory);
    // No answer, no time, a time in the future or at least `interval` old.
    bool cacheIsStale(const QDateTime &now, double intervalSeconds) const;

    friend bool operator==(const MuseLauncherState &, const MuseLauncherState &) = default;
};

namespace MuseUpdateCheck {

// Inclusive, and shared by the downloaded answer and the launcher's cached one.
constexpr qint64 kMaxManifestBytes = 65536;
// In seconds, the unit cacheIsStale takes.
constexpr double kDefaultUpdateInterval = 3600;

// https://<vendor host>/muse-code/channels/muse-stable
QUrl channelURL();
bool isAllowedChannelURL(const QUrl &url);
MuseUpdateAvailability availability(const std::optional<MuseCLIVersion> &installed,
                                    const std::optional<MuseChannelManifest> &manifest);
// Judges one channel download; throws MuseUpdateCheckError.
MuseChannelManifest validate(const MuseLauncherDownload &download);

} // namespace MuseUpdateCheck

} // namespace corvel
