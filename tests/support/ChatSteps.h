#pragma once

#include "core/conversation/ChatMessage.h"

#include <QtCore/QList>
#include <QtCore/QStringList>

namespace corvel::test {

// What the person sent, in order, as the transcript keeps it.
inline QStringList userTexts(const QList<ChatMessage> &messages)
{
    QStringList texts;
    for (const ChatMessage &message : messages)
        if (message.role == ChatMessage::Role::User)
            texts.append(message.text.toString());
    return texts;
}

} // namespace corvel::test
