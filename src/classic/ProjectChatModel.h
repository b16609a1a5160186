#pragma once

#include "core/util/Uuid.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/VariantRowList.h"
#include "ui/task/ComposerSend.h"
#include "classic/ProjectChatVoice.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace corvel {

class UserInputCardModel;

/**
 * The standalone chat screen of the selected project: its own view state
 * (the error line, the rotating prompt, the terminal panel flag, the plan
 * sheet flag, the composer's focus) and every rule its strips, message list,
 * boards and plan sheet follow. The composer, its status rows and its menus
 * are view-models of their own that write this screen's error line.
 *
 * Main thread only. Sends and the other actions start tasks the screen does
 * not keep; one that ends after the screen is gone writes nothing here.
 */
class ProjectChatModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief The window's notification centre; the process's own when unset. */
    Q_PROPERTY(QObject *notifications READ notificationsObject WRITE setNotificationsObject NOTIFY modelChanged)

    // --- Screen state
    /** @brief The screen's one error line; empty for none. */
    Q_PROPERTY(QString chatError READ chatErrorText NOTIFY chatErrorChanged)
    Q_PROPERTY(int promptIndex READ promptIndex NOTIFY promptIndexChanged)
    Q_PROPERTY(bool showTerminal READ showTerminal WRITE setShowTerminal NOTIFY showTerminalChanged)
    Q_PROPERTY(bool reviewingPlan READ reviewingPlan WRITE setReviewingPlan NOTIFY reviewingPlanChanged)
    Q_PROPERTY(bool composerFocused READ composerFocused WRITE setComposerFocused NOTIFY composerFocusedChanged)
    /** @brief The system's reduce-motion setting: the list then scrolls without animation. */
    Q_PROPERTY(bool reduceMotion MEMBER reduceMotion NOTIFY reduceMotionChanged)
    /** @brief Grows by one on every change of a model field the screen reads. */
    Q_PROPERTY(int revision READ revision NOTIFY changed)

    // --- What stacks
    Q_PROPERTY(bool showsOfflineBanner READ showsOfflineBanner NOTIFY changed)
    Q_PROPERTY(bool showsHistoryBanner READ showsHistoryBanner NOTIFY changed)
    Q_PROPERTY(bool showsThoughtFeed READ showsThoughtFeed NOTIFY changed)
    Q_PROPERTY(bool showsTalkBar READ showsTalkBar NOTIFY changed)
    Q_PROPERTY(bool showsApprovalBoard READ showsApprovalBoard NOTIFY changed)
    Q_PROPERTY(bool showsUserInputBoard READ showsUserInputBoard NOTIFY changed)
    Q_PROPERTY(bool showsTerminalStrip READ showsTerminalStrip NOTIFY changed)
    /** @brief The error line outside the offline banner, while the host is connected. */
    Q_PROPERTY(bool showsStandaloneError READ showsStandaloneError NOTIFY changed)
    /** @brief The selected project's shell, while the panel is open. */
    Q_PROPERTY(QObject *terminalSession READ terminalSession NOTIFY terminalSessionChanged)
    Q_PROPERTY(QString terminalShortcutText READ terminalShortcutText CONSTANT)
    Q_PROPERTY(QString terminalShortcutSequence READ terminalShortcutSequence CONSTANT)

    // --- Offline banner and context bar
    Q_PROPERTY(QString chatNotice READ chatNotice NOTIFY changed)
    Q_PROPERTY(QString quitFlushNotice READ quitFlushNotice NOTIFY changed)
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY changed)
    Q_PROPERTY(QString projectName READ projectName NOTIFY changed)
    Q_PROPERTY(QString projectRoot READ projectRoot NOTIFY changed)
    Q_PROPERTY(QString branch READ branch NOTIFY changed)
    Q_PROPERTY(bool hasActiveThread READ hasActiveThread NOTIFY changed)
    Q_PROPERTY(QString activeThreadTitle READ activeThreadTitle NOTIFY changed)
    /** @brief "· last activity " and the relative time; empty without an active chat. */
    Q_PROPERTY(QString lastActivityText READ lastActivityText NOTIFY changed)
    Q_PROPERTY(QString breadcrumbLabel READ breadcrumbLabel NOTIFY changed)
    Q_PROPERTY(QString persistenceError READ persistenceError NOTIFY changed)

    // --- Voice-consent question
    Q_PROPERTY(bool voiceConsentNeeded READ voiceConsentNeeded NOTIFY changed)
    Q_PROPERTY(QString voiceConsentMessage READ voiceConsentMessage NOTIFY changed)
    Q_PROPERTY(QString voiceConsentServersButton READ voiceConsentServersButton NOTIFY changed)

    // --- Message list, thought feed, empty state
    Q_PROPERTY(QObject *messages READ messages NOTIFY modelChanged)
    Q_PROPERTY(bool messagesEmpty READ messagesEmpty NOTIFY changed)
    Q_PROPERTY(QString emptyQuestion READ emptyQuestion NOTIFY changed)
    /** @brief [{label, icon, tone, durationText, spinner, accessibleName, help}] */
    Q_PROPERTY(QVariantList thoughtRows READ thoughtRows NOTIFY changed)
    Q_PROPERTY(QString voiceReceipt READ voiceReceipt NOTIFY changed)

    // --- Talk bar
    Q_PROPERTY(QString talkStateTitle READ talkStateTitle NOTIFY changed)
    Q_PROPERTY(QString talkStateIcon READ talkStateIcon NOTIFY changed)
    Q_PROPERTY(bool talkStateAccent READ talkStateAccent NOTIFY changed)
    Q_PROPERTY(bool talkMuted READ talkMuted NOTIFY changed)
    Q_PROPERTY(QString talkPathLine READ talkPathLine NOTIFY changed)
    Q_PROPERTY(QString talkTranscript READ talkTranscript NOTIFY changed)
    Q_PROPERTY(QString talkError READ talkError NOTIFY changed)
    Q_PROPERTY(QString talkTranscriptTitle READ talkTranscriptTitle NOTIFY changed)
    /** @brief [{id, who, text}] */
    Q_PROPERTY(QVariantList talkTurns READ talkTurns NOTIFY changed)

    // --- Plan banner and sheet
    Q_PROPERTY(bool showsPlanBanner READ showsPlanBanner NOTIFY changed)
    Q_PROPERTY(bool hasPendingPlan READ hasPendingPlan NOTIFY changed)
    Q_PROPERTY(QString planRequestLine READ planRequestLine NOTIFY changed)
    Q_PROPERTY(QString planText READ planText NOTIFY changed)
    /** @brief [{id, title}]; the first is "New objective" with an empty id. */
    Q_PROPERTY(QVariantList objectiveChoices READ objectiveChoices NOTIFY changed)
    Q_PROPERTY(int objectiveIndex READ objectiveIndex NOTIFY changed)
    Q_PROPERTY(QString planModeError READ planModeError NOTIFY changed)
    Q_PROPERTY(bool approveEnabled READ approveEnabled NOTIFY changed)

    // --- Boards
    /** @brief One map per request: {approvalId, icon, description, expanded, deciding, choices}. */
    Q_PROPERTY(QVariantList approvalCards READ approvalCards NOTIFY changed)
    Q_PROPERTY(QString approvalError READ approvalError NOTIFY changed)
    /** @brief The answer cards, one object per prompt id. */
    Q_PROPERTY(QVariantList userInputCards READ userInputCards NOTIFY changed)
    /** @brief The same cards, as a list that keeps a card's delegate (and the
     * focus and text in its fields) while the chat around it changes. */
    Q_PROPERTY(corvel::RecordListModelBase *userInputCardList READ userInputCardList CONSTANT)
    Q_PROPERTY(QString userInputError READ userInputError NOTIFY changed)

