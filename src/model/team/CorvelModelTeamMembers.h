// Members of CorvelModel for the team board and for messages between agent
// CLI sessions. Included once, inside the class body of CorvelModel (public
// section). Everything runs on the main thread.

// --- Team board ----------------------------------------------------------------------

// Reads teamTasks afresh for the selected project (empty without one); a
// store error is thrown and teamTasks keeps its value. refreshTeamTasks runs
// it, then the neighbouring features' step.
QCoro::Task<void> reloadTeamTaskList();
// Each change passes the command gate with the given origin and id, then the
// board is reloaded (refreshTeamTasks). A reload that fails after the change
// was stored throws TeamBoardReloadError, never the change's own refusal.
QCoro::Task<TeamTask> addTeamTask(QString title, QStringList files, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> claimTeamTask(Uuid id, QString by, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> moveTeamTask(Uuid id, TeamTaskStatus to, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> removeTeamTask(Uuid id, CommandOrigin origin, Uuid commandID);
// observedAgents whose status is not exactly "completed", in their order.
QList<ObservedAgent> activeTeammates() const;
// Files that claimed tasks of two or more different claimers name; claimers
// sorted, files sorted.
QList<std::pair<QString, QStringList>> teamClaimOverlaps() const;
// The board as plain text, one line feed between lines.
QString teamDigest() const;
// Sends the digest to every teammate, one after the other; how many got it.
QCoro::Task<int> shareWithTeam();

// --- Messages between agent CLI sessions ----------------------------------------------

// How long one inbox read or one send may run before it is stopped.
static inline constexpr double sessionMessageTimeoutSeconds = 30;
static inline constexpr qsizetype sessionInboxByteLimit = 20000;
// The target trimmed; throws SessionMessageRefusal::noTarget when nothing is
// left and SessionMessageRefusal::unsafeTarget for an id that could be read
// as an option or holds characters outside [A-Za-z0-9._:-].
static QString sessionMessageTarget(const QString &target);
// The inbox text to show, or a one-line explanation. Never throws.
QCoro::Task<QString> cliInbox(std::optional<QString> museExecutable = std::nullopt,
                              double timeoutSeconds = sessionMessageTimeoutSeconds);
// Sends the trimmed body (and one line feed) on the CLI's standard input;
// the command record carries the target only. An empty body sends nothing
// and returns an empty text.
QCoro::Task<QString> sendSessionMessage(QString target, QString body, CommandOrigin origin, Uuid commandID,
                                        std::optional<QString> museExecutable = std::nullopt,
                                        double timeoutSeconds = sessionMessageTimeoutSeconds);
