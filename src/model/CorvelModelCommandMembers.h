// Members of CorvelModel for its commands, navigation and project health.
// Included once, inside the class body of CorvelModel (public section), so
// that the model's feature files can grow without touching its core header.

// --- Command gate -----------------------------------------------------------

// Records the command with the dispatcher, runs perform, takes the record
// back when perform fails and writes the status line. Refuses everything
// while a project removal awaits recovery. Defined in CorvelModelGate.h.
// Awaited by name only (NamedTask.h), so perform is never a lambda inside a
// co_await operand.
template<typename T>
NamedTask<T> gated(AppAction action, CommandOrigin origin, Uuid id, std::function<QCoro::Task<T>()> perform);
template<typename T>
QCoro::Task<T> gatedWork(AppAction action, CommandOrigin origin, Uuid id, std::function<QCoro::Task<T>()> perform);
// Only records the command; returns the status line and never fails.
QCoro::Task<QString> run(AppAction action, CommandOrigin origin, Uuid id);
AppCommandEnvelope commandEnvelope(const AppAction &action, CommandOrigin origin, const Uuid &id) const;

// --- Services of neighbouring features the commands call --------------------

QCoro::Task<void> refreshTeamTasks();
QCoro::Task<void> refreshChanges();
QCoro::Task<void> refreshCheckpoints();
QCoro::Task<void> refreshWorktrees();
void clearChangesForProjectNavigation();
void endTalk();
QCoro::Task<void> openThreadID(Uuid threadID, CommandOrigin origin);

// --- Removal guards and folder health ---------------------------------------

void ensureProjectRemovalCanStart(const ProjectRecord &project, const QList<Objective> &tasks) const;
static bool tasksMatchConfirmation(const QList<Objective> &confirmed, const QList<Objective> &current);
void ensureNoProjectRemovalInProgress() const;
// ensureProjectNotBeingRemoved(id) is declared with the model's project operations.
bool selectedProjectFolderMissing() const;
// Asks the file system again about the selected project's folder, and counts
// a turn in selectedFolderTurns when it is gone or back since the last look:
// the views that ask only as they redraw then all redraw, and agree.
void lookAtSelectedFolder();
void requireSelectedFolder() const;
void ensureProjectTerminalClosed(const ProjectID &id) const;
void beginProjectRemoval(const ProjectID &id);
void endProjectRemoval(const ProjectID &id);
bool prPublicationOwns(const ProjectID &id) const;

// --- Project selection, registration and settings ---------------------------

