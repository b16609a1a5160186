#include "core/conversation/ConversationState.h"

#include <limits>

namespace corvel {

using namespace conversation_detail;

namespace {

// A key of the document: missing or null gives nothing, anything but an object fails.
const Json *optionalObject(const Json &document, std::string_view key)
{
    auto it = document.find(key);
    if (it == document.end() || it->is_null())
        return nullptr;
    if (!it->is_object())
        throw DecodingError(QStringLiteral("%1: expected an object").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return &*it;
}

template<typename V>
QMap<QString, V> readMap(const Json &document, std::string_view key)
{
    QMap<QString, V> out;
    const Json *object = optionalObject(document, key);
    if (!object)
        return out;
    for (auto it = object->begin(); it != object->end(); ++it) {
        try {
            out.insert(QString::fromStdString(it.key()), it->template get<V>());
        } catch (const DecodingError &e) {
            throw DecodingError(QStringLiteral("%1.%2: %3")
                                    .arg(QString::fromUtf8(key.data(), qsizetype(key.size())),
                                         QString::fromStdString(it.key()), e.description()));
        }
    }
    return out;
}

} // namespace

ConversationState ConversationState::decode(const Json &document)
{
    json::requireObject(document, "conversation file");
    ConversationState state;
    state.schemaVersion = 0;
    if (auto it = document.find("schemaVersion"); it != document.end() && !it->is_null()) {
        if (it->is_number_unsigned() && it->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            state.schemaVersion = std::numeric_limits<qint64>::max();
        else
            state.schemaVersion = readInteger(*it, "schemaVersion");
    }
    state.conversations = readMap<Conversation>(document, "conversations");
    state.modelPreferences = readMap<QString>(document, "modelPreferences");
    state.threads = readMap<ChatThread>(document, "threads");
    state.activeThreadID = readMap<QString>(document, "activeThreadID");
    state.projectApprovalModes = readMap<QString>(document, "projectApprovalModes");
    state.projectReasoningEfforts = readMap<QString>(document, "projectReasoningEfforts");
    state.drafts = readMap<ChatDraft>(document, "drafts");
    if (auto it = document.find("mcpReceiptIDs"); it != document.end() && !it->is_null()) {
        if (!it->is_array())
            throw DecodingError(QStringLiteral("mcpReceiptIDs: expected an array"));
        for (const Json &id : *it) {
            if (!id.is_string())
                throw DecodingError(QStringLiteral("mcpReceiptIDs: expected strings"));
            state.mcpReceiptIDs.insert(QString::fromStdString(id.get<std::string>()));
        }
    }
    return state;
}

bool operator==(const ConversationState &a, const ConversationState &b)
{
    return a.schemaVersion == b.schemaVersion && a.conversations == b.conversations
           && a.modelPreferences == b.modelPreferences && a.threads == b.threads && a.activeThreadID == b.activeThreadID
           && a.projectApprovalModes == b.projectApprovalModes && a.projectReasoningEfforts == b.projectReasoningEfforts
           && a.drafts == b.drafts && a.mcpReceiptIDs == b.mcpReceiptIDs;
}

} // namespace corvel
