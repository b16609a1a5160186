// Voice on the model: preferences, the speaker-echo guard, the spoken command
// path, the capture engine and reply speaker, and the premium speech key.

#include "model/CorvelModel.h"

#include "core/cli/MuseVendorSite.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "core/util/Text.h"
#include "voice/ElevenLabsSpeechSpeaker.h"
#include "voice/MuseVoiceCaptureService.h"
#include "voice/QtMicrophone.h"
#include "voice/SpeechCaptureService.h"
#include "voice/SpeechSpeaker.h"
#include "voice/SpokenVoiceCatalog.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QPointer>

#include <algorithm>
#include <limits>

namespace corvel {

namespace {

// The strings below name values already stored on a user's computer. A changed string makes the
// earlier value read as if it had never been set.
const QString kVoiceOnDeviceOnlyPref = QStringLiteral("corvel.voice.onDeviceOnly");
const QString kVoiceServerChoicePref = QStringLiteral("corvel.voice.serverChoiceMade");
const QString kVoiceReaskPref = QStringLiteral("corvel.voice.reaskChoicePending");
const QString kVoiceElevenLabsVoicePref = QStringLiteral("corvel.voice.elevenLabsVoiceID");
const QString kMetaVoiceSecret = QStringLiteral("meta-voice");

// Lower-cased words of any script joined by single blanks.
QString voiceEchoNormalized(const QString &s)
{
    // Both sides of the word-for-word echo test pass through here, so differences in case and
    // spacing do not hide a match.
    return CorvelModel::voiceWords(s).join(QLatin1Char(' '));
}

} // namespace

// --- Preferences -----------------------------------------------------------------

bool CorvelModel::voiceOnDeviceOnly() const
{
    return m_preferences->boolValue(kVoiceOnDeviceOnlyPref);
}

// Writes the preference only. An engine that is already built keeps the value it was given, and
// configuredSpeechEngine() reads the new one at its next call.
void CorvelModel::setVoiceOnDeviceOnly(bool value)
{
    m_preferences->setBool(kVoiceOnDeviceOnlyPref, value);
}

bool CorvelModel::voiceServerChoiceMade() const
{
    return m_preferences->boolValue(kVoiceServerChoicePref);
}

void CorvelModel::setVoiceServerChoiceMade(bool value)
{
    m_preferences->setBool(kVoiceServerChoicePref, value);
}

bool CorvelModel::voiceChoiceReaskPending() const
{
    return m_preferences->boolValue(kVoiceReaskPref);
}

void CorvelModel::setVoiceChoiceReaskPending(bool value)
{
    m_preferences->setBool(kVoiceReaskPref, value);
}

QString CorvelModel::spokenVoiceIdentifier() const
{
    return SpokenVoiceCatalog::selectedIdentifier(*m_preferences);
}

void CorvelModel::setSpokenVoiceIdentifier(const QString &value)
{
    SpokenVoiceCatalog::setSelectedIdentifier(*m_preferences, value);
}

QString CorvelModel::elevenLabsVoiceID() const
{
    return m_preferences->string(kVoiceElevenLabsVoicePref).value_or(QString());
}

void CorvelModel::setElevenLabsVoiceID(const QString &value)
{
    m_preferences->setString(kVoiceElevenLabsVoicePref, value);
}

// Sets two flags, because clearing the choice alone would look the same as a choice never made.
// The stored provider and the on-device preference stay as they are.
void CorvelModel::reaskVoiceChoice()
{
    setVoiceServerChoiceMade(false);
    setVoiceChoiceReaskPending(true);
}

// The title() overloads test for one value and give the other text for everything else, so a value
// added to one of these enums shows the wrong name until it has a branch here.
QString CorvelModel::title(VoiceProvider value)
{
    return value == VoiceProvider::museVoice ? QStringLiteral("Muse Voice Transcribe") : QStringLiteral("On-device speech");
}

QString CorvelModel::title(SpokenReplyProvider value)
{
    return value == SpokenReplyProvider::elevenLabs ? QStringLiteral("ElevenLabs (premium)")
                                                    : QStringLiteral("System voice (on this computer)");
}

QString CorvelModel::title(ElevenLabsSpeechModel value)
{
    return value == ElevenLabsSpeechModel::fast ? QStringLiteral("Fast · Flash v2.5") : QStringLiteral("Expressive · Eleven v3");
}

QString CorvelModel::museVoiceOrigin() const
{
    const QString stored = m_preferences->string(museVoiceOriginKey).value_or(QString()).trimmed();
    // The vendor's own site unless a preference points elsewhere.
    return stored.isEmpty() ? MuseVendorSite::shipped().voiceOrigin() : stored;
}

QUrl CorvelModel::elevenLabsBaseURL() const
{
    const QString stored = m_preferences->string(elevenLabsBaseURLKey).value_or(QString()).trimmed();
    // QUrl lower-cases the scheme and host while parsing and gives an IPv6 host without brackets,
    // so the plain comparisons below are enough.
    const QUrl url(stored);
    // The key goes to this address: only HTTPS, or plain HTTP to this computer.
    if (url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https")
            || (url.scheme() == QLatin1String("http")
                && (url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost")
                    || url.host() == QLatin1String("::1")))))
        return url;
    // Reached when nothing is stored and also when the stored address fails the test above, for
    // example plain HTTP to another computer. The stored value is left unchanged and no error is
    // shown.
    return QUrl(ElevenLabsSpeechClient::defaultBaseURL);
}

