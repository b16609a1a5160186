#pragma once

#include "voice/Dictation.h"

#include <QtCore/QByteArray>

#include <functional>
#include <memory>

namespace corvel {

// The layout of raw microphone samples as the device delivers them.
struct AudioSampleFormat
{
    enum class Sample { int16, int32, float32 };
    int sampleRate = 0;
    int channels = 0;
    Sample sample = Sample::int16;

    bool isUsable() const { return sampleRate > 0 && channels > 0; }
    int bytesPerFrame() const { return channels * (sample == Sample::int16 ? 2 : 4); }
};

/**
 * A microphone: start() hands every buffer the device gives, in the device's
 * own format, to the sink on the thread that owns the source (the main
 * thread); stop() ends the delivery at once. Stopping twice does nothing.
 *
 * start() throws DictationFailure: engineFailure with the echo-reduction text
 * when echo reduction is required and the device cannot do it, and the
 * capture texts of the engine that asked for anything else.
 */
class AudioCaptureSource
{
public:
    using Sink = std::function<void(const QByteArray &samples, const AudioSampleFormat &format)>;
    virtual ~AudioCaptureSource() = default;
    virtual void start(bool voiceProcessingRequired, Sink sink) = 0;
    virtual void stop() = 0;
};

using AudioCaptureFactory = std::function<std::unique_ptr<AudioCaptureSource>()>;

inline const QString echoReductionRefusedText = QStringLiteral(
        "Talk could not enable microphone echo reduction on this audio device. Try another input device or use dictation.");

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
