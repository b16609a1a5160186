#pragma once

#include "core/command/AppCommand.h"
#include "core/git/GitInit.h"
#include "model/CorvelModelFieldMacros.h"
#include "model/CorvelModelFields.h"
#include "model/voice/CorvelModelVoiceState.h"
#include "voice/ElevenLabsSpeech.h"
#include "model/DetachedTasks.h"
#include "model/ModelClockSleeps.h"
#include "core/platform/FileOpener.h"
#include "model/chats/ChatSendOptions.h"
#include "core/conversation/SlashCommand.h"
#include "model/ObservationRegistrar.h"
#include "model/memory/MemoryRecords.h"
#include "model/RecordListModel.h"
#include "model/secrets/SecretErrors.h"
#include "model/secrets/SecretRedactionSource.h"
#include "model/chats/UserInputDraft.h"
#include "model/sessions/CLISessionScanner.h"
#include "agent/CancellationToken.h"

#include "agent/ToolchainDiscovery.h"
#include "core/git/ReviewRecords.h"
#include "core/mcp/MCPConnectorWork.h"
#include "core/platform/FileOpener.h"
#include "core/records/AttentionQueue.h"
#include "core/skills/ForeignSkillImport.h"

#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QObject>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

#include <qcoro/qcorotask.h>

class QDBusConnection;

#include <memory>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

namespace corvel {

template<typename T>
class NamedTask;

class AppCommandDispatcher;
class MCPAuthProc;
class MSPEventStream;
class Clock;
class ConversationStore;
struct CorvelModelLists;
class ObjectiveStore;
class PreferenceStore;
class ProjectDialogs;
class SkillStore;
class UserNotificationCenter;
class ProjectStore;
class RoutineStore;
class SnapshotStore;
class TeamTaskStore;
struct DispatchOutcome;

// The record stores a model is built on, ready-made: none of them has read
// its file yet.
struct CorvelModelStores
{
    std::shared_ptr<ProjectStore> store;
    std::shared_ptr<ObjectiveStore> objectiveStore;
    std::shared_ptr<RoutineStore> routineStore;
    std::shared_ptr<TeamTaskStore> teamTaskStore;
    std::shared_ptr<SnapshotStore> snapshotStore;
    std::shared_ptr<ConversationStore> conversationStore;

