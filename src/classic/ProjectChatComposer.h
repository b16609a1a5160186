#pragma once

#include "classic/ProjectChatModel.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

namespace corvel {

/**
 * The project chat screen's composer with the status rows above its card:
 * the draft and its placeholder, the dictation lines, the attachments, the
 * talk, dictate, mode, send, stop and stop-speaking controls, and the rows
 * that say what the agent is doing. It keeps no state of its own: it reads
 * the screen (for the prompt and the error line) and the model afresh.
 */
class ProjectChatComposer : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *screen READ screenObject WRITE setScreenObject NOTIFY screenChanged)

    // --- Status rows
    Q_PROPERTY(bool showsRunningElsewhere READ showsRunningElsewhere NOTIFY changed)
    Q_PROPERTY(QString runningElsewhereText READ runningElsewhereText NOTIFY changed)
    Q_PROPERTY(bool showsOpenRunningChat READ showsOpenRunningChat NOTIFY changed)
    Q_PROPERTY(bool showsWorking READ showsWorking NOTIFY changed)
    Q_PROPERTY(QString workingText READ workingText NOTIFY changed)
    Q_PROPERTY(QString workingAccessibleName READ workingAccessibleName NOTIFY changed)
    Q_PROPERTY(QString liveTurnError READ liveTurnError NOTIFY changed)
    Q_PROPERTY(QString modeNote READ modeNote NOTIFY changed)
    Q_PROPERTY(QString modeNoteIcon READ modeNoteIcon NOTIFY changed)
    Q_PROPERTY(QString planModeError READ planModeError NOTIFY changed)

    // --- The card
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    /** @brief Whose draft the editor shows: the selected project and its active chat. */
    Q_PROPERTY(QString draftHolder READ draftHolder NOTIFY draftHolderChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QString rotationKey READ rotationKey NOTIFY changed)
    Q_PROPERTY(bool dictationActive READ dictationActive NOTIFY changed)
    Q_PROPERTY(QString dictationPathLine READ dictationPathLine NOTIFY changed)
    Q_PROPERTY(QString dictationError READ dictationError NOTIFY changed)
    /** @brief [{url, name}] of the attachments, in order. */
    Q_PROPERTY(QVariantList attachments READ attachments NOTIFY changed)
    Q_PROPERTY(bool talkActive READ talkActive NOTIFY changed)
    Q_PROPERTY(bool talkEnabled READ talkEnabled NOTIFY changed)
    Q_PROPERTY(QString talkHelp READ talkHelp NOTIFY changed)
    Q_PROPERTY(bool voiceIsDictation READ voiceIsDictation NOTIFY changed)
    Q_PROPERTY(bool dictateEnabled READ dictateEnabled NOTIFY changed)
    Q_PROPERTY(QString dictateLabel READ dictateLabel NOTIFY changed)
    Q_PROPERTY(QString dictateValue READ dictateValue NOTIFY changed)
    Q_PROPERTY(QString dictateHelp READ dictateHelp NOTIFY changed)
    Q_PROPERTY(bool planMode READ planMode NOTIFY changed)
    Q_PROPERTY(bool modeEnabled READ modeEnabled NOTIFY changed)
    Q_PROPERTY(QString modeHelp READ modeHelp NOTIFY changed)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
    Q_PROPERTY(QString sendHelp READ sendHelp NOTIFY changed)
    Q_PROPERTY(bool showsStop READ showsStop NOTIFY changed)
    Q_PROPERTY(bool showsStopSpeaking READ showsStopSpeaking NOTIFY changed)
    /** @brief Shortcut texts as this desktop writes them. */
    Q_PROPERTY(QString sendSequence READ sendSequence CONSTANT)
    Q_PROPERTY(QString talkSequence READ talkSequence CONSTANT)
    /** @brief The same shortcuts as key sequences, for the keys to answer. */
    Q_PROPERTY(QString sendKeySequence READ sendKeySequence CONSTANT)
    Q_PROPERTY(QString talkKeySequence READ talkKeySequence CONSTANT)
    Q_PROPERTY(QString composerHelp READ composerHelp CONSTANT)
    /** @brief An input method shows words in the editor it has not given the editor yet. */
    Q_PROPERTY(bool composing READ composing WRITE setComposing NOTIFY composingChanged)

public:
    explicit ProjectChatComposer(QObject *parent = nullptr);
    explicit ProjectChatComposer(ProjectChatModel *screen, QObject *parent = nullptr);

    QObject *screenObject() const { return m_screen; }
    void setScreenObject(QObject *screen);
    CorvelModel *model() const { return m_screen ? m_screen->model() : nullptr; }

    // --- Status rows
    bool showsRunningElsewhere() const;
    QString runningElsewhereText() const;
    bool showsOpenRunningChat() const;
    bool showsWorking() const;
    QString workingText() const;
    QString workingAccessibleName() const;
    QString liveTurnError() const;
    QString modeNote() const;
    QString modeNoteIcon() const;
    QString planModeError() const;
    Q_INVOKABLE void openRunningChat();

    // --- The card
    QString draft() const;
    QString draftHolder() const { return m_draftHolder; }
    void setDraft(const QString &text);
    QString placeholder() const;
    QString rotationKey() const;
    bool dictationActive() const;
    QString dictationPathLine() const;
    QString dictationError() const;
    QVariantList attachments() const;
    bool talkActive() const;
    bool talkEnabled() const;
    QString talkHelp() const;
    bool voiceIsDictation() const;
    bool dictateEnabled() const;
    QString dictateLabel() const;
    QString dictateValue() const;
    QString dictateHelp() const;
    bool planMode() const;
    bool modeEnabled() const;
    QString modeHelp() const;
    bool sendEnabled() const;
    QString sendHelp() const;
    bool showsStop() const;
    bool showsStopSpeaking() const;
    QString sendSequence() const;
    QString talkSequence() const;
    QString sendKeySequence() const;
    QString talkKeySequence() const;
    QString composerHelp() const;

    // The editor's height for the height its text wants: 36 to 200 points.
    Q_INVOKABLE double editorHeight(double wanted) const;

    bool composing() const { return m_composing; }
    void setComposing(bool composing);

    Q_INVOKABLE void send();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void stopSpeaking();
    Q_INVOKABLE void setPlanMode(bool on);
    Q_INVOKABLE void requestTalk();
    Q_INVOKABLE void requestDictation();
    Q_INVOKABLE void attachUrls(const QList<QUrl> &urls);
    Q_INVOKABLE void removeAttachment(const QUrl &url);

Q_SIGNALS:
    void screenChanged();
    void changed();
    void composingChanged();
    void draftHolderChanged();

private:
    void takeDictationText();
    // Listens to the screen's model, the one it has now.
    void followModel();
    void followDraftHolder();
    QCoro::Task<void> runStop(QString turnID);
    QCoro::Task<void> runOpenRunningChat(TaskIdentity origin);

    QPointer<ProjectChatModel> m_screen;
    QPointer<CorvelModel> m_followed;
    bool m_composing = false;
    QString m_draftHolder;
};

} // namespace corvel
