/*
 * Tests realtime dictation on two levels: the message, address, queue and sample helpers by
 * themselves, then whole runs against a websocket server on 127.0.0.1. In a run the client
 * connects and sends its start message, the fake service answers through onStart, and after the
 * handshake microphone buffers go out as binary messages while transcripts come back as events on
 * the stream. Client and service share the test's event loop, so nothing moves between them until
 * a test spins it. A stream may finish before its socket has closed, so checks on the close code
 * wait for closed first.
 */
#include "voice/MuseVoiceCaptureService.h"
#include "voice/MuseVoiceProtocol.h"

#include "VoiceTestSupport.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>

namespace corvel::test {
namespace {

// The key " k " must come out as "Bearer  k " with two spaces, one from the prefix and one from
// the key: the message builder does not trim. The comparison covers the full list of keys, so an
// added field fails as surely as a missing one.
TEST(MuseVoiceProtocolTest, StartMessageHasExactlyTheServiceKeysAndTheKeyUnchanged)
{
    const auto object = musevoice::json(musevoice::startMessage(QStringLiteral(" k ")));
    ASSERT_TRUE(object);
    QStringList keys = object->keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{ "audioEncoding", "authorization", "emitAudioProgress", "keywords", "mode", "model", "partialMode" }));
    EXPECT_EQ(object->value("authorization").toObject(), (QJsonObject{ { "accessToken", "Bearer  k " } }));
    EXPECT_EQ(object->value("audioEncoding").toString(), "PCM_24KHZ");
    // Compared as a JSON value because toBool() would also give false for a key that is absent.
    EXPECT_EQ(object->value("emitAudioProgress"), QJsonValue(false));
    EXPECT_EQ(object->value("keywords").toArray().size(), 4);
    EXPECT_FALSE(musevoice::startMessage(QStringLiteral("k")).contains('\n')) << "compact";
}

// A transcript whose text is missing or not a string is dropped, but an error keeps its meaning
// without usable text: the message 7 is not a string, and the row still expects an error event
// with no text. Unknown types, a missing type, arrays and broken JSON give no event and no
// failure.
TEST(MuseVoiceProtocolTest, ReadsRecognitionMessagesAndIgnoresTheRest)
{
    using K = musevoice::ServerEvent::Kind;
    struct Row
    {
        QByteArray message;
        std::optional<musevoice::ServerEvent> event;
    };
    const QList<Row> rows{
        { R"({"type":"transcript","transcript":"he"})", musevoice::ServerEvent{ K::transcript, "he" } },
        { R"({"type":"speechComplete","transcript":"hello"})", musevoice::ServerEvent{ K::speechComplete, "hello" } },
        { R"({"type":"error","message":7})", musevoice::ServerEvent{ K::error, {} } },
        { R"({"type":"transcript"})", std::nullopt },
        { R"({"type":"transcript","transcript":3})", std::nullopt },
        { R"({"type":"audioProgress","transcript":"x"})", std::nullopt },
        { R"({"transcript":"x"})", std::nullopt },
        { R"(["type"])", std::nullopt },
        { "not json", std::nullopt },
    };
    for (const Row &row : rows)
        EXPECT_EQ(musevoice::parse(row.message), row.event) << row.message.constData();
    EXPECT_TRUE(musevoice::isHandshake(R"({"sessionId":"s1"})"));
    // A sessionId has to be a string; a number does not make a handshake.
    EXPECT_FALSE(musevoice::isHandshake(R"({"sessionId":1})"));
    EXPECT_FALSE(musevoice::isHandshake(R"({"type":"transcript","transcript":"x"})"));
}

TEST(MuseVoiceProtocolTest, EndpointIsEncryptedUnlessItStaysOnThisComputer)
{
    EXPECT_EQ(musevoice::endpoint("wss://voice.example/")->toString(), "wss://voice.example/v1/asr/realtime");
    EXPECT_EQ(musevoice::endpoint("ws://127.0.0.1:9000")->toString(), "ws://127.0.0.1:9000/v1/asr/realtime");
    for (const char *refused : { "ws://voice.example", "https://voice.example", "wss://user:pw@voice.example",
                                 "wss://voice.example/?key=1", "", "wss://" })
        EXPECT_FALSE(musevoice::endpoint(QString::fromLatin1(refused))) << refused;
}

TEST(MuseVoiceProtocolTest, FrameQueueDropsTheOldestPastItsCapacity)
{
    musevoice::FrameQueue queue(3);
    EXPECT_TRUE(queue.offer("a"));
    EXPECT_TRUE(queue.offer("b"));
    EXPECT_TRUE(queue.offer("c"));
    // False means that a frame was lost, not that this one was turned away: "d" is stored and "a"
    // is dropped. The queue then holds b, c, d, so taking "b" leaves 2.
    EXPECT_FALSE(queue.offer("d"));
    EXPECT_EQ(queue.take(), QByteArray("b"));
    EXPECT_EQ(queue.size(), 2);
}

