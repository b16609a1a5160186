#pragma once

// The field catalogue of CorvelModel: every observed field once, in
// declaration order. Each row generates the property, its getter (which
// records the read), its setter (which notifies only when the comparison rule
// says the value changed), its in-place modifier (which always notifies), its
// change signal and its storage.
//
// X(Type, name, Name, initial value, comparison rule, post-assignment action)
//   rule:   Equal  - a change when the new value differs by the type's equality
//                    (for references to services: when it is another object)
//           Always - the type has no equality; every assignment notifies
//   action: NoHook - none
//           Hooked - afterAssign<Name>(old) runs after every assignment and
//                    in-place change, whether or not it notified

#include "model/CorvelModelTypes.h"
#include "model/skills/HostChangeRequest.h"
#include "core/cli/MuseVendorSite.h"
#include "core/cli/ProviderAuthState.h"
#include "model/voice/CorvelModelVoiceFields.h"

#define CORVEL_MODEL_INSTALL_COMMAND MuseVendorSite::shippedInstallCommand()

#define CORVEL_MODEL_FIELDS(X) \
    /* Projects, objectives, routines and team activity */ \
    X(ProjectList, projects, Projects, {}, Equal, NoHook) \
    X(ObjectiveList, objectives, Objectives, {}, Equal, NoHook) \
    X(RoutineList, routines, Routines, {}, Equal, NoHook) \
    X(TeamTaskList, teamTasks, TeamTasks, {}, Equal, NoHook) \
    X(AgentFileTouchList, agentFileTouches, AgentFileTouches, {}, Equal, NoHook) \
    X(QStringList, outsideProjectWrites, OutsideProjectWrites, {}, Equal, NoHook) \
    /* Selection */ \
    X(OptProjectID, selectedID, SelectedID, {}, Equal, Hooked) \
    X(quint64, projectSelectionGeneration, ProjectSelectionGeneration, 0, Equal, NoHook) \
    /* Counts the fresh looks that found the selected project's folder gone, or back */ \
    X(quint64, selectedFolderTurns, SelectedFolderTurns, 0, Equal, NoHook) \
    X(OptText, selectedBranch, SelectedBranch, {}, Equal, NoHook) \
    /* Agent CLI install and version lines */ \
    X(OptText, cliInstallCommand, CliInstallCommand, CORVEL_MODEL_INSTALL_COMMAND, Equal, NoHook) \
    X(OptText, cliVersionLine, CliVersionLine, {}, Equal, NoHook) \
    X(CLIVersionCache, cliVersionCache, CliVersionCache, {}, Equal, NoHook) \
    X(TextSet, warnedOlderCLI, WarnedOlderCLI, {}, Equal, NoHook) \
    /* Persistence health */ \
    X(bool, chatHistorySalvaged, ChatHistorySalvaged, false, Equal, NoHook) \
    /* The history is still being read; its chats show once it is */ \
    X(bool, chatHistoryLoading, ChatHistoryLoading, false, Equal, NoHook) \
    X(OptText, persistenceError, PersistenceError, {}, Equal, NoHook) \
    X(OptText, conversationSaveError, ConversationSaveError, {}, Equal, NoHook) \
    /* Composer state outside any chat and staged secret names */ \
    X(TaskSecretNames, stagedSecretsByTask, StagedSecretsByTask, {}, Equal, Hooked) \
    X(UrlList, ephemeralComposerAttachments, EphemeralComposerAttachments, {}, Equal, NoHook) \
    X(QStringList, ephemeralStagedSecrets, EphemeralStagedSecrets, {}, Equal, Hooked) \
    /* Sheets of the second window layout */ \
    X(bool, showingNewGoal, ShowingNewGoal, false, Equal, NoHook) \
    X(bool, showingNewWorktree, ShowingNewWorktree, false, Equal, NoHook) \
    /* Attention ledger and notification routing */ \
    X(AttentionItemList, attentionLedger, AttentionLedger, {}, Equal, NoHook) \
    X(ByteBufferList, attentionLedgerPreserved, AttentionLedgerPreserved, {}, Equal, NoHook) \
    X(bool, attentionLedgerUnwritable, AttentionLedgerUnwritable, false, Equal, NoHook) \
    X(OptUuid, lastAttentionCursor, LastAttentionCursor, {}, Equal, NoHook) \
    X(OptNotificationRoute, pendingNotificationRoute, PendingNotificationRoute, {}, Equal, NoHook) \
    X(NotificationRouterRef, notificationRouter, NotificationRouter, {}, Equal, NoHook) \
    /* Live turn in flight */ \
    X(OptTaskIdentity, liveTurnOrigin, LiveTurnOrigin, {}, Equal, Hooked) \
    X(QString, liveTurnRequest, LiveTurnRequest, {}, Equal, NoHook) \
    /* Chats of the selected project */ \
    X(ChatMessageList, chatMessages, ChatMessages, {}, Equal, NoHook) \
    X(ChatThreadList, chatThreads, ChatThreads, {}, Equal, NoHook) \
    X(ChatThreadList, pinnedChats, PinnedChats, {}, Equal, NoHook) \
    X(OptUuid, activeChatID, ActiveChatID, {}, Equal, NoHook) \
    X(quint64, chatSelectionGeneration, ChatSelectionGeneration, 0, Equal, NoHook) \
    X(SidebarThreads, sidebarThreads, SidebarThreads, {}, Equal, NoHook) \
    X(ProjectToUuid, sidebarActiveThreadIDs, SidebarActiveThreadIDs, {}, Equal, NoHook) \
    /* Navigation restored at launch */ \
    X(OptSidebarDestination, restoredDestination, RestoredDestination, {}, Equal, NoHook) \
    X(OptTextSet, restoredInspectorCollapsed, RestoredInspectorCollapsed, {}, Equal, NoHook) \
    X(OptNavigationRestoreIssue, navigationRestoreIssue, NavigationRestoreIssue, {}, Equal, NoHook) \
    /* Chat sends in flight */ \
    X(int, chatInflight, ChatInflight, 0, Equal, NoHook) \
    /* The chat whose send waits for the agent host to connect, and that send's short label */ \
    X(OptUuid, sendAwaitingHost, SendAwaitingHost, {}, Equal, NoHook) \
    X(QString, sendAwaitingHostLabel, SendAwaitingHostLabel, {}, Equal, NoHook) \
    /* Composer maps and revisions */ \
    X(TaskAttachments, composerAttachmentsByTask, ComposerAttachmentsByTask, {}, Equal, NoHook) \
    X(qint64, composerDraftRevision, ComposerDraftRevision, 0, Equal, NoHook) \
    X(int, sessionPrefsRevision, SessionPrefsRevision, 0, Equal, NoHook) \
    X(QString, ephemeralComposerDraft, EphemeralComposerDraft, {}, Equal, NoHook) \
    /* Notices */ \
    X(OptText, chatNotice, ChatNotice, {}, Equal, NoHook) \
    X(OptText, quitFlushNotice, QuitFlushNotice, {}, Equal, NoHook) \
    /* Diff load and dispatch status */ \
    X(OptTask, diffTask, DiffTask, {}, Equal, NoHook) \
    X(QString, lastDispatch, LastDispatch, QStringLiteral("No command dispatched yet."), Equal, NoHook) \
    /* Runtime connection */ \
    X(RuntimeRef, runtime, Runtime, {}, Equal, NoHook) \
    X(QStringList, runtimeModelIDs, RuntimeModelIDs, {}, Equal, NoHook) \
    X(bool, runtimeConnected, RuntimeConnected, false, Equal, NoHook) \
    X(bool, runtimeSuspendedForIdle, RuntimeSuspendedForIdle, false, Equal, NoHook) \
    X(Date, lastRuntimeActivity, LastRuntimeActivity, {}, Equal, NoHook) \
    X(bool, runtimeIdleSuspending, RuntimeIdleSuspending, false, Equal, NoHook) \
    X(OptText, runtimeError, RuntimeError, {}, Equal, NoHook) \
    X(bool, runtimeConnecting, RuntimeConnecting, false, Equal, NoHook) \
    X(qint64, runtimeRefreshEpoch, RuntimeRefreshEpoch, 0, Equal, NoHook) \
    /* Connectors as the agent CLI's settings file lists them */ \
    X(MCPConnectorList, mcpConnectors, McpConnectors, {}, Equal, Hooked) \
    /* Connector check, changes and sign-in */ \
    X(QStringList, mcpSkipped, McpSkipped, {}, Equal, NoHook) \
    X(TextSet, mcpVerifiedTokenIDs, McpVerifiedTokenIDs, {}, Equal, NoHook) \
    X(bool, mcpMigrationFailed, McpMigrationFailed, false, Equal, NoHook) \
    X(OptText, mcpError, McpError, {}, Equal, NoHook) \
    X(OptText, mcpNotice, McpNotice, {}, Equal, NoHook) \
    X(OptUuid, mcpRefreshOperationID, McpRefreshOperationID, {}, Equal, NoHook) \
    X(quint64, mcpRefreshStartedCredentialEpoch, McpRefreshStartedCredentialEpoch, 0, Equal, NoHook) \
    X(OptText, mcpRefreshStartedSettingsPath, McpRefreshStartedSettingsPath, {}, Equal, NoHook) \
    X(int, mcpRefreshTimeoutSeconds, McpRefreshTimeoutSeconds, 10, Equal, NoHook) \
    X(bool, mcpMutationInProgress, McpMutationInProgress, false, Equal, NoHook) \
    X(OptUuid, mcpMutationOperationID, McpMutationOperationID, {}, Equal, NoHook) \
    X(bool, mcpApplyInProgress, McpApplyInProgress, false, Equal, NoHook) \
    X(QString, mcpSettingsPath, McpSettingsPath, {}, Equal, NoHook) \
    X(OptText, mcpBridgeExecutableOverride, McpBridgeExecutableOverride, {}, Equal, NoHook) \
    X(TextMap, mcpAuthNote, McpAuthNote, {}, Equal, NoHook) \
    X(TextSet, mcpAuthRunning, McpAuthRunning, {}, Equal, NoHook) \
    X(TextMap, mcpLoginURL, McpLoginURL, {}, Equal, NoHook) \
    /* Resolved agent CLI versions by executable path */ \
    X(TextMap, museResolvedVersions, MuseResolvedVersions, {}, Equal, NoHook) \
    /* Approval requests */ \
    X(ApprovalRequestList, pendingApprovals, PendingApprovals, {}, Equal, NoHook) \
    X(OptText, approvalError, ApprovalError, {}, Equal, NoHook) \
    X(TextSet, decidingApprovalIds, DecidingApprovalIds, {}, Equal, NoHook) \
    X(OptText, focusedApprovalID, FocusedApprovalID, {}, Equal, NoHook) \
    X(TextSet, revealedApprovalIds, RevealedApprovalIds, {}, Equal, NoHook) \
    /* Questions from the agent */ \
    X(UserInputPromptList, pendingUserInputs, PendingUserInputs, {}, Equal, NoHook) \
    X(TextSet, settledUserInputIds, SettledUserInputIds, {}, Equal, NoHook) \
    X(OptText, userInputError, UserInputError, {}, Equal, NoHook) \
    X(TextSet, answeringUserInputIds, AnsweringUserInputIds, {}, Equal, NoHook) \
    /* Subagents */ \
    X(ObservedAgentList, observedAgents, ObservedAgents, {}, Equal, NoHook) \
    X(OptText, agentError, AgentError, {}, Equal, NoHook) \
    X(AgentResults, agentResults, AgentResults, {}, Equal, NoHook) \
    X(TextSet, actingAgentIDs, ActingAgentIDs, {}, Equal, NoHook) \
    /* Agent CLI sessions */ \
    X(CLISessionList, cliSessions, CliSessions, {}, Equal, NoHook) \
    X(OptUrl, cliSessionRootOverride, CliSessionRootOverride, {}, Equal, NoHook) \
    /* Project shells and projects being removed */ \
    X(TerminalSessions, terminalSessions, TerminalSessions, {}, Always, NoHook) \
    X(ProjectCounts, projectsBeingRemoved, ProjectsBeingRemoved, {}, Equal, NoHook) \
    /* Running routines and quitting */ \
    X(RoutineSessions, runningRoutineSessions, RunningRoutineSessions, {}, Always, NoHook) \
    X(bool, isQuitting, IsQuitting, false, Equal, NoHook) \
    X(RoutineOwners, runningRoutineOwners, RunningRoutineOwners, {}, Always, NoHook) \
    X(UuidSet, cancelledRoutineRuns, CancelledRoutineRuns, {}, Equal, NoHook) \
    /* Data folder and project removal recovery */ \
    X(OptText, storeDirectory, StoreDirectory, {}, Equal, NoHook) \
    X(bool, projectRemovalRecoveryPending, ProjectRemovalRecoveryPending, false, Equal, NoHook) \
    X(OptText, projectRemovalRecoveryError, ProjectRemovalRecoveryError, {}, Equal, NoHook) \
    X(int, projectRemovalRecoveryGeneration, ProjectRemovalRecoveryGeneration, 0, Equal, NoHook) \
    X(JournalRef, projectRemovalJournal, ProjectRemovalJournal, {}, Always, NoHook) \
    /* The launch has read the projects and restored the navigation */ \
    X(bool, navigationRestored, NavigationRestored, false, Equal, NoHook) \
    /* Agent sessions and host generations */ \
    X(TextMap, taskSessions, TaskSessions, {}, Equal, NoHook) \
    X(quint64, taskSessionsGeneration, TaskSessionsGeneration, 0, Equal, NoHook) \
    X(quint64, runtimeGeneration, RuntimeGeneration, 0, Equal, NoHook) \
    X(quint64, adoptedHostGeneration, AdoptedHostGeneration, 0, Equal, NoHook) \
    /* Live turn and its watchdogs */ \
    X(OptText, liveTurnId, LiveTurnId, {}, Equal, Hooked) \
    X(OptUuid, finalReplyWatchdogToken, FinalReplyWatchdogToken, {}, Equal, NoHook) \
    X(double, finalReplyTerminalGraceSeconds, FinalReplyTerminalGraceSeconds, 90.0, Equal, NoHook) \
    X(double, stopTerminalGraceSeconds, StopTerminalGraceSeconds, 15.0, Equal, NoHook) \
    X(bool, cliSessionsScanning, CliSessionsScanning, false, Equal, NoHook) \
    X(OptText, liveTurnError, LiveTurnError, {}, Equal, NoHook) \
    X(bool, mcpApplyPending, McpApplyPending, false, Equal, NoHook) \
    X(OptDate, liveTurnStartedAt, LiveTurnStartedAt, {}, Equal, NoHook) \
    /* Live feed task */ \
    X(OptTask, liveFeedTask, LiveFeedTask, {}, Equal, NoHook) \
    X(OptTask, liveFeedOverflowMonitor, LiveFeedOverflowMonitor, {}, Equal, NoHook) \
    X(bool, liveFeedStarting, LiveFeedStarting, false, Equal, NoHook) \
    X(OptUInt64, liveFeedHostGeneration, LiveFeedHostGeneration, {}, Equal, NoHook) \
    X(bool, runtimeRestarting, RuntimeRestarting, false, Equal, NoHook) \
    /* Session log scan */ \
    X(int, cliSessionScanGeneration, CliSessionScanGeneration, 0, Equal, NoHook) \
    X(CLISessionNameCache, cliSessionNameCache, CliSessionNameCache, {}, Equal, NoHook) \
    /* Live replies and waiters */ \
    X(QStringList, liveReplyOrder, LiveReplyOrder, {}, Equal, NoHook) \
    X(OptSettledTurn, lastSettledTurn, LastSettledTurn, {}, Always, NoHook) \
    X(ReplyWaiters, liveReplyWaiters, LiveReplyWaiters, {}, Always, NoHook) \
    /* Activity rows */ \
    X(ThoughtRowList, thoughtRows, ThoughtRows, {}, Equal, NoHook) \
    /* Connector startup report */ \
    X(OptMCPStartupReport, mcpStartupReport, McpStartupReport, {}, Equal, NoHook) \
    X(bool, mcpStartupReportMayLoadLatest, McpStartupReportMayLoadLatest, true, Equal, NoHook) \
    X(quint64, mcpStartupReportGeneration, McpStartupReportGeneration, 0, Equal, NoHook) \
    X(TextSet, mcpStartupReportIgnoredSessionIDs, McpStartupReportIgnoredSessionIDs, {}, Equal, NoHook) \
    /* Turn retry, activity anchors and durations */ \
    X(OptTurnRetryNotice, liveTurnRetry, LiveTurnRetry, {}, Equal, NoHook) \
    X(TextToUuid, turnActivityAnchors, TurnActivityAnchors, {}, Equal, NoHook) \
    X(TextToInt, turnDurations, TurnDurations, {}, Equal, NoHook) \
    X(UuidSet, mcpFailureReceiptMessageIDs, McpFailureReceiptMessageIDs, {}, Equal, NoHook) \
    /* Requests from model code to the window shell */ \
    X(OptSidebarDestination, pendingDestinationRequest, PendingDestinationRequest, {}, Equal, NoHook) \
    X(OptWorkspaceCommandID, pendingTaskCommand, PendingTaskCommand, {}, Equal, NoHook) \
    X(OptPendingProjectRemoval, pendingProjectRemoval, PendingProjectRemoval, {}, Equal, NoHook) \
    /* Window layout preferences */ \
    X(bool, focusedMode, FocusedMode, false, Equal, Hooked) \
    X(bool, sidebarVisible, SidebarVisible, true, Equal, Hooked) \
    X(bool, inspectorVisible, InspectorVisible, true, Equal, Hooked) \
    /* Spend and context meter */ \
    X(OptTurnSpend, lastTurnSpend, LastTurnSpend, {}, Equal, NoHook) \
    X(OptTurnSpend, sessionSpend, SessionSpend, {}, Equal, NoHook) \
    X(OptContextMeter, contextMeter, ContextMeter, {}, Equal, NoHook) \
    /* Session goal, to-do list and model list */ \
    X(OptSessionGoal, sessionGoal, SessionGoal, {}, Equal, Hooked) \
    X(OptProjectID, sessionGoalProjectID, SessionGoalProjectID, {}, Equal, NoHook) \
    X(SessionTodoList, sessionTodos, SessionTodos, {}, Equal, NoHook) \
    X(ModelEntryList, runtimeModelEntries, RuntimeModelEntries, {}, Equal, NoHook) \
    /* Live turn start and session resolution */ \
    X(bool, liveTurnStarting, LiveTurnStarting, false, Equal, Hooked) \
    X(OptText, lastFeedLostTurnId, LastFeedLostTurnId, {}, Equal, NoHook) \
    X(OptLiveTurnContext, liveTurnStartingContext, LiveTurnStartingContext, {}, Always, NoHook) \
    X(bool, checkpointRestoring, CheckpointRestoring, false, Equal, NoHook) \
    X(LiveSessionTasks, liveSessionTasks, LiveSessionTasks, {}, Equal, NoHook) \
    X(TextToUInt64, liveSessionTaskGenerations, LiveSessionTaskGenerations, {}, Equal, NoHook) \
    X(TextMap, appliedSessionPrefs, AppliedSessionPrefs, {}, Equal, NoHook) \
    X(OptText, sessionContextNotice, SessionContextNotice, {}, Equal, NoHook) \
    /* Plan mode */ \
    X(bool, planMode, PlanMode, false, Equal, NoHook) \
    X(bool, checkedPendingPlanMarkerAtLaunch, CheckedPendingPlanMarkerAtLaunch, false, Equal, NoHook) \
    X(bool, planSwitching, PlanSwitching, false, Equal, NoHook) \
    X(OptText, planModeError, PlanModeError, {}, Equal, NoHook) \
    X(OptPendingPlan, pendingPlan, PendingPlan, {}, Equal, NoHook) \
    X(OptApprovedPlanHandoff, approvedPlanHandoff, ApprovedPlanHandoff, {}, Equal, NoHook) \
    X(OptApprovedPlanExecution, approvedPlanExecution, ApprovedPlanExecution, {}, Equal, NoHook) \
    X(bool, executionReceiptNeedsSave, ExecutionReceiptNeedsSave, false, Equal, NoHook) \
    X(OptPlanTurnOutcome, lastPlanTurnOutcome, LastPlanTurnOutcome, {}, Always, NoHook) \
    X(bool, planHandoffRetrying, PlanHandoffRetrying, false, Equal, NoHook) \
    X(bool, planApprovalInFlight, PlanApprovalInFlight, false, Equal, NoHook) \
    X(OptUuid, planObjectiveID, PlanObjectiveID, {}, Equal, NoHook) \
    X(bool, hostRestricted, HostRestricted, false, Equal, NoHook) \
    /* Project commands in flight and the work they wait for */ \
    X(qint64, projectMutationInFlight, ProjectMutationInFlight, 0, Equal, NoHook) \
    X(bool, goalAcceptanceInFlight, GoalAcceptanceInFlight, false, Equal, NoHook) \
    X(bool, talkActive, TalkActive, false, Equal, NoHook) \
    /* Voice status the composer shows */ \
    X(QString, lastVoiceReceipt, LastVoiceReceipt, QStringLiteral("Voice idle."), Equal, NoHook) \
    X(bool, dictationActive, DictationActive, false, Equal, NoHook) \
    X(OptText, dictationError, DictationError, {}, Equal, NoHook) \
    X(OptText, talkError, TalkError, {}, Equal, NoHook) \
    X(bool, voiceConsentNeeded, VoiceConsentNeeded, false, Equal, NoHook) \
    /* Test override of whether the agent CLI is installed */ \
    X(OptBool, museCLIFoundOverride, MuseCLIFoundOverride, {}, Equal, NoHook) \
    /* The connect sheet was asked for (by the composer's "Set up…") */ \
    X(bool, connectMuseRequested, ConnectMuseRequested, false, Equal, NoHook) \
    /* Pull-request publication state kept across launches */ \
    X(PRReceiptMap, prPublishReceipts, PrPublishReceipts, {}, Equal, NoHook) \
    X(PRDraftMap, prDrafts, PrDrafts, {}, Equal, NoHook) \
    X(PRPendingErasureMap, prPendingErasures, PrPendingErasures, {}, Equal, NoHook) \
    X(ProjectIDSet, prProjectsBeingErased, PrProjectsBeingErased, {}, Equal, NoHook) \
    X(UuidSet, prChatsBeingErased, PrChatsBeingErased, {}, Equal, NoHook) \
    X(PRTargetSet, prPublicationTargets, PrPublicationTargets, {}, Equal, NoHook) \
    X(quint64, prPersistenceGeneration, PrPersistenceGeneration, 0, Equal, NoHook) \
    X(OptText, prPersistenceError, PrPersistenceError, {}, Equal, NoHook) \
    X(bool, prPublicationLoadFailed, PrPublicationLoadFailed, false, Equal, NoHook) \
    X(bool, prRetrySaveInProgress, PrRetrySaveInProgress, false, Equal, NoHook) \
    X(PRKeyedTexts, worktreeErrors, WorktreeErrors, {}, Equal, NoHook) \
    X(PRKeyedTexts, worktreeNotices, WorktreeNotices, {}, Equal, NoHook) \
    /* Checkpoints */ \
    X(bool, autoCheckpointEnabled, AutoCheckpointEnabled, true, Equal, Hooked) \
    X(OptText, checkpointNotice, CheckpointNotice, {}, Equal, Hooked) \
    X(OptProjectID, checkpointNoticeProjectID, CheckpointNoticeProjectID, {}, Equal, NoHook) \
    /* Web research */ \
    X(WebFetcherRef, webFetcher, WebFetcher, {}, Always, NoHook) \
    /* Memory notes and repository conventions */ \
    X(bool, memoryPersonalEnabled, MemoryPersonalEnabled, true, Equal, Hooked) \
    X(bool, memoryProjectEnabled, MemoryProjectEnabled, true, Equal, Hooked) \
    X(OptText, memoryError, MemoryError, {}, Equal, NoHook) \
    X(bool, repoConventionsEnabled, RepoConventionsEnabled, true, Equal, Hooked) \
    X(OptText, memoryPersonalRootOverrideBox, MemoryPersonalRootOverrideBox, {}, Equal, NoHook) \
    X(CheckpointStoreRef, checkpointStore, CheckpointStore, {}, Equal, NoHook) \
    X(CheckpointList, checkpoints, Checkpoints, {}, Equal, NoHook) \
    /* The project whose listing `checkpoints` holds; none until it is read */ \
    X(OptProjectID, checkpointsListedFor, CheckpointsListedFor, {}, Equal, NoHook) \
    X(bool, checkpointWorking, CheckpointWorking, false, Equal, NoHook) \
    X(OptText, checkpointError, CheckpointError, {}, Equal, NoHook) \
    X(OptRestorePlan, restorePreview, RestorePreview, {}, Equal, NoHook) \
    /* Change review, approval and checks */ \
    X(ChangeSnapshotList, changeSnapshots, ChangeSnapshots, {}, Equal, NoHook) \
    /* The project whose snapshots `changeSnapshots` holds; none until they are read */ \
    X(OptProjectID, changeSnapshotsReadFor, ChangeSnapshotsReadFor, {}, Equal, NoHook) \
    X(OptUuid, currentSnapshotID, CurrentSnapshotID, {}, Equal, Hooked) \
    X(quint64, snapshotSelectionGeneration, SnapshotSelectionGeneration, 0, Equal, NoHook) \
    X(OptText, selectedFilePath, SelectedFilePath, {}, Equal, NoHook) \
    X(LoadedDiff, loadedDiff, LoadedDiff, {}, Equal, NoHook) \
    X(OptText, diffNotice, DiffNotice, {}, Equal, NoHook) \
    X(OptText, changesError, ChangesError, {}, Equal, NoHook) \
    X(bool, changesWorking, ChangesWorking, false, Equal, NoHook) \
    X(int, snapshotCaptureInFlight, SnapshotCaptureInFlight, 0, Equal, NoHook) \
    X(QString, reviewerName, ReviewerName, {}, Equal, NoHook) \
    X(OptReviewApproval, currentApproval, CurrentApproval, {}, Equal, NoHook) \
    X(bool, currentApprovalValid, CurrentApprovalValid, false, Equal, NoHook) \
    X(OptSnapshotLiveMatch, currentSnapshotLiveMatches, CurrentSnapshotLiveMatches, {}, Equal, NoHook) \
    X(QString, recipeExecutable, RecipeExecutable, {}, Equal, NoHook) \
    X(QString, recipeArguments, RecipeArguments, {}, Equal, NoHook) \
    X(OptProjectID, recipeOwnerID, RecipeOwnerID, {}, Equal, NoHook) \
    X(VerificationRunList, verificationRuns, VerificationRuns, {}, Equal, NoHook) \
    X(qint64, verificationInFlight, VerificationInFlight, 0, Equal, NoHook) \
    /* Task worktrees and publications running */ \
    X(TaskWorktreeList, worktrees, Worktrees, {}, Equal, NoHook) \
    X(QString, worktreeSlugDraft, WorktreeSlugDraft, {}, Equal, NoHook) \
    X(bool, worktreeWorking, WorktreeWorking, false, Equal, NoHook) \
    X(NoChatPRInflight, noChatPRInflight, NoChatPRInflight, {}, Equal, NoHook) \
    X(ChatCounts, chatPRPublishesInFlight, ChatPRPublishesInFlight, {}, Equal, NoHook) \
    /* Conversation: agent CLI update, folder overrides */ \
    X(MuseUpdateState, museUpdateState, MuseUpdateState, {}, Equal, NoHook) \
    X(OptText, customCommandsUserRootOverrideBox, CustomCommandsUserRootOverrideBox, {}, Equal, NoHook) \
    X(OptText, clipsDirectoryOverrideBox, ClipsDirectoryOverrideBox, {}, Equal, NoHook) \
    /* Keyring stores, secret names and their health */ \
    X(SecretStoreRef, secretStore, SecretStore, {}, Always, Hooked) \
    X(SecretStoreRef, elevenLabsKeyStore, ElevenLabsKeyStore, {}, Always, NoHook) \
    X(SecretStoreRef, mcpKeyStore, McpKeyStore, {}, Always, Hooked) \
    X(QStringList, secretNames, SecretNames, {}, Equal, NoHook) \
    X(bool, secretListUnavailable, SecretListUnavailable, false, Equal, NoHook) \
    X(bool, secretListLoaded, SecretListLoaded, false, Equal, NoHook) \
    X(OptText, secretsError, SecretsError, {}, Equal, Hooked) \
    /* Keyring reads in flight */ \
    X(quint64, secretRefreshGeneration, SecretRefreshGeneration, 0, Equal, NoHook) \
    X(SecretNamesRead, secretRefreshFlight, SecretRefreshFlight, {}, Always, NoHook) \
    X(OptUInt64, secretRefreshFlightEpoch, SecretRefreshFlightEpoch, {}, Equal, NoHook) \
    X(SecretNamesRead, secretStageNamesFlight, SecretStageNamesFlight, {}, Always, NoHook) \
    X(OptUInt64, secretStageNamesFlightEpoch, SecretStageNamesFlightEpoch, {}, Equal, NoHook) \
    X(StagedSecretsRead, secretInjectionFlight, SecretInjectionFlight, {}, Always, NoHook) \
    X(OptText, secretInjectionFlightKey, SecretInjectionFlightKey, {}, Equal, NoHook) \
    X(quint64, secretReadTimeoutNanoseconds, SecretReadTimeoutNanoseconds, 3000000000ull, Equal, NoHook) \
    /* Chat history scan */ \
    X(OptHistoryExposure, historyExposure, HistoryExposure, {}, Always, NoHook) \
    X(OptText, historyScanNotice, HistoryScanNotice, {}, Equal, NoHook) \
    /* Redaction snapshot */ \
    X(OptSnapshotReadFuture, secretSnapshotTask, SecretSnapshotTask, {}, Always, NoHook) \
    X(OptUuid, secretSnapshotOperationID, SecretSnapshotOperationID, {}, Equal, NoHook) \
    X(OptUInt64, secretSnapshotStartedEpoch, SecretSnapshotStartedEpoch, {}, Equal, NoHook) \
    X(OptDate, secretSnapshotRetryAfter, SecretSnapshotRetryAfter, {}, Equal, NoHook) \
    X(OptSecretPairs, liveEventSecretSnapshot, LiveEventSecretSnapshot, {}, Always, NoHook) \
    /* Connector credentials the redaction snapshot covers */ \
    X(quint64, mcpCredentialEpoch, McpCredentialEpoch, 0, Equal, NoHook) \
    X(OptUrl, providerAuthURL, ProviderAuthURL, {}, Equal, Hooked) \
    /* Skill library and the agent CLI's own skills */ \
    X(SkillRevisionList, skillRevisions, SkillRevisions, {}, Always, NoHook) \
    X(OptText, skillsError, SkillsError, {}, Equal, NoHook) \
    X(HostSkillList, hostSkills, HostSkills, {}, Equal, NoHook) \
    X(OptText, hostSkillsError, HostSkillsError, {}, Equal, NoHook) \
    X(bool, hostSkillsWorking, HostSkillsWorking, false, Equal, NoHook) \
    X(bool, hostSkillsFetched, HostSkillsFetched, false, Equal, NoHook) \
    X(OptText, hostSkillsWorkspace, HostSkillsWorkspace, {}, Equal, NoHook) \
    X(OptHostChangeRequest, pendingHostChange, PendingHostChange, {}, Equal, NoHook) \
    /* Agent CLI sign-in */ \
    X(ProviderAuthState, providerAuth, ProviderAuth, {}, Equal, NoHook) \
    X(OptText, providerAuthNote, ProviderAuthNote, {}, Equal, NoHook) \
    X(bool, providerLoginRunning, ProviderLoginRunning, false, Equal, NoHook) \
    X(OptUuid, providerLoginToken, ProviderLoginToken, {}, Equal, NoHook) \
    X(QStringList, providerLoginLines, ProviderLoginLines, {}, Equal, NoHook) \
    X(OptMuseLoginPrompt, providerLoginPrompt, ProviderLoginPrompt, {}, Equal, NoHook) \
    X(OptProviderLoginOutcome, providerLoginOutcome, ProviderLoginOutcome, {}, Equal, NoHook) \
    /* Agent CLI updates */ \
    X(QStringList, museUpdateLines, MuseUpdateLines, {}, Equal, NoHook) \
    X(OptText, museUpdateProbeNote, MuseUpdateProbeNote, {}, Equal, NoHook) \
    /* Agent CLI install and connection check */ \
    X(MuseInstallState, museInstallState, MuseInstallState, {}, Equal, NoHook) \
    X(QStringList, museInstallLines, MuseInstallLines, {}, Equal, NoHook) \
    X(ConnectVerification, connectVerification, ConnectVerification, {}, Equal, NoHook) \
    X(quint64, connectCredentialsEpoch, ConnectCredentialsEpoch, 0, Equal, NoHook) \
    X(OptConnectMuseRequest, connectMuseRequest, ConnectMuseRequest, {}, Equal, NoHook) \
    /* The protocol schema of the CLI serving as host */ \
    X(OptText, museSchemaFingerprint, MuseSchemaFingerprint, {}, Equal, NoHook) \
    X(OptUInt64, museSchemaFingerprintGeneration, MuseSchemaFingerprintGeneration, {}, Equal, NoHook) \
    X(OptText, museSchemaFingerprintOverride, MuseSchemaFingerprintOverride, {}, Equal, NoHook) \
    /* A retry of the approved plan's goal update is running */ \
    X(bool, planGoalUpdateRetrying, PlanGoalUpdateRetrying, false, Equal, NoHook) \
    CORVEL_MODEL_VOICE_FIELDS(X)

