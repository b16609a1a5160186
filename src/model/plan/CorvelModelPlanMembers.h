// Members of CorvelModel for plan mode: the host switch, the capture of a
// planning turn's reply, approval, the approved-plan hand-off and the
// execution receipt with their recovery files in the data folder.
// Included once, inside the class body of CorvelModel (public section).

// --- Host switch -----------------------------------------------------------------

// Restarts the host with (or without) the read-only flags; throws nothing.
// Its outcome shows in planMode, hostRestricted, planSwitching,
// planModeError and chatNotice. (setPlanMode is the field's own setter.)
QCoro::Task<void> switchPlanMode(bool on);
// The serve arguments of the settings, with the plan flags when restricted.
QStringList planHostArguments(bool restricted) const;
// Both read-only flags are whole elements of the list.
static bool restrictsHost(const QStringList &arguments);
QList<ObservedAgent> activeObservedAgents() const;
// A plan waiting for review keeps the host up: idle suspension asks this.
bool pendingPlanPreventsIdleSuspension() const { return pendingPlan().has_value(); }
static inline const QString planFlagDisableWrite = QStringLiteral("--disable-write");
static inline const QString planFlagDisableShell = QStringLiteral("--disable-shell");

// --- Capture of a planning turn ----------------------------------------------------

// The 462-byte preamble of every planning turn.
static const QString planPreamble;
static QString planTurnText(const QString &request);
// Waits (in a task of its own) for the turn's reply and makes it the pending plan.
void parkPlanCapture(QString turnId, QString request, QString projectKey, std::optional<Uuid> threadID);
static QString planTitle(const QString &planText, const QString &request);
void discardPendingPlan();
void removePendingPlanMarker();
void expirePendingPlanFromPreviousLaunch();
// The launch's expiry, once the history is read: a note appended to a
// history still loading would be lost with the marker that asked for it.
void expirePendingPlanOnceHistoryRead();
static inline const QString planReadyNotice = QStringLiteral(
        "Plan ready for review in this session. If you close Corvel before approving, ask Muse for a fresh plan.");
static inline const QString planExpiredNotice =
        QStringLiteral("Plan review expired when Corvel closed. Ask Muse to make a fresh plan before approving work.");
static inline const QString legacyPlanReceipt =
        QStringLiteral("Plan ready for review \u2014 open it from the plan banner.");

// --- Approval ----------------------------------------------------------------------

QCoro::Task<void> approvePendingPlan();
QCoro::Task<void> approvePendingPlanOpeningProject();
static QList<ObjectiveState> planApprovalChain(ObjectiveState from);

// --- Approved-plan hand-off --------------------------------------------------------

static QString executionPrompt(const ApprovedPlanHandoff &handoff, const QString &plan);
// Writes the recovery file, then holds the hand-off; throws on failure.
void saveApprovedPlanHandoff(const ApprovedPlanHandoff &handoff);
void clearApprovedPlanHandoff();
QCoro::Task<void> retryApprovedPlanHandoff();
void markApprovedPlanDispatchUncertain(const Uuid &handoffID);
void returnUnsentApprovedPlanToRetry(const Uuid &handoffID, const UnsentPlanExecutionRow &row);
void withdrawPlanRowsAppended(const QSet<Uuid> &since, const Uuid &threadID, const std::optional<QString> &titleBeforeAppend);
QCoro::Task<void> acknowledgeApprovedPlanDispatch(Uuid handoffID, QString turnID);
void dismissApprovedPlanHandoff();
// The hand-off file as written; none when it is missing or does not decode.
static std::optional<ApprovedPlanHandoff> readApprovedPlanHandoffFile(const QString &path);

// --- Execution receipt -------------------------------------------------------------

void saveApprovedPlanExecution(const ApprovedPlanExecution &receipt);
void restoreApprovedPlanExecution();
QCoro::Task<void> reconcileApprovedPlanExecution();
void noteApprovedPlanExecutionTerminal(const QString &turnID, const std::optional<QString> &terminal);
QCoro::Task<void> retryApprovedPlanGoalUpdate();

// --- Wiring ---------------------------------------------------------------------------

private:
QCoro::Task<void> rollbackPlanSwitch(std::exception_ptr cause);
QCoro::Task<void> replaceUnusedSession(QString sessionId);
// Resumes once the turn settled, or after `seconds` on the model's clock.
QCoro::Task<void> awaitTurnSettled(QString turnId, double seconds);
// Brings back a host with the arguments of the mode in force after a
// refused switch; false (and the runtime marked disconnected) when none starts.
QCoro::Task<bool> restorePlanPostureHost();
QCoro::Task<void> capturePlanReply(QString turnId, QString request, QString projectKey, std::optional<Uuid> threadID);
// revisedTask: the task awaiting approval of the plan this one replaced.
QCoro::Task<void> offerPlanToPlanningObjective(QString projectKey, std::optional<Uuid> revisedTask = std::nullopt);
void savePendingPlanMarker(const PendingPlan &plan);
std::optional<QString> planRecoveryPath(const QString &name) const;
bool pendingPlanMarkerNamesPendingPlan() const;
// Removes a recovery file; a missing one is no error.
static void removePlanRecoveryFile(const QString &path);
QCoro::Task<void> runPlanApproval();
QCoro::Task<void> dispatchApprovedPlan(ApprovedPlanHandoff handoff);
// The task plan mode itself bound to a pending plan (the plan's id, then the
// task's). planObjectiveID is also where the views point the plan sheet,
// as "Inspect plan" does for an earlier approved plan; approval binds this.
std::optional<std::pair<Uuid, Uuid>> m_pendingPlanObjective;
// The host generation lastPlanTurnOutcome was seen on: a host numbers its
// turns afresh, so a turn id names a turn only on its own host.
quint64 m_lastPlanTurnOutcomeHost = 0;
// The host generation that accepted the receipt's turn; none for a receipt
// read back at launch, whose turn ran on a host of an earlier launch.
std::optional<quint64> m_approvedPlanExecutionHost;
// Turns lately stopped, cancelled or failed, newest last: what they streamed
// is no finished plan. A later turn of the same id that succeeds drops it.
QStringList m_turnsCutShort;

public:
