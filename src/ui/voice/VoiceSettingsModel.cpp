/*
 * Backs the voice settings screen with two objects that keep local copies of the choices, write
 * changes through to CorvelModel and announce them with changed(), after which the view reads its
 * properties again. VoiceSettingsModel handles transcription and the key, and creates
 * SpokenVoiceSettingsModel for the replies. Voice listings and preview samples finish later, so
 * each carries a number from a counter, and a result whose number is no longer current is dropped.
 * appear() starts a listing and picks up the stored choices; disappear() ends a running sample.
 */
#include "ui/voice/VoiceSettingsModel.h"

#include "core/process/BlockingPool.h"
#include "core/util/Text.h"
#include "model/CorvelModel.h"
#include "voice/SpeechSpeaker.h"

#include <QtCore/QFutureWatcher>
#include <QtCore/QLocale>

namespace corvel {

namespace {

// The draft, the lookup in keyStatus() and saveKey() must agree on this name; a key stored under
// another one would be reported as missing.
const QString kMuseVoiceSecretName = QStringLiteral("meta-voice");

} // namespace

// --- Spoken replies -------------------------------------------------------------------------

SpokenVoiceSettingsModel::SpokenVoiceSettingsModel(CorvelModel *model, QObject *parent)
    : QObject(parent), m_model(model), m_premium(new PremiumVoiceSettingsModel(model, this))
{
    // A locale name such as de_DE is cut to de, the form displayedVoices() compares with. The C
    // locale names no language, so English stands in.
    const QString language = QLocale().name().section(QLatin1Char('_'), 0, 0);
    m_languageCode = language.isEmpty() || language == QLatin1String("C") ? QStringLiteral("en") : language;
    if (m_model) {
        m_selectedIdentifier = m_model->spokenVoiceIdentifier();
        m_replyProvider = int(m_model->spokenReplyProvider());
        // The start of a talk ends a running sample. The signal goes out when a talk ends too,
        // because talkActive is itself a property.
        connect(m_model, &CorvelModel::talkActiveChanged, this, [this] {
            if (talkActive())
                stopPreview();
            Q_EMIT changed();
        });
    }
    // Losing the key moves the replies back to index 0 through the normal setter, so the model is
    // updated as well; if 0 is already chosen, nothing happens.
    m_premium->onKeyRemoved = [this] { setReplyProviderIndex(0); };
}

SpokenVoiceSettingsModel::~SpokenVoiceSettingsModel()
{
    // Calling stopPreview() here could emit changed() while the object is being destroyed, so only
    // the speaker is told to stop, and the result is not awaited.
    if (m_previewSpeaker) {
        auto stopping = m_previewSpeaker->stop();
        Q_UNUSED(stopping);
    }
}

bool SpokenVoiceSettingsModel::talkActive() const
{
    return m_model && m_model->talkActive();
}

QStringList SpokenVoiceSettingsModel::providerTitles() const
{
    // The position in this list is cast to and from the enum, so the order must follow the enum's
    // values.
    return { CorvelModel::title(CorvelModel::SpokenReplyProvider::apple),
             CorvelModel::title(CorvelModel::SpokenReplyProvider::elevenLabs) };
}

void SpokenVoiceSettingsModel::setReplyProviderIndex(int index)
{
    // Returning on the current index keeps a view that writes back the value it has just read from
    // stopping a preview.
    if (index < 0 || index > 1 || index == m_replyProvider)
        return;
    m_replyProvider = index;
    replyProviderChanged();
}

// Expects m_replyProvider to hold the new value already; the setter and appear() both assign it
// before calling.
void SpokenVoiceSettingsModel::replyProviderChanged()
{
    stopPreview();
    if (m_model) {
        m_model->setSpokenReplyProvider(CorvelModel::SpokenReplyProvider(m_replyProvider));
        // A switch made during a talk does not clear the speech output here; outside a talk it is
        // reset at once.
        if (!m_model->talkActive())
            m_model->setSpeechOutput({});
    }
    Q_EMIT changed();
}

QList<SpokenVoiceOption> SpokenVoiceSettingsModel::displayedVoices() const
{
    QList<SpokenVoiceOption> shown;
    for (const SpokenVoiceOption &voice : m_voices) {
        bool keep = false;
        // The chosen voice stays listed even when it is a novelty or speaks another language, or
        // the menu could not show the current choice.
        if (m_showAllVoices || voice.id == m_selectedIdentifier) {
            keep = true;
        } else if (!voice.isNovelty) {
            // A voice tagged en-US gives en as its first piece and is kept for the language code
            // en. A tag without any piece leaves the voice out, and the check must come before
            // first().
            const QStringList pieces = voice.language.split(QLatin1Char('-'), Qt::SkipEmptyParts);
            keep = !pieces.isEmpty() && pieces.first() == m_languageCode;
        }
        if (keep)
            shown.append(voice);
    }
    return shown;
}

bool SpokenVoiceSettingsModel::selectedVoiceMissing() const
{
    // Before the installed voices first arrive, no voice is known to be gone.
    return m_voicesListed && !m_selectedIdentifier.isEmpty()
           && std::none_of(m_voices.begin(), m_voices.end(), [&](const SpokenVoiceOption &v) { return v.id == m_selectedIdentifier; });
}

// Positions in this list are the indexes that selectedVoiceIndex() returns and chooseVoiceAt()
// accepts. With two shown voices and a missing choice, 0 is the default, 1 and 2 are the voices
// and 3 is the unavailable one.
QVariantList SpokenVoiceSettingsModel::voiceItems() const
{
    QVariantList items;
    items.append(QVariantMap{ { "id", QString() }, { "title", QStringLiteral("System default") } });
    for (const SpokenVoiceOption &voice : displayedVoices())
        items.append(QVariantMap{ { "id", voice.id }, { "title", voice.title() } });
    if (selectedVoiceMissing())
        items.append(QVariantMap{ { "id", m_selectedIdentifier }, { "title", QStringLiteral("Unavailable voice") } });
    return items;
}

int SpokenVoiceSettingsModel::selectedVoiceIndex() const
{
    const QVariantList items = voiceItems();
    for (int i = 0; i < items.size(); ++i)
        if (items[i].toMap().value("id").toString() == m_selectedIdentifier)
            return i;
    // Reached when a stored choice is not in the menu, as before the first listing arrives. The
    // default entry is shown, but the stored identifier is kept.
    return 0;
}

void SpokenVoiceSettingsModel::setShowAllVoices(bool value)
{
    if (m_showAllVoices == value)
        return;
    m_showAllVoices = value;
    Q_EMIT changed();
}

QString SpokenVoiceSettingsModel::caption() const
{
    if (selectedVoiceMissing())
        return QStringLiteral("That voice is no longer installed. Corvel uses the system default until you choose another voice.");
    // Looks at all installed voices, not only the shown ones. Before a listing arrives there are
    // none, so the last text is used.
    if (std::any_of(m_voices.begin(), m_voices.end(),
                    [](const SpokenVoiceOption &v) { return v.quality != SpokenVoiceOption::Quality::standard; }))
        return QStringLiteral("Installed enhanced and premium voices are labeled in the menu. This choice stays on this computer.");
    return QStringLiteral(
            "Enhanced and premium voices appear here after you install them through the system settings for speech.");
}

void SpokenVoiceSettingsModel::appear()
{
    listVoices();
    if (m_model) {
        // The stored choices may have changed since construction. A different provider goes
        // through replyProviderChanged(), so a running sample stops as well.
        m_selectedIdentifier = m_model->spokenVoiceIdentifier();
        const int stored = int(m_model->spokenReplyProvider());
        if (stored != m_replyProvider) {
            m_replyProvider = stored;
            replyProviderChanged();
        }
    }
    Q_EMIT changed();
}

// Listing the system's voices starts the speech service when it is not
// running and asks it once per language: seconds in which a window waiting
// on it would answer no click. The list is read on a worker thread and shown
// when it arrives; until then the menu offers the system default.
void SpokenVoiceSettingsModel::listVoices()
{
    // If appear() runs twice, the listings get numbers 1 and 2. The result of 1 is dropped even
    // when it arrives last, and m_listingVoices stays true until 2 is in.
    const quint64 listing = ++m_voiceListing;
    m_listingVoices = true;
    auto *watcher = new QFutureWatcher<QList<SpokenVoiceOption>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, listing] {
        watcher->deleteLater();
        if (listing != m_voiceListing)
            return;
        m_voices = watcher->result();
        m_voicesListed = true;
        m_listingVoices = false;
        Q_EMIT changed();
    });
    // The future is set after the connection so that its end cannot be missed. The worker gets a
    // copy of the source and does not touch this object, which may be gone before the listing
    // ends.
    watcher->setFuture(runBlockingTask([source = m_source] { return SpokenVoiceCatalog::available(source); }));
}

