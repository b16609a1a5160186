/*
 * Tests the decoder that cuts a byte stream into lines, and the step that reads each line as JSON.
 * Feeding keeps an unfinished line between calls, so the cases vary where the calls split the
 * input, how long a line grows and what happens after one is given up. The JSON reading is held
 * against the general reader, which supplies the expected value or the expected refusal, first on
 * a fixed table and then on randomly mangled frames.
 */
#include "agent/MSPFrame.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvel;
using DecodeError = MSPFrameDecoder::DecodeError;
using FrameJSONError = MSPFrameDecoder::FrameJSONError;

namespace {

// The limit counts a line's content without its LF or CR LF, so a line of exactly this many bytes
// plus either ending is still a frame.
constexpr qint64 kLimit = MSPFrameDecoder::maxFrameBytes;

QList<QByteArray> frames(std::initializer_list<const char *> list)
{
    QList<QByteArray> out;
    for (const char *f : list)
        out.append(QByteArray(f));
    return out;
}

// Equal values of equal types throughout, members in the same order.
bool sameValue(const Json &a, const Json &b)
{
    // The library's own comparison treats 1 and 1.0 as equal, so the types are compared first.
    // Equal sizes also keep the paired walks below from running past the end of b.
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        // Both objects are walked in step, so the same members in another order count as a
        // difference.
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !sameValue(*i, *j))
                return false;
        return true;
    }
    if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i]))
                return false;
        return true;
    }
    return a == b;
}

// The frame read by decodeJSON() is exactly what the general JSON reader
// makes of it, and a frame it refuses, it refuses with that reader's reason.
void expectReadAsTheGeneralReaderDoes(const QByteArray &frame)
{
    // Names the frame in any failure message; for a randomly mangled one there would be no other
    // record of it.
    SCOPED_TRACE(frame.toStdString());
    Json expected;
    QString refusal;
    try {
        expected = Json::parse(frame.begin(), frame.end());
        // The general reader accepts a lone scalar such as 5, so the rule that a frame is an
        // object or an array is added here.
        if (!expected.is_object() && !expected.is_array())
            refusal = QStringLiteral("top-level value is neither an object nor an array");
    } catch (const nlohmann::json::exception &e) {
        // The reader's full message is kept, so decodeJSON() must match its wording and the
        // position it reports, not just the fact of refusal.
        refusal = QString::fromUtf8(e.what());
    }
    // Only JSON refusals are caught here. Invalid UTF-8 raises a DecodeError instead, so callers
    // must pass valid UTF-8.
    try {
        const Json read = MSPFrameDecoder::decodeJSON(frame);
        EXPECT_TRUE(refusal.isEmpty()) << "accepted; the reader refuses: " << refusal.toStdString();
        EXPECT_TRUE(sameValue(read, expected)) << read.dump() << " vs " << expected.dump();
    } catch (const FrameJSONError &e) {
        EXPECT_EQ(e.reason(), refusal);
    }
}

// A depth of 3 gives [[[]]].
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

TEST(MSPFrameDecoder, CutsLinesAcrossCallsAndStripsOneTrailingCR)
{
    struct Case
    {
        const char *name;
        std::vector<QByteArray> chunks;
        QList<QByteArray> expected;
    };
    const Case cases[] = {
        { "two lines in one call", { "a\nb\n" }, frames({ "a", "b" }) },
        { "a line split over calls", { "a", "b\n" }, frames({ "ab" }) },
        { "CR LF", { "a\r\n" }, frames({ "a" }) },
        { "only one CR is dropped", { "a\r\r\n" }, frames({ "a\r" }) },
        { "a CR inside stays", { "a\rb\n" }, frames({ "a\rb" }) },
        { "empty lines are skipped", { "\r\n\n\nx\n" }, frames({ "x" }) },
        { "CR and LF in different calls", { "a\r", "\n" }, frames({ "a" }) },
        { "many small chunks", { "{", "\"k\"", ":1}", "\n{}\n", "[" }, frames({ "{\"k\":1}", "{}" }) },
    };
    for (const auto &c : cases) {
        // Each case gets a fresh decoder, and results are gathered over its calls because a line
        // may be completed by any of them. In the last case the final "[" has no line feed and so
        // never shows up as a frame.
        MSPFrameDecoder decoder;
        MSPFrameDecoder::FeedResult all;
        for (const auto &chunk : c.chunks) {
            auto r = decoder.feed(chunk);
            all.frames += r.frames;
            all.errors += r.errors;
        }
        EXPECT_EQ(all.frames, c.expected) << c.name;
        EXPECT_TRUE(all.errors.isEmpty()) << c.name;
    }
    MSPFrameDecoder decoder;
    EXPECT_TRUE(decoder.feed("a").frames.isEmpty());
    EXPECT_EQ(decoder.pendingByteCount(), 1);
}