    // The record stores of the data folder, in the order they are opened;
    // the conversation store is opened by the caller, which decides what an
    // unreadable history becomes.
    static CorvelModelStores forDirectory(const QString &directory);
};

// The services a model draws on besides its stores; absent members take the
// process's own (CorvelDefaults::store(), Clock::system()).
struct CorvelModelEnvironment
{
    PreferenceStore *preferences = nullptr;
    Clock *clock = nullptr;
    // The keyring stores; absent ones are keyring stores over the Secret Service.
    SecretStoreRef secretStore;
    SecretStoreRef mcpKeyStore;
    SecretStoreRef elevenLabsKeyStore;
    // How long the agent host is given for each step of its shutdown.
    std::optional<double> hostShutdownPhaseSeconds;
    // The microphone every speech engine of the model records from; absent:
    // the system's default input.
    AudioCaptureFactory microphone;
    // The bounded keyring access of the premium voice key; absent: the
    // application's own, on the system clock. Outlives the model.
    PremiumVoiceKeyIO *premiumVoiceKeyIO = nullptr;
    // The desktop's notification service, where the attention inbox posts and
    // whose clicks lead into the model. Unlike the members above, absent
    // means none: a model that is not the application's shows the desktop
    // nothing. Outlives the model.
    UserNotificationCenter *notifications = nullptr;
};

/**
 * The application's state: one object, on the main thread, that every view
 * and every feature operation works on.
 *
 * Every observed field is a property generated from the field catalogue
 * (CorvelModelFields.h): its getter records the read with the model's
 * ObservationRegistrar, its setter notifies (will-change, store, action,
 * did-change and the property's change signal) only when the catalogue's
 * comparison rule says the value changed, and modifyX() changes it in place
 * and always notifies. Plain fields are storage that notifies nobody.
 *
 * The model has no teardown: destroying it releases its fields and nothing
 * else. It does not cancel the tasks it holds, stop the agent host or flush
 * the stores; the quit sequence does that first.
 *
 * @note Only the main thread may touch the model. Background work hands its
 * results to the main thread, which assigns them.
 */
class CorvelModel : public QObject
{
    Q_OBJECT
    CORVEL_MODEL_FIELDS(CORVEL_FIELD_PROPERTY)
    // The lists views show, one row per record, with row-level changes.
    /** @brief The registered projects (follows projects). */
    Q_PROPERTY(corvel::RecordListModelBase *projectsModel READ projectsModel CONSTANT)
    /** @brief The selected project's chats, newest first (follows chatThreads). */
    Q_PROPERTY(corvel::RecordListModelBase *chatThreadsModel READ chatThreadsModel CONSTANT)
    /** @brief The selected project's pinned chats (follows pinnedChats). */
    Q_PROPERTY(corvel::RecordListModelBase *pinnedChatsModel READ pinnedChatsModel CONSTANT)
    /** @brief The messages of the active chat (follows chatMessages). */
    Q_PROPERTY(corvel::RecordListModelBase *chatMessagesModel READ chatMessagesModel CONSTANT)
    /** @brief The attention inbox, live items first (follows attentionItems()). */
    Q_PROPERTY(corvel::RecordListModelBase *attentionItemsModel READ attentionItemsModel CONSTANT)
    /** @brief The selected project's objectives (follows objectives). */
    Q_PROPERTY(corvel::RecordListModelBase *objectivesModel READ objectivesModel CONSTANT)
    /** @brief Scheduled routines (follows routines). */
    Q_PROPERTY(corvel::RecordListModelBase *routinesModel READ routinesModel CONSTANT)
    /** @brief Team tasks (follows teamTasks). */
    Q_PROPERTY(corvel::RecordListModelBase *teamTasksModel READ teamTasksModel CONSTANT)
    /** @brief Approvals the agent waits for (follows pendingApprovals). */
    Q_PROPERTY(corvel::RecordListModelBase *pendingApprovalsModel READ pendingApprovalsModel CONSTANT)
    /** @brief Questions the agent waits on (follows pendingUserInputs). */
    Q_PROPERTY(corvel::RecordListModelBase *pendingUserInputsModel READ pendingUserInputsModel CONSTANT)

public:
    enum class Field : int { CORVEL_MODEL_FIELDS(CORVEL_FIELD_ENUM) FieldCount };
    static const char *fieldName(Field field);

    using Environment = CorvelModelEnvironment;

    // Builds a model on stores handed in: no data folder, no removal journal.
    explicit CorvelModel(CorvelModelStores stores, const Environment &environment = {}, QObject *parent = nullptr);
    ~CorvelModel() override;

    // Builds the model of a data folder. Never fails: problems become notices.
    static std::unique_ptr<CorvelModel> openDataFolder(const QString &directory, const Environment &environment = {});
    // "$XDG_DATA_HOME/Corvel", or "~/.local/share/Corvel" when that is unset or relative.
    static QString defaultDataDirectory();
    // Creates the folder owner-only (0700); an error is logged and ignored,
    // since the stores report their own failures later.
    static void prepareDataDirectory(const QString &directory);

    // The stores and services the model owns for its whole life.
    const std::shared_ptr<ProjectStore> &store() const { return m_stores.store; }
    const std::shared_ptr<ObjectiveStore> &objectiveStore() const { return m_stores.objectiveStore; }
    const std::shared_ptr<RoutineStore> &routineStore() const { return m_stores.routineStore; }
    const std::shared_ptr<TeamTaskStore> &teamTaskStore() const { return m_stores.teamTaskStore; }
    const std::shared_ptr<SnapshotStore> &snapshotStore() const { return m_stores.snapshotStore; }
    const std::shared_ptr<ConversationStore> &conversationStore() const { return m_stores.conversationStore; }
    AppCommandDispatcher &dispatcher() const { return *m_dispatcher; }
    const AttentionQueue &attention() const { return m_attention; }

    ObservationRegistrar &registrar() const { return *m_registrar; }
    PreferenceStore &preferences() const { return *m_preferences; }
    Clock &clock() const { return *m_clock; }
    // The clock of a view's model, or the system's while the view has none:
    // the one the model's times are written on.
    static Clock &clockOf(const CorvelModel *model) { return model ? model->clock() : Clock::system(); }