// --- Voice session ---------------------------------------------------------------

double CorvelModel::voiceUptime() const
{
    // The echo guard subtracts readings of this clock from each other, so the times it is compared
    // with must be in the same seconds.
    return std::chrono::duration<double>(m_clock->monotonic().time_since_epoch()).count();
}

// --- Speaker-echo guard ------------------------------------------------------------

bool CorvelModel::isLikelySpeakerEcho(const QString &text, const QString &reply, double age, bool speaking)
{
    // Age counts only when nothing is playing: 12.0 s still passes, 12.1 s does not. Testing for
    // the accepted range and negating it also turns away a negative age.
    if (!speaking && !(age >= 0 && age <= 12.0))
        return false;
    const QString t = voiceEchoNormalized(text);
    const QString r = voiceEchoNormalized(reply);
    // Short phrases such as "yes" or "go on" turn up in many replies by chance, so they are never
    // taken for an echo. The length is counted after normalizing and includes the blanks.
    if (text::graphemeCount(t) < 12 || text::graphemeCount(r) < 12)
        return false;
    // With the reply "The build finished without errors", hearing "build finished" (14 characters)
    // is an echo, while "build" alone (5) has already been let through above.
    return r.contains(t);
}

void CorvelModel::appendTalkTurn(const QString &who, const QString &text)
{
    modifyTalkTurns([&](TalkTurnList &turns) {
        turns.append(TalkTurn(who, text));
        // Trims from the front within the same modification, so observers never see more than 100
        // turns: the 101st append removes the oldest one.
        if (turns.size() > 100)
            turns.remove(0, turns.size() - 100);
    });
}

// Applies two tests, strict before loose. A word-for-word echo is dropped at once and leaves the
// count of echo-like utterances alone. A paraphrase heard close to playback is let through the
// first time and ends the conversation the second time in a row. Any other utterance sets the
// count back to 0. The caller should send the text only on passed.
CorvelModel::EchoScreening CorvelModel::screenFinishedUtterance(const QString &text, bool heardWhileSpeaking)
{
    const bool speaking = talkSpeaking();
    const double now = voiceUptime();
    // Infinity stands for "no playback has ended yet", which keeps the half-second test below
    // false without a separate case.
    const double sinceEnd = talkLastPlaybackEndedAt() ? now - *talkLastPlaybackEndedAt()
                                                      : std::numeric_limits<double>::infinity();
    const OptText reply = talkRecentReply();
    if (reply && isLikelySpeakerEcho(text, *reply, now - talkRecentReplyAt(), speaking)) {
        setLastVoiceReceipt(QStringLiteral("Voice: speaker echo ignored."));
        return EchoScreening::ignored;
    }
    // Playback that ended at 100.0 makes an utterance screened at 100.4 near, but not one at
    // 100.6. heardWhileSpeaking covers speech that began during the reply and was finished only
    // later.
    const bool near = heardWhileSpeaking || speaking || (sinceEnd >= 0 && sinceEnd <= 0.5);
    if (near && reply && isEchoLikeParaphrase(text, *reply)) {
        // The count holds earlier echo-like utterances, not this one, so 1 here means this is the
        // second in a row.
        if (talkFeedbackGuard().consecutiveEchoLikeFinals >= 1) {
            // The conversation ends first and the message is set afterwards, so that it replaces
            // any receipt the ending leaves.
            endTalk();
            setTalkError(speakerFeedbackText);
            setLastVoiceReceipt(speakerFeedbackText);
            appendTalkTurn(QStringLiteral("Voice"), speakerFeedbackText);
            return EchoScreening::ended;
        }
        modifyTalkFeedbackGuard([](TalkFeedbackGuard &guard) { guard.consecutiveEchoLikeFinals += 1; });
        return EchoScreening::passed;
    }
    // Only an unbroken run of echo-like utterances ends a conversation, so a normal one in between
    // starts the count again.
    modifyTalkFeedbackGuard([](TalkFeedbackGuard &guard) { guard.consecutiveEchoLikeFinals = 0; });
    return EchoScreening::passed;
}

