// Members of CorvelModel for named secrets, the redaction snapshot and safe
// redaction of outside output. Included once, inside the class body of
// CorvelModel (public section).

// --- Redaction snapshot --------------------------------------------------------

// The value cache behind every redaction; forgets its values on its own
// limits, on clear() (screen lock, sleep) and after credential changes.
SecretValueCache &secretCache() const { return *m_secretCache; }
// The pairs of a complete set of values, or none within the wait limit
// (keyring locked, refused or slow, or a read failed less than 1 s ago).
QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch();
// The pairs at hand without any keyring read: the live event's, else the
// cached ones with the settings-file connector credentials; none when empty.
std::optional<SecretPairs> knownSecrets() const;
// Forgets the cached values so that the next snapshot reads them again.
void invalidateSecretValues();
// Empties the value cache whenever the user may have left this computer:
// sleep, session lock or switch (logind, system bus), screensaver (session
// bus). Tests pass stand-ins for the buses; without them the real ones are
// subscribed to in the background, so a window's start never waits on them.
void forgetSecretsWhenUserLeaves(const QDBusConnection &systemBus, const QDBusConnection &sessionBus);
void forgetSecretsWhenUserLeaves();
// The credentials written in the settings file: credential headers, their
// bearer tokens and credential environment values of 8 characters or more.
static SecretPairs settingsConnectorCredentials(const MCPConnectorList &connectors);
static bool looksLikeCredentialKey(const QString &key);
// None when the bytes are not a JSON object: a half-written credential file
// must not pass as a file without credentials.
static std::optional<SecretPairs> providerCredentials(const QByteArray &authJSON);
static SecretPairs customBridgeCredentials(const QString &json, const QString &id);
static SecretSnapshotRead readSecretSnapshot(const SecretStoreRef &store, const SecretStoreRef &mcpStore,
                                             const QStringList &bridgeIDs, const QStringList &customBridgeIDs,
                                             const std::optional<QUrl> &authURL);
// How long a snapshot request waits for a read; tests shorten it.
std::chrono::milliseconds secretSnapshotWaitLimit{ 2000 };

// --- Safe redaction of outside output -------------------------------------------

std::optional<QString> redactFromAvailableSnapshot(const QString &text);
QString safeHostErrorFromAvailableSnapshot(std::exception_ptr error);
QCoro::Task<std::optional<QString>> redactExternalCommandResult(QString text, SecretPairs prior);
QString redactSecrets(const QString &text);

// --- Secret list, save and remove -----------------------------------------------

QCoro::Task<void> refreshSecrets();
QCoro::Task<void> setSecret(QString name, QString value, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> removeSecret(QString name, CommandOrigin origin, Uuid commandID);
std::optional<QString> secretAdmissionMessage(std::exception_ptr error, const QString &action) const;

// --- Staging for the next turn ----------------------------------------------------

QCoro::Task<void> stageSecretForTurn(QString name, CommandOrigin origin, Uuid commandID);
struct StagedSecretBlock
{
    QString block;
    std::optional<StagedSecretConsumption> consumed;
};
QCoro::Task<StagedSecretBlock> consumeStagedSecrets(std::optional<QString> taskKey, QStringList names);
void restoreUnsentStage(const StagedSecretConsumption &consumed);
void clearStagedSecrets();
static const QString stagedSecretsHeader;
// The note under the row of a request whose turn took staged secrets, and
// that row's text without it: the note tells of that one turn only.
static QString stagedSecretsNote(const QStringList &names);
static QString withoutStagedSecretsNote(const QString &rowText);

// --- Chat-history scan --------------------------------------------------------------

// Both read the keyring first, off the main thread, and then the history.
QCoro::Task<void> scanHistoryForSecretsSafely();
QCoro::Task<void> redactHistorySecretsSafely();

private:
std::shared_ptr<SecretRedactionSource> ownSecretRedaction();
void initSecrets(const CorvelModelEnvironment &environment);
void completeSecretSnapshot(const SecretSnapshotRead &read, const Uuid &operationID, quint64 startedEpoch);
void applyHistoryRedaction(const std::function<StoredSecretCounts()> &redact);
// Saves or removes one secret in the keyring through the command gate, one
// change per name at a time; a failure is worded by failureText and thrown
// again, a success forgets cached values, runs afterChange and refreshes the
// list.
QCoro::Task<void> changeSecretInKeyring(QString name, SecretMutationInProgress::Operation operation, AppAction action,
                                        CommandOrigin origin, Uuid commandID, std::function<QCoro::Task<void>()> change,
                                        std::function<QString(std::exception_ptr)> failureText,
                                        std::function<void()> afterChange);
std::shared_ptr<SecretValueCache> m_secretCache;

public:
