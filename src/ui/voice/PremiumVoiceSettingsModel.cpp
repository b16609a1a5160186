/*
 * Drives the settings pane for an ElevenLabs key, its voices and a spoken preview. An action tests
 * the busy flags, takes a new number from one of two counters, sets its flag and starts a
 * coroutine job, which drops its late result if the number has moved on. appear() starts the key
 * check, and a stored key leads on to loading the voices. Save, removal and refresh share one
 * counter and hand over to checkKey() when a keyring change is still pending. They clear their
 * flag first, because checkKey() refuses to start while m_saving or m_loading is set.
 */
#include "ui/voice/PremiumVoiceSettingsModel.h"

#include "core/prefs/PreferenceStore.h"
#include "core/util/Text.h"
#include "model/CorvelModel.h"
#include "voice/ElevenLabsSpeechSpeaker.h"
#include "voice/PremiumVoiceKeyIO.h"
#include "voice/SpeechSpeaker.h"
#include "voice/SpokenVoiceCatalog.h"

namespace corvel {

namespace {

// Used both as the notice and by keyStateText(), so the two agree once a request counts as
// stalled.
const QString kPremiumStalledText = QStringLiteral(
        "An earlier keyring request has not finished, so Corvel cannot verify the ElevenLabs key. Unlock the keyring. If it "
        "remains blocked, end active work and reopen Corvel, then check the key state before retrying.");
const QString kPremiumPendingText = QStringLiteral("The keyring is still processing an earlier request. Check again shortly.");
// Ends in a space because saveJob() appends the reason directly.
const QString kPremiumNotSavedPrefix = QStringLiteral("Key not saved. Any existing key remains in the keyring. ");

// Passed to reads, saves and removals and also to the staleness question, so both go by the same
// limit.
const auto kPremiumKeyTimeout = PremiumVoiceKeyIO::defaultTimeout;

} // namespace

// --- Preview controller -----------------------------------------------------------------

void PremiumVoicePreviewController::stop()
{
    // Raised before anything else, so a preview that ends while its speaker is being stopped
    // already counts as stale and does not report completion.
    ++*m_generation;
    // Emptying m_speaker first means a nested stop() finds nothing left to stop; the local pointer
    // keeps the speaker alive for the call.
    const auto speaker = std::exchange(m_speaker, nullptr);
    m_active = false;
    if (speaker) {
        // QCoro tasks start at once, so the request goes out although nobody waits for it.
        auto stopping = speaker->stop();
        Q_UNUSED(stopping);
    }
}

void PremiumVoicePreviewController::start(std::shared_ptr<PremiumVoicePreviewing> speaker, QString text, Finished finished)
{
    // Retires the running preview. With the counter at 4, stop() makes it 5 and the next line
    // takes 6, so the old play() holding 4 no longer matches.
    stop();
    const quint64 generation = ++*m_generation;
    // Speaker and flag are set before play(), which runs at once up to its first wait and clears
    // both if the speech is already over by then.
    m_speaker = speaker;
    m_active = true;
    auto playing = play(std::move(speaker), std::move(text), std::move(finished), generation);
    Q_UNUSED(playing);
}

QCoro::Task<void> PremiumVoicePreviewController::play(std::shared_ptr<PremiumVoicePreviewing> speaker, QString text,
                                                      Finished finished, quint64 generation)
{
    // The counter outlives the controller, so a late preview finds itself stale.
    const std::shared_ptr<quint64> counter = m_generation;
    // The speaker parameter is the coroutine's own reference, so the speaker survives a stop()
    // that has dropped m_speaker.
    auto speaking = speaker->speak(std::move(text));
    co_await std::move(speaking);
    // The controller may be gone by now, so only the shared counter is read until the number is
    // known to match.
    if (*counter != generation)
        co_return;
    const std::optional<QString> failure = speaker->lastFailure();
    // Reset before the callback runs; otherwise a callback that starts another preview would have
    // its speaker and flag wiped.
    m_speaker.reset();
    m_active = false;
    if (finished)
        finished(failure);
}

// --- Pane -----------------------------------------------------------------------------

PremiumVoiceSettingsModel::PremiumVoiceSettingsModel(CorvelModel *model, QObject *parent) : QObject(parent), m_model(model)
{
    // The default factory, which a caller may replace; previewVoice() uses whichever is set.
    makePreviewSpeaker = [this] { return speakerForPreview(); };
    if (m_model) {
        m_selectedVoiceID = m_model->elevenLabsVoiceID();
        m_selectedSpeechModel = int(m_model->elevenLabsSpeechModel());
        // Using the pane as context ends the connection when it is destroyed.
        connect(m_model, &CorvelModel::talkActiveChanged, this, [this] { talkActiveChanged(m_model && m_model->talkActive()); });
    }
}

// The premium voice, with the system voice to fall back on, as a reply
// would be spoken.
std::shared_ptr<PremiumVoicePreviewing> PremiumVoiceSettingsModel::speakerForPreview() const
{
    // Needs a model, which previewVoice() tests before it calls the factory. The voice closure may
    // outlive the preference store, so it holds a guarded pointer and yields an empty identifier
    // once the store is gone.
    QPointer<PreferenceStore> preferences(&m_model->preferences());
    auto systemVoice = [preferences] { return preferences ? SpokenVoiceCatalog::selectedIdentifier(*preferences) : QString(); };
    return std::make_shared<ElevenLabsSpeechSpeaker>(m_model->elevenLabsKeyStore(), m_model->elevenLabsVoiceID(),
                                                    CorvelModel::rawValue(m_model->elevenLabsSpeechModel()),
                                                    ElevenLabsSpeechClient(m_model->elevenLabsBaseURL()),
                                                    std::make_shared<SpeechSpeaker>(systemVoice), nullptr,
                                                    m_model->premiumVoiceKeyIO());
}

PremiumVoiceSettingsModel::~PremiumVoiceSettingsModel()
{
    // Raises the shared counter while the controller still exists, so a play() that resumes later
    // returns without touching it.
    m_previewController.stop();
}

bool PremiumVoiceSettingsModel::talkActive() const
{
    return m_model && m_model->talkActive();
}

void PremiumVoiceSettingsModel::setKeyDraft(const QString &value)
{
    // Unchanged text emits nothing, which keeps a field bound in both directions from echoing its
    // own edit.
    if (m_keyDraft == value)
        return;
    m_keyDraft = value;
    Q_EMIT changed();
}

void PremiumVoiceSettingsModel::setConfirmingRemoval(bool value)
{
    m_confirmingRemoval = value;
    Q_EMIT changed();
}

void PremiumVoiceSettingsModel::setConfirmingKeyVerification(bool value)
{
    m_confirmingKeyVerification = value;
    Q_EMIT changed();
}

void PremiumVoiceSettingsModel::setNotice(const QString &text)
{
    // Also emits changed, so a caller that set a flag just before needs no signal of its own.
    m_notice = text;
    Q_EMIT changed();
}

int PremiumVoiceSettingsModel::selectedSpeechModelIndex() const
{
    return m_selectedSpeechModel;
}

QStringList PremiumVoiceSettingsModel::speechModelTitles() const
{
    // A position in this list is cast to the enum in chooseSpeechModelAt(), so the order must
    // follow the enum values 0 and 1.
    return { CorvelModel::title(CorvelModel::ElevenLabsSpeechModel::expressive),
             CorvelModel::title(CorvelModel::ElevenLabsSpeechModel::fast) };
}

QVariantList PremiumVoiceSettingsModel::voiceItems() const
{
    QVariantList items;
    // The empty id makes "nothing selected" match index 0 in selectedVoiceIndex().
    items.append(QVariantMap{ { "id", QString() }, { "title", QStringLiteral("Choose a voice") } });
    bool listed = false;
    for (const ElevenLabsVoice &voice : m_voices) {
        items.append(QVariantMap{ { "id", voice.id }, { "title", voice.name } });
        listed = listed || voice.id == m_selectedVoiceID;
    }
    // Keeps a saved voice visible when the loaded list lacks it. Three loaded voices plus such a
    // saved one give five entries, with the saved voice at index 4.
    if (!m_selectedVoiceID.isEmpty() && !listed)
        items.append(QVariantMap{ { "id", m_selectedVoiceID }, { "title", QStringLiteral("Saved voice not in loaded list") } });
    return items;
}

int PremiumVoiceSettingsModel::selectedVoiceIndex() const
{
    const QVariantList items = voiceItems();
    for (int i = 0; i < items.size(); ++i)
        if (items[i].toMap().value("id").toString() == m_selectedVoiceID)
            return i;
    return 0;
}

QString PremiumVoiceSettingsModel::keyPlaceholder() const
{
    if (m_checkingKey)
        return QStringLiteral("Checking key\u2026");
    return m_hasKey ? QStringLiteral("Paste replacement key") : QStringLiteral("Paste API key");
}

QString PremiumVoiceSettingsModel::saveHint() const
{
    return m_previewing ? QStringLiteral("Stop the voice preview before changing the ElevenLabs key.")
                        : QStringLiteral("Opens a confirmation for a short credit-using speech check before saving the key in "
                                         "the keyring. Each attempt may use credits.");
}

QString PremiumVoiceSettingsModel::removeHint() const
{
    return m_previewing ? QStringLiteral("Stop the voice preview before removing the ElevenLabs key.")
                        : QStringLiteral("Removes the key stored on this computer.");
}

QString PremiumVoiceSettingsModel::verifyTitle() const
{
    return m_hasKey ? QStringLiteral("Verify the replacement key?") : QStringLiteral("Verify this ElevenLabs key?");
}

QString PremiumVoiceSettingsModel::keyStateText() const
{
    // The order matters: a pending request outranks a running check, and that outranks a failed
    // one. m_hasKey comes last because a failed check sets it to false without knowing that the
    // key is absent.
    if (m_keyMutationPending)
        return m_stalledKeyRead ? kPremiumStalledText
                                : QStringLiteral("The keyring is still finishing a request. Check again before editing.");
    if (m_checkingKey)
        return QStringLiteral("Checking the keyring\u2026");
    if (m_keyCheckFailed)
        return QStringLiteral("Keyring status unavailable. Retry before changing the key.");
    if (m_hasKey)
        return QStringLiteral("Key stored in the keyring. Replace it here, then revoke the old key in ElevenLabs.");
    return QStringLiteral(
            "No ElevenLabs key saved on this computer. Paste a restricted key to enable premium spoken replies.");
}

QString PremiumVoiceSettingsModel::keyAction() const
{
    // Tests the states in the order of keyStateText(), so the action offered fits the sentence
    // shown.
    if (m_keyMutationPending)
        return QStringLiteral("check");
    if (m_checkingKey)
        return QStringLiteral("spinner");
    if (m_keyCheckFailed)
        return QStringLiteral("retry");
    return {};
}

bool PremiumVoiceSettingsModel::removeEnabled() const
{
    // saveKey() and removeKey() repeat this test, because a conversation can begin while their
    // confirmation is open.
    return !(m_checkingKey || m_keyCheckFailed || m_loading || m_saving || m_previewing || m_keyMutationPending || talkActive());
}

bool PremiumVoiceSettingsModel::saveEnabled() const
{
    return !text::trimmed(m_keyDraft).isEmpty() && removeEnabled();
}

bool PremiumVoiceSettingsModel::voicePickerEnabled() const
{
    // Disabled without loaded voices, even though voiceItems() still holds the placeholder and
    // perhaps the saved voice.
    return !(m_loading || m_voices.isEmpty() || m_keyMutationPending || talkActive());
}

bool PremiumVoiceSettingsModel::refreshEnabled() const
{
    return !(m_loading || m_saving || m_previewing || m_keyMutationPending || talkActive());
}

bool PremiumVoiceSettingsModel::previewEnabled() const
{
    // The same button stops the preview, so it stays usable while one plays, whatever the other
    // states are.
    if (m_previewing)
        return true;
    return !(talkActive() || m_selectedVoiceID.isEmpty() || m_checkingKey || m_loading || m_saving || m_keyMutationPending);
}

bool PremiumVoiceSettingsModel::qualityEnabled() const
{
    return !(talkActive() || m_keyMutationPending);
}

bool PremiumVoiceSettingsModel::retryEnabled() const
{
    // Checking again is the way out of the failed and pending states, so those do not disable it.
    return !talkActive();
}

void PremiumVoiceSettingsModel::forgetSpeechOutput()
{
    // Hands the model an empty speech output after a key, voice or speech model change, but never
    // while a conversation runs.
    if (m_model && !m_model->talkActive())
        m_model->setSpeechOutput({});
}

void PremiumVoiceSettingsModel::stopPreviewing()
{
    // The controller does not run the callback of a stopped preview, so the flag has to be cleared
    // here.
    m_previewing = false;
    m_previewController.stop();
    Q_EMIT changed();
}

void PremiumVoiceSettingsModel::talkActiveChanged(bool active)
{
    // Both branches end in changed, since the enabled properties depend on whether a conversation
    // runs.
    if (active)
        stopPreviewing();
    else
        Q_EMIT changed();
}

void PremiumVoiceSettingsModel::appear()
{
    if (m_model) {
        m_selectedVoiceID = m_model->elevenLabsVoiceID();
        m_selectedSpeechModel = int(m_model->elevenLabsSpeechModel());
    }
    Q_EMIT changed();
    checkKey();
}

void PremiumVoiceSettingsModel::disappear()
{
    // Jobs that find their number outdated return without clearing their flag. That is why
    // m_saving and m_loading are reset here; otherwise the buttons would stay disabled.
    ++m_keyCheckGeneration;
    ++m_operationGeneration;
    m_saving = false;
    m_loading = false;
    m_keyDraft.clear();
    stopPreviewing();
}

void PremiumVoiceSettingsModel::chooseVoiceAt(int index)
{
    // Read before the selection changes, because the entry for an unlisted saved voice exists only
    // while that voice is selected.
    const QVariantList items = voiceItems();
    if (index < 0 || index >= items.size() || !m_model)
        return;
    stopPreviewing();
    // Index 0 yields an empty id, so picking the placeholder clears the stored voice.
    m_selectedVoiceID = items[index].toMap().value("id").toString();
    m_model->setElevenLabsVoiceID(m_selectedVoiceID);
    forgetSpeechOutput();
    Q_EMIT changed();
}

void PremiumVoiceSettingsModel::chooseSpeechModelAt(int index)
{
    // The bound matches the two entries of speechModelTitles(); a third title needs it raised.
    if (index < 0 || index > 1 || !m_model)
        return;
    stopPreviewing();
    m_selectedSpeechModel = index;
    m_model->setElevenLabsSpeechModel(CorvelModel::ElevenLabsSpeechModel(index));
    forgetSpeechOutput();
    Q_EMIT changed();
}

// --- Key check ----------------------------------------------------------------------------

void PremiumVoiceSettingsModel::checkKey()
{
    if (m_saving || m_loading || !m_model)
        return;
    // The new number retires an earlier check that is still waiting, and a scheduled
    // pendingFollowUp() as well.
    const quint64 generation = ++m_keyCheckGeneration;
    m_checkingKey = true;
    m_keyCheckFailed = false;
    Q_EMIT changed();
    m_model->startViewWork(keyCheckJob(generation));
}

QCoro::Task<void> PremiumVoiceSettingsModel::keyCheckJob(quint64 generation)
{
    // Both pointers live in the coroutine frame, so they can still be tested after a wait when the
    // pane itself is gone.
    QPointer<PremiumVoiceSettingsModel> self(this);
    const QPointer<CorvelModel> model = m_model;
    const SecretStoreRef store = model->elevenLabsKeyStore();
    PremiumVoiceKeyIO &io = model->premiumVoiceKeyIO();
    // With a change still pending no read is started; the pane shows the waiting state instead.
    if (io.changePending(store)) {
        auto showing = showPendingKeyRequest(generation);
        co_await std::move(showing);
        co_return;
    }
    if (m_keyCheckGeneration != generation)
        co_return;
    // The pane shows the check from here on, no longer the earlier request.
    m_keyMutationPending = false;
    m_stalledKeyRead = false;
    Q_EMIT changed();
    // Stays empty when the read fails, which keeps a failure apart from the answer that no key is
    // stored.
    std::optional<bool> found;
    bool pending = false;
    try {
        auto reading = io.hasKey(store, kPremiumKeyTimeout);
        found = co_await std::move(reading);
    } catch (const PremiumVoiceKeyError &error) {
        // A change can begin after the test above. It leads to the waiting state, while other key
        // errors count as a failed check.
        pending = error.kind() == PremiumVoiceKeyError::Kind::changePending;
    } catch (...) {
    }
    if (!self)
        co_return;
    if (pending) {
        auto showing = showPendingKeyRequest(generation);
        co_await std::move(showing);
        co_return;
    }
    if (m_keyCheckGeneration != generation)
        co_return;
    m_checkingKey = false;
    if (!found) {
        m_keyCheckFailed = true;
        m_hasKey = false;
        Q_EMIT changed();
        co_return;
    }
    m_hasKey = *found;
    Q_EMIT changed();
    // refreshVoices() may still decline, for example during a conversation; the key state shown
    // stays valid either way.
    if (m_hasKey)
        refreshVoices();
}

QCoro::Task<void> PremiumVoiceSettingsModel::showPendingKeyRequest(quint64 generation)
{
    if (!m_model)
        co_return;
    const auto remaining =
            m_model->premiumVoiceKeyIO().staleReadTimeRemaining(m_model->elevenLabsKeyStore(), kPremiumKeyTimeout);
    // At zero or below the request counts as stalled. A positive rest schedules one later look,
    // and no value at all shows the plain pending text without a follow-up.
    const bool stalled = remaining && remaining->count() <= 0;
    if (m_keyCheckGeneration != generation)
        co_return;
    m_checkingKey = false;
    m_keyMutationPending = true;
    m_stalledKeyRead = stalled;
    setNotice(stalled ? kPremiumStalledText : kPremiumPendingText);
    // The conversion keeps fractions of a second: 1500 ms left become 1.5.
    if (remaining && !stalled)
        m_model->startViewWork(pendingFollowUp(generation, std::chrono::duration<double>(*remaining).count()));
}

QCoro::Task<void> PremiumVoiceSettingsModel::pendingFollowUp(quint64 generation, double seconds)
{
    QPointer<PremiumVoiceSettingsModel> self(this);
    // On the clock the key access measures staleness by: a timer of the
    // event loop may fire a little early, and the read would then still
    // count as not stalled, with no later look.
    auto sleeping = m_model->sleepOnModelClock(seconds);
    const bool elapsed = co_await std::move(sleeping);
    // A newer check or disappear() changes the number, and then this look must not overwrite what
    // the pane shows.
    if (!elapsed || !self || !m_model || m_keyCheckGeneration != generation || !m_keyMutationPending)
        co_return;
    const auto remaining =
            m_model->premiumVoiceKeyIO().staleReadTimeRemaining(m_model->elevenLabsKeyStore(), kPremiumKeyTimeout);
    // Only the wording changes here; m_keyMutationPending stays set until a new check finds no
    // change pending.
    if (remaining && remaining->count() <= 0) {
        m_stalledKeyRead = true;
        setNotice(kPremiumStalledText);
    }
}

// --- Save and removal ---------------------------------------------------------------------

void PremiumVoiceSettingsModel::saveKey()
{
    // The confirmation closes whether or not the save may start.
    setConfirmingKeyVerification(false);
    // Trimmed once and handed to the job by value, so later edits of the draft do not alter the
    // key being verified and saved.
    const QString key = text::trimmed(m_keyDraft);
    if (key.isEmpty() || !m_model)
        return;
    if (m_checkingKey || m_keyCheckFailed || m_loading || m_saving || m_previewing || m_keyMutationPending || talkActive())
        return;
    const quint64 generation = ++m_operationGeneration;
    m_saving = true;
    setNotice(QStringLiteral("Checking key, voices, and speech access\u2026"));
    m_model->startViewWork(saveJob(key, generation));
}

QCoro::Task<void> PremiumVoiceSettingsModel::saveJob(QString key, quint64 generation)
{
    QPointer<PremiumVoiceSettingsModel> self(this);
    const QPointer<CorvelModel> model = m_model;
    // A client set through setVoiceClient() wins; otherwise one is made for the model's current
    // address.
    const ElevenLabsSpeechClient client = m_client.value_or(ElevenLabsSpeechClient(model->elevenLabsBaseURL()));
    std::optional<QList<ElevenLabsVoice>> verified;
    QString reason;
    try {
        // Verification comes before the keyring is touched, so a rejected key leaves the stored
        // one in place.
        auto checking = client.validatedVoicesForKeySave(key, m_selectedVoiceID,
                                                         CorvelModel::rawValue(CorvelModel::ElevenLabsSpeechModel(m_selectedSpeechModel)));
        verified = co_await std::move(checking);
    } catch (const ElevenLabsSpeechError &error) {
        reason = error.kind() == ElevenLabsSpeechError::Kind::noVoice
                         ? QStringLiteral("This key has no accessible voice. Add a voice in ElevenLabs, then try again.")
                         : error.errorDescription();
    } catch (...) {
        reason = QStringLiteral("Could not reach ElevenLabs. Try again.");
    }
    if (!self || !model)
        co_return;
    if (!verified) {
        // An outdated job must not clear the flag or replace the notice, which may belong to a
        // newer operation.
        if (m_operationGeneration == generation) {
            m_saving = false;
            setNotice(kPremiumNotSavedPrefix + reason);
        }
        co_return;
    }
    // Leaving the pane during verification ends the job here, before the key is written.
    if (m_operationGeneration != generation)
        co_return;
    // The test in saveKey() is old by now: a conversation may have started during the network
    // check.
    if (model->talkActive()) {
        m_saving = false;
        setNotice(QStringLiteral("End the conversation before changing the voice key."));
        co_return;
    }
    setNotice(QStringLiteral("Saving key to the keyring\u2026"));
    auto saving = model->premiumVoiceKeyIO().save(key, model->elevenLabsKeyStore(), kPremiumKeyTimeout);
    const PremiumVoiceKeyChange outcome = co_await std::move(saving);
    // The write may have gone through even when this returns; the next appear() checks the keyring
    // again.
    if (!self || !model || m_operationGeneration != generation)
        co_return;
    switch (outcome) {
    case PremiumVoiceKeyChange::completed: {
        m_keyDraft.clear();
        m_hasKey = true;
        m_voices = *verified;
        const QString stored = model->elevenLabsVoiceID();
        // A stored voice that the new key can use is kept. With voices A and B loaded and C
        // stored, A is stored instead; an empty list stores an empty id.
        if (std::none_of(m_voices.begin(), m_voices.end(), [&](const ElevenLabsVoice &v) { return v.id == stored; }))
            model->setElevenLabsVoiceID(m_voices.isEmpty() ? QString() : m_voices.first().id);
        m_selectedVoiceID = model->elevenLabsVoiceID();
        forgetSpeechOutput();
        setNotice(QStringLiteral("Key saved. Speech access verified and voices loaded."));
        // If another change overlapped this save, the state just set may not be final, so the key
        // is checked again below.
        const bool overlapped = model->premiumVoiceKeyIO().changePending(model->elevenLabsKeyStore());
        m_saving = false;
        Q_EMIT changed();
        if (overlapped)
            checkKey();
        break;
    }
    // The draft is kept here and on failure, so the key need not be pasted again.
    case PremiumVoiceKeyChange::pending:
        m_saving = false;
        checkKey();
        break;
    case PremiumVoiceKeyChange::failed:
        m_saving = false;
        setNotice(QStringLiteral("Key verified, but could not save it to the keyring. Try again."));
        break;
    }
}

void PremiumVoiceSettingsModel::removeKey()
{
    setConfirmingRemoval(false);
    if (!m_model
        || m_checkingKey || m_keyCheckFailed || m_loading || m_saving || m_previewing || m_keyMutationPending || talkActive())
        return;
    const quint64 generation = ++m_operationGeneration;
    stopPreviewing();
    // Removal borrows m_saving, which disables the same buttons as a save.
    m_saving = true;
    setNotice(QStringLiteral("Removing key from this computer\u2026"));
    m_model->startViewWork(removeJob(generation));
}

QCoro::Task<void> PremiumVoiceSettingsModel::removeJob(quint64 generation)
{
    QPointer<PremiumVoiceSettingsModel> self(this);
    const QPointer<CorvelModel> model = m_model;
    auto removing = model->premiumVoiceKeyIO().remove(model->elevenLabsKeyStore(), kPremiumKeyTimeout);
    const PremiumVoiceKeyChange outcome = co_await std::move(removing);
    if (!self || !model || m_operationGeneration != generation)
        co_return;
    switch (outcome) {
    case PremiumVoiceKeyChange::completed:
        m_keyDraft.clear();
        m_hasKey = false;
        m_voices.clear();
        // The premium voice needs the key, so the model goes back to the other provider and the
        // stored voice id is cleared with it.
        model->setSpokenReplyProvider(CorvelModel::SpokenReplyProvider::apple);
        model->setElevenLabsVoiceID(QString());
        m_selectedVoiceID.clear();
        forgetSpeechOutput();
        setNotice(QStringLiteral("Key removed from this computer."));
        if (onKeyRemoved)
            onKeyRemoved();
        // The owner's callback may have destroyed the pane, so it is tested again before members
        // are touched.
        if (self) {
            m_saving = false;
            Q_EMIT changed();
        }
        break;
    case PremiumVoiceKeyChange::pending:
        m_saving = false;
        checkKey();
        break;
    case PremiumVoiceKeyChange::failed:
        m_saving = false;
        setNotice(QStringLiteral("Could not remove the key from the keyring."));
        break;
    }
}

// --- Voices and preview -------------------------------------------------------------------

void PremiumVoiceSettingsModel::refreshVoices()
{
    if (!m_hasKey || !m_model)
        return;
    if (m_loading || m_saving || m_previewing || m_keyMutationPending || talkActive())
        return;
    const quint64 generation = ++m_operationGeneration;
    m_loading = true;
    Q_EMIT changed();
    m_model->startViewWork(refreshJob(generation));
}

QCoro::Task<void> PremiumVoiceSettingsModel::refreshJob(quint64 generation)
{
    QPointer<PremiumVoiceSettingsModel> self(this);
    const QPointer<CorvelModel> model = m_model;
    const ElevenLabsSpeechClient client = m_client.value_or(ElevenLabsSpeechClient(model->elevenLabsBaseURL()));
    std::optional<QList<ElevenLabsVoice>> loaded;
    bool pending = false;
    QString failure;
    try {
        // The key is read for this one request and held in a local of the coroutine, not in a
        // member.
        auto reading = model->premiumVoiceKeyIO().value(model->elevenLabsKeyStore(), kPremiumKeyTimeout);
        const QString key = co_await std::move(reading);
        auto listing = client.voices(key);
        loaded = co_await std::move(listing);
    } catch (const PremiumVoiceKeyError &error) {
        // Told apart because checkKey() then takes over and the failure text on the next line goes
        // unused.
        pending = error.kind() == PremiumVoiceKeyError::Kind::changePending;
        failure = QStringLiteral("Could not read the ElevenLabs key from the keyring. Unlock the keyring and retry.");
    } catch (const ElevenLabsSpeechError &error) {
        failure = error.errorDescription();
    } catch (...) {
        failure = QStringLiteral("Could not load voices. Check the key and connection.");
    }
    if (!self || !model || m_operationGeneration != generation)
        co_return;
    if (pending) {
        m_loading = false;
        checkKey();
        co_return;
    }
    // Voices from an earlier load stay listed when this one fails.
    if (!loaded) {
        m_loading = false;
        setNotice(failure);
        co_return;
    }
    m_voices = *loaded;
    // The first voice is adopted only when none is stored; a stored but unlisted voice is kept and
    // just mentioned in the notice.
    if (!model->talkActive() && model->elevenLabsVoiceID().isEmpty() && !m_voices.isEmpty()) {
        model->setElevenLabsVoiceID(m_voices.first().id);
        model->setSpeechOutput({});
    }
    m_selectedVoiceID = model->elevenLabsVoiceID();
    const bool storedListed = std::any_of(m_voices.begin(), m_voices.end(),
                                          [&](const ElevenLabsVoice &v) { return v.id == m_selectedVoiceID; });
    // m_notice is written directly, so list, selection, text and flag are announced together by
    // the changed signal at the end.
    if (m_voices.isEmpty())
        m_notice = QStringLiteral("No voices found for this key.");
    else if (!m_selectedVoiceID.isEmpty() && !storedListed)
        m_notice = QStringLiteral("Saved voice is not in the loaded list. Choose another if playback fails.");
    else
        m_notice = QString::number(m_voices.size()) + QStringLiteral(" voices available.");
    m_loading = false;
    Q_EMIT changed();
}

void PremiumVoiceSettingsModel::previewVoice()
{
    if (!m_model || talkActive())
        return;
    if (m_checkingKey || m_loading || m_saving || m_keyMutationPending || m_selectedVoiceID.isEmpty())
        return;
    const std::shared_ptr<PremiumVoicePreviewing> speaker = makePreviewSpeaker();
    // Set before start(), because the completion may run inside it and must be the last to write
    // the flag.
    m_previewing = true;
    Q_EMIT changed();
    QPointer<PremiumVoiceSettingsModel> self(this);
    m_previewController.start(speaker, previewSentence, [self](std::optional<QString> failure) {
        if (!self)
            return;
        // The remark on the system voice rests on the fallback that speakerForPreview() passes in.
        // A success leaves the earlier notice standing.
        if (failure)
            self->m_notice = QStringLiteral("Premium preview failed: ") + *failure + QStringLiteral(" System voice was used.");
        self->m_previewing = false;
        Q_EMIT self->changed();
    });
}

void PremiumVoiceSettingsModel::togglePreview()
{
    if (m_previewing)
        stopPreviewing();
    else
        previewVoice();
}

} // namespace corvel
