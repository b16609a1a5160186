#pragma once

#include <QtCore/QString>

namespace corvel {

// How many stored texts of each kind hold a secret value in the clear.
struct StoredSecretCounts
{
    // Messages whose text, author or steps hold one.
    int messages = 0;
    // Chat titles.
    int titles = 0;
    // Composer drafts.
    int drafts = 0;
    // Plan steps the agent reported for a chat.
    int planSteps = 0;

    bool any() const { return messages > 0 || titles > 0 || drafts > 0 || planSteps > 0; }
    StoredSecretCounts &operator+=(const StoredSecretCounts &other);
    // The kinds with a count, counted: "3 messages, 1 draft and 1 title".
    QString phrase() const;
    // "is" when the phrase names exactly one text, else "are".
    QString verb() const;

    friend bool operator==(const StoredSecretCounts &, const StoredSecretCounts &) = default;
};

} // namespace corvel
