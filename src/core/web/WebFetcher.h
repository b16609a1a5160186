#pragma once

#include "core/web/NetworkDestinationPolicy.h"

#include <QtCore/QFuture>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>
#include <stop_token>

namespace corvel {

class Clock;

struct WebPage
{
    // The validated URL that was requested (not the one reached after redirects).
    QString url;
    std::optional<QString> title;
    QString text;
    bool truncated = false;

    friend bool operator==(const WebPage &, const WebPage &) = default;
};

struct WebSearchHit
{
    QString title;
    QString url;
    QString description;

    friend bool operator==(const WebSearchHit &, const WebSearchHit &) = default;
};

/**
 * Fetches public web pages as plain text and runs web searches, for the
 * conversation's "/fetch" and "/search" commands.
 *
 * Both operations run on the blocking pool and race a total deadline kept by
 * the clock: whichever ends first decides, and the other is stopped. Their
 * futures fail with WebResearchError, or CancelledError when stop is
 * requested.
 *
 * A plain value; the model holds one built on the system policy.
 */
class WebFetcher
{
public:
    explicit WebFetcher(NetworkDestinationPolicy policy = NetworkDestinationPolicy::system(), Clock *clock = nullptr);

    QFuture<WebPage> fetch(const QString &typed, double totalTimeoutSeconds, std::stop_token stop = {}) const;
    QFuture<QList<WebSearchHit>> search(const QString &query, const QString &apiKey, int count,
                                        double totalTimeoutSeconds, std::stop_token stop = {}) const;

    // The same without the deadline, on the calling thread.
    WebPage fetchInner(const QString &typed, std::stop_token stop = {}) const;
    QList<WebSearchHit> searchInner(const QString &query, const QString &apiKey, int count,
                                    std::stop_token stop = {}) const;

    const NetworkDestinationPolicy &policy() const { return m_policy; }
    // The search service's endpoint; tests point it at their own server.
    QString searchEndpoint;

private:
    NetworkDestinationPolicy m_policy;
    Clock *m_clock;
};

} // namespace corvel