// --- Spoken command path -----------------------------------------------------------

QCoro::Task<void> CorvelModel::beginVoiceUtterance()
{
    // The project and the target generation are read together, with no suspension in between, so
    // the coordinator gets one consistent picture of the moment the utterance began.
    VoiceContextSnapshot snapshot;
    snapshot.windowID = QStringLiteral("main");
    snapshot.projectID = selectedID();
    snapshot.uiRevision = QStringLiteral("0");
    snapshot.targetGeneration = voice().target().generation;
    voice().beginUtterance(snapshot);
    co_return;
}

// The coordinator decides what the text is, and this method reports the outcome as a receipt. Only
// the command case clears the transcript; blank text, dictation, a question back and a duplicate
// leave it in place for the user.
QCoro::Task<void> CorvelModel::sendVoiceTranscript()
{
    QPointer<CorvelModel> self(this);
    const QString trimmed = text::trimmed(voiceTranscript());
    if (trimmed.isEmpty()) {
        setLastVoiceReceipt(QStringLiteral("Type something first."));
        co_return;
    }
    // Every send gets a new identity, so sending the same words twice passes two different
    // utterances to the coordinator.
    const Uuid utterance = Uuid::create();
    const bool dictation = voiceIsDictation();
    const TranscriptReceipt receipt = voice().acceptFinalTranscript(utterance, trimmed, dictation, std::nullopt);
    switch (receipt.kind) {
    case TranscriptReceipt::Kind::composerText:
        setLastVoiceReceipt(QStringLiteral("Dictation → composer: “") + receipt.text + QStringLiteral("”"));
        break;
    case TranscriptReceipt::Kind::commandDispatched:
        if (!selectedID()) {
            setLastVoiceReceipt(QStringLiteral("Voice: no project selected."));
            setVoiceTranscript(QString());
            break;
        } else {
            // The command identity from the receipt goes along, which ties the interpretation to
            // the command the coordinator dispatched.
            auto interpreting = interpretCommand(trimmed, CommandOrigin::VoiceConversation, receipt.commandID);
            const QString reply = co_await std::move(interpreting);
            // The model may have been destroyed while the command was being interpreted, and every
            // setter below needs it.
            if (!self)
                co_return;
            setLastVoiceReceipt(QStringLiteral("Voice: ") + reply);
            setVoiceTranscript(QString());
        }
        break;
    case TranscriptReceipt::Kind::needsClarification:
        setLastVoiceReceipt(QStringLiteral("Clarify: ") + receipt.text);
        break;
    case TranscriptReceipt::Kind::duplicateIgnored:
        setLastVoiceReceipt(QStringLiteral("Duplicate transcript ignored."));
        break;
    }
}

// --- Engine and reply speaker ------------------------------------------------------

namespace {

bool isVoiceEngineOfOurs(const SpeechCapturingRef &engine)
{
    return dynamic_cast<SpeechCaptureService *>(engine.get()) || dynamic_cast<MuseVoiceCaptureService *>(engine.get());
}

} // namespace

// Builds a new engine from the current preferences at each call and stores it as the model's
// engine. The on-device preference outranks the chosen provider, so no realtime engine is made
// while it is set.
SpeechCapturingRef CorvelModel::configuredSpeechEngine(bool forTalk, const std::optional<QString> &museAPIKey)
{
    // An engine of any other class was put there from outside and is kept, whatever the
    // preferences say. One of our own classes is always replaced, since its settings were fixed
    // when it was built.
    if (speechEngine() && !isVoiceEngineOfOurs(speechEngine()))
        return speechEngine();
    SpeechCapturingRef engine;
    if (voiceOnDeviceOnly() || voiceProvider() != VoiceProvider::museVoice) {
        AudioCaptureFactory microphone = m_voiceState->microphone ? m_voiceState->microphone
                                                                  : QtMicrophone::factory(captureStartFailedText);
        engine = std::make_shared<SpeechCaptureService>(voiceOnDeviceOnly(), forTalk ? std::optional<double>(2.0) : std::nullopt,
                                                        forTalk, microphone, makePocketSphinxRecognizer, *m_clock);
    } else {
        QString key;
        // A key passed by the caller wins, even an empty one. The environment variable is looked
        // at only when the caller has none, and with neither the engine gets an empty key.
        if (museAPIKey)
            key = *museAPIKey;
        else if (qEnvironmentVariableIsSet("MODEL_API_KEY"))
            key = qEnvironmentVariable("MODEL_API_KEY");
        AudioCaptureFactory microphone = m_voiceState->microphone ? m_voiceState->microphone
                                                                  : QtMicrophone::factory(musevoice::noMicrophoneFormatText);
        engine = std::make_shared<MuseVoiceCaptureService>(key, forTalk, museVoiceOrigin(), microphone);
    }
    setSpeechEngine(engine);
    return engine;
}

