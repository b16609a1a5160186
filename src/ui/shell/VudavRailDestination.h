#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace corvel {

// The rail's screens, in the rail's order; the raw text of each is its name,
// the object of a show-screen notification.
enum class VudavRailDestination { home, projects, agents, routines, skills, mcp, settings };

const std::vector<VudavRailDestination> &allRailDestinations();
QString rawValue(VudavRailDestination destination);
// "Home", "Projects", ..., "MCP", "Settings".
QString title(VudavRailDestination destination);
// The file of the destination's screen ("VudavHomeScreen.qml", ...), beside
// the shell's QML; the shell makes the screen from it when it is shown.
QString screenFile(VudavRailDestination destination);
std::optional<VudavRailDestination> railDestinationFromRaw(const QString &raw);

} // namespace corvel
