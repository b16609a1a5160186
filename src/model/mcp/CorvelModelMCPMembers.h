// Members of CorvelModel for connectors: the check and readiness gate, the
// preset lists, the gated connector changes, applying them to the agent host,
// and the agent CLI's connector sign-out. Included once, inside the class body
// of CorvelModel (public section).

// --- Check and readiness ------------------------------------------------------------

// Runs the connector check, or joins the one in flight, and publishes what it
// found. Waits at most mcpRefreshTimeoutSeconds; never throws.
QCoro::Task<void> refreshMCP(bool allowDuringMutation = false);
// Throws MCPConnectorError keyMigrationRequired unless a check just passed.
// The built application always checks: it has no bundle identifier that
// another program embedding the model could differ by.
QCoro::Task<void> requireMCPReadyForInstalledRuntime();
bool connectorHasToken(const QString &id) const;
// Whether a check is out and its worker has already ended (its result not
// yet collected by a refresh).
bool mcpRefreshWorkerFinished() const { return m_mcpRefreshTask && m_mcpRefreshTask->isFinished(); }
// The executable bridge entries run: the override, else this process's own.
QString mcpBridgeExecutable() const;

// --- Presets and lists ---------------------------------------------------------------

MCPConnectorList connectors(MCPPreset preset) const;
MCPConnectorList customConnectors() const;

// --- Changes --------------------------------------------------------------------------

QCoro::Task<void> addPreset(MCPPreset preset, std::optional<QString> account, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> addConnector(MCPConnector connector, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> saveEditedCustomConnector(MCPConnector connector, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> setConnectorEnabled(QString id, bool enabled, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> setConnectorToken(QString id, std::optional<QString> token, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> removeConnector(QString id, CommandOrigin origin, Uuid commandID, bool revokeOAuth = false,
                                  std::optional<QString> museExecutable = std::nullopt);
// The display names turned off; failures are worded in mcpError.
QCoro::Task<QStringList> disableAllConnectors(CommandOrigin origin);

// --- Applying to the agent host --------------------------------------------------------

QCoro::Task<void> applyMCPToRuntime(bool admitted);
QCoro::Task<void> reconnectRuntime();
void invalidateMCPStartupReport();

// --- Startup report ------------------------------------------------------------------------

// Loads the report of one agent session away from the main thread; dropped
// when an invalidation or an ignored session overtakes it.
void refreshMCPStartupReport(const QString &sessionId);
// The newest session log's report, only while no change made it untrustworthy.
void refreshMCPStartupReportFromLatestSession();
void publishMCPStartupReportOfSession(const MCPStartupReport &report);
bool mcpStartupStatusNeedsFreshSession() const;
std::optional<QString> connectorProblem(const QString &id) const;
QStringList skippedConnectorIDs() const;

// --- Custom connector editor --------------------------------------------------------------

// The saved configuration of a custom connector without any credential
// value; one keyring read per connector is shared by every caller.
QCoro::Task<MCPConnector> customConnectorForEditing(QString id);
void clearEditorRead(const Uuid &operationID);
int mcpEditorReadTimeoutSeconds = 10;

// --- Agent CLI sign-out and client ids ----------------------------------------------------

enum class MCPAuthOutcome { confirmed, notConfirmed };
// Runs "muse mcp <verb> <id>" through the command gate and words the result
// in mcpAuthNote; never throws.
QCoro::Task<MCPAuthOutcome> runMCPAuth(QString verb, QString id, CommandOrigin origin, Uuid commandID,
                                       std::optional<QString> museExecutable, bool restartRuntime);
QCoro::Task<void> logoutConnector(QString id, CommandOrigin origin, Uuid commandID,
                                  std::optional<QString> museExecutable = std::nullopt);
// Stops every connector auth child at quit; true when all are gone.
QCoro::Task<bool> cancelAllMCPAuth();
void cancelMCPAuth(const QString &id);
// Starts "muse mcp login <id> --headless" and follows it to its redirect
// prompt, its end or its failure; every outcome is a note.
QCoro::Task<void> loginConnector(QString id, CommandOrigin origin, Uuid commandID,
                                 std::optional<QString> museExecutable = std::nullopt);
QCoro::Task<void> submitLoginRedirect(QString id, QString redirect);
void clearLoginState(const QString &id);
// The end of a cancel's clean-up of a sign-in session.
void finishLoginCleanup(const std::shared_ptr<MCPHeadlessLogin> &session, const QString &id, bool stopped,
                        const std::shared_ptr<std::atomic<bool>> &marker);
std::optional<QString> oauthClientID(const QString &id) const;
void setOAuthClientID(const std::optional<QString> &clientID, const QString &id);
// The first whitespace-separated piece starting with https:// or http://.
static std::optional<QString> authorizationURL(const QString &line);
// A connector id is handed to the agent CLI as a positional argument: one that
// could read as an option, or that holds blanks or control characters, is
// refused before any child starts.
static bool isSafeConnectorArgument(const QString &id);

private:
Uuid beginMCPMutation();
void finishMCPMutation(const Uuid &operationID);
MCPMutationWorker makeMCPMutationWorker() const;
// The shared sequence of every connector change.
QCoro::Task<std::optional<QString>> runMCPChange(AppAction action, CommandOrigin origin, Uuid commandID,
                                                 std::function<std::optional<QString>(const MCPMutationWorker &)> work,
                                                 std::function<void()> followUp, bool clearsCredentials,
                                                 std::optional<Uuid> openedFrame);
void clearSecretCacheForCredentialChange();
std::optional<QFuture<MCPRefreshSnapshot>> m_mcpRefreshTask;
QHash<QString, std::shared_ptr<MCPAuthProc>> m_mcpAuthHolders;
QHash<QString, std::shared_ptr<std::atomic<bool>>> m_mcpAuthCancelled;
QHash<QString, std::shared_ptr<MCPHeadlessLogin>> m_mcpLoginSessions;
// The sign-ins whose CLI has not asked for the redirect yet, by connector,
// with a redirect pasted meanwhile: the address shows a line before the
// question does, and a paste in between is handed over once it is asked.
struct MCPLoginBeforePrompt
{
    std::shared_ptr<MCPHeadlessLogin> session;
    std::optional<QString> redirect;
};
QHash<QString, MCPLoginBeforePrompt> m_mcpLoginsBeforePrompt;
struct MCPEditorRead
{
    std::optional<QFuture<MCPConnector>> task;
    std::optional<Uuid> operationID;
    std::optional<QString> connectorID;
    std::optional<MCPConnector> connector;
    quint64 credentialEpoch = 0;
    bool cleanupScheduled = false;
};
MCPEditorRead m_mcpEditorRead;

public:
