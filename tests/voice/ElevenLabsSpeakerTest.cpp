#include "voice/ElevenLabsSpeechSpeaker.h"

#include "VoiceTestSupport.h"
#include "support/LoopbackHttpServer.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvel::test {
namespace {

// Plays nothing: records each clip and holds it "sounding" until the test
// lets it end or the speaker stops it.
class HeldPlayback : public QObject, public ElevenLabsAudioPlaying
{
    Q_OBJECT
public:
    // moc needs QObject as the first base class, and a Q_OBJECT class declared in a .cpp is why
    // the file ends by including its own .moc.
    QList<QByteArray> played;
    bool refuse = false;
    bool holding = false;
    bool sounding = false;

    // The number a clip takes from m_clip is its claim to the output: the wait ends when the clip
    // is ended, when holding is cleared, or when the number has moved on. With holding false the
    // loop is skipped and the clip is over before play() returns.
    QCoro::Task<void> play(QByteArray audio) override
    {
        if (refuse)
            throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::playback);
        played.append(audio);
        const int mine = ++m_clip;
        sounding = true;
        while (holding && sounding && m_clip == mine)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // An overtaken clip must leave the flag alone. If clip 1 wakes after clip 2 began, m_clip
        // is 2, and clearing sounding here would end clip 2 as well.
        if (m_clip == mine)
            sounding = false;
    }
    QCoro::Task<void> stop() override
    {
        sounding = false;
        // Moving the number on releases a held play() at its next wake, even if a newer clip has
        // set sounding back to true by then.
        ++m_clip;
        Q_EMIT changed();
        co_return;
    }
    // Ends the clip as if it had run out: the number stays, so play() returns in the normal way
    // and the speaker can go on to its next piece.
    void endClip()
    {
        sounding = false;
        Q_EMIT changed();
    }

Q_SIGNALS:
    void changed();

private:
    int m_clip = 0;
};

class RecordingVoice : public SpeechSpeaking
{
public:
    QStringList spoken;
    int stops = 0;
    QCoro::Task<void> speak(QString text) override
    {
        spoken.append(text);
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        ++stops;
        co_return;
    }
    bool isSpeaking() const override { return false; }
};

struct SpeakerFixture
{
    explicit SpeakerFixture(std::function<LoopbackResponse(int)> answer)
        : server([this, answer](const LoopbackRequest &request) {
              // Counted before the stall, so a test can wait for served to reach 1 while that
              // request is still held. The index is zero-based: n is 1 for the second request.
              const int n = served++;
              texts.append(QJsonDocument::fromJson(request.body).object().value("text").toString());
              while (stalling)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              return answer(n);
          })
    {
    }
    // Lets a held request go, or the server could not shut down.
    ~SpeakerFixture() { stalling = false; }

    std::shared_ptr<ElevenLabsSpeechSpeaker> speaker(const QString &voiceID = QStringLiteral("v1"))
    {
        return std::make_shared<ElevenLabsSpeechSpeaker>(
                store, voiceID, QStringLiteral("eleven_v3"),
                ElevenLabsSpeechClient(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())), nullptr,
                                       synthesisTimeout),
                fallback, playback, io);
    }

    // While set, every request is received and never answered.
    std::atomic<bool> stalling{ false };
    std::chrono::milliseconds synthesisTimeout = ElevenLabsSpeechClient::defaultSynthesisTimeout;
    std::atomic<int> served{ 0 };
    QStringList texts;
    // Declared after stalling, served and texts because its handler uses them: they exist before
    // the first request and outlive the server's shutdown.
    LoopbackHttpServer server;
    ManualClock clock;
    PremiumVoiceKeyIO io{ clock };
    std::shared_ptr<EphemeralSecretStore> store = std::make_shared<EphemeralSecretStore>(QMap<QString, QString>{ { "api-key", "k" } });
    std::shared_ptr<RecordingVoice> fallback = std::make_shared<RecordingVoice>();
    std::shared_ptr<HeldPlayback> playback = std::make_shared<HeldPlayback>();
};

// Parameters, not captures: a coroutine lambda's captures die with the lambda.
QCoro::Task<void> speakThenMark(std::shared_ptr<ElevenLabsSpeechSpeaker> speaker, QString text, bool *done)
{
    // QCoro tasks run as soon as they are called, so the reply is under way when this returns to
    // the test. The flag is written once speak() completes, whether it finished or was stopped,
    // and must outlive the task.
    co_await speaker->speak(text);
    *done = true;
}

