#pragma once

#include "core/conversation/MessageText.h"
#include "core/json/Json.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel {

// One step of the agent turn that produced a reply, kept with that reply.
struct TurnStep
{
    QString label;
    std::optional<QString> detail;
    // The application writes "running", "succeeded", "failed", "cancelled",
    // "interrupted" or "unknown"; any text is kept as it is.
    QString outcome;
    std::optional<qint64> durationMs;

    friend bool operator==(const TurnStep &a, const TurnStep &b);
};

// One message of a chat. Texts compare as Unicode characters: a composed and
// a decomposed spelling of the same text are equal.
struct ChatMessage
{
    enum class Role { User, Assistant };

    static std::optional<Role> roleFromText(QStringView text);
    static QString roleText(Role role);

    Uuid id;
    Role role = Role::User;
    // For an agent reply, replaced again and again while the reply streams.
    MessageText text;
    Date createdAt;
    // A display label when the author is not simply the user or the agent,
    // such as "Corvel (local)" on notes the application adds itself.
    std::optional<QString> author;
    // The steps of the turn, attached when it settles.
    std::optional<QList<TurnStep>> steps;
    std::optional<qint64> turnDurationMs;

    ChatMessage() = default;
    ChatMessage(Uuid id, Role role, MessageText text, Date createdAt, std::optional<QString> author = std::nullopt);

    friend bool operator==(const ChatMessage &a, const ChatMessage &b);
};

// A message's text is read as the parser's own bytes, with no UTF-16 between.
void from_json(const Json &j, MessageText &text);
void to_json(Json &j, const TurnStep &step);
void from_json(const Json &j, TurnStep &step);
void to_json(Json &j, const ChatMessage &message);
void from_json(const Json &j, ChatMessage &message);

namespace conversation_detail {

// Equality of stored texts: as Unicode characters, canonical forms equal.
bool sameText(const QString &a, const QString &b);
bool sameText(const std::optional<QString> &a, const std::optional<QString> &b);

// Readers shared by the chat records: a required or optional key read strictly
// (integers without a fraction, within 64 bits), naming the key on failure.
qint64 readInteger(const Json &value, std::string_view key);
std::optional<qint64> optionalInteger(const Json &object, std::string_view key);
bool requiredBool(const Json &object, std::string_view key);
std::optional<bool> optionalBool(const Json &object, std::string_view key);

template<typename T>
QList<T> readList(const Json &value, std::string_view key)
{
    return json::decodeArrayValue<T>(value, key);
}

template<typename T>
std::optional<QList<T>> optionalList(const Json &object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return readList<T>(*it, key);
}

} // namespace conversation_detail
} // namespace corvel