    CORVEL_MODEL_FIELDS(CORVEL_FIELD_ACCESSORS)
    CORVEL_MODEL_PLAIN_FIELDS(CORVEL_PLAIN_ACCESSORS)

    // --- List models for views (CorvelModelLists.cpp) ----------------------

    RecordListModelBase *projectsModel() const;
    RecordListModelBase *chatThreadsModel() const;
    RecordListModelBase *pinnedChatsModel() const;
    RecordListModelBase *chatMessagesModel() const;
    RecordListModelBase *attentionItemsModel() const;
    RecordListModelBase *objectivesModel() const;
    RecordListModelBase *routinesModel() const;
    RecordListModelBase *teamTasksModel() const;
    RecordListModelBase *pendingApprovalsModel() const;
    RecordListModelBase *pendingUserInputsModel() const;

    // --- Preferences read on every use (never observed) --------------------

    enum class VoiceProvider { apple, museVoice };
    enum class SpokenReplyProvider { apple, elevenLabs };
    enum class ElevenLabsSpeechModel { expressive, fast };

    VoiceProvider voiceProvider() const;
    void setVoiceProvider(VoiceProvider value);
    SpokenReplyProvider spokenReplyProvider() const;
    void setSpokenReplyProvider(SpokenReplyProvider value);
    ElevenLabsSpeechModel elevenLabsSpeechModel() const;
    void setElevenLabsSpeechModel(ElevenLabsSpeechModel value);
    static QString rawValue(VoiceProvider value);
    static QString rawValue(SpokenReplyProvider value);
    static QString rawValue(ElevenLabsSpeechModel value);

    // Whether starting voice must first ask where speech may be recognised.
    bool needsVoiceConsent() const;
    std::optional<QString> museExecutableOverride() const;
    // Trimmed; none or an empty result removes the key.
    void setMuseExecutableOverride(const std::optional<QString> &value);
    bool hasOnboarded() const;
    void setHasOnboarded(bool value);

    // --- Texts the model offers -------------------------------------------

    static const QString offlineAuthor;
    // The author of the agent's live reply: the selected project's preferred
    // model, else the first model of the host's list, else none.
    std::optional<QString> liveReplyAuthor() const;
    static QString unsentVoiceTurnSuffix(int count);
    static const QString finalReplyWatchdogText;

    // Whether a recognised utterance is an echo-like paraphrase of the reply
    // that was just spoken: the reply covers at least 3 and at least 75 % of
    // the utterance's terms.
    static bool isEchoLikeParaphrase(const QString &transcript, const QString &reply);
    // The normalised content words of a text, as the echo test compares them.
    static QSet<QString> echoTerms(const QString &text);

    // --- Quit -------------------------------------------------------------

    // The preference that carries a failed quit-time save to the next launch.
    static const QString quitFlushFailedKey;
    // Writes the chat history now. A failure leaves one line on standard
    // error and a notice for the next launch; success removes that notice.
    // Never throws.
    void flushForQuit();
    // Stops the agent host, waiting at most `seconds`; true when it stopped
    // in time. The runtime and plan-review state is reset either way.
    QCoro::Task<bool> shutdownRuntimeBounded(double seconds);

    // --- Save routine and store health ------------------------------------

    // The sentence a failed save leaves in persistenceError.
    static QString saveFailureSentence(const QString &label, const QString &userSentence);

    // Runs body; a throw becomes the save-failure sentence in
    // persistenceError and an empty result, success clears the sentence.
    template<typename Body>
    auto persist(const QString &label, Body &&body)
    {
        using R = std::invoke_result_t<Body>;
        if constexpr (std::is_void_v<R>) {
            try {
                std::forward<Body>(body)();
            } catch (...) {
                notePersistFailure(label, std::current_exception());
                return false;
            }
            setPersistenceError(std::nullopt);
            return true;
        } else {
            std::optional<R> result;
            try {
                result.emplace(std::forward<Body>(body)());
            } catch (...) {
                notePersistFailure(label, std::current_exception());
                return std::optional<R>();
            }
            setPersistenceError(std::nullopt);
            return result;
        }
    }

