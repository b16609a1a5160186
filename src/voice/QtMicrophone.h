#pragma once

#include "voice/AudioCapture.h"

#include <QtCore/QPointer>

#include <memory>

class QAudioSource;
class QIODevice;

namespace corvel {

/**
 * The default audio input through Qt Multimedia (PulseAudio or PipeWire
 * here). Echo reduction means an echo-cancelling input (the sound server's
 * echo canceller shows as an input of its own); where none exists the
 * default input is used and cancelsEcho() says so.
 */
class QtMicrophone final : public AudioCaptureSource
{
public:
    // noFormatText: the engine's sentence for an input without a usable format.
    explicit QtMicrophone(QString noFormatText);
    ~QtMicrophone() override;

    void start(bool voiceProcessingRequired, Sink sink) override;
    void stop() override;
    bool cancelsEcho() const override { return m_cancelsEcho; }

    static AudioCaptureFactory factory(const QString &noFormatText);

private:
    QString m_noFormatText;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_io;
    bool m_cancelsEcho = false;
};

} // namespace corvel
