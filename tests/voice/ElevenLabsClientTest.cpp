/*
 * Runs ElevenLabsSpeechClient against loopback HTTP servers and checks what it sends, what it
 * refuses and how its failures are reported; the status sentences and the text segmenter are
 * checked without a server. A server is built first because its port goes into the client's base
 * URL, and it has to live until the call is over. Its handler scripts the answer, and
 * server.requests() shows afterwards what arrived. runTaskValue drives a client task to its
 * result, while premiumFailure turns a thrown speech error into a value that the tables can
 * compare.
 */
#include "voice/ElevenLabsSpeech.h"
#include "voice/ElevenLabsSpeechSegmenter.h"

#include "VoiceTestSupport.h"
#include "support/LoopbackHttpServer.h"

#include "core/util/Text.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvel::test {
namespace {

using Kind = ElevenLabsSpeechError::Kind;

// Gives nullopt when the call succeeds. An exception of another type is not caught here and fails
// the running test, so it can't pass for a success.
std::optional<ElevenLabsSpeechError> premiumFailure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ElevenLabsSpeechError &e) {
        return e;
    }
    return std::nullopt;
}

LoopbackResponse jsonAnswer(const QByteArray &body, int status = 200)
{
    LoopbackResponse r;
    r.status = status;
    r.headers = { { "Content-Type", "application/json" } };
    r.body = body;
    return r;
}

// An optional left empty omits its field altogether, which lets a row tell a missing has_more from
// one that is false.
QByteArray voicePage(const QList<std::pair<QString, QString>> &voices, std::optional<bool> hasMore, std::optional<QString> token)
{
    QJsonArray list;
    for (const auto &[id, name] : voices)
        list.append(QJsonObject{ { "voice_id", id }, { "name", name } });
    QJsonObject page{ { "voices", list } };
    if (hasMore)
        page.insert("has_more", *hasMore);
    if (token)
        page.insert("next_page_token", *token);
    return QJsonDocument(page).toJson();
}

