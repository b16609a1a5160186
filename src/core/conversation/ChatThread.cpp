/*
 * Compares threads, older conversations, plan steps and drafts, and converts each to and from
 * JSON. The readers build on the helpers declared with ChatMessage, and threads and conversations
 * fill their message lists through the same readList call. The to_json functions let the encoder
 * write bytes and parse them again, so a Json value made here follows the same rules as an encoded
 * document.
 */
#include "core/conversation/ChatThread.h"

#include "core/conversation/ConversationEncoder.h"

namespace corvel {

using namespace conversation_detail;

bool operator==(const StoredPlanStep &a, const StoredPlanStep &b)
{
    return sameText(a.text, b.text) && sameText(a.status, b.status) && sameText(a.activeForm, b.activeForm);
}

// Every stored member takes part, so two copies that differ just in updatedAt are unequal.
// inheritsProjectPRState is compared as an optional: false and absent are unequal here, though
// readers treat them alike.
bool operator==(const ChatThread &a, const ChatThread &b)
{
    return a.id == b.id && sameText(a.projectID, b.projectID) && sameText(a.title, b.title) && a.messages == b.messages
           && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt && a.pinned == b.pinned
           && sameText(a.approvalMode, b.approvalMode) && sameText(a.reasoningEffort, b.reasoningEffort)
           && sameText(a.sessionId, b.sessionId) && sameText(a.sessionRoot, b.sessionRoot)
           && a.reportedPlanSteps == b.reportedPlanSteps && a.inheritsProjectPRState == b.inheritsProjectPRState;
}

Conversation::Conversation(Uuid id, QString projectID, Date createdAt)
    : id(id), projectID(std::move(projectID)), createdAt(createdAt)
{
}

bool operator==(const Conversation &a, const Conversation &b)
{
    return a.id == b.id && sameText(a.projectID, b.projectID) && a.messages == b.messages && a.createdAt == b.createdAt;
}

bool operator==(const ChatDraft &a, const ChatDraft &b)
{
    return sameText(a.text, b.text) && a.updatedAt == b.updatedAt;
}

void to_json(Json &j, const StoredPlanStep &step)
{
    JsonByteWriter w;
    writePlanStep(w, step);
    j = json::parse(w.take());
}

void from_json(const Json &j, StoredPlanStep &step)
{
    json::requireObject(j, "plan step");
    step.text = json::get<QString>(j, "text");
    step.status = json::get<QString>(j, "status");
    step.activeForm = json::getOptional<QString>(j, "activeForm");
}

void to_json(Json &j, const ChatThread &thread)
{
    JsonByteWriter w;
    writeThread(w, thread);
    j = json::parse(w.take());
}

// The members up to pinned are read as required, even when the message list is empty; those after
// it may be absent. Keys not named here are not kept, so an unknown one is gone after the next
// encoding.
void from_json(const Json &j, ChatThread &thread)
{
    json::requireObject(j, "thread");
    thread.id = json::get<Uuid>(j, "id");
    thread.projectID = json::get<QString>(j, "projectID");
    thread.title = json::get<QString>(j, "title");
    thread.messages = readList<ChatMessage>(json::require(j, "messages"), "messages");
    thread.createdAt = json::get<Date>(j, "createdAt");
    thread.updatedAt = json::get<Date>(j, "updatedAt");
    thread.pinned = requiredBool(j, "pinned");
    thread.approvalMode = json::getOptional<QString>(j, "approvalMode");
    thread.reasoningEffort = json::getOptional<QString>(j, "reasoningEffort");
    thread.sessionId = json::getOptional<QString>(j, "sessionId");
    thread.sessionRoot = json::getOptional<QString>(j, "sessionRoot");
    // An empty plan and no plan remain different: optionalList gives an empty list for [] and
    // nothing for an absent or null key, and writeThread leaves the key out in the second case
    // only.
    thread.reportedPlanSteps = optionalList<StoredPlanStep>(j, "reportedPlanSteps");
    thread.inheritsProjectPRState = optionalBool(j, "inheritsProjectPRState");
}

void to_json(Json &j, const Conversation &conversation)
{
    JsonByteWriter w;
    writeConversation(w, conversation);
    j = json::parse(w.take());
}

void from_json(const Json &j, Conversation &conversation)
{
    json::requireObject(j, "conversation");
    conversation.id = json::get<Uuid>(j, "id");
    conversation.projectID = json::get<QString>(j, "projectID");
    conversation.messages = readList<ChatMessage>(json::require(j, "messages"), "messages");
    conversation.createdAt = json::get<Date>(j, "createdAt");
}

void to_json(Json &j, const ChatDraft &draft)
{
    JsonByteWriter w;
    writeDraft(w, draft);
    j = json::parse(w.take());
}

void from_json(const Json &j, ChatDraft &draft)
{
    json::requireObject(j, "draft");
    draft.text = json::get<QString>(j, "text");
    draft.updatedAt = json::get<Date>(j, "updatedAt");
}

} // namespace corvel