// The conditions for skipping the read mirror those in configuredSpeechEngine(): when that method
// would not build the realtime engine, the keyring is left alone. Change the two together.
QCoro::Task<std::optional<QString>> CorvelModel::museVoiceKeyOffMain()
{
    if (voiceOnDeviceOnly() || voiceProvider() != VoiceProvider::museVoice)
        co_return std::nullopt;
    if (speechEngine() && !isVoiceEngineOfOurs(speechEngine()))
        co_return std::nullopt;
    const SecretStoreRef store = secretStore();
    if (!store)
        co_return std::nullopt;
    // Bounded like every other keyring wait: a locked keyring costs the
    // caller 8 s at most, and the read itself never runs on this thread.
    const PremiumKeyRead read = premiumVoiceKeyIO().startRead(store, PremiumVoiceKeyIO::defaultTimeout, kMetaVoiceSecret);
    // From here on only locals are used, so the rest of the coroutine does not depend on the model
    // still existing.
    QFuture<std::optional<QString>> result = read.result;
    co_await result;
    try {
        co_return result.result();
    } catch (...) {
        co_return std::nullopt;
    }
}

SpeechSpeakingRef CorvelModel::configuredSpeechOutput()
{
    QPointer<PreferenceStore> preferences(m_preferences);
    // The voice is looked up each time the speaker calls this, not fixed now, so a later change of
    // voice needs no new speaker. The guarded pointer covers a speaker that outlives the
    // preferences.
    auto systemVoice = [preferences] {
        return preferences ? SpokenVoiceCatalog::selectedIdentifier(*preferences) : QString();
    };
    if (spokenReplyProvider() == SpokenReplyProvider::elevenLabs) {
        return std::make_shared<ElevenLabsSpeechSpeaker>(elevenLabsKeyStore(), elevenLabsVoiceID(), rawValue(elevenLabsSpeechModel()),
                                                         ElevenLabsSpeechClient(elevenLabsBaseURL()),
                                                         std::make_shared<SpeechSpeaker>(systemVoice), nullptr,
                                                         premiumVoiceKeyIO());
    }
    return std::make_shared<SpeechSpeaker>(systemVoice);
}

// A failed or late read also answers false, so false means "no key can be used now" and does not
// prove that none is stored.
QCoro::Task<bool> CorvelModel::hasElevenLabsKey()
{
    auto reading = premiumVoiceKeyIO().hasKey(elevenLabsKeyStore(), PremiumVoiceKeyIO::defaultTimeout);
    try {
        co_return co_await std::move(reading);
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<PremiumVoiceKeyChange> CorvelModel::saveElevenLabsKey(QString key)
{
    const QString trimmed = text::trimmed(key);
    // Checked before any access to the store, so a blank entry cannot overwrite a saved key. As
    // this is a coroutine, the error reaches the caller when it awaits the task.
    if (trimmed.isEmpty())
        throw ElevenLabsSpeechError::of(ElevenLabsSpeechError::Kind::missingKey);
    auto saving = premiumVoiceKeyIO().save(trimmed, elevenLabsKeyStore(), PremiumVoiceKeyIO::defaultTimeout);
    co_return co_await std::move(saving);
}

QCoro::Task<PremiumVoiceKeyChange> CorvelModel::removeElevenLabsKey()
{
    QPointer<CorvelModel> self(this);
    auto removing = premiumVoiceKeyIO().remove(elevenLabsKeyStore(), PremiumVoiceKeyIO::defaultTimeout);
    const PremiumVoiceKeyChange outcome = co_await std::move(removing);
    // Any other outcome leaves the reply provider as it was, because the key may still be there.
    // The outcome is returned even if the model has gone in the meantime.
    if (self && outcome == PremiumVoiceKeyChange::completed)
        setSpokenReplyProvider(SpokenReplyProvider::apple);
    co_return outcome;
}

} // namespace corvel
