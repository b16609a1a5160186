#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace corvel {

// The user's unsent answer to one question of an agent's prompt, taken as typed.
struct UserInputQuestionDraft
{
    QStringList selectedLabels;
    QString freeText;
    QString note;

    friend bool operator==(const UserInputQuestionDraft &, const UserInputQuestionDraft &) = default;
};

// Drafts by question id.
using UserInputDrafts = QMap<QString, UserInputQuestionDraft>;

} // namespace corvel
