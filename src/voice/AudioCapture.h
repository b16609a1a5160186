#pragma once

#include "voice/Dictation.h"
#include "voice/VoiceDevices.h"

#include <QtCore/QByteArray>

#include <functional>
#include <memory>
#include <optional>

namespace corvel {

/**
 * A microphone: start() hands every buffer the device gives, in the device's
 * own format, to the sink on the thread that owns the source (the main
 * thread); stop() ends the delivery at once. Stopping twice does nothing.
 *
 * With echo reduction asked for (talk), start() takes an echo-cancelling
 * input where the sound server offers one; cancelsEcho() then tells whether
 * it got one. start() throws DictationFailure with the capture texts of the
 * engine that asked.
 */
class AudioCaptureSource
{
public:
    using Sink = std::function<void(const QByteArray &samples, const AudioSampleFormat &format)>;
    virtual ~AudioCaptureSource() = default;
    virtual void start(bool voiceProcessingRequired, Sink sink) = 0;
    virtual void stop() = 0;
    virtual bool cancelsEcho() const = 0;
};

using AudioCaptureFactory = std::function<std::unique_ptr<AudioCaptureSource>()>;

/**
 * Half-duplex listening for talk on an input that does not cancel echo:
 * while a reply is spoken the input passes silence instead of what it hears,
 * so the recognizer never takes the reply for the user. An input that cancels
 * echo is never held. The engines keep one across their runs.
 */
class InputHold
{
public:
    // Asks for the hold (a reply is being spoken) or lifts it; answers
    // whether the input is held now.
    bool set(bool held)
    {
        m_held = held;
        return heldNow();
    }
    void noteStarted(const AudioCaptureSource &source) { m_cancelsEcho = source.cancelsEcho(); }
    bool heldNow() const { return m_held && m_cancelsEcho == false; }
    // The samples, or silence of the same length and format while held.
    QByteArray pass(const QByteArray &samples) const { return heldNow() ? QByteArray(samples.size(), '\0') : samples; }

private:
    bool m_held = false;
    // Unknown until an input has started.
    std::optional<bool> m_cancelsEcho;
};

/**
 * Converts microphone buffers to signed 16-bit little-endian mono samples at
 * a fixed rate, keeping its position between buffers so a stream of buffers
 * resamples without seams.
 */
class PcmMonoConverter
{
public:
    explicit PcmMonoConverter(int targetRate) : m_targetRate(targetRate) { }

    // Frames of output room one input buffer needs: frames × target ÷ rate
    // + 64, fraction dropped.
    static quint32 outputCapacity(qint64 frames, int sampleRate, int targetRate);

    QByteArray convert(const QByteArray &samples, const AudioSampleFormat &format);

private:
    int m_targetRate;
    double m_position = 0; // in input frames, relative to the next buffer's first frame
    float m_last = 0;
    bool m_hasLast = false;
};

} // namespace corvel
