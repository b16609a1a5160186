// Members of CorvelModel for the live turn: the send path into a turn, the
// turn start, steering and Stop, the live feed and its secure intake, event
// dispatch, streamed reply rows, settlement, waiters and watchdogs.
// Included once, inside the class body of CorvelModel (public section).

// --- Send path --------------------------------------------------------------------

// The composer text without the "[Attached: name]" lines the composer added
// for these attachments, trimmed.
static QString unsentDraftText(const QString &text, const QList<QUrl> &attachments);
// A stored request's row without the notes its send wrote under it: those
// tell of that one turn's files and secrets, not of a turn sent again.
static QString typedRequest(const QString &rowText);
// The host's process or pipe is gone.
static bool isHostLoss(std::exception_ptr error);
// Writing to the host failed: it may still run and talk, but hears nothing.
static bool isUnwritableHost(std::exception_ptr error);
bool shouldInvalidateAfterSendFailure(std::exception_ptr error) const;
std::optional<QString> noteForSendFailure(std::exception_ptr error);
// The error's sentence without its final full stop, redacted with the
// snapshot in memory; the hidden-details text when there is none.
// An assistant row without author in the chat (or the project's active chat);
// a failed append only sets persistenceError.
void postChatNote(const std::optional<Uuid> &threadID, const ProjectID &project, const QString &text);

static inline const QString switchedChatsNote = QStringLiteral(
        "Not sent: you switched chats while the attachments were being read. Your text and attachments are back in "
        "this chat's composer.");
static inline const QString settleSwitchNote = QStringLiteral(
        "Not sent: you switched tasks while Muse was settling the previous turn. Your message is back in the "
        "original task's composer.");
static inline const QString startingNote =
        QStringLiteral("A send is already starting — your message is kept; send again to steer it into the turn.");
static inline const QString restoreNote =
        QStringLiteral("A checkpoint restore is running — your message is kept; send again once it finishes.");

// --- Turn start -------------------------------------------------------------------

struct TurnDispatch
{
    QString text;
    QList<TurnInputPart> parts;
    QStringList attachmentNames;
};
static constexpr qint64 imageBase64Budget = 9'961'472;
QCoro::Task<TurnDispatch> buildTurnDispatch(QString text, QList<QUrl> attachments);
// cancel ends the start with CancelledError at the points where nothing has
// reached the agent yet.
QCoro::Task<TurnAck> beginLiveTurn(QString text, QList<TurnInputPart> parts, std::optional<Uuid> approvedPlanHandoffID,
                                   std::optional<QString> displayText, CancellationToken cancel = {});
QCoro::Task<void> startLiveTurn(QString text);
// The project's newest checkpoint when a capture now would record exactly
// what it holds, so that the turn needs none of its own.
QCoro::Task<std::optional<Checkpoint>> checkpointTurnWouldRepeat(ProjectID projectID, QString root);

// --- Steering and Stop ---------------------------------------------------------------

// What became of a message steered into the running turn.
enum class SteerOutcome { steered, alreadySettled, refused };
QCoro::Task<SteerOutcome> steerLiveTurnOutcome(QString text, QList<TurnInputPart> parts);
QCoro::Task<void> interruptLiveTurn();
QString liveTurnWhereSuffix() const;
bool selectedChatHasLiveTurn() const;

// --- Connection loss ---------------------------------------------------------------------

void invalidateRuntimeConnection(const QString &reason, bool announceInChat);
QCoro::Task<void> restartRuntime(QString reason);
QCoro::Task<bool> restartIfHostHung(std::exception_ptr error);
// Resumes every waiter with nothing and forgets the live replies.
void clearLiveRuntimeState();
// Empties the reply rows, buffers and order and the items' turns and start
// times; with an ending turn, items of other turns keep their turn.
void forgetLiveReplies(const std::optional<QString> &endingTurn = std::nullopt);

// --- Live feed ---------------------------------------------------------------------------

QCoro::Task<void> ensureLiveFeed();
// `stream`, the stream the event came from, is told while the event waits
// for secrets: a flood that fills it then ends the turn, as it would hold
// the host back for as long as the keyring stays locked.
QCoro::Task<bool> handleLiveEventSecurely(MSPEvent event, quint64 generation, std::optional<quint64> hostGeneration,
                                          std::shared_ptr<MSPEventStream> stream = {});
void handleLiveFeedOverflow(quint64 feedGeneration, quint64 hostGeneration);
void handleFeedFinished(quint64 feedGeneration, std::optional<quint64> hostGeneration);
// The secret value cache's pairs and epoch; none while it holds nothing.
std::optional<SecretRedactionSnapshot> cachedSecretsWithEpoch() const;
static inline const QString pausedText = QStringLiteral(
        "Live output is paused while Corvel unlocks credentials for redaction. No reply text is being shown or saved.");
static inline const QString overflowText = QStringLiteral(
        "Live output exceeded Corvel’s safety buffer while credentials were unavailable. The turn was interrupted; "
        "reconnect and retry. Some reply text was not saved.");
static inline const QString lostText = QStringLiteral(
        "Live turn lost — the runtime connection closed. Local commands still work: capture, new objective <title>.");