TEST(MSPFrameDecoder, FramesAtTheLimitAndOneByteOver)
{
    const QByteArray full(kLimit, 'x');
    for (const QByteArray &ending : { QByteArray("\n"), QByteArray("\r\n") }) {
        MSPFrameDecoder decoder;
        auto r = decoder.feed(full + ending);
        ASSERT_EQ(r.frames.size(), 1);
        EXPECT_EQ(r.frames[0].size(), kLimit);
        EXPECT_TRUE(r.errors.isEmpty());
    }
    {
        // The line and its LF in one call: too large, and the next line survives.
        MSPFrameDecoder decoder;
        // The line is complete, so its exact size is reported and nothing needs discarding: the
        // decoder goes straight on to the next line.
        auto r = decoder.feed(full + "y\n{}\n");
        EXPECT_EQ(r.errors, QList<DecodeError>{ DecodeError::frameTooLarge(kLimit + 1) });
        EXPECT_EQ(r.frames, frames({ "{}" }));
    }
    {
        // Fed in pieces, the full line waits for its terminator...
        MSPFrameDecoder decoder;
        EXPECT_TRUE(decoder.feed(full).errors.isEmpty());
        EXPECT_TRUE(decoder.feed("\r").errors.isEmpty());
        // One byte over the limit may have to wait, since it can be the CR of a CR LF that is
        // dropped once the LF arrives.
        EXPECT_EQ(decoder.pendingByteCount(), kLimit + 1);
        auto r = decoder.feed("\n");
        ASSERT_EQ(r.frames.size(), 1);
        EXPECT_EQ(r.frames[0].size(), kLimit);
    }
}

TEST(MSPFrameDecoder, OverrunDiscardsUpToTheNextLineFeedOnly)
{
    MSPFrameDecoder decoder;
    // The extra byte is not a CR, but the decoder still waits. Only at the limit plus two is the
    // line surely too long whatever follows, and then it is reported and its bytes are released.
    EXPECT_TRUE(decoder.feed(QByteArray(kLimit + 1, 'x')).errors.isEmpty());
    EXPECT_EQ(decoder.pendingByteCount(), kLimit + 1);

    auto r = decoder.feed("x");
    EXPECT_EQ(r.errors, QList<DecodeError>{ DecodeError::lineOverrunWithoutTerminator(kLimit + 2) });
    EXPECT_EQ(decoder.pendingByteCount(), 0);

    // More of the same line goes silently; its LF ends the discarding.
    r = decoder.feed(QByteArray(1000, 'x'));
    EXPECT_TRUE(r.frames.isEmpty());
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(decoder.pendingByteCount(), 0);
    // The tail "xyz" still belongs to the abandoned line and vanishes with its LF. The overrun was
    // reported once, so no second error comes.
    r = decoder.feed("xyz\n{}\n");
    EXPECT_EQ(r.frames, frames({ "{}" }));
    EXPECT_TRUE(r.errors.isEmpty());

    // reset() leaves discarding at once.
    decoder.feed(QByteArray(kLimit + 5, 'x'));
    // Without the reset, the next "{}" would be swallowed as the rest of the overlong line.
    decoder.reset();
    EXPECT_EQ(decoder.feed("{}\n").frames, frames({ "{}" }));
    EXPECT_EQ(decoder.frameLimitBytes(), kLimit);
}

TEST(MSPFrameDecoder, SmallLimitBehavesTheSame)
{
    // The limit is the decoder's own; the JSON check uses the fixed maximum.
    MSPFrameDecoder decoder(4);
    // With a limit of 4, "abcd" passes, "abcde" is complete but one byte too long, and "ab" stays
    // pending.
    auto r = decoder.feed("abcd\nabcde\nab");
    EXPECT_EQ(r.frames, frames({ "abcd" }));
    EXPECT_EQ(r.errors, QList<DecodeError>{ DecodeError::frameTooLarge(5) });
    r = decoder.feed("cd"); // limit + 1 still waits
    EXPECT_TRUE(r.errors.isEmpty());
    // The pending "abcd" grows to 6 bytes, the limit plus two, so the line is given up. The "g" in
    // the next call is its tail and is dropped with it.
    r = decoder.feed("ef");
    EXPECT_EQ(r.errors, QList<DecodeError>{ DecodeError::lineOverrunWithoutTerminator(6) });
    r = decoder.feed("g\nok\n");
    EXPECT_EQ(r.frames, frames({ "ok" }));
}

