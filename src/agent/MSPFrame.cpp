#include "agent/MSPFrame.h"
#include "core/util/JsonEscape.h"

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

// Where a run of string bytes that stand for themselves ends: at a quote, a
// backslash or a control character (which a string may not hold). Eight
// bytes at a time, as the text of a string is mostly long plain runs.
inline const char *plainRunEnd(const char *p, const char *end)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        const std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)
            | ((w - ones * 0x20) & ~w);
        if (special & highs)
            break;
        p += 8;
    }
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
        ++p;
    return p;
}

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

namespace utf8 {

bool isValid(QByteArrayView bytes)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time: the common case of protocol text.
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (i + extra >= n)
            return false; // truncated sequence
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (int k = 2; k <= extra; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return false;
        i += extra + 1;
    }
    return true;
}

} // namespace utf8

namespace {

// Reads the JSON a host usually writes straight into a value, several times
// faster than the general reader, which spends most of its time keeping a
// copy of every byte for its error messages. It takes only what it is sure
// of and gives up on anything else (a syntax error, a number with a
// fraction or an exponent or too many digits, an odd escape, deep nesting,
// a byte order mark); the general reader then reads the frame from the
// start, so what is accepted, what it reads as, and why a frame is refused
// are always the general reader's. Runs on text already checked as UTF-8.
class PlainJSONReader : JSONCursor
{
public:
    using JSONCursor::JSONCursor;

    bool read(Json &out)
    {
        skipBlanks();
        if (!value(out, 0))
            return false;
        skipBlanks();
        return m_p == m_end;
    }

private:
    // Deeper documents go to the general reader, which keeps no native stack.
    static constexpr int maxDepth = 64;

    bool value(Json &out, int depth)
    {
        if (m_p >= m_end)
            return false;
        switch (*m_p) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            std::string text;
            if (!string(text))
                return false;
            out = std::move(text);
            return true;
        }
        case 't': return literal("true", Json(true), out);
        case 'f': return literal("false", Json(false), out);
        case 'n': return literal("null", Json(nullptr), out);
        default: return number(out);
        }
    }

    bool object(Json &out, int depth)
    {
        if (depth > maxDepth)
            return false;
        ++m_p;
        out = Json::object();
        if (take('}'))
            return true;
        auto &members = *out.get_ptr<Json::object_t *>();
        // Room for the few members a protocol object mostly has, so that
        // growing one member at a time does not move them twice.
        members.reserve(4);
        do {
            skipBlanks();
            std::string key;
            if (m_p >= m_end || *m_p != '"' || !string(key) || !take(':'))
                return false;
            skipBlanks();
            Json member;
            if (!value(member, depth))
                return false;
            // As the general reader does: a repeated name keeps its first
            // place and takes the last value.
            members[key] = std::move(member);
        } while (take(','));
        return take('}');
    }

    bool array(Json &out, int depth)
    {
        if (depth > maxDepth)
            return false;
        ++m_p;
        out = Json::array();
        if (take(']'))
            return true;
        auto &elements = *out.get_ptr<Json::array_t *>();
        do {
            skipBlanks();
            elements.emplace_back();
            if (!value(elements.back(), depth))
                return false;
        } while (take(','));
        return take(']');
    }

    bool literal(std::string_view word, Json literalValue, Json &out)
    {
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        out = std::move(literalValue);
        return true;
    }

    // Integers of up to 18 digits, which no reading can round; the general
    // reader keeps a positive one unsigned and a negative one signed.
    bool number(Json &out)
    {
        const bool negative = *m_p == '-';
        const char *digits = m_p + (negative ? 1 : 0);
        const char *p = digits;
        std::uint64_t n = 0;
        while (p < m_end && *p >= '0' && *p <= '9' && p - digits < 19)
            n = n * 10 + std::uint64_t(*p++ - '0');
        const qsizetype count = p - digits;
        if (count == 0 || count > 18 || (*digits == '0' && count > 1) || (negative && n == 0))
            return false;
        if (p < m_end && (*p == '.' || *p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9')))
            return false;
        m_p = p;
        if (negative)
            out = -std::int64_t(n);
        else
            out = n;
        return true;
    }

    static void appendUtf8(std::string &out, char32_t c)
    {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }

    bool string(std::string &out)
    {
        ++m_p;
        for (;;) {
            const char *run = plainRunEnd(m_p, m_end);
            out.append(m_p, size_t(run - m_p));
            m_p = run;
            if (m_p >= m_end || static_cast<unsigned char>(*m_p) < 0x20)
                return false;
            if (*m_p == '"') {
                ++m_p;
                return true;
            }
            if (m_end - m_p < 2)
                return false;
            const char escaped = m_p[1];
            m_p += 2;
            switch (escaped) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const int unit = json_escape::codeUnit(m_p, m_end);
                if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                    return false;
                m_p += 4;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    const int low = json_escape::codeUnit(m_p + 2, m_end);
                    if (low < 0xDC00 || low > 0xDFFF)
                        return false;
                    m_p += 6;
                    appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                } else {
                    appendUtf8(out, char32_t(unit));
                }
                break;
            }
            default:
                return false;
            }
        }
    }

};

} // namespace

Json MSPFrameDecoder::decodeJSON(QByteArrayView frame)
{
    if (frame.size() > maxFrameBytes)
        throw DecodeError::frameTooLarge(frame.size());
    if (!utf8::isValid(frame))
        throw DecodeError::invalidUTF8(frame.size());
    Json value;
    if (!PlainJSONReader(frame).read(value)) {
        try {
            value = Json::parse(frame.begin(), frame.end());
        } catch (const nlohmann::json::exception &e) {
            throw FrameJSONError::malformed(QString::fromUtf8(e.what()));
        }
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
