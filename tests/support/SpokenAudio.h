/*
 * Turns words into PCM by running espeak-ng into a temporary WAV file, then plays the samples back
 * as a capture source. The audio from speak() is handed to a RecordedMicrophone, whose timer
 * passes it to the sink in chunks. That timer needs a running event loop on the thread that calls
 * start().
 */
#pragma once

#include "support/TestSupport.h"
#include "voice/AudioCapture.h"

#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"

#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>

#include <memory>
#include <optional>

namespace corvel::test {

// Speech as espeak-ng says it: 16-bit mono PCM and its rate.
struct SpokenAudio
{
    QByteArray samples;
    int rate = 0;
};

// Empty when espeak-ng fails, or when its file can't be opened or has no samples after the header.
inline std::optional<SpokenAudio> speak(const QString &words)
{
    const QString folder = PrivateTemp::makeFolder(QStringLiteral("corvel-voice-test-"));
    const QString wav = folder + QStringLiteral("/spoken.wav");
    const RunResult result = run({ QStringLiteral("espeak-ng"), QStringLiteral("-w"), wav, words });
    QFile file(wav);
    std::optional<SpokenAudio> audio;
    if (result.status == 0 && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // A plain RIFF header: the rate at 24, the samples after the "data" chunk.
        const qsizetype data = bytes.indexOf("data");
        // The size check also covers the four rate bytes read at 24; adding 8 skips the "data" tag
        // and its 32-bit length.
        if (bytes.size() > 44 && data > 0)
            audio = SpokenAudio{ bytes.mid(data + 8), int(qFromLittleEndian<quint32>(bytes.constData() + 24)) };
    }
    files::removeAll(folder);
    return audio;
}

// A microphone that plays recorded samples, a buffer every few milliseconds,
// then silence.
class RecordedMicrophone : public AudioCaptureSource
{
public:
    explicit RecordedMicrophone(SpokenAudio audio, std::shared_ptr<bool> listening = {})
        : m_audio(std::move(audio)), m_listening(std::move(listening))
    {
    }
    void start(bool, Sink sink) override
    {
        if (m_listening)
            *m_listening = true;
        m_timer = std::make_unique<QTimer>();
        QObject::connect(m_timer.get(), &QTimer::timeout, [this, sink] {
            // In bytes: 1024 samples of two bytes, so at 16000 Hz a chunk holds 64 ms but is sent
            // every 5 ms, faster than real time.
            const qsizetype chunk = 1024 * 2;
            // The last recorded chunk may be shorter than the rest; it is not padded.
            QByteArray buffer = m_offset < m_audio.samples.size() ? m_audio.samples.mid(m_offset, chunk) : QByteArray(chunk, '\0');
            m_offset += chunk;
            sink(buffer, AudioSampleFormat{ m_audio.rate, 1, AudioSampleFormat::Sample::int16 });
        });
        m_timer->start(5);
    }
    void stop() override
    {
        if (m_listening)
            *m_listening = false;
        if (m_timer)
            m_timer->stop();
    }
    bool cancelsEcho() const override { return false; }

private:
    SpokenAudio m_audio;
    std::shared_ptr<bool> m_listening;
    std::unique_ptr<QTimer> m_timer;
    // Never reset, so a start() after stop() carries on where playback left off.
    qsizetype m_offset = 0;
};

} // namespace corvel::test
