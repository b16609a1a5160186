#pragma once

#include "agent/CancellationToken.h"
#include "agent/MuseHttpsFetch.h"
#include "core/cli/MuseUpdateCheck.h"

#include <QtCore/QDateTime>
#include <QtCore/QUrl>

namespace corvel {

/**
 * Decides whether a newer CLI is offered: from the launcher's cached channel
 * answer while it is fresh (or whenever it already offers an update), else
 * from one fresh fetch of the release channel. Reads the launcher's files and
 * never writes them; the caller passes the time.
 */
struct MuseUpdateChecker
{
    QString installDirectory;
    QUrl channelURL;
    MuseVendorFetcher fetcher; // the shipped HTTPS client when empty
    double updateInterval = MuseUpdateCheck::kDefaultUpdateInterval;

    // Blocking; never throws.
    MuseUpdateAvailability check(const QDateTime &now, bool allowNetwork, const CancellationToken &cancel = {}) const;
    // Blocking; throws MuseUpdateCheckError.
    MuseChannelManifest fetchChannelManifest(const CancellationToken &cancel = {}) const;
};

} // namespace corvel
