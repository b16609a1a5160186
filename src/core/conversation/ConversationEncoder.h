#pragma once

#include "core/conversation/ConversationState.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace corvel::conversation_detail {

// Writes the JSON form of the chat records straight from the records, in the
// project's JSON conventions (compact, "/" as "\/", UTF-8, lower-case \u
// escapes for control characters). A save writes the whole history, often
// megabytes of message text, so this avoids building a JSON tree first.
class JsonByteWriter
{
public:
    explicit JsonByteWriter(qsizetype reserve = 0);

    void raw(const char *bytes, qsizetype length);
    void raw(std::string_view bytes) { raw(bytes.data(), qsizetype(bytes.size())); }
    void raw(char c)
    {
        ensure(1);
        m_buffer.data()[m_size++] = c;
    }
    void raw(const QByteArray &bytes) { raw(bytes.constData(), bytes.size()); }
    // A JSON string; a lone surrogate becomes U+FFFD.
    void string(const QString &text);
    void string(const MessageText &text);
    void string(std::string_view asciiText);
    // ,"key": or "key": for the first member.
    void key(bool &first, std::string_view name);
    void number(double value);
    void integer(qint64 value);
    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }

    qsizetype size() const { return m_size; }
    // Room for `length` bytes at the end, counted as written: the caller fills it.
    char *extend(qsizetype length);
    // Drops what was written after `size`.
    void truncate(qsizetype size) { m_size = std::min(m_size, size); }
    QByteArray take();

private:
    void ensure(qsizetype more);

    QByteArray m_buffer;
    qsizetype m_size = 0;
};

// Where the messages of a document's message lists lie in its bytes, by the
// key of the list's record in its map ("threads" or "conversations").
struct MessagePlaces
{
    struct Place
    {
        qsizetype offset = 0;
        qsizetype length = 0;
    };
    QHash<QString, std::vector<Place>> threads;
    QHash<QString, std::vector<Place>> conversations;
};

// Walks the bytes of a document that parsed, without building anything but
// the places. A record whose place is not certain (a key written with escapes,
// a key given twice, where a parser may keep either) is left out.
MessagePlaces findMessagePlaces(const QByteArray &document);

// Whether `bytes` are exactly what writeMessage writes for `message`, given
// that `message` was read from these very bytes: then only the form has to be
// checked (the order of keys, escapes, numbers), not the texts themselves,
// and a long text costs a scan instead of an encoding.
bool isMessageEncoding(std::string_view bytes, const ChatMessage &message);

// The file that holds the document an earlier encoding produced, open for
// reading while the fragment cache takes the bytes of unchanged messages
// from it: they are read straight into the new document, so a save holds no
// second copy of the history, not even for the length of the save.
struct CommittedDocument
{
    CommittedDocument() = default;
    CommittedDocument(int fd, qsizetype size, quint64 encoding) : fd(fd), size(size), encoding(encoding) { }
    CommittedDocument(CommittedDocument &&other) noexcept;
    CommittedDocument &operator=(CommittedDocument &&other) noexcept;
    ~CommittedDocument();

    bool isOpen() const { return fd >= 0 && size > 0 && encoding != 0; }
    // Reads `length` bytes at `offset` to `into`; whether they were all there.
    bool read(char *into, qsizetype length, qsizetype offset) const;

    int fd = -1;
    qsizetype size = 0;
    // The encoding that produced it (see EncodingCaches); 0 for none.
    quint64 encoding = 0;
};

// The places of messages that did not change since the last save. A
// streamed reply changes one message of a long history many times, and every
// save writes the whole history: copying the other messages' bytes from the
// file the last save wrote makes a save cost little more than writing the
// file. Only places are kept, not bytes, so a long history is not held in
// memory a second time while the window sits idle.
//
// Validity is checked against an exact copy of the message (byte-exact texts,
// bit-exact dates), never the record's canonical equality, because two
// canonically equal texts encode differently.
class MessageFragmentCache
{
public:
    // Writes a message list as a JSON array, from the committed document where
    // a message is unchanged and was placed by the encoding that produced it.
    // listKey names the list (a thread id) across saves; messages are matched
    // by position, which only appends and streamed text leave in place.
    void writeMessages(JsonByteWriter &writer, const QString &listKey, const QList<ChatMessage> &messages);
    // Starts a pass over the whole history, numbered `encoding`, copying from
    // `source` (may be empty); lists not written during the pass are dropped
    // by endPass().
    void beginPass(quint64 encoding, const CommittedDocument *source);
    // Places a list as a file read at opening holds it, as the document of
    // `encoding`: the first save copies what is unchanged and still written
    // as this version writes it, instead of the opening encoding it all again
    // to find out. Places that do not match the messages one for one are
    // not taken.
    void seed(quint64 encoding, const QString &listKey, const QList<ChatMessage> &messages,
              const std::vector<MessagePlaces::Place> &places);
    void endPass();
    void clear();

private:
    // Where one message's bytes lie in the document of `encoding`.
    struct Entry
    {
        qsizetype offset = 0;
        qsizetype length = 0;
        quint64 encoding = 0;
        // Written by an encoding of ours; otherwise its form is checked
        // before its bytes are copied.
        bool written = true;
    };
    struct List
    {
        // The messages as placed, one for each entry. A copy of the list,
        // not of each message: it shares the history's own list until that
        // changes, so a long history is not held a second time.
        QList<ChatMessage> messages;
        std::vector<Entry> entries;
        quint64 pass = 0;
    };
    QHash<QString, List> m_lists;
    quint64 m_pass = 0;
    const CommittedDocument *m_source = nullptr;
};

// Both caches of a store, used by one encoding at a time.
struct EncodingCaches
{
    std::mutex lock;
    MessageFragmentCache threadMessages;
    MessageFragmentCache legacyMessages;
    // Encodings made so far; each one is numbered by this count.
    quint64 encodings = 0;
};

void writeTurnStep(JsonByteWriter &w, const TurnStep &step);
void writeMessage(JsonByteWriter &w, const ChatMessage &message);
void writePlanStep(JsonByteWriter &w, const StoredPlanStep &step);
void writeThread(JsonByteWriter &w, const ChatThread &thread, MessageFragmentCache *cache = nullptr);
void writeConversation(JsonByteWriter &w, const Conversation &conversation, MessageFragmentCache *cache = nullptr);
void writeDraft(JsonByteWriter &w, const ChatDraft &draft);

// The document with every message list empty: outside the lists it has the
// keys of the whole document, which is all that telling a file's unknown keys
// needs.
QByteArray encodeOutline(const ConversationState &state);

// The document's bytes with all nine keys, schemaVersion always 1. With
// caches, unchanged messages are copied from `committed` when it is given;
// `encoding` receives the number of this encoding.
QByteArray encodeState(const ConversationState &state, EncodingCaches *caches = nullptr,
                       const CommittedDocument *committed = nullptr, quint64 *encoding = nullptr);

bool exactlyEqual(const ChatMessage &a, const ChatMessage &b);

} // namespace corvel::conversation_detail
