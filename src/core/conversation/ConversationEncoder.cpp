/*
 * Encodes the chat state as JSON bytes and avoids encoding unchanged messages again. encodeState
 * walks the state with one JsonByteWriter; for each message list a MessageFragmentCache remembers
 * where the messages landed, and a later pass reads those byte ranges back from the committed
 * document. For a document that was not written through the cache, findMessagePlaces finds such
 * places, seed stores them, and isMessageEncoding checks their form before the bytes are kept.
 * Entries are tied to one document by its encoding number, so places from a pass that was not
 * committed do not match.
 */
#include "core/conversation/ConversationEncoder.h"

#include "core/util/Files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unistd.h>

#include <QtCore/QSet>

namespace corvel::conversation_detail {

namespace {

// For each ASCII code: 0 written as is, otherwise the escape's second byte
// ('u' for the \u00XX form).
constexpr std::array<char, 128> makeEscapes()
{
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    return table;
}
constexpr auto kEscapes = makeEscapes();

// The escape of an ASCII character c whose kEscapes entry is e (not 0); up
// to six bytes.
char *writeEscape(char *out, unsigned c, char e)
{
    static constexpr char hex[] = "0123456789abcdef";
    *out++ = '\\';
    if (e == 'u') {
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = hex[c >> 4];
        *out++ = hex[c & 0xF];
    } else {
        *out++ = e;
    }
    return out;
}

// Bits rather than ==: 0.0 and -0.0 are equal as numbers but are written differently, and a NaN
// would not equal even itself.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameString(const QString &a, const QString &b)
{
    // Unchanged texts usually still share their buffer with the cached copy.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool sameString(const MessageText &a, const MessageText &b)
{
    return a.sameBytes(b);
}

bool sameString(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || sameString(*a, *b));
}

bool sameSteps(const std::optional<QList<TurnStep>> &a, const std::optional<QList<TurnStep>> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (a->constData() == b->constData() && a->size() == b->size())
        return true;
    if (a->size() != b->size())
        return false;
    for (qsizetype i = 0; i < a->size(); ++i) {
        const TurnStep &x = a->at(i), &y = b->at(i);
        if (!sameString(x.label, y.label) || !sameString(x.detail, y.detail) || !sameString(x.outcome, y.outcome)
            || x.durationMs != y.durationMs)
            return false;
    }
    return true;
}

// The shortest form of a double takes at most 24 characters and a 64-bit integer at most 20, so
// to_chars does not run out of room and its error code is not looked at.
constexpr size_t kNumberSpace = 64;

qsizetype formatNumber(double value, char (&text)[kNumberSpace])
{
    // Two bytes are held back for the ".0" added below. to_chars gives the shortest text that
    // reads back as the same value: 5 gets the suffix and becomes 5.0, 0.25 stays, and 700000000
    // comes out as 7e+08, where the e already marks a floating-point number.
    auto [end, ec] = std::to_chars(text, text + kNumberSpace - 2, value);
    // Keep a date a floating-point number when read back, as other writers do.
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'n' || c == 'i'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return qsizetype(end - text);
}

qsizetype formatInteger(qint64 value, char (&text)[kNumberSpace])
{
    auto [end, ec] = std::to_chars(text, text + kNumberSpace, value);
    return qsizetype(end - text);
}

} // namespace

// operator== takes canonically equal spellings as equal, but their bytes differ, so copying on its
// word would keep the old spelling. This comparison therefore works on text units and bits. The
// small members come first, so a difference there spares the texts and steps.
bool exactlyEqual(const ChatMessage &a, const ChatMessage &b)
{
    return a.id == b.id && a.role == b.role && sameBits(a.createdAt.referenceSeconds(), b.createdAt.referenceSeconds())
           && a.turnDurationMs == b.turnDurationMs && sameString(a.text, b.text) && sameString(a.author, b.author)
           && sameSteps(a.steps, b.steps);
}

// m_buffer.size() is the room at hand and m_size the number of bytes written; what lies beyond
// m_size has no meaning until take cuts it off.
JsonByteWriter::JsonByteWriter(qsizetype reserve)
{
    if (reserve > 0)
        m_buffer.resize(reserve);
}

// Doubling keeps the copying of repeated growth in proportion to the output. With 100 bytes of
// room, 90 written and 20 more asked for, the new room is max(200, 366) = 366. Growing may move
// the buffer, so pointers into it from before the call must not be used afterwards.
void JsonByteWriter::ensure(qsizetype more)
{
    if (m_size + more <= m_buffer.size())
        return;
    // QByteArray::resize leaves new bytes uninitialised, so growing costs no fill.
    m_buffer.resize(std::max(m_buffer.size() * 2, m_size + more + 256));
}

void JsonByteWriter::raw(const char *bytes, qsizetype length)
{
    ensure(length);
    std::memcpy(m_buffer.data() + m_size, bytes, size_t(length));
    m_size += length;
}

void JsonByteWriter::string(const QString &text)
{
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    // Three bytes cover any UTF-16 unit (a surrogate pair takes four for two);
    // only escapes need more, and they make room for themselves.
    ensure(n * 3 + 2);
    char *out = m_buffer.data() + m_size;
    *out++ = '"';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        if (c < 0x80) {
            const char e = kEscapes[c];
            if (e == 0) {
                *out++ = char(c);
                continue;
            }
            // ensure counts from m_size and may move the buffer, so the position is stored before
            // it and out is taken anew after it. The request covers six bytes for this escape,
            // three for each unit behind it and the closing quote, which lets the other branches
            // write without a check.
            m_size = out - m_buffer.data();
            ensure(6 + (n - i) * 3 + 1);
            out = writeEscape(m_buffer.data() + m_size, c, e);
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
            // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
            // the bytes F0 9F 98 80.
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(in[i + 1]) - 0xDC00);
            ++i;
            *out++ = char(0xF0 | (cp >> 18));
            *out++ = char(0x80 | ((cp >> 12) & 0x3F));
            *out++ = char(0x80 | ((cp >> 6) & 0x3F));
            *out++ = char(0x80 | (cp & 0x3F));
        } else {
            // A lone surrogate has no UTF-8 form: write the replacement character.
            const char16_t u = (c >= 0xD800 && c < 0xE000) ? char16_t(0xFFFD) : c;
            *out++ = char(0xE0 | (u >> 12));
            *out++ = char(0x80 | ((u >> 6) & 0x3F));
            *out++ = char(0x80 | (u & 0x3F));
        }
    }
    *out++ = '"';
    m_size = out - m_buffer.data();
}

