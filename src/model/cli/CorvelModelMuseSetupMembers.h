// Members of CorvelModel for the agent CLI's sign-in and project
// initialisation. Included once, inside the class body of CorvelModel
// (public section).

// --- Sign-in state ------------------------------------------------------------

// Re-reads the CLI's credential file into providerAuth; never fails.
void refreshProviderAuth();

// The agent CLI an operation runs: the given path, else the stored override
// (even an empty one, which finds nothing), else the usual search.
std::optional<QString> chooseMuseExecutable(const std::optional<QString> &given) const;

// --- Browser sign-in, sign-out and API key -----------------------------------

// Runs `muse login`, streaming its lines into providerLoginLines and the
// parsed prompt; returns when it has ended or was cancelled.
QCoro::Task<void> providerLogin(CommandOrigin origin, Uuid commandID,
                                std::optional<QString> museExecutable = std::nullopt);
// Stops the running sign-in, and a running sign-out through its holder.
void cancelProviderLogin();
// What the quit sequence stops of the agent CLI's setup: the install or
// update and the sign-in or sign-out in progress. Waits for none of them.
void cancelConnectMuseWork();
void noteProviderLoginLine(const QString &line, const Uuid &token, const QList<NamedSecret> &safeSecrets);
QCoro::Task<void> providerLogout(CommandOrigin origin, Uuid commandID,
                                 std::optional<QString> museExecutable = std::nullopt);
// The key reaches the CLI on standard input only. True when it was stored.
QCoro::Task<bool> providerSetKey(QString key, CommandOrigin origin, Uuid commandID,
                                 std::optional<QString> museExecutable = std::nullopt);
// The last non-empty line of standard output, else of the standard error
// tail, with the secrets' values redacted; its last 300 characters.
static QString museOutputLastLine(const QByteArray &stdoutBytes, const QByteArray &stderrTail,
                                  const QList<NamedSecret> &secrets);

// --- Project initialisation ---------------------------------------------------

// How long `muse init` may run before it is stopped: a CLI that waits for an
// answer would otherwise hold the preview or the scaffold for good.
// Tests shorten them.
double initPreviewTimeoutSeconds = 120;
double scaffoldTimeoutSeconds = 600;
static constexpr qsizetype initPreviewBudgetBytes = 50000;

// What `muse init --dry-run` would do in the selected project, or why there
// is nothing to show; never fails.
QCoro::Task<QString> initPreview(CommandOrigin origin, std::optional<QString> museExecutable = std::nullopt,
                                 CancellationToken cancel = {});
// Runs `muse init` in the selected project through the command gate; returns
// the CLI's last line, redacted.
QCoro::Task<QString> scaffoldProject(CommandOrigin origin, Uuid commandID,
                                     std::optional<QString> museExecutable = std::nullopt,
                                     CancellationToken cancel = {});

// The sign-in runs here; replaced by each new sign-in.
CancellationToken m_providerLoginCancel;
// The child of the provider sign-out, through which it can be stopped. A
// cancel is for good on a holder, so a sign-out after a cancel (not during a
// quit) starts with a fresh one.
std::shared_ptr<MCPAuthProc> m_providerAuthHolder;
const std::shared_ptr<MCPAuthProc> &providerAuthHolder() const { return m_providerAuthHolder; }

// --- Keeping the CLI current ---------------------------------------------------

// Why a check or an update must wait now, or none.
std::optional<QString> museUpdateBlockedReason() const;
bool museUpdateCanCheck() const { return !museUpdateBlockedReason(); }
// The folder of the launcher in use: only a regular file named "muse" that
// carries the launcher's marks counts, never a packaged binary of that name.
std::optional<QString> museLauncherDirectory() const;
std::optional<MuseUpdateChecker> museUpdateChecker() const;
// False when refused or when no launcher is known; true when a check ran.
QCoro::Task<bool> checkForMuseUpdate(bool allowNetwork, QDateTime now);
// Re-runs the launcher's installer; returns when the update has ended.
QCoro::Task<void> updateMuseCLI(CommandOrigin origin, Uuid commandID);
void cancelMuseUpdate();
void noteMuseUpdateLine(const QString &line, const QList<NamedSecret> &safeSecrets);

// Test seams: used instead of the checker and installer built from the
// launcher folder.
std::optional<MuseUpdateChecker> museUpdateCheckerOverride;
std::optional<MuseInstaller> museUpdateInstallerOverride;
// The running update; cancelled by cancelMuseUpdate().
std::optional<CancellationToken> m_museUpdateCancel;

// --- Installing the CLI and proving the connection ------------------------------

// Test seams: the installer to use and the home folder whose login profile
// an install may edit.
std::optional<MuseInstaller> museInstallerOverride;
std::optional<QString> shellProfileHomeOverride;
std::optional<CancellationToken> m_museInstallCancel;

MuseInstaller museInstaller() const;
QString museInstallDestination() const { return museInstaller().launcherPath(); }
MuseAccountKind museAccount() const { return MuseAccountKind::from(providerAuth()); }
// Downloads, checks, writes and runs the launcher; returns when it has ended.
QCoro::Task<void> installMuseCLI(bool allowReplacingOther, bool addToShellPath, CommandOrigin origin, Uuid commandID);
void cancelMuseInstall();
void noteMuseInstallLine(const QString &line, const QList<NamedSecret> &safeSecrets);
// The login shell's profile in home ("~/" + it is how the sheet names it).
static QString shellProfileFor(const QString &home);
QString museShellProfile() const;
static QString shellPathNote(const MuseInstaller &installer, const QString &home);
// Restarts the host and requires at least one model before it counts as
// connected; a result that belongs to older credentials is dropped.
QCoro::Task<void> verifyMuseConnection();
void noteProviderCredentialsChanged();
static bool connectProvesAuth(const ConnectVerification &verification);
bool connectProvenByVerification() const { return connectProvesAuth(connectVerification()); }
bool connectSignInSatisfied() const;
std::optional<QString> connectReadyModelID() const;
static QString runtimeFailureSentence(const std::optional<QString> &error);