void SpokenVoiceSettingsModel::disappear()
{
    stopPreview();
}

void SpokenVoiceSettingsModel::chooseVoiceAt(int index)
{
    const QVariantList items = voiceItems();
    if (index < 0 || index >= items.size())
        return;
    // The sample stops before the choice changes, so the old voice is not heard under the new
    // selection.
    stopPreview();
    m_selectedIdentifier = items[index].toMap().value("id").toString();
    if (m_model)
        m_model->setSpokenVoiceIdentifier(m_selectedIdentifier);
    Q_EMIT changed();
}

void SpokenVoiceSettingsModel::previewVoice()
{
    // A new number outdates any earlier sample: when that one ends, it sees another generation and
    // leaves m_previewing alone.
    const quint64 generation = ++m_previewGeneration;
    m_previewing = true;
    Q_EMIT changed();
    if (!m_previewSpeaker) {
        // The speaker gets a function instead of a fixed identifier, so it reads the choice
        // current when it asks, and an empty one once the model is gone.
        QPointer<CorvelModel> model = m_model;
        m_previewSpeaker = std::make_shared<SpeechSpeaker>([model] { return model ? model->spokenVoiceIdentifier() : QString(); });
    }
    // The sample starts from the event loop, so a stop pressed at once wins.
    QMetaObject::invokeMethod(
            this, [this, generation] { m_model ? m_model->startViewWork(playSample(generation)) : void(); }, Qt::QueuedConnection);
}

