#include "agent/MSPFrame.h"

#include <algorithm>

#include <cstring>
#include <utility>

namespace corvel {

MSPFrameDecoder::DecodeError::DecodeError(Kind kind, qint64 bytes) : m_kind(kind), m_bytes(bytes) { }

QString MSPFrameDecoder::DecodeError::caseText() const
{
    const char *name = "frameTooLarge";
    switch (m_kind) {
    case Kind::frameTooLarge: break;
    case Kind::lineOverrunWithoutTerminator: name = "lineOverrunWithoutTerminator"; break;
    case Kind::invalidUTF8: name = "invalidUTF8"; break;
    }
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(m_bytes);
}

void MSPFrameDecoder::takeLine(QByteArrayView line, FeedResult &result) const
{
    // One CR right before the LF belongs to the terminator; any other CR is data.
    if (!line.isEmpty() && line.back() == '\r')
        line.chop(1);
    if (line.isEmpty())
        return;
    if (line.size() > m_limit) {
        result.errors.append(DecodeError::frameTooLarge(line.size()));
        return;
    }
    result.frames.append(line.toByteArray());
}

MSPFrameDecoder::FeedResult MSPFrameDecoder::feed(QByteArrayView data)
{
    FeedResult result;
    const char *p = data.data();
    const qsizetype n = data.size();
    qsizetype pos = 0;

    if (m_discardingOverrun) {
        // While discarding, the buffer is always empty: drop up to the next LF.
        const void *lf = n > 0 ? std::memchr(p, '\n', size_t(n)) : nullptr;
        if (!lf) {
            m_buffer.clear();
            return result;
        }
        pos = static_cast<const char *>(lf) - p + 1;
        m_discardingOverrun = false;
    }

    if (!m_buffer.isEmpty() && pos < n) {
        // The buffered bytes were searched before; only the new ones are.
        const void *lf = std::memchr(p + pos, '\n', size_t(n - pos));
        if (!lf) {
            m_buffer.append(p + pos, n - pos);
            pos = n;
        } else {
            const qsizetype end = static_cast<const char *>(lf) - p;
            m_buffer.append(p + pos, end - pos);
            // The completed line leaves with the buffer's storage: no copy,
            // and nothing stays shared with the decoder.
            QByteArray line = std::exchange(m_buffer, QByteArray());
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.size() > m_limit)
                result.errors.append(DecodeError::frameTooLarge(line.size()));
            else if (!line.isEmpty())
                result.frames.append(std::move(line));
            pos = end + 1;
        }
    }

    if (m_buffer.isEmpty()) {
        // Lines are cut straight from the caller's bytes; only an unterminated
        // tail is copied into the buffer.
        while (pos < n) {
            const void *lf = std::memchr(p + pos, '\n', size_t(n - pos));
            if (!lf)
                break;
            const qsizetype end = static_cast<const char *>(lf) - p;
            takeLine(QByteArrayView(p + pos, end - pos), result);
            pos = end + 1;
        }
        if (pos < n)
            m_buffer.append(p + pos, n - pos);
    }

    // A tail of limit + 1 bytes may still be a full-size frame waiting for its
    // CR LF; anything longer can never become an acceptable frame.
    if (m_buffer.size() > m_limit + 1) {
        result.errors.append(DecodeError::lineOverrunWithoutTerminator(m_buffer.size()));
        m_buffer.clear();
        m_buffer.squeeze();
        m_discardingOverrun = true;
    }
    return result;
}

void MSPFrameDecoder::reset()
{
    m_buffer.clear();
    m_discardingOverrun = false;
}

namespace {

// A position in JSON text, moved over blanks and expected characters.
class JSONCursor
{
public:
    explicit JSONCursor(QByteArrayView text) : m_p(text.data()), m_end(text.data() + text.size()) { }

    void skipBlanks()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) {
            ++m_p;
            ++m_blanks;
        }
    }
    bool take(char c)
    {
        skipBlanks();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

protected:
    const char *m_p;
    const char *m_end;
    qsizetype m_blanks = 0;
};

// A scanner over JSON text that decodeJSON() accepted, so every token is
// well formed; it only needs to find where values end and to tell whether
// they are spelled as the compact writer spells them.
class CompactScan : public JSONCursor
{
public:
    using JSONCursor::JSONCursor;

    const char *at() const { return m_p; }
    // Blanks between tokens skipped so far; the compact writer writes none.
    qsizetype blanks() const { return m_blanks; }
    // The raw text of a string at the current position, without its quotes;
    // compact is cleared by an escape the writer would spell otherwise.
    std::string_view string(bool &compact)
    {
        const char *start = ++m_p;
        for (;;) {
            const auto *quote = static_cast<const char *>(std::memchr(m_p, '"', size_t(m_end - m_p)));
            if (!quote)
                quote = m_end;
            const auto *escape = static_cast<const char *>(std::memchr(m_p, '\\', size_t(quote - m_p)));
            if (!escape) {
                m_p = std::min(quote + 1, m_end);
                return std::string_view(start, size_t(quote - start));
            }
            compact = compact && writerEscape(escape + 1, m_end);
            m_p = std::min(escape + 2, m_end);
        }
    }
    // Skips one value; counts the members of every object in it and
    // clears compact where the writer would spell it otherwise.
    void value(bool &compact, qsizetype &members)
    {
        skipBlanks();
        if (m_p >= m_end)
            return;
        const char c = *m_p;
        if (c == '"') {
            string(compact);
        } else if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_p;
            if (take(close))
                return;
            do {
                if (c == '{') {
                    skipBlanks();
                    string(compact);
                    take(':');
                    ++members;
                }
                value(compact, members);
            } while (take(','));
            take(close);
        } else {
            const char *start = m_p;
            while (m_p < m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && *m_p != ' ' && *m_p != '\t'
                   && *m_p != '\n' && *m_p != '\r')
                ++m_p;
            compact = compact && writerNumberOrLiteral(std::string_view(start, size_t(m_p - start)));
        }
    }

private:
    // The writer escapes the quote, the backslash and the control characters
    // (\b \t \n \f \r by name, the rest as \u00xx in lower case) and nothing else.
    static bool writerEscape(const char *e, const char *end)
    {
        if (e >= end)
            return false;
        switch (*e) {
        case '"': case '\\': case 'b': case 't': case 'n': case 'f': case 'r':
            return true;
        case 'u': {
            if (end - e < 5 || e[1] != '0' || e[2] != '0' || (e[3] != '0' && e[3] != '1'))
                return false;
            const char last = e[4];
            const bool lowerHex = (last >= '0' && last <= '9') || (last >= 'a' && last <= 'f');
            const int code = (e[3] - '0') * 16 + (last <= '9' ? last - '0' : last - 'a' + 10);
            return lowerHex && code != 0x08 && code != 0x09 && code != 0x0A && code != 0x0C && code != 0x0D;
        }
        default:
            return false;
        }
    }
    // Literals come back as they went in, and so do integers that fit the
    // reader's integer types in their plain decimal spelling; fractions,
    // exponents and "-0" are written in the writer's own way.
    static bool writerNumberOrLiteral(std::string_view token)
    {
        if (token == "true" || token == "false" || token == "null")
            return true;
        const std::string_view digits = token.substr(token.starts_with('-') ? 1 : 0);
        if (digits.empty() || digits.size() > 18 || token == "-0")
            return false;
        return std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; });
    }

};

qsizetype objectMembers(const Json &value)
{
    qsizetype n = 0;
    if (value.is_object()) {
        n += qsizetype(value.size());
        for (const auto &member : value)
            n += objectMembers(member);
    } else if (value.is_array()) {
        for (const auto &element : value)
            n += objectMembers(element);
    }
    return n;
}

} // namespace

std::optional<QByteArrayView> MSPFrameDecoder::compactMemberText(QByteArrayView frame, const Json &message,
                                                                 std::string_view key)
{
    const auto member = message.find(key);
    if (!message.is_object() || member == message.end())
        return std::nullopt;
    CompactScan scan(frame);
    if (!scan.take('{'))
        return std::nullopt;
    std::optional<QByteArrayView> found;
    bool compact = true;
    qsizetype members = 0;
    do {
        scan.skipBlanks();
        bool plainKey = true;
        const std::string_view name = scan.string(plainKey);
        scan.take(':');
        scan.skipBlanks();
        const char *start = scan.at();
        if (name == key && plainKey) {
            // A repeated member: the reader kept the first one's place and
            // the last one's value.
            if (found)
                return std::nullopt;
            const qsizetype blanksBefore = scan.blanks();
            scan.value(compact, members);
            found = QByteArrayView(start, scan.at() - start);
            compact = compact && scan.blanks() == blanksBefore;
        } else if (!plainKey) {
            // An escaped name might spell the key.
            return std::nullopt;
        } else {
            bool ignored = true;
            qsizetype alsoIgnored = 0;
            scan.value(ignored, alsoIgnored);
        }
    } while (scan.take(','));
    // Every member the text names is one the reader kept: no name repeated.
    if (!found || !compact || members != objectMembers(*member))
        return std::nullopt;
    return found;
}


Json MSPFrameDecoder::decodeJSON(QByteArrayView frame)
{
    if (frame.size() > maxFrameBytes)
        throw DecodeError::frameTooLarge(frame.size());
    if (!utf8::isValid(frame))
        throw DecodeError::invalidUTF8(frame.size());
    Json value;
    try {
        value = json::parse(std::string_view(frame.data(), size_t(frame.size())));
    } catch (const DecodingError &e) {
        throw FrameJSONError::malformed(e.description());
    }
    if (!value.is_object() && !value.is_array())
        throw FrameJSONError::malformed(QStringLiteral("top-level value is neither an object nor an array"));
    return value;
}

QByteArray MSPFrameDecoder::encode(const Json &message)
{
    QByteArray out = json::encodeBytes(message);
    // Compact output escapes every control character inside strings, so a
    // line feed here would be a writer fault, not a message's.
    Q_ASSERT(!out.contains('\n'));
    out.append('\n');
    return out;
}

} // namespace corvel
