#pragma once

#include "core/conversation/ChatThread.h"

#include <QtCore/QMap>

#include <optional>
#include <set>
#include <string_view>

namespace corvel {

// The whole chat history as one document, the content of "conversations.json".
// Maps are implicitly shared, so a snapshot of the document is cheap to take.
struct ConversationState
{
    static constexpr qint64 currentSchemaVersion = 1;

    qint64 schemaVersion = currentSchemaVersion;
    // Older one-chat-per-project records, by project id text; written back as read.
    QMap<QString, Conversation> conversations;
    // Project id text → preferred model id.
    QMap<QString, QString> modelPreferences;
    // Thread id text → thread.
    QMap<QString, ChatThread> threads;
    // Project id text → thread id text of the project's active chat.
    QMap<QString, QString> activeThreadID;
    QMap<QString, QString> projectApprovalModes;
    QMap<QString, QString> projectReasoningEfforts;
    // Thread id text → unsent composer text.
    QMap<QString, ChatDraft> drafts;
    // Message id texts of messages that record a failed connector.
    std::set<QString> mcpReceiptIDs;

    // Reads a file's document. Missing or null keys take their empty value
    // (schemaVersion 0); a key of the wrong type or a record that does not
    // read throws DecodingError.
    static ConversationState decode(const Json &document);

    friend bool operator==(const ConversationState &a, const ConversationState &b);
};

namespace conversation_detail {

struct DecodedDocument
{
    Json document;
    ConversationState state;
};
// A file's bytes parsed and decoded with its chats (most of a long history)
// shared among `workers` threads, the calling one among them: the document
// json::parse gives and the records ConversationState::decode reads from it.
// Nothing when they do not part so or any part does not read; read whole,
// they are then read or refused in the whole reading's own words.
std::optional<DecodedDocument> decodeInParts(std::string_view bytes, int workers);

} // namespace conversation_detail

} // namespace corvel
