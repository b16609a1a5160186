#pragma once

#include "core/util/Uuid.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/VariantRowList.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QtCore/QHash>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QTimer>

#include <optional>

namespace corvel {

class UserInputCardModel;

/**
 * The newest messages of the chat list: the last `limit` rows of the source,
 * so a long chat lays out only what the transcript shows.
 */
class RidirAravMessageWindow : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat view-model")

public:
    explicit RidirAravMessageWindow(QObject *parent = nullptr);
    void setSourceModel(QAbstractItemModel *source) override;
    void setLimit(int limit);
    int limit() const { return m_limit; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void refilter();
    int m_limit = 60;
    QList<QMetaObject::Connection> m_sourceConnections;
};


/**
 * The transcript column of the task screen: the window of newest messages
 * and the rules that keep the end in view, the live turn's working line,
 * the approval and question boards with the requests waiting in other
 * chats, the starter cards of an empty chat and the draft replacement a
 * card asks for. QML lays these out; every rule lives here.
 */
class RidirAravChatModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    /** @brief The window's notification centre; the process's own when unset. */
    Q_PROPERTY(QObject *notifications READ notificationsObject WRITE setNotificationsObject NOTIFY modelChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    /** @brief The history is still being read: an empty chat may not be empty. */
    Q_PROPERTY(bool historyLoading READ historyLoading NOTIFY changed)
    /** @brief [{id, icon, title, detail, prompt, accessibleName}] */
    Q_PROPERTY(QVariantList starterCards READ starterCards CONSTANT)
    /** @brief Why the cards are disabled; empty when they are usable. */
    Q_PROPERTY(QString starterBlockedReason READ starterBlockedReason NOTIFY changed)
    Q_PROPERTY(bool replacementPending READ replacementPending NOTIFY changed)
    Q_PROPERTY(QString chatError READ chatErrorText NOTIFY changed)

    // --- Transcript window and scroll following
    /** @brief The newest messages, at most visibleMessageLimit of them. */
    Q_PROPERTY(QObject *messageWindow READ messageWindow CONSTANT)
    Q_PROPERTY(int visibleMessageLimit READ visibleMessageLimit NOTIFY transcriptChanged)
    Q_PROPERTY(int hiddenMessageCount READ hiddenMessageCount NOTIFY transcriptChanged)
    Q_PROPERTY(QString showEarlierTitle READ showEarlierTitle NOTIFY transcriptChanged)
    Q_PROPERTY(QString showEarlierTooltip READ showEarlierTooltip NOTIFY transcriptChanged)
    Q_PROPERTY(bool followingLatest READ followingLatest NOTIFY transcriptChanged)
    Q_PROPERTY(bool viewportAtBottom READ viewportAtBottom NOTIFY transcriptChanged)
    Q_PROPERTY(bool userScrollActive READ userScrollActive NOTIFY transcriptChanged)

    // --- The live turn
    Q_PROPERTY(bool liveTurnIsHere READ liveTurnIsHere NOTIFY changed)
    Q_PROPERTY(bool liveTurnRunning READ liveTurnRunning NOTIFY changed)
    Q_PROPERTY(bool showPendingRow READ showPendingRow NOTIFY changed)
    Q_PROPERTY(bool awaitingHostHere READ awaitingHostHere NOTIFY changed)
    /** @brief Ticks once a second while the pending row shows. */
    Q_PROPERTY(QString workingLineText READ workingLineText NOTIFY workingLineChanged)
    /** @brief The model service's retry notice under the working line; empty without one. */
    Q_PROPERTY(QString pendingRetryLine READ pendingRetryLine NOTIFY changed)
    Q_PROPERTY(QString liveTurnErrorText READ liveTurnErrorText NOTIFY changed)
    Q_PROPERTY(QString chatNotice READ chatNotice NOTIFY changed)
    Q_PROPERTY(QString planModeError READ planModeError NOTIFY changed)
    Q_PROPERTY(bool showLiveActivity READ showLiveActivity NOTIFY changed)
    /** @brief Changes with every change of the model this view reads. */
    Q_PROPERTY(int revision READ revision NOTIFY changed)

    // --- Approval board
    Q_PROPERTY(bool approvalBoardVisible READ approvalBoardVisible NOTIFY changed)
    /** @brief One map per local request; see approvalCardData. */
    Q_PROPERTY(QVariantList approvalCards READ approvalCards NOTIFY changed)
    Q_PROPERTY(QString approvalPickHint READ approvalPickHintText NOTIFY changed)
    Q_PROPERTY(QString approvalPickHintSpoken READ approvalPickHintSpokenText NOTIFY changed)
    /** @brief [{threadID, count, text, accessibleName}] of requests waiting in other chats. */
    Q_PROPERTY(QVariantList foreignApprovalRows READ foreignApprovalRows NOTIFY changed)
    Q_PROPERTY(QString approvalError READ approvalErrorText NOTIFY changed)

    // --- User-input board
    Q_PROPERTY(bool userInputBoardVisible READ userInputBoardVisible NOTIFY changed)
    /** @brief The answer cards of this chat's prompts, one object per prompt id. */
    Q_PROPERTY(QVariantList userInputCards READ userInputCards NOTIFY changed)
    /** @brief The same cards, as a list that keeps a card's delegate (and the
     * focus and text in its fields) while the chat around it changes. */
    Q_PROPERTY(corvel::RecordListModelBase *userInputCardList READ userInputCardList CONSTANT)
    /** @brief [{userInputId, text}] of prompts waiting in other chats. */
    Q_PROPERTY(QVariantList foreignUserInputRows READ foreignUserInputRows NOTIFY changed)
    Q_PROPERTY(QString userInputError READ userInputErrorText NOTIFY changed)

    // --- Plan banners
    Q_PROPERTY(bool pendingPlanBannerVisible READ pendingPlanBannerVisible NOTIFY changed)
    /** @brief The plan's text when no message of the chat shows it yet; empty otherwise. */
    Q_PROPERTY(QString pendingPlanText READ pendingPlanText NOTIFY changed)
    Q_PROPERTY(bool planApproveEnabled READ planApproveEnabled NOTIFY changed)
    Q_PROPERTY(QString planApproveHelp READ planApproveHelp NOTIFY changed)
    /** @brief "Reconnect the runtime to approve — the plan runs live." while disconnected. */
    Q_PROPERTY(QString planReconnectLine READ planReconnectLine NOTIFY changed)
    Q_PROPERTY(bool discardPlanEnabled READ discardPlanEnabled NOTIFY changed)
    Q_PROPERTY(bool handoffBannerVisible READ handoffBannerVisible NOTIFY changed)
    Q_PROPERTY(bool handoffReady READ handoffReady NOTIFY changed)
    Q_PROPERTY(QString handoffTitle READ handoffTitle NOTIFY changed)
    Q_PROPERTY(QString handoffText READ handoffText NOTIFY changed)
    Q_PROPERTY(bool stopTrackingEnabled READ stopTrackingEnabled NOTIFY changed)
    Q_PROPERTY(bool retryExecutionEnabled READ retryExecutionEnabled NOTIFY changed)
    Q_PROPERTY(bool goalUpdateBannerVisible READ goalUpdateBannerVisible NOTIFY changed)
    Q_PROPERTY(bool goalUpdateRetryEnabled READ goalUpdateRetryEnabled NOTIFY changed)
    Q_PROPERTY(bool showingPlanEditor READ showingPlanEditor WRITE setShowingPlanEditor NOTIFY changed)
    Q_PROPERTY(bool confirmingHandoffDismissal READ confirmingHandoffDismissal WRITE setConfirmingHandoffDismissal
                       NOTIFY changed)

    // --- Repair row under a connector-failure receipt
    /** @brief Whether any connector is on, so turning them all off does something. */
    Q_PROPERTY(bool repairConnectorsEnabled READ repairConnectorsEnabled NOTIFY changed)

    // --- Header and chat actions
    /** @brief The selected project's name; empty without one. */
    Q_PROPERTY(QString headerProject READ headerProject NOTIFY changed)
    /** @brief The chat's title, or "No chat"; empty while the history is read. */
    Q_PROPERTY(QString headerChatTitle READ headerChatTitle NOTIFY changed)
    Q_PROPERTY(QString headerBranch READ headerBranch NOTIFY changed)
    Q_PROPERTY(bool planModeOn READ planModeOn NOTIFY changed)
    Q_PROPERTY(bool hasActiveThread READ hasActiveThread NOTIFY changed)
    Q_PROPERTY(bool activeThreadPinned READ activeThreadPinned NOTIFY changed)
    Q_PROPERTY(bool copyTranscriptEnabled READ copyTranscriptEnabled NOTIFY changed)
    Q_PROPERTY(bool newChatEnabled READ newChatEnabled NOTIFY changed)
    // --- Rename and delete
    Q_PROPERTY(bool renaming READ renaming NOTIFY changed)
    Q_PROPERTY(QString renameOriginalTitle READ renameOriginalTitle NOTIFY changed)
    Q_PROPERTY(QString renameDraft READ renameDraft WRITE setRenameDraft NOTIFY changed)
    Q_PROPERTY(QString renameError READ renameError NOTIFY changed)
    Q_PROPERTY(bool renameSaving READ renameSaving NOTIFY changed)
    Q_PROPERTY(bool renameEnabled READ renameEnabled NOTIFY changed)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY changed)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY changed)

    // --- History notices, the missing folder and the empty chat
    Q_PROPERTY(bool historySalvaged READ historySalvaged NOTIFY changed)
    Q_PROPERTY(QString persistenceError READ persistenceError NOTIFY changed)
    Q_PROPERTY(QString quitFlushNotice READ quitFlushNotice NOTIFY changed)
    Q_PROPERTY(QString conversationSaveError READ conversationSaveError NOTIFY changed)
    /** @brief The selected project's folder when it is gone (or not a folder); empty otherwise. */
    Q_PROPERTY(QString missingFolder READ missingFolder NOTIFY changed)
    Q_PROPERTY(QString greeting READ greeting NOTIFY changed)
    Q_PROPERTY(bool hasProject READ hasProject NOTIFY changed)
    /** @brief The selected project's folder is a git repository: its changes can be reviewed and checkpointed. */
    Q_PROPERTY(bool hasGitRepository READ hasGitRepository NOTIFY changed)
    /** @brief What a project without git cannot do; empty for a git project or none. */
    Q_PROPERTY(QString gitNote READ gitNote NOTIFY changed)

