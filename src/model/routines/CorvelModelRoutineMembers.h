// Members of CorvelModel for saved routines (chat-turn and headless runs,
// their cancellation and prompt files, the routine commands) and for the
// agent CLI's own sessions (scan, resume, export, trace). Included once,
// inside the class body of CorvelModel (public section).
//
// runningRoutineOwners, runningRoutineSessions and cancelledRoutineRuns are
// keyed by run id (a fresh UUID per headless run, never the routine's id)
// and only headless runs have entries there.

// --- Running a routine ---------------------------------------------------------

// Runs the routine now: headless through the agent CLI's exec command, or
// as a chat turn of its project. A headless run returns when its process
// ended; a chat turn when the agent accepted it.
QCoro::Task<void> runRoutine(Uuid id, CommandOrigin origin, Uuid commandID,
                             std::optional<QString> museExecutable = std::nullopt);
// The prompt files' folder: the data folder's "routine-prompts", or that
// name in the private temporary base without a data folder. Creates nothing.
QString routinePromptDirectory() const;
void dropRoutineSession(const Uuid &runID);
// The longest a headless run may take before its process tree is stopped.
double routineRunTimeoutSeconds = 6 * 3600.0;

// --- Cancellation and prompt files ---------------------------------------------

// True when nothing runs under the id, or its tree stopped and the run ended
// within 2 s.
QCoro::Task<bool> cancelRoutineRun(Uuid runID);
// Quit: marks every run cancelled, stops every tree in parallel and waits up
// to 2 s for the runs to end.
QCoro::Task<bool> cancelRunningRoutines();
// Removes prompt files no running child owns.
void sweepRoutinePromptFiles();
static void sweepPromptFiles(const QString &folder, const QString &prefix, const QSet<QString> &keeping);

// --- Routine commands -------------------------------------------------------------

// Each passes the command gate, then reads the routine list back and sweeps
// prompt files. A change that went through is never followed by a failed
// read: the change loaded the store, and a loaded store answers from memory
// even when its file can no longer be read, so a thrown error is a refusal
// and nothing was saved.
QCoro::Task<ScheduledRoutine> addRoutine(QString name, QString schedule, ProjectID projectID, QString prompt,
                                         bool headless, std::optional<QString> execPreset,
                                         std::optional<QString> execProfile, std::optional<QString> execWorktree,
                                         CommandOrigin origin, Uuid commandID);
QCoro::Task<void> removeRoutine(Uuid id, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> setRoutineEnabled(Uuid id, bool enabled, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> setRoutineExecOptions(Uuid id, bool headless, std::optional<QString> execPreset,
                                        std::optional<QString> execProfile, std::optional<QString> execWorktree,
                                        CommandOrigin origin, Uuid commandID);
QCoro::Task<void> refreshRoutines();

// --- Agent CLI sessions -------------------------------------------------------------

static constexpr int cliSessionCap = 100;
static const QString cliSessionSecretsNotice;
// The override, else $XDG_DATA_HOME/muse/sessions, else ~/.local/share/muse/sessions.
QString cliSessionRootPath() const;
// Starts a scan off the main thread; only the newest scan's result is applied.
QCoro::Task<void> refreshCLISessions();
// 1 to 128 ASCII letters, digits, "-", "." and "_", not starting with "-" or ".".
static bool isSafeCLISessionID(const QString &id);
// The script that resumes the session in the terminal; none for a bad id.
static std::optional<QString> resumeScript(const QString &executable, const QString &id);
// Writes the resume script into the private temporary base and opens it in
// the user's terminal. False when nothing could be handed over.
QCoro::Task<bool> resumeSessionInTerminal(QString id, CommandOrigin origin,
                                          std::optional<QString> museExecutable = std::nullopt);
// Exports the session through the agent CLI and writes it to out with every
// saved secret value redacted; answers the receipt.
QCoro::Task<QString> exportCLISession(QString id, QString out, bool redacted, CommandOrigin origin, Uuid commandID,
                                      std::optional<QString> museExecutable = std::nullopt);
// The agent CLI's trace report of a log, redacted; never throws.
QCoro::Task<QString> traceCLISession(QString logPath, QString renderMode, CommandOrigin origin,
                                     std::optional<QString> museExecutable = std::nullopt,
                                     double commandTimeout = 30.0, CancellationToken cancel = {});
double cliExportTimeoutSeconds = 900.0;

// --- Inside a run (CorvelModelRoutines.cpp) ----------------------------------------

// What one call of runRoutine has reached.
struct RoutineRunState
{
    std::optional<Uuid> thread;
    QString exe;
    bool started = false;  // the headless run was entered: it writes its own messages
    bool finished = false; // the headless run returned
};
// Quit, the routine unchanged and enabled, the project at the same folder,
// no goal acceptance, checkpoint restore or plan mode: after every wait.
QCoro::Task<void> validateHeadlessRoutineSnapshot(ScheduledRoutine routine, ProjectRecord project);
// The chat a routine's runs post into: the one it recorded while that still
// exists in its project, else a new one named after the routine (`made`).
Uuid routineChatFor(const ScheduledRoutine &routine, const ProjectRecord &project, bool *made);
QCoro::Task<void> runRoutineHeadless(ScheduledRoutine routine, ProjectRecord project, QString exe, Uuid runID,
                                     Uuid thread);
QStringList headlessRoutineArguments(const ScheduledRoutine &routine, const QString &workspace,
                                     const QString &promptFile) const;
// The routine's prompt as stored, then the outcome, each under persist().
void writeRoutineMessages(const Uuid &thread, const QString &prompt, const QString &answer);
// thread: the chat the run posted its answer into, which a click on the item
// opens.
void noteRoutineAttention(AttentionItem::Kind kind, const ScheduledRoutine &routine, const std::optional<Uuid> &thread,
                          const QString &text);
QCoro::Task<bool> waitForRoutineOwners(std::function<bool()> done);
QCoro::Task<CLISessionScanner::Result> scanCLISessionsOffThread(QString root, CLISessionNames cache);
// Opens a resume script in a terminal: the configured one
// (terminalEmulatorKey), else the desktop's ($TERMINAL), else
// x-terminal-emulator, run as "<terminal> -e <script>" in a session of its
// own; false when no terminal could be started.
bool openScriptInTerminal(const QString &scriptPath);
