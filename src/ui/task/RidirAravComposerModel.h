#pragma once

#include "core/util/Uuid.h"

#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "ui/task/ComposerSend.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

namespace corvel {



/**
 * The composer of the task screen: its own view state (the error line, the
 * slash menu's highlight, the draft field's focus, the drop highlight) and
 * every decision its rows, keys and buttons make. The draft, the attachments
 * and the live turn live in the model and are read afresh on every call;
 * changed() fires when any model field the composer shows moves.
 *
 * Main thread only. Sends, stops, drops and "Open running chat" start tasks
 * the composer does not keep; a task that ends after a switch of chat still
 * writes this composer's error line.
 */
class RidirAravComposerModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief The window's notification centre; the process's own when unset. */
    Q_PROPERTY(QObject *notifications READ notificationsObject WRITE setNotificationsObject NOTIFY modelChanged)
    /** @brief The error line; empty for none. */
    Q_PROPERTY(QString chatError READ chatErrorText NOTIFY chatErrorChanged)
    Q_PROPERTY(bool draftFocused READ draftFocused WRITE setDraftFocused NOTIFY draftFocusedChanged)
    Q_PROPERTY(int slashIndex READ slashIndex WRITE setSlashIndex NOTIFY slashIndexChanged)
    Q_PROPERTY(bool dropTargeted READ dropTargeted WRITE setDropTargeted NOTIFY dropTargetedChanged)
    /** @brief An input method shows words in the draft field it has not given the field yet. */
    Q_PROPERTY(bool composing READ composing WRITE setComposing NOTIFY composingChanged)
    /** @brief A layer over the screen (the review) has turned the composer off. */
    Q_PROPERTY(bool covered READ covered WRITE setCovered NOTIFY coveredChanged)

