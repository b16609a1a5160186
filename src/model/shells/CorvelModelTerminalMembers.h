// Members of CorvelModel for the project shells. Included once, inside the
// class body of CorvelModel (public section).

// The project's shell session, created with the model's hooks on first request.
std::shared_ptr<ProjectTerminalSession> terminalSession(const ProjectRecord &project);
// Stops every shell without waiting.
void shutdownTerminals();
// At quit: stops every shell and waits for all of them at once; true when
// each was confirmed stopped within the time.
QCoro::Task<bool> shutdownTerminalsAndWait(double timeoutSeconds);
void resumeAfterFailedTerminalQuit();
// The selected project's shell keeps change capture from running.
bool terminalBlocksCapture() const;
// The text all shell output becomes while no secret values are in memory.
static inline const QString terminalWithheldText = QStringLiteral("[terminal output withheld pending keyring access]");
// "Open Terminal Here": the user's terminal emulator runs a small script that
// changes to the project folder and starts a login shell; true when the
// terminal was launched.
bool openTerminalHere(const ProjectID &projectID);
// The script for a project folder, the folder quoted for the shell.
static QString terminalHereScript(const QString &root);
// The project's folder, or none when no project has this id (no existence test).
std::optional<QString> projectRootPath(const ProjectID &projectID) const;
// Writes a script the terminal runs, executable, in place of whatever is at
// the path; false when it could not be written.
static bool writeTerminalScript(const QString &path, const QByteArray &content);
// Starts the user's terminal emulator in a session of its own: the
// configured one, else the desktop's ($TERMINAL), else x-terminal-emulator,
// running the script ("-e <script>") when one is given. False when no
// terminal could be started.
bool launchTerminal(const std::optional<QString> &script, const QString &workingDirectory);
// The preference naming the terminal emulator to run; empty means the desktop's default.
static inline const QString terminalEmulatorKey = QStringLiteral("corvel.terminalEmulator");
