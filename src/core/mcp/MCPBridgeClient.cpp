#include "core/mcp/MCPBridgeClient.h"
#include "core/mcp/MCPConnector.h"
#include "core/mcp/MCPReplyPipe.h"
#include "core/util/JsonEscape.h"
#include "core/util/Utf8.h"

#include <QtCore/QUrl>
#include <QtCore/QVarLengthArray>

#include <curl/curl.h>
#include <poll.h>
#include <nlohmann/json.hpp>

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvel {

namespace {

using OrderedJson = nlohmann::ordered_json;

enum class BridgeFetchFailure { none, oversized, timedOut, serverRequest, resumableStream, transport };

QString bridgeFailureMessage(BridgeFetchFailure failure)
{
    switch (failure) {
    case BridgeFetchFailure::oversized:
        return QStringLiteral("Connector response exceeded 8 MB");
    case BridgeFetchFailure::timedOut:
        return QStringLiteral("Connector timed out; retry");
    case BridgeFetchFailure::serverRequest:
        return QStringLiteral("This connector requires server-to-client requests. Corvel's keyring bridge does not "
                              "support them yet; use a stdio connector or provider OAuth");
    case BridgeFetchFailure::resumableStream:
        return QStringLiteral("This connector requires resumable SSE. Corvel's keyring bridge does not support it "
                              "yet; use a stdio connector or provider OAuth");
    case BridgeFetchFailure::none:
    case BridgeFetchFailure::transport:
        break;
    }
    return QStringLiteral("Connector transport failed; retry");
}

// Whether any of the eight bytes at p ends a run of plain string text: a
// quote, a backslash, a control character or a byte of a multi-byte
// sequence, which is checked for UTF-8 where it stands.
bool bridgeHasStringStop(const char *p)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    quint64 v;
    std::memcpy(&v, p, sizeof v);
    const auto hasZeroByte = [](quint64 x) { return ((x - ones) & ~x & highs) != 0; };
    return (v & highs) != 0 || hasZeroByte(v ^ (ones * '"')) || hasZeroByte(v ^ (ones * '\\'))
            || ((v - ones * 0x20) & ~v & highs) != 0;
}

#if defined(__x86_64__)
// The first of the 64-byte blocks from p on that holds a byte that may end a
// run of plain string text, or a place less than 64 bytes before end: the
// long runs of a large reply at two 32-byte vectors a step, where the
// processor has them. Signed, a byte below 0x20 or above 0x7f is less than
// 0x20, so one comparison finds control characters and multi-byte sequences.
__attribute__((target("avx2"))) const char *bridgeSkipPlainBlocks(const char *p, const char *end)
{
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i firstPlain = _mm256_set1_epi8(0x20);
    while (end - p >= 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        const __m256i quotes = _mm256_or_si256(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote));
        const __m256i backslashes = _mm256_or_si256(_mm256_cmpeq_epi8(low, backslash), _mm256_cmpeq_epi8(high, backslash));
        const __m256i others = _mm256_or_si256(_mm256_cmpgt_epi8(firstPlain, low), _mm256_cmpgt_epi8(firstPlain, high));
        if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(quotes, backslashes), others), _mm256_set1_epi8(-1)))
            return p;
        p += 64;
    }
    return p;
}

bool bridgeHasWideVectors()
{
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}
#endif

// The first byte from p on that may end a run of plain string text, or a
// place at most seven bytes before end from which to go on byte by byte.
const char *bridgeSkipPlainString(const char *p, const char *end)
{
#if defined(__x86_64__)
    // The block that holds the stop is searched below, byte exact.
    if (end - p >= 64 && bridgeHasWideVectors())
        p = bridgeSkipPlainBlocks(p, end);
#endif
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    const auto stops = [&](const char *at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                           _mm_cmpeq_epi8(_mm_max_epu8(v, lastControl), lastControl));
        // A byte with its high bit set begins or continues a multi-byte sequence.
        return unsigned(_mm_movemask_epi8(_mm_or_si128(found, v)));
    };
    // Two blocks a step: the text of a large reply is mostly long runs.
    while (end - p >= 32) {
        const unsigned low = stops(p);
        const unsigned high = stops(p + 16);
        if ((low | high) != 0)
            return p + (low != 0 ? __builtin_ctz(low) : 16 + __builtin_ctz(high));
        p += 32;
    }
    while (end - p >= 16) {
        const unsigned mask = stops(p);
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (end - p >= 8 && !bridgeHasStringStop(p))
        p += 8;
    return p;
}

// The JSON writer calls itself once for each level of nesting, so a value
// nested deep enough overflows the stack when it is written again. No message
// comes near this depth; text nested deeper is not JSON to the bridge.
constexpr int kBridgeMaxNesting = 1000;

bool bridgeNestingWithin(const char *begin, const char *end)
{
    int depth = 0;
    bool inString = false;
    for (const char *p = begin; p < end; ++p) {
        if (inString) {
            if (*p == '\\')
                ++p;
            else if (*p == '"')
                inString = false;
        } else if (*p == '"') {
            inString = true;
        } else if (*p == '[' || *p == '{') {
            if (++depth > kBridgeMaxNesting)
                return false;
        } else if (*p == ']' || *p == '}') {
            --depth;
        }
    }
    return true;
}

// The value of a JSON text, or a discarded value for text that is not JSON
// or is nested too deep to write again.
OrderedJson bridgeParseText(const char *begin, const char *end)
{
    if (!bridgeNestingWithin(begin, end))
        return OrderedJson(OrderedJson::value_t::discarded);
    return OrderedJson::parse(begin, end, nullptr, false);
}

OrderedJson bridgeParseText(QByteArrayView text)
{
    return bridgeParseText(text.data(), text.data() + text.size());
}

std::optional<OrderedJson> bridgeParse(const QByteArray &bytes)
{
    OrderedJson value = bridgeParseText(bytes);
    if (value.is_discarded() || !(value.is_object() || value.is_array()))
        return std::nullopt;
    return value;
}

QByteArray bridgeCompact(const OrderedJson &value)
{
    return QByteArray::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The compact text of a message's "id", the form replies are matched by.
std::optional<QByteArray> bridgeIdText(const OrderedJson &message)
{
    if (!message.is_object())
        return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end())
        return std::nullopt;
    return bridgeCompact(*id);
}

