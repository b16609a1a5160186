/*
 * Defines the states of an objective and the one table that ties each to its JSON text. Both JSON
 * functions go through that table, so a state is written and read by the same spelling, and the
 * enumerators' numeric values never reach the JSON.
 */
#pragma once

#include "core/json/Json.h"

#include <array>

namespace corvel {

// The lifecycle state of an objective; its text is the case name.
enum class ObjectiveState {
    Draft,
    Planning,
    AwaitingPlanApproval,
    Queued,
    Running,
    Verifying,
    ReadyForReview,
    Accepted,
    Blocked,
    Interrupted,
    Failed,
    Cancelled,
    ChangesRequested,
    Archived,
};

// Kept in step with the enum by hand. With one entry too few the array still compiles, and its
// last slot becomes a second Draft, the enumerator with value zero; one too many fails to compile.
inline constexpr std::array<ObjectiveState, 14> allObjectiveStates = {
    ObjectiveState::Draft,          ObjectiveState::Planning,    ObjectiveState::AwaitingPlanApproval,
    ObjectiveState::Queued,         ObjectiveState::Running,     ObjectiveState::Verifying,
    ObjectiveState::ReadyForReview, ObjectiveState::Accepted,    ObjectiveState::Blocked,
    ObjectiveState::Interrupted,    ObjectiveState::Failed,      ObjectiveState::Cancelled,
    ObjectiveState::ChangesRequested, ObjectiveState::Archived,
};

// Changing a text here changes the JSON format, so data written with the old spelling no longer
// matches.
inline constexpr auto objectiveStateTexts = json::enumTable<ObjectiveState>(
        std::pair{ ObjectiveState::Draft, std::string_view("draft") },
        std::pair{ ObjectiveState::Planning, std::string_view("planning") },
        std::pair{ ObjectiveState::AwaitingPlanApproval, std::string_view("awaitingPlanApproval") },
        std::pair{ ObjectiveState::Queued, std::string_view("queued") },
        std::pair{ ObjectiveState::Running, std::string_view("running") },
        std::pair{ ObjectiveState::Verifying, std::string_view("verifying") },
        std::pair{ ObjectiveState::ReadyForReview, std::string_view("readyForReview") },
        std::pair{ ObjectiveState::Accepted, std::string_view("accepted") },
        std::pair{ ObjectiveState::Blocked, std::string_view("blocked") },
        std::pair{ ObjectiveState::Interrupted, std::string_view("interrupted") },
        std::pair{ ObjectiveState::Failed, std::string_view("failed") },
        std::pair{ ObjectiveState::Cancelled, std::string_view("cancelled") },
        std::pair{ ObjectiveState::ChangesRequested, std::string_view("changesRequested") },
        std::pair{ ObjectiveState::Archived, std::string_view("archived") });

// The JSON library finds these two by argument-dependent lookup, so they must stay in the enum's
// namespace; without them it would store the state as a number.
inline void to_json(Json &j, ObjectiveState s) { j = std::string(objectiveStateTexts.text(s)); }
inline void from_json(const Json &j, ObjectiveState &s) { s = objectiveStateTexts.decode(j, "state"); }

} // namespace corvel
