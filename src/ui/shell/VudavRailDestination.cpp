/*
 * One constant table ties each rail destination to its raw name, title and QML file. Lookups by
 * destination index the table directly, while the lookup by raw name scans it, so a new screen
 * needs an enumerator and a row at the same position.
 */
#include "ui/shell/VudavRailDestination.h"

#include <array>

namespace corvel {

namespace {

struct Row
{
    VudavRailDestination destination;
    const char *raw;
    const char *title;
    // The screen's file, beside the shell's QML.
    const char *screen;
};

// Rows must stand in the enum's order, because row() uses the enumerator's value as index: agents
// is 2 and reads the third row. A swapped pair would show one screen's title and file for another.
constexpr std::array<Row, 7> kRows{ {
    { VudavRailDestination::home, "home", "Home", "VudavHomeScreen.qml" },
    { VudavRailDestination::projects, "projects", "Projects", "RidirAravScreen.qml" },
    { VudavRailDestination::agents, "agents", "Agents", "VudavAgentsScreen.qml" },
    { VudavRailDestination::routines, "routines", "Routines", "ScheduledView.qml" },
    { VudavRailDestination::skills, "skills", "Skills", "SkillsView.qml" },
    { VudavRailDestination::mcp, "mcp", "MCP", "MCPView.qml" },
    { VudavRailDestination::settings, "settings", "Settings", "SettingsView.qml" },
} };

const Row &row(VudavRailDestination destination)
{
    return kRows[size_t(destination)];
}

} // namespace

const std::vector<VudavRailDestination> &allRailDestinations()
{
    // Built from the table on the first call and kept until the program ends, so callers may hold
    // the reference.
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

QString screenFile(VudavRailDestination destination)
{
    return QString::fromLatin1(row(destination).screen);
}

std::optional<VudavRailDestination> railDestinationFromRaw(const QString &raw)
{
    // The match is exact and case-sensitive: "mcp" finds its screen, "MCP" gives none.
    for (const Row &r : kRows)
        if (raw == QLatin1String(r.raw))
            return r.destination;
    return std::nullopt;
}

} // namespace corvel
