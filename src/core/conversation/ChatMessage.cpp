/*
 * Compares chat messages and their turn steps, converts them to and from JSON, and holds the
 * strict integer and boolean readers that the other chat records use too. Reading takes the
 * members one by one from a parsed object and throws DecodingError where a type does not fit.
 * Writing goes through ConversationEncoder: the record becomes bytes first, and those bytes are
 * parsed into the Json value. So which members are left out and how numbers look is decided in one
 * place, the encoder.
 */
#include "core/conversation/ChatMessage.h"

#include "core/conversation/ConversationEncoder.h"
#include "core/util/Text.h"

#include <limits>

namespace corvel {

namespace conversation_detail {

bool sameText(const QString &a, const QString &b)
{
    return text::canonicallyEqual(a, b);
}

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return text::canonicallyEqual(a, b);
}

namespace {

QString keyText(std::string_view key)
{
    return QString::fromUtf8(key.data(), qsizetype(key.size()));
}

} // namespace

// The library's is_number_integer holds for unsigned numbers as well, so the two kinds are told
// apart before the value is taken. 9223372036854775807 is accepted, 9223372036854775808 throws as
// out of range, and 5.0 throws as no integer because it was parsed as a floating-point number.
qint64 readInteger(const Json &value, std::string_view key)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<quint64>();
        if (u <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(u);
        throw DecodingError(QStringLiteral("%1: integer out of range").arg(keyText(key)));
    }
    throw DecodingError(QStringLiteral("%1: expected an integer").arg(keyText(key)));
}

// Absent and null both give nothing; a value of another type still throws rather than passing for
// absence.
std::optional<qint64> optionalInteger(const Json &object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return readInteger(*it, key);
}

bool requiredBool(const Json &object, std::string_view key)
{
    const Json &v = json::require(object, key);
    if (!v.is_boolean())
        throw DecodingError(QStringLiteral("%1: expected a boolean").arg(keyText(key)));
    return v.get<bool>();
}

std::optional<bool> optionalBool(const Json &object, std::string_view key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_boolean())
        throw DecodingError(QStringLiteral("%1: expected a boolean").arg(keyText(key)));
    return it->get<bool>();
}

} // namespace conversation_detail

using namespace conversation_detail;

namespace {

constexpr auto kRoles = json::enumTable<ChatMessage::Role>(std::pair{ ChatMessage::Role::User, std::string_view("user") },
                                                           std::pair{ ChatMessage::Role::Assistant, std::string_view("assistant") });

} // namespace

std::optional<ChatMessage::Role> ChatMessage::roleFromText(QStringView text)
{
    return kRoles.value(text.toString().toStdString());
}

QString ChatMessage::roleText(Role role)
{
    const auto t = kRoles.text(role);
    return QString::fromLatin1(t.data(), qsizetype(t.size()));
}

ChatMessage::ChatMessage(Uuid id, Role role, MessageText text, Date createdAt, std::optional<QString> author)
    : id(id), role(role), text(std::move(text)), createdAt(createdAt), author(std::move(author))
{
}

bool operator==(const TurnStep &a, const TurnStep &b)
{
    return sameText(a.label, b.label) && sameText(a.detail, b.detail) && sameText(a.outcome, b.outcome)
           && a.durationMs == b.durationMs;
}

// The bytes of the text are compared first, so equal texts need no conversion to UTF-16; differing
// bytes go on to the canonical comparison. The encoder's exactlyEqual is the stricter test, which
// tells two spellings apart.
bool operator==(const ChatMessage &a, const ChatMessage &b)
{
    return a.id == b.id && a.role == b.role
           && (a.text.sameBytes(b.text) || sameText(a.text.toString(), b.text.toString()))
           && a.createdAt == b.createdAt && sameText(a.author, b.author) && a.steps == b.steps
           && a.turnDurationMs == b.turnDurationMs;
}

void from_json(const Json &j, MessageText &text)
{
    if (!j.is_string())
        throw DecodingError(QStringLiteral("expected a string"));
    text = MessageText::fromUtf8(std::string_view(j.get_ref<const std::string &>()));
}

void to_json(Json &j, const TurnStep &step)
{
    JsonByteWriter w;
    writeTurnStep(w, step);
    j = json::parse(w.take());
}

void from_json(const Json &j, TurnStep &step)
{
    json::requireObject(j, "turn step");
    step.label = json::get<QString>(j, "label");
    step.detail = json::getOptional<QString>(j, "detail");
    step.outcome = json::get<QString>(j, "outcome");
    step.durationMs = optionalInteger(j, "durationMs");
}

void to_json(Json &j, const ChatMessage &message)
{
    JsonByteWriter w;
    writeMessage(w, message);
    j = json::parse(w.take());
}

// A member added here also belongs in operator==, writeMessage, exactlyEqual and
// isMessageEncoding. Without exactlyEqual, a change to that member alone would leave the earlier
// encoding in place.
void from_json(const Json &j, ChatMessage &message)
{
    json::requireObject(j, "message");
    message.id = json::get<Uuid>(j, "id");
    message.role = kRoles.decode(json::require(j, "role"), "role");
    message.text = json::get<MessageText>(j, "text");
    message.createdAt = json::get<Date>(j, "createdAt");
    message.author = json::getOptional<QString>(j, "author");
    // An empty list and no list stay distinct: [] gives an empty list, which is written again,
    // while an absent or null key gives none and is left out.
    message.steps = optionalList<TurnStep>(j, "steps");
    message.turnDurationMs = optionalInteger(j, "turnDurationMs");
}

} // namespace corvel
