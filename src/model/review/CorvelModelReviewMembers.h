// Members of CorvelModel for change review, checks, checkpoints and the
// rewind. Included once, inside the class body of CorvelModel (public
// section), next to the command members.

// --- Change review ----------------------------------------------------------

// The snapshot under review: the listed snapshot whose id is currentSnapshotID.
std::optional<ChangeSnapshot> currentSnapshot() const;
// Whether something other than a project shell may be writing into the
// project's tree now: a live turn of it (or one without origin), a turn being
// started while it is selected, a routine of it, any check run or rewind.
bool nonTerminalWriterActive(const ProjectID &project) const;
bool projectShellHasActiveWriter(const ProjectID &project) const;
// True while `selectedID` is still `id` and the selected project's root is `root`.
bool projectKeyUnchanged(const ProjectID &id, const QString &root) const;
// The project a review or checkpoint command is given in, as it stood then.
// What the command ends in is that project's: opening another meanwhile has
// cleared the review's errors, and the one opened must not take them on.
struct ReportPlace
{
    std::optional<ProjectID> projectID;
    QString root;

    bool operator==(const ReportPlace &) const = default;
};
ReportPlace reportPlace() const;
// Set, or cleared, only while the command's project is still the one shown.
void setChangesError(const std::optional<QString> &text, const ReportPlace &givenIn);
void setCheckpointError(const std::optional<QString> &text, const ReportPlace &givenIn);
QCoro::Task<void> captureChanges(CommandOrigin origin, Uuid commandID);
// The review's own refresh; refreshChanges() runs it, then any neighbour step.
QCoro::Task<void> refreshChangeReview();
void clearChangeReview();
// Selects a changed file and starts loading its diff; a load started earlier is cancelled.
void selectFile(std::optional<QString> path);
// Loads the diff of the selected file; `owner` is the task handle whose
// cancellation makes the load store nothing.
QCoro::Task<void> reloadDiff(std::optional<TaskHandle> owner = std::nullopt);
QString diffText() const;
// Stores the text as the diff of the file selected now.
void setDiffText(const QString &text);
bool diffTextMatchesSelection() const;
static constexpr qint64 diffMaxBytes = 200000;

// --- Approval ---------------------------------------------------------------

struct ApprovalState
{
    std::optional<ReviewApproval> approval;
    bool valid = false;
};
QCoro::Task<void> approveCurrentSnapshot(CommandOrigin origin, Uuid commandID);
QCoro::Task<void> refreshApprovalState();
QCoro::Task<ApprovalState> approvalState();

// --- Checks -----------------------------------------------------------------

QCoro::Task<void> runVerification(CommandOrigin origin, Uuid commandID, double timeoutSeconds);
QCoro::Task<void> refreshVerificationRuns();
VerificationResult freshness(const VerificationRun &run) const;
std::pair<QString, QStringList> parsedRecipe() const;
QString recipeRevision() const;
static CheckSpawnPlan checkSpawnPlan(const QString &executable, const QStringList &argv,
                                     const std::function<std::optional<QString>(const QString &)> &resolve,
                                     const SecretRedactionSource *errors = nullptr);
static bool isEnvName(const QString &name);
// One recorded argument list as an argument line that parses back to it.
static QString quotedRecipeArguments(const QStringList &argv);
// The folder of the agent CLI in use, "/usr/bin" when none is known.
// Where check runs get saved secrets from; never null.
const std::shared_ptr<SecretRedactionSource> &secretRedaction() const { return m_secretRedaction; }
void setSecretRedaction(std::shared_ptr<SecretRedactionSource> source);

// --- Checkpoints ------------------------------------------------------------

QCoro::Task<Checkpoint> captureCheckpoint(std::optional<QString> label, CommandOrigin origin, Uuid commandID);
QCoro::Task<Checkpoint> captureCheckpointForTurn(ProjectID projectID, QString root, QString label);
// What git lists as changed and the agent touched under root, sorted out into
// what a checkpoint records and what it leaves out.
QCoro::Task<checkpoint::Candidates> checkpointCandidatePaths(QString root);
// The notice of a capture that left entries out, naming them and why; nothing
// when it left none out.
static std::optional<QString> checkpointLeftOutNotice(const QString &label, const QList<checkpoint::LeftOut> &leftOut);
// The notice of a rewind to the checkpoint labelled `label` that put into the
// trash what its undo checkpoint cannot hold; nothing when there was none.
static std::optional<QString> undoLeftOutNotice(const QString &label, const CheckpointStore::RestoreReport &report);
QString checkpointDefaultLabel(const Date &date) const;
QCoro::Task<void> refreshCheckpointList();
// Reads `project`'s checkpoints and publishes them, or why they could not be
// read, while it is the project selected; the list read, nothing on failure.
QCoro::Task<std::optional<QList<Checkpoint>>> readCheckpointList(ProjectID project);
// The selected project's checkpoints as listed, read first when they are not
// yet; empty when none is selected or the read failed.
QCoro::Task<QList<Checkpoint>> listedCheckpoints();
void publishCheckpointList(const QList<Checkpoint> &list, const ProjectID &project);
QCoro::Task<void> removeCheckpoint(Uuid id, CommandOrigin origin, Uuid commandID);
struct CheckpointMatch
{
    std::optional<Checkpoint> match;
    QList<Checkpoint> contenders;
};
static CheckpointMatch checkpointIn(const QList<Checkpoint> &listed, const QString &matching);
// The first 8 characters of an id's canonical text.
static QString shortID(const Uuid &id);