// If a preview takes generation 1 and a stop raises it to 2 before the queued call runs, the
// sample returns here without speaking.
QCoro::Task<void> SpokenVoiceSettingsModel::playSample(quint64 generation)
{
    QPointer<SpokenVoiceSettingsModel> self(this);
    if (m_previewGeneration != generation)
        co_return;
    // The local copy keeps the speaker alive while the coroutine is suspended, even if this object
    // is destroyed meanwhile.
    const std::shared_ptr<SpeechSpeaking> speaker = m_previewSpeaker;
    auto speaking = speaker->speak(previewSentence);
    co_await std::move(speaking);
    // This object may have been deleted during the wait, so self must be tested before any member
    // is read.
    if (self && m_previewGeneration == generation) {
        m_previewing = false;
        Q_EMIT changed();
    }
}

void SpokenVoiceSettingsModel::stopPreview()
{
    // Raising the counter cancels a sample still queued in the event loop, which the speaker does
    // not know about yet; stop() below ends one already playing.
    ++m_previewGeneration;
    const bool was = m_previewing;
    m_previewing = false;
    if (m_previewSpeaker) {
        auto stopping = m_previewSpeaker->stop();
        Q_UNUSED(stopping);
    }
    if (was)
        Q_EMIT changed();
}

void SpokenVoiceSettingsModel::togglePreview()
{
    if (m_previewing)
        stopPreview();
    else
        previewVoice();
}

// --- Voice section --------------------------------------------------------------------------

VoiceSettingsModel::VoiceSettingsModel(CorvelModel *model, QObject *parent)
    : QObject(parent), m_model(model), m_keySave(new SecretSaveDraft(kMuseVoiceSecretName, this)),
      m_spoken(new SpokenVoiceSettingsModel(model, this))
{
    if (m_model) {
        m_provider = int(m_model->voiceProvider());
        m_onDeviceOnly = m_model->voiceOnDeviceOnly();
        // The key texts are computed from the model on each read, so these signals are passed on
        // as changed() to have them read again.
        for (auto signal : { &CorvelModel::secretNamesChanged, &CorvelModel::secretListLoadedChanged,
                             &CorvelModel::secretListUnavailableChanged, &CorvelModel::secretsErrorChanged })
            connect(m_model, signal, this, &VoiceSettingsModel::changed);
    }
    connect(m_keySave, &SecretSaveDraft::valueDraftChanged, this, &VoiceSettingsModel::changed);
    connect(m_keySave, &SecretSaveDraft::mutationBusyChanged, this, &VoiceSettingsModel::changed);
    connect(m_keySave, &SecretSaveDraft::noticeChanged, this, &VoiceSettingsModel::changed);
}