    /** @brief The active chat's draft, written through the model. */
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    /** @brief Whose draft the field shows: the selected project and its active chat. */
    Q_PROPERTY(QString draftHolder READ draftHolder NOTIFY draftHolderChanged)
    /**
     * @brief The draft being written is the composer's own edit of what was
     * typed, for a key (a list continued, a command completed): the field
     * takes it as an edit that undo takes back. True only while it is written.
     */
    Q_PROPERTY(bool rewritingDraft READ rewritingDraft NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    /** @brief "idle", "offline" or "" (none). */
    Q_PROPERTY(QString hostNotice READ hostNotice NOTIFY changed)
    Q_PROPERTY(QString offlineText READ offlineText NOTIFY changed)
    /** @brief Whether the offline banner offers "Reconnect" in place of "Set up…". */
    Q_PROPERTY(bool offlineOffersReconnect READ offlineOffersReconnect NOTIFY changed)
    Q_PROPERTY(bool showsRunningElsewhere READ showsRunningElsewhere NOTIFY changed)
    Q_PROPERTY(QString runningElsewhereText READ runningElsewhereText NOTIFY changed)
    Q_PROPERTY(bool showsOpenRunningChat READ showsOpenRunningChat NOTIFY changed)
    Q_PROPERTY(bool showsStop READ showsStop NOTIFY changed)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY changed)
    Q_PROPERTY(QString sendHelp READ sendHelp NOTIFY changed)
    Q_PROPERTY(QString stopHelp READ stopHelp CONSTANT)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    /** @brief The selected project's folder is gone: nothing can be written or sent there until it is found. */
    Q_PROPERTY(bool folderMissing READ folderMissing NOTIFY changed)
    Q_PROPERTY(bool attachEnabled READ attachEnabled NOTIFY changed)
    /** @brief [{url, name}] of the active chat's attachments, in order. */
    Q_PROPERTY(QVariantList attachments READ attachments NOTIFY changed)
    /** @brief [{name, arguments, summary, source, highlighted, accessibleName}]: at most 8 rows. */
    Q_PROPERTY(QVariantList slashRows READ slashRows NOTIFY slashRowsChanged)
    Q_PROPERTY(bool voiceConsentNeeded READ voiceConsentNeeded NOTIFY changed)
    Q_PROPERTY(bool showsTalkStatus READ showsTalkStatus NOTIFY changed)
    Q_PROPERTY(QString talkError READ talkError NOTIFY changed)
    Q_PROPERTY(QString unsentVoiceNotice READ unsentVoiceNoticeText NOTIFY changed)
    Q_PROPERTY(bool dictationActive READ dictationActive NOTIFY changed)
    Q_PROPERTY(QString dictationError READ dictationError NOTIFY changed)
    // The voice controls: talk, dictate, the consent row and the talk status.
    Q_PROPERTY(bool talkActive READ talkActive NOTIFY changed)
    Q_PROPERTY(bool talkEnabled READ talkEnabled NOTIFY changed)
    Q_PROPERTY(QString talkHelp READ talkHelp NOTIFY changed)
    Q_PROPERTY(bool dictateEnabled READ dictateEnabled NOTIFY changed)
    Q_PROPERTY(QString dictateHelp READ dictateHelp NOTIFY changed)
    Q_PROPERTY(QString consentQuestion READ consentQuestion NOTIFY changed)
    Q_PROPERTY(QString consentServersTitle READ consentServersTitle NOTIFY changed)
    Q_PROPERTY(QString talkStateLabel READ talkStateLabel NOTIFY changed)
    Q_PROPERTY(QString talkStateIcon READ talkStateIcon NOTIFY changed)
    Q_PROPERTY(bool talkSpeaking READ talkSpeaking NOTIFY changed)
    Q_PROPERTY(QString talkPathCaption READ talkPathCaption NOTIFY changed)
    Q_PROPERTY(QString talkTranscript READ talkTranscript NOTIFY changed)
    /** @brief Shortcut texts as this desktop writes them. */
    Q_PROPERTY(QString sendShortcut READ sendShortcut CONSTANT)
    Q_PROPERTY(QString sendSequence READ sendSequence CONSTANT)
    Q_PROPERTY(QString talkSequence READ talkSequence CONSTANT)

public:
    // What Return does with a draft: send it, or write a new whole draft.
    struct ReturnAction
    {
        bool send = true;
        QString replacement;
        friend bool operator==(const ReturnAction &, const ReturnAction &) = default;
        static ReturnAction sending() { return {}; }
        static ReturnAction replacingDraft(const QString &text) { return { false, text }; }
    };

