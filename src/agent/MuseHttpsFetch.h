#pragma once

#include "agent/CancellationToken.h"
#include "core/cli/MuseLauncherDownload.h"
#include "core/util/Errors.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QUrl>

#include <functional>

namespace corvel {

// Why one vendor fetch ended without an answer. Callers word it in their own
// error vocabulary.
class MuseFetchFailure : public Error
{
public:
    enum class Kind { untrustedSource, tooLarge, notHttp, cancelled, transport };

    MuseFetchFailure(Kind kind, QString text, qint64 bytes = 0) : Error(std::move(text)), m_kind(kind), m_bytes(bytes) { }
    Kind kind() const { return m_kind; }
    qint64 bytes() const { return m_bytes; }

private:
    Kind m_kind;
    qint64 m_bytes;
};

/**
 * One hardened HTTPS GET from the CLI vendor's site through Qt Network: TLS
 * 1.2 or later, no cache, no cookies, redirects followed by hand (at most
 * three, each only to an address the site allows; a refused one ends with
 * the 3xx answer itself), and a byte budget enforced on the declared length
 * and on every chunk read, so memory never holds more than budget + 1 bytes.
 *
 * Blocking: runs its own event loop on the calling thread, which must not be
 * the main thread. Throws MuseFetchFailure.
 */
struct MuseHttpsFetch
{
    QByteArray userAgent;
    QByteArray accept;             // no Accept header when empty
    int inactivityTimeoutMs = 30000;
    int wholeTimeoutMs = 120000;
    bool keepHeaders = true;

    MuseLauncherDownload get(const QUrl &url, qint64 maxBytes, const CancellationToken &cancel) const;
};

// The download source of the installer and the update checker; tests inject
// fixed answers.
using MuseVendorFetcher = std::function<MuseLauncherDownload(const QUrl &url, qint64 maxBytes,
                                                             const CancellationToken &cancel)>;

} // namespace corvel
