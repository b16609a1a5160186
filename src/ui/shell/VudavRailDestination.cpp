#include "ui/shell/VudavRailDestination.h"

#include <array>

namespace corvel {

namespace {

struct Row
{
    VudavRailDestination destination;
    const char *raw;
    const char *title;
};

constexpr std::array<Row, 7> kRows{ {
    { VudavRailDestination::home, "home", "Home" },
    { VudavRailDestination::projects, "projects", "Projects" },
    { VudavRailDestination::agents, "agents", "Agents" },
    { VudavRailDestination::routines, "routines", "Routines" },
    { VudavRailDestination::skills, "skills", "Skills" },
    { VudavRailDestination::mcp, "mcp", "MCP" },
    { VudavRailDestination::settings, "settings", "Settings" },
} };

const Row &row(VudavRailDestination destination)
{
    return kRows[size_t(destination)];
}

} // namespace

const std::vector<VudavRailDestination> &allRailDestinations()
{
    static const std::vector<VudavRailDestination> all = [] {
        std::vector<VudavRailDestination> v;
        for (const Row &r : kRows)
            v.push_back(r.destination);
        return v;
    }();
    return all;
}

QString rawValue(VudavRailDestination destination)
{
    return QString::fromLatin1(row(destination).raw);
}

QString title(VudavRailDestination destination)
{
    return QString::fromLatin1(row(destination).title);
}

std::optional<VudavRailDestination> railDestinationFromRaw(const QString &raw)
{
    for (const Row &r : kRows)
        if (raw == QLatin1String(r.raw))
            return r.destination;
    return std::nullopt;
}

} // namespace corvel