LoopbackResponse clip(int n)
{
    LoopbackResponse r;
    // The request's index is in the body, so the played list shows which request each clip came
    // from.
    r.body = QByteArray("clip-") + QByteArray::number(n);
    return r;
}

// Three pieces: two of 1500 characters ending in a sentence, and a short one.
QString threePieceReply()
{
    return QString(1498, 'a') + QStringLiteral(". ") + QString(1498, 'b') + QStringLiteral(". ") + QStringLiteral("end");
}

// The first piece plays, the second is refused with 401, and the third is not tried at the
// service.
TEST(ElevenLabsSpeakerTest, ARefusedPieceHandsItAndTheRestToTheSystemVoice)
{
    SpeakerFixture f([](int n) {
        if (n == 1) {
            LoopbackResponse r;
            r.status = 401;
            return r;
        }
        return clip(n);
    });
    auto speaker = f.speaker();
    runTask(speaker->speak(threePieceReply()));
    EXPECT_EQ(f.playback->played, QList<QByteArray>{ "clip-0" });
    // One entry, not two: the refused piece and the rest go over in a single call. It starts at
    // the b's, so the piece already heard is not repeated.
    ASSERT_EQ(f.fallback->spoken.size(), 1);
    EXPECT_TRUE(f.fallback->spoken.first().startsWith(QString(1498, 'b')));
    EXPECT_TRUE(f.fallback->spoken.first().endsWith("end"));
    EXPECT_EQ(speaker->lastFailure(), "ElevenLabs rejected the API key. Replace it in Settings → Voice.");
    EXPECT_FALSE(speaker->isSpeaking());
}

TEST(ElevenLabsSpeakerTest, KeyAndVoiceProblemsSpeakTheWholeReplyWithTheSystemVoice)
{
    struct Row
    {
        const char *name;
        QMap<QString, QString> stored;
        QString voice;
        QString sentence;
    };
    const QList<Row> rows{
        { "no key stored", {}, "v1", "Add an ElevenLabs API key in Settings → Voice." },
        { "no voice chosen", { { "api-key", "k" } }, "", "Choose an ElevenLabs voice in Settings → Voice." },
    };
    for (const Row &row : rows) {
        SpeakerFixture f(clip);
        // Has to come before f.speaker(), which hands over the store pointer it finds at that
        // moment.
        f.store = std::make_shared<EphemeralSecretStore>(row.stored);
        auto speaker = f.speaker(row.voice);
        runTask(speaker->speak(QStringLiteral("  Hello there.  ")));
        EXPECT_EQ(f.fallback->spoken, QStringList{ "Hello there." }) << row.name;
        EXPECT_EQ(speaker->lastFailure(), row.sentence) << row.name;
        // Both problems are found before anything is sent, so no request reaches the server. The
        // fallback gets the text trimmed at both ends.
        EXPECT_EQ(f.served.load(), 0) << row.name;
    }
}

TEST(ElevenLabsSpeakerTest, AServiceThatNeverAnswersTimesOutIntoTheSystemVoice)
{
    SpeakerFixture f(clip);
    f.stalling = true;
    // Replaces the default before the client is built, so the wait for the held request ends after
    // 300 ms.
    f.synthesisTimeout = std::chrono::milliseconds(300);
    auto speaker = f.speaker();
    runTask(speaker->speak(QStringLiteral("Hello there. How are you?")));
    // One request for the whole text: the two short sentences share a piece, and a timeout is not
    // retried.
    EXPECT_EQ(f.served.load(), 1);
    EXPECT_EQ(f.fallback->spoken, QStringList{ "Hello there. How are you?" });
    EXPECT_EQ(speaker->lastFailure(), "Could not connect to ElevenLabs.");
    EXPECT_FALSE(speaker->isSpeaking());
}

