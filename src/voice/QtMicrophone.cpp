/*
 * Puts the voice module's microphone behind the capture interface and turns a missing module or a
 * failed start into a DictationFailure. The device is made at the first start and reused
 * afterwards.
 */
#include "voice/QtMicrophone.h"

#include "voice/VoiceDeviceModule.h"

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
    // The device is reused, so a capture still running ends before the new sink goes in.
    stop();
    if (!m_device) {
        VoiceDevices *devices = VoiceDeviceModule::devices();
        if (!devices)
            throw DictationFailure(DictationError::engineFailure(VoiceDeviceModule::unavailableText()));
        m_device = devices->microphone();
    }
    if (!m_device->start(voiceProcessingRequired, std::move(sink)))
        throw DictationFailure(DictationError::engineFailure(m_noFormatText));
}

void QtMicrophone::stop()
{
    if (m_device)
        m_device->stop();
}

bool QtMicrophone::cancelsEcho() const
{
    // False until a start has made the device.
    return m_device && m_device->cancelsEcho();
}

} // namespace corvel
