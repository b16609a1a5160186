#pragma once

#include "voice/ElevenLabsSpeechSpeaker.h"

#include <QtCore/QBuffer>
#include <QtMultimedia/QAudioFormat>

#include <memory>
#include <optional>

class QAudioSink;

namespace corvel {

// Decoded MP3: interleaved signed 16-bit samples and their layout.
struct DecodedPcm
{
    QByteArray samples;
    int sampleRate = 0;
    int channels = 0;
};

// Decodes a whole MP3 clip in memory; none when it holds no audio.
std::optional<DecodedPcm> decodeMp3(const QByteArray &mp3);

// One MP3 clip played to the default audio output.
class Mp3ClipPlayer final : public ElevenLabsAudioPlayer
{
public:
    // Throws when the data is not MP3 audio.
    explicit Mp3ClipPlayer(const QByteArray &mp3);
    ~Mp3ClipPlayer() override;

    bool isPlaying() const override;
    bool play() override;
    void stop() override;

private:
    DecodedPcm m_pcm;
    QBuffer m_buffer;
    std::unique_ptr<QAudioSink> m_sink;
    bool m_started = false;
};

} // namespace corvel
