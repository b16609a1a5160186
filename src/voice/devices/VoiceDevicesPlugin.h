#pragma once

#include "voice/VoiceDevices.h"

#include <QtCore/QObject>
#include <QtCore/QtPlugin>

namespace corvel {

// The voice module's entry: what QPluginLoader makes when the window first
// needs a voice device.
class VoiceDevicesPlugin final : public QObject, public VoiceDevices
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "dev.corvel.Corvel.VoiceDevices/1")
    Q_INTERFACES(corvel::VoiceDevices)

public:
    std::unique_ptr<MicrophoneDevice> microphone() override;
    std::unique_ptr<SpeechRecognizer> onDeviceRecognizer() override;
    std::unique_ptr<ElevenLabsAudioPlayer> mp3Clip(const QByteArray &mp3) override;
    std::unique_ptr<SynthesizerDevice> synthesizer(std::function<void()> ended) override;
    QList<SystemVoice> systemVoices() override;
};

// The module's pieces, each over the library it keeps out of the window.
std::unique_ptr<MicrophoneDevice> makeQtMicrophoneDevice();
std::unique_ptr<ElevenLabsAudioPlayer> makeMp3ClipPlayer(const QByteArray &mp3);
std::unique_ptr<SpeechRecognizer> makePocketSphinxRecognizerDevice();
std::unique_ptr<SynthesizerDevice> makeQtSynthesizerDevice(std::function<void()> ended);
QList<SystemVoice> qtSystemVoices();

} // namespace corvel
