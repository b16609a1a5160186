/*
 * Turns a whole MP3 clip into 16-bit PCM in memory and plays it through a Qt audio sink. Decoding
 * happens in the constructor, so bad data throws there and playback only ever sees finished
 * samples. Starting playback opens a buffer over those samples and lets the sink pull from it, so
 * whether the clip still sounds is read from the sink's state together with the buffer's position.
 */
#include "voice/Mp3ClipPlayer.h"

#include "core/util/Errors.h"

#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioSink>
#include <QtMultimedia/QMediaDevices>

#include <mpg123.h>

#include <mutex>

namespace corvel {

std::optional<DecodedPcm> decodeMp3(const QByteArray &mp3)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    mpg123_handle *handle = mpg123_new(nullptr, &error);
    if (!handle)
        return std::nullopt;
    std::unique_ptr<mpg123_handle, void (*)(mpg123_handle *)> owner(handle, [](mpg123_handle *h) {
        mpg123_close(h);
        mpg123_delete(h);
    });
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle);
    // With every format cleared first, the decoder can only output signed 16-bit at these rates,
    // which is what play() tells the sink to expect.
    for (long rate : { 8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L })
        mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle) != MPG123_OK)
        return std::nullopt;

    DecodedPcm pcm;
    QByteArray chunk(65536, Qt::Uninitialized);
    size_t done = 0;
    int status = mpg123_decode(handle, reinterpret_cast<const unsigned char *>(mp3.constData()), size_t(mp3.size()),
                               reinterpret_cast<unsigned char *>(chunk.data()), size_t(chunk.size()), &done);
    // The first call handed over all the input, so later passes feed nothing and only drain
    // output. One second of 44100 Hz stereo is 176400 bytes and needs at least three 65536-byte
    // chunks. MPG123_NEED_MORE therefore means the clip is used up, and after an error the samples
    // decoded so far are kept.
    for (;;) {
        if (status == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle, &rate, &channels, &encoding);
            pcm.sampleRate = int(rate);
            pcm.channels = channels;
        }
        pcm.samples.append(chunk.constData(), qsizetype(done));
        if (status == MPG123_ERR || status == MPG123_NEED_MORE || status == MPG123_DONE)
            break;
        status = mpg123_decode(handle, nullptr, 0, reinterpret_cast<unsigned char *>(chunk.data()), size_t(chunk.size()), &done);
    }
    if (pcm.samples.isEmpty() || pcm.sampleRate <= 0 || pcm.channels <= 0)
        return std::nullopt;
    return pcm;
}

Mp3ClipPlayer::Mp3ClipPlayer(const QByteArray &mp3)
{
    auto decoded = decodeMp3(mp3);
    if (!decoded)
        throw Error(QStringLiteral("The audio is not MP3."));
    m_pcm = std::move(*decoded);
    // QBuffer takes new data only while closed, so this has to precede the open in play().
    m_buffer.setData(m_pcm.samples);
}

Mp3ClipPlayer::~Mp3ClipPlayer()
{
    stop();
}

bool Mp3ClipPlayer::play()
{
    QAudioFormat format;
    format.setSampleRate(m_pcm.sampleRate);
    format.setChannelCount(m_pcm.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(format))
        return false;
    m_sink = std::make_unique<QAudioSink>(device, format);
    if (!m_buffer.open(QIODevice::ReadOnly))
        return false;
    m_sink->start(&m_buffer);
    // start() returns nothing, so a refusal by the device shows only in error().
    m_started = m_sink->error() == QAudio::NoError;
    return m_started;
}

bool Mp3ClipPlayer::isPlaying() const
{
    if (!m_sink || !m_started)
        return false;
    // An underrun is just a late refill and does not count as the end of the clip.
    if (m_sink->error() != QAudio::NoError && m_sink->error() != QAudio::UnderrunError)
        return false;
    // The sink goes idle once the buffer is drained.
    return m_sink->state() == QAudio::ActiveState || (m_sink->state() == QAudio::IdleState && !m_buffer.atEnd());
}

void Mp3ClipPlayer::stop()
{
    if (m_sink)
        m_sink->stop();
    m_started = false;
}

ElevenLabsAudioPlayback::MakePlayer ElevenLabsAudioPlayback::defaultMakePlayer()
{
    return [](const QByteArray &mp3) -> std::unique_ptr<ElevenLabsAudioPlayer> { return std::make_unique<Mp3ClipPlayer>(mp3); };
}

} // namespace corvel
