/*
 * Builds and reads the JSON messages of the realtime transcription service, checks the configured
 * origin, and queues audio between the microphone and the sender. A connection sends the start
 * message, waits for a reply that passes the handshake check, and from then on reads messages
 * through the event parser. Replies that do not fit the expected shape yield an empty result
 * instead of an exception.
 */
#include "voice/MuseVoiceProtocol.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtNetwork/QHostAddress>

namespace corvel::musevoice {

QByteArray startMessage(const QString &apiKey)
{
    QJsonObject authorization{ { QStringLiteral("accessToken"), QStringLiteral("Bearer ") + apiKey } };
    // The binary audio frames carry no format of their own, so the encoding named here has to
    // match what the run's converter produces.
    QJsonObject message{
        { QStringLiteral("authorization"), authorization },
        { QStringLiteral("audioEncoding"), QStringLiteral("PCM_24KHZ") },
        { QStringLiteral("model"), QStringLiteral("muse-voice-transcribe-1.0") },
        { QStringLiteral("mode"), QStringLiteral("ENDPOINTING") },
        { QStringLiteral("partialMode"), QStringLiteral("CUMULATIVE") },
        { QStringLiteral("emitAudioProgress"), false },
        { QStringLiteral("keywords"),
          QJsonArray{ QStringLiteral("Corvel"), QStringLiteral("Muse Code"), QStringLiteral("Qt Quick"),
                      QStringLiteral("Qt Creator") } },
    };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray endStreamMessage()
{
    return QByteArrayLiteral("{\"type\":\"endStream\"}");
}

std::optional<QJsonObject> json(const QByteArray &message)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool isHandshake(const QByteArray &message)
{
    const auto object = json(message);
    return object && object->value(QStringLiteral("sessionId")).isString();
}

std::optional<ServerEvent> parse(const QByteArray &message)
{
    const auto object = json(message);
    if (!object)
        return std::nullopt;
    const QJsonValue type = object->value(QStringLiteral("type"));
    if (!type.isString())
        return std::nullopt;
    const QJsonValue transcript = object->value(QStringLiteral("transcript"));
    // Checked before the transcript, because an error message may come without one and must still
    // be reported.
    if (type.toString() == QLatin1String("error"))
        return ServerEvent{ ServerEvent::Kind::error, {} };
    if (!transcript.isString())
        return std::nullopt;
    if (type.toString() == QLatin1String("transcript"))
        return ServerEvent{ ServerEvent::Kind::transcript, transcript.toString() };
    if (type.toString() == QLatin1String("speechComplete"))
        return ServerEvent{ ServerEvent::Kind::speechComplete, transcript.toString() };
    return std::nullopt;
}

std::optional<QUrl> endpoint(const QString &origin)
{
    QUrl url(origin.trimmed(), QUrl::StrictMode);
    // Only scheme, host, port and path may be configured; credentials, a query or a fragment
    // reject the origin.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("ws")) {
        // A host name does not parse as an address and so is not loopback, which is why localhost
        // is compared by name.
        const QHostAddress address(url.host());
        if (!(address.isLoopback() || url.host() == QLatin1String("localhost")))
            return std::nullopt;
    } else if (scheme != QLatin1String("wss")) {
        return std::nullopt;
    }
    QString path = url.path();
    // Trailing slashes go before the fixed path is appended: "/base//" becomes "/base", and a lone
    // "/" becomes empty.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + endpointPath);
    return url;
}

// False means that audio was lost, not that this frame was refused: a full queue drops its oldest
// frame and still takes the new one. With a capacity of 3 holding a, b, c, offering d leaves b, c,
// d and returns false. After finish() the frame is discarded but the result is true, so the caller
// sees no overflow.
bool FrameQueue::offer(QByteArray frame)
{
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return true;
    bool dropped = false;
    if (qsizetype(m_frames.size()) >= m_capacity) {
        m_frames.pop_front();
        dropped = true;
    }
    m_frames.push_back(std::move(frame));
    return !dropped;
}

// An empty result may mean a queue that is only empty for now; the sender asks isFinished() to
// tell that from the end of the audio.
std::optional<QByteArray> FrameQueue::take()
{
    std::lock_guard lock(m_mutex);
    if (m_frames.empty())
        return std::nullopt;
    QByteArray frame = std::move(m_frames.front());
    m_frames.pop_front();
    return frame;
}

// Bars new frames only; those already queued can still be taken.
void FrameQueue::finish()
{
    std::lock_guard lock(m_mutex);
    m_finished = true;
}

bool FrameQueue::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

qsizetype FrameQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_frames.size());
}

} // namespace corvel::musevoice
