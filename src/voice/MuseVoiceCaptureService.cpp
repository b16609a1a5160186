#include "voice/MuseVoiceCaptureService.h"

#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtWebSockets/QWebSocket>

#include <vector>

namespace corvel {

Q_LOGGING_CATEGORY(lcMuseVoice, "dev.corvel.Corvel.voice")

/**
 * One run: key test, connection and handshake, streaming audio while
 * receiving transcripts, then the end of speech, a failure or a stop. Owns
 * its socket, microphone, frame queue and sender; none outlives it.
 */
class MuseVoiceRun : public QObject
{
public:
    MuseVoiceRun(MuseVoiceCaptureService *service, DictationStreamRef stream)
        : QObject(service), m_service(service), m_stream(std::move(stream))
    {
    }

    void begin();
    // stop() of the service: nothing more is delivered, the connection
    // closes normally.
    void abort();

private:
    enum class Phase { connecting, handshake, streaming, draining, ended };

    void onConnected();
    void onMessage(const QByteArray &message);
    void onDisconnected();
    void fail(const QString &text);
    void startMicrophone();
    void onSamples(const QByteArray &samples, const AudioSampleFormat &format);
    void pumpSender();
    void schedulePump();
    void stopMicrophone();
    void end(bool closeSocket);

    MuseVoiceCaptureService *m_service;
    DictationStreamRef m_stream;
    Phase m_phase = Phase::connecting;
    QWebSocket *m_socket = nullptr;
    std::unique_ptr<AudioCaptureSource> m_microphone;
    std::vector<std::unique_ptr<AudioCaptureSource>> m_retiredMicrophones;
    PcmMonoConverter m_converter{ musevoice::sampleRate };
    musevoice::FrameQueue m_frames;
    bool m_framesDropped = false;
    bool m_sendInFlight = false;
    bool m_senderEnded = false;
    bool m_pumpScheduled = false;
};

void MuseVoiceRun::begin()
{
    // A run stopped before it began stays ended.
    if (m_phase == Phase::ended)
        return;
    if (m_service->m_apiKey.trimmed().isEmpty()) {
        m_stream->deliver(DictationEvent::failure(DictationError::engineFailure(musevoice::missingKeyText)));
        end(false);
        return;
    }
    const auto url = musevoice::endpoint(m_service->m_serviceOrigin);
    if (!url) {
        m_stream->deliver(DictationEvent::failure(DictationError::engineFailure(musevoice::invalidEndpointText)));
        end(false);
        return;
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // The service answers in short JSON messages. Left to itself the socket
    // would gather a message of up to two gigabytes before handing it over;
    // one past this bound closes the connection instead, as a failure.
    m_socket->setMaxAllowedIncomingFrameSize(musevoice::maxIncomingMessageBytes);
    m_socket->setMaxAllowedIncomingMessageSize(musevoice::maxIncomingMessageBytes);
    connect(m_socket, &QWebSocket::connected, this, &MuseVoiceRun::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &MuseVoiceRun::onDisconnected);
    // A refused upgrade (an HTTP error in place of the websocket) or a
    // failed TLS handshake leaves the socket open and never disconnects:
    // the error is the only word of it.
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &MuseVoiceRun::onDisconnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &message) { onMessage(message.toUtf8()); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &MuseVoiceRun::onMessage);
    // The socket may report the write from inside the send itself: the next
    // buffer goes from the event loop, never from within that call.
    connect(m_socket, &QWebSocket::bytesWritten, this, [this] {
        m_sendInFlight = false;
        schedulePump();
    });
    m_socket->open(*url);
}

void MuseVoiceRun::onConnected()
{
    if (m_phase != Phase::connecting)
        return;
    m_phase = Phase::handshake;
    const QByteArray start = musevoice::startMessage(m_service->m_apiKey);
    if (m_socket->sendTextMessage(QString::fromUtf8(start)) <= 0)
        fail(musevoice::connectionFailedText);
}

void MuseVoiceRun::onMessage(const QByteArray &message)
{
    if (m_phase == Phase::handshake) {
        if (!musevoice::isHandshake(message)) {
            fail(musevoice::couldNotConnectText);
            return;
        }
        m_phase = Phase::streaming;
        startMicrophone();
        return;
    }
    if (m_phase != Phase::streaming)
        return;
    const auto event = musevoice::parse(message);
    if (!event)
        return;
    switch (event->kind) {
    case musevoice::ServerEvent::Kind::transcript:
        m_stream->deliver(DictationEvent::partial(event->text));
        break;
    case musevoice::ServerEvent::Kind::speechComplete:
        m_stream->deliver(DictationEvent::finalText(event->text));
        // The queued audio still goes out, then the end message.
        m_phase = Phase::draining;
        stopMicrophone();
        m_frames.finish();
        pumpSender();
        break;
    case musevoice::ServerEvent::Kind::error:
        fail(musevoice::serviceErrorText);
        break;
    }
}

void MuseVoiceRun::onDisconnected()
{
    if (m_phase == Phase::ended)
        return;
    // A connection that ends before the end of speech is a failure, also
    // when the sender closed it because audio was lost.
    fail(musevoice::connectionFailedText);
}

void MuseVoiceRun::fail(const QString &text)
{
    if (m_phase == Phase::ended)
        return;
    m_stream->deliver(DictationEvent::failure(DictationError::engineFailure(text)));
    end(true);
}

void MuseVoiceRun::startMicrophone()
{
    try {
        m_microphone = m_service->m_microphone ? m_service->m_microphone() : nullptr;
        if (!m_microphone)
            throw DictationFailure(DictationError::engineFailure(musevoice::noMicrophoneFormatText));
        m_microphone->start(m_service->m_voiceProcessingForTalk, [this](const QByteArray &samples, const AudioSampleFormat &format) {
            onSamples(m_service->m_hold.pass(samples), format);
        });
        // Starting may already have delivered enough to stop the microphone.
        if (m_microphone)
            m_service->m_hold.noteStarted(*m_microphone);
    } catch (const DictationFailure &failure) {
        m_microphone.reset();
        fail(failure.error().text);
    } catch (...) {
        m_microphone.reset();
        fail(musevoice::connectionFailedText);
    }
}

void MuseVoiceRun::onSamples(const QByteArray &samples, const AudioSampleFormat &format)
{
    if (m_phase != Phase::streaming || m_framesDropped)
        return;
    if (!format.isUsable())
        return;
    QByteArray converted = m_converter.convert(samples, format);
    if (converted.isEmpty())
        return;
    if (!m_frames.offer(std::move(converted))) {
        // The network fell behind by a whole queue: stop listening, send what
        // is queued and close as going away rather than buffer further.
        qCWarning(lcMuseVoice) << "realtime audio queue overflowed; closing the connection";
        m_framesDropped = true;
        stopMicrophone();
        m_frames.finish();
    }
    schedulePump();
}

void MuseVoiceRun::schedulePump()
{
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_pumpScheduled = false;
        pumpSender();
    });
}

