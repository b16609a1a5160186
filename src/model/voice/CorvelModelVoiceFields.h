/*
 * Lists the observed voice state of the model as rows of one macro, which the includer expands by
 * passing its own X. A row gives the type, the getter name, the capitalized name used in calls
 * such as setVoiceTranscript() and modifyTalkTurns(), the initial value and two policy words. The
 * aliases and the clock helper come first because the rows use them. Conversation jobs compare
 * themselves with talkSessionID and dictation jobs with dictationEpoch.
 */
#pragma once

// The voice fields of CorvelModel, a section of the field catalogue
// (CorvelModelFields.h) in the same row form.

#include "model/records/ModelNestedRecords.h"
#include "model/records/TaskHandle.h"
#include "voice/Dictation.h"
#include "voice/SpeechSpeaking.h"
#include "voice/TalkTurnQueue.h"

#include <chrono>
#include <memory>

namespace corvel {

using SpeechCapturingRef = std::shared_ptr<SpeechCapturing>;
using OptSpeechSpeakingRef = std::shared_ptr<SpeechSpeaking>;
using TalkTurnList = QList<TalkTurn>;
using TalkTurnQueueRef = std::shared_ptr<TalkTurnQueue>;
using OptVoiceTranscriptionPath = std::optional<VoiceTranscriptionPath>;
using OptPendingVoiceMode = std::optional<PendingVoiceMode>;
using OptVoiceTask = std::optional<TaskHandle>;
using OptUptime = std::optional<double>;

// Seconds of the monotonic clock since boot, as voice timestamps are kept.
inline double systemUptimeSeconds()
{
    // The steady clock does not jump when the wall clock is set, so the difference of two readings
    // is a true duration.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace corvel

// Each line but the last must end in a backslash, and a line comment inside the list would swallow
// the rows after it. A comma outside parentheses in a type or initial value would split it into
// two arguments. talkSpeaking is the only row marked Hooked. An empty talkLastPlaybackEndedAt
// means that no playback has ended, and talkRecentReplyAt has a meaning only while talkRecentReply
// holds a text.
#define CORVEL_MODEL_VOICE_FIELDS(X) \
    X(QString, voiceTranscript, VoiceTranscript, {}, Equal, NoHook) \
    X(bool, voiceIsDictation, VoiceIsDictation, false, Equal, NoHook) \
    X(QString, dictationText, DictationText, {}, Equal, NoHook) \
    X(SpeechCapturingRef, speechEngine, SpeechEngine, {}, Always, NoHook) \
    X(OptVoiceTask, dictationTask, DictationTask, {}, Equal, NoHook) \
    X(OptVoiceTask, dictationWatchdogTask, DictationWatchdogTask, {}, Equal, NoHook) \
    X(double, museDictationIdleTimeout, MuseDictationIdleTimeout, 30.0, Equal, NoHook) \
    X(double, museDictationAbsoluteTimeout, MuseDictationAbsoluteTimeout, 120.0, Equal, NoHook) \
    X(double, dictationLastActivityAt, DictationLastActivityAt, 0, Equal, NoHook) \
    X(qint64, dictationEpoch, DictationEpoch, 0, Equal, NoHook) \
    X(OptVoiceTask, dictationPendingStop, DictationPendingStop, {}, Equal, NoHook) \
    X(bool, talkMuted, TalkMuted, false, Equal, NoHook) \
    X(bool, talkWorking, TalkWorking, false, Equal, NoHook) \
    X(bool, talkSpeaking, TalkSpeaking, false, Equal, Hooked) \
    X(OptVoiceTranscriptionPath, voiceTranscriptionPath, VoiceTranscriptionPath, {}, Equal, NoHook) \
    X(OptPendingVoiceMode, pendingVoiceMode, PendingVoiceMode, {}, Equal, NoHook) \
    X(QString, talkTranscript, TalkTranscript, {}, Equal, NoHook) \
    X(TalkTurnList, talkTurns, TalkTurns, {}, Always, NoHook) \
    X(OptSpeechSpeakingRef, speechOutput, SpeechOutput, {}, Always, NoHook) \
    X(OptVoiceTask, talkOutputStopTask, TalkOutputStopTask, {}, Equal, NoHook) \
    X(OptVoiceTask, talkTask, TalkTask, {}, Equal, NoHook) \
    X(OptVoiceTask, talkConsumerTask, TalkConsumerTask, {}, Equal, NoHook) \
    X(OptVoiceTask, talkIdleTask, TalkIdleTask, {}, Equal, NoHook) \
    X(double, talkIdleTimeout, TalkIdleTimeout, 120.0, Equal, NoHook) \
    X(double, talkAbsoluteTimeout, TalkAbsoluteTimeout, 1800.0, Equal, NoHook) \
    X(int, talkQueuedTurnLimit, TalkQueuedTurnLimit, 5, Equal, NoHook) \
    X(int, talkQueuedCount, TalkQueuedCount, 0, Equal, NoHook) \
    X(double, talkStartedAt, TalkStartedAt, systemUptimeSeconds(), Equal, NoHook) \
    X(double, talkLastActivityAt, TalkLastActivityAt, systemUptimeSeconds(), Equal, NoHook) \
    X(OptText, talkRecentReply, TalkRecentReply, {}, Equal, NoHook) \
    X(double, talkRecentReplyAt, TalkRecentReplyAt, 0, Equal, NoHook) \
    X(OptUptime, talkLastPlaybackEndedAt, TalkLastPlaybackEndedAt, {}, Equal, NoHook) \
    X(TalkFeedbackGuard, talkFeedbackGuard, TalkFeedbackGuard, {}, Always, NoHook) \
    X(TalkTurnQueueRef, turnContinuation, TurnContinuation, {}, Always, NoHook) \
    X(Uuid, talkSessionID, TalkSessionID, Uuid::create(), Equal, NoHook) \
    X(OptProjectID, talkBoundProjectID, TalkBoundProjectID, {}, Equal, NoHook) \
    X(OptUuid, talkBoundThreadID, TalkBoundThreadID, {}, Equal, NoHook)