// The data of an event stream's events, in order: each event's "data:"
// lines, trimmed, joined with line feeds. Lines end at a line feed or a
// carriage return and line feed; a lone carriage return ends nothing. Read
// in place: the data of an event of one line (the usual form, and the one a
// reply of several mebibytes comes in) is a view into body, which must
// outlive it; only data of several lines is joined into a copy.
// otherLinesUtf8 tells whether the lines other than data were UTF-8 (there
// is no data otherwise). The data is left to be checked by its reader: the
// check of a reply of several mebibytes is the parse of its JSON, and the
// rest of a data line is ASCII. idLine, when given, tells whether a line
// began with "id:" (an SSE id), found on the same walk through the lines.
QList<QByteArray> bridgeSseData(const QByteArray &body, bool *otherLinesUtf8, bool *idLine = nullptr)
{
    QList<QByteArray> events;
    *otherLinesUtf8 = true;
    if (idLine)
        *idLine = false;
    QByteArrayView first;
    QByteArray joined;
    int lines = 0;
    const auto endEvent = [&] {
        if (lines == 1)
            events.append(QByteArray::fromRawData(first.data(), first.size()));
        else if (lines > 1)
            events.append(std::exchange(joined, QByteArray()));
        lines = 0;
    };
    const qsizetype size = body.size();
    for (qsizetype from = 0; from <= size;) {
        const qsizetype feed = body.indexOf('\n', from);
        qsizetype lineEnd = feed < 0 ? size : feed;
        if (feed >= 0 && lineEnd > from && body[lineEnd - 1] == '\r')
            --lineEnd;
        const QByteArrayView line(body.constData() + from, lineEnd - from);
        from = feed < 0 ? size + 1 : feed + 1;
        if (line.isEmpty()) {
            endEvent();
            continue;
        }
        if (!line.startsWith("data:")) {
            if (idLine && line.startsWith("id:"))
                *idLine = true;
            if (!utf8::isValid(line)) {
                *otherLinesUtf8 = false;
                return {};
            }
            continue;
        }
        qsizetype begin = 5, end = line.size();
        while (begin < end && (line[begin] == ' ' || line[begin] == '\t'))
            ++begin;
        while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t'))
            --end;
        const QByteArrayView text = line.sliced(begin, end - begin);
        if (lines == 0) {
            first = text;
        } else {
            if (lines == 1)
                joined = first.toByteArray();
            joined.append('\n');
            joined.append(text);
        }
        ++lines;
    }
    endEvent();
    return events;
}

// What an event stream holds: its messages in order, each checked and
// compacted in one pass without building its value (an event counts when
// its data is a JSON object or array), each message's top-level id and
// members, and whether the stream was UTF-8 at all (it has no messages
// otherwise).
//
// A message that is its event's data unchanged (the usual one, and the one a
// reply of several mebibytes is) is not copied out of the stream: it is
// kept as its place in the buffer the stream is read from, origin, and
// taken from there by takeMessages() once that buffer is whole. Without an
// origin each message owns its bytes.
struct BridgeSseMessages
{
    QList<QByteArray> messages;
    QList<std::optional<QByteArray>> ids;
    QList<MCPBridgeClient::TopLevelMembers> members;
    // Where a message kept as its place begins in origin, or -1, and its length.
    QList<qsizetype> places;
    QList<qsizetype> lengths;
    bool validUtf8 = true;
    // Whether a line read began with "id:".
    bool idLine = false;

    void read(const QByteArray &body, const char *origin = nullptr)
    {
        bool otherLinesUtf8 = true;
        for (QByteArray &data : bridgeSseData(body, &otherLinesUtf8, &idLine)) {
            std::optional<QByteArray> id;
            MCPBridgeClient::TopLevelMembers found;
            std::optional<QByteArray> compact = MCPBridgeClient::compactJSON(data, &id, &found);
            // What is JSON was checked on the way; what is not is checked here.
            if (!compact && !utf8::isValid(data)) {
                validUtf8 = false;
                break;
            }
            data = QByteArray();
            if (!compact || !(compact->startsWith('{') || compact->startsWith('[')))
                continue;
            // A message that is its data unchanged is still a view of body.
            qsizetype place = -1;
            if (!compact->isDetached()) {
                if (origin)
                    place = compact->constData() - origin;
                else
                    *compact = QByteArray(compact->constData(), compact->size());
            }
            places.append(place);
            lengths.append(compact->size());
            messages.append(std::move(*compact));
            ids.append(std::move(id));
            members.append(found);
        }
        validUtf8 = validUtf8 && otherLinesUtf8;
        if (!validUtf8)
            *this = BridgeSseMessages { .validUtf8 = false, .idLine = idLine };
    }

    // The views into origin go; their places stay. For messages read while
    // the buffer still grows.
    void dropViews()
    {
        for (qsizetype i = 0; i < messages.size(); ++i)
            if (places[i] >= 0)
                messages[i] = QByteArray();
    }

    void append(BridgeSseMessages &&other)
    {
        validUtf8 = validUtf8 && other.validUtf8;
        idLine = idLine || other.idLine;
        messages.append(std::move(other.messages));
        ids.append(std::move(other.ids));
        members.append(std::move(other.members));
        places.append(std::move(other.places));
        lengths.append(std::move(other.lengths));
    }

    // The messages, each owning its bytes, from origin now whole: the
    // longest kept as its place takes origin itself (its front is dropped
    // without a copy), the others are copied out first.
    QList<QByteArray> takeMessages(QByteArray &origin)
    {
        qsizetype longest = -1;
        for (qsizetype i = 0; i < messages.size(); ++i)
            if (places[i] >= 0 && (longest < 0 || lengths[i] > lengths[longest]))
                longest = i;
        for (qsizetype i = 0; i < messages.size(); ++i)
            if (places[i] >= 0 && i != longest)
                messages[i] = QByteArray(origin.constData() + places[i], lengths[i]);
        if (longest >= 0) {
            QByteArray taken = std::move(origin);
            taken.truncate(places[longest] + lengths[longest]);
            taken.remove(0, places[longest]);
            messages[longest] = std::move(taken);
        }
        return std::move(messages);
    }
};

QList<QByteArray> bridgeSseCompactMessages(const QByteArray &body)
{
    BridgeSseMessages read;
    read.read(body);
    return read.messages;
}

// The JSON values of an event stream's events, in order; none when the
// stream is not UTF-8.
QList<OrderedJson> bridgeSseValues(const QByteArray &body)
{
    QList<OrderedJson> values;
    bool otherLinesUtf8 = true;
    for (const QByteArray &data : bridgeSseData(body, &otherLinesUtf8)) {
        if (std::optional<OrderedJson> parsed = bridgeParse(data))
            values.append(std::move(*parsed));
        else if (!utf8::isValid(data))
            return {};
    }
    return values;
}

// Whether a reply's id, as compactJSON found it, is the awaited one. The
// usual reply writes its id as the request did: equal texts need no parse.
// Others are compared in the form ids are matched by.
bool bridgeSameID(const std::optional<QByteArray> &replyID, const QByteArray &idText)
{
    if (!replyID)
        return false;
    if (*replyID == idText)
        return true;
    const OrderedJson id = bridgeParseText(*replyID);
    return !id.is_discarded() && bridgeCompact(id) == idText;
}

// The string a JSON string token stands for, or nothing for any other
// token. Most are written without escapes and need no parse.
std::optional<QByteArray> bridgeStringValue(QByteArrayView token)
{
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        return std::nullopt;
    if (!token.contains('\\'))
        return token.sliced(1, token.size() - 2).toByteArray();
    const OrderedJson value = bridgeParseText(token);
    if (!value.is_string())
        return std::nullopt;
    return QByteArray::fromStdString(value.get<std::string>());
}

