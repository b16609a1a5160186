#pragma once

#include "core/conversation/ChatMessage.h"

namespace corvel {

// One step of the plan the agent last reported for a chat, copied one to one
// from the agent's to-do list.
struct StoredPlanStep
{
    QString text;
    QString status;
    std::optional<QString> activeForm;

    friend bool operator==(const StoredPlanStep &a, const StoredPlanStep &b);
};

// One chat of a project: its messages, its agent-session binding and its
// per-chat preferences. A plain value; the store hands out copies.
struct ChatThread
{
    Uuid id;
    // The owning project's identifier as upper-case UUID text; compared exactly.
    QString projectID;
    QString title;
    QList<ChatMessage> messages;
    Date createdAt;
    // Thread lists sort by it, latest first.
    Date updatedAt;
    bool pinned = false;
    // Per-chat overrides, as texts of the session preferences; absent means the
    // project's default applies.
    std::optional<QString> approvalMode;
    std::optional<QString> reasoningEffort;
    std::optional<QString> sessionId;
    std::optional<QString> sessionRoot;
    std::optional<QList<StoredPlanStep>> reportedPlanSteps;
    // True on the first thread made in a project, which carries the project's
    // pull-request state. Readers count only true; false is like absence.
    std::optional<bool> inheritsProjectPRState;

    friend bool operator==(const ChatThread &a, const ChatThread &b);
};

// The older one-chat-per-project record, kept as read and turned into threads.
struct Conversation
{
    Uuid id;
    QString projectID;
    QList<ChatMessage> messages;
    Date createdAt;

    Conversation() = default;
    Conversation(Uuid id, QString projectID, Date createdAt);

    friend bool operator==(const Conversation &a, const Conversation &b);
};

// The unsent composer text of one thread; never empty once stored.
struct ChatDraft
{
    QString text;
    Date updatedAt;

    friend bool operator==(const ChatDraft &a, const ChatDraft &b);
};

void to_json(Json &j, const StoredPlanStep &step);
void from_json(const Json &j, StoredPlanStep &step);
void to_json(Json &j, const ChatThread &thread);
void from_json(const Json &j, ChatThread &thread);
void to_json(Json &j, const Conversation &conversation);
void from_json(const Json &j, Conversation &conversation);
void to_json(Json &j, const ChatDraft &draft);
void from_json(const Json &j, ChatDraft &draft);

} // namespace corvel