QCoro::Task<void> select(ProjectID id, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> refreshBranch();
void dropTaskSessions(const ProjectID &projectID);
QCoro::Task<ProjectRecord> addProject(QString displayName, QString path, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> renameProject(ProjectID id, QString displayName, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> setTrust(TrustDecision trust, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> locateSelected(QString newPath, CommandOrigin origin, Uuid commandID);
// The locate command for a project named by its id.
QCoro::Task<void> locateProject(ProjectID id, QString newPath, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> initRepoForSelected(CommandOrigin origin, Uuid commandID);

// --- Removal ----------------------------------------------------------------

QCoro::Task<void> removeProject(ProjectID id, CommandOrigin origin, Uuid commandID,
                                std::optional<QList<Objective>> confirmedTasks = std::nullopt);
QCoro::Task<void> removeSelected(CommandOrigin origin, Uuid commandID);

// --- Saved pull-request state -----------------------------------------------

// Erases the project's or chat's receipts and drafts around perform, with a
// journal entry that puts them back when perform fails. Defined in
// CorvelModelPRErasure.h.
template<typename T>
NamedTask<T> withPRStateErased(std::optional<ProjectID> project, std::optional<Uuid> chat,
                               std::function<QCoro::Task<T>()> perform);
template<typename T>
QCoro::Task<T> withPRStateErasedWork(std::optional<ProjectID> project, std::optional<Uuid> chat,
                                     std::function<QCoro::Task<T>()> perform);
void markPRRemovalRecoveryPending(const QString &message);
bool prStateIsBeingErased(const std::optional<ProjectID> &project, const std::optional<Uuid> &chat) const;
QCoro::Task<void> persistPRPublicationState();
QCoro::Task<void> reconcilePRPendingErasures();
QCoro::Task<void> reconcilePRFirstChatOwnership();
void schedulePRDraftSave();
// Opens the state file of the data folder and fills the live maps from it.
void restorePRPublicationState(const QString &directory);
static inline const QString prPersistenceFailureText = QStringLiteral(
        "Could not save PR recovery information. Check data-folder access and free disk space, then retry.");

// --- Reload -----------------------------------------------------------------

QCoro::Task<void> reload();

// --- Objectives -------------------------------------------------------------

QCoro::Task<QList<ObjectiveState>> allowedTransitions(Uuid id);
QCoro::Task<Objective> draftObjective(QString title, QString request, CommandOrigin origin, Uuid commandID);
QCoro::Task<Objective> draftObjective(QString title, QString request, ProjectID projectID, CommandOrigin origin,
                                      Uuid commandID);
QCoro::Task<void> transitionObjective(Uuid id, ObjectiveState to, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> renameObjective(Uuid id, QString title, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> setObjectivePlan(Uuid id, QString plan, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> removeObjective(Uuid id, CommandOrigin origin, Uuid commandID);

// --- Notification clicks ----------------------------------------------------

static QVariantMap notificationUserInfo(const AttentionItem &item);
static std::optional<NotificationRouteRequest> notificationRoute(const QVariantMap &userInfo);
void routeNotificationClick(const QVariantMap &userInfo);
void stageNotificationRoute(const NotificationRouteRequest &route);
void clearNotificationRoute();
// Makes the model's router the delegate of its notification center, once; a
// model without a center has no clicks to route. A click routes into the
// model, then activate brings the window forward.
void installNotificationDelegate(std::function<void()> activate);

// --- Navigation -------------------------------------------------------------

static inline const QSet<QString> defaultInspectorCollapsed = { QStringLiteral("Session"), QStringLiteral("Subagents"),
                                                                QStringLiteral("Project"), QStringLiteral("Folder") };
void restoreNavigation();
// The screen the last run recorded, read now: what the window's first frame
// shows, before the data folder is read.
std::optional<SidebarDestination> rememberedDestination() const;
void selectMostRecentProject();
void recordNavigationSelection();
void recordNavigationDestination(SidebarDestination destination);
void recordInspectorCollapsed(const QSet<QString> &sections);
bool terminalExpanded(const ProjectID &project) const;
void recordTerminalExpanded(bool expanded, const ProjectID &project);
void toggleSidebarVisible();
void toggleInspectorVisible();
void resetWorkspaceLayout();
void requestDestination(SidebarDestination destination);
static bool isTaskScreenCommand(WorkspaceCommandID command);
void requestTaskCommand(WorkspaceCommandID command);
std::optional<WorkspaceCommandID> takeTaskCommand(const QSet<WorkspaceCommandID> &accepted);
void dismissNavigationRestoreIssue();
void restoreUnsentDraft(const QString &text, const QList<QUrl> &attachments, const Uuid &threadID);
static QString navigationRestoreIssueDetail(const NavigationRestoreIssue &issue);

// --- Derived views ----------------------------------------------------------

std::optional<ProjectRecord> selected() const;
bool liveTurnActive() const;
PRDraftKey currentDraftKey() const;
QString prTitleDraft() const;
void setPrTitleDraft(const QString &title);
QString prBodyDraft() const;
void setPrBodyDraft(const QString &body);
std::optional<QString> worktreeError() const;
void setWorktreeError(const std::optional<QString> &text);
std::optional<QString> worktreeNotice() const;
void setWorktreeNotice(const std::optional<QString> &text);
std::optional<QString> checkpointNoticeForSelection() const;
// Whether `checkpoints` and the change snapshots are the selected project's
// as read, and not merely empty because reading them has not ended yet.
bool checkpointsListedForSelection() const;
bool changeSnapshotsReadForSelection() const;
// The attention list split in two, order kept: what still needs the user,
// and what only reports finished (completed or cancelled) work.
QList<AttentionItem> needsAttentionItems() const;
QList<AttentionItem> recentActivityItems() const;

// --- Task workspace and project health --------------------------------------

QCoro::Task<void> openTaskWorkspace(ProjectID projectID, std::optional<Uuid> threadID, CommandOrigin origin);
void setProjectDialogs(std::shared_ptr<ProjectDialogs> dialogs) { m_projectDialogs = std::move(dialogs); }
QCoro::Task<void> confirmAndRemoveProject(ProjectRecord project);
QCoro::Task<void> removeProjectAfterConfirmation(ProjectRecord project, QList<Objective> confirmedTasks);
QCoro::Task<void> locateProjectFolder(ProjectRecord project);
static QString removalConfirmationInformativeText(qsizetype taskCount);
