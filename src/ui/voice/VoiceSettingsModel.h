/*
 * Declares the two objects that the QML settings screen binds to, one for transcription and one
 * for spoken replies. Apart from the constant ones, the properties of each class share a single
 * changed() signal, so any code that alters a value behind a getter must emit it.
 * VoiceSettingsModel owns the spoken settings, which in turn own the premium settings, through
 * QObject parents. CorvelModel is only observed and may go away first.
 */
#pragma once

#include "ui/voice/PremiumVoiceSettingsModel.h"
#include "ui/settings/SecretSaveDraft.h"
#include "voice/SpokenVoiceCatalog.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace corvel {

class CorvelModel;
// Only a shared_ptr to this type is held here, so the declaration is enough.
class SpeechSpeaking;

/**
 * The spoken replies settings: which service speaks replies, which installed
 * system voice, and a sample of it. The premium settings show in place of the
 * system-voice controls while the premium service is chosen.
 */
class SpokenVoiceSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the voice settings")
    Q_PROPERTY(QStringList providerTitles READ providerTitles CONSTANT)
    Q_PROPERTY(int replyProviderIndex READ replyProviderIndex WRITE setReplyProviderIndex NOTIFY changed)
    Q_PROPERTY(bool premiumChosen READ premiumChosen NOTIFY changed)
    Q_PROPERTY(QVariantList voiceItems READ voiceItems NOTIFY changed)
    Q_PROPERTY(int selectedVoiceIndex READ selectedVoiceIndex NOTIFY changed)
    Q_PROPERTY(bool showAllVoices READ showAllVoices WRITE setShowAllVoices NOTIFY changed)
    Q_PROPERTY(bool previewing READ previewing NOTIFY changed)
    Q_PROPERTY(QString previewTitle READ previewTitle NOTIFY changed)
    Q_PROPERTY(bool talkActive READ talkActive NOTIFY changed)
    Q_PROPERTY(QString caption READ caption NOTIFY changed)
    Q_PROPERTY(QObject *premium READ premiumObject CONSTANT)

public:
    static inline const QString previewSentence = QStringLiteral("Hi, I'm Corvel. Let's build something.");

    // The model may be null; the choices then start from the field defaults.
    explicit SpokenVoiceSettingsModel(CorvelModel *model, QObject *parent = nullptr);
    ~SpokenVoiceSettingsModel() override;

    // Seams: the installed voices, the language of the locale, the sample speaker.
    void setVoiceSource(SpokenVoiceCatalog::VoiceSource source) { m_source = std::move(source); }
    // Takes the bare language, such as en. A code like en-US would match no voice, since only the
    // part before the hyphen is compared.
    void setLanguageCode(QString code) { m_languageCode = std::move(code); }
    // Set it before the first preview, or previewVoice() makes a speaker of its own. Change it
    // only while nothing plays, because stopPreview() reaches just the speaker held here.
    void setPreviewSpeaker(std::shared_ptr<SpeechSpeaking> speaker) { m_previewSpeaker = std::move(speaker); }

    QStringList providerTitles() const;
    int replyProviderIndex() const { return m_replyProvider; }
    void setReplyProviderIndex(int index);
    // Index 1 is the second entry of providerTitles().
    bool premiumChosen() const { return m_replyProvider == 1; }
    // Keeps the order of the installed list and filters by language and novelty unless all voices
    // are asked for.
    QList<SpokenVoiceOption> displayedVoices() const;
    bool selectedVoiceMissing() const;
    // {id, title} entries of the voice menu, "System default" first.
    QVariantList voiceItems() const;
    // Falls back to 0, the system default, when the stored choice is not in the menu.
    int selectedVoiceIndex() const;
    QString selectedIdentifier() const { return m_selectedIdentifier; }
    bool showAllVoices() const { return m_showAllVoices; }
    void setShowAllVoices(bool value);
    bool previewing() const { return m_previewing; }
    QString previewTitle() const { return m_previewing ? QStringLiteral("Stop preview") : QStringLiteral("Preview voice"); }
    bool talkActive() const;
    QString caption() const;
    PremiumVoiceSettingsModel *premium() const { return m_premium; }
    QObject *premiumObject() const { return m_premium; }

    // The installed voices are being listed; the menu holds the system default until they arrive.
    bool listingVoices() const { return m_listingVoices; }

    // Call each time the section is shown: it lists the voices anew and reads the stored choices
    // again.
    Q_INVOKABLE void appear();
    // Stops the sample only; a listing under way still completes and fills the menu.
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void chooseVoiceAt(int index);
    Q_INVOKABLE void previewVoice();
    // May be called with nothing playing; changed() is then not emitted.
    Q_INVOKABLE void stopPreview();
    Q_INVOKABLE void togglePreview();

Q_SIGNALS:
    void changed();

private:
    void replyProviderChanged();
    void listVoices();
    // Takes the generation by value, to compare it with the counter before speaking and again
    // afterwards.
    QCoro::Task<void> playSample(quint64 generation);

    QPointer<CorvelModel> m_model;
    SpokenVoiceCatalog::VoiceSource m_source = SpokenVoiceCatalog::installedVoices;
    QString m_languageCode;
    QList<SpokenVoiceOption> m_voices;
    // Number of the latest listing; results carrying an older number are ignored.
    quint64 m_voiceListing = 0;
    bool m_listingVoices = false;
    // Set by the first listing and not cleared by later ones, so the old voices stay usable during
    // a refresh.
    bool m_voicesListed = false;
    // May name a voice that is absent from m_voices; it is kept until the user chooses another.
    QString m_selectedIdentifier;
    // Holds the enum value as an int, 0 or 1 when set through the setter.
    int m_replyProvider = 0;
    bool m_showAllVoices = false;
    bool m_previewing = false;
    // Raised by every start and every stop of a preview, so an equal number means that neither has
    // happened since.
    quint64 m_previewGeneration = 0;
    // Shared because playSample() holds its own copy while the speech runs.
    std::shared_ptr<SpeechSpeaking> m_previewSpeaker;
    PremiumVoiceSettingsModel *m_premium = nullptr;
};

/**
 * The Voice section of the settings screen: the transcription service, the
 * on-device switch, the Muse Voice key, the transcription question, and
 * the spoken replies below them.
 */
class VoiceSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings screen")
    Q_PROPERTY(QStringList providerTitles READ providerTitles CONSTANT)
    Q_PROPERTY(int providerIndex READ providerIndex WRITE setProviderIndex NOTIFY changed)
    Q_PROPERTY(bool onDeviceOnly READ onDeviceOnly WRITE setOnDeviceOnly NOTIFY changed)
    Q_PROPERTY(QString audioCaption READ audioCaption NOTIFY changed)
    Q_PROPERTY(bool showsKeyGroup READ showsKeyGroup NOTIFY changed)
    Q_PROPERTY(QString keyStatus READ keyStatus NOTIFY changed)
    Q_PROPERTY(bool keyStatusIsError READ keyStatusIsError NOTIFY changed)
    Q_PROPERTY(QString secretsError READ secretsError NOTIFY changed)
    Q_PROPERTY(QString keyNotice READ keyNotice NOTIFY changed)
    Q_PROPERTY(QString saveKeyTitle READ saveKeyTitle NOTIFY changed)
    Q_PROPERTY(bool saveKeyEnabled READ saveKeyEnabled NOTIFY changed)
    Q_PROPERTY(QObject *keySave READ keySaveObject CONSTANT)
    Q_PROPERTY(QObject *spokenReplies READ spokenRepliesObject CONSTANT)

public:
    explicit VoiceSettingsModel(CorvelModel *model, QObject *parent = nullptr);

    QStringList providerTitles() const;
    int providerIndex() const { return m_provider; }
    void setProviderIndex(int index);
    bool onDeviceOnly() const { return m_onDeviceOnly; }
    void setOnDeviceOnly(bool value);
    QString audioCaption() const;
    // Follows the provider alone; the on-device switch does not hide the key group.
    bool showsKeyGroup() const { return m_provider == 1; }
    QString keyStatus() const;
    bool keyStatusIsError() const;
    QString secretsError() const;
    QString keyNotice() const;
    QString saveKeyTitle() const;
    bool saveKeyEnabled() const;
    // The view edits the draft through this object; saveKey() trims and stores what it holds.
    SecretSaveDraft *keySave() const { return m_keySave; }
    QObject *keySaveObject() const { return m_keySave; }
    SpokenVoiceSettingsModel *spokenReplies() const { return m_spoken; }
    QObject *spokenRepliesObject() const { return m_spoken; }

    Q_INVOKABLE void saveKey();
    Q_INVOKABLE void reaskTranscriptionChoice();

Q_SIGNALS:
    // Also relayed from the model's secret signals and from the key draft, not only from the
    // setters here.
    void changed();

private:
    QPointer<CorvelModel> m_model;
    int m_provider = 0;
    bool m_onDeviceOnly = false;
    // Both objects below are children of this one and are deleted with it.
    SecretSaveDraft *m_keySave = nullptr;
    SpokenVoiceSettingsModel *m_spoken = nullptr;
};

} // namespace corvel
