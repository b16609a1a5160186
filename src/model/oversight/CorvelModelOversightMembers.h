// Members of CorvelModel for turn oversight: the agent's approval requests and
// questions, the subagents of a live turn, the activity rows of its tool calls
// and the files they touch, the attention ledger with its notifications, and
// the agent host's life cycle (restart, shutdown, idle suspension).
// Included once, inside the class body of CorvelModel (public section).
//
// Views (the task chat, the home screen, the agents screen and the team
// board) read the observed fields of CorvelModelFields.h and call the
// operations below; every operation runs on the main thread. A user action on
// one approval, prompt or subagent is kept single by the id sets
// decidingApprovalIds, answeringUserInputIds and actingAgentIDs: a second
// action on an id in the set does nothing, and views disable the item's
// controls while its id is there.

// --- Approval requests ---------------------------------------------------------------

// Inserts by approval id: a pending request is replaced in place, a new one appended.
void noteApprovalRequest(const ApprovalRequest &request);
// Forgets the request, its keyboard focus and its reveal mark.
void removeApproval(const QString &approvalId);
// Re-reads the host's pending requests of one session; a failure only words
// approvalError.
QCoro::Task<void> refreshApprovals(QString sessionId);
// The session's requests become the host's list; other sessions' stay.
void reconcileApprovals(const QString &sessionId, const QList<ApprovalRequest> &fresh);
// Sends one decision unless one for the request is on its way. An allowing
// choice is refused locally (nothing sent) for a network request without a
// destination and for a long command not yet shown in full.
QCoro::Task<void> decideApproval(ApprovalRequest request, ApprovalChoice choice);
// The same for the pending request and choice of these ids, as a board's
// buttons name them; nothing when either is gone.
QCoro::Task<void> decideApproval(QString approvalId, QString choiceId);
std::optional<ApprovalRequest> keyboardApprovalTarget() const;
void normalizeApprovalFocus();
// index counts from 1 among the visible chat's requests.
bool focusApproval(int index);
bool approvalRevealed(const QString &approvalId) const;
void setApprovalRevealed(const QString &approvalId, bool revealed);
// False while an allowing choice must not be offered.
bool approvalAllowUnlocked(const ApprovalRequest &request) const;
// "denied", "deniedPolicyAmendment" and "abort", exactly.
static bool isRefusalDecision(const QString &decision);
// The folded command preview's rule: 4 or more lines, or a line longer than
// 96 visible characters (a line ending in a line feed carries its mark).
static bool commandNeedsExpansion(const QString &summary);
static inline const QString missingDestinationText =
        QStringLiteral("Muse did not provide a network destination. Reject this request.");
static inline const QString unrevealedCommandText =
        QStringLiteral("Show the whole command before allowing it.");

// --- Questions of the agent (intake) ------------------------------------------------

// Ignored for a settled id; otherwise inserted by id as approvals are.
void noteUserInputPrompt(const UserInputPrompt &prompt);
// Bars the id for good and removes the prompt.
void noteUserInputSettled(const UserInputSettled &settled);
QCoro::Task<void> refreshUserInputs(QString sessionId);
void reconcileUserInputs(const QString &sessionId, const QList<UserInputPrompt> &fresh);

// --- Subagents of the live turn -------------------------------------------------------

// "completed", "failed", "errored", "cancelled", "canceled", "stopped" or
// "done" in any letter case; every other status counts as still at work.
static bool agentStatusIsFinished(const QString &status);
// Applies one item event that carries a subagent id.
void noteObservedAgent(const LiveItem &item);
// The four controls: each is recorded as a command (origin sidebar) and sent
// on the live turn's session; a refusal words agentError.
QCoro::Task<void> readAgentResult(QString agentID);
QCoro::Task<bool> sendAgentMessage(QString agentID, QString body);
QCoro::Task<void> interruptAgent(QString agentID);
QCoro::Task<bool> stopAgent(QString agentID);
bool markActing(const QString &agentID);
void clearActing(const QString &agentID);
static inline const QString noLiveTurnForAgentsText =
        QStringLiteral("No live turn — children belong to a running turn.");

// --- Activity rows and file touches -------------------------------------------------------