TEST(MSPFrameDecoder, DecodeJSONAcceptsObjectsAndArraysOnly)
{
    EXPECT_EQ(MSPFrameDecoder::decodeJSON("{}"), Json::object());
    EXPECT_EQ(MSPFrameDecoder::decodeJSON("[1,2]"), Json::array({ 1, 2 }));
    // The first four are valid JSON and refused only for their top-level type; the others are
    // broken, trailed by extra text or empty.
    for (const char *text : { "5", "\"s\"", "true", "null", "{", "{} x", "" }) {
        EXPECT_THROW(MSPFrameDecoder::decodeJSON(QByteArray(text)), FrameJSONError) << text;
    }
    try {
        // This byte is neither UTF-8 nor JSON, and the error shows that the encoding is checked
        // first.
        MSPFrameDecoder::decodeJSON(QByteArray("\xff"));
        FAIL();
    } catch (const DecodeError &e) {
        EXPECT_EQ(e, DecodeError::invalidUTF8(1));
    }
    // In turn: an overlong form, an encoded surrogate, a code point above U+10FFFF and a sequence
    // cut short by the closing quote.
    for (const char *bad : { "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xf4\x90\x80\x80\"}", "{\"a\":\"\xe2\x82\"}" })
        EXPECT_THROW(MSPFrameDecoder::decodeJSON(QByteArray(bad)), DecodeError) << bad;
    // Valid three-byte and four-byte sequences come through unchanged.
    EXPECT_EQ(MSPFrameDecoder::decodeJSON(QByteArray("{\"a\":\"\xe2\x82\xac \xf0\x9f\x98\x80\"}"))["a"], "\xe2\x82\xac \xf0\x9f\x98\x80");
}

