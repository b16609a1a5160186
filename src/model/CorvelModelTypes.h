/*
 * Gives the model's field types single-token names, mostly std::optional, QList, QHash, QSet or
 * std::shared_ptr around record types, and adds a few small structs. MuseInstallState,
 * ConnectVerification and StagedSecretRead each pair an enum with fields that carry meaning only
 * for some of its values, so readers have to look at the enum first. makeReplyWaiter() is the one
 * piece with control flow: it ties the end of a promise to the lifetime of its last holder.
 */
#pragma once

// Value types of the model's fields, named so that the field table and its
// property declarations stay free of commas inside template arguments.

#include "agent/MSPEvents.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/git/GhClient.h"
#include "core/git/ReviewRecords.h"
#include "core/git/WorktreeService.h"
#include "agent/MSPModels.h"
#include "core/conversation/ChatMessage.h"
#include "core/conversation/ChatThread.h"
#include "core/mcp/MCPConnector.h"
#include "core/secrets/SecretBlockingRead.h"
#include "core/secrets/SecretStore.h"
#include "core/secrets/SecretValueCache.h"
#include "core/pr/PRPublicationRecords.h"
#include "core/records/AttentionQueue.h"
#include "core/records/Objective.h"
#include "core/records/ProjectRecord.h"
#include "core/records/ScheduledRoutine.h"
#include "core/records/TeamTask.h"
#include "core/util/Date.h"
#include "core/util/Uuid.h"
#include "model/settings/CLIRecords.h"
#include "model/chats/ConversationRecords.h"
#include "model/live/LiveTurnRecords.h"
#include "model/memory/MemoryRecords.h"
#include "model/records/ModelNestedRecords.h"
#include "model/projects/NavigationRecords.h"
#include "model/oversight/OversightRecords.h"
#include "model/plan/PlanRecords.h"
#include "model/review/ReviewStateRecords.h"
#include "model/records/TaskHandle.h"
#include "model/records/WorkspaceCommandID.h"

#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPromise>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include "agent/CancellationToken.h"
#include "agent/MuseInstaller.h"
#include "agent/MuseLoginPrompt.h"
#include "agent/MuseUpdateChecker.h"
#include "core/cli/ConnectMuseRequest.h"
#include "core/cli/MuseSchema.h"
#include "core/cli/MuseUpdateCheck.h"
#include "core/cli/ProviderAuthState.h"

#include <chrono>
#include <memory>
#include <optional>

namespace corvel {

// These classes appear below only inside std::shared_ptr, which accepts an incomplete type. Code
// that creates one of the objects or calls into it needs the full definition.
class MCPHeadlessLogin;
class PRPublicationStore;
class ProjectRemovalJournal;
class RuntimeService;
class WebFetcher;
class NotificationClickRouter;
class ProjectTerminalSession;

using OptText = std::optional<QString>;
using OptUuid = std::optional<Uuid>;
using OptProjectID = std::optional<ProjectID>;
using OptDate = std::optional<Date>;
using OptUrl = std::optional<QUrl>;
// How the last browser sign-in of the agent CLI ended.
enum class ProviderLoginOutcome { succeeded, failed, cancelled };
using OptProviderLoginOutcome = std::optional<ProviderLoginOutcome>;
using OptMuseLoginPrompt = std::optional<MuseLoginPrompt>;
// Where installing the agent CLI stands.
struct MuseInstallState
{
    enum class Phase { idle, downloading, installing, confirmReplace, succeeded, failed, cancelled };

    // Nothing here ties the other fields to the phase, so a step to a new phase has to set or
    // clear them too: a path left over from confirmReplace would be read as the reason once the
    // phase is failed.
    Phase phase = Phase::idle;
    QString text; // confirmReplace, succeeded: the path; failed: why
    std::optional<QString> version;  // succeeded
    std::optional<QString> pathNote; // succeeded
    // succeeded: the new executable's version probe failed; shown beside the
    // result rather than turning it into a failure.
    std::optional<QString> probeNote;

    // Of the seven phases only downloading and installing count. confirmReplace gives false, as do
    // the three end phases, so false alone does not tell that the install is over.
    bool isRunning() const { return phase == Phase::downloading || phase == Phase::installing; }
    friend bool operator==(const MuseInstallState &, const MuseInstallState &) = default;
};
// The last check that the agent host starts and lists models.
struct ConnectVerification
{
    enum class Phase { idle, verifying, connected, failed, deferred };

