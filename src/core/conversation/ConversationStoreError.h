#pragma once

#include "core/util/Errors.h"

#include <QtCore/QString>

namespace corvel {

// The conversation store's own failures. They carry no wording beyond their
// payloads; conversationStoreErrorSentence() gives the user's sentence.
class ConversationStoreError : public Error
{
public:
    enum class Kind {
        CorruptStore,   // payload: the file's full path, or what failed while encoding
        UnknownThread,  // payload: the thread id's canonical text
        UnknownMessage, // payload: the message id's canonical text
        NewerSchema,    // found and supported versions
        InvalidTitle,   // no payload
    };

    static ConversationStoreError corruptStore(const QString &what) { return { Kind::CorruptStore, what }; }
    static ConversationStoreError unknownThread(const QString &id) { return { Kind::UnknownThread, id }; }
    static ConversationStoreError unknownMessage(const QString &id) { return { Kind::UnknownMessage, id }; }
    static ConversationStoreError newerSchema(qint64 found, qint64 supported);
    static ConversationStoreError invalidTitle() { return { Kind::InvalidTitle, QString() }; }

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }
    qint64 found() const { return m_found; }
    qint64 supported() const { return m_supported; }

    friend bool operator==(const ConversationStoreError &a, const ConversationStoreError &b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload && a.m_found == b.m_found
               && a.m_supported == b.m_supported;
    }

private:
    ConversationStoreError(Kind kind, QString payload) : Error(payload), m_kind(kind), m_payload(std::move(payload)) { }

    Kind m_kind;
    QString m_payload;
    qint64 m_found = 0;
    qint64 m_supported = 0;
};

// The sentence the user is shown for a store error (the payload is not shown).
QString conversationStoreErrorSentence(const ConversationStoreError &error);

} // namespace corvel