TEST(MSPFrameDecoder, DecodeJSONReadsWhatTheGeneralReaderReads)
{
    // The rows carry no verdict of their own. Good and bad frames are mixed, and the general
    // reader decides which is which, so a new row needs only its text.
    const char *cases[] = {
        // What a host writes day to day.
        R"({"jsonrpc":"2.0","method":"item/delta","params":{"sessionId":"s","itemId":"i","field":"text","delta":"word"}})",
        R"({"jsonrpc":"2.0","id":7,"result":{"items":[],"next":null,"done":true,"more":false}})",
        " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } } \n",
        "[]", "{}", "[[],{},[{}]]", R"({"":""})",
        // Strings: escapes, code units, pairs, and what no string may hold.
        R"({"a":"\" \\ \/ \b \f \n \r \t"})",
        R"({"a":"\u0041\u00e9\u20AC\ud83d\ude00\u0000\u001b[0m"})",
        R"({"a":"\ud83d"})", R"({"a":"\ude00"})", R"({"a":"\ud83d\u0041"})", R"({"a":"\ud83dx"})",
        R"({"a":"\u12"})", R"({"a":"\u12G4"})", R"({"a":"\x"})", R"({"a":"\'"})",
        "{\"a\":\"tab\there\"}", "{\"a\":\"\x01\"}", "{\"a\":\"\x7f\"}", "{\"a\":\"\xc3\xa9 \xf0\x9f\x98\x80\"}",
        R"({"a":"unterminated)", R"({"a":"ends in a backslash\)", R"({"esc\u0061ped":1,"escaped":2})",
        // Numbers: what is read as an integer, signed or not, and what is not.
        R"([0,-1,1,123456789012345678,-123456789012345678,1234567890123456789,-1234567890123456789])",
        R"([18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
        R"([1.5,-0.0,1e5,1E+5,1e-5,2.5e300,-0])", "[1e999]", "[01]", "[-01]", "[-]", "[--1]", "[+1]",
        "[1.]", "[.5]", "[1e]", "[0x10]", "[1a]", "[12 34]",
        // Literals, separators, nesting and the end of the frame.
        "[true,false,null]", "[tru]", "[nulll]", "[trueX]", "[True]",
        "[1,]", R"({"a":1,})", R"({"a" 1})", R"({"a":})", R"({a:1})", "[1 2]", "{} x", "{}{}", "",
        R"({"a":1,"a":2,"b":3})", R"({"x":{"a":1,"b":2,"a":{"c":[]}}})",
        "\xef\xbb\xbf{}", "\f{}", "{}\v",
        "5", "\"s\"", "null",
    };
    for (const char *c : cases)
        expectReadAsTheGeneralReaderDoes(QByteArray(c));
    // The length is given because the text holds a NUL byte, at which a plain C string would end.
    expectReadAsTheGeneralReaderDoes(QByteArray("{\"a\":\"nul\0byte\"}", 16));
    // The depths sit closely on both sides of 64 and then go far beyond it; the result must not
    // change at any of them.
    for (int depth : { 1, 63, 64, 65, 66, 200, 5000 })
        expectReadAsTheGeneralReaderDoes(nested(depth));
    // Dropping the last bracket leaves 70 opened and 69 closed, so the frame ends too early.
    expectReadAsTheGeneralReaderDoes(nested(70).chopped(1));

    // Frames mangled at random, one to three edits each.
    const QByteArray seeds[] = {
        R"({"jsonrpc":"2.0","method":"item/delta","params":{"itemId":"i-1","delta":"a \"b\"\n\u00e9"}})",
        R"({"id":12,"result":{"list":[1,-2,3.5,true,null,{"k":"v"}],"n":-0}})",
        R"([{"a":[[]]},"\ud83d\ude00",18446744073709551615])",
    };
    // The quote occurs four times here, so edits open or break strings more often than a uniform
    // choice would.
    const std::string alphabet = "{}[]\",:\\/u0123456789.eE-+ tfnrl\"\"\"aD8";
    // The fixed seed gives the same sequence of frames on each run, so a failure can be repeated.
    std::mt19937 random(62);
    for (int round = 0; round < 4000; ++round) {
        QByteArray frame = seeds[random() % std::size(seeds)];
        for (int edits = 1 + int(random() % 3); edits > 0; --edits) {
            // At most three edits are made and the seeds are far longer than that, so the frame is
            // never empty and the modulo never divides by zero.
            const qsizetype at = qsizetype(random() % quint32(frame.size()));
            switch (random() % 3) {
            case 0: frame.remove(at, 1); break;
            case 1: frame.insert(at, alphabet[random() % alphabet.size()]); break;
            default: frame[at] = alphabet[random() % alphabet.size()]; break;
            }
        }
        if (utf8::isValid(frame))
            expectReadAsTheGeneralReaderDoes(frame);
    }
}

TEST(MSPFrameDecoder, DecodeJSONSizeLimit)
{
    auto objectOfSize = [](qint64 size) {
        QByteArray text = "{\"k\":\"";
        // The opening takes 6 bytes and the closing 2, so the value is 8 bytes shorter than the
        // requested size.
        text.append(QByteArray(size - text.size() - 2, 'x'));
        text.append("\"}");
        return text;
    };
    EXPECT_EQ(MSPFrameDecoder::decodeJSON(objectOfSize(kLimit))["k"].get_ref<const std::string &>().size(), size_t(kLimit - 8));
    try {
        // The text is well-formed JSON, so its size is the sole reason for the refusal.
        MSPFrameDecoder::decodeJSON(objectOfSize(kLimit + 1));
        FAIL();
    } catch (const DecodeError &e) {
        EXPECT_EQ(e, DecodeError::frameTooLarge(kLimit + 1));
    }
}

TEST(MSPFrameDecoder, EncodeWritesOneLine)
{
    // The line feed inside the text must be written as an escape. A raw one would cut the message
    // in two at the receiving decoder.
    const QByteArray bytes = MSPFrameDecoder::encode(Json{ { "text", "a\nb" } });
    EXPECT_EQ(bytes.count('\n'), 1);
    EXPECT_TRUE(bytes.endsWith('\n'));
    // The terminator is chopped off before reading back, and the escaped line feed returns as a
    // real one.
    EXPECT_EQ(json::parse(bytes.chopped(1))["text"], "a\nb");
    EXPECT_EQ(DecodeError::frameTooLarge(10485761).caseText(), QStringLiteral("frameTooLarge(10485761)"));
}
