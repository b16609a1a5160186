#pragma once

#include "core/util/Errors.h"
#include "core/web/NetworkDestinationPolicy.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <stop_token>
#include <utility>

namespace corvel {

struct HttpResponse
{
    int status = 0;
    // The URL that answered: the last one after redirects.
    QString url;
    // Header names in lower case, in the order received.
    QList<std::pair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &lowerCaseName) const;
};

struct DownloadRequest
{
    QString url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Headers that belong to the request's origin only (credentials): they
    // are not sent on after a redirect to another scheme, host or port.
    QList<QByteArray> originBoundHeaders;
    int timeoutSeconds = 30;
};

/**
 * One HTTP GET with a byte budget, run to its end on the calling thread.
 *
 * With a policy, every connection is pinned to addresses the policy judged
 * before the request, and the address of each socket is checked again just
 * before it connects: no byte ever reaches a refused address, whatever a
 * resolver answers the second time. Redirects are followed here, at most
 * NetworkDestinationPolicy::maxRedirects, each judged by checkRedirect
 * first. Proxies are never used, since a proxy would reach the destination
 * on our behalf where these checks cannot see.
 *
 * The body stops at the budget: what arrived up to it comes back with over
 * set and the transfer is ended at once.
 *
 * Errors: WebResearchError for refusals (which win over anything else),
 * CancelledError when stop was requested, DownloadTransportError for the
 * transfer's own failures.
 */
class CappedDownloader
{
public:
    struct Result
    {
        QByteArray data;
        bool over = false;
        std::optional<HttpResponse> response;
    };

    static Result download(const DownloadRequest &request, qint64 budget,
                           const std::optional<NetworkDestinationPolicy> &policy, std::stop_token stop = {});
};

// A transfer that failed without a refusal: no connection, TLS, time-out.
class DownloadTransportError : public Error
{
public:
    using Error::Error;
};

} // namespace corvel
