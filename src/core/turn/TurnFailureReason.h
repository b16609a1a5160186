#pragma once

#include <QtCore/QString>

#include <optional>

namespace corvel {

// Why a live turn failed, as far as its end on the wire tells: a connector
// check, a missing sign-in, or anything else, with one line of cause.
struct TurnFailureReason
{
    enum class Category { mcpConfiguration, authRequired, other };

    Category category = Category::other;
    // One line of at most 300 characters, then "…".
    QString cause;

    // The reason's words joined by single spaces. Kind "authRequired" always
    // gives a reason; otherwise an empty reason gives none, and one that
    // mentions "mcp" in any case is a connector failure.
    static std::optional<TurnFailureReason> parse(const std::optional<QString> &reason,
                                                  const std::optional<QString> &kind = std::nullopt);
    static QString categoryRawValue(Category category);
    // What the user can do about it.
    QString recoveryAction() const;
    // The cause is corrected on the connectors screen.
    bool correctedInConnectors() const { return category == Category::mcpConfiguration; }

    friend bool operator==(const TurnFailureReason &, const TurnFailureReason &) = default;
};

} // namespace corvel
