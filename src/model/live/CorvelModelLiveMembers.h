// Members of CorvelModel for the agent host connection, agent sessions, the
// CLI checks, session preferences, toolchain folders and turn oversight.
// Included once, inside the class body of CorvelModel (public section).

// --- Redaction of host texts ---------------------------------------------------

// text with every cached secret value and connector credential replaced by
// its reference; "details withheld while keyring access is unavailable"
// when the cache holds nothing.
QString redactedWithCachedSecrets(const QString &text) const;
// The same, once the saved values have been read (a bounded keyring read
// when they have left memory), so the details are withheld only when they
// cannot be read. Callers re-check what the read may have changed.
QCoro::Task<QString> redactedAfterReadingSecrets(QString text);
// Puts `prefix` and `reason`, so redacted, in the live turn's error line,
// unless turnId stopped being the live turn, or the host of `generation`
// went, over the read; whether it did.
QCoro::Task<bool> reportTurnRefusal(QString prefix, QString reason, QString turnId, quint64 generation);
// The redaction snapshot; none while saved credentials cannot be read.
QCoro::Task<std::optional<QList<NamedSecret>>> redactionSnapshot();
// text redacted with the redaction snapshot; the credentials sentence of
// the snapshot's absence in its place when there is none.
QCoro::Task<QString> redactedWithSnapshot(QString text);
static inline const QString keychainWithheldText = QStringLiteral("details withheld while keyring access is unavailable");
static inline const QString snapshotUnavailableText =
        QStringLiteral("Host details hidden because saved credentials could not be read.");

// --- Connection on demand --------------------------------------------------------

// Launches or joins the agent host and records its model list; never throws.
QCoro::Task<void> refreshRuntimeModels();
// Records a host that another operation connected (plan mode's host switch).
void markRuntimeLive(const ModelList &models);
// Adopts the service's current connection generation; true for a new host.
QCoro::Task<bool> adoptReconnectedRuntime(bool resumingVisibleChat, std::optional<qint64> expectedRefreshEpoch);
QCoro::Task<void> resumeVisibleSessionAfterReconnect();
QStringList availableModels() const { return runtimeModelIDs(); }
static inline const QString connectionClosedNotice =
        QStringLiteral("The runtime connection closed — Reconnect to continue.");

// --- Host posture settings ------------------------------------------------------

static QStringList serveArguments(const std::optional<QString> &sandboxNetwork, bool trustWorkspace, bool memoryOnly,
                                  bool disableShell, bool disableWrite, bool disableSandbox);
QStringList serveHostArguments() const;
QStringList planArguments(const QStringList &base, bool restricted) const;
bool serveDisableSandbox() const;
void setServeDisableSandbox(bool value);
std::optional<QString> serveSandboxNetwork() const;
void setServeSandboxNetwork(const std::optional<QString> &value);
bool serveDisableShell() const;
void setServeDisableShell(bool value);
bool serveDisableWrite() const;
void setServeDisableWrite(bool value);
bool serveTrustWorkspace() const;
void setServeTrustWorkspace(bool value);
bool serveMemoryOnlySessions() const;
void setServeMemoryOnlySessions(bool value);

// --- Extra toolchain folders -----------------------------------------------------

QString toolchainExtraDirsRaw() const;
void setToolchainExtraDirsRaw(const QString &text);
// Stores the typed text and returns the Save receipt.
QString saveToolchainExtraDirs(const QString &text, const std::optional<QString> &home = std::nullopt);
QStringList toolchainUserDirs(const std::optional<QString> &home = std::nullopt) const;
QString toolchainExeDir() const;
std::optional<QMap<QString, QString>> serveHostEnvironment(const std::optional<QString> &home = std::nullopt) const;
std::optional<ToolchainDiagnostics> toolchainDiagnostics(const std::optional<QString> &home = std::nullopt) const;
QString checksPATH(const std::optional<QString> &workspaceRoot, const std::optional<QString> &home = std::nullopt) const;
static bool checkRunIsNotFound(const VerificationRun &run);
QString checkNotFoundGuidance(const QString &command, const std::optional<QString> &workspaceRoot,
                              const std::optional<QString> &home = std::nullopt) const;

// --- Agent CLI version and settings -----------------------------------------------

struct CLIVersionNumber
{
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;
    friend auto operator<=>(const CLIVersionNumber &, const CLIVersionNumber &) = default;
};
static constexpr CLIVersionNumber newestVerifiedCLI{ 1, 3, 0 };
static constexpr std::pair<qint64, qint64> oldestSupportedCLI{ 1, 2 };
static std::optional<CLIVersionNumber> parseCLIVersion(const QString &line);
static CLIVersionCheck checkCLIVersion(const QString &line);