QStringList VoiceSettingsModel::providerTitles() const
{
    return { CorvelModel::title(CorvelModel::VoiceProvider::apple), CorvelModel::title(CorvelModel::VoiceProvider::museVoice) };
}

void VoiceSettingsModel::setProviderIndex(int index)
{
    if (index < 0 || index > 1 || index == m_provider)
        return;
    m_provider = index;
    if (m_model)
        m_model->setVoiceProvider(CorvelModel::VoiceProvider(index));
    Q_EMIT changed();
}

void VoiceSettingsModel::setOnDeviceOnly(bool value)
{
    if (value == m_onDeviceOnly)
        return;
    m_onDeviceOnly = value;
    if (m_model)
        m_model->setVoiceOnDeviceOnly(value);
    Q_EMIT changed();
}

QString VoiceSettingsModel::audioCaption() const
{
    // The switch wins over the provider: while it is on, the Muse Voice text is not shown even if
    // that service is chosen.
    if (m_onDeviceOnly)
        return QStringLiteral("On-device speech: audio stays on this computer. If language assets are unavailable, turn this "
                              "off and choose a remote service.");
    if (m_provider == 1)
        return QStringLiteral("Muse Voice streams microphone audio to Meta. It requires a separate pay-as-you-go Model API key; "
                              "the Muse Code subscription covers voice input in the CLI only.");
    return QStringLiteral("On-device speech keeps Talk and Dictation audio on this computer.");
}

QString VoiceSettingsModel::keyStatus() const
{
    if (!m_model)
        return {};
    // Tested before the loaded state, so a list that cannot be read now is not used to report the
    // key as stored or missing.
    if (m_model->secretListUnavailable())
        return QStringLiteral("Muse Voice key status could not be verified. Open Secrets and refresh.");
    if (m_model->secretListLoaded())
        return m_model->secretNames().contains(kMuseVoiceSecretName)
                       ? QStringLiteral("Muse Voice key is stored in the keyring.")
                       : QStringLiteral("No Muse Voice key stored. Paste a Meta Model API key to use this service.");
    return QStringLiteral("Checking the keyring for a Muse Voice key\u2026");
}

bool VoiceSettingsModel::keyStatusIsError() const
{
    return m_model && m_model->secretListUnavailable();
}

QString VoiceSettingsModel::secretsError() const
{
    return m_model ? m_model->secretsError().value_or(QString()) : QString();
}

QString VoiceSettingsModel::keyNotice() const
{
    const QString notice = m_keySave->noticeText();
    // A notice that repeats the secrets error is left out, since a view showing both properties
    // would print the same sentence twice.
    return notice == secretsError() ? QString() : notice;
}

QString VoiceSettingsModel::saveKeyTitle() const
{
    return m_keySave->mutationBusy() ? QStringLiteral("Saving\u2026") : QStringLiteral("Save key");
}

bool VoiceSettingsModel::saveKeyEnabled() const
{
    // A draft of spaces alone counts as empty, the same way saveKey() trims it.
    return !m_keySave->mutationBusy() && !text::trimmed(m_keySave->valueDraft()).isEmpty();
}

void VoiceSettingsModel::saveKey()
{
    // saveKey() can be invoked without the button, so the check is repeated; it also keeps a
    // second call from starting another save while one is running.
    if (!m_model || !saveKeyEnabled())
        return;
    // A key copied from a terminal or a web page comes with its line end,
    // which the masked field hides and the service then refuses.
    m_keySave->setValueDraft(text::trimmed(m_keySave->valueDraft()));
    m_keySave->save(*m_model, kMuseVoiceSecretName, QStringLiteral("Key saved in the keyring."));
}

void VoiceSettingsModel::reaskTranscriptionChoice()
{
    if (m_model)
        m_model->reaskVoiceChoice();
}

} // namespace corvel
