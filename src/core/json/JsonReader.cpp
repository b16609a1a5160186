#include "core/json/JsonReader.h"

#include "core/util/Errors.h"
#include "core/util/JsonEscape.h"
#include "core/util/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvel::json_detail {

namespace {

using Member = std::pair<Json::string_t, Json>;

bool hasRepeatedKey(const std::vector<Member> &members)
{
    if (members.size() <= 16) {
        for (size_t i = 1; i < members.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (members[i].first == members[j].first)
                    return true;
        return false;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(members.size());
    for (const Member &member : members)
        if (!seen.insert(member.first).second)
            return true;
    return false;
}

// An ordered object is a vector of pairs whose keys are const: each time it
// grows, every member already in it is copied whole, with all it holds (a
// long history's "threads" object copied its chats and messages so). Its
// members are gathered in a vector that moves them as it grows, and go in
// here once, with a key given twice in its first place with its last value,
// as the object's own insertion gives it.
Json objectOf(std::vector<Member> &members)
{
    Json value(Json::value_t::object);
    auto &object = value.get_ref<Json::object_t &>();
    auto &pairs = static_cast<Json::object_t::Container &>(object);
    pairs.reserve(members.size());
    if (!hasRepeatedKey(members)) {
        for (Member &member : members)
            pairs.emplace_back(std::move(member.first), std::move(member.second));
    } else {
        for (Member &member : members) {
            if (const auto it = object.find(member.first); it != object.end())
                it->second = std::move(member.second);
            else
                pairs.emplace_back(std::move(member.first), std::move(member.second));
        }
    }
    members.clear();
    return value;
}

// Where a run of string bytes that stand for themselves as ASCII ends: at a
// quote, a backslash, a control character (which a string may not hold) or
// a byte of a longer UTF-8 sequence. Eight bytes at a time, as the text of a
// string is mostly long plain runs; a word it stops at wrongly is only read
// byte by byte.
const char *asciiRunEnd(const char *p, const char *end)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        const std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)
            | ((w - ones * 0x20) & ~w) | w;
        if (special & highs)
            break;
        p += 8;
    }
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20
           && static_cast<unsigned char>(*p) < 0x80)
        ++p;
    return p;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The library's reader takes a string a byte at a time, each byte a call
// and an append: two thirds of a long history's opening. This one reads
// well-formed documents of the common kinds in runs, and gives up on
// anything else (any fault, a number out of its kind's range, nesting
// deeper than `maxDepth`), which the library then reads or refuses in its
// own words. So it never accepts what the library would refuse, nor reads a
// value otherwise.
class FastReader
{
public:
    explicit FastReader(std::string_view bytes) : m_at(bytes.data()), m_end(bytes.data() + bytes.size()) { }

    std::optional<Json> read()
    {
        Json document;
        // As the library does, a byte order mark is passed over.
        literal("\xEF\xBB\xBF");
        skipSpace();
        if (!value(document, 0))
            return std::nullopt;
        skipSpace();
        if (m_at != m_end)
            return std::nullopt;
        return document;
    }

    // A run of an object's members, as what lies between its braces holds
    // them: read as that object, in the document at depth 1.
    std::optional<Json> readMembers()
    {
        skipSpace();
        Json object;
        if (m_at == m_end || !members(object, 1, '\0'))
            return std::nullopt;
        return object;
    }

private:
    static constexpr int maxDepth = 256;