// A request's id as the JSON writer writes its value, the form replies are
// matched by, from its compact text. Plain integers, strings without escapes
// and literals are written as they stand; anything else (fractions,
// exponents, escapes, -0, integers too large, objects) is parsed and
// written again.
QByteArray bridgeWrittenID(const QByteArray &compact)
{
    const auto plainInteger = [](QByteArrayView t) {
        const bool negative = t.startsWith('-');
        if (negative)
            t = t.sliced(1);
        if (t.isEmpty() || t.size() > 18 || (t.size() > 1 && t.front() == '0') || (negative && t == "0"))
            return false;
        return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const bool plainString = compact.size() >= 2 && compact.startsWith('"') && !compact.contains('\\');
    if (plainString || compact == "null" || compact == "true" || compact == "false" || plainInteger(compact))
        return compact;
    const OrderedJson id = bridgeParseText(compact);
    return id.is_discarded() ? compact : bridgeCompact(id);
}

enum class BridgeEventVerdict { nothing, carriesEventID, serverRequest, awaitedReply };

// The verdict on one event, from its messages as read.
BridgeEventVerdict bridgeInspectEvent(const BridgeSseMessages &read, const QByteArray &awaitedID)
{
    // A line that begins with "id:"; nothing is read from an event that is
    // not UTF-8.
    BridgeEventVerdict verdict = BridgeEventVerdict::nothing;
    if (read.idLine && read.validUtf8)
        verdict = BridgeEventVerdict::carriesEventID;
    for (qsizetype i = 0; i < read.messages.size(); ++i) {
        if (!read.messages[i].startsWith('{'))
            continue;
        if (read.members[i].method && read.ids[i])
            return BridgeEventVerdict::serverRequest;
        if (bridgeSameID(read.ids[i], awaitedID) && (read.members[i].result || read.members[i].error))
            return BridgeEventVerdict::awaitedReply;
    }
    return verdict;
}

// Whether text, lowercased, contains the lowercase word: looked for in
// place, for it is asked on every exchange.
bool bridgeContainsLower(QByteArrayView text, QByteArrayView word)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (qsizetype at = 0; at + word.size() <= text.size(); ++at) {
        qsizetype i = 0;
        while (i < word.size() && lower(text[at + i]) == word[i])
            ++i;
        if (i == word.size())
            return true;
    }
    return false;
}

void bridgeCurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// localhost, 127.x.x.x or ::1, judged as the connector rules judge a plain
// http:// address, whatever the endpoint's scheme.
bool bridgeEndpointIsLoopback(const QString &endpoint)
{
    QUrl url(endpoint);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    url.setScheme(QStringLiteral("http"));
    return !MCPConnector::sendsCleartextOffMachine(url.toString(QUrl::FullyEncoded));
}

} // namespace

// Checks one JSON text as a strict parser checks it (UTF-8, escapes,
// surrogate pairs, numbers) and removes the whitespace between its tokens,
// without building its value. The text may come in chunks: each run reads up
// to the end of what has come, and a token cut there (a string, a number,
// an escape or a UTF-8 sequence) is read on from where it stands once more
// has come, so every byte is looked at about once whatever the cuts.
//
// In place, the text is the buffer its chunks are appended to and the
// compact form is written over it from the front (it is never longer); the
// bytes not yet read are never overwritten. Otherwise the text is left alone
// and the compact form is built apart, only once some whitespace has to go.
struct MCPBridgeClient::JsonScanner
{
    enum class Expect { value, keyOrClose, key, colon, commaOrClose, valueOrClose, done };
    enum class Token { none, string, number, literal };
    enum class Capture { none, id, jsonrpc, method };

    QByteArray *out = nullptr;
    bool inPlace = false;
    // Whether the texts of "jsonrpc" and "method" are kept as views: only for
    // a text read whole that stays where it is.
    bool keepTexts = true;
    const char *src = nullptr;
    qsizetype size = 0;
    // The next byte to read; the start of the bytes read but not yet in out;
    // the length of the compact form in out.
    qsizetype pos = 0;
    qsizetype copyFrom = 0;
    qsizetype written = 0;
    bool stripped = false;
    bool broken = false;
    // Containers open at this point: true for an object. Held in place up to
    // a depth no message reaches, so a small line costs no allocation.
    QVarLengthArray<bool, 64> open;
    Expect expect = Expect::value;
    // The token the last run stopped in, and where it began.
    Token token = Token::none;
    bool tokenIsKey = false;
    qsizetype tokenStart = 0;
    // What of a top-level member's value is kept, and where it starts in the
    // compact form.
    Capture nextCapture = Capture::none;
    Capture capturing = Capture::none;
    qsizetype captureBegin = -1;
    qsizetype captureTextBegin = 0;
    std::optional<QByteArray> id;
    TopLevelMembers members;

    qsizetype outputAt(qsizetype at) const { return written + (at - copyFrom); }

    // The bytes read up to at join the compact form.
    void flush(qsizetype at)
    {
        const qsizetype length = at - copyFrom;
        if (!inPlace)
            out->append(src + copyFrom, length);
        else if (written != copyFrom && length > 0)
            std::memmove(out->data() + written, src + copyFrom, size_t(length));
        written += length;
        copyFrom = at;
    }

    QByteArray outputSlice(qsizetype begin, qsizetype at)
    {
        // Nothing removed yet: the compact form is the text itself.
        if (!inPlace && !stripped)
            return QByteArray(src + begin, at - begin);
        flush(at);
        return out->mid(begin, written - begin);
    }

    enum class Step { done, cut, broken };

