#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace corvel::musevoice {

// The service's audio: signed 16-bit little-endian mono at this rate.
inline constexpr int sampleRate = 24000;
inline constexpr int tapFrames = 1024;
inline constexpr qsizetype frameQueueCapacity = 64;
inline const QString endpointPath = QStringLiteral("/v1/asr/realtime");

// The first message a run sends: the key travels in it, never in the address.
QByteArray startMessage(const QString &apiKey);
QByteArray endStreamMessage();

// A received message as a JSON object, or none.
std::optional<QJsonObject> json(const QByteArray &message);
bool isHandshake(const QByteArray &message);

struct ServerEvent
{
    enum class Kind { transcript, speechComplete, error };
    Kind kind;
    QString text;
    friend bool operator==(const ServerEvent &, const ServerEvent &) = default;
};
std::optional<ServerEvent> parse(const QByteArray &message);

// The realtime endpoint below a service origin: "wss" anywhere, plain "ws"
// only to this computer (the stand-ins of tests and local relays). None when
// the origin is not usable.
std::optional<QUrl> endpoint(const QString &origin);

/**
 * The bounded hand-over of converted audio from the microphone to the
 * network: at most `capacity` buffers wait. Offering one more discards the
 * oldest waiting buffer, keeps the new one and reports the drop. Safe from
 * any thread.
 */
class FrameQueue
{
public:
    explicit FrameQueue(qsizetype capacity = frameQueueCapacity) : m_capacity(capacity) { }

    // False when a buffer had to be dropped.
    bool offer(QByteArray frame);
    std::optional<QByteArray> take();
    void finish();
    bool isFinished() const;
    qsizetype size() const;

private:
    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_frames;
    qsizetype m_capacity;
    bool m_finished = false;
};

} // namespace corvel::musevoice