    explicit RidirAravComposerModel(QObject *parent = nullptr);
    RidirAravComposerModel(CorvelModel *model, QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QObject *notificationsObject() const;
    void setNotificationsObject(QObject *center);
    CorvelModel *model() const { return m_model; }
    // Listens to the window notifications the composer answers.
    void listen(AppNotificationCenter &center);

    std::optional<QString> chatError() const { return m_chatError; }
    QString chatErrorText() const { return m_chatError.value_or(QString()); }
    void setChatError(const std::optional<QString> &text);
    bool draftFocused() const { return m_draftFocused; }
    void setDraftFocused(bool focused);
    int slashIndex() const { return m_slashIndex; }
    void setSlashIndex(int index);
    bool dropTargeted() const { return m_dropTargeted; }
    void setDropTargeted(bool targeted);
    bool composing() const { return m_composing; }
    void setComposing(bool composing);
    bool covered() const { return m_covered; }
    void setCovered(bool covered);

    QString draft() const;
    void setDraft(const QString &text);
    QString draftHolder() const { return m_draftHolder; }
    bool rewritingDraft() const { return m_rewritingDraft; }
    QString placeholder() const;
    QString hostNotice() const;
    QString offlineText() const;
    static inline const QString offlineStartsOnSendText =
            QStringLiteral("Muse runtime offline \u2014 sending a message starts it again.");
    bool offlineOffersReconnect() const;
    bool showsRunningElsewhere() const;
    QString runningElsewhereText() const;
    bool showsOpenRunningChat() const;
    bool showsStop() const;
    QString sendLabel() const;
    QString sendHelp() const;
    QString stopHelp() const;
    bool sendEnabled() const;
    bool folderMissing() const;
    bool attachEnabled() const;
    QVariantList attachments() const;
    QVariantList slashRows() const;
    bool voiceConsentNeeded() const;
    bool showsTalkStatus() const;
    QString talkError() const;
    std::optional<QString> unsentVoiceNotice() const;
    QString unsentVoiceNoticeText() const { return unsentVoiceNotice().value_or(QString()); }
    bool dictationActive() const;
    bool talkActive() const;
    bool talkEnabled() const;
    QString talkHelp() const;
    bool dictateEnabled() const;
    QString dictateHelp() const;
    QString consentQuestion() const;
    QString consentServersTitle() const;
    QString talkStateLabel() const;
    QString talkStateIcon() const;
    bool talkSpeaking() const;
    QString talkPathCaption() const;
    QString talkTranscript() const;
    Q_INVOKABLE void requestTalk();
    Q_INVOKABLE void requestDictation();
    Q_INVOKABLE void confirmVoiceChoice(bool useServers);
    Q_INVOKABLE void cancelVoiceConsent();
    Q_INVOKABLE void endTalk();
    Q_INVOKABLE void stopSpeaking();
    QString dictationError() const;
    QString sendShortcut() const;
    QString sendSequence() const;
    QString talkSequence() const;

    // The rows the slash menu shows: the model's suggestions, at most 8.
    QList<struct SlashSuggestion> slashSuggestions() const;
    bool exactSlashMatch() const;

    // Keys of the draft field; true when the composer consumed the key.
    Q_INVOKABLE bool returnPressed();
    Q_INVOKABLE bool tabPressed();
    Q_INVOKABLE bool arrowPressed(bool down);
    Q_INVOKABLE void completeSlash();
    Q_INVOKABLE void chooseSlashRow(int index);

    Q_INVOKABLE void send();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void openRunningChat();
    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void setUp();
    Q_INVOKABLE void drainTaskCommand();
    Q_INVOKABLE void attachUrls(const QList<QUrl> &urls);
    Q_INVOKABLE void removeAttachment(const QUrl &url);
    // A drag reaching either drop target: taken, and outlined, when it
    // carries a file. A web link dragged from a browser comes as a URL too,
    // and nothing of it could be attached.
    Q_INVOKABLE bool dragEntered(const QList<QUrl> &urls);
    // A drop on either drop target; always accepted, loaded afterwards.
    Q_INVOKABLE void drop(const QList<QUrl> &urls);

    static ReturnAction returnAction(const QString &text);
    static std::optional<QString> unsentVoiceNotice(const QString &receipt);

    QCoro::Task<void> dropAttachments(QList<QUrl> urls);

Q_SIGNALS:
    void modelChanged();
    void changed();
    void chatErrorChanged();
    void draftFocusedChanged();
    void slashIndexChanged();
    void dropTargetedChanged();
    void composingChanged();
    void coveredChanged();
    void slashRowsChanged();
    void draftHolderChanged();
    // The draft field is to take keyboard focus.
    void focusRequested();

private:
    void follow();
    void followDraftHolder();
    void rewriteDraft(const QString &text);
    // Shows a refusal; one given while a turn runs in another chat goes
    // again once no turn runs there, since it no longer holds.
    void showRefusal(const QString &text);
    void dropSettledRefusal();
    QCoro::Task<void> runSend(ComposerSend send);
    QCoro::Task<void> runStop(QString turnID);
    QCoro::Task<void> runOpenRunningChat();
    void startTask(QCoro::Task<void> task);

    QPointer<CorvelModel> m_model;
    QPointer<AppNotificationCenter> m_center;
    std::optional<QString> m_chatError;
    std::optional<QString> m_refusalWhileRunningElsewhere;
    bool m_draftFocused = false;
    int m_slashIndex = 0;
    bool m_dropTargeted = false;
    bool m_composing = false;
    bool m_covered = false;
    QString m_lastDraft;
    QString m_draftHolder;
    bool m_rewritingDraft = false;
};

} // namespace corvel