    // The rest of a string from p, which stands after its opening quote or
    // where the last run stopped in it.
    Step string(const char *&p, const char *end, bool final)
    {
        const auto unit = [end](const char *at) { return json_escape::codeUnit(at, end); };
        while (p < end) {
            // Many plain bytes at a time: the text of a large reply is
            // mostly long strings with nothing to look at in them.
            p = bridgeSkipPlainString(p, end);
            if (p == end)
                break;
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return Step::done;
            }
            if (c < 0x20)
                return Step::broken;
            if (c < 0x80 && c != '\\') {
                ++p;
                continue;
            }
            // An escape (a surrogate pair at most 12 bytes) or a UTF-8
            // sequence the end may have cut: read whole with the next chunk.
            if (!final && end - p < 12)
                return Step::cut;
            if (c >= 0x80) {
                const int length = utf8::sequenceLength(p, end);
                if (length == 0)
                    return Step::broken;
                p += length;
                continue;
            }
            if (end - p < 2)
                return Step::broken;
            const char e = p[1];
            if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                p += 2;
                continue;
            }
            if (e != 'u')
                return Step::broken;
            const int first = unit(p + 2);
            if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF))
                return Step::broken;
            p += 6;
            if (first >= 0xD800 && first <= 0xDBFF) {
                if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                    return Step::broken;
                const int second = unit(p + 2);
                if (second < 0xDC00 || second > 0xDFFF)
                    return Step::broken;
                p += 6;
            }
        }
        return final ? Step::broken : Step::cut;
    }

    // A number or a literal: first its extent (the bytes that may belong to
    // it, which no valid token may directly follow with), then, once all of
    // it has come, its form.
    Step scalar(const char *&p, const char *end, bool final)
    {
        const bool number = token == Token::number;
        while (p < end && (number ? ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-')
                                  : (*p >= 'a' && *p <= 'z')))
            ++p;
        if (p == end && !final)
            return Step::cut;
        const QByteArrayView t(src + tokenStart, p - (src + tokenStart));
        if (!number)
            return t == "true" || t == "false" || t == "null" ? Step::done : Step::broken;
        qsizetype i = 0;
        const auto digits = [&] {
            const qsizetype from = i;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9')
                ++i;
            return i > from;
        };
        if (i < t.size() && t[i] == '-')
            ++i;
        if (i < t.size() && t[i] == '0')
            ++i;
        else if (!digits())
            return Step::broken;
        if (i < t.size() && t[i] == '.') {
            ++i;
            if (!digits())
                return Step::broken;
        }
        if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (i < t.size() && (t[i] == '+' || t[i] == '-'))
                ++i;
            if (!digits())
                return Step::broken;
        }
        return i == t.size() ? Step::done : Step::broken;
    }

    // After a whole value: what the enclosing container expects next.
    void valueEnded(const char *p)
    {
        if (captureBegin >= 0 && open.size() == 1) {
            // The texts of "jsonrpc" and "method" as written are views: only
            // a text read whole and left alone has them.
            const QByteArrayView text(src + captureTextBegin, p - (src + captureTextBegin));
            if (capturing == Capture::id)
                id = outputSlice(captureBegin, p - src);
            else if (capturing == Capture::jsonrpc && keepTexts)
                members.jsonrpcText = text;
            else if (capturing == Capture::method && keepTexts)
                members.methodText = text;
            captureBegin = -1;
        }
        expect = open.empty() ? Expect::done : Expect::commaOrClose;
    }

    // A top-level key is matched by its value: one written with escapes is
    // decoded first.
    void keyEnded(const char *p)
    {
        nextCapture = Capture::none;
        if (open.size() != 1)
            return;
        QByteArrayView key(src + tokenStart + 1, p - (src + tokenStart) - 2);
        std::string decoded;
        if (key.contains('\\')) {
            const OrderedJson value = bridgeParseText(src + tokenStart, p);
            decoded = value.is_string() ? value.get<std::string>() : std::string();
            key = QByteArrayView(decoded.data(), qsizetype(decoded.size()));
        }
        // Every line has a few of these: told apart by length first.
        const auto is = [&key](std::string_view word) {
            return key.size() == qsizetype(word.size()) && std::memcmp(key.data(), word.data(), word.size()) == 0;
        };
        if (is("id")) {
            nextCapture = Capture::id;
        } else if (is("jsonrpc")) {
            nextCapture = Capture::jsonrpc;
        } else if (is("method")) {
            nextCapture = Capture::method;
            members.method = true;
        } else if (is("result")) {
            members.result = true;
        } else if (is("error")) {
            members.error = true;
        }
    }

    // Reads from pos to the end of what has come; false once the text is
    // broken. final: nothing more will come.
    bool run(bool final)
    {
        if (broken)
            return false;
        const char *p = src + pos;
        const char *const end = src + size;
        const auto stop = [&](Step step) {
            pos = p - src;
            if (step == Step::broken)
                broken = true;
            return step != Step::broken;
        };
        // A token the last run stopped in.
        if (token != Token::none) {
            const Step step = token == Token::string ? string(p, end, final) : scalar(p, end, final);
            if (step != Step::done)
                return stop(step);
            token = Token::none;
            if (tokenIsKey) {
                keyEnded(p);
                expect = Expect::colon;
            } else {
                valueEnded(p);
            }
        }
        const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (true) {
            if (p < end && isSpace(*p)) {
                const char *run = p;
                while (p < end && isSpace(*p))
                    ++p;
                if (!stripped && !inPlace)
                    out->reserve(size);
                stripped = true;
                flush(run - src);
                copyFrom = p - src;
            }
            if (p == end)
                return stop(Step::done);
            const char c = *p;
            switch (expect) {
            case Expect::done:
                return stop(Step::broken);
            case Expect::colon:
                if (c != ':')
                    return stop(Step::broken);
                ++p;
                expect = Expect::value;
                continue;
            case Expect::commaOrClose:
                if (c == ',') {
                    ++p;
                    expect = open.back() ? Expect::key : Expect::value;
                    continue;
                }
                if (c != (open.back() ? '}' : ']'))
                    return stop(Step::broken);
                ++p;
                open.pop_back();
                valueEnded(p);
                continue;
            case Expect::keyOrClose:
            case Expect::key: {
                if (expect == Expect::keyOrClose && c == '}') {
                    ++p;
                    open.pop_back();
                    valueEnded(p);
                    continue;
                }
                if (c != '"')
                    return stop(Step::broken);
                tokenStart = p - src;
                ++p;
                const Step step = string(p, end, final);
                if (step != Step::done) {
                    token = Token::string;
                    tokenIsKey = true;
                    return stop(step);
                }
                keyEnded(p);
                expect = Expect::colon;
                continue;
            }
            case Expect::valueOrClose:
                if (c == ']') {
                    ++p;
                    open.pop_back();
                    valueEnded(p);
                    continue;
                }
                [[fallthrough]];
            case Expect::value: {
                if (nextCapture != Capture::none) {
                    captureBegin = outputAt(p - src);
                    captureTextBegin = p - src;
                    capturing = std::exchange(nextCapture, Capture::none);
                }
                if (c == '{' || c == '[') {
                    ++p;
                    open.push_back(c == '{');
                    expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
                    continue;
                }
                if (c == '"')
                    token = Token::string;
                else if (c == '-' || (c >= '0' && c <= '9'))
                    token = Token::number;
                else if (c == 't' || c == 'f' || c == 'n')
                    token = Token::literal;
                else
                    return stop(Step::broken);
                tokenStart = p - src;
                tokenIsKey = false;
                if (token == Token::string)
                    ++p;
                const Step step = token == Token::string ? string(p, end, final) : scalar(p, end, final);
                if (step != Step::done)
                    return stop(step);
                token = Token::none;
                valueEnded(p);
                continue;
            }
            }
        }
    }

    bool complete() const { return !broken && expect == Expect::done && token == Token::none; }
};

// The sockets of the transfer under way and what libcurl waits for on each.
struct MCPBridgeClient::Sockets
{
    std::vector<pollfd> watched;
    // The copy polled and acted on, kept from line to line so that waiting
    // costs no allocation.
    std::vector<pollfd> ready;

    static int onSocket(CURL *, curl_socket_t socket, int what, void *userdata, void *)
    {
        auto &watched = static_cast<Sockets *>(userdata)->watched;
        const auto found = std::find_if(watched.begin(), watched.end(), [socket](const pollfd &p) { return p.fd == socket; });
        if (what == CURL_POLL_REMOVE) {
            if (found != watched.end())
                watched.erase(found);
            return 0;
        }
        const short events = short(((what & CURL_POLL_IN) ? POLLIN : 0) | ((what & CURL_POLL_OUT) ? POLLOUT : 0));
        if (found != watched.end())
            found->events = events;
        else
            watched.push_back(pollfd { socket, events, 0 });
        return 0;
    }
};