    Phase phase = Phase::idle;
    QString text; // failed, deferred
    std::optional<QString> modelID; // connected
    // Zero is also the default, so it tells that the host listed no models only when phase is
    // connected.
    int modelCount = 0;             // connected

    // Covers the payload too: a repeat check that connects to the same model but counts 13 entries
    // instead of 12 gives an unequal value.
    friend bool operator==(const ConnectVerification &, const ConnectVerification &) = default;
};
using OptConnectMuseRequest = std::optional<ConnectMuseRequest>;

using OptUInt64 = std::optional<quint64>;
using OptTextList = std::optional<QStringList>;
using MCPConnectorList = QList<MCPConnector>;
using OptTask = std::optional<TaskHandle>;
using TextSet = QSet<QString>;
using OptTextSet = std::optional<QSet<QString>>;
using UuidSet = QSet<Uuid>;
using TextMap = QHash<QString, QString>;
using TextToUuid = QHash<QString, Uuid>;
using TextToInt = QHash<QString, qint64>;
using TextToUInt64 = QHash<QString, quint64>;
using TextToDate = QHash<QString, Date>;
using UrlList = QList<QUrl>;
using TaskAttachments = QHash<QString, QList<QUrl>>;
using TaskSecretNames = QHash<QString, QStringList>;
using ByteBufferList = QList<QByteArray>;
using ProjectToUuid = QHash<ProjectID, Uuid>;
using ProjectCounts = QHash<ProjectID, int>;
using CLIVersionCache = QHash<QString, CLIVersionCheck>;
using CLISessionList = QList<CLISession>;
using CLISessionNameCache = QHash<QString, CLISessionNameCacheEntry>;
using AgentFileTouchList = QList<AgentFileTouch>;
using ObservedAgentList = QList<ObservedAgent>;
using AgentResults = QHash<QString, AgentResultView>;
using ThoughtRowList = QList<ThoughtRow>;
using LiveReplyRows = QHash<QString, LiveReplyRow>;
using PendingLiveRowTexts = QHash<Uuid, PendingLiveRowText>;
using OptTaskIdentity = std::optional<TaskIdentity>;
using OptLiveTurnContext = std::optional<LiveTurnContext>;
using OptTurnRetryNotice = std::optional<TurnRetryNotice>;
using OptTurnSpend = std::optional<TurnSpend>;
using OptContextMeter = std::optional<ContextMeter>;
using OptMCPStartupReport = std::optional<MCPStartupReport>;
using OptSettledTurn = std::optional<SettledTurn>;
using OptPlanTurnOutcome = std::optional<PlanTurnOutcome>;
using OptPendingPlan = std::optional<PendingPlan>;
using OptApprovedPlanHandoff = std::optional<ApprovedPlanHandoff>;
using OptApprovedPlanExecution = std::optional<ApprovedPlanExecution>;
using OptSidebarDestination = std::optional<SidebarDestination>;
using OptWorkspaceCommandID = std::optional<WorkspaceCommandID>;
using OptPendingProjectRemoval = std::optional<PendingProjectRemoval>;
using OptNavigationRestoreIssue = std::optional<NavigationRestoreIssue>;
using OptNotificationRoute = std::optional<NotificationRouteRequest>;
using NotificationRouterRef = std::shared_ptr<NotificationClickRouter>;
using TerminalSessions = QHash<ProjectID, std::shared_ptr<ProjectTerminalSession>>;
using RoutineSessions = QHash<Uuid, std::shared_ptr<MCPHeadlessLogin>>;
using RoutineOwners = QHash<Uuid, RunningRoutineOwner>;

// A caller waiting for a turn's final reply text; resumed exactly once.
using ReplyWaiter = std::shared_ptr<QPromise<std::optional<QString>>>;
using ReplyWaiters = QHash<QString, QList<ReplyWaiter>>;

// A reply waiter that, when the last holder drops it unresumed (the model
// going away with a turn in flight), resumes its caller with "no reply":
// awaiting a future that was cancelled without a result reads a result that
// does not exist.
inline ReplyWaiter makeReplyWaiter()
{
    // std::shared_ptr runs this custom deleter once, when the last copy goes. With one copy in a
    // ReplyWaiters list and one in a local variable, dropping the first does nothing and dropping
    // the second runs the code below, on whichever thread let go last.
    ReplyWaiter waiter(new QPromise<std::optional<QString>>(), [](QPromise<std::optional<QString>> *promise) {
        // An answered waiter is already finished and is just deleted. Code that answers must call
        // finish() as well as addResult(), or this branch adds a second result. The check has to
        // come before the delete, because QPromise's own destructor would cancel an unfinished
        // future.
        if (!promise->future().isFinished()) {
            // Stored before finish(), since a finished future takes no more results. This is one
            // result holding an empty optional, so result() is valid and yields nullopt, unlike a
            // future with no result at all.
            promise->addResult(std::nullopt);
            promise->finish();
        }
        // The lambda replaces the default deleter, so it has to free the promise itself, after its
        // last use.
        delete promise;
    });
    // Marks the future as started, so that it reports itself as running until an answer or the
    // deleter finishes it.
    waiter->start();
    return waiter;
}

// An agent-session resolution in flight, shared by concurrent turn starts of
// one chat; two entries are equal when they are the same task.
struct LiveSessionTask
{
    TaskHandle handle;
    // QFuture copies share one state, so each turn start that copies this entry can wait for the
    // same resolution instead of beginning another.
    QFuture<LiveSessionResolution> result;