void JsonByteWriter::string(const MessageText &text)
{
    // Valid UTF-8 already: only the ASCII escapes differ from the bytes held.
    const QByteArray &bytes = text.utf8();
    const char *in = bytes.constData();
    const qsizetype n = bytes.size();
    ensure(n + 2);
    char *out = m_buffer.data() + m_size;
    *out++ = '"';
    // run is the start of the bytes not yet copied. Copying happens at each escape and once at the
    // end, so plain stretches move in one memcpy. For ab"c the first copy takes ab, the escaped
    // quote follows, and the last copy takes c.
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        const char e = c < 0x80 ? kEscapes[c] : 0;
        if (e == 0)
            continue;
        std::memcpy(out, in + run, size_t(i - run));
        out += i - run;
        run = i + 1;
        m_size = out - m_buffer.data();
        ensure(6 + (n - i) + 1);
        out = writeEscape(m_buffer.data() + m_size, c, e);
    }
    std::memcpy(out, in + run, size_t(n - run));
    out += n - run;
    if (text.trailingHighSurrogate()) {
        // Half a pair has no UTF-8 form: the replacement character, as for any text.
        m_size = out - m_buffer.data();
        ensure(4);
        out = m_buffer.data() + m_size;
        *out++ = char(0xEF);
        *out++ = char(0xBF);
        *out++ = char(0xBD);
    }
    *out++ = '"';
    m_size = out - m_buffer.data();
}

void JsonByteWriter::string(std::string_view asciiText)
{
    string(QString::fromLatin1(asciiText.data(), qsizetype(asciiText.size())));
}

// The four bytes beside the name are the comma, the opening quote, the closing quote and the
// colon. first belongs to the caller's object and is cleared here, so each object needs its own,
// starting as true. The name is copied without escaping and must be one that needs none.
void JsonByteWriter::key(bool &first, std::string_view name)
{
    ensure(qsizetype(name.size()) + 4);
    if (!first)
        m_buffer.data()[m_size++] = ',';
    first = false;
    m_buffer.data()[m_size++] = '"';
    raw(name);
    raw(std::string_view("\":"));
}

void JsonByteWriter::number(double value)
{
    char text[kNumberSpace];
    raw(text, formatNumber(value, text));
}

void JsonByteWriter::integer(qint64 value)
{
    char text[kNumberSpace];
    raw(text, formatInteger(value, text));
}

// The returned bytes are uninitialised but already count as written, so the caller has to fill
// them or truncate them away. The pointer holds until the writer next grows.
char *JsonByteWriter::extend(qsizetype length)
{
    ensure(length);
    char *at = m_buffer.data() + m_size;
    m_size += length;
    return at;
}

QByteArray JsonByteWriter::take()
{
    m_buffer.truncate(m_size);
    m_size = 0;
    return std::exchange(m_buffer, QByteArray());
}

// The descriptor changes owner and leaves -1 behind, so it is closed once. The number left behind
// is 0, which writeMessages refuses as a match for any entry.
CommittedDocument::CommittedDocument(CommittedDocument &&other) noexcept
    : fd(std::exchange(other.fd, -1)), size(other.size), encoding(std::exchange(other.encoding, 0))
{
}

CommittedDocument &CommittedDocument::operator=(CommittedDocument &&other) noexcept
{
    // Without this check a move onto itself would close the descriptor and then keep its number as
    // if it were open.
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = std::exchange(other.fd, -1);
        size = other.size;
        encoding = std::exchange(other.encoding, 0);
    }
    return *this;
}

CommittedDocument::~CommittedDocument()
{
    if (fd >= 0)
        ::close(fd);
}

// A short read counts as failure, as the rest of the buffer would hold no document bytes. Ranges
// outside size are refused before the file is touched.
bool CommittedDocument::read(char *into, qsizetype length, qsizetype offset) const
{
    return isOpen() && offset >= 0 && length >= 0 && offset + length <= size
        && files::readAt(fd, into, length, offset) == length;
}

// Each message is either copied from the source or encoded anew. Both ways its entry gets the
// place in the new document under the number of this pass, so that a later pass can copy from that
// document once it is the source.
void MessageFragmentCache::writeMessages(JsonByteWriter &writer, const QString &listKey,
                                         const QList<ChatMessage> &messages)
{
    List &list = m_lists[listKey];
    list.pass = m_pass;
    const size_t count = size_t(messages.size());
    // Entries go by position. When a message is removed from the front, those behind it are
    // compared with their former neighbours, found different and encoded again.
    list.entries.resize(count);
    // The same list, not changed since it was placed: no message to compare.
    const bool unchanged = list.messages.constData() == messages.constData() && list.messages.size() == messages.size();
    // A message may be copied when its place is in the very document the
    // source holds and it did not change since.
    const auto copyable = [&](size_t i) {
        // The shortest object, {}, has two bytes, so the looks at the first and last byte further
        // down stay inside the entry. The message comparison stands last because it costs the
        // most. unchanged may rest on the buffer pointer since list.messages holds a share of that
        // buffer, and changing a shared list moves it to another one.
        const Entry &entry = list.entries[i];
        return m_source && entry.encoding != 0 && entry.encoding == m_source->encoding && entry.length >= 2
            && entry.offset >= 0 && entry.offset + entry.length <= m_source->size
            && (unchanged
                || (i < size_t(list.messages.size()) && exactlyEqual(list.messages.at(qsizetype(i)), messages[qsizetype(i)])));
    };
    writer.raw('[');
    // After a run that did not read as placed, its messages are read one by
    // one: a source that is wrong throughout costs a read of each, not of
    // every tail of the run.
    size_t singlyUntil = 0;
    for (size_t i = 0; i < count;) {
        if (i)
            writer.raw(',');
        // Copyable messages that lie one after the other in the source, as an
        // encoding of ours leaves them, are read at once, commas and all.
        size_t end = i;
        if (copyable(i)) {
            // A message at 100 with length 50 has its comma at 150, so the next one has to start
            // at 151 to join the run. A document with spaces after its commas forms no runs, and
            // its messages are read one at a time.
            end = i + 1;
            while (end > singlyUntil && end < count
                   && list.entries[end].offset == list.entries[end - 1].offset + list.entries[end - 1].length + 1
                   && copyable(end))
                ++end;
        }
        size_t kept = i;
        if (end > i) {
            const qsizetype from = list.entries[i].offset;
            const qsizetype length = list.entries[end - 1].offset + list.entries[end - 1].length - from;
            const qsizetype at = writer.size();
            char *bytes = writer.extend(length);
            // What was read must look like these messages where the places
            // say they are: the first that does not is encoded again.
            if (m_source->read(bytes, length, from)) {
                for (; kept < end; ++kept) {
                    // Places this cache wrote itself need just the braces and the comma between
                    // them; seeded ones must pass isMessageEncoding as well. They do so once, as a
                    // copied entry is marked as written.
                    const Entry &entry = list.entries[kept];
                    const char *message = bytes + (entry.offset - from);
                    if (message[0] != '{' || message[entry.length - 1] != '}'
                        || (kept + 1 < end && message[entry.length] != ',')
                        || (!entry.written
                            && !isMessageEncoding(std::string_view(message, size_t(entry.length)),
                                                  messages[qsizetype(kept)])))
                        break;
                }
            }
            // entry.offset - from is the distance into the run: when a run read from 1000 lands at
            // 400, its message at 1200 is now at 600. The entry at kept still has its old offset,
            // which the truncation below needs.
            for (size_t k = i; k < kept; ++k) {
                Entry &entry = list.entries[k];
                entry = Entry{ at + (entry.offset - from), entry.length, m_pass, true };
            }
            if (kept == end) {
                i = end;
                continue;
            }
            // Up to where the first message not kept was read: after the
            // comma that follows the last one kept.
            writer.truncate(at + (list.entries[kept].offset - from));
            // When the run of messages 0 to 9 fails at 3, message 3 is encoded, 4 to 9 are read
            // singly, and runs can form again from 10.
            singlyUntil = end;
        }
        const qsizetype offset = writer.size();
        writeMessage(writer, messages[qsizetype(kept)]);
        list.entries[kept] = Entry{ offset, writer.size() - offset, m_pass, true };
        i = kept + 1;
    }
    writer.raw(']');
    // This has to wait until here because copyable compares with the earlier messages. The copy
    // shares the caller's buffer, which the pointer comparison of the next pass relies on.
    list.messages = messages;
}