namespace {

// Runs the handle's transfer to its end on the calling thread, waiting in
// one poll of its own over the transfer's sockets. Told which socket is
// ready, libcurl reads it without looking at it again first, and there is no
// wake-up pipe to watch: a small exchange costs two system calls fewer than
// curl_easy_perform. The multi handle keeps the connection for the next line.
CURLcode bridgePerform(CURLM *multi, CURL *curl, MCPBridgeClient::Sockets &sockets)
{
    if (curl_multi_add_handle(multi, curl) != CURLM_OK)
        return CURLE_FAILED_INIT;
    int running = 0;
    CURLMcode step = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    std::vector<pollfd> &ready = sockets.ready;
    while (step == CURLM_OK && running > 0) {
        // The handle's own timers (the whole exchange's time-out among them)
        // bound the wait; a second at most, so nothing is waited for blindly.
        long timeout = -1;
        curl_multi_timeout(multi, &timeout);
        const int wait = timeout < 0 || timeout > 1000 ? 1000 : int(timeout);
        // A callback below may change the list: poll and act on a copy.
        ready = sockets.watched;
        const int count = ready.empty() ? 0 : ::poll(ready.data(), nfds_t(ready.size()), wait);
        if (ready.empty() && wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        if (count == 0) {
            step = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
            continue;
        }
        for (const pollfd &p : ready) {
            if (p.revents == 0)
                continue;
            const int mask = ((p.revents & (POLLIN | POLLHUP)) ? CURL_CSELECT_IN : 0)
                    | ((p.revents & POLLOUT) ? CURL_CSELECT_OUT : 0)
                    | ((p.revents & (POLLERR | POLLNVAL)) ? CURL_CSELECT_ERR : 0);
            step = curl_multi_socket_action(multi, p.fd, mask, &running);
            // A descriptor closed without notice would be reported ready on
            // every poll: it is dropped instead of spun on.
            if (p.revents & POLLNVAL)
                std::erase_if(sockets.watched, [fd = p.fd](const pollfd &w) { return w.fd == fd; });
            if (step != CURLM_OK || running == 0)
                break;
        }
    }
    CURLcode result = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
            result = message->data.result;
    curl_multi_remove_handle(multi, curl);
    // A transfer given up here is no success.
    return running == 0 && step == CURLM_OK ? result : CURLE_FAILED_INIT;
}

} // namespace

// One bounded POST: its response head, and the body read so far.
struct MCPBridgeClient::Exchange
{
    qint64 maxBytes = 0;
    std::optional<QByteArray> awaitedID;

    long status = 0;
    // The two response headers the relay reads, as the last head gave them.
    QByteArray contentType;
    QByteArray sessionID;
    QByteArray body;
    BridgeFetchFailure failure = BridgeFetchFailure::none;
    bool headDecided = false;
    bool watching = false;
    bool awaitedArrived = false;
    bool resumable = false;
    qsizetype eventStart = 0;
    // Whether the line under way holds a byte other than a carriage return.
    bool lineHasText = false;
    // The body's length as its head announced it, or -1.
    qint64 announced = -1;
    // The messages of the events judged so far, kept so that the relay does
    // not read them a second time: body up to readUpTo holds exactly these.
    // Only while every judged event ended where the relay's reading also
    // ends one (an empty line); a line of carriage returns alone ends an
    // event here but not there, and the relay then reads the whole body.
    BridgeSseMessages read;
    qsizetype readUpTo = 0;
    bool readInStep = true;
    // A plain reply the relay will compact is read while it arrives, each
    // chunk while it is fresh in the cache, so that little is left to do
    // once the last one has come. The relay asks for it (not for an
    // initialize, whose reply it parses); the head decides.
    bool compactPlain = false;
    bool eventStream = false;
    std::unique_ptr<MCPBridgeClient::Compaction> compaction;
    // The lines of the event under way as they arrive, so that an event of
    // one data line (the usual form, and the one a reply of several
    // mebibytes comes in) has its data read while it arrives, each chunk
    // while it is fresh in the cache. Any other event is read when it ends.
    qsizetype lineStart = 0;
    int eventDataLines = 0;
    bool eventOtherLinesUtf8 = true;
    bool eventIdLine = false;
    // The one data line, read whole: where its text begins and its length.
    bool eventDataRead = false;
    qsizetype dataStart = 0;
    qsizetype dataSize = 0;
    // Its compact form, made apart only when it holds whitespace to drop.
    QByteArray dataCompact;
    std::optional<MCPBridgeClient::JsonScanner> dataScan;

    void decideHead(CURL *curl)
    {
        headDecided = true;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const bool success = status >= 200 && status <= 299;
        eventStream = bridgeContainsLower(contentType, "text/event-stream");
        watching = success && awaitedID && eventStream;
        if (success && !eventStream && compactPlain)
            compaction = std::make_unique<MCPBridgeClient::Compaction>(body);
        // A body of announced length is held in one buffer from the start,
        // not grown (and copied) step by step; never more than the cap.
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            announced = length;
        if (announced > 0)
            MCPReplyPipe::reserveLendable(body, qsizetype(std::min<qint64>(announced, maxBytes)));
    }

    // Room for more bytes. An announced body has it from the start; one whose
    // length was not announced grows twofold, as it would by itself, but as
    // a reply that may be lent.
    void makeRoom(qsizetype more)
    {
        const qint64 needed = qint64(body.size()) + more;
        if (needed <= body.capacity())
            return;
        const qint64 doubled = std::max(2 * qint64(body.capacity()), needed);
        // Never past the cap: take() refuses a body before it would pass it,
        // so room beyond the cap could never be used.
        MCPReplyPipe::reserveLendable(body, qsizetype(std::min(doubled, maxBytes)));
    }

