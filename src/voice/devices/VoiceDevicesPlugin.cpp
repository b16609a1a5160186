/*
 * Forwards each call of the plugin's interface to a factory function, so this class holds no state
 * and touches no audio or speech library itself.
 */
#include "voice/devices/VoiceDevicesPlugin.h"

namespace corvel {

std::unique_ptr<MicrophoneDevice> VoiceDevicesPlugin::microphone()
{
    return makeQtMicrophoneDevice();
}

std::unique_ptr<SpeechRecognizer> VoiceDevicesPlugin::onDeviceRecognizer()
{
    return makePocketSphinxRecognizerDevice();
}

std::unique_ptr<ElevenLabsAudioPlayer> VoiceDevicesPlugin::mp3Clip(const QByteArray &mp3)
{
    // Null when the clip could not be decoded.
    return makeMp3ClipPlayer(mp3);
}

std::unique_ptr<SynthesizerDevice> VoiceDevicesPlugin::synthesizer(std::function<void()> ended)
{
    return makeQtSynthesizerDevice(std::move(ended));
}

QList<SystemVoice> VoiceDevicesPlugin::systemVoices()
{
    return qtSystemVoices();
}

} // namespace corvel
