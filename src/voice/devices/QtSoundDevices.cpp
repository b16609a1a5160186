/*
 * Captures microphone samples into a callback and plays MP3 clips, both through Qt Multimedia. The
 * capture side picks an input, settles on a sample format it can describe to its receiver, and
 * passes each non-empty read to the sink from the readyRead signal. The playback side decodes the
 * whole clip to 16-bit PCM with mpg123 before a player exists, so a clip that gives no audio gives
 * no player. The player then lets an audio sink pull from an in-memory buffer, and counts as
 * playing until that buffer is drained, the sink fails or stop() is called.
 */
#include "voice/devices/VoiceDevicesPlugin.h"

#include <QtCore/QBuffer>
#include <QtCore/QPointer>
#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioSink>
#include <QtMultimedia/QAudioSource>
#include <QtMultimedia/QMediaDevices>

#include <mpg123.h>

#include <mutex>

namespace corvel {

// --- Microphone --------------------------------------------------------------------

namespace {

class QtMicrophoneDevice final : public MicrophoneDevice
{
public:
    ~QtMicrophoneDevice() override { stop(); }

    bool start(bool echoCancelling, Sink sink) override;
    void stop() override;
    bool cancelsEcho() const override { return m_cancelsEcho; }

private:
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_io;
    bool m_cancelsEcho = false;
};

bool QtMicrophoneDevice::start(bool echoCancelling, Sink sink)
{
    // A restart ends the earlier capture first, even when this start then fails.
    stop();
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    const auto isCanceller = [](const QAudioDevice &input) {
        return input.id().contains("echo-cancel") || input.description().contains(QLatin1String("echo"), Qt::CaseInsensitive);
    };
    m_cancelsEcho = false;
    if (echoCancelling) {
        std::optional<QAudioDevice> cancelling;
        // The default input wins when it matches; otherwise the first match in the system's list
        // is taken.
        if (isCanceller(device))
            cancelling = device;
        for (const QAudioDevice &input : QMediaDevices::audioInputs())
            if (!cancelling && isCanceller(input))
                cancelling = input;
        // Without one, talk listens half-duplex.
        if (cancelling) {
            device = *cancelling;
            m_cancelsEcho = true;
        }
    }
    if (device.isNull())
        return false;
    QAudioFormat format = device.preferredFormat();
    AudioSampleFormat sampleFormat;
    sampleFormat.sampleRate = format.sampleRate();
    sampleFormat.channels = format.channelCount();
    switch (format.sampleFormat()) {
    case QAudioFormat::Int16:
        sampleFormat.sample = AudioSampleFormat::Sample::int16;
        break;
    case QAudioFormat::Int32:
        sampleFormat.sample = AudioSampleFormat::Sample::int32;
        break;
    case QAudioFormat::Float:
        sampleFormat.sample = AudioSampleFormat::Sample::float32;
        break;
    // Other formats, such as 8-bit unsigned, are requested as 16-bit instead. format and
    // sampleFormat must agree, since the receiver is told only the latter.
    default:
        format.setSampleFormat(QAudioFormat::Int16);
        sampleFormat.sample = AudioSampleFormat::Sample::int16;
        break;
    }
    if (!sampleFormat.isUsable())
        return false;
    m_source = std::make_unique<QAudioSource>(device, format);
    // About 1024 frames a buffer.
    m_source->setBufferSize(1024 * sampleFormat.bytesPerFrame() * 4);
    m_io = m_source->start();
    if (!m_io || m_source->error() != QAudio::NoError) {
        m_source.reset();
        return false;
    }
    // The device is also the context object, so the connection goes when it does. sampleFormat is
    // copied because the local is gone by the time the signal arrives.
    QObject::connect(m_io, &QIODevice::readyRead, m_io, [this, sink = std::move(sink), sampleFormat] {
        if (!m_io)
            return;
        const QByteArray samples = m_io->readAll();
        if (!samples.isEmpty())
            sink(samples, sampleFormat);
    });
    return true;
}

void QtMicrophoneDevice::stop()
{
    // Disconnecting first keeps samples from reaching the sink while the source shuts down. With
    // nothing running, both branches are skipped, so a second stop() does nothing.
    if (m_io)
        QObject::disconnect(m_io, nullptr, nullptr, nullptr);
    m_io = nullptr;
    // Stopping may come from inside the source's own signal: it goes later.
    if (QAudioSource *source = m_source.release()) {
        source->stop();
        source->deleteLater();
    }
}

// --- MP3 clips ---------------------------------------------------------------------

// Decoded MP3: interleaved signed 16-bit samples and their layout.
struct DecodedPcm
{
    QByteArray samples;
    int sampleRate = 0;
    int channels = 0;
};

// Decodes a whole MP3 clip in memory; none when it holds no audio.
std::optional<DecodedPcm> decodeMp3(const QByteArray &mp3)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    int error = MPG123_OK;
    mpg123_handle *handle = mpg123_new(nullptr, &error);
    if (!handle)
        return std::nullopt;
    // Covers every return below: the handle is closed and freed on failure as well as on success.
    std::unique_ptr<mpg123_handle, void (*)(mpg123_handle *)> owner(handle, [](mpg123_handle *h) {
        mpg123_close(h);
        mpg123_delete(h);
    });
    mpg123_param(handle, MPG123_FLAGS, MPG123_QUIET, 0);
    // Dropping the default formats and then allowing only signed 16-bit makes the decoder produce
    // the one sample type that play() asks the sink for.
    mpg123_format_none(handle);
    for (long rate : { 8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L })
        mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle) != MPG123_OK)
        return std::nullopt;

    DecodedPcm pcm;
    // 65536 bytes hold 16384 frames of 16-bit stereo, about 0.37 s at 44.1 kHz, so longer clips
    // take several rounds.
    QByteArray chunk(65536, Qt::Uninitialized);
    size_t done = 0;
    // This call hands over the whole clip; the ones in the loop pass no input and only fetch
    // further output.
    int status = mpg123_decode(handle, reinterpret_cast<const unsigned char *>(mp3.constData()), size_t(mp3.size()),
                               reinterpret_cast<unsigned char *>(chunk.data()), size_t(chunk.size()), &done);
    for (;;) {
        if (status == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle, &rate, &channels, &encoding);
            pcm.sampleRate = int(rate);
            pcm.channels = channels;
        }
        pcm.samples.append(chunk.constData(), qsizetype(done));
        // With the whole clip already fed, needing more input means the end. After an error, the
        // samples decoded so far are still kept.
        if (status == MPG123_ERR || status == MPG123_NEED_MORE || status == MPG123_DONE)
            break;
        status = mpg123_decode(handle, nullptr, 0, reinterpret_cast<unsigned char *>(chunk.data()), size_t(chunk.size()), &done);
    }
    if (pcm.samples.isEmpty() || pcm.sampleRate <= 0 || pcm.channels <= 0)
        return std::nullopt;
    return pcm;
}

