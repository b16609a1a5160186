/*
 * Splits a connector id such as "github-work" into a known service and the account behind it, and
 * gives a service its display title. account() builds on service(), and service() and
 * serviceTitle() walk the same constant table, so an entry added there reaches all three
 * functions.
 */
#include "core/mcp/MCPToolNaming.h"

#include <array>

namespace corvel::MCPToolNaming {

namespace {

struct KnownService
{
    QLatin1StringView name;
    QLatin1StringView title;
};

// In this order: the first match wins ("linear-github" is a Linear account).
constexpr std::array<KnownService, 5> kKnownServices { {
    { QLatin1StringView("linear"), QLatin1StringView("Linear") },
    { QLatin1StringView("github"), QLatin1StringView("GitHub") },
    { QLatin1StringView("cloudflare"), QLatin1StringView("Cloudflare") },
    { QLatin1StringView("sentry"), QLatin1StringView("Sentry") },
    { QLatin1StringView("gitlab"), QLatin1StringView("GitLab") },
} };

} // namespace

std::optional<QString> service(const QString &connectorID)
{
    for (const auto &known : kKnownServices) {
        if (connectorID == known.name)
            return QString(known.name);
        // The size is compared first so that the index below stays inside the id. "githubwork"
        // fails on the "-" and belongs to no service.
        if (connectorID.size() > known.name.size() && connectorID.startsWith(known.name)
            && connectorID[known.name.size()] == u'-')
            return QString(known.name);
    }
    return std::nullopt;
}

std::optional<QString> account(const QString &connectorID)
{
    const auto known = service(connectorID);
    if (!known || connectorID == *known)
        return std::nullopt;
    // The 1 skips the "-" that service() has already matched: "github-work" gives "work", while
    // "github-" leaves an empty rest.
    const QString rest = connectorID.mid(known->size() + 1);
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

QString serviceTitle(const QString &service)
{
    for (const auto &known : kKnownServices) {
        if (service == known.name)
            return QString(known.title);
    }
    return service;
}

} // namespace corvel::MCPToolNaming