    // False stops the transfer: the reply has come, or the body broke a rule.
    bool take(const char *data, size_t length)
    {
        if (!watching) {
            const qint64 room = maxBytes - body.size();
            if (qint64(length) > room) {
                failure = BridgeFetchFailure::oversized;
                return false;
            }
            makeRoom(qsizetype(length));
            body.append(data, qsizetype(length));
            if (compaction)
                compaction->feed();
            return true;
        }
        // A line at a time: only a line feed can end an event, so the bytes
        // up to the next one are kept in one go.
        const char *const end = data + length;
        while (data < end) {
            const char *feed = static_cast<const char *>(std::memchr(data, '\n', size_t(end - data)));
            const char *const next = feed ? feed + 1 : end;
            // The cap stands byte by byte: an event that ends within it is
            // judged even when more bytes follow in the same chunk.
            if (next - data > maxBytes - body.size()) {
                failure = BridgeFetchFailure::oversized;
                return false;
            }
            const char *const text = feed ? feed : end;
            lineHasText = lineHasText || std::any_of(data, text, [](char c) { return c != '\r'; });
            makeRoom(qsizetype(next - data));
            body.append(data, qsizetype(next - data));
            data = next;
            if (!feed) {
                readDataLine(body.size(), false);
                break;
            }
            if (lineHasText) {
                lineHasText = false;
                lineEnded(body.size() - 1);
                continue;
            }
            lineStart = body.size();
            // Judged in place; the event's messages are kept for the relay.
            const QByteArray event = QByteArray::fromRawData(body.constData() + eventStart, body.size() - eventStart);
            eventStart = body.size();
            BridgeSseMessages eventRead;
            if (!readFromLines(eventRead))
                eventRead.read(event, body.constData());
            eventDataLines = 0;
            eventOtherLinesUtf8 = true;
            eventIdLine = false;
            eventDataRead = false;
            dataScan.reset();
            dataCompact = QByteArray();
            const BridgeEventVerdict verdict = bridgeInspectEvent(eventRead, *awaitedID);
            keepRead(event, std::move(eventRead));
            switch (verdict) {
            case BridgeEventVerdict::awaitedReply:
                awaitedArrived = true;
                // A reply that ends the announced body lets the transfer
                // finish as usual, which keeps the connection for the next
                // line; otherwise the rest of the stream is not read.
                return announced >= 0 && body.size() == announced;
            case BridgeEventVerdict::serverRequest:
                failure = BridgeFetchFailure::serverRequest;
                return false;
            case BridgeEventVerdict::carriesEventID:
                resumable = true;
                break;
            case BridgeEventVerdict::nothing:
                break;
            }
        }
        return true;
    }

    // Reads on in the event's first data line, up to textEnd; final: the
    // line has ended there. Its text begins after "data:" and the spaces
    // and tabs that follow; what ends it is whitespace to the JSON reading
    // too, so the line's end need not be known to read on.
    void readDataLine(qsizetype textEnd, bool final)
    {
        if (eventDataLines > 0)
            return;
        if (!dataScan) {
            if (textEnd - lineStart < 5 || std::memcmp(body.constData() + lineStart, "data:", 5) != 0)
                return;
            qsizetype start = lineStart + 5;
            while (start < textEnd && (body[start] == ' ' || body[start] == '\t'))
                ++start;
            if (start == textEnd)
                return;
            dataStart = start;
            dataScan.emplace();
            dataScan->out = &dataCompact;
            dataScan->keepTexts = false;
        }
        MCPBridgeClient::JsonScanner &scan = *dataScan;
        scan.src = body.constData() + dataStart;
        // A carriage return read before its line feed came was whitespace.
        scan.size = std::max(textEnd - dataStart, scan.pos);
        scan.run(final);
    }

    // A line other than the event's last has ended at the line feed at feedAt.
    void lineEnded(qsizetype feedAt)
    {
        qsizetype textEnd = feedAt;
        if (textEnd > lineStart && body[textEnd - 1] == '\r')
            --textEnd;
        const QByteArrayView line(body.constData() + lineStart, textEnd - lineStart);
        if (line.startsWith("data:")) {
            if (eventDataLines == 0) {
                readDataLine(textEnd, true);
                eventDataRead = dataScan.has_value();
                dataSize = eventDataRead ? dataScan->size : 0;
            }
            ++eventDataLines;
        } else {
            eventOtherLinesUtf8 = eventOtherLinesUtf8 && utf8::isValid(line);
            eventIdLine = eventIdLine || line.startsWith("id:");
        }
        lineStart = feedAt + 1;
    }

    // The ended event as its lines were read while they arrived, when it had
    // one data line, read whole; false leaves it to be read as a whole.
    bool readFromLines(BridgeSseMessages &eventRead)
    {
        if (eventDataLines != 1 || !eventDataRead)
            return false;
        MCPBridgeClient::JsonScanner &scan = *dataScan;
        const bool json = scan.complete();
        const QByteArrayView text(body.constData() + dataStart, dataSize);
        eventRead.idLine = eventIdLine;
        // What is JSON was checked on the way; what is not is checked here.
        if (!eventOtherLinesUtf8 || (!json && !utf8::isValid(text))) {
            eventRead.validUtf8 = false;
            return true;
        }
        if (!json)
            return true;
        QByteArray message;
        qsizetype place = -1;
        if (scan.stripped) {
            scan.src = text.data();
            scan.flush(scan.size);
            message = std::exchange(dataCompact, QByteArray());
        } else {
            message = QByteArray::fromRawData(text.data(), text.size());
            place = dataStart;
        }
        if (!(message.startsWith('{') || message.startsWith('[')))
            return true;
        eventRead.places.append(place);
        eventRead.lengths.append(message.size());
        eventRead.messages.append(std::move(message));
        eventRead.ids.append(std::move(scan.id));
        eventRead.members.append(scan.members);
        return true;
    }

    void keepRead(const QByteArray &event, BridgeSseMessages &&eventRead)
    {
        // The relay's reading ends an event at a line that is empty once a
        // final carriage return is dropped; the event here ends with such a
        // line unless that line held carriage returns only.
        const qsizetype lastLine = event.size() >= 2 ? event.lastIndexOf('\n', event.size() - 2) + 1 : 0;
        const qsizetype lastLineLength = event.size() - 1 - lastLine;
        readInStep = readInStep && (lastLineLength == 0 || (lastLineLength == 1 && event[lastLine] == '\r'));
        if (!readInStep)
            return;
        // The body may move as it grows: its messages are kept as places.
        eventRead.dropViews();
        read.append(std::move(eventRead));
        readUpTo = eventStart;
    }
};

namespace {

size_t bridgeOnHeader(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *exchange = static_cast<MCPBridgeClient::Exchange *>(userdata);
    const size_t length = size * count;
    const QByteArrayView line = QByteArrayView(buffer, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new head (after "100 Continue", for instance) replaces the last.
        exchange->contentType.clear();
        exchange->sessionID.clear();
        return length;
    }
    // Only the headers the relay reads are kept: each kept one costs copies
    // on every exchange.
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return length;
    // A header given twice counts as it was last given.
    const QByteArrayView name = line.first(colon).trimmed();
    QByteArray *kept = nullptr;
    if (name.compare("content-type", Qt::CaseInsensitive) == 0)
        kept = &exchange->contentType;
    else if (name.compare("mcp-session-id", Qt::CaseInsensitive) == 0)
        kept = &exchange->sessionID;
    if (kept)
        *kept = line.sliced(colon + 1).trimmed().toByteArray();
    return length;
}

size_t bridgeOnBody(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *exchange = static_cast<MCPBridgeClient::Exchange *>(userdata);
    return exchange->take(buffer, size * count) ? size * count : 0;
}

// The head is known at the first body byte; that is where watching for events is decided.
struct BridgeBodyGate
{
    MCPBridgeClient::Exchange *exchange;
    CURL *curl;

