#include "agent/MSPFrame.h"

#include <gtest/gtest.h>

using namespace corvel;
using DecodeError = MSPFrameDecoder::DecodeError;
using FrameJSONError = MSPFrameDecoder::FrameJSONError;

namespace {

constexpr qint64 kLimit = MSPFrameDecoder::maxFrameBytes;

QList<QByteArray> frames(std::initializer_list<const char *> list)
{
    QList<QByteArray> out;
    for (const char *f : list)
        out.append(QByteArray(f));
    return out;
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
        auto r = decoder.feed(full + "y\n{}\n");
        EXPECT_EQ(r.errors, QList<DecodeError>{ DecodeError::frameTooLarge(kLimit + 1) });
        EXPECT_EQ(r.frames, frames({ "{}" }));
    }
    {
        // Fed in pieces, the full line waits for its terminator...
        MSPFrameDecoder decoder;
        EXPECT_TRUE(decoder.feed(full).errors.isEmpty());
        EXPECT_TRUE(decoder.feed("\r").errors.isEmpty());
        EXPECT_EQ(decoder.pendingByteCount(), kLimit + 1);
        auto r = decoder.feed("\n");
        ASSERT_EQ(r.frames.size(), 1);
        EXPECT_EQ(r.frames[0].size(), kLimit);
    }
}

TEST(MSPFrameDecoder, OverrunDiscardsUpToTheNextLineFeedOnly)
{
    MSPFrameDecoder decoder;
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
    r = decoder.feed("xyz\n{}\n");
    EXPECT_EQ(r.frames, frames({ "{}" }));
    EXPECT_TRUE(r.errors.isEmpty());

    // reset() leaves discarding at once.
    decoder.feed(QByteArray(kLimit + 5, 'x'));
    decoder.reset();
    EXPECT_EQ(decoder.feed("{}\n").frames, frames({ "{}" }));
    EXPECT_EQ(decoder.frameLimitBytes(), kLimit);
}

TEST(MSPFrameDecoder, SmallLimitBehavesTheSame)
{
    // The limit is the decoder's own; the JSON check uses the fixed maximum.
    MSPFrameDecoder decoder(4);
    auto r = decoder.feed("abcd\nabcde\nab");
    EXPECT_EQ(r.frames, frames({ "abcd" }));
    EXPECT_EQ(r.errors, QList<DecodeError>{ DecodeError::frameTooLarge(5) });
    r = decoder.feed("cd"); // limit + 1 still waits
    EXPECT_TRUE(r.errors.isEmpty());
    r = decoder.feed("ef");
    EXPECT_EQ(r.errors, QList<DecodeError>{ DecodeError::lineOverrunWithoutTerminator(6) });
    r = decoder.feed("g\nok\n");
    EXPECT_EQ(r.frames, frames({ "ok" }));
}

TEST(MSPFrameDecoder, DecodeJSONAcceptsObjectsAndArraysOnly)
{
    EXPECT_EQ(MSPFrameDecoder::decodeJSON("{}"), Json::object());
    EXPECT_EQ(MSPFrameDecoder::decodeJSON("[1,2]"), Json::array({ 1, 2 }));
    for (const char *text : { "5", "\"s\"", "true", "null", "{", "{} x", "" }) {
        EXPECT_THROW(MSPFrameDecoder::decodeJSON(QByteArray(text)), FrameJSONError) << text;
    }
    try {
        MSPFrameDecoder::decodeJSON(QByteArray("\xff"));
        FAIL();
    } catch (const DecodeError &e) {
        EXPECT_EQ(e, DecodeError::invalidUTF8(1));
    }
    for (const char *bad : { "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xf4\x90\x80\x80\"}", "{\"a\":\"\xe2\x82\"}" })
        EXPECT_THROW(MSPFrameDecoder::decodeJSON(QByteArray(bad)), DecodeError) << bad;
    EXPECT_EQ(MSPFrameDecoder::decodeJSON(QByteArray("{\"a\":\"\xe2\x82\xac \xf0\x9f\x98\x80\"}"))["a"], "\xe2\x82\xac \xf0\x9f\x98\x80");
}

TEST(MSPFrameDecoder, DecodeJSONSizeLimit)
{
    auto objectOfSize = [](qint64 size) {
        QByteArray text = "{\"k\":\"";
        text.append(QByteArray(size - text.size() - 2, 'x'));
        text.append("\"}");
        return text;
    };
    EXPECT_EQ(MSPFrameDecoder::decodeJSON(objectOfSize(kLimit))["k"].get_ref<const std::string &>().size(), size_t(kLimit - 8));
    try {
        MSPFrameDecoder::decodeJSON(objectOfSize(kLimit + 1));
        FAIL();
    } catch (const DecodeError &e) {
        EXPECT_EQ(e, DecodeError::frameTooLarge(kLimit + 1));
    }
}

TEST(MSPFrameDecoder, EncodeWritesOneLine)
{
    const QByteArray bytes = MSPFrameDecoder::encode(Json{ { "text", "a\nb" } });
    EXPECT_EQ(bytes.count('\n'), 1);
    EXPECT_TRUE(bytes.endsWith('\n'));
    EXPECT_EQ(json::parse(bytes.chopped(1))["text"], "a\nb");
    EXPECT_EQ(DecodeError::frameTooLarge(10485761).caseText(), QStringLiteral("frameTooLarge(10485761)"));
}