// Places and messages pair up by position, so a differing count is refused and a list already held
// stays as it was. The entries start as not written by this cache, which has them checked in full
// before their bytes are kept.
void MessageFragmentCache::seed(quint64 encoding, const QString &listKey, const QList<ChatMessage> &messages,
                                const std::vector<MessagePlaces::Place> &places)
{
    if (places.size() != size_t(messages.size()))
        return;
    List &list = m_lists[listKey];
    list.pass = encoding;
    list.messages = messages;
    list.entries.clear();
    list.entries.reserve(places.size());
    for (size_t i = 0; i < places.size(); ++i)
        list.entries.push_back(Entry{ places[i].offset, places[i].length, encoding, false });
}

// A source that is not open is treated as none, and every message is then encoded. The pointer is
// borrowed: the document has to stay alive until endPass.
void MessageFragmentCache::beginPass(quint64 encoding, const CommittedDocument *source)
{
    m_pass = encoding;
    m_source = source && source->isOpen() ? source : nullptr;
}

// A list not written in this pass has no record in the encoded state any more; dropping it also
// releases its share of the messages.
void MessageFragmentCache::endPass()
{
    m_lists.removeIf([this](const auto &item) { return item.value().pass != m_pass; });
    m_source = nullptr;
}

void MessageFragmentCache::clear()
{
    m_lists.clear();
}

void writeTurnStep(JsonByteWriter &w, const TurnStep &step)
{
    bool first = true;
    w.raw('{');
    w.key(first, "label");
    w.string(step.label);
    if (step.detail) {
        w.key(first, "detail");
        w.string(*step.detail);
    }
    w.key(first, "outcome");
    w.string(step.outcome);
    if (step.durationMs) {
        w.key(first, "durationMs");
        w.integer(*step.durationMs);
    }
    w.raw('}');
}

// The order of the keys and the leaving out of absent members are a form that isMessageEncoding
// repeats step by step. A change here has to be made there too, or seeded messages fail the check
// and are encoded again instead of copied.
void writeMessage(JsonByteWriter &w, const ChatMessage &message)
{
    bool first = true;
    w.raw('{');
    w.key(first, "id");
    w.string(message.id.text());
    w.key(first, "role");
    w.string(ChatMessage::roleText(message.role));
    w.key(first, "text");
    w.string(message.text);
    w.key(first, "createdAt");
    w.number(message.createdAt.referenceSeconds());
    if (message.author) {
        w.key(first, "author");
        w.string(*message.author);
    }
    if (message.steps) {
        w.key(first, "steps");
        w.raw('[');
        for (qsizetype i = 0; i < message.steps->size(); ++i) {
            if (i)
                w.raw(',');
            writeTurnStep(w, message.steps->at(i));
        }
        w.raw(']');
    }
    if (message.turnDurationMs) {
        w.key(first, "turnDurationMs");
        w.integer(*message.turnDurationMs);
    }
    w.raw('}');
}

void writePlanStep(JsonByteWriter &w, const StoredPlanStep &step)
{
    bool first = true;
    w.raw('{');
    w.key(first, "text");
    w.string(step.text);
    w.key(first, "status");
    w.string(step.status);
    if (step.activeForm) {
        w.key(first, "activeForm");
        w.string(*step.activeForm);
    }
    w.raw('}');
}

namespace {

void writeMessages(JsonByteWriter &w, const QString &listKey, const QList<ChatMessage> &messages,
                   MessageFragmentCache *cache)
{
    if (cache) {
        cache->writeMessages(w, listKey, messages);
        return;
    }
    w.raw('[');
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i)
            w.raw(',');
        writeMessage(w, messages[i]);
    }
    w.raw(']');
}

void writeOptionalText(JsonByteWriter &w, bool &first, std::string_view key, const std::optional<QString> &value)
{
    if (value) {
        w.key(first, key);
        w.string(*value);
    }
}

template<typename V, typename F>
void writeMap(JsonByteWriter &w, const QMap<QString, V> &map, F &&writeValue)
{
    w.raw('{');
    bool first = true;
    // QMap is walked in key order, so equal maps give the same order of members however they were
    // filled.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            w.raw(',');
        first = false;
        w.string(it.key());
        w.raw(':');
        writeValue(it.value());
    }
    w.raw('}');
}

} // namespace

void writeThread(JsonByteWriter &w, const ChatThread &thread, MessageFragmentCache *cache)
{
    bool first = true;
    w.raw('{');
    w.key(first, "id");
    w.string(thread.id.text());
    w.key(first, "projectID");
    w.string(thread.projectID);
    w.key(first, "title");
    w.string(thread.title);
    w.key(first, "messages");
    writeMessages(w, thread.id.text(), thread.messages, cache);
    w.key(first, "createdAt");
    w.number(thread.createdAt.referenceSeconds());
    w.key(first, "updatedAt");
    w.number(thread.updatedAt.referenceSeconds());
    w.key(first, "pinned");
    w.boolean(thread.pinned);
    writeOptionalText(w, first, "approvalMode", thread.approvalMode);
    writeOptionalText(w, first, "reasoningEffort", thread.reasoningEffort);
    writeOptionalText(w, first, "sessionId", thread.sessionId);
    writeOptionalText(w, first, "sessionRoot", thread.sessionRoot);
    if (thread.reportedPlanSteps) {
        w.key(first, "reportedPlanSteps");
        w.raw('[');
        for (qsizetype i = 0; i < thread.reportedPlanSteps->size(); ++i) {
            if (i)
                w.raw(',');
            writePlanStep(w, thread.reportedPlanSteps->at(i));
        }
        w.raw(']');
    }
    if (thread.inheritsProjectPRState) {
        w.key(first, "inheritsProjectPRState");
        w.boolean(*thread.inheritsProjectPRState);
    }
    w.raw('}');
}

void writeConversation(JsonByteWriter &w, const Conversation &conversation, MessageFragmentCache *cache)
{
    bool first = true;
    w.raw('{');
    w.key(first, "id");
    w.string(conversation.id.text());
    w.key(first, "projectID");
    w.string(conversation.projectID);
    w.key(first, "messages");
    writeMessages(w, conversation.id.text(), conversation.messages, cache);
    w.key(first, "createdAt");
    w.number(conversation.createdAt.referenceSeconds());
    w.raw('}');
}

void writeDraft(JsonByteWriter &w, const ChatDraft &draft)
{
    bool first = true;
    w.raw('{');
    w.key(first, "text");
    w.string(draft.text);
    w.key(first, "updatedAt");
    w.number(draft.updatedAt.referenceSeconds());
    w.raw('}');
}

// encoding receives the number a CommittedDocument must carry for the places of this pass to match
// it. Without caches no places are recorded and the number is 0, which matches no entry.
QByteArray encodeState(const ConversationState &state, EncodingCaches *caches, const CommittedDocument *committed,
                       quint64 *encoding)
{
    std::unique_lock<std::mutex> lock;
    MessageFragmentCache *threadCache = nullptr, *legacyCache = nullptr;
    if (caches) {
        // The lock is held until the function returns, since the whole pass changes the cached
        // lists and uses the source set by beginPass.
        lock = std::unique_lock(caches->lock);
        // Threads and older conversations have separate caches: both are keyed by id text, and an
        // id present in both would otherwise share one list.
        threadCache = &caches->threadMessages;
        legacyCache = &caches->legacyMessages;
        const quint64 number = ++caches->encodings;
        if (encoding)
            *encoding = number;
        threadCache->beginPass(number, committed);
        legacyCache->beginPass(number, committed);
    } else if (encoding) {
        *encoding = 0;
    }

    // A starting size, not a limit. Ten messages of 1000 bytes give 4096 + 12000 = 16096, and an
    // eighth on top makes 18108. Older conversations are not counted; the writer grows for them.
    qsizetype estimate = 4096;
    for (const ChatThread &t : state.threads)
        for (const ChatMessage &m : t.messages)
            estimate += m.text.utf8().size() + 200;
    JsonByteWriter w(estimate + estimate / 8);

    auto writeText = [&w](const QString &s) { w.string(s); };
    bool first = true;
    w.raw('{');
    w.key(first, "schemaVersion");
    w.integer(ConversationState::currentSchemaVersion);
    w.key(first, "conversations");
    writeMap(w, state.conversations, [&](const Conversation &c) { writeConversation(w, c, legacyCache); });
    w.key(first, "modelPreferences");
    writeMap(w, state.modelPreferences, writeText);
    w.key(first, "threads");
    writeMap(w, state.threads, [&](const ChatThread &t) { writeThread(w, t, threadCache); });
    w.key(first, "activeThreadID");
    writeMap(w, state.activeThreadID, writeText);
    w.key(first, "projectApprovalModes");
    writeMap(w, state.projectApprovalModes, writeText);
    w.key(first, "projectReasoningEfforts");
    writeMap(w, state.projectReasoningEfforts, writeText);
    w.key(first, "drafts");
    writeMap(w, state.drafts, [&](const ChatDraft &d) { writeDraft(w, d); });
    w.key(first, "mcpReceiptIDs");
    w.raw('[');
    bool firstID = true;
    for (const QString &id : state.mcpReceiptIDs) {
        if (!firstID)
            w.raw(',');
        firstID = false;
        w.string(id);
    }
    w.raw(']');
    w.raw('}');

    if (caches) {
        threadCache->endPass();
        legacyCache->endPass();
    }
    return w.take();
}

namespace {

// A walk over the bytes of a document that parsed: it trusts the syntax and
// checks only what it relies on, so that no input makes it read past the end.
class PlaceWalk
{
public:
    explicit PlaceWalk(const QByteArray &bytes) : m_begin(bytes.constData()), m_p(m_begin), m_end(m_begin + bytes.size()) { }

    bool document(MessagePlaces &places)
    {
        space();
        if (!take('{'))
            return false;
        // A second "threads" or "conversations" key ends the walk with false, since it is not
        // certain which of the two a parser kept. If the value of such a key is no object, it is
        // skipped like that of any other key.
        bool threadsSeen = false, conversationsSeen = false;
        return members([&](std::string_view key) {
            QHash<QString, std::vector<MessagePlaces::Place>> *target = nullptr;
            // A key written with escapes may be either of these: nothing is certain then.
            if (key.empty())
                return false;
            if (key == "threads" && !std::exchange(threadsSeen, true))
                target = &places.threads;
            else if (key == "conversations" && !std::exchange(conversationsSeen, true))
                target = &places.conversations;
            else if (key == "threads" || key == "conversations")
                return false;
            if (target && peek('{'))
                return records(*target);
            return value();
        });
    }

private:
    // The members of an object whose '{' is taken, up to its '}'; `member`
    // reads each value (after the ':'). A key with escapes (or none) reaches
    // `member` as an empty view.
    template<typename F>
    bool members(F &&member)
    {
        return items('}', [&] {
            std::string_view key;
            if (!string(&key))
                return false;
            space();
            if (!take(':'))
                return false;
            space();
            return member(key);
        });
    }

    // The items of an array or object whose opening is taken, each read by
    // `item`, up to `close`.
    template<typename F>
    bool items(char close, F &&item)
    {
        space();
        if (take(close))
            return true;
        for (;;) {
            if (!item())
                return false;
            space();
            if (take(close))
                return true;
            if (!take(','))
                return false;
            space();
        }
    }

    // A map of records by id: each record's message list is placed.
    bool records(QHash<QString, std::vector<MessagePlaces::Place>> &target)
    {
        take('{');
        // Ids are remembered apart from target, so that a third record with the same id cannot
        // bring back places after the second one removed them.
        QSet<QString> given;
        return members([&](std::string_view key) {
            if (key.empty())
                return false;
            const QString id = QString::fromUtf8(key.data(), qsizetype(key.size()));
            if (given.contains(id)) {
                // Which of two records a parser keeps is its own affair.
                target.remove(id);
                return value();
            }
            given.insert(id);
            if (!peek('{'))
                return value();
            take('{');
            bool listSeen = false, certain = true;
            std::vector<MessagePlaces::Place> places;
            const bool read = members([&](std::string_view member) {
                if (member.empty())
                    certain = false;
                if (member != "messages" || !peek('['))
                    return value();
                certain = certain && !std::exchange(listSeen, true);
                return list(places);
            });
            // Places are stored for a record with a single message array and no key in escaped
            // form. Leaving a record out costs no more than encoding its messages again, while a
            // failed read ends the whole walk.
            if (read && listSeen && certain)
                target.insert(id, std::move(places));
            return read;
        });
    }

    bool list(std::vector<MessagePlaces::Place> &places)
    {
        take('[');
        return items(']', [&] {
            // items has skipped the space in front, so the place covers the value alone. With the
            // bracket at 10, [{"a":1}, {"b":2}] gives offsets 11 and 20, both with length 7;
            // because of the space the two do not form a run.
            const char *start = m_p;
            if (!value())
                return false;
            places.push_back({ qsizetype(start - m_begin), qsizetype(m_p - start) });
            return true;
        });
    }

    // Any value, skipped.
    bool value()
    {
        if (m_p == m_end)
            return false;
        if (*m_p == '"')
            return string(nullptr);
        if (*m_p != '{' && *m_p != '[') {
            while (m_p < m_end && !std::strchr(",]} \t\r\n", *m_p))
                ++m_p;
            return true;
        }
        // Brackets are counted without matching their kinds, as the syntax is taken as given.
        // Strings are skipped whole, since a brace inside one would upset the count.
        int depth = 0;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == '"') {
                if (!string(nullptr))
                    return false;
                continue;
            }
            ++m_p;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return true;
            }
        }
        return false;
    }

    // A string; `text` receives its bytes between the quotes, or an empty
    // view when it holds escapes.
    bool string(std::string_view *text)
    {
        if (!take('"'))
            return false;
        const char *start = m_p;
        bool escaped = false;
        for (;;) {
            const void *quote = std::memchr(m_p, '"', size_t(m_end - m_p));
            if (!quote)
                return false;
            const char *q = static_cast<const char *>(quote);
            // Escaped when an odd run of backslashes stands before it.
            qsizetype slashes = 0;
            // One backslash before the quote escapes it and the search goes on; two are an escaped
            // backslash, and the quote ends the string. The count stops at start, so it does not
            // run into the bytes before this string.
            while (q - slashes > start && q[-slashes - 1] == '\\')
                ++slashes;
            escaped = escaped || std::memchr(m_p, '\\', size_t(q - m_p)) != nullptr;
            m_p = q + 1;
            if (slashes % 2 == 0) {
                if (text)
                    *text = escaped ? std::string_view() : std::string_view(start, size_t(q - start));
                return true;
            }
        }
    }

    void space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    bool peek(char c) const { return m_p < m_end && *m_p == c; }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_p;
        return true;
    }

    const char *m_begin;
    const char *m_p;
    const char *m_end;
};

// Reads bytes as JsonByteWriter writes them, and says whether they are that.
class FormCheck
{
public:
    explicit FormCheck(std::string_view bytes) : m_p(bytes.data()), m_end(bytes.data() + bytes.size()) { }

    bool atEnd() const { return m_p == m_end; }

    bool literal(std::string_view text)
    {
        if (size_t(m_end - m_p) < text.size() || std::memcmp(m_p, text.data(), text.size()) != 0)
            return false;
        m_p += text.size();
        return true;
    }

    bool key(bool &first, std::string_view name)
    {
        if (!first && !literal(","))
            return false;
        first = false;
        return literal("\"") && literal(name) && literal("\":");
    }

    // A text that has to be this very one, written as is (ids, roles).
    bool plainString(const QString &text)
    {
        if (!literal("\"") || m_end - m_p < text.size())
            return false;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u >= 0x80 || kEscapes[u] != 0 || *m_p != char(u))
                return false;
            ++m_p;
        }
        return literal("\"");
    }

    // Any text, in the form the writer gives it: only the escapes it
    // writes, every other character as UTF-8 (which the parser checked).
    bool string()
    {
        if (!literal("\""))
            return false;
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            // A character that the writer would escape is refused when it stands bare: a/b from
            // another writer fails because of its slash, and the message is then encoded anew.
            if (c >= 0x80 || kEscapes[c] == 0) {
                ++m_p;
                continue;
            }
            if (c != '\\' || m_end - m_p < 2)
                return false;
            const char e = m_p[1];
            if (e == 'u') {
                if (m_end - m_p < 6 || m_p[2] != '0' || m_p[3] != '0')
                    return false;
                const int high = hexDigit(m_p[4]), low = hexDigit(m_p[5]);
                if (high < 0 || low < 0 || high * 16 + low >= 0x20 || kEscapes[size_t(high * 16 + low)] != 'u')
                    return false;
                m_p += 6;
            } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                m_p += 2;
            } else {
                return false;
            }
        }
        return false;
    }

    bool number(double value)
    {
        char text[kNumberSpace];
        // The value is formatted as the writer does it and compared as text, so for the value 5
        // only 5.0 passes, not 5 or 5.00.
        return literal(std::string_view(text, size_t(formatNumber(value, text))));
    }

    bool integer(qint64 value)
    {
        char text[kNumberSpace];
        return literal(std::string_view(text, size_t(formatInteger(value, text))));
    }

private:
    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    const char *m_p;
    const char *m_end;
};

// An optional member is expected exactly when the step has it. A "detail" of null in the bytes
// therefore fails: the step has no detail, so the next key has to be "outcome".
bool isTurnStepEncoding(FormCheck &c, const TurnStep &step)
{
    bool first = true;
    return c.literal("{") && c.key(first, "label") && c.string() && (!step.detail || (c.key(first, "detail") && c.string()))
        && c.key(first, "outcome") && c.string()
        && (!step.durationMs || (c.key(first, "durationMs") && c.integer(*step.durationMs))) && c.literal("}");
}

} // namespace

MessagePlaces findMessagePlaces(const QByteArray &document)
{
    MessagePlaces places;
    PlaceWalk walk(document);
    // Places found before a failure are dropped too, because a repeated key further on can make
    // the earlier ones uncertain.
    if (!walk.document(places))
        return {};
    return places;
}

// Id, role, date and durations are compared with the message, but free texts are checked for their
// form only. That their content belongs to this message rests on the pairing made by seed and on
// the comparison in writeMessages.
bool isMessageEncoding(std::string_view bytes, const ChatMessage &message)
{
    FormCheck c(bytes);
    bool first = true;
    if (!c.literal("{") || !c.key(first, "id") || !c.plainString(message.id.text()) || !c.key(first, "role")
        || !c.plainString(ChatMessage::roleText(message.role)) || !c.key(first, "text") || !c.string()
        || !c.key(first, "createdAt") || !c.number(message.createdAt.referenceSeconds()))
        return false;
    if (message.author && !(c.key(first, "author") && c.string()))
        return false;
    if (message.steps) {
        if (!c.key(first, "steps") || !c.literal("["))
            return false;
        for (qsizetype i = 0; i < message.steps->size(); ++i) {
            if ((i && !c.literal(",")) || !isTurnStepEncoding(c, message.steps->at(i)))
                return false;
        }
        if (!c.literal("]"))
            return false;
    }
    if (message.turnDurationMs && !(c.key(first, "turnDurationMs") && c.integer(*message.turnDurationMs)))
        return false;
    return c.literal("}") && c.atEnd();
}

QByteArray encodeOutline(const ConversationState &state)
{
    // The copy shares its data with state until the loops change it, so clearing leaves the
    // caller's messages alone. "messages" is still written, as an empty list, because the readers
    // require the key. No caches are handed on, so the places they hold are not disturbed.
    ConversationState outline = state;
    for (ChatThread &thread : outline.threads)
        thread.messages.clear();
    for (Conversation &conversation : outline.conversations)
        conversation.messages.clear();
    return encodeState(outline);
}

} // namespace corvel::conversation_detail