    static size_t onBody(char *buffer, size_t size, size_t count, void *userdata)
    {
        auto *gate = static_cast<BridgeBodyGate *>(userdata);
        if (!gate->exchange->headDecided)
            gate->exchange->decideHead(gate->curl);
        return bridgeOnBody(buffer, size, count, gate->exchange);
    }
};

struct BridgeSlist
{
    curl_slist *list = nullptr;
    ~BridgeSlist() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

} // namespace

MCPBridgeClient::MCPBridgeClient(QString endpoint, QMap<QString, QString> headers, qint64 maxResponseBytes,
                                 std::chrono::milliseconds totalTimeout)
    : m_endpoint(std::move(endpoint)),
      m_headers(std::move(headers)),
      m_maxResponseBytes(std::max<qint64>(1, maxResponseBytes)),
      m_totalTimeout(totalTimeout)
{
    bridgeCurlGlobalInit();
    CURL *curl = curl_easy_init();
    m_curl = curl;
    if (!curl)
        return;
    m_sockets = std::make_unique<Sockets>();
    m_multi = curl_multi_init();
    if (m_multi) {
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, Sockets::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, m_sockets.get());
    }
    // What every exchange shares is set once: the handle then keeps its
    // connection and its buffers from one line to the next.
    curl_easy_setopt(curl, CURLOPT_URL, m_endpoint.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A proxy from the environment would get a loopback server's requests,
    // headers and all, in clear, and could only reach its own loopback.
    if (bridgeEndpointIsLoopback(m_endpoint))
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Each request leaves in one segment at once (libcurl's default today;
    // stated, since every MCP call waits on it).
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    // A large reply in fewer, larger reads (the default is 16 KiB a read).
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(m_totalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, bridgeOnHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, BridgeBodyGate::onBody);
}

std::unique_ptr<MCPBridgeClient> MCPBridgeClient::withToken(QString endpoint, const QString &token,
                                                            qint64 maxResponseBytes,
                                                            std::chrono::milliseconds totalTimeout)
{
    return std::make_unique<MCPBridgeClient>(
            std::move(endpoint), QMap<QString, QString>{ { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token } },
            maxResponseBytes, totalTimeout);
}

MCPBridgeClient::~MCPBridgeClient()
{
    // The handle is in the multi handle only during a transfer.
    if (m_multi)
        curl_multi_cleanup(static_cast<CURLM *>(m_multi));
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL *>(m_curl));
    curl_slist_free_all(static_cast<curl_slist *>(m_headerList));
}

QByteArray MCPBridgeClient::errorLine(const QByteArray &idText, int code, const QString &message)
{
    OrderedJson line = OrderedJson::object();
    line["jsonrpc"] = "2.0";
    line["id"] = bridgeParseText(idText);
    if (line["id"].is_discarded())
        line["id"] = nullptr;
    line["error"] = OrderedJson { { "code", code }, { "message", message.toStdString() } };
    try {
        return QByteArray::fromStdString(line.dump());
    } catch (const nlohmann::json::exception &) {
        return "{}";
    }
}

bool MCPBridgeClient::validProtocolVersion(const QByteArray &v)
{
    if (v.size() != 10 || v[4] != '-' || v[7] != '-')
        return false;
    for (int i : { 0, 1, 2, 3, 5, 6, 8, 9 })
        if (v[i] < '0' || v[i] > '9')
            return false;
    return true;
}

MCPBridgeClient::Compaction::Compaction(QByteArray &buffer) : m_scanner(std::make_unique<JsonScanner>())
{
    m_scanner->out = &buffer;
    m_scanner->inPlace = true;
    m_scanner->keepTexts = false;
}

MCPBridgeClient::Compaction::~Compaction() = default;

bool MCPBridgeClient::Compaction::feed()
{
    JsonScanner &s = *m_scanner;
    s.src = s.out->constData();
    s.size = s.out->size();
    return s.run(false);
}

bool MCPBridgeClient::Compaction::finish()
{
    JsonScanner &s = *m_scanner;
    s.src = s.out->constData();
    s.size = s.out->size();
    if (!s.run(true) || !s.complete())
        return false;
    s.flush(s.size);
    s.out->truncate(s.written);
    return true;
}

const std::optional<QByteArray> &MCPBridgeClient::Compaction::topLevelID() const
{
    return m_scanner->id;
}

std::optional<QByteArray> MCPBridgeClient::compactJSON(const QByteArray &text, std::optional<QByteArray> *topLevelID,
                                                       TopLevelMembers *members)
{
    if (topLevelID)
        topLevelID->reset();
    if (members)
        *members = {};
    // The compact text is the input without the whitespace between tokens;
    // a text that holds no such whitespace (the usual server reply) is
    // returned itself, without a copy.
    QByteArray out;
    JsonScanner s;
    s.out = &out;
    s.src = text.constData();
    s.size = text.size();
    if (!s.run(true) || !s.complete())
        return std::nullopt;
    if (topLevelID)
        *topLevelID = std::move(s.id);
    if (members)
        *members = s.members;
    if (!s.stripped)
        return text;
    s.flush(s.size);
    return out;
}

QList<QByteArray> MCPBridgeClient::sseMessages(const QByteArray &body)
{
    return bridgeSseCompactMessages(body);
}

QList<QByteArray> MCPBridgeClient::relay(const QByteArray &line)
{
    // The line is checked and its id, version and method found in one pass,
    // without building its value.
    std::optional<QByteArray> inputID;
    TopLevelMembers input;
    const std::optional<QByteArray> checked = compactJSON(line, &inputID, &input);
    if (!checked || !checked->startsWith('{') || bridgeStringValue(input.jsonrpcText) != "2.0")
        return { errorLine("null", -32700, QStringLiteral("Invalid MCP request")) };

    const bool isRequest = inputID.has_value();
    const QByteArray idText = isRequest ? bridgeWrittenID(*inputID) : QByteArray("null");
    const bool isInitialize = bridgeStringValue(input.methodText) == "initialize";
    const auto fail = [&](const QString &message) -> QList<QByteArray> {
        if (!isRequest)
            return {};
        return { errorLine(idText, -32000, message) };
    };

    if (m_requiresInitialize && !isInitialize)
        return fail(QStringLiteral("Connector session expired; reconnect the connector to initialize a new session"));

    CURL *curl = static_cast<CURL *>(m_curl);
    CURLM *multi = static_cast<CURLM *>(m_multi);
    if (!curl || !multi)
        return fail(bridgeFailureMessage(BridgeFetchFailure::transport));

    Exchange exchange;
    exchange.maxBytes = m_maxResponseBytes;
    exchange.compactPlain = !isInitialize;
    if (isRequest)
        exchange.awaitedID = idText;

    // The headers change only with the session: built again only then.
    if (!m_headerListBuilt || m_headerListSessionID != m_sessionID || m_headerListProtocolVersion != m_protocolVersion) {
        // A later header of the same name replaces an earlier one.
        QList<QPair<QByteArray, QByteArray>> headers = { { "Content-Type", "application/json" },
                                                         { "Accept", "application/json, text/event-stream" } };
        const auto setHeader = [&headers](const QByteArray &name, const QByteArray &value) {
            for (auto &h : headers) {
                if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                    h.second = value;
                    return;
                }
            }
            headers.append({ name, value });
        };
        for (auto it = m_headers.begin(); it != m_headers.end(); ++it)
            setHeader(it.key().toUtf8(), it.value().toUtf8());
        if (m_sessionID)
            setHeader("Mcp-Session-Id", *m_sessionID);
        if (m_protocolVersion)
            setHeader("MCP-Protocol-Version", *m_protocolVersion);
        BridgeSlist headerList;
        for (const auto &[name, value] : headers)
            headerList.add(value.isEmpty() ? name + ';' : name + ": " + value);
        // No "Expect: 100-continue" round trip for large bodies.
        headerList.add("Expect:");
        curl_slist_free_all(static_cast<curl_slist *>(m_headerList));
        m_headerList = std::exchange(headerList.list, nullptr);
        m_headerListSessionID = m_sessionID;
        m_headerListProtocolVersion = m_protocolVersion;
        m_headerListBuilt = true;
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(m_headerList));
    }

    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, line.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(line.size()));
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    BridgeBodyGate gate{ &exchange, curl };
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &gate);

    const CURLcode code = bridgePerform(multi, curl, *m_sockets);
    if (!exchange.headDecided)
        exchange.decideHead(curl);
    if (exchange.failure != BridgeFetchFailure::none)
        return fail(bridgeFailureMessage(exchange.failure));
    if (code == CURLE_OPERATION_TIMEDOUT)
        return fail(bridgeFailureMessage(BridgeFetchFailure::timedOut));
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.awaitedArrived))
        return fail(bridgeFailureMessage(BridgeFetchFailure::transport));
    if (exchange.watching && !exchange.awaitedArrived && exchange.resumable)
        return fail(bridgeFailureMessage(BridgeFetchFailure::resumableStream));
    if (exchange.status == 0)
        return fail(QStringLiteral("Connector transport failed"));

    const long status = exchange.status;
    if (status < 200 || status > 299) {
        if (status == 404 && m_sessionID) {
            m_sessionID.reset();
            m_protocolVersion.reset();
            m_requiresInitialize = true;
            return fail(QStringLiteral("Connector session expired; reconnect the connector before retrying"));
        }
        if (status == 401)
            return fail(QStringLiteral("Connector key was rejected; replace it in Corvel"));
        if (status == 403)
            return fail(QStringLiteral("Connector access denied; check key scopes"));
        if (status == 429)
            return fail(QStringLiteral("Connector rate limit reached; retry later"));
        return fail(QStringLiteral("Connector returned HTTP %1").arg(status));
    }

    const QByteArray &session = exchange.sessionID;
    const bool visibleASCII = std::all_of(session.begin(), session.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
    if (!session.isEmpty() && session.size() <= 512 && visibleASCII)
        m_sessionID = session;

    if (exchange.body.isEmpty())
        return fail(QStringLiteral("Connector returned no reply"));

    // Building the value of a reply of several mebibytes costs far more than
    // relaying it: plain replies and event streams are checked and compacted
    // in one pass each, and only an initialize reply, whose result decides
    // the session, is parsed. The body is released as soon as it is read.
    const bool eventStream = exchange.eventStream;
    if (!eventStream && !isInitialize) {
        // A plain reply was checked and compacted in place while it arrived,
        // without building its value; only its id is parsed, to be matched
        // as ids always are.
        std::optional<QByteArray> replyID;
        std::optional<QByteArray> compact;
        if (exchange.compaction && exchange.compaction->finish()) {
            replyID = exchange.compaction->topLevelID();
            compact = std::move(exchange.body);
        }
        exchange.body = QByteArray();
        if (!compact)
            return fail(QStringLiteral("Connector returned invalid JSON"));
        if (isRequest && !bridgeSameID(replyID, idText))
            return fail(QStringLiteral("Connector returned no matching reply"));
        return { *compact };
    }
    if (eventStream && !isInitialize) {
        // The events' messages the same way, each in one pass; only an
        // object's id can match.
        // The events judged while the body arrived are not read again.
        BridgeSseMessages read;
        if (exchange.readInStep) {
            read = std::move(exchange.read);
            BridgeSseMessages rest;
            rest.read(QByteArray::fromRawData(exchange.body.constData() + exchange.readUpTo,
                                              exchange.body.size() - exchange.readUpTo),
                      exchange.body.constData());
            read.append(std::move(rest));
        } else {
            read.read(exchange.body, exchange.body.constData());
        }
        // A stream that is not UTF-8 as a whole holds no messages.
        QList<QByteArray> messages = read.validUtf8 ? read.takeMessages(exchange.body) : QList<QByteArray>();
        exchange.body = QByteArray();
        const QList<std::optional<QByteArray>> &replyIDs = read.ids;
        if (isRequest && messages.isEmpty())
            return fail(QStringLiteral("Connector returned no valid reply"));
        if (isRequest && std::none_of(replyIDs.begin(), replyIDs.end(),
                                      [&](const std::optional<QByteArray> &id) { return bridgeSameID(id, idText); }))
            return fail(QStringLiteral("Connector returned no matching reply"));
        return messages;
    }
    QList<OrderedJson> parsedMessages;
    if (eventStream) {
        parsedMessages = bridgeSseValues(exchange.body);
    } else {
        OrderedJson parsed = bridgeParseText(exchange.body);
        if (parsed.is_discarded())
            return fail(QStringLiteral("Connector returned invalid JSON"));
        parsedMessages.append(std::move(parsed));
    }
    exchange.body = QByteArray();
    QList<QByteArray> messages;
    messages.reserve(parsedMessages.size());
    for (const OrderedJson &m : parsedMessages)
        messages.append(bridgeCompact(m));
    const auto isAwaited = [&](const OrderedJson &m) { return bridgeIdText(m) == idText; };

    if (isRequest) {
        if (messages.isEmpty())
            return fail(QStringLiteral("Connector returned no valid reply"));
        if (std::none_of(parsedMessages.begin(), parsedMessages.end(), isAwaited))
            return fail(QStringLiteral("Connector returned no matching reply"));
    }
    if (!isInitialize)
        return messages;

    for (qsizetype i = 0; i < parsedMessages.size(); ++i) {
        const OrderedJson &m = parsedMessages[i];
        if (!isRequest || !isAwaited(m))
            continue;
        if (m.contains("error")) {
            m_requiresInitialize = true;
            return { messages[i] };
        }
        const auto result = m.find("result");
        if (result == m.end() || !result->is_object())
            continue;
        const auto version = result->find("protocolVersion");
        if (version == result->end() || !version->is_string())
            continue;
        const QByteArray text = QByteArray::fromStdString(version->get<std::string>());
        if (!validProtocolVersion(text))
            continue;
        if (text >= "2026-07-28") {
            m_requiresInitialize = true;
            return fail(QStringLiteral("This connector negotiated MCP 2026 transport, which Corvel's keyring bridge "
                                       "does not support yet; use provider OAuth or stdio"));
        }
        m_protocolVersion = text;
        m_requiresInitialize = false;
        return messages;
    }
    m_requiresInitialize = true;
    return fail(QStringLiteral("Connector returned an invalid MCP protocol version; reconnect after checking provider "
                               "compatibility"));
}

} // namespace corvel