static constexpr qsizetype thoughtRowCap = 50;
static constexpr qsizetype fileTouchCap = 200;
static constexpr qsizetype outsideProjectWriteCap = 20;
static ThoughtRow::Outcome outcomeFromWireStatus(const std::optional<QString> &status);
// As above, with running read as unknown.
static ThoughtRow::Outcome outcomeFromTurnTerminal(const std::optional<QString> &terminal);
// A completed tool call: its status, overruled by a "terminal_status" of
// its JSON output.
static ThoughtRow::Outcome outcomeFromItem(const std::optional<QString> &status, const std::optional<QString> &visibleOutput);
static QString outcomeRawValue(ThoughtRow::Outcome outcome);
static std::optional<ThoughtRow::Outcome> outcomeFromRawValue(const QString &raw);
void noteThoughtStarted(const LiveItem &item, std::optional<Uuid> threadID);
void noteThoughtCompleted(const LiveItem &item);
// Closes the turn's running rows with the outcome; rows without a detail get the note.
void finishThoughtTurn(const QString &turnId, ThoughtRow::Outcome outcome, const std::optional<QString> &note);
void pruneSettledThoughtMetadata();
QList<ThoughtRow> visibleThoughtRows() const;
QList<ThoughtRow> liveTurnThoughtRows() const;
QList<ThoughtRow> settledThoughtRows(const Uuid &messageID) const;
std::pair<QList<ThoughtRow>, std::optional<qint64>> turnActivity(const ChatMessage &message) const;
static QString formatThoughtDuration(qint64 ms);
// The file a file tool's JSON arguments name; none for other tools.
static std::optional<QString> filePathArg(const QString &tool, const std::optional<QString> &args);
void recordFileTouch(const LiveItem &item, const QString &detail);
// Files touched this turn by two or more agents, one of them writing;
// agents by label, sorted; files sorted.
QList<std::pair<QString, QStringList>> teamCollisions() const;
void noteOutsideProjectWrite(const LiveItem &item);

// --- Attention ledger and notifications ---------------------------------------------------

static constexpr qsizetype attentionLedgerCap = 50;
static constexpr qint64 completionNoticeThresholdMs = 30000;
// The desktop's notification service the model was built with; none when it
// shows the desktop nothing.
UserNotificationCenter *notificationCenter() const { return m_notificationCenter; }
std::optional<QString> attentionLedgerPath() const;
void loadAttentionLedger();
// The file into memory, as it is: no save first.
void readAttentionLedgerFile();
// Reads the file under items added before it was ever read, keeping both.
void takeUpUnreadAttentionLedger();
void saveAttentionLedger();
AttentionItem emitAttention(AttentionItem::Kind kind, const ProjectID &projectID, const std::optional<Uuid> &objectiveID,
                            const QString &title, bool notify);
// threadID: the chat the turn ran in, which a click on the item opens.
void emitTurnCompletion(const ProjectID &projectID, const std::optional<Uuid> &threadID, const QString &request,
                        const std::optional<QString> &terminal, std::optional<qint64> durationMs);
void notifyAttention(const AttentionItem &item);
// (title, body) of an item's notification.
static std::pair<QString, QString> notificationContent(const AttentionItem &item);
// An item's heading and detail under the kind's own heading: a title that
// begins with that heading ("Turn interrupted (connection lost): “x”") gives
// its own first part as the heading and the rest as the detail, so neither
// says the heading twice; any other title is the detail as it stands.
static std::pair<QString, QString> attentionHeadline(const QString &kindHeading, const QString &itemTitle);
// The request's first line, at most 80 characters, in typographic quotes;
// "Live turn" when that line is empty.
static QString shortTurnLabel(const QString &request);
// The running turn's label, redacted; none while no values are at hand.
std::optional<QString> redactedLiveTurnLabel() const;
QCoro::Task<void> dismissAttention(Uuid id, CommandOrigin origin, Uuid commandID);
// text redacted with the available snapshot; the generic sentence without one.
QString attentionTitle(const QString &text) const;
// Appends, keeps attentionLedgerCap items, saves and (when notify) posts.
void appendAttentionItem(const AttentionItem &item, bool notify);
// Down to attentionLedgerCap items: the oldest finished or cancelled work
// first, then the oldest of the rest.
static void trimAttentionLedger(AttentionItemList &ledger);
static inline const QString attentionFallbackTitle =
        QStringLiteral("Corvel needs attention. Open the task for details.");

// --- The host's life cycle ------------------------------------------------------------------

static constexpr qint64 hungHostTimeoutThreshold = 3;
static constexpr double idleMonitorTickSeconds = 15.0;
static constexpr double idleSuspendSeconds = 120.0;
// Ends the live turn in place before a restart: its rows, waiters, a chat
// message and (with an origin) an interrupted-work item.
void settleTurnForHostRestart(const QString &reason);
// Cuts the model loose from the old host before it is stopped.
void retireRuntimeHost();
// Empties every live-turn, approval, question and subagent field.
void clearRuntimeState();
// What a host asked and ran goes with it: its approvals and questions, which
// no later host can answer, and its child agents, which no event will end.
void dropHostRequestsAndAgents();
QCoro::Task<void> shutdownRuntime();
// Stops the host and connects a new one, which reads the settings and
// credentials as they are now.
QCoro::Task<void> restartHostFresh();
void clearPlanReviewState();
void startRuntimeIdleMonitor();
void stopRuntimeIdleMonitor();
// One idle check; suspends the host when it has been quiet for idleSeconds.
QCoro::Task<void> suspendIdleRuntimeIfNeeded(Date now, double idleSeconds);
// Something live or waiting that keeps the host running.
bool runtimeHasActivity() const;
