#pragma once

#include "voice/AudioCapture.h"
#include "voice/Dictation.h"
#include "voice/MuseVoiceProtocol.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <memory>

class QWebSocket;

namespace corvel {

class MuseVoiceRun;

/**
 * The realtime recognition engine: streams the microphone to the Muse Voice
 * service over a websocket and turns its transcript messages into capture
 * events. One run is one connection and one utterance; it never reconnects,
 * retries or times out by itself.
 *
 * Main thread only. The service origin is a setting (scheme "wss", or "ws"
 * to this computer).
 */
class MuseVoiceCaptureService : public QObject, public SpeechCapturing
{
    Q_OBJECT
public:
    MuseVoiceCaptureService(QString apiKey, bool voiceProcessingForTalk, QString serviceOrigin,
                            AudioCaptureFactory microphone, QObject *parent = nullptr);
    ~MuseVoiceCaptureService() override;

    DictationStreamRef start() override;
    void stop() override;
    bool holdInput(bool held) override { return m_hold.set(held); }

    const QString &apiKey() const { return m_apiKey; }
    bool voiceProcessingForTalk() const { return m_voiceProcessingForTalk; }
    qint64 generation() const { return m_generation; }

private:
    friend class MuseVoiceRun;
    void runEnded(MuseVoiceRun *run);

    QString m_apiKey;
    bool m_voiceProcessingForTalk;
    InputHold m_hold;
    QString m_serviceOrigin;
    AudioCaptureFactory m_microphone;
    qint64 m_generation = 0;
    QPointer<MuseVoiceRun> m_run;
    DictationStreamRef m_stream;
};

// The failure texts of the realtime engine.
namespace musevoice {
inline const QString missingKeyText = QStringLiteral("Muse Voice needs a Meta Model API key. Add one in Settings → Voice.");
inline const QString invalidEndpointText = QStringLiteral("Muse Voice endpoint is invalid.");
inline const QString couldNotConnectText
        = QStringLiteral("Muse Voice could not connect. Check the Model API key and network access.");
inline const QString serviceErrorText = QStringLiteral("Muse Voice stopped transcribing. Check your connection and retry.");
inline const QString connectionFailedText
        = QStringLiteral("Muse Voice connection or microphone capture failed. Check the key, microphone, and network.");
inline const QString noMicrophoneFormatText = QStringLiteral("No compatible microphone format.");
// Far past any transcript the service sends.
inline constexpr quint64 maxIncomingMessageBytes = 1024 * 1024;
} // namespace musevoice

} // namespace corvel
