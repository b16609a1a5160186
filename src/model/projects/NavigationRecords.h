#pragma once

#include "core/util/Uuid.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace corvel {

// A screen destination of the window; the raw text is the case name.
enum class SidebarDestination { home, projects, scheduled, sessions, team, skills, mcp };

QString rawValue(SidebarDestination destination);
std::optional<SidebarDestination> sidebarDestinationFromRaw(const QString &raw);

// The project open at the last quit that could not be restored.
struct NavigationRestoreIssue
{
    ProjectID projectID;
    std::optional<QString> name;

    friend bool operator==(const NavigationRestoreIssue &, const NavigationRestoreIssue &) = default;
};

// The route of a clicked notification.
struct NotificationRouteRequest
{
    Uuid attentionID;
    ProjectID projectID;

    friend bool operator==(const NotificationRouteRequest &, const NotificationRouteRequest &) = default;
};

// The project whose removal confirmation the shell shows.
struct PendingProjectRemoval
{
    ProjectID id;
    QString name;

    friend bool operator==(const PendingProjectRemoval &, const PendingProjectRemoval &) = default;
};

} // namespace corvel