// --- A turn that outlives the application -------------------------------------------------

// Keeps the running turn's chat in the preferences while it runs, so that a
// launch after a crash knows which reply was cut off.
void markTurnInFlight();
// Reads the mark the last run left; at construction, before any turn runs.
void takeTurnCutByLastStop();
// Ends the running turn, or the one still starting, because the person quits:
// a note in its chat, no alarm.
void settleTurnForQuit();
// Marks the turn the last run left running as interrupted, in its chat and on
// Home, once the history and the attention ledger have been read.
void recoverTurnCutByLastStop();
// Takes the chat's "Turn interrupted" items off Home.
void retireInterruptedWorkOf(const Uuid &threadID);
// Adds Corvel's own note to a chat's history, as the assistant's row, and
// shows it at once when that chat is the one open.
void postChatNote(const Uuid &threadID, const QString &text);
static inline const QString quitDuringTurnText = QStringLiteral(
        "Live turn stopped — you quit Corvel before it finished. What streamed is kept; send again to continue.");
static inline const QString cutByStopText = QStringLiteral(
        "Live turn lost — Corvel stopped before this turn finished. What streamed is kept; send again to continue.");

// --- Event dispatch ------------------------------------------------------------------------

void handleLiveEvent(const MSPEvent &event);
std::optional<TaskIdentity> routeOrigin(const std::optional<QString> &sessionId, const std::optional<QString> &turnId);
std::optional<TaskIdentity> taskIdentity(const QString &sessionId) const;
QString redactedLiveEventField(const QString &text) const;
static std::optional<Date> parseLiveTime(const std::optional<QString> &text);
void flushPendingLiveRows();
void resumeLiveWaiters(const QString &turnId, const std::optional<QString> &text);
static inline const QString contentWithheldText = QStringLiteral("[content withheld pending keyring access]");

// --- Reply rows ------------------------------------------------------------------------------

void ensureLiveReplyMessage(const QString &itemId);
void updateLiveReplyMessage(const QString &itemId, const std::optional<QString> &appended);
void scheduleLiveRowFlush();
void syncVisibleLiveRowAppended(const ChatMessage &message);
void syncVisibleLiveRowText(const Uuid &messageID, const MessageText &text, std::optional<int> indexHint);
std::optional<int> visibleRowIndex(const Uuid &messageID, std::optional<int> hint) const;
// The secret values for redacting live text: the event's snapshot, else the cache.
static inline const QString replyWithheldText = QStringLiteral("[reply withheld pending keyring access]");

// --- Settlement and waiters ---------------------------------------------------------------------

void settleLiveTurn(const QString &turnId, const std::optional<QString> &terminal, std::optional<qint64> durationMs,
                    const std::optional<QString> &reason, const std::optional<QString> &errorKind);
QCoro::Task<std::optional<QString>> awaitLiveTurnResult();
// Tells the turn's chat which files outside its project the agent edited,
// however the turn ended: it is the person's one account of them.
void postOutsideProjectWritesNote(const Uuid &threadID, const QStringList &paths);
// The files the ending turn edited outside its project; the list is left empty.
QStringList takeOutsideProjectWrites();
// The chat message of the live turn's first reply row, if it has one.
std::optional<Uuid> firstLiveReplyMessage() const;
// Stores the turn's activity rows as the steps of the anchor message.
void storeTurnSteps(const QString &turnId, const Uuid &threadID, const Uuid &anchor);
// A turn that ends without settling tells its chat how it ended, with the
// files it edited outside the project, and keeps what it did under its first
// reply (else under that note), with the time it ran, as a settled turn
// does; its rows would otherwise leave the chat with it.
void closeUnsettledTurnInChat(const QString &turnId, const Uuid &threadID, const QString &note,
                              const std::optional<Uuid> &firstReply, const std::optional<Date> &startedAt);

// The one-line receipt of a turn that did not succeed; none for a success.
static std::optional<QString> turnEndedReceipt(const QString &terminal, const std::optional<QString> &reason,
                                               const std::optional<QString> &errorKind = std::nullopt);
static constexpr qsizetype recentlySettledLimit = 32;

// --- Watchdogs -----------------------------------------------------------------------------------

void armFinalReplyWatchdog(const QString &turnID);
void armStopCompletionWatchdog(const QString &turnID);
bool hasOutstandingLiveWork(const QString &turnID) const;
// Resumes once the feed has applied every event the host had written at the
// call, so that a check of the host's state falling due now sees what was
// written in time but read late (this process stopped, a laptop asleep): at
// once without a feed, and after `bound` seconds on the model's clock at the
// most, for a feed that waits on something else. False once the model closed.
QCoro::Task<bool> catchUpWithHostOutput(double bound);
// The feed applied one more event of the host of that generation.
void noteLiveEventApplied(quint64 hostGeneration);
// Resumes the caller on the main thread once the model's clock has moved
// by at least seconds (at least 0.01 s): true then, false when the model
// closes first, after which the caller must end its work.
ModelClockSleeps::Sleep sleepOnModelClock(double seconds);
