#pragma once

#include "voice/AudioCapture.h"
#include "voice/PremiumVoiceKeyIO.h"
#include "voice/SpeechCaptureService.h"
#include "voice/VoiceSessionCoordinator.h"

namespace corvel {

// The voice state of the model that is not an observed field.
struct CorvelModelVoiceState
{
    VoiceSessionCoordinator coordinator;
    PremiumVoiceKeyIO *keyIO = &PremiumVoiceKeyIO::shared();
    AudioCaptureFactory microphone;
    SpeechRecognizerFactory recognizer;
};

} // namespace corvel