public:
    // A whole number from 0 up to bound, bound left out.
    using RandomBelow = std::function<int(int bound)>;

    explicit ProjectChatModel(QObject *parent = nullptr);
    explicit ProjectChatModel(CorvelModel *model, QObject *parent = nullptr);
    // randomBelow draws the rotating prompt's offsets; the other constructors
    // draw from the process's generator.
    ProjectChatModel(CorvelModel *model, RandomBelow randomBelow, QObject *parent = nullptr);
    ~ProjectChatModel() override;

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    CorvelModel *model() const { return m_model; }
    QObject *notificationsObject() const;
    void setNotificationsObject(QObject *center);
    // Listens to the four window commands the screen answers.
    void listen(AppNotificationCenter &center);
    AppNotificationCenter &center() const;

    // --- Screen state
    std::optional<QString> chatError() const { return m_chatError; }
    QString chatErrorText() const { return m_chatError.value_or(QString()); }
    // A change to a text is announced as "Error: " and the text.
    void setChatError(const std::optional<QString> &text);
    int promptIndex() const { return m_promptIndex; }
    // The prompt always moves on to one of the four others.
    Q_INVOKABLE void rotatePrompt();
    bool showTerminal() const { return m_showTerminal; }
    void setShowTerminal(bool shown);
    bool reviewingPlan() const { return m_reviewingPlan; }
    void setReviewingPlan(bool reviewing);
    bool composerFocused() const { return m_composerFocused; }
    void setComposerFocused(bool focused);
    int revision() const { return m_revision; }

    Q_INVOKABLE void send();
    Q_INVOKABLE void restoreTerminalPanel();
    // Coming on screen: the model list and the connectors are read again.
    Q_INVOKABLE void appeared();

    // --- What stacks
    bool showsOfflineBanner() const;
    bool showsHistoryBanner() const;
    bool showsThoughtFeed() const;
    bool showsTalkBar() const;
    bool showsApprovalBoard() const;
    bool showsUserInputBoard() const;
    bool showsTerminalStrip() const;
    bool showsStandaloneError() const;
    QObject *terminalSession();
    QString terminalShortcutText() const;
    QString terminalShortcutSequence() const;
    // "Close shell": the project's shell ends, then the panel closes.
    Q_INVOKABLE void closeTerminal();

    // --- Offline banner and context bar
    QString chatNotice() const;
    QString quitFlushNotice() const;
    // A notice row came into view: showing it consumes it.
    Q_INVOKABLE void consumeChatNotice();
    Q_INVOKABLE void consumeQuitFlushNotice();
    Q_INVOKABLE void openSettings();
    bool hasProject() const;
    QString projectName() const;
    QString projectRoot() const;
    QString branch() const;
    std::optional<ChatThread> activeThread() const;
    bool hasActiveThread() const { return activeThread().has_value(); }
    QString activeThreadTitle() const;
    QString lastActivityText() const;
    QString breadcrumbLabel() const;
    QString persistenceError() const;

    // --- Voice-consent question
    bool voiceConsentNeeded() const;
    QString voiceConsentMessage() const;
    QString voiceConsentServersButton() const;
    Q_INVOKABLE void confirmVoiceChoice(bool useServers);
    Q_INVOKABLE void cancelVoiceConsent();

    // --- Message list, thought feed, empty state
    QObject *messages() const;
    bool messagesEmpty() const;
    QString emptyQuestion() const;
    QVariantList thoughtRows() const;
    QString voiceReceipt() const;
    // The line under a message: the older-plan warning, or none.
    Q_INVOKABLE QString messageWarning(const QString &text) const;
    Q_INVOKABLE bool messageNeedsMcpRepair(const QString &messageID) const;
    Q_INVOKABLE void openMcpSettings();
    // The message's text, or its "You:"/"Corvel:" block, on the clipboard.
    Q_INVOKABLE void copyMessage(const QString &messageID, bool asMarkdown);

    // --- Talk bar
    QString talkStateTitle() const;
    QString talkStateIcon() const;
    bool talkStateAccent() const;
    bool talkMuted() const;
    QString talkPathLine() const;
    QString talkTranscript() const;
    QString talkError() const;
    QString talkTranscriptTitle() const;
    QVariantList talkTurns() const;
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void stopSpeaking();

    // --- Plan banner and sheet
    bool showsPlanBanner() const;
    bool hasPendingPlan() const;
    QString planRequestLine() const;
    QString planText() const;
    QList<Objective> projectObjectives() const;
    QVariantList objectiveChoices() const;
    int objectiveIndex() const;
    Q_INVOKABLE void chooseObjective(int index);
    QString planModeError() const;
    bool approveEnabled() const;
    Q_INVOKABLE void approvePlan();
    Q_INVOKABLE void revisePlan();
    Q_INVOKABLE void discardPlanFromSheet();
    Q_INVOKABLE void discardPlanFromBanner();

    // --- Boards
    QVariantList approvalCards() const;
    QString approvalError() const;
    static QString approvalDescription(const ApprovalRequest &request);
    static bool isRefusingDecision(const QString &decision);
    Q_INVOKABLE void decideApproval(const QString &approvalId, const QString &choiceId);
    // The whole summary of a request is read before it is allowed.
    Q_INVOKABLE void setApprovalExpanded(const QString &approvalId, bool expanded);
    QVariantList userInputCards() const;
    RecordListModelBase *userInputCardList() { return &m_userInputCardList; }
    QString userInputError() const;

    // "<project>/<chat>", a dash for none: it changes exactly when either does.
    static QString rotationKeyNow(const CorvelModel &model);
    // The screen's prompts, in order.
    static const QStringList &composerPrompts();
    // The outgoing message: the text, then one "[Attached: name]" line per file.

    // Starts a task the screen does not keep.
    void startDetached(QCoro::Task<void> task);
    // The voice state and requests of the screen.
    ProjectChatVoice &voice() { return m_voice; }
    const ProjectChatVoice &voice() const { return m_voice; }