TEST(MuseVoiceProtocolTest, MicrophoneBuffersBecome24kHzMonoSamples)
{
    // Halving the rate turns 1024 frames into 512 samples; the capacity of 576 leaves 64 more than
    // that for what a resampler may release late.
    EXPECT_EQ(PcmMonoConverter::outputCapacity(1024, 48000, 24000), 576u);
    PcmMonoConverter converter(24000);
    const AudioSampleFormat stereoFloat{ 48000, 2, AudioSampleFormat::Sample::float32 };
    // 1024 frames of 2 channels with 4 bytes each, 8192 bytes in all.
    QByteArray buffer(1024 * 2 * 4, '\0');
    qsizetype total = 0;
    // One converter takes all ten buffers, so it has to carry its state across them. Losing a
    // single sample at each boundary would cost 20 bytes in total, well outside the tolerance of
    // 4.
    for (int i = 0; i < 10; ++i)
        total += converter.convert(buffer, stereoFloat).size();
    // 10 buffers of 1024 frames at half the rate: 5120 samples of 2 bytes, give or take one.
    EXPECT_NEAR(double(total), 10240.0, 4.0);
}

// A stand-in for the realtime service on 127.0.0.1: it records what the
// client sends and answers as each test tells it.
class FakeMuseVoiceService : public QObject
{
public:
    FakeMuseVoiceService() : server(QStringLiteral("fake"), QWebSocketServer::NonSecureMode)
    {
        // Port 0 lets the system pick a free port, which origin() then reads back, so runs side by
        // side do not collide.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket *socket = server.nextPendingConnection();
            // Accepted sockets belong to whoever takes them: these go with the service.
            socket->setParent(this);
            ++connections;
            client = socket;
            connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &m) {
                texts.append(m);
                // Fires on the first text message the service receives, which is the client's
                // start message. The list is shared by all connections, so a later connection does
                // not trigger it again.
                if (texts.size() == 1 && onStart)
                    onStart(*client);
            });
            connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &m) { audio.append(m); });
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                // Stored before closed is set, so a test that has seen closed can read the code.
                closeCode = socket->closeCode();
                closed = true;
            });
        });
    }
    QString origin() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()); }

    QWebSocketServer server;
    // Becomes null by itself if the socket is deleted; with several connections it points to the
    // latest.
    QPointer<QWebSocket> client;
    std::function<void(QWebSocket &)> onStart;
    QStringList texts;
    QList<QByteArray> audio;
    int connections = 0;
    bool closed = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
};

struct MuseVoiceRunFixture
{
    FakeMuseVoiceService service;
    // Shared with the microphones the factory makes, so a test can script one before the run and
    // read its counters after the engine has dropped it.
    std::shared_ptr<FakeMicrophone::Shared> microphone = std::make_shared<FakeMicrophone::Shared>();
    std::unique_ptr<MuseVoiceCaptureService> engine(const QString &key = QStringLiteral("secret-key"))
    {
        return std::make_unique<MuseVoiceCaptureService>(key, false, service.origin(), FakeMicrophone::factory(microphone));
    }
};

// Spins the loop until the events are collected, so it suits runs that end by themselves or were
// already stopped. Tests about a run that might hang wait on isFinished() with a limit instead.
QList<DictationEvent> drain(const DictationStreamRef &stream)
{
    return runTaskValue(collectEvents(stream));
}

// A key of nothing but white space counts as missing. The path event still comes first, then the
// failure.
TEST(MuseVoiceCaptureTest, BlankKeyFailsWithoutConnecting)
{
    MuseVoiceRunFixture f;
    auto engine = f.engine(QStringLiteral("  \n"));
    const auto events = drain(engine->start());
    EXPECT_EQ(events, (QList<DictationEvent>{ DictationEvent::ofPath(VoiceTranscriptionPath::museVoice),
                                              DictationEvent::failure(DictationError::engineFailure(musevoice::missingKeyText)) }));
    // Gives a connection that was wrongly opened the chance to reach the service; without this
    // turn the count of 0 would prove little.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.service.connections, 0);
}

// A well-formed transcript is no substitute for the handshake: its text is not delivered, and the
// run ends with the text for a failed connect, which differs from the one for a connection lost
// later. The microphone must not be opened before the handshake.
TEST(MuseVoiceCaptureTest, FirstMessageThatIsNotAHandshakeFailsToConnect)
{
    MuseVoiceRunFixture f;
    f.service.onStart = [](QWebSocket &s) { s.sendTextMessage(R"({"type":"transcript","transcript":"hi"})"); };
    auto engine = f.engine();
    const auto events = drain(engine->start());
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.last(), DictationEvent::failure(DictationError::engineFailure(musevoice::couldNotConnectText)));
    EXPECT_EQ(f.microphone->starts, 0);
}

