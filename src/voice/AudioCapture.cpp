/*
 * Mixes interleaved device samples down to mono and resamples them to 16-bit little-endian by
 * linear interpolation. The read position and last mono frame of one buffer carry over to the
 * next, so the buffers of a stream must be converted in order by the same converter.
 */
#include "voice/AudioCapture.h"

#include <QtCore/QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace corvel {

quint32 PcmMonoConverter::outputCapacity(qint64 frames, int sampleRate, int targetRate)
{
    if (sampleRate <= 0)
        return 64;
    // For 480 frames from 48000 to 16000 Hz this gives 160 + 64 = 224.
    return quint32(frames * qint64(targetRate) / qint64(sampleRate) + 64);
}

namespace {

float pcmSampleAt(const char *data, AudioSampleFormat::Sample sample, qsizetype index)
{
    switch (sample) {
    case AudioSampleFormat::Sample::int16:
        // Maps -32768 to -1.0 and 32767 to just below 1.0.
        return qFromLittleEndian<qint16>(data + index * 2) / 32768.0f;
    case AudioSampleFormat::Sample::int32:
        return float(qFromLittleEndian<qint32>(data + index * 4) / 2147483648.0);
    case AudioSampleFormat::Sample::float32: {
        float f;
        // Copied bytewise because the buffer need not be aligned for a float.
        std::memcpy(&f, data + index * 4, 4);
        return f;
    }
    }
    return 0;
}

} // namespace

QByteArray PcmMonoConverter::convert(const QByteArray &samples, const AudioSampleFormat &format)
{
    if (!format.isUsable())
        return {};
    const qsizetype frames = samples.size() / format.bytesPerFrame();
    if (frames == 0)
        return {};
    std::vector<float> mono(static_cast<size_t>(frames));
    for (qsizetype f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < format.channels; ++c)
            sum += pcmSampleAt(samples.constData(), format.sample, f * format.channels + c);
        mono[size_t(f)] = sum / float(format.channels);
    }

    // Linear interpolation between neighbouring input frames; the frame
    // before this buffer's first is the last one of the previous buffer.
    const double ratio = double(format.sampleRate) / double(m_targetRate);
    QByteArray out;
    out.reserve(qsizetype(outputCapacity(frames, format.sampleRate, m_targetRate)) * 2);
    auto at = [&](qsizetype i) -> float {
        if (i < 0)
            return m_hasLast ? m_last : mono.front();
        return mono[size_t(std::min<qsizetype>(i, frames - 1))];
    };
    double pos = m_position;
    while (pos <= double(frames - 1)) {
        const qsizetype i = qsizetype(std::floor(pos));
        const double frac = pos - double(i);
        const float value = float(at(i) * (1.0 - frac) + at(i + 1) * frac);
        // Float input may exceed full scale: 1.5 would become about 49151, which does not fit, and
        // is held at 32767.
        const qint16 s = qint16(std::clamp(std::lround(value * 32767.0f), -32768L, 32767L));
        char bytes[2];
        qToLittleEndian<qint16>(s, bytes);
        out.append(bytes, 2);
        pos += ratio;
    }
    // Four frames at ratio 3 give outputs at 0 and 3; pos ends at 6, so the next buffer starts at
    // 2. A value between -1 and 0 makes the next call blend m_last with its first frame.
    m_position = pos - double(frames);
    m_last = mono.back();
    m_hasLast = true;
    return out;
}

} // namespace corvel