public:
    explicit RidirAravChatModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);
    QObject *notificationsObject() const;
    void setNotificationsObject(QObject *center);

    bool empty() const;
    bool historyLoading() const;
    static QVariantList starterCards();
    QString starterBlockedReason() const;
    bool replacementPending() const { return m_pending.has_value(); }
    QString chatErrorText() const { return m_chatError.value_or(QString()); }

    // Puts the text into the composer when the draft is empty or the same
    // text; otherwise keeps the draft and asks first.
    Q_INVOKABLE void requestDraftReplacement(const QString &text);
    Q_INVOKABLE void confirmDraftReplacement();
    Q_INVOKABLE void keepDraft();

    // --- Transcript window and scroll following
    static constexpr int messagePage = 60;
    static constexpr double bottomTolerance = 36.0;
    // The line of a message waiting for the agent host, by its short label.
    static QString awaitingHostLine(const QString &label);
    QObject *messageWindow() const;
    int visibleMessageLimit() const { return m_visibleMessageLimit; }
    int hiddenMessageCount() const;
    QString showEarlierTitle() const;
    QString showEarlierTooltip() const;
    bool followingLatest() const { return m_followingLatest; }
    bool viewportAtBottom() const { return m_viewportAtBottom; }
    bool userScrollActive() const { return m_userScrollActive; }
    Q_INVOKABLE void showEarlier();
    // The view's scroll geometry changed; only the user's own scrolling
    // (see userScrollPhase) may change whether the transcript follows.
    Q_INVOKABLE void viewportGeometry(double contentHeight, double contentY, double visibleHeight);
    // Called with true when the user starts dragging, flicking or wheeling,
    // and with false once the view has come to rest.
    Q_INVOKABLE void userScrollPhase(bool interacting);
    Q_INVOKABLE void jumpToLatest();
    // Elapsed time of a live turn: "Working…", "Working… 7s", "Working… 10m 5s".
    static QString workingLine(const std::optional<Date> &since, const Date &now);

    // --- The live turn
    bool liveTurnIsHere() const;
    bool liveTurnRunning() const { return m_model && m_model->liveTurnId().has_value(); }
    bool liveTurnErrorIsHere() const;
    // A message of this chat waits for the agent host to connect.
    bool awaitingHostHere() const;
    bool showPendingRow() const;
    QString workingLineText() const;
    QString pendingRetryLine() const;
    QString liveTurnErrorText() const;
    QString chatNotice() const;
    QString planModeError() const;
    bool showLiveActivity() const;
    int revision() const { return m_revision; }
    // The activity card of the live turn (empty messageId) or of the turn a
    // message closes: {summary, rows, total, live, retry}.
    Q_INVOKABLE QVariantMap activity(const QString &messageId, bool expanded) const;

    // --- Approval board
    bool approvalBoardVisible() const;
    QVariantList approvalCards() const;
    QString approvalPickHintText() const;
    QString approvalPickHintSpokenText() const;
    QVariantList foreignApprovalRows() const;
    QString approvalErrorText() const;
    static QString approvalTitle(const ApprovalRequest &request);
    static QString approvalModeLabel(const CorvelModel &model, const std::optional<TaskIdentity> &origin);
    static QString approvalPickHint(int count);
    static QString approvalPickHintSpoken(int count);
    struct ForeignApprovalGroup
    {
        TaskIdentity origin;
        int count = 1;
        friend bool operator==(const ForeignApprovalGroup &, const ForeignApprovalGroup &) = default;
    };
    static QList<ForeignApprovalGroup> foreignApprovalGroups(const CorvelModel &model);
    static QString approvalPlace(const CorvelModel &model, const TaskIdentity &origin);
    // One decision for the request, sent in a task nobody waits for.
    Q_INVOKABLE void decideApproval(const QString &approvalId, const QString &choiceId);
    // The command preview was expanded: the mark lives in the model per request.
    Q_INVOKABLE void revealApproval(const QString &approvalId);
    Q_INVOKABLE void setApprovalExpanded(const QString &approvalId, bool expanded);
    // A digit typed on the focused board; true when it picked a card.
    Q_INVOKABLE bool pickApproval(int digit);
    Q_INVOKABLE void normalizeApprovalFocus();
    // The last card went with the keyboard in it: the typing goes on in the
    // composer, where the turn is steered next.
    Q_INVOKABLE void handKeyboardToComposer() { focusComposer(); }
    // Opens the chat of a request waiting elsewhere ("Open" of a row).
    Q_INVOKABLE void openOrigin(const QString &threadID);

    // --- Chat actions
    // Sends the chat's last user request again, exactly as stored; a press
    // while that send still runs does nothing.
    Q_INVOKABLE void retryLatest();
    // A retry's send still runs: it ends some time after its turn does.
    bool retrying() const { return m_retrying; }
    // The whole stored chat as plain text, on the clipboard.
    Q_INVOKABLE void copyTranscript();

    // --- Repair row
    // Whether the message is a receipt of a turn a failing connector ended.
    bool messageNeedsRepair(const Uuid &id) const;
    bool repairConnectorsEnabled() const;
    // Each press starts its own task; the outcome is reported by plan mode
    // and by the connector screen, never in the row.
    Q_INVOKABLE void repairLeavePlanMode();
    Q_INVOKABLE void repairDisableConnectors();
    Q_INVOKABLE void repairOpenConnectors();

    // --- User-input board
    bool userInputBoardVisible() const;
    QVariantList userInputCards() const;
    RecordListModelBase *userInputCardList() { return &m_userInputCardList; }
    QVariantList foreignUserInputRows() const;
    QString userInputErrorText() const;

    // --- Plan banners
    // Whether a message of the chat already shows the plan's opening
    // (its first 120 characters, trimmed); a blank plan counts as shown.
    static bool planIsInTranscript(const PendingPlan &plan, const QList<ChatMessage> &messages);
    bool pendingPlanBannerVisible() const;
    QString pendingPlanText() const;
    bool planApproveEnabled() const;
    QString planApproveHelp() const;
    QString planReconnectLine() const;
    bool discardPlanEnabled() const;
    bool handoffBannerVisible() const;
    bool handoffReady() const;
    QString handoffTitle() const;
    QString handoffText() const;
    bool stopTrackingEnabled() const;
    bool retryExecutionEnabled() const;
    bool goalUpdateBannerVisible() const;
    bool goalUpdateRetryEnabled() const;
    bool showingPlanEditor() const { return m_showingPlanEditor; }
    void setShowingPlanEditor(bool showing);
    bool confirmingHandoffDismissal() const { return m_confirmingHandoffDismissal; }
    void setConfirmingHandoffDismissal(bool confirming);
    Q_INVOKABLE void approvePlan();
    // "Request Changes": only moves the focus to the composer.
    Q_INVOKABLE void requestPlanChanges();
    // "Discard this plan?" went up over the plan shown now; discardPlan()
    // then drops that plan only (without a question, the current one).
    Q_INVOKABLE void askDiscardPlan();
    Q_INVOKABLE void discardPlan();
    // Points the plan editor at the handed-off task and opens it.
    Q_INVOKABLE void inspectPlan();
    Q_INVOKABLE void retryExecution();
    Q_INVOKABLE void stopTrackingHandoff();
    Q_INVOKABLE void retryGoalUpdate();

    // --- Header and chat actions
    std::optional<ChatThread> activeThread() const;
    QString headerProject() const;
    QString headerChatTitle() const;
    QString headerBranch() const;
    bool planModeOn() const;
    bool hasActiveThread() const { return activeThread().has_value(); }
    bool activeThreadPinned() const;
    bool copyTranscriptEnabled() const;
    bool newChatEnabled() const;
    Q_INVOKABLE void newChat();
    // Pins an unpinned chat on screen and unpins a pinned one.
    Q_INVOKABLE void togglePin();
    Q_INVOKABLE void startRename();
    bool renaming() const { return m_renamingThread.has_value(); }
    QString renameOriginalTitle() const { return m_renamingThread ? m_renamingThread->title : QString(); }
    QString renameDraft() const { return m_renameDraft; }
    void setRenameDraft(const QString &draft);
    QString renameError() const { return m_renameError.value_or(QString()); }
    bool renameSaving() const { return m_renameSaving; }
    bool renameEnabled() const;
    Q_INVOKABLE void commitRename();
    // Closes the rename; does nothing while a rename is being saved.
    Q_INVOKABLE void clearRename();
    Q_INVOKABLE void askDelete();
    bool confirmingDelete() const { return m_deletingThread.has_value(); }
    QString deleteMessage() const;
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    // --- History notices, the missing folder and the empty chat
    bool historySalvaged() const;
    QString persistenceError() const;
    QString quitFlushNotice() const;
    QString conversationSaveError() const;
    Q_INVOKABLE void dismissQuitFlushNotice();
    Q_INVOKABLE void retryConversationSave();
    // Asked of the file system on every read: the folder may come back at any time.
    QString missingFolder() const;
    Q_INVOKABLE void locateFolder();
    Q_INVOKABLE void removeProject();
    QString greeting() const;
    bool hasProject() const { return m_model && m_model->selectedID().has_value(); }
    bool hasGitRepository() const;
    QString gitNote() const;
    // Why a starter card cannot be used now; empty when it can.
    Q_INVOKABLE QString starterCardBlockedReason(const QString &cardID) const;

    // --- Message rows
    // The chat's one current reply: the last message, when it is a reply.
    static bool isLatestReply(const QList<ChatMessage> &messages, const Uuid &id);
    // The name over a reply: a model id in words, a name as stored, or "Assistant".
    static QString authorName(const std::optional<QString> &author);
    // What a row shows beside its text: {latestReply, author, time, retry,
    // working, olderPlanNote, mcpRepair, activitySteps}. Read again whenever
    // `revision` changes.
    Q_INVOKABLE QVariantMap messageRow(const QString &messageId) const;
    // The message's text as stored, or as "You:"/"Corvel:" and the text.
    Q_INVOKABLE void copyMessage(const QString &messageId, bool asMarkdown);
    // "Edit and Resend": the message's text into the composer, asking first
    // when it would replace a different unsent draft.
    Q_INVOKABLE void editAndResend(const QString &messageId);
    // The reply's stored text on the clipboard, nothing else.
    Q_INVOKABLE void copyPlainText(const QString &text) const;

