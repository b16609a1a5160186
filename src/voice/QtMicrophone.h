#pragma once

#include "voice/AudioCapture.h"

#include <QtCore/QPointer>

#include <memory>

class QAudioSource;
class QIODevice;

namespace corvel {

/**
 * The default audio input through Qt Multimedia (PulseAudio or PipeWire
 * here). Echo reduction means an echo-cancelling input: when it is required
 * and the sound server offers none, start() refuses with the talk text.
 */
class QtMicrophone final : public AudioCaptureSource
{
public:
    // noFormatText: the engine's sentence for an input without a usable format.
    explicit QtMicrophone(QString noFormatText);
    ~QtMicrophone() override;

    void start(bool voiceProcessingRequired, Sink sink) override;
    void stop() override;

    static AudioCaptureFactory factory(const QString &noFormatText);

private:
    QString m_noFormatText;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_io;
};

} // namespace corvel