    // Ignores result: an entry compares equal before and after its resolution finishes, so
    // equality says nothing about progress.
    friend bool operator==(const LiveSessionTask &a, const LiveSessionTask &b) { return a.handle == b.handle; }
};
using LiveSessionTasks = QHash<QString, LiveSessionTask>;

using ProjectList = QList<ProjectRecord>;
using OptBool = std::optional<bool>;
using ObjectiveList = QList<Objective>;
using RoutineList = QList<ScheduledRoutine>;
using TeamTaskList = QList<TeamTask>;
using AttentionItemList = QList<AttentionItem>;
using ChatMessageList = QList<ChatMessage>;
using ChatThreadList = QList<ChatThread>;
using SidebarThreads = QHash<ProjectID, QList<ChatThread>>;
using ApprovalRequestList = QList<ApprovalRequest>;
using UserInputPromptList = QList<UserInputPrompt>;
using OptSessionGoal = std::optional<SessionGoal>;
using SessionTodoList = QList<SessionTodo>;
using ModelEntryList = QList<ModelEntry>;
using RuntimeRef = std::shared_ptr<RuntimeService>;
using WebFetcherRef = std::shared_ptr<WebFetcher>;
using JournalRef = std::shared_ptr<ProjectRemovalJournal>;
using ProjectIDSet = QSet<ProjectID>;
using PRTargetSet = QSet<PRPublicationTarget>;
using PRKeyedTexts = QHash<PRDraftKey, QString>;
using PRPublicationStoreRef = std::shared_ptr<PRPublicationStore>;
using ChangeSnapshotList = QList<ChangeSnapshot>;
using OptReviewApproval = std::optional<ReviewApproval>;
using OptSnapshotLiveMatch = std::optional<SnapshotLiveMatch>;
using VerificationRunList = QList<VerificationRun>;
using CheckpointList = QList<Checkpoint>;
using OptRestorePlan = std::optional<CheckpointStore::RestorePlan>;
using CheckpointStoreRef = std::shared_ptr<CheckpointStore>;
using TaskWorktreeList = QList<TaskWorktree>;
using NoChatPRInflight = QHash<ProjectID, QHash<Uuid, NoChatPROperation>>;
using ChatCounts = QHash<Uuid, int>;
using OptHistoryExposure = std::optional<HistoryExposure>;

using Milliseconds = std::chrono::milliseconds;

// --- Secrets ---------------------------------------------------------------

// The outcome of reading one staged secret's value.
struct StagedSecretRead
{
    enum class Kind { value, missing, unavailable };
    // Starts as unavailable, so an entry that nobody filled in does not pass for a secret that is
    // missing or has an empty value. The value field is empty then too, so check kind before using
    // it.
    Kind kind = Kind::unavailable;
    QString value;
    friend bool operator==(const StagedSecretRead &, const StagedSecretRead &) = default;
};


// One keyring read of every source of the redaction snapshot.
struct SecretSnapshotRead
{
    QList<NamedSecret> pairs;
    // Starts as true, the opposite of the cautious default in StagedSecretRead: code that fails to
    // read a source must clear it, or a partial list passes for a full one.
    bool complete = true;
};

using SecretNamesRead = std::shared_ptr<SecretBlockingRead<QStringList>>;
using StagedSecretsRead = std::shared_ptr<SecretBlockingRead<QList<StagedSecretRead>>>;
using SecretPairs = QList<NamedSecret>;
using OptSecretPairs = std::optional<QList<NamedSecret>>;
using SecretCacheRef = std::shared_ptr<SecretValueCache>;
using OptSnapshotReadFuture = std::optional<QFuture<SecretSnapshotRead>>;

} // namespace corvel
