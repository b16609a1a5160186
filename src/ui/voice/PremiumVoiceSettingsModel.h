/*
 * Declares a controller that plays one preview at a time and the QML-facing object behind the
 * premium voice settings. The view reads its state through properties that, apart from the
 * constant list of titles, share one changed signal, and it acts through the invokable methods. It
 * should call appear() when shown and disappear() when left: the first reloads the choices and
 * checks the key, the second retires running jobs and drops the typed key. Longer work runs in
 * private coroutines that carry the generation number they were started with.
 */
#pragma once

#include "voice/ElevenLabsSpeech.h"
#include "voice/SpeechSpeaking.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;

/**
 * Plays one premium preview at a time. A newer start or a stop retires the
 * earlier preview: its completion never runs and its speaker is told to
 * stop. Main thread only.
 */
class PremiumVoicePreviewController
{
public:
    using Finished = std::function<void(std::optional<QString>)>;

    // The callback gets the speaker's failure text, or no value when none was reported; an empty
    // callback is allowed.
    void start(std::shared_ptr<PremiumVoicePreviewing> speaker, QString text, Finished finished);
    // Harmless when nothing plays. The owner must call it before destroying the controller, which
    // has no destructor that would retire a running preview.
    void stop();
    bool isActive() const { return m_active; }

private:
    // The parameters are taken by value because the coroutine outlives the call that started it.
    QCoro::Task<void> play(std::shared_ptr<PremiumVoicePreviewing> speaker, QString text, Finished finished, quint64 generation);

    // Shared so that a waiting play() can hold the counter and compare its number even after the
    // controller is gone.
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
    std::shared_ptr<PremiumVoicePreviewing> m_speaker;
    bool m_active = false;
};

/**
 * The premium speech settings: the ElevenLabs key (verified, stored in the
 * keyring, removed), the account's voices, the speech model and a preview.
 * Every outcome is one sentence in `notice`; results that arrive after the
 * pane moved on are dropped by two generation counters.
 */
class PremiumVoiceSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the spoken reply settings")
    Q_PROPERTY(QString keyDraft READ keyDraft WRITE setKeyDraft NOTIFY changed)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY changed)
    Q_PROPERTY(bool checkingKey READ checkingKey NOTIFY changed)
    Q_PROPERTY(bool keyCheckFailed READ keyCheckFailed NOTIFY changed)
    Q_PROPERTY(bool keyMutationPending READ keyMutationPending NOTIFY changed)
    Q_PROPERTY(bool stalledKeyRead READ stalledKeyRead NOTIFY changed)
    Q_PROPERTY(QString selectedVoiceID READ selectedVoiceID NOTIFY changed)
    Q_PROPERTY(int selectedSpeechModelIndex READ selectedSpeechModelIndex NOTIFY changed)
    Q_PROPERTY(QStringList speechModelTitles READ speechModelTitles CONSTANT)
    Q_PROPERTY(QVariantList voiceItems READ voiceItems NOTIFY changed)
    Q_PROPERTY(int selectedVoiceIndex READ selectedVoiceIndex NOTIFY changed)
    Q_PROPERTY(QString notice READ noticeText NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool previewing READ previewing NOTIFY changed)
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval WRITE setConfirmingRemoval NOTIFY changed)
    Q_PROPERTY(bool confirmingKeyVerification READ confirmingKeyVerification WRITE setConfirmingKeyVerification NOTIFY changed)
    Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(QString saveHint READ saveHint NOTIFY changed)
    Q_PROPERTY(QString removeHint READ removeHint NOTIFY changed)
    Q_PROPERTY(QString verifyTitle READ verifyTitle NOTIFY changed)
    Q_PROPERTY(QString keyStateText READ keyStateText NOTIFY changed)
    Q_PROPERTY(QString keyAction READ keyAction NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(bool removeEnabled READ removeEnabled NOTIFY changed)
    Q_PROPERTY(bool voicePickerEnabled READ voicePickerEnabled NOTIFY changed)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY changed)
    Q_PROPERTY(bool previewEnabled READ previewEnabled NOTIFY changed)
    Q_PROPERTY(bool qualityEnabled READ qualityEnabled NOTIFY changed)
    Q_PROPERTY(bool retryEnabled READ retryEnabled NOTIFY changed)
    Q_PROPERTY(QString previewTitle READ previewTitle NOTIFY changed)