// A stop is not a failure: the text must not move to the fallback, and no failure sentence may be
// left behind.
TEST(ElevenLabsSpeakerTest, StopWhileTheServiceHoldsTheRequestSpeaksNothing)
{
    SpeakerFixture f(clip);
    f.stalling = true;
    auto speaker = f.speaker();
    bool returned = false;
    auto speaking = speakThenMark(speaker, QStringLiteral("Hello there."), &returned);
    // Without this wait the stop could land before the request was sent and would test a different
    // moment. The server is still stalling when speak() has to return.
    ASSERT_TRUE(spinUntil([&] { return f.served.load() == 1; }));
    runTask(speaker->stop());
    ASSERT_TRUE(spinUntil([&] { return returned; }));
    EXPECT_TRUE(f.fallback->spoken.isEmpty());
    EXPECT_FALSE(speaker->lastFailure());
    EXPECT_FALSE(speaker->isSpeaking());
    EXPECT_TRUE(f.playback->played.isEmpty());
}

// Here synthesis succeeds and playback throws, so the error comes from the other half of a piece's
// path and still leads to the fallback.
TEST(ElevenLabsSpeakerTest, AClipThatCannotPlayFailsThatPiece)
{
    SpeakerFixture f(clip);
    f.playback->refuse = true;
    auto speaker = f.speaker();
    runTask(speaker->speak(QStringLiteral("Hi.")));
    EXPECT_EQ(f.fallback->spoken, QStringList{ "Hi." });
    EXPECT_EQ(speaker->lastFailure(), "The ElevenLabs audio could not be played.");
}

TEST(ElevenLabsSpeakerTest, StopDuringTheSecondPieceSilencesAtOnceAndAsksForNothingMore)
{
    SpeakerFixture f(clip);
    f.playback->holding = true;
    auto speaker = f.speaker();
    bool returned = false;
    auto speaking = speakThenMark(speaker, threePieceReply(), &returned);
    ASSERT_TRUE(spinUntil([&] { return f.playback->played.size() == 1 && f.playback->sounding; }));
    f.playback->endClip();
    // The size tells the second clip from the first, since sounding was true for both.
    ASSERT_TRUE(spinUntil([&] { return f.playback->played.size() == 2 && f.playback->sounding; }));
    runTask(speaker->stop());
    ASSERT_TRUE(spinUntil([&] { return returned; }));
    EXPECT_FALSE(speaker->isSpeaking());
    EXPECT_FALSE(speaker->lastFailure());
    // The third piece was not requested while the second was sounding, so a stop leaves no paid
    // work behind it.
    EXPECT_EQ(f.served.load(), 2);
    EXPECT_TRUE(f.fallback->spoken.isEmpty());
}

TEST(ElevenLabsSpeakerTest, ANewerReplyReplacesTheOneSpeaking)
{
    SpeakerFixture f(clip);
    f.playback->holding = true;
    auto speaker = f.speaker();
    bool firstReturned = false;
    auto first = speakThenMark(speaker, QStringLiteral("First reply."), &firstReturned);
    ASSERT_TRUE(spinUntil([&] { return f.playback->sounding; }));
    bool secondReturned = false;
    auto second = speakThenMark(speaker, QStringLiteral("Second reply."), &secondReturned);
    // The first call has to return although nobody ended its clip; the second reply taking over is
    // what releases it.
    ASSERT_TRUE(spinUntil([&] { return firstReturned; }));
    ASSERT_TRUE(spinUntil([&] { return f.playback->played.size() == 2 && f.playback->sounding; }));
    // The first reply's return must not clear the speaking state, which by now belongs to the
    // second.
    EXPECT_TRUE(speaker->isSpeaking());
    f.playback->endClip();
    ASSERT_TRUE(spinUntil([&] { return secondReturned; }));
    EXPECT_EQ(f.texts, (QStringList{ "First reply.", "Second reply." }));
    EXPECT_FALSE(speaker->isSpeaking());
}

TEST(ElevenLabsSpeakerTest, BlankTextStopsAndSpeaksNothing)
{
    SpeakerFixture f(clip);
    auto speaker = f.speaker();
    runTask(speaker->speak(QStringLiteral(" \n ")));
    EXPECT_EQ(f.served.load(), 0);
    EXPECT_FALSE(speaker->isSpeaking());
    // Blank text still counts as a new reply: it silences what may be sounding, the fallback
    // included, and then has nothing to say.
    EXPECT_EQ(f.fallback->stops, 1);
}

} // namespace
} // namespace corvel::test

#include "ElevenLabsSpeakerTest.moc"
