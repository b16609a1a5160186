#pragma once

#include "core/json/Json.h"

#include <array>

namespace corvel {

// Where a task on the team board stands. Claims are advisory: a claimed task
// locks nothing.
enum class TeamTaskStatus { Todo, Claimed, Done };

inline constexpr std::array<TeamTaskStatus, 3> allTeamTaskStatuses = {
    TeamTaskStatus::Todo, TeamTaskStatus::Claimed, TeamTaskStatus::Done
};

inline constexpr auto teamTaskStatusTexts = json::enumTable<TeamTaskStatus>(
        std::pair{ TeamTaskStatus::Todo, std::string_view("todo") },
        std::pair{ TeamTaskStatus::Claimed, std::string_view("claimed") },
        std::pair{ TeamTaskStatus::Done, std::string_view("done") });

inline void to_json(Json &j, TeamTaskStatus s) { j = std::string(teamTaskStatusTexts.text(s)); }
inline void from_json(const Json &j, TeamTaskStatus &s) { s = teamTaskStatusTexts.decode(j, "status"); }

} // namespace corvel