// Plain storage: read and written without recording or notifying. The
// high-frequency live-turn buffers are copied into observed fields on their
// own schedule.
//
// P(Type, name, Name, initial value)
#define CORVEL_MODEL_PLAIN_FIELDS(P) \
    P(quint64, stagedSecretsRevision, StagedSecretsRevision, 0) \
    P(quint64, secretsErrorRevision, SecretsErrorRevision, 0) \
    P(TextSet, secretMutationsInFlight, SecretMutationsInFlight, {}) \
    P(OptTask, runtimeIdleMonitor, RuntimeIdleMonitor, {}) \
    P(OptTask, reloadTask, ReloadTask, {}) \
    /* The attention ledger has been read from disk at least once */ \
    P(bool, attentionLedgerRead, AttentionLedgerRead, false) \
    /* The ledger in memory holds what its last save could not write */ \
    P(bool, attentionLedgerUnsaved, AttentionLedgerUnsaved, false) \
    /* The mark of a turn that was running when Corvel last stopped, until accounted for */ \
    P(OptText, turnCutByLastStop, TurnCutByLastStop, {}) \
    P(QStringList, recentlySettledTurnIDs, RecentlySettledTurnIDs, {}) \
    /* Counts turn starts: the mark of starting belongs to the latest one */ \
    P(quint64, liveTurnStartSerial, LiveTurnStartSerial, 0) \
    /* The start whose chat the quit has told already; 0 for none */ \
    P(quint64, liveTurnStartEndedByQuit, LiveTurnStartEndedByQuit, 0) \
    /* Counts plan switches: the switching flag belongs to the latest one */ \
    P(quint64, planSwitchSerial, PlanSwitchSerial, 0) \
    P(TextMap, liveItemTurns, LiveItemTurns, {}) \
    /* Item id to turn id of the unfinished items of the recently settled turns */ \
    P(TextMap, settledItemTurns, SettledItemTurns, {}) \
    P(TextToDate, liveItemStartedAt, LiveItemStartedAt, {}) \
    P(LiveReplyRows, liveReplyRows, LiveReplyRows, {}) \
    P(TextMap, liveReplyBuffers, LiveReplyBuffers, {}) \
    P(PendingLiveRowTexts, pendingLiveRowText, PendingLiveRowText, {}) \
    P(bool, liveRowFlushScheduled, LiveRowFlushScheduled, false) \
    P(Milliseconds, liveRowFlushInterval, LiveRowFlushInterval, Milliseconds(66)) \
    P(OptTask, prDraftSaveTask, PrDraftSaveTask, {}) \
    P(PRPublicationStoreRef, prPublicationStore, PrPublicationStore, {}) \
    P(OptText, runtimeHostExecutable, RuntimeHostExecutable, {}) \
    P(OptTextList, runtimeHostArguments, RuntimeHostArguments, {}) \
    P(GhClient, ghClient, GhClient, {}) \
    /* What the last fresh look at the selected project's folder found: missing or not */ \
    P(bool, selectedFolderSeenMissing, SelectedFolderSeenMissing, false)