    void skipSpace()
    {
        while (m_at != m_end && isSpace(*m_at))
            ++m_at;
    }

    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_at) < word.size() || std::memcmp(m_at, word.data(), word.size()) != 0)
            return false;
        m_at += word.size();
        return true;
    }

    bool value(Json &out, int depth)
    {
        if (m_at == m_end)
            return false;
        switch (*m_at) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"': {
            std::string text;
            if (!string(text))
                return false;
            out = Json(std::move(text));
            return true;
        }
        case 't': out = true; return literal("true");
        case 'f': out = false; return literal("false");
        case 'n': out = nullptr; return literal("null");
        default: return number(out);
        }
    }

    // At an object's or array's opening: whether it closes at once.
    bool closesAtOnce(char close)
    {
        ++m_at;
        skipSpace();
        if (m_at == m_end || *m_at != close)
            return false;
        ++m_at;
        return true;
    }

    // After a member or an element: whether another follows or the object or
    // array ends there (for a close of '\0', the bytes); none for anything else.
    std::optional<bool> another(char close)
    {
        skipSpace();
        if (m_at == m_end)
            return close == '\0' ? std::optional<bool>(false) : std::nullopt;
        if (*m_at == ',') {
            ++m_at;
            return true;
        }
        if (close == '\0' || *m_at != close)
            return std::nullopt;
        ++m_at;
        return false;
    }

    bool object(Json &out, int depth)
    {
        if (depth >= maxDepth)
            return false;
        if (closesAtOnce('}')) {
            out = Json(Json::value_t::object);
            return true;
        }
        return members(out, depth, '}');
    }

    // From the first member's key to the close, past it.
    bool members(Json &out, int depth, char close)
    {
        if (m_members.size() <= size_t(depth)) {
            // Room at once for the few members most objects have, and for
            // the depths most documents reach.
            m_members.reserve(16);
            m_members.resize(size_t(depth) + 1);
            m_members.back().reserve(8);
        }
        std::optional<bool> more;
        do {
            skipSpace();
            std::string key;
            if (m_at == m_end || *m_at != '"' || !string(key))
                return false;
            skipSpace();
            if (m_at == m_end || *m_at++ != ':')
                return false;
            skipSpace();
            Json member;
            if (!value(member, depth + 1))
                return false;
            m_members[size_t(depth)].emplace_back(std::move(key), std::move(member));
            more = another(close);
        } while (more.value_or(false));
        if (!more)
            return false;
        out = objectOf(m_members[size_t(depth)]);
        return true;
    }

    bool array(Json &out, int depth)
    {
        if (depth >= maxDepth)
            return false;
        out = Json(Json::value_t::array);
        if (closesAtOnce(']'))
            return true;
        auto &elements = out.get_ref<Json::array_t &>();
        std::optional<bool> more;
        do {
            skipSpace();
            if (!value(elements.emplace_back(), depth + 1))
                return false;
            more = another(']');
        } while (more.value_or(false));
        return more.has_value();
    }

    // The code unit of the \u escape's four hex digits here, or none.
    std::optional<char32_t> hexQuad()
    {
        const int unit = json_escape::codeUnit(m_at, m_end);
        if (unit < 0)
            return std::nullopt;
        m_at += 4;
        return char32_t(unit);
    }

    static void appendUtf8(std::string &text, char32_t code)
    {
        if (code < 0x80) {
            text.push_back(char(code));
        } else if (code < 0x800) {
            text.push_back(char(0xC0 | (code >> 6)));
            text.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            text.push_back(char(0xE0 | (code >> 12)));
            text.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(char(0x80 | (code & 0x3F)));
        } else {
            text.push_back(char(0xF0 | (code >> 18)));
            text.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            text.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            text.push_back(char(0x80 | (code & 0x3F)));
        }
    }

    bool escape(std::string &text)
    {
        if (m_at == m_end)
            return false;
        switch (*m_at++) {
        case '"': text.push_back('"'); return true;
        case '\\': text.push_back('\\'); return true;
        case '/': text.push_back('/'); return true;
        case 'b': text.push_back('\b'); return true;
        case 'f': text.push_back('\f'); return true;
        case 'n': text.push_back('\n'); return true;
        case 'r': text.push_back('\r'); return true;
        case 't': text.push_back('\t'); return true;
        case 'u': break;
        default: return false;
        }
        std::optional<char32_t> code = hexQuad();
        if (!code || (*code >= 0xDC00 && *code <= 0xDFFF))
            return false;
        if (*code >= 0xD800 && *code <= 0xDBFF) {
            if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                return false;
            m_at += 2;
            const std::optional<char32_t> low = hexQuad();
            if (!low || *low < 0xDC00 || *low > 0xDFFF)
                return false;
            *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
        }
        appendUtf8(text, *code);
        return true;
    }

    // From the opening quote; the text exactly as large as it is.
    bool string(std::string &text)
    {
        ++m_at;
        const auto plainRun = [this] {
            const char *from = m_at;
            while ((m_at = asciiRunEnd(m_at, m_end)) != m_end && static_cast<unsigned char>(*m_at) >= 0x80) {
                const int length = utf8::sequenceLength(m_at, m_end);
                if (length == 0)
                    break;
                m_at += length;
            }
            return std::string_view(from, size_t(m_at - from));
        };
        const std::string_view first = plainRun();
        if (m_at != m_end && *m_at == '"') {
            ++m_at;
            text = std::string(first);
            return true;
        }
        m_scratch.assign(first);
        while (m_at != m_end && *m_at == '\\') {
            ++m_at;
            if (!escape(m_scratch))
                return false;
            m_scratch.append(plainRun());
        }
        if (m_at == m_end || *m_at != '"')
            return false;
        ++m_at;
        text = std::string(m_scratch);
        return true;
    }

    bool number(Json &out)
    {
        const char *from = m_at;
        const auto digits = [this] {
            const char *start = m_at;
            while (m_at != m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            return m_at - start;
        };
        const bool negative = m_at != m_end && *m_at == '-';
        if (negative)
            ++m_at;
        if (m_at == m_end)
            return false;
        if (*m_at == '0') {
            ++m_at;
            if (m_at != m_end && *m_at >= '0' && *m_at <= '9')
                return false;
        } else if (digits() == 0) {
            return false;
        }
        bool integral = true;
        if (m_at != m_end && *m_at == '.') {
            ++m_at;
            integral = false;
            if (digits() == 0)
                return false;
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            integral = false;
            if (m_at != m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (digits() == 0)
                return false;
        }
        // As the library reads them: a negative integer signed, another
        // unsigned, the rest floating point; none out of its kind's range.
        const auto read = [&](auto value) {
            const auto [end, error] = std::from_chars(from, m_at, value);
            if (error != std::errc() || end != m_at)
                return false;
            out = value;
            return true;
        };
        if (integral)
            return negative ? read(Json::number_integer_t(0)) : read(Json::number_unsigned_t(0));
        return read(Json::number_float_t(0));
    }

    const char *m_at;
    const char *const m_end;
    // Each depth's members, kept between objects for their room.
    std::vector<std::vector<Member>> m_members;
    std::string m_scratch;
};

// Past the string whose opening quote is at `p`, or null where the bytes end
// first. A quote ends it unless an odd run of backslashes stands before it;
// what lies between is not checked.
const char *stringEnd(const char *p, const char *end)
{
    const char *const text = ++p;
    while (const void *found = std::memchr(p, '"', size_t(end - p))) {
        const char *quote = static_cast<const char *>(found);
        const char *escapes = quote;
        while (escapes != text && escapes[-1] == '\\')
            --escapes;
        p = quote + 1;
        if ((quote - escapes) % 2 == 0)
            return p;
    }
    return nullptr;
}

// Past the value at `p`, lexed only (strings and nesting); null where the
// bytes end first.
const char *valueEnd(const char *p, const char *end)
{
    if (p == end)
        return nullptr;
    if (*p == '"')
        return stringEnd(p, end);
    if (*p != '{' && *p != '[') {
        while (p != end && !isSpace(*p) && *p != ',' && *p != '}' && *p != ']')
            ++p;
        return p;
    }
    int depth = 0;
    while (p != end) {
        switch (*p) {
        case '"':
            if (!(p = stringEnd(p, end)))
                return nullptr;
            continue;
        case '{':
        case '[': ++depth; break;
        case '}':
        case ']':
            if (--depth == 0)
                return p + 1;
            break;
        default: break;
        }
        ++p;
    }
    return nullptr;
}

} // namespace