// --- Rewind -----------------------------------------------------------------

QCoro::Task<void> loadRestorePreview(Uuid id);
std::optional<QString> restoreBlockedReason() const;
// `shown`: the plan the person confirmed; a rewind that would now do
// anything else is refused, and a preview of that checkpoint shows the new plan.
QCoro::Task<CheckpointStore::RestoreReport> restoreCheckpoint(Uuid id, CommandOrigin origin, Uuid commandID,
                                                              std::optional<CheckpointStore::RestorePlan> shown = std::nullopt);
QCoro::Task<void> restoreFromPreview();
void clearRestorePreview() { setRestorePreview(std::nullopt); }
QCoro::Task<void> recaptureAfterWrite(ProjectID projectID);
// recaptureAfterWrite once a start still pending when its turn ended is over.
QCoro::Task<void> recaptureAfterTurn(ProjectID projectID);
static QString restoreNotice(const CheckpointStore::RestoreReport &report);
QString rewindNote(const Checkpoint &checkpoint, const CheckpointStore::RestoreReport &report) const;

// --- Checkpoint chat commands -----------------------------------------------

QCoro::Task<QString> runCheckpointBuiltin(QString arguments);
static QString checkpointListing(const QList<Checkpoint> &listed);
QCoro::Task<QString> runRestoreBuiltin(QString arguments);
// The receipts of /checkpoint and of a successful /restore.
static QString checkpointReceipt(const Checkpoint &taken);
static QString restoreReceipt(const Checkpoint &target, const CheckpointStore::RestoreReport &report);

// --- Saved pull-request state: editor lock, retry and quit ------------------

bool prEditorDisabled() const;
bool canRetrySavingPRDetails() const;
std::optional<QString> prPublicationBlockReason() const;
std::optional<QString> prQuitBlockReason() const;
QCoro::Task<void> retrySavingPRDetails();
// False, changing nothing, while PR recovery data is in use; else sets isQuitting.
bool beginQuitIfNoPRPublication();
// The last save before quitting; a failure must stop the quit.
QCoro::Task<void> flushPRPublicationForQuit();

// --- Task worktrees and pull requests ---------------------------------------

QCoro::Task<void> refreshWorktreeList();
QCoro::Task<TaskWorktree> createWorktree(std::optional<QString> slug, std::optional<QString> base, CommandOrigin origin,
                                         Uuid commandID);
QCoro::Task<void> removeWorktree(QString path, bool force, CommandOrigin origin, Uuid commandID);
QCoro::Task<ProjectRecord> openWorktreeTask(QString path, CommandOrigin origin, Uuid commandID);
// Where the report of a worktree command that began at `began` goes: that
// project, whichever is selected when it ends; within it, the chat shown now.
PRDraftKey worktreeReportKey(const PRDraftKey &began) const;
// Clears the worktree error and sets `notice` for the command's project.
void reportWorktreeDone(const PRDraftKey &began, const QString &notice);
// The worktree error of the command's project.
void setWorktreeError(const std::optional<QString> &text, const PRDraftKey &began);
// The data folder's "worktrees" folder; none without a data folder.
std::optional<QString> worktreesFolder() const;
std::optional<PRPublishReceipt> prPublishReceipt(const QString &path) const;
static QString receiptMessage(const PRPublishReceipt &receipt);
bool isPublishingPR(const Uuid &chat) const;
void carryPRDraftIntoFirstChat(const Uuid &chat);
QCoro::Task<QString> openPullRequest(QString path, std::optional<QString> title, std::optional<QString> body,
                                     std::optional<QString> expectedBranch, CommandOrigin origin, Uuid commandID,
                                     std::function<bool()> mayDispatch = {});

// --- Goal acceptance --------------------------------------------------------

QCoro::Task<void> acceptVerifiedGoal(Uuid id);
// Whether anything may still change the project or its review: sends,
// checks, captures, project commands, routines, shells and other writers.
bool goalWorkInProgress(const ProjectID &project) const;