public:
    static inline const QString previewSentence = QStringLiteral("Hi, I'm Corvel. Let's build something.");

    explicit PremiumVoiceSettingsModel(CorvelModel *model, QObject *parent = nullptr);
    ~PremiumVoiceSettingsModel() override;

    // The outside doors: the client of key checks and voice lists (the
    // model's address by default) and the preview speaker (the premium voice
    // over the speakers, speakerForPreview()); the owner's removal callback.
    void setVoiceClient(ElevenLabsSpeechClient client) { m_client = std::move(client); }
    // Runs after a completed removal, with the model already reset. It may destroy the pane, and
    // it may be left empty.
    std::function<void()> onKeyRemoved;
    std::function<std::shared_ptr<PremiumVoicePreviewing>()> makePreviewSpeaker;
    std::shared_ptr<PremiumVoicePreviewing> speakerForPreview() const;

    QString keyDraft() const { return m_keyDraft; }
    void setKeyDraft(const QString &value);
    bool hasKey() const { return m_hasKey; }
    bool checkingKey() const { return m_checkingKey; }
    bool keyCheckFailed() const { return m_keyCheckFailed; }
    bool keyMutationPending() const { return m_keyMutationPending; }
    // Refines keyMutationPending: it picks the stalled wording and has no effect on keyStateText()
    // without it.
    bool stalledKeyRead() const { return m_stalledKeyRead; }
    QString selectedVoiceID() const { return m_selectedVoiceID; }
    int selectedSpeechModelIndex() const;
    QStringList speechModelTitles() const;
    QList<ElevenLabsVoice> voices() const { return m_voices; }
    QVariantList voiceItems() const;
    int selectedVoiceIndex() const;
    // Keeps "no notice yet" apart from a text; the QML property uses noticeText(), where a missing
    // notice reads as an empty string.
    std::optional<QString> notice() const { return m_notice; }
    QString noticeText() const { return m_notice.value_or(QString()); }
    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    bool previewing() const { return m_previewing; }
    bool confirmingRemoval() const { return m_confirmingRemoval; }
    void setConfirmingRemoval(bool value);
    bool confirmingKeyVerification() const { return m_confirmingKeyVerification; }
    void setConfirmingKeyVerification(bool value);

    QString keyPlaceholder() const;
    QString saveTitle() const { return m_hasKey ? QStringLiteral("Replace key") : QStringLiteral("Save key"); }
    QString saveHint() const;
    QString removeHint() const;
    QString verifyTitle() const;
    QString keyStateText() const;
    // "check", "spinner", "retry" or "".
    QString keyAction() const;
    bool saveEnabled() const;
    bool removeEnabled() const;
    bool voicePickerEnabled() const;
    bool refreshEnabled() const;
    bool previewEnabled() const;
    bool qualityEnabled() const;
    bool retryEnabled() const;
    QString previewTitle() const { return m_previewing ? QStringLiteral("Stop preview") : QStringLiteral("Preview voice"); }

    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void checkKey();
    Q_INVOKABLE void saveKey();
    Q_INVOKABLE void removeKey();
    Q_INVOKABLE void refreshVoices();
    Q_INVOKABLE void previewVoice();
    // The preview button: stops a running preview, else starts one.
    Q_INVOKABLE void togglePreview();
    Q_INVOKABLE void chooseVoiceAt(int index);
    Q_INVOKABLE void chooseSpeechModelAt(int index);
    // A conversation that starts stops the preview.
    void talkActiveChanged(bool active);

Q_SIGNALS:
    // Sent for a change of any field, because derived properties such as saveEnabled depend on
    // several fields at once. A method that alters state must end by emitting it.
    void changed();

private:
    bool talkActive() const;
    void setNotice(const QString &text);
    void stopPreviewing();
    void forgetSpeechOutput();
    QCoro::Task<void> keyCheckJob(quint64 generation);
    QCoro::Task<void> showPendingKeyRequest(quint64 generation);
    QCoro::Task<void> pendingFollowUp(quint64 generation, double seconds);
    // The key is a copy owned by the coroutine, so clearing the draft in disappear() does not
    // affect a running job.
    QCoro::Task<void> saveJob(QString key, quint64 generation);
    QCoro::Task<void> removeJob(quint64 generation);
    QCoro::Task<void> refreshJob(quint64 generation);

    // Turns null when the model is destroyed, so jobs work on a local copy and test it again after
    // a wait.
    QPointer<CorvelModel> m_model;
    std::optional<ElevenLabsSpeechClient> m_client;
    QString m_keyDraft;
    bool m_hasKey = false;
    // Starts true, so that key editing and preview are disabled until the first check has given an
    // answer.
    bool m_checkingKey = true;
    bool m_keyCheckFailed = false;
    bool m_keyMutationPending = false;
    bool m_stalledKeyRead = false;
    // Numbers the key checks and their follow-up looks. It is separate from the next counter, so a
    // refresh started by a check does not retire that check.
    quint64 m_keyCheckGeneration = 0;
    // Shared by save, removal and voice refresh. If a save holds 4 and disappear() raises this to
    // 5, the save's late result is dropped.
    quint64 m_operationGeneration = 0;
    QString m_selectedVoiceID;
    // Holds the enum value as a number, which is also the index into speechModelTitles().
    int m_selectedSpeechModel = 0;
    QList<ElevenLabsVoice> m_voices;
    std::optional<QString> m_notice;
    bool m_loading = false;
    // Covers removal as well as saving.
    bool m_saving = false;
    bool m_confirmingRemoval = false;
    bool m_confirmingKeyVerification = false;
    // Kept apart from the controller's own flag: previewVoice() sets it, and the completion
    // callback or stopPreviewing() clears it.
    bool m_previewing = false;
    PremiumVoicePreviewController m_previewController;
};

} // namespace corvel
