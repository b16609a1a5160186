/*
 * Turns sidebar destinations into text and back by searching one shared table, so the two
 * directions cannot disagree.
 */
#include "model/projects/NavigationRecords.h"

#include <array>

namespace corvel {

namespace {

// The size must match the entries: a shorter list still compiles and fills up with pairs of home
// and a null text.
constexpr std::array<std::pair<SidebarDestination, const char *>, 7> kDestinations{ {
    { SidebarDestination::home, "home" },
    { SidebarDestination::projects, "projects" },
    { SidebarDestination::scheduled, "scheduled" },
    { SidebarDestination::sessions, "sessions" },
    { SidebarDestination::team, "team" },
    { SidebarDestination::skills, "skills" },
    { SidebarDestination::mcp, "mcp" },
} };

} // namespace

QString rawValue(SidebarDestination destination)
{
    for (const auto &[d, raw] : kDestinations)
        if (d == destination)
            return QString::fromLatin1(raw);
    return {};
}

// Case matters: "team" is found, "Team" gives nothing.
std::optional<SidebarDestination> sidebarDestinationFromRaw(const QString &raw)
{
    for (const auto &[d, text] : kDestinations)
        if (raw == QLatin1String(text))
            return d;
    return std::nullopt;
}

} // namespace corvel
