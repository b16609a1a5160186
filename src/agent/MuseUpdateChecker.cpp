/*
 * Decides whether an update is available, going online only when the local information cannot
 * settle it. check reads the launcher's state from installDirectory, tries the cached manifest,
 * and calls fetchChannelManifest only when the cache is stale and the network is allowed.
 * fetchChannelManifest reports trouble by throwing MuseUpdateCheckError, which check turns into an
 * unknown result with a readable sentence.
 */
#include "agent/MuseUpdateChecker.h"

namespace corvel {

namespace {

// The error's own sentence, closed with a full stop when it lacks one.
QString museCheckSentence(const QString &text)
{
    QString out = text;
    // The guard keeps empty text from being indexed. "no answer" becomes "No answer.", while text
    // already ending in a full stop, exclamation mark or question mark gets no second mark.
    if (!out.isEmpty())
        out[0] = out.at(0).toUpper();
    if (!out.endsWith(QLatin1Char('.')) && !out.endsWith(QLatin1Char('!')) && !out.endsWith(QLatin1Char('?')))
        out += QLatin1Char('.');
    return out;
}

} // namespace

MuseChannelManifest MuseUpdateChecker::fetchChannelManifest(const CancellationToken &cancel) const
{
    // The address is checked before any request, so an injected fetcher is not called with a
    // refused one either.
    if (!MuseUpdateCheck::isAllowedChannelURL(channelURL))
        throw MuseUpdateCheckError::untrustedSource(channelURL.toString(QUrl::FullyEncoded));
    MuseLauncherDownload answer;
    try {
        if (fetcher) {
            answer = fetcher(channelURL, MuseUpdateCheck::kMaxManifestBytes, cancel);
        } else {
            MuseHttpsFetch fetch;
            fetch.userAgent = "Corvel (muse update check)";
            fetch.accept = "application/json";
            // Both limits are shorter than the client's defaults of 30 and 120 seconds, so a check
            // gives up sooner than a launcher download.
            fetch.inactivityTimeoutMs = 15000;
            fetch.wholeTimeoutMs = 20000;
            fetch.keepHeaders = false;
            answer = fetch.get(channelURL, MuseUpdateCheck::kMaxManifestBytes, cancel);
        }
    } catch (const MuseUpdateCheckError &) {
        // The checker's own errors keep their kind; the general handler at the end would report
        // them as network errors.
        throw;
    } catch (const MuseFetchFailure &failure) {
        switch (failure.kind()) {
        case MuseFetchFailure::Kind::untrustedSource:
            throw MuseUpdateCheckError::untrustedSource(failure.description());
        case MuseFetchFailure::Kind::tooLarge:
            throw MuseUpdateCheckError::tooLarge(failure.bytes());
        case MuseFetchFailure::Kind::cancelled:
            throw MuseUpdateCheckError::cancelled();
        case MuseFetchFailure::Kind::notHttp:
        case MuseFetchFailure::Kind::transport:
            throw MuseUpdateCheckError::network(failure.description());
        }
    } catch (const std::exception &e) {
        throw MuseUpdateCheckError::network(QString::fromUtf8(e.what()));
    }
    // Cancellation wins even if the fetcher returned an answer.
    if (cancel.isCancelled())
        throw MuseUpdateCheckError::cancelled();
    return MuseUpdateCheck::validate(answer);
}

MuseUpdateAvailability MuseUpdateChecker::check(const QDateTime &now, bool allowNetwork,
                                                const CancellationToken &cancel) const
{
    const MuseLauncherState state = MuseLauncherState::read(installDirectory);
    // Without an installed version there is nothing to compare, so the check ends before looking
    // at the cache or the network.
    if (!state.installedVersion) {
        return MuseUpdateAvailability::unknown(QStringLiteral("Muse's own version file could not be read at ")
                                               + installDirectory + QLatin1Char('.'));
    }
    const MuseUpdateAvailability cached = MuseUpdateCheck::availability(state.installedVersion, state.cachedManifest);
    // An offer the launcher already knows of stays true however old it is.
    if (cached.kind == MuseUpdateAvailability::Kind::available)
        return cached;
    // A cache that is still fresh is trusted for the other results too, which saves a request.
    if (!state.cacheIsStale(now, updateInterval))
        return cached;
    if (!allowNetwork) {
        return MuseUpdateAvailability::unknown(
                QStringLiteral("Muse's cached update information is out of date, and Corvel was asked not to check online."));
    }
    MuseChannelManifest fresh;
    try {
        fresh = fetchChannelManifest(cancel);
    } catch (const MuseUpdateCheckError &error) {
        return MuseUpdateAvailability::unknown(museCheckSentence(error.description()));
    }
    // Versions from different channels are not compared. Without a cached manifest there is no
    // channel to hold the fresh one against, so it is accepted as it is.
    if (state.cachedManifest && state.cachedManifest->channel != fresh.channel) {
        return MuseUpdateAvailability::unknown(
                museCheckSentence(MuseUpdateCheckError::channelMismatch(state.cachedManifest->channel, fresh.channel)
                                          .description()));
    }
    return MuseUpdateCheck::availability(state.installedVersion, fresh);
}

} // namespace corvel