Q_SIGNALS:
    void modelChanged();
    void changed();
    void chatErrorChanged();
    void promptIndexChanged();
    void showTerminalChanged();
    // The user is about to show or hide the terminal (not a restored
    // layout): the keyboard's focus goes with it.
    void terminalExpandedByUser(bool expanded);
    void reviewingPlanChanged();
    void composerFocusedChanged();
    void terminalSessionChanged();
    void reduceMotionChanged();
    // The view brings the last message's bottom into view.
    void scrollToEnd(bool animated);
    // Something a screen reader should say now.
    void announce(const QString &text);

private:
    static int systemRandomBelow(int bound);
    // The reference time of the relative texts: the model's clock, the one
    // its chats' times are written on.
    Date now() const;
    // The card shows the request in full.
    bool approvalOpen(const QString &approvalId) const;
    void follow();
    void noteModelFieldChanged();
    void noteMessageCount();
    QCoro::Task<void> runSend(ComposerSend send);
    QCoro::Task<void> runApprovePlan();

    QPointer<CorvelModel> m_model;
    QPointer<AppNotificationCenter> m_center;
    std::optional<QString> m_chatError;
    RandomBelow m_randomBelow;
    int m_promptIndex = 0;
    bool m_showTerminal = false;
    bool m_reviewingPlan = false;
    bool m_composerFocused = false;
    int m_revision = 0;
    bool m_changePending = false;
    qsizetype m_lastMessageCount = 0;
    std::optional<QString> m_lastPersistenceError;
    mutable QHash<QString, UserInputCardModel *> m_userInputCards;
    VariantRowList m_userInputCardList{ QStringLiteral("identifier") };
    QSet<QString> m_expandedApprovals;
    QString m_rotationKey;
    bool m_rotationPending = false;
    ProjectChatVoice m_voice;

public:
    // Reduce motion: the list then scrolls without animation.
    bool reduceMotion = false;
};

} // namespace corvel
