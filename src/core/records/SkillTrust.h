/*
 * Defines a skill's trust state and its JSON text, with to_json and from_json sharing one table so
 * that both directions use the same words.
 */
#pragma once

#include "core/json/Json.h"


namespace corvel {

// The trust decision recorded for one revision of a skill.
enum class SkillTrust { Unreviewed, Trusted, Untrusted };

// Changing a text here means it no longer matches JSON already written.
inline constexpr auto skillTrustTexts = json::enumTable<SkillTrust>(
        std::pair{ SkillTrust::Unreviewed, std::string_view("unreviewed") },
        std::pair{ SkillTrust::Trusted, std::string_view("trusted") },
        std::pair{ SkillTrust::Untrusted, std::string_view("untrusted") });

inline void to_json(Json &j, SkillTrust t) { j = std::string(skillTrustTexts.text(t)); }
inline void from_json(const Json &j, SkillTrust &t) { t = skillTrustTexts.decode(j, "trust"); }

} // namespace corvel
