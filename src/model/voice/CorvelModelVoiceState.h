#pragma once

#include "voice/AudioCapture.h"
#include "voice/PremiumVoiceKeyIO.h"
#include "voice/SpeechCaptureService.h"
#include "voice/VoiceSessionCoordinator.h"

#include <QtCore/QFuture>

namespace corvel {

// The voice state of the model that is not an observed field.
struct CorvelModelVoiceState
{
    VoiceSessionCoordinator coordinator;
    PremiumVoiceKeyIO *keyIO = &PremiumVoiceKeyIO::shared();
    // Absent: the system's default input.
    AudioCaptureFactory microphone;
    // Ends when the speaker-stop job of the last talk end has finished.
    QFuture<void> talkOutputStopped;
    // Ends when the engine-stop job of the last dictation has finished.
    QFuture<void> dictationStopped;
};

} // namespace corvel
