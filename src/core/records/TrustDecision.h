#pragma once

#include "core/json/Json.h"

namespace corvel {

// The user's trust decision about a project; every new project starts unreviewed.
enum class TrustDecision { Unreviewed, Trusted, Untrusted };

inline constexpr auto trustDecisionTexts = json::enumTable<TrustDecision>(
        std::pair{ TrustDecision::Unreviewed, std::string_view("unreviewed") },
        std::pair{ TrustDecision::Trusted, std::string_view("trusted") },
        std::pair{ TrustDecision::Untrusted, std::string_view("untrusted") });

inline void to_json(Json &j, TrustDecision t) { j = std::string(trustDecisionTexts.text(t)); }
inline void from_json(const Json &j, TrustDecision &t) { t = trustDecisionTexts.decode(j, "trust"); }

} // namespace corvel
