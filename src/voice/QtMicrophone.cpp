#include "voice/QtMicrophone.h"

#include <QtMultimedia/QAudioDevice>
#include <QtMultimedia/QAudioSource>
#include <QtMultimedia/QMediaDevices>

namespace corvel {

QtMicrophone::QtMicrophone(QString noFormatText) : m_noFormatText(std::move(noFormatText)) { }

QtMicrophone::~QtMicrophone()
{
    stop();
}

AudioCaptureFactory QtMicrophone::factory(const QString &noFormatText)
{
    return [noFormatText] { return std::make_unique<QtMicrophone>(noFormatText); };
}

void QtMicrophone::start(bool voiceProcessingRequired, Sink sink)
{
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    const auto isCanceller = [](const QAudioDevice &input) {
        return input.id().contains("echo-cancel") || input.description().contains(QLatin1String("echo"), Qt::CaseInsensitive);
    };
    m_cancelsEcho = false;
    if (voiceProcessingRequired) {
        std::optional<QAudioDevice> cancelling;
        if (isCanceller(device))
            cancelling = device;
        for (const QAudioDevice &input : QMediaDevices::audioInputs())
            if (!cancelling && isCanceller(input))
                cancelling = input;
        // Without one, talk listens half-duplex (InputHold).
        if (cancelling) {
            device = *cancelling;
            m_cancelsEcho = true;
        }
    }
    if (device.isNull())
        throw DictationFailure(DictationError::engineFailure(m_noFormatText));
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
    default:
        format.setSampleFormat(QAudioFormat::Int16);
        sampleFormat.sample = AudioSampleFormat::Sample::int16;
        break;
    }
    if (!sampleFormat.isUsable())
        throw DictationFailure(DictationError::engineFailure(m_noFormatText));
    m_source = std::make_unique<QAudioSource>(device, format);
    // About 1024 frames a buffer.
    m_source->setBufferSize(1024 * sampleFormat.bytesPerFrame() * 4);
    m_io = m_source->start();
    if (!m_io || m_source->error() != QAudio::NoError) {
        m_source.reset();
        throw DictationFailure(DictationError::engineFailure(m_noFormatText));
    }
    QObject::connect(m_io, &QIODevice::readyRead, m_io, [this, sink, sampleFormat] {
        if (!m_io)
            return;
        const QByteArray samples = m_io->readAll();
        if (!samples.isEmpty())
            sink(samples, sampleFormat);
    });
}

void QtMicrophone::stop()
{
    if (m_io)
        QObject::disconnect(m_io, nullptr, nullptr, nullptr);
    m_io = nullptr;
    // Stopping may come from inside the source's own signal: it goes later.
    if (QAudioSource *source = m_source.release()) {
        source->stop();
        source->deleteLater();
    }
}

} // namespace corvel