TEST(ElevenLabsClientTest, RefusesBeforeAnyRequest)
{
    // The handler would answer any request, so a row that got past the checks would show up in the
    // request count at the end.
    LoopbackHttpServer server([](const LoopbackRequest &) { return jsonAnswer("{}"); });
    const ElevenLabsSpeechClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    struct Row
    {
        const char *name;
        QString text, voice, key;
        std::optional<Kind> failure;
    };
    // Each emoji is three code points and five UTF-16 units, so this string has a size() of 10000
    // but only 2000 graphemes. It would be refused if the limit counted either of the smaller
    // units.
    const QString emoji2000 = QString(QStringLiteral("👩‍💻")).repeated(2000);
    // The limits are probed from both sides: a voice id of 101 characters is refused and one of
    // 100 passes, 2001 text characters are refused and the 2000 emoji below pass. The line feed
    // row is there because a pattern ending in $ also matches before a final line feed.
    const QList<Row> rows{
        { "empty key", "hi", "v", "", Kind::missingKey },
        { "empty voice", "hi", "", "k", Kind::noVoice },
        { "voice with a slash", "hi", "a/b", "k", Kind::noVoice },
        { "voice with a space", "hi", "a b", "k", Kind::noVoice },
        { "voice with a line feed at its end", "hi", "abc\n", "k", Kind::noVoice },
        { "voice of 101 characters", "hi", QString(101, 'a'), "k", Kind::noVoice },
        { "2001 characters", QString(2001, 'x'), "v", "k", Kind::oversizedText },
        { "empty text is empty audio", "", QString(100, 'a'), "k", std::nullopt },
    };
    for (const Row &row : rows) {
        // A value that no call returns, so the empty text row passes only if audio() really gave
        // back an empty array.
        QByteArray audio = "unset";
        const auto failure = premiumFailure([&] { audio = runTaskValue(client.audio(row.text, row.voice, "eleven_v3", row.key)); });
        EXPECT_EQ(failure ? std::optional<Kind>(failure->kind()) : std::nullopt, row.failure) << row.name;
        if (!row.failure) {
            EXPECT_TRUE(audio.isEmpty()) << row.name;
        }
    }
    EXPECT_EQ(text::graphemeCount(emoji2000), 2000);
    EXPECT_FALSE(premiumFailure([&] { (void)runTaskValue(client.audio(emoji2000, "v", "eleven_v3", "k")); }))
            << "2000 emoji of several code points each are 2000 characters";
    EXPECT_EQ(premiumFailure([&] { (void)runTaskValue(client.voices(QString())); })->kind(), Kind::missingKey);
    // Only the emoji text reached the server.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(ElevenLabsClientTest, SynthesisSendsTheKeyOnlyInItsHeader)
{
    LoopbackHttpServer server([](const LoopbackRequest &) {
        LoopbackResponse r;
        r.headers = { { "Content-Type", "audio/mpeg" } };
        r.body = "ID3mp3";
        return r;
    });
    const ElevenLabsSpeechClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    // A single space is not empty text: it goes out as a request, and the body check below expects
    // it untrimmed.
    EXPECT_EQ(runTaskValue(client.audio(" ", "voice_1", "eleven_flash_v2_5", "sk-secret")), QByteArray("ID3mp3"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    const LoopbackRequest &request = requests.first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/text-to-speech/voice_1/stream?output_format=mp3_44100_128");
    EXPECT_EQ(request.headers.value("xi-api-key"), "sk-secret");
    EXPECT_EQ(request.headers.value("accept"), "audio/mpeg");
    EXPECT_FALSE(request.path.contains("sk-secret"));
    EXPECT_FALSE(request.headers.contains("cookie"));
    // Comparing parsed objects ignores key order and spacing, yet still fails on an extra field,
    // such as the key copied into the body.
    EXPECT_EQ(QJsonDocument::fromJson(request.body).object(),
              (QJsonObject{ { "text", " " }, { "model_id", "eleven_flash_v2_5" } }));
}

TEST(ElevenLabsClientTest, ARedirectIsNotFollowed)
{
    LoopbackHttpServer server([](const LoopbackRequest &) {
        LoopbackResponse r;
        r.status = 302;
        r.headers = { { "Location", "http://127.0.0.1:1/elsewhere" } };
        return r;
    });
    const ElevenLabsSpeechClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    const auto failure = premiumFailure([&] { (void)runTaskValue(client.audio("hi", "v", "eleven_v3", "k")); });
    ASSERT_TRUE(failure);
    // The redirect status itself is the failure. The count of one below shows that the client did
    // not come back to this server either.
    EXPECT_EQ(*failure, ElevenLabsSpeechError::http(302));
    EXPECT_EQ(failure->errorDescription(), "ElevenLabs speech is unavailable right now.");
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(ElevenLabsClientTest, AudioIsCappedWhileItStreams)
{
    const qint64 cap = ElevenLabsSpeechClient::maxAudioBytes;
    struct Row
    {
        const char *name;
        LoopbackResponse answer;
        std::optional<Kind> failure;
    };
    // This answer and the next one differ by a single byte, so together they pin the cap as
    // inclusive.
    LoopbackResponse exact;
    exact.body = QByteArray(cap, 'a');
    LoopbackResponse oneMore;
    oneMore.body = QByteArray(cap + 1, 'a');
    LoopbackResponse endless; // no length: only the cap ends it
    // Fourteen chunks make 14,000,000 bytes, which has to stay above maxAudioBytes. If the cap is
    // raised past that, add chunks, or this row no longer reaches it.
    for (int i = 0; i < 14; ++i)
        endless.streamed.append(QByteArray(1000000, 'b'));
    // The connection stays open for 20 s after the data, longer than the 15 s allowed below, so a
    // client that waits for the end of the stream fails on time.
    endless.holdOpenMs = 20000;
    LoopbackResponse empty;
    const QList<Row> rows{
        { "exactly the cap", exact, std::nullopt },
        { "one byte over", oneMore, Kind::oversizedAudio },
        { "streamed past the cap", endless, Kind::oversizedAudio },
        { "empty body", empty, Kind::invalidResponse },
    };
    for (const Row &row : rows) {
        // A fresh server for each row. The handler refers to row, which outlives it because the
        // server is destroyed at the end of the same pass.
        LoopbackHttpServer server([&](const LoopbackRequest &) { return row.answer; });
        const ElevenLabsSpeechClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
        QElapsedTimer timer;
        timer.start();
        QByteArray audio;
        const auto failure = premiumFailure([&] { audio = runTaskValue(client.audio("hi", "v", "eleven_v3", "k")); });
        EXPECT_EQ(failure ? std::optional<Kind>(failure->kind()) : std::nullopt, row.failure) << row.name;
        if (!row.failure) {
            EXPECT_EQ(audio.size(), cap) << row.name;
        }
        EXPECT_LT(timer.elapsed(), 15000) << row.name << ": gave up at the cap, not at the end of the stream";
    }
}

// Takes every request and answers none, until it is destroyed.
struct SilentServer
{
    SilentServer()
        : server([this](const LoopbackRequest &) {
              // Counted before the wait, so a test can see that a request has arrived while it is
              // still unanswered.
              ++received;
              while (holding)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              return LoopbackResponse();
          })
    {
    }
    // Runs before the members are destroyed, so waiting handlers leave their loop, within about 10
    // ms, before the server goes.
    ~SilentServer() { holding = false; }

    // Both atomics are declared ahead of server because its handler uses them: members are built
    // in this order and destroyed in reverse, so they exist for as long as the server does.
    std::atomic<bool> holding{ true };
    std::atomic<int> received{ 0 };
    LoopbackHttpServer server;
};

// Parameters, not captures: a coroutine lambda's captures die with the lambda.
QCoro::Task<void> noteTransportFailure(ElevenLabsSpeechClient client, std::shared_ptr<PremiumRequestAbort> abort,
                                       std::optional<bool> *cancelled)
{
    try {
        co_await client.audio("hi", "v", "eleven_v3", "k", abort);
    } catch (const ElevenLabsTransportError &e) {
        *cancelled = e.isCancellation();
    }
}

TEST(ElevenLabsClientTest, ATimeOutIsNoCancellationButTheOwnersAbortIs)
{
    SilentServer silent;
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(silent.server.port()));

    std::optional<bool> timedOut;
    runTask(noteTransportFailure(ElevenLabsSpeechClient(base, nullptr, std::chrono::milliseconds(300)),
                                 std::make_shared<PremiumRequestAbort>(), &timedOut));
    // An empty optional does not equal false, so this also proves that a transport error was
    // thrown.
    EXPECT_EQ(timedOut, false);

    auto abort = std::make_shared<PremiumRequestAbort>();
    std::optional<bool> aborted;
    // The task starts running when it is called and is kept in a variable, not awaited, so that
    // the test can abort it midway.
    auto requesting = noteTransportFailure(ElevenLabsSpeechClient(base), abort, &aborted);
    // The timed-out request was number 1. Waiting for 2 makes sure the abort hits a request
    // already at the server, not one still unsent.
    ASSERT_TRUE(spinUntil([&] { return silent.received.load() == 2; }));
    abort->abort();
    ASSERT_TRUE(spinUntil([&] { return aborted.has_value(); }));
    EXPECT_EQ(aborted, true);
}

TEST(ElevenLabsClientTest, StatusSentences)
{
    EXPECT_EQ(ElevenLabsSpeechError::http(401).errorDescription(), "ElevenLabs rejected the API key. Replace it in Settings → Voice.");
    EXPECT_EQ(ElevenLabsSpeechError::http(429).errorDescription(), "ElevenLabs is rate limiting this key or its usage limit was reached.");
    EXPECT_EQ(ElevenLabsSpeechError::http(500).errorDescription(), "ElevenLabs speech is unavailable right now.");
    // An exception that is not one of the client's own gets the connection sentence, and its own
    // text "x" is not shown.
    EXPECT_EQ(elevenLabsFailureSentence(std::make_exception_ptr(std::runtime_error("x"))), "Could not connect to ElevenLabs.");
}

TEST(ElevenLabsClientTest, VoicePagesStopAtTheFirstReasonAndSortByName)
{
    struct Row
    {
        const char *name;
        std::function<QByteArray(int page)> page;
        int requests;
    };
    // Paging goes on only with has_more true and a token other than the one just sent. In the
    // third row page 0 gives t1, request 2 sends t1 and gets t1 again, so it stops at 2. Tokens
    // that keep changing are cut off after 5 requests.
    const QList<Row> rows{
        { "more without a token", [](int) { return voicePage({ { "a", "A" } }, true, std::nullopt); }, 1 },
        { "no has_more", [](int) { return voicePage({ { "a", "A" } }, std::nullopt, QStringLiteral("t")); }, 1 },
        { "the token just sent", [](int p) { return voicePage({ { "a", "A" } }, true, p == 0 ? "t1" : "t1"); }, 2 },
        { "ever new tokens", [](int p) { return voicePage({ { "a", "A" } }, true, QStringLiteral("t%1").arg(p + 1)); }, 5 },
    };
    for (const Row &row : rows) {
        int served = 0;
        // served is the page number: the first request gets page 0, and each later one the next.
        LoopbackHttpServer server([&](const LoopbackRequest &) { return jsonAnswer(row.page(served++)); });
        const ElevenLabsSpeechClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
        (void)runTaskValue(client.voices("k"));
        EXPECT_EQ(server.requests().size(), row.requests) << row.name;
        // Both rows with a second request get t1 from page 0, so the same ending fits both.
        if (row.requests > 1) {
            EXPECT_TRUE(server.requests().at(1).path.endsWith("page_size=100&next_page_token=t1")) << row.name;
        }
    }
    LoopbackHttpServer server([](const LoopbackRequest &) {
        return jsonAnswer(voicePage({ { "10", "Voice 10" }, { "9", "Voice 9" }, { "b", "beta" } }, false, std::nullopt));
    });
    const ElevenLabsSpeechClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    const auto voices = runTaskValue(client.voices("k"));
    QStringList names;
    for (const auto &v : voices)
        names.append(v.name);
    // The order ignores case, which puts "beta" before "Voice", and compares digits as numbers,
    // which puts 9 before 10. Plain string order would give Voice 10, Voice 9, beta.
    EXPECT_EQ(names, (QStringList{ "beta", "Voice 9", "Voice 10" }));
}

// A voice page that never ends (a broken service, or something between that
// answers in its place) must not grow in memory until the stream stops.
TEST(ElevenLabsClientTest, AVoicePageIsCappedWhileItStreams)
{
    LoopbackResponse endless; // no length: only the cap ends it
    endless.headers = { { "Content-Type", "application/json" } };
    // An open array followed by spaces is still a valid start of JSON, so the content gives no
    // reason to stop early and only the size can.
    endless.streamed.append("{\"voices\":[");
    for (int i = 0; i < 14; ++i)
        endless.streamed.append(QByteArray(1000000, ' '));
    endless.holdOpenMs = 20000;
    LoopbackHttpServer server([&](const LoopbackRequest &) { return endless; });
    const ElevenLabsSpeechClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    QElapsedTimer timer;
    timer.start();
    const auto failure = premiumFailure([&] { (void)runTaskValue(client.voices("k")); });
    ASSERT_TRUE(failure);
    // Too large a page counts as an invalid response here, unlike audio, which has its own
    // oversizedAudio kind.
    EXPECT_EQ(failure->kind(), Kind::invalidResponse);
    EXPECT_EQ(failure->errorDescription(), "ElevenLabs returned an invalid response.");
    EXPECT_LT(timer.elapsed(), 15000) << "gave up at the cap, not at the end of the stream";
}

TEST(ElevenLabsClientTest, KeyCheckSpeaksReadyWithThePreferredOrFirstVoice)
{
    LoopbackHttpServer server([](const LoopbackRequest &request) {
        // Voice lists are fetched with GET and speech with POST, so the method is enough to pick
        // the answer.
        if (request.method == "GET")
            return jsonAnswer(voicePage({ { "z", "Zed" }, { "a", "Amy" } }, false, std::nullopt));
        LoopbackResponse r;
        r.body = "mp3";
        return r;
    });
    const ElevenLabsSpeechClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    // "missing" is not among the voices served, which forces the fallback to the first one. Zed is
    // served first, so choosing Amy shows that the choice is made after sorting.
    const auto voices = runTaskValue(client.validatedVoicesForKeySave("k", "missing", "eleven_v3"));
    EXPECT_EQ(voices.size(), 2);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests.at(1).path.startsWith("/v1/text-to-speech/a/stream")) << "Amy comes first by name";
    EXPECT_EQ(QJsonDocument::fromJson(requests.at(1).body).object().value("text").toString(), "Ready.");
}

TEST(ElevenLabsSegmenterTest, PiecesRejoinToTheTrimmedTextWithinTheirBounds)
{
    // Lengths are counted in graphemes, the same unit as the client's text limit.
    auto lengths = [](const QStringList &pieces) {
        QList<qsizetype> out;
        for (const auto &p : pieces)
            out.append(text::graphemeCount(p));
        return out;
    };
    // A full stop at the 1500th character, spaces up to the 1990th.
    QString strong = QString(1499, 'a') + QStringLiteral(". ");
    // Starts at 1501 characters and adds 163 groups of three, so it ends at exactly 1990 with a
    // space as the last character.
    while (strong.size() < 1990)
        strong += QStringLiteral("bb ");
    strong += QString(3000 - strong.size(), 'c');
    // The space is character 999 here and character 1000 in justPast. That one step decides
    // between a hard cut at 2000, leaving 499, and a cut after the space, leaving 1500.
    QString atLimit = QString(998, 'a') + QStringLiteral(" ") + QString(1500, 'b');
    QString justPast = QString(999, 'a') + QStringLiteral(" ") + QString(1500, 'b');
    struct Row
    {
        const char *name;
        QString text;
        QList<qsizetype> lengths;
    };
    // A cut falls after the white space, which stays with the left piece: in the strong row 1499
    // letters, the full stop and one space make 1501.
    const QList<Row> rows{
        { "1999 characters are one piece", QString(1999, 'x'), { 1999 } },
        { "2001 without white space", QString(2001, 'x'), { 2000, 1 } },
        { "a strong cut beats a later weak one", strong, { 1501, 1499 } },
        { "white space at the 999th character never cuts", atLimit, { 2000, 499 } },
        { "white space at the 1000th character cuts", justPast, { 1000, 1500 } },
        { "blank lines around do not count", QStringLiteral("\n\n hi \n"), { 2 } },
        { "only white space gives nothing", QStringLiteral(" \n\t "), {} },
    };
    for (const Row &row : rows) {
        const QStringList pieces = ElevenLabsSpeechSegmenter::segments(row.text);
        EXPECT_EQ(lengths(pieces), row.lengths) << row.name;
        // Joining without a separator shows that no character is lost or doubled at a cut; only
        // the outer ends are trimmed.
        EXPECT_EQ(pieces.join(QString()), text::trimmed(row.text)) << row.name;
    }
}

} // namespace
} // namespace corvel::test