// One MP3 clip played to the default audio output.
class Mp3ClipPlayer final : public ElevenLabsAudioPlayer
{
public:
    explicit Mp3ClipPlayer(DecodedPcm pcm) : m_pcm(std::move(pcm)) { m_buffer.setData(m_pcm.samples); }
    ~Mp3ClipPlayer() override { stop(); }

    bool isPlaying() const override;
    bool play() override;
    void stop() override;

private:
    DecodedPcm m_pcm;
    QBuffer m_buffer;
    // Declared after m_buffer so that it is destroyed first: the sink reads from that buffer.
    std::unique_ptr<QAudioSink> m_sink;
    bool m_started = false;
};

bool Mp3ClipPlayer::play()
{
    QAudioFormat format;
    format.setSampleRate(m_pcm.sampleRate);
    format.setChannelCount(m_pcm.channels);
    format.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // Nothing is resampled here: an output that does not support the clip's rate and channel count
    // makes play() fail.
    if (device.isNull() || !device.isFormatSupported(format))
        return false;
    m_sink = std::make_unique<QAudioSink>(device, format);
    if (!m_buffer.open(QIODevice::ReadOnly))
        return false;
    m_sink->start(&m_buffer);
    m_started = m_sink->error() == QAudio::NoError;
    return m_started;
}

bool Mp3ClipPlayer::isPlaying() const
{
    if (!m_sink || !m_started)
        return false;
    // An underrun is no failure in itself; the state and the rest of the buffer decide below.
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

} // namespace

std::unique_ptr<MicrophoneDevice> makeQtMicrophoneDevice()
{
    return std::make_unique<QtMicrophoneDevice>();
}

std::unique_ptr<ElevenLabsAudioPlayer> makeMp3ClipPlayer(const QByteArray &mp3)
{
    auto decoded = decodeMp3(mp3);
    if (!decoded)
        return nullptr;
    return std::make_unique<Mp3ClipPlayer>(std::move(*decoded));
}

} // namespace corvel