TEST(MuseVoiceCaptureTest, TranscriptsThenEndOfSpeechSendQueuedAudioThenTheEndMessage)
{
    MuseVoiceRunFixture f;
    // Ready the moment the microphone starts, so audio is still queued when the end of speech
    // arrives.
    f.microphone->atStart = { QByteArray(2048, '\x01'), QByteArray(2048, '\x02'), QByteArray(2048, '\x03') };
    // Five messages in one go: the handshake, the same partial as text and as binary, one without
    // a transcript, and the final. The two equal partials both appear in the events, so repeats
    // are not filtered and the frame type does not matter.
    f.service.onStart = [](QWebSocket &s) {
        s.sendTextMessage(R"({"sessionId":"s"})");
        s.sendTextMessage(R"({"type":"transcript","transcript":"hel"})");
        s.sendBinaryMessage(R"({"type":"transcript","transcript":"hel"})");
        s.sendTextMessage(R"({"type":"transcript"})");
        s.sendTextMessage(R"({"type":"speechComplete","transcript":"hello"})");
    };
    auto engine = f.engine();
    const auto events = drain(engine->start());
    EXPECT_EQ(events, (QList<DictationEvent>{ DictationEvent::ofPath(VoiceTranscriptionPath::museVoice),
                                              DictationEvent::partial("hel"), DictationEvent::partial("hel"),
                                              DictationEvent::finalText("hello") }));
    // The final text finishes the stream, but the queued audio and the end message still have to
    // go out before the socket closes.
    ASSERT_TRUE(spinUntil([&] { return f.service.closed; }));
    EXPECT_EQ(f.service.closeCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(f.microphone->stops, 1);
    ASSERT_GE(f.service.texts.size(), 2);
    EXPECT_EQ(f.service.texts.last(), R"({"type":"endStream"})");
    EXPECT_FALSE(f.service.texts.first().contains("secret-key") && f.service.audio.isEmpty());
    // Three 1024-frame buffers at 48 kHz: three messages of 512 samples.
    ASSERT_EQ(f.service.audio.size(), 3);
    for (const QByteArray &frame : f.service.audio)
        EXPECT_NEAR(double(frame.size()), 1024.0, 2.0);
}

// On a live run a full queue is fatal: audio with a gap is not passed off as complete, so the run
// closes and reports a connection failure. The frames that were still queued are sent first.
TEST(MuseVoiceCaptureTest, AudioQueueOverflowClosesAsGoingAwayAndReportsTheConnectionFailure)
{
    MuseVoiceRunFixture f;
    // More buffers at once than the queue holds: the network never got a turn.
    for (int i = 0; i < 70; ++i)
        f.microphone->atStart.append(QByteArray(2048, char(i)));
    f.service.onStart = [](QWebSocket &s) { s.sendTextMessage(R"({"sessionId":"s"})"); };
    auto engine = f.engine();
    const auto events = drain(engine->start());
    ASSERT_TRUE(spinUntil([&] { return f.service.closed; }));
    // Ending by speech or by stop() closes with the normal code; this one tells the service that
    // the client gave up.
    EXPECT_EQ(f.service.closeCode, QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_EQ(events.last(), DictationEvent::failure(DictationError::engineFailure(musevoice::connectionFailedText)));
    EXPECT_EQ(f.service.audio.size(), musevoice::frameQueueCapacity) << "what was queued still went out";
    EXPECT_FALSE(f.microphone->running);
}

// The error carries no message of its own, and the run reports the fixed service error text and
// releases the microphone.
TEST(MuseVoiceCaptureTest, ServiceErrorEndsTheRun)
{
    MuseVoiceRunFixture f;
    f.service.onStart = [](QWebSocket &s) {
        s.sendTextMessage(R"({"sessionId":"s"})");
        s.sendTextMessage(R"({"type":"error"})");
    };
    auto engine = f.engine();
    const auto events = drain(engine->start());
    EXPECT_EQ(events.last(), DictationEvent::failure(DictationError::engineFailure(musevoice::serviceErrorText)));
    EXPECT_FALSE(f.microphone->running);
}

// The service speaks in short transcripts: a message of many megabytes is no
// transcript, and is not gathered whole in memory to find that out.
TEST(MuseVoiceCaptureTest, AnOversizedMessageEndsTheRunAsAConnectionFailure)
{
    MuseVoiceRunFixture f;
    f.service.onStart = [](QWebSocket &s) {
        s.sendTextMessage(R"({"sessionId":"s"})");
        // 24 MiB of spaces. The run has to end because of the size, since a short message that is
        // not JSON would just be ignored.
        s.sendBinaryMessage(QByteArray(24 * 1024 * 1024, ' '));
    };
    auto engine = f.engine();
    const DictationStreamRef stream = engine->start();
    // A longer limit than the default, as the data has to cross the loopback socket first.
    ASSERT_TRUE(spinUntil([&] { return stream->isFinished(); }, 15)) << "the run never ended";
    EXPECT_EQ(stream->pending().last(),
              DictationEvent::failure(DictationError::engineFailure(musevoice::connectionFailedText)));
    EXPECT_FALSE(f.microphone->running);
}

TEST(MuseVoiceCaptureTest, StopWhileWaitingForTheHandshakeDeliversNothingMore)
{
    MuseVoiceRunFixture f;
    auto engine = f.engine();
    auto stream = engine->start();
    // onStart is not set, so the service has the start message and stays silent: the run is now
    // waiting for the handshake.
    ASSERT_TRUE(spinUntil([&] { return f.service.texts.size() == 1; }));
    engine->stop();
    // Sent before the loop has turned since stop(), so the service's socket is still open and a
    // valid handshake reaches a run that has ended. It must not open the microphone or add an
    // event.
    f.service.client->sendTextMessage(R"({"sessionId":"s"})");
    ASSERT_TRUE(spinUntil([&] { return f.service.closed; }));
    EXPECT_EQ(f.service.closeCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(drain(stream), QList<DictationEvent>{ DictationEvent::ofPath(VoiceTranscriptionPath::museVoice) });
    EXPECT_EQ(f.microphone->starts, 0);
}

TEST(MuseVoiceCaptureTest, ASecondStartEndsTheFirstStreamAndConnectsAgain)
{
    MuseVoiceRunFixture f;
    auto engine = f.engine();
    auto first = engine->start();
    // Both starts happen without a turn of the event loop, so ending the first stream and putting
    // the path on the second must be done inside start() itself.
    auto second = engine->start();
    EXPECT_TRUE(first->isFinished());
    EXPECT_EQ(second->pending(), QList<DictationEvent>{ DictationEvent::ofPath(VoiceTranscriptionPath::museVoice) });
    // One connection, not two: the first attempt is given up before the service gets to accept it.
    ASSERT_TRUE(spinUntil([&] { return f.service.connections == 1 && f.service.texts.size() == 1; }))
            << f.service.connections << " " << f.service.texts.size();
    engine->stop();
}

// A service that cannot be reached, or answers the upgrade with an HTTP
// error instead of a websocket, fails the run at once: talk has no
// watchdog, and without a failure it would wait for a handshake for good.
TEST(MuseVoiceCaptureTest, AServiceThatRefusesTheWebsocketFailsTheRun)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    // Listening and closing again yields a port on which nothing listens, so connecting to it is
    // refused.
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // Answers whatever it is sent with an HTTP error, keeping the connection.
    QTcpServer plain;
    plain.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        // One newConnection signal can stand for several waiting sockets, so the loop takes them
        // until none is left.
        while (QTcpSocket *s = plain.nextPendingConnection()) {
            s->setParent(&plain);
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                // The socket stays open after this, so the failure has to come from reading the
                // answer and not from a disconnect. With wss the same bytes arrive in place of a
                // TLS reply, which breaks the encrypted handshake.
                s->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
            });
        }
    });
    // Two ways to fail, each over ws and wss. The four take different paths through the socket's
    // error reporting and must end in the same two events.
    const QString origins[] = {
        QStringLiteral("ws://127.0.0.1:%1").arg(closedPort),
        QStringLiteral("wss://127.0.0.1:%1").arg(closedPort),
        QStringLiteral("ws://127.0.0.1:%1").arg(plain.serverPort()),
        QStringLiteral("wss://127.0.0.1:%1").arg(plain.serverPort()),
    };
    auto microphone = std::make_shared<FakeMicrophone::Shared>();
    for (const QString &origin : origins) {
        SCOPED_TRACE(origin.toStdString());
        MuseVoiceCaptureService engine(QStringLiteral("secret-key"), false, origin, FakeMicrophone::factory(microphone));
        const DictationStreamRef stream = engine.start();
        ASSERT_TRUE(spinUntil([&] { return stream->isFinished(); })) << "the run never ended";
        EXPECT_EQ(stream->pending(),
                  (QList<DictationEvent>{ DictationEvent::ofPath(VoiceTranscriptionPath::museVoice),
                                          DictationEvent::failure(DictationError::engineFailure(musevoice::connectionFailedText)) }));
        // The microphone state is shared by the four runs, so the count stays 0 only if none of
        // them opened it.
        EXPECT_EQ(microphone->starts, 0);
    }
}

} // namespace
} // namespace corvel::test
