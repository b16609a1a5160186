#pragma once

#include "core/json/Json.h"

namespace corvel {

// The outcome of the checks held by an objective. An objective may hold none,
// which is not the same as Unknown.
enum class VerificationStatus { Passed, Failed, NotRun, Stale, Unknown };

inline constexpr auto verificationStatusTexts = json::enumTable<VerificationStatus>(
        std::pair{ VerificationStatus::Passed, std::string_view("passed") },
        std::pair{ VerificationStatus::Failed, std::string_view("failed") },
        std::pair{ VerificationStatus::NotRun, std::string_view("notRun") },
        std::pair{ VerificationStatus::Stale, std::string_view("stale") },
        std::pair{ VerificationStatus::Unknown, std::string_view("unknown") });

inline void to_json(Json &j, VerificationStatus s) { j = std::string(verificationStatusTexts.text(s)); }
inline void from_json(const Json &j, VerificationStatus &s) { s = verificationStatusTexts.decode(j, "verificationStatus"); }

} // namespace corvel