    // Mirrors the conversation store's background-save health in conversationSaveError.
    void refreshConversationSaveHealth();
    // Asks the conversation store to save in the background now.
    void retryConversationSave();

    // The status line of a command that passed the command gate.
    static QString describe(const DispatchOutcome &outcome);

    // Reloads objectives for the selected project; a late answer for a
    // selection that has since changed is dropped. Store errors are rethrown.
    QCoro::Task<void> refreshObjectives();

    // --- Projects ---------------------------------------------------------

    // Throws the journal's recovery-pending error while a removal recovery is
    // pending, and its removal-in-progress error while the project is being removed.
    void ensureProjectNotBeingRemoved(const ProjectID &id) const;
    // Stores a project's emoji and colour (palette of projectPaletteCount
    // colours), then refreshes projects. Nothing changes on failure.
    QCoro::Task<void> setProjectAppearance(ProjectID id, std::optional<QString> emoji, std::optional<qint64> colorIndex);
    static constexpr qint64 projectPaletteCount = 6;

    // --- Selection and chats ----------------------------------------------

    // The chat selection recorder: a different chat first advances
    // chatSelectionGeneration, then becomes activeChatID.
    void recordActiveChat(const std::optional<Uuid> &chatID);

    // Rebuilds the selected project's chat lists from the conversation store
    // and records the store's active chat of the project.
    void refreshChat();
    // The end of reading the history in the background, on the main thread:
    // what depends on it is read and, once the launch has restored the
    // navigation, the remembered chat restored and the chats shown. A failed
    // reading is said as a salvaged history.
    void adoptReadChatHistory(const std::exception_ptr &failure);
    // Queues adoptReadChatHistory for when the store's reading ends.
    void takeInChatHistoryOnceRead();
    // While held, a history whose reading ends is taken in only once
    // released (at once if it ended meanwhile): a window being made draws
    // its first frame before the whole chat is made into it. Releasing a
    // history not held does nothing.
    void holdChatHistory();
    void releaseChatHistory();
    void readChatHistoryDependents();
    // The chat remembered at the last quit, made active again when it
    // belongs to the selected project.
    void restoreRememberedChat();
    static QString unreadableHistoryNotice(const std::exception_ptr &error);

    // --- Composer state of the active chat --------------------------------

    // The active chat's key, creating a chat in the selected project when
    // none is active; none without a project (or when creation fails).
    std::optional<QString> ensureActiveTaskKey();
    QString composerDraft() const;
    void setComposerDraft(const QString &text);
    // Whose draft composerDraft() is: the selected project and its active
    // chat, as one text that changes when either does.
    QString composerDraftHolder() const;
    UrlList composerAttachments() const;
    void setComposerAttachments(const UrlList &urls);
    void addComposerAttachments(const UrlList &urls);
    void removeComposerAttachment(const QUrl &url);
    // Empties the active chat's draft at once; ends once that is on disk.
    QCoro::Task<void> clearComposerDraft();
    void clearComposerAttachments();
    QStringList stagedSecretNames() const;
    void setStagedSecretNames(const QStringList &names);
    // Moves what was typed, attached and staged with no chat into the active
    // (or a new) chat; the chat's own unsent text wins over the no-chat text.
    void adoptEphemeralComposerState();

    // --- Selection-scoped values ------------------------------------------

    // The session goal while the project it was reported for is selected.
    std::optional<SessionGoal> sessionGoalForSelection() const;

    // --- Task sessions of the current agent host --------------------------

    std::optional<QString> loadedTaskSession(const QString &taskKey) const;
    // Whether another task has the session loaded on the current host.
    bool sessionLoadedForOtherTask(const QString &sessionID, const QString &taskKey) const;
    // Records the task's session on the current host; no other task keeps it.
    void noteLoadedTaskSession(const QString &sessionID, const QString &taskKey);
    std::optional<QString> liveSessionId() const;
    void setLiveSessionId(const std::optional<QString> &sessionID);

    // --- Attention items --------------------------------------------------

    // Stable id of a live attention item: the first sixteen bytes of
    // SHA-256("corvel-attention|<kind>|<session id>|<wire id>").
    static Uuid liveAttentionID(const QString &kind, const std::optional<QString> &sessionID, const QString &wireID);

    // Live items first (plan, hand-off), then the ledger grouped by kind,
    // newest first within each group.
    QList<AttentionItem> attentionItems() const;
    QList<AttentionItem> pendingApprovalItems() const;
    QList<AttentionItem> pendingUserInputItems() const;
    // The chat a request or question belongs to: the live turn's when it has
    // no session or the live turn's session, else the chat whose loaded
    // session (on the current host) is the request's; none otherwise.
    std::optional<TaskIdentity> approvalOrigin(const ApprovalRequest &request) const;
    std::optional<TaskIdentity> userInputOrigin(const UserInputPrompt &prompt) const;
    QList<AttentionItem> pendingPlanItems() const;
    QList<AttentionItem> approvedHandoffItems() const;

#include "model/CorvelModelCommandMembers.h"
#include "model/chats/CorvelModelConversationMembers.h"
#include "model/live/CorvelModelLiveMembers.h"
#include "model/live/CorvelModelLiveTurnMembers.h"
#include "model/memory/CorvelModelMemoryMembers.h"
#include "model/plan/CorvelModelPlanMembers.h"
#include "model/review/CorvelModelReviewMembers.h"
#include "model/chats/CorvelModelSendMembers.h"
#include "model/chats/CorvelModelUserInputMembers.h"
#include "model/cli/CorvelModelMuseSetupMembers.h"
#include "model/oversight/CorvelModelOversightMembers.h"
#include "model/secrets/CorvelModelSecretMembers.h"
#include "model/chats/CorvelModelTaskScreenMembers.h"
#include "model/shells/CorvelModelTerminalMembers.h"
#include "model/review/CorvelModelWorkspaceMembers.h"
#include "model/mcp/CorvelModelMCPMembers.h"
#include "model/skills/CorvelModelSkillMembers.h"
#include "model/review/CorvelModelChangeFileMembers.h"
#include "model/cli/CorvelModelMuseSchemaMembers.h"
#include "model/routines/CorvelModelRoutineMembers.h"
#include "model/settings/CorvelModelSettingsMembers.h"
#include "model/CorvelModelViewWorkMembers.h"
#include "model/voice/CorvelModelVoiceMembers.h"
#include "model/voice/CorvelModelTalkMembers.h"
#include "model/team/CorvelModelTeamMembers.h"

Q_SIGNALS:
    CORVEL_MODEL_FIELDS(CORVEL_FIELD_SIGNAL)

private:
    CORVEL_MODEL_FIELDS(CORVEL_FIELD_HOOK_DECL)
    std::optional<TaskIdentity> originOfSession(const std::optional<QString> &sessionID) const;
    void observeConversationSaves();
    void notePersistFailure(const QString &label, std::exception_ptr error);
    void writeLayoutPreference(const char *key, bool value);
    void reportMemoryFailure(const QString &prefix, const std::exception &error, const QString &suffix = QStringLiteral(")."));
    void setUpListModels();
    void followAttentionItems();

    // Events the feed applied of the host it follows, and who waits for a
    // count of them; settled when the count is reached or the feed ends.
    struct HostOutputWaiter
    {
        quint64 hostGeneration = 0;
        quint64 events = 0;
        std::shared_ptr<QPromise<void>> reached;
    };
    quint64 m_appliedEventsHost = 0;
    quint64 m_appliedEvents = 0;
    std::vector<HostOutputWaiter> m_hostOutputWaiters;
    quint64 appliedEventsOf(quint64 hostGeneration) const;
    void settleHostOutputWaiters(bool all);

    ObservationRegistrar *m_registrar;
    CorvelModelStores m_stores;
    std::unique_ptr<AppCommandDispatcher> m_dispatcher;
    AttentionQueue m_attention;
    PreferenceStore *m_preferences;
    Clock *m_clock;
    UserNotificationCenter *m_notificationCenter;
    std::shared_ptr<ModelClockSleeps> m_clockSleeps;
    // Short waits on real time (for another thread's work, not for the
    // model's clock to move), which end with the model all the same.
    std::shared_ptr<ModelClockSleeps> m_realTimeSleeps;
    // Where the checkpoints of a model without a data folder go: a folder of
    // this model's alone, removed with it.
    QString m_temporaryCheckpointFolder;
    bool m_chatHistoryHeld = false;
    // The last launch's plan marker is still to be expired, once the
    // history it notes into is read.
    bool m_pendingPlanExpiryDue = false;
    // The end of a reading that came while the history was held, with its failure.
    std::optional<std::exception_ptr> m_chatHistoryReadWhileHeld;

