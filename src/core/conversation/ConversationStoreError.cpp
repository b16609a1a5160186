/*
 * Builds the newer-schema error and maps each kind of store error to the sentence the user reads,
 * keeping payloads out of that text.
 */
#include "core/conversation/ConversationStoreError.h"

namespace corvel {

ConversationStoreError ConversationStoreError::newerSchema(qint64 found, qint64 supported)
{
    ConversationStoreError e(Kind::NewerSchema, QStringLiteral("schema %1, supported %2").arg(found).arg(supported));
    // The version text goes to the base Error alone. With an empty payload, equality for this kind
    // rests on the two numbers: found 7 and supported 5 differ from found 8 and supported 5.
    e.m_payload.clear();
    e.m_found = found;
    e.m_supported = supported;
    return e;
}

QString conversationStoreErrorSentence(const ConversationStoreError &error)
{
    switch (error.kind()) {
    case ConversationStoreError::Kind::CorruptStore:
        return QStringLiteral("Chat history could not be read.");
    case ConversationStoreError::Kind::UnknownThread:
        return QStringLiteral("That chat no longer exists.");
    case ConversationStoreError::Kind::UnknownMessage:
        return QStringLiteral("That message no longer exists.");
    case ConversationStoreError::Kind::NewerSchema:
        return QString::fromUtf8("Chat history was written by a newer Corvel \xe2\x80\x94 update to open it.");
    case ConversationStoreError::Kind::InvalidTitle:
        return QStringLiteral("A chat needs a title.");
    }
    // Reached only by a value that names no kind.
    return QString();
}

} // namespace corvel