std::optional<QString> effectiveMusePath() const;
// The CLI the host runs, else the one it would start.
std::optional<QString> museExecutableInUse() const;
static std::optional<QString> detectedMusePath();
QString connectionStatusLine() const;
bool promisesConnectOnSend() const;
// Connects when a connection is promised and none is being made.
QCoro::Task<bool> connectIfPromised();
bool hasCompletedLiveTurn() const;
void setHasCompletedLiveTurn(bool value);
// None on success, else the refusal.
std::optional<QString> saveMuseExecutableOverride(const std::optional<QString> &path);
QCoro::Task<QString> testMuseExecutable(QString path);
// Runs the executable in use with "--version" once per path and version of
// the file; throws LiveTurnError unverifiedCLI for output without a version.
QCoro::Task<void> verifyLiveCLI();
// For a host come up with a CLI asked before in this run: shows the line
// that CLI gave again, and true. False when the CLI in use has to be asked:
// never asked, or its file replaced since it answered.
bool recallLiveCLIVersionLine();
// Bounds of the version run; the probe of the settings has its own.
double cliVersionTimeoutSeconds = 15.0;
double cliProbeTimeoutSeconds = 10.0;

// --- Agent sessions of chats -------------------------------------------------------

QCoro::Task<ResolvedLiveSession> resolveLiveSession(LiveTurnContext context);
QCoro::Task<QString> ensureLiveSession();
QCoro::Task<QString> ensureLiveSession(LiveTurnContext context);
// The selected project and its active chat, with the resolved preferences;
// with createThread, a chat is made when the project has none.
LiveTurnContext captureLiveTurnContext(bool createThread);
std::optional<ChatThread> ensureMainThread();
static inline const QString projectMovedNotice = QStringLiteral(
        "Project moved since this chat's session started — fresh session; previous context was not restored.");
static inline const QString previousSessionUnavailableNotice =
        QStringLiteral("Previous session unavailable — fresh session; context was not restored.");

// --- Cancelling and steering the live turn ---------------------------------------

QCoro::Task<void> cancelLiveTurn();
QCoro::Task<bool> steerLiveTurn(QString text, QList<TurnInputPart> parts);

// --- Attachments ---------------------------------------------------------------------

static constexpr qint64 largestImageBytes = 5'242'880;
static constexpr qint64 largestTextBytes = 65'536;
static AttachmentRead readAttachment(const QString &path);
// One read per path, in order, off the main thread. An image the budget
// (in base64 characters, taken in order) cannot carry keeps its size but not
// its bytes, so many pictures attached at once never sit in memory together.
static QFuture<QList<AttachmentRead>> readAttachments(QStringList paths, qint64 imageBudget);
// The base64 length of an image of this many bytes.
static constexpr qint64 base64Length(qint64 bytes) { return 4 * ((bytes + 2) / 3); }

// --- Session preferences -------------------------------------------------------------

std::optional<QString> chatApprovalMode() const;
std::optional<QString> chatReasoningEffort() const;
std::optional<QString> projectApprovalMode() const;
std::optional<QString> projectReasoningEffort() const;
std::optional<QString> globalApprovalMode() const;
std::optional<QString> globalReasoningEffort() const;
ResolvedPref resolvedApprovalModeDetail(const std::optional<Uuid> &chatID, const std::optional<ProjectID> &projectID) const;
ResolvedPref resolvedReasoningEffortDetail(const std::optional<Uuid> &chatID, const std::optional<ProjectID> &projectID) const;
std::optional<QString> resolvedApprovalMode(const std::optional<Uuid> &chatID, const std::optional<ProjectID> &projectID) const;
std::optional<QString> resolvedReasoningEffort(const std::optional<Uuid> &chatID, const std::optional<ProjectID> &projectID) const;
std::optional<QString> resolvedApprovalMode() const;
std::optional<QString> resolvedReasoningEffort() const;
void setChatApprovalMode(const std::optional<QString> &raw);
void setChatReasoningEffort(const std::optional<QString> &raw);
void setProjectApprovalMode(const std::optional<QString> &raw);
void setProjectReasoningEffort(const std::optional<QString> &raw);
void setGlobalApprovalMode(const std::optional<QString> &raw);
void setGlobalReasoningEffort(const std::optional<QString> &raw);
static QString prefsSignature(const QString &sessionId, const std::optional<QString> &approval,
                              const std::optional<QString> &effort);
QCoro::Task<void> applySessionPrefs(QString sessionId, std::optional<QString> approval, std::optional<QString> effort);
QCoro::Task<void> applySessionPrefs(QString sessionId);
QCoro::Task<void> applySessionPrefsIfLive();
// Switches a session to the model a turn was captured with, unless it was
// started with it or last switched to it on this host. Nothing is sent
// without a model. A refusal is reported like a refused preference and
// tried again on the next turn; never throws.
QCoro::Task<void> applySessionModel(QString sessionId, std::optional<QString> modelId);

// --- Token spend and context meter ------------------------------------------------------

void noteSpend(const TokenUsageEvent &event);
void noteContext(const ContextUsageEvent &event);
std::optional<double> spendCost(const std::optional<QString> &modelId, qint64 prompt, qint64 output, qint64 cached) const;
static QString formatTokens(qint64 count);
static QString formatCost(double cost);

// --- Where host requests belong ---------------------------------------------------------

bool approvalOriginIsLocal(const std::optional<TaskIdentity> &origin) const;
bool approvalIsLocal(const ApprovalRequest &request) const;
bool userInputIsLocal(const UserInputPrompt &prompt) const;
QList<ApprovalRequest> localPendingApprovals() const;
QList<UserInputPrompt> localPendingUserInputs() const;