    CORVEL_MODEL_FIELDS(CORVEL_FIELD_STORAGE)
    CORVEL_MODEL_PLAIN_FIELDS(CORVEL_PLAIN_STORAGE)
    std::unique_ptr<CorvelModelLists> m_lists;

    // State of the command features (CorvelModelCommandMembers.h).
    QCoro::Task<void> performReload();
    std::shared_ptr<ProjectDialogs> m_projectDialogs;
    GitInit m_gitInit;
    std::optional<QFuture<void>> m_reloadFuture;

    // State of the connection and session features (CorvelModelLiveMembers.h).
    QCoro::Task<LiveSessionResolution> runSessionResolution(LiveTurnContext context, std::optional<QString> storedSession);
    QCoro::Task<ResolvedLiveSession> resolveTransientSession(LiveTurnContext context);
    void setGlobalDefault(const std::optional<QString> &raw, bool (*valid)(const QString &), const QString &key);
    bool usageMatchesVisibleChat(const std::optional<QString> &sessionId) const;
    // The newest preference sending under way for each session, by number:
    // only that one may say what the session holds once it returns.
    QHash<QString, quint64> m_sessionPrefsSends;
    quint64 m_sessionPrefsSendCount = 0;
    // The model each session was started with or last switched to, with
    // the host generation it holds for: a later host gives the same ids to
    // other sessions.
    struct SessionModel
    {
        quint64 generation = 0;
        QString modelId;
    };
    QHash<QString, SessionModel> m_sessionModels;
    void noteSessionModel(const QString &sessionId, const std::optional<QString> &modelId);
    // What each CLI answered for its cached verdict, by path: the file's
    // identity when it was run, so a fixed or replaced executable is asked
    // again, and the line it gave when that line named a version, so the
    // line shown follows the CLI the host runs.
    struct CLIVersionAnswer
    {
        QString stamp;
        // None when the output was unreadable.
        std::optional<QString> line;
    };
    QHash<QString, CLIVersionAnswer> m_cliVersionAnswers;
    // The version runs still waiting for their CLI, by path.
    QHash<QString, QFuture<QString>> m_cliVersionRuns;
    // Counts the CLI builds replaced under the version runs: a run started
    // before the count moved answers for a build that is gone.
    quint64 m_cliVersionEpoch = 0;
    // The command each reveal mark was given for (CorvelModelApprovals.cpp):
    // a mark that outlives its request does not open another command the
    // host sends later under the same id.
    QHash<QString, std::optional<QString>> m_revealedCommands;
    std::shared_ptr<SecretRedactionSource> m_secretRedaction = std::make_shared<NoSavedSecrets>();
    // Work nobody awaits; the destructor lets it end before the members go.
    DetachedTasks m_detachedTasks;
    // Stops the checks and the agent CLI's skills commands and key storage
    // still running when the model closes: their time limit is kept by a
    // thread the process's end takes with it.
    std::stop_source m_checksStop;
    // Ends the page fetches and web searches still waiting on a server when
    // the model closes: one that never answers would otherwise hold the
    // close for the whole drain and then resume into a model that is gone.
    std::stop_source m_webResearchStop;
    // The partial-view scans of snapshots, by snapshot id (CorvelModelChangeFiles.cpp).
    QHash<Uuid, QStringList> m_partialChangeFiles;
    // Counts the approval refreshes begun; only the latest one publishes.
    quint64 m_approvalRefreshes = 0;
    // Voice state that is not an observed field (CorvelModelVoiceMembers.h).
    std::unique_ptr<CorvelModelVoiceState> m_voiceState = std::make_unique<CorvelModelVoiceState>();
};

// Starts work a view does not await. With a model, the model keeps it (see
// CorvelModel::startViewWork), so a model closed meanwhile lets it end first
// instead of it resuming inside freed members. Without one the work can touch
// no model and runs on by itself.
void startViewWork(CorvelModel *model, QCoro::Task<void> task);

} // namespace corvel