Q_SIGNALS:
    void modelChanged();
    void changed();
    void transcriptChanged();
    void workingLineChanged();
    // The view brings its last row to the bottom edge; at once unless animated.
    void scrollToEnd(bool animated);
    // An error line of the chat took a new text: "Error: " and the text, for
    // the window's announcer.
    void errorAnnounced(const QString &text);

private:
    void scrollToBottom(bool animated, bool force);
    void noteActiveChatChanged();
    void noteMessagesChanged();
    void noteCountChanged(qsizetype &last, qsizetype now);
    void noteLiveTurnChanged();
    void noteThoughtRowsChanged();
    void openOriginIdentity(TaskIdentity origin);
    std::optional<TaskIdentity> originForThread(const QString &threadID) const;
    QVariantMap approvalCardData(const ApprovalRequest &request, int position, int count,
                                 const std::optional<QString> &keyedID) const;

    struct DraftReplacement
    {
        std::optional<Uuid> threadID;
        QString originalDraft;
        QString proposedDraft;
    };
    void focusComposer();
    void connectPlanSignals();
    // The texts of the error lines, one per line, in the order announced.
    QStringList announcedErrorTexts() const;
    void announceNewErrors();
    void runProjectAction(QCoro::Task<void> task, QString failurePhrase);
    // The active chat's message with this id, valid until its messages change.
    const ChatMessage *messageByID(const QString &messageId) const;
    bool planRecordIsHere(const QString &projectKey, const std::optional<Uuid> &threadID, bool anyChat) const;

    QPointer<CorvelModel> m_model;
    QPointer<AppNotificationCenter> m_center;
    std::optional<DraftReplacement> m_pending;
    QSet<QString> m_expandedApprovalIds;
    std::optional<QString> m_chatError;
    // A retry's send runs: until it has stored the request, the reply it
    // retries is still the latest and offers Retry again.
    bool m_retrying = false;

    RidirAravMessageWindow *m_window;
    int m_visibleMessageLimit = messagePage;
    bool m_followingLatest = true;
    bool m_viewportAtBottom = true;
    bool m_userScrollActive = false;
    // What the scroll triggers compare against.
    std::optional<Uuid> m_lastChat;
    qsizetype m_lastMessageCount = 0;
    MessageText m_lastMessageText;
    std::optional<Uuid> m_lastOwnMessageID;
    double m_lastVisibleHeight = -1;
    double m_lastContentHeight = -1;
    qsizetype m_lastThoughtCount = 0;
    bool m_thoughtRowsPending = false;
    qsizetype m_lastApprovalCount = 0;
    qsizetype m_lastUserInputCount = 0;
    bool m_lastLiveHere = false;
    QStringList m_lastLocalApprovalIds;
    QTimer m_workingTick;
    int m_revision = 0;
    std::optional<ChatThread> m_renamingThread;
    QString m_renameDraft;
    std::optional<QString> m_renameError;
    bool m_renameSaving = false;
    std::optional<ChatThread> m_deletingThread;
    // The error texts last announced, one per error line.
    QStringList m_announcedErrors;
    bool m_showingPlanEditor = false;
    bool m_confirmingHandoffDismissal = false;
    // The plan the discard question was asked about.
    std::optional<Uuid> m_discardAsked;
    // The answer cards by prompt id, so a card's unsent input stays with its prompt.
    mutable QHash<QString, UserInputCardModel *> m_userInputCards;
    VariantRowList m_userInputCardList{ QStringLiteral("identifier") };
};

} // namespace corvel
