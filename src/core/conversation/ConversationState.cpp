/*
 * Turns a parsed JSON document into a ConversationState, either in one go or with the "threads"
 * object split into runs that are read in parallel. Both ways read chats through readMapObject, so
 * a bad record fails alike in each, but decode throws a DecodingError while decodeInParts swallows
 * it and returns nothing. The parallel way decodes the rest of the document with an empty
 * "threads" object, then puts the separately read chats and their JSON back into the result.
 */
#include "core/conversation/ConversationState.h"

#include "core/json/JsonReader.h"

#include <future>
#include <limits>
#include <system_error>
#include <vector>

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

// The records of one map's object; `key` names the map in errors.
template<typename V>
QMap<QString, V> readMapObject(const Json &object, std::string_view key)
{
    QMap<QString, V> out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        try {
            // The error gains its path on the way out: a failure in record "t1" of "threads" reads
            // "threads.t1: " and then the record's own description.
            out.insert(QString::fromStdString(it.key()), it->template get<V>());
        } catch (const DecodingError &e) {
            throw DecodingError(QStringLiteral("%1.%2: %3")
                                    .arg(QString::fromUtf8(key.data(), qsizetype(key.size())),
                                         QString::fromStdString(it.key()), e.description()));
        }
    }
    return out;
}

template<typename V>
QMap<QString, V> readMap(const Json &document, std::string_view key)
{
    // A null pointer means the key was missing or null, which gives an empty map rather than an
    // error.
    const Json *object = optionalObject(document, key);
    return object ? readMapObject<V>(*object, key) : QMap<QString, V>();
}

} // namespace

ConversationState ConversationState::decode(const Json &document)
{
    json::requireObject(document, "conversation file");
    ConversationState state;
    // A file without a version, or with null there, reads as 0.
    state.schemaVersion = 0;
    if (auto it = document.find("schemaVersion"); it != document.end() && !it->is_null()) {
        // An unsigned value beyond the signed range is clamped before readInteger sees it:
        // 9223372036854775808 reads as 9223372036854775807.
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

std::optional<DecodedDocument> conversation_detail::decodeInParts(std::string_view bytes, int workers)
{
    std::optional<json_detail::SplitMember> split = json_detail::splitMember(bytes, "threads", workers);
    if (!split)
        return std::nullopt;
    // One slot for each run. A task writes only its own slot and the vector keeps its size while
    // tasks run, so no lock is needed.
    struct Part
    {
        Json object;
        QMap<QString, ChatThread> threads;
        bool read = false;
    };
    std::vector<Part> parts(split->runs.size());
    const auto readPart = [&](size_t i) {
        try {
            std::optional<Json> object = json_detail::readMembers(split->runs[i]);
            if (!object)
                return;
            parts[i].threads = readMapObject<ChatThread>(*object, "threads");
            parts[i].object = std::move(*object);
            // Set last, so true means that both the chats and their JSON are complete.
            parts[i].read = true;
        } catch (...) {
            // Read whole, the file says what is wrong with it.
        }
    };
    std::vector<std::future<void>> running;
    // Run 0 is left for the calling thread: with four runs, three tasks start here.
    for (size_t i = 1; i < parts.size(); ++i) {
        try {
            running.push_back(std::async(std::launch::async, readPart, i));
        } catch (const std::system_error &) {
            // No thread could be started, so this run is read here, slower but with the same
            // result.
            readPart(i);
        }
    }
    readPart(0);

    std::optional<DecodedDocument> decoded(std::in_place);
    try {
        decoded->document = json::parse(split->rest);
        decoded->state = ConversationState::decode(decoded->document);
    } catch (...) {
        // Returning is put off until the tasks are done, since they write to parts through
        // references.
        decoded.reset();
    }
    for (std::future<void> &part : running)
        part.wait();
    if (!decoded)
        return std::nullopt;
    // The document read with "{}" in the object's place holds it there, in
    // no string nor deeper object.
    const auto object = decoded->document.find("threads");
    if (object == decoded->document.end() || !object->is_object() || !object->empty())
        return std::nullopt;
    std::vector<Json> objects;
    objects.reserve(parts.size());
    // decode saw only the empty object, so the state gets its chats here. The runs must be taken
    // in order: insert replaces, so the later of two records with one key stays.
    for (Part &part : parts) {
        if (!part.read)
            return std::nullopt;
        // A chat given twice is read with its last record, as a whole reading reads it.
        for (auto it = part.threads.cbegin(); it != part.threads.cend(); ++it)
            decoded->state.threads.insert(it.key(), it.value());
        objects.push_back(std::move(part.object));
    }
    *object = json_detail::joinObjects(objects);
    return decoded;
}

bool operator==(const ConversationState &a, const ConversationState &b)
{
    // Compares each field that decode fills; a new field belongs in both. Equal states can still
    // encode to different bytes, because message texts compare canonically.
    return a.schemaVersion == b.schemaVersion && a.conversations == b.conversations
           && a.modelPreferences == b.modelPreferences && a.threads == b.threads && a.activeThreadID == b.activeThreadID
           && a.projectApprovalModes == b.projectApprovalModes && a.projectReasoningEfforts == b.projectReasoningEfforts
           && a.drafts == b.drafts && a.mcpReceiptIDs == b.mcpReceiptIDs;
}

} // namespace corvel