Json readDocument(std::string_view bytes)
{
    if (std::optional<Json> read = FastReader(bytes).read())
        return std::move(*read);
    return Json::parse(bytes.begin(), bytes.end(), [](int depth, Json::parse_event_t, const Json &) {
        if (depth > json::deepestNesting)
            throw DecodingError(QStringLiteral("nested deeper than %1 levels").arg(json::deepestNesting));
        return true;
    });
}

std::optional<SplitMember> splitMember(std::string_view document, std::string_view key, int runs)
{
    const char *const begin = document.data();
    const char *const end = begin + document.size();
    const char *p = begin;
    const auto space = [&] {
        while (p != end && isSpace(*p))
            ++p;
    };
    // Past a comma to the next member (true), or at the close (false); none otherwise.
    const auto next = [&]() -> std::optional<bool> {
        space();
        if (p != end && *p == ',') {
            ++p;
            return true;
        }
        if (p != end && *p == '}')
            return false;
        return std::nullopt;
    };
    // Past a member's key and colon, or null.
    const auto name = [&]() -> std::optional<std::string_view> {
        space();
        if (p == end || *p != '"')
            return std::nullopt;
        const char *const closed = stringEnd(p, end);
        if (!closed)
            return std::nullopt;
        const std::string_view text(p + 1, size_t(closed - 1 - (p + 1)));
        p = closed;
        space();
        if (p == end || *p != ':')
            return std::nullopt;
        ++p;
        space();
        return text;
    };

    if (runs < 2)
        return std::nullopt;
    if (document.substr(0, 3) == "\xEF\xBB\xBF")
        p += 3;
    space();
    if (p == end || *p != '{')
        return std::nullopt;
    ++p;
    const char *object = nullptr;
    const char *objectEnd = nullptr;
    std::vector<std::pair<const char *, const char *>> members;
    for (std::optional<bool> more = true; *more;) {
        const std::optional<std::string_view> at = name();
        // A key spelled with escapes might name the member too.
        if (!at || at->find('\\') != std::string_view::npos)
            return std::nullopt;
        if (*at != key) {
            if (!(p = valueEnd(p, end)))
                return std::nullopt;
        } else {
            if (object || p == end || *p != '{')
                return std::nullopt;
            object = p++;
            for (std::optional<bool> another = true; *another;) {
                space();
                const char *const from = p;
                if (!name() || !(p = valueEnd(p, end)))
                    return std::nullopt;
                members.emplace_back(from, p);
                if (!(another = next()))
                    return std::nullopt;
            }
            objectEnd = ++p;
        }
        if (!(more = next()))
            return std::nullopt;
    }
    if (!object || members.size() < 2)
        return std::nullopt;

    // Runs of whole members, of about equal length.
    SplitMember split;
    const size_t count = std::min(members.size(), size_t(runs));
    const double length = double(members.back().second - members.front().first);
    size_t first = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        const double reached = double(members[i].second - members.front().first);
        if (i + 1 == members.size() || reached >= length * double(split.runs.size() + 1) / double(count)) {
            split.runs.emplace_back(members[first].first, size_t(members[i].second - members[first].first));
            first = i + 1;
        }
    }
    split.rest.reserve(size_t(object - begin) + 2 + size_t(end - objectEnd));
    split.rest.append(begin, object).append("{}").append(objectEnd, end);
    return split;
}

std::optional<Json> readMembers(std::string_view run)
{
    return FastReader(run).readMembers();
}

Json joinObjects(std::vector<Json> &objects)
{
    std::vector<Member> members;
    size_t count = 0;
    for (const Json &object : objects)
        count += object.size();
    members.reserve(count);
    for (Json &object : objects) {
        auto &pairs = static_cast<Json::object_t::Container &>(object.get_ref<Json::object_t &>());
        for (auto &pair : pairs)
            members.emplace_back(pair.first, std::move(pair.second));
        object = Json();
    }
    return objectOf(members);
}

} // namespace corvel::json_detail