void MuseVoiceRun::pumpSender()
{
    if (m_senderEnded || !m_socket || m_sendInFlight || m_phase == Phase::ended)
        return;
    if (auto frame = m_frames.take()) {
        m_sendInFlight = true;
        const qint64 sent = m_socket->sendBinaryMessage(*frame);
        if (sent != frame->size()) {
            m_senderEnded = true;
            m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        }
        return;
    }
    if (!m_frames.isFinished())
        return;
    m_senderEnded = true;
    if (m_framesDropped) {
        m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        return;
    }
    if (m_phase == Phase::draining) {
        m_socket->sendTextMessage(QString::fromUtf8(musevoice::endStreamMessage()));
        end(true);
    }
}

void MuseVoiceRun::stopMicrophone()
{
    // Stopping may come from inside the microphone's own delivery: the object
    // stays until the run goes.
    if (m_microphone) {
        m_microphone->stop();
        m_retiredMicrophones.push_back(std::move(m_microphone));
    }
}

void MuseVoiceRun::abort()
{
    if (m_phase == Phase::ended)
        return;
    m_stream->finish();
    end(true);
}

void MuseVoiceRun::end(bool closeSocket)
{
    if (m_phase == Phase::ended)
        return;
    m_phase = Phase::ended;
    stopMicrophone();
    m_frames.finish();
    if (QWebSocket *socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        // The socket outlives the run until its closing handshake is out, so
        // the close frame is not lost with it.
        socket->setParent(nullptr);
        if (closeSocket && socket->state() == QAbstractSocket::ConnectedState) {
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(5000, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodeNormal);
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    m_stream->finish();
    m_service->runEnded(this);
    deleteLater();
}

MuseVoiceCaptureService::MuseVoiceCaptureService(QString apiKey, bool voiceProcessingForTalk, QString serviceOrigin,
                                                 AudioCaptureFactory microphone, QObject *parent)
    : QObject(parent),
      m_apiKey(std::move(apiKey)),
      m_voiceProcessingForTalk(voiceProcessingForTalk),
      m_serviceOrigin(std::move(serviceOrigin)),
      m_microphone(std::move(microphone))
{
}

MuseVoiceCaptureService::~MuseVoiceCaptureService()
{
    stop();
}

DictationStreamRef MuseVoiceCaptureService::start()
{
    stop();
    ++m_generation;
    m_stream = std::make_shared<DictationStream>();
    m_stream->deliver(DictationEvent::ofPath(VoiceTranscriptionPath::museVoice));
    auto *run = new MuseVoiceRun(this, m_stream);
    m_run = run;
    // The stream is handed out before anything of the run happens.
    QTimer::singleShot(0, run, [run] { run->begin(); });
    return m_stream;
}

void MuseVoiceCaptureService::stop()
{
    ++m_generation;
    if (m_run)
        m_run->abort();
    m_run = nullptr;
    if (m_stream)
        m_stream->finish();
    m_stream.reset();
}

void MuseVoiceCaptureService::runEnded(MuseVoiceRun *run)
{
    if (m_run == run) {
        m_run = nullptr;
        m_stream.reset();
    }
}

} // namespace corvel
