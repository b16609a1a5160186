#pragma once

#include "voice/AudioCapture.h"

#include <memory>

namespace corvel {

class MicrophoneDevice;

/**
 * The default audio input through the voice module's Qt Multimedia
 * (PulseAudio or PipeWire here), which is loaded at the first start(). Echo
 * reduction means an echo-cancelling input (the sound server's echo
 * canceller shows as an input of its own); where none exists the default
 * input is used and cancelsEcho() says so.
 */
class QtMicrophone final : public AudioCaptureSource
{
public:
    // noFormatText: the engine's sentence for an input without a usable format.
    explicit QtMicrophone(QString noFormatText);
    ~QtMicrophone() override;

    void start(bool voiceProcessingRequired, Sink sink) override;
    void stop() override;
    bool cancelsEcho() const override;

    static AudioCaptureFactory factory(const QString &noFormatText);

private:
    QString m_noFormatText;
    std::unique_ptr<MicrophoneDevice> m_device;
};

} // namespace corvel
