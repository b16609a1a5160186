/*
 * Gathers the values of named secrets, connector keys and provider credentials into one cached set
 * of pairs, and uses that set to replace secrets in text before it is shown or stored. Blocking
 * reads run on threads of their own, while coroutines wait for them up to a limit. The epoch of
 * the value cache ties the parts together: a read notes it at the start, and its result is dropped
 * or refused if the epoch has moved by the end. Saves and removals pass the command gate, then
 * drop the cached values and reload the name list. Staged names wait per task or in one ephemeral
 * list until a turn consumes them, and a revision decides whether an unsent turn may put them
 * back.
 */
#include "model/CorvelModel.h"

#include "core/util/SerialExecutor.h"

#include "core/conversation/ConversationStore.h"
#include "core/records/Plural.h"
#include "core/mcp/MCPCustomBridge.h"
#include "core/platform/SessionLockWatcher.h"
#include "core/secrets/SecretServiceBackend.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/FutureWatch.h"
#include "core/util/Text.h"
#include "model/CorvelModelGate.h"
#include "model/secrets/SecretErrors.h"
#include "model/live/LiveTurnError.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <qcoro/qcorotimer.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace corvel {

namespace {

// Starts a name-list read on its own thread; the read delivers once.
SecretNamesRead startNamesRead(const SecretStoreRef &store)
{
    // The thread and the caller share the read, so a waiter that gives up early still leaves the
    // thread a live object to finish.
    auto read = std::make_shared<SecretBlockingRead<QStringList>>();
    runOnOwnThread([read, store] {
        try {
            read->finish(store->names());
        } catch (...) {
            // A failure travels through the same read, so the waiter gets the exception instead of
            // sitting out its whole time limit.
            read->finish(std::current_exception());
        }
    });
    return read;
}

// Turns an unsigned nanosecond setting into a duration, whose count is signed. Without the cap a
// value above the largest qint64 could come out negative; with it the largest quint64 becomes the
// largest qint64, about 292 years.
std::chrono::nanoseconds secretWaitLimit(quint64 n)
{
    return std::chrono::nanoseconds(std::min<quint64>(n, quint64(std::numeric_limits<qint64>::max())));
}

// Serves both as the length of the pause and as the longest remaining time that
// secretSnapshotRetryIsWaiting accepts, so the two stay equal when it is changed.
constexpr double secretSnapshotRetrySeconds = 1.0;

// The wait after an incomplete read is one second of wall-clock time. A clock
// set back after that read would otherwise hold every read off, and all
// redacted output with it, for as long as the clock went back.
bool secretSnapshotRetryIsWaiting(Date retryAfter, Date now)
{
    // With retryAfter at 100.0, a now of 99.4 waits because 0.6 s remain. A now of 40.0 would
    // leave 60 s, more than the pause can ever be, so the clock was set back and the read is let
    // through.
    return now < retryAfter && retryAfter.secondsSince(now) <= secretSnapshotRetrySeconds;
}

// The whole argument list is compared, so an entry with an extra argument or with the id of
// another connector does not count as a custom bridge, and the snapshot looks up no custom bridge
// value for it.
bool isCustomBridgeEntry(const MCPConnector &c)
{
    return c.transport == u"stdio" && c.command && c.command->endsWith(QStringLiteral("/Corvel"))
            && c.args == QStringList{ MCPConnector::customBridgeArgument, c.id };
}

// The connector entries whose values the redaction snapshot reads from the
// keyring: the keychain bridges and the custom bridges.
struct KeyringHeldConnectorIDs
{
    // The lists are kept apart because readSecretSnapshot uses different item names: "connector-"
    // plus the id for the first, the storage name of the custom bridge for the second.
    QStringList bridgeIDs;
    QStringList customIDs;
    // The lists are compared in order, so the same bridges in another order count as a change and
    // cost one fresh keyring read.
    friend bool operator==(const KeyringHeldConnectorIDs &, const KeyringHeldConnectorIDs &) = default;
};

// Used both to start a snapshot read and to decide whether a new connector list makes the cached
// values stale, so the two cannot disagree about which entries matter.
KeyringHeldConnectorIDs keyringHeldConnectorIDs(const MCPConnectorList &connectors)
{
    KeyringHeldConnectorIDs ids;
    for (const MCPConnector &c : connectors) {
        if (c.isCorvelKeychainBridge())
            ids.bridgeIDs.append(c.id);
        if (isCustomBridgeEntry(c))
            ids.customIDs.append(c.id);
    }
    return ids;
}

// Splits once at the first space; both pieces must be non-empty.
std::optional<std::pair<QString, QString>> secretTwoPieces(const QString &value)
{
    const qsizetype space = value.indexOf(u' ');
    // "Bearer abc" gives "Bearer" and "abc". " abc" fails because the space is at 0, "Bearer "
    // because nothing follows the space, and text without a space because the index is -1. A
    // second space stays at the front of the second piece.
    if (space <= 0 || space + 1 >= value.size())
        return std::nullopt;
    return std::pair{ value.left(space), value.mid(space + 1) };
}

// Counts graphemes and not UTF-16 units, so the limit of 8 characters used below treats a letter
// with a combining accent as one.
qsizetype secretCharacterCount(const QString &s)
{
    return text::graphemeCount(s);
}

// The model's own secret store behind the redaction seam that review checks
// and other child-command features use.
class ModelSecretRedaction final : public SecretRedactionSource
{
public:
    explicit ModelSecretRedaction(CorvelModel *model) : m_model(model) { }

    QCoro::Task<std::optional<SecretRedactionSnapshot>> redactionSnapshotWithEpoch() override
    {
        const QPointer<CorvelModel> model = m_model;
        if (!model)
            co_return std::nullopt;
        auto taking = model->redactionSnapshotWithEpoch();
        co_return co_await taking;
    }
    std::optional<QString> redactFromAvailableSnapshot(const QString &text) override
    {
        // None means that the text could not be checked, not that it holds no secrets; the caller
        // has to withhold it.
        if (!m_model)
            return std::nullopt;
        return m_model->redactFromAvailableSnapshot(text);
    }
    std::exception_ptr unknownSecretError(const QString &name) const override
    {
        return std::make_exception_ptr(SecretStoreError::unknownSecret(name));
    }

private:
    // Others may hold this source by shared pointer after the model has ended. The pointer is then
    // null and both redaction calls answer none.
    QPointer<CorvelModel> m_model;
};

} // namespace

std::shared_ptr<SecretRedactionSource> CorvelModel::ownSecretRedaction()
{
    return std::make_shared<ModelSecretRedaction>(this);
}

// First line of the block that consumeStagedSecrets builds; one line for each secret follows it.
const QString CorvelModel::stagedSecretsHeader = QStringLiteral(
        "[Corvel secrets \u2014 the user explicitly shared these values for THIS turn only. Use them for the task; "
        "never repeat them into output, files, or memory.]");

namespace {
// The writer and the remover of the note share these two strings, so they agree on its exact form.
// If the wording changes, notes written with the former wording are no longer recognised and stay
// in their rows.
const QString stagedSecretsNoteOpening = QStringLiteral("\n\n[secrets injected into this turn: ");
const QString stagedSecretsNoteSeparator = QStringLiteral(", ");
} // namespace

// The names A and B give a blank line and then "[secrets injected into this turn: A, B]".
QString CorvelModel::stagedSecretsNote(const QStringList &names)
{
    return stagedSecretsNoteOpening + names.join(stagedSecretsNoteSeparator) + QLatin1Char(']');
}

QString CorvelModel::withoutStagedSecretsNote(const QString &rowText)
{
    // The last opening is the one that counts: the user may have typed or pasted the same words
    // earlier in the request, and that part must stay.
    const qsizetype at = rowText.lastIndexOf(stagedSecretsNoteOpening);
    if (at < 0 || !rowText.endsWith(u']'))
        return rowText;
    const qsizetype namesAt = at + stagedSecretsNoteOpening.size();
    // The 1 taken off the size leaves out the closing bracket. For a note on A and B the middle
    // part is "A, B", which splits into two names to check.
    const QStringList names = rowText.mid(namesAt, rowText.size() - 1 - namesAt).split(stagedSecretsNoteSeparator);
    // Only the note as it is written: a request that merely ends in a
    // bracket keeps every character the user typed.
    if (!std::all_of(names.cbegin(), names.cend(), [](const QString &name) { return SecretName::isValid(name); }))
        return rowText;
    return rowText.left(at);
}

void CorvelModel::initSecrets(const CorvelModelEnvironment &environment)
{
    // The cache's time function copies the clock pointer and not the model, so the cache can tell
    // the time without the model. The clock has to live as long as the cache does.
    Clock *clock = m_clock;
    m_secretCache = std::make_shared<SecretValueCache>(SecretValueCache::modelIdleTTL, SecretValueCache::modelMaxAge,
                                                       [clock] { return clock->now(); });
    // Called only for a store that the environment does not supply, so a supplied store keeps the
    // real keyring out of use for that service.
    const auto keyring = [](const QString &service) -> SecretStoreRef {
        return std::make_shared<KeychainSecretStore>(service, std::make_shared<SecretServiceBackend>());
    };
    // Nobody observes yet: plain assignment, no hooks.
    m_secretStore = environment.secretStore ? environment.secretStore : keyring(KeychainSecretStore::service);
    m_mcpKeyStore = environment.mcpKeyStore ? environment.mcpKeyStore : keyring(KeychainSecretStore::mcpService);
    m_elevenLabsKeyStore = environment.elevenLabsKeyStore ? environment.elevenLabsKeyStore
                                                          : keyring(KeychainSecretStore::elevenLabsService);
    m_secretRedaction = ownSecretRedaction();
}

// --- Field observers ------------------------------------------------------------

void CorvelModel::afterAssignSecretStore(const SecretStoreRef &)
{
    // The cached values came from the former store and say nothing about what the new one holds.
    invalidateSecretValues();
}

void CorvelModel::afterAssignMcpKeyStore(const SecretStoreRef &)
{
    invalidateSecretValues();
    // The credential epoch moves as well, so code that compares it can tell that connector keys
    // may now come from another store.
    setMcpCredentialEpoch(mcpCredentialEpoch() + 1);
}

void CorvelModel::afterAssignMcpConnectors(const MCPConnectorList &old)
{
    // The snapshot holds the keyring values of the bridged connectors; the
    // settings file's own credentials are taken from the list at each use.
    // A list that names the same bridges (a connector check that changed
    // nothing) leaves the snapshot valid: dropping it would withhold the
    // details of whatever fails next although the keyring is readable.
    if (keyringHeldConnectorIDs(old) != keyringHeldConnectorIDs(mcpConnectors()))
        invalidateSecretValues();
}

void CorvelModel::afterAssignProviderAuthURL(const OptUrl &)
{
    invalidateSecretValues();
}

void CorvelModel::afterAssignSecretsError(const OptText &)
{
    // Lets refreshSecrets see that an error was assigned while it waited; it then leaves that
    // newer message in place instead of clearing it.
    ++m_secretsErrorRevision;
}

// --- Redaction snapshot ---------------------------------------------------------

void CorvelModel::invalidateSecretValues()
{
    m_secretCache->clear();
    // The pause belongs to a read of the former values. Left in place, it would make the next
    // snapshot request return none for up to a second although nothing has failed since.
    setSecretSnapshotRetryAfter(std::nullopt);
}

namespace {

// The connection holds the cache by shared pointer and has the watcher as its context, so it never
// reaches into the model and ends with the watcher.
void clearWhenUserMayHaveLeft(SessionLockWatcher *watcher, const std::shared_ptr<SecretValueCache> &cache)
{
    // The cache alone: a read that failed a moment ago keeps its retry pause.
    QObject::connect(watcher, &SessionLockWatcher::userMayHaveLeft, watcher, [cache] { cache->clear(); });
}

} // namespace

void CorvelModel::forgetSecretsWhenUserLeaves(const QDBusConnection &systemBus, const QDBusConnection &sessionBus)
{
    clearWhenUserMayHaveLeft(new SessionLockWatcher(systemBus, sessionBus, this), m_secretCache);
}

void CorvelModel::forgetSecretsWhenUserLeaves()
{
    clearWhenUserMayHaveLeft(new SessionLockWatcher(this), m_secretCache);
}

// Matches a fragment anywhere in the key and in any letter case, so X-Api-Key and OAUTH_TOKEN both
// count. The match is loose on purpose of coverage: "author" counts too, through "auth", and then
// merely causes more text to be redacted.
bool CorvelModel::looksLikeCredentialKey(const QString &key)
{
    static const QStringList fragments = { QStringLiteral("token"),  QStringLiteral("key"),    QStringLiteral("secret"),
                                           QStringLiteral("password"), QStringLiteral("passwd"), QStringLiteral("auth"),
                                           QStringLiteral("credential"), QStringLiteral("cookie"), QStringLiteral("bearer") };
    const QString lower = key.toLower();
    return std::any_of(fragments.begin(), fragments.end(), [&](const QString &f) { return lower.contains(f); });
}

SecretPairs CorvelModel::settingsConnectorCredentials(const MCPConnectorList &connectors)
{
    SecretPairs out;
    for (const MCPConnector &c : connectors) {
        // readSecretSnapshot gives keyring values the same kind of name, so a connector's
        // credentials appear under one name whichever place they come from.
        const QString name = QStringLiteral("mcp-") + c.id;
        if (c.headers) {
            for (auto it = c.headers->begin(); it != c.headers->end(); ++it) {
                if (it.key().toLower() != u"authorization" && !looksLikeCredentialKey(it.key()))
                    continue;
                // Shorter values are left out, since a short common string would be replaced
                // wherever it turns up in ordinary text.
                if (secretCharacterCount(it.value()) >= 8)
                    out.append({ name, it.value() });
                // "Bearer abcdefgh" adds two pairs, the whole value and "abcdefgh", so the token
                // is also found where it is printed without its scheme. "Bearer abc" adds only the
                // whole value, which has 10 characters, as the token has just 3.
                const auto pieces = secretTwoPieces(it.value());
                if (pieces && pieces->first.toLower() == u"bearer" && secretCharacterCount(pieces->second) >= 8)
                    out.append({ name, pieces->second });
            }
        }
        if (c.env) {
            // Environment values are taken whole; no bearer prefix is split off here as it is for
            // headers.
            for (auto it = c.env->begin(); it != c.env->end(); ++it)
                if (looksLikeCredentialKey(it.key()) && secretCharacterCount(it.value()) >= 8)
                    out.append({ name, it.value() });
        }
    }
    return out;
}

namespace {

void walkProviderValue(const nlohmann::json &root, const QString &provider, SecretPairs &out)
{
    // Walked with a list of its own, not a call per level: the file is the
    // agent CLI's, and valid JSON nested a million levels deep would run the
    // thread's stack out. Members are taken in the order they are written.
    std::vector<std::pair<const nlohmann::json *, std::optional<QString>>> pending{ { &root, std::nullopt } };
    while (!pending.empty()) {
        // Moved out before pop_back, which destroys the entry that back() refers to.
        const auto [value, key] = std::move(pending.back());
        pending.pop_back();
        if (value->is_object()) {
            // Pushed in reverse because entries are taken from the end: a, b, c go in as c, b, a
            // and come out as a, b, c.
            for (auto it = value->rbegin(); it != value->rend(); ++it)
                pending.emplace_back(&*it, QString::fromStdString(it.key()));
        } else if (value->is_array()) {
            for (auto it = value->rbegin(); it != value->rend(); ++it)
                pending.emplace_back(&*it, key);
        } else if (value->is_string()) {
            const QString s = QString::fromStdString(value->get<std::string>());
            if (key && CorvelModel::looksLikeCredentialKey(*key) && secretCharacterCount(s) >= 8)
                out.append({ QStringLiteral("provider-") + provider, s });
        }
    }
}

} // namespace

std::optional<SecretPairs> CorvelModel::providerCredentials(const QByteArray &authJSON)
{
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(authJSON.constBegin(), authJSON.constEnd());
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
    if (!root.is_object())
        return std::nullopt;
    SecretPairs out;
    const auto providers = root.find("providers");
    // A valid file without a providers object is a complete answer with no credentials. Broken
    // JSON returns none instead, which makes the whole snapshot incomplete.
    if (providers == root.end() || !providers->is_object())
        return out;
    for (auto it = providers->begin(); it != providers->end(); ++it)
        walkProviderValue(*it, QString::fromStdString(it.key()), out);
    return out;
}

SecretPairs CorvelModel::customBridgeCredentials(const QString &json, const QString &id)
{
    // The decoded result is not kept. If the call throws, readSecretSnapshot catches it and marks
    // the read incomplete.
    MCPCustomBridge::decode(json, id);
    SecretPairs out;
    const QString name = QStringLiteral("mcp-") + id;
    for (const QString &s : MCPCustomBridge::secretValues(json)) {
        QStringList strings{ s };
        const auto pieces = secretTwoPieces(s);
        if (pieces && pieces->first.toLower() == u"bearer")
            strings.append(pieces->second);
        // The whole value and the bare token behind a bearer prefix must each reach 8 characters
        // on their own.
        for (const QString &candidate : strings)
            if (secretCharacterCount(candidate) >= 8)
                out.append({ name, candidate });
    }
    return out;
}

// Runs on a thread of its own, so it is static and gets all it needs as arguments instead of
// touching the model. A failed source does not stop the others, but any failure clears complete,
// and completeSecretSnapshot then stores nothing: with a partial set, the values that could not be
// read would pass through redaction unnoticed.
SecretSnapshotRead CorvelModel::readSecretSnapshot(const SecretStoreRef &store, const SecretStoreRef &mcpStore,
                                                   const QStringList &bridgeIDs, const QStringList &customBridgeIDs,
                                                   const std::optional<QUrl> &authURL)
{
    SecretSnapshotRead read;
    try {
        for (const QString &name : store->names()) {
            try {
                // One name can bring several values, and each becomes a pair of its own. No
                // minimum length applies to named secrets, unlike the credentials read below.
                for (const QString &value : store->listedValues(name))
                    read.pairs.append({ name, value });
            } catch (...) {
                read.complete = false;
            }
        }
    } catch (...) {
        read.complete = false;
    }
    for (const QString &id : bridgeIDs) {
        try {
            const QString value = mcpStore->value(QStringLiteral("connector-") + id);
            // A short value is skipped without clearing complete: it was read, it just does not
            // take part in redaction.
            if (secretCharacterCount(value) >= 8)
                read.pairs.append({ QStringLiteral("mcp-") + id, value });
        } catch (...) {
            read.complete = false;
        }
    }
    for (const QString &id : customBridgeIDs) {
        try {
            read.pairs += customBridgeCredentials(mcpStore->value(MCPCustomBridge::storageName(id)), id);
        } catch (...) {
            read.complete = false;
        }
    }
    // Without a local file URL, or when the reader returns no bytes, the read stays complete and
    // simply has no provider credentials.
    if (authURL && authURL->isLocalFile()) {
        // Only a regular file is read: a pipe in its place would hold this
        // read, and with it every later snapshot, until something wrote to it.
        try {
            if (const std::optional<QByteArray> bytes = files::readRegularFileIfPresent(authURL->toLocalFile())) {
                // A file being rewritten reads as broken JSON: its keys are then
                // unknown, so the values are not complete.
                if (const std::optional<SecretPairs> pairs = providerCredentials(*bytes))
                    read.pairs += *pairs;
                else
                    read.complete = false;
            }
        } catch (const Error &) {
            read.complete = false;
        }
    }
    return read;
}

std::optional<SecretPairs> CorvelModel::knownSecrets() const
{
    // The pairs of a live event come first and are returned as they are, so the event keeps one
    // set of values even if the cache is emptied meanwhile.
    if (const OptSecretPairs &live = liveEventSecretSnapshot())
        return *live;
    const SecretValueCache::Snapshot cached = m_secretCache->getWithEpoch();
    // No pairs means that nothing is known, which differs from a known set that is empty. In the
    // first case callers withhold the text; in the second they return it unchanged by any pair.
    if (!cached.pairs)
        return std::nullopt;
    return *cached.pairs + settingsConnectorCredentials(mcpConnectors());
}

// Polls the cache until it is filled, a retry pause is on or the deadline has passed. Overlapping
// requests share the one read in secretSnapshotTask: the first starts it and the others only look
// at the cache every 25 ms. When a request runs out of time the read goes on, and its result can
// still serve a later request.
QCoro::Task<std::optional<SecretRedactionSnapshot>> CorvelModel::redactionSnapshotWithEpoch()
{
    QPointer<CorvelModel> self(this);
    // Measured on the steady clock, so setting the wall clock neither stretches nor cuts this
    // wait. The retry pause below uses the model's clock instead.
    const auto deadline = std::chrono::steady_clock::now() + secretSnapshotWaitLimit;
    while (true) {
        // The model may have ended during the sleep, so this comes before any member is used in
        // each turn of the loop.
        if (!self)
            co_return std::nullopt;
        const SecretValueCache::Snapshot cached = m_secretCache->getWithEpoch();
        if (cached.pairs)
            co_return SecretRedactionSnapshot{ *cached.pairs + settingsConnectorCredentials(mcpConnectors()), cached.epoch };
        if (secretSnapshotRetryAfter() && secretSnapshotRetryIsWaiting(*secretSnapshotRetryAfter(), m_clock->now()))
            co_return std::nullopt;
        if (!secretSnapshotTask()) {
            const Uuid operationID = Uuid::create();
            // Everything the read needs is copied here, since the reading thread must not use the
            // model's fields.
            const SecretStoreRef store = secretStore();
            const SecretStoreRef mcpStore = mcpKeyStore();
            const KeyringHeldConnectorIDs held = keyringHeldConnectorIDs(mcpConnectors());
            const QStringList bridgeIDs = held.bridgeIDs;
            const QStringList customIDs = held.customIDs;
            const std::optional<QUrl> authURL = providerAuthURL();
            QFuture<SecretSnapshotRead> reading = startOnOwnThread<SecretSnapshotRead>(
                    [store, mcpStore, bridgeIDs, customIDs, authURL] {
                        return readSecretSnapshot(store, mcpStore, bridgeIDs, customIDs, authURL);
                    });
            // These fields are set before the result handler is attached, because
            // completeSecretSnapshot accepts a result only if its id and epoch match them.
            setSecretSnapshotOperationID(operationID);
            setSecretSnapshotStartedEpoch(cached.epoch);
            setSecretSnapshotTask(reading);
            const quint64 startedEpoch = cached.epoch;
            whenResult(reading, this, [self, operationID, startedEpoch](const SecretSnapshotRead &read) {
                if (self)
                    self->completeSecretSnapshot(read, operationID, startedEpoch);
            });
        }
        // Tested after a read has been started, so even a wait limit of zero sets off a read that
        // can fill the cache for the next request.
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::nullopt;
        // A pause of its own would hold this frame, and whoever awaits it,
        // past the model's end; the model's sleeps end with it.
        if (!co_await m_realTimeSleeps->sleep(0.025))
            co_return std::nullopt;
    }
}

void CorvelModel::completeSecretSnapshot(const SecretSnapshotRead &read, const Uuid &operationID, quint64 startedEpoch)
{
    // A result from a read that is no longer on record is ignored and leaves the fields of the
    // current read alone.
    if (secretSnapshotOperationID() != operationID)
        return;
    if (secretSnapshotStartedEpoch() != startedEpoch)
        return;
    // Released before the cache epoch is compared. Otherwise a dropped result would leave its
    // finished task in place, and no later request could start a new read.
    setSecretSnapshotTask(std::nullopt);
    setSecretSnapshotOperationID(std::nullopt);
    setSecretSnapshotStartedEpoch(std::nullopt);
    // The cache moved on during the read, so these values may be stale. No pause is set, so a
    // request still waiting starts a fresh read on its next turn.
    if (m_secretCache->getWithEpoch().epoch != startedEpoch)
        return;
    if (read.complete) {
        setSecretSnapshotRetryAfter(std::nullopt);
        m_secretCache->store(read.pairs, startedEpoch);
    } else {
        // Nothing is stored from an incomplete read. The pause keeps the 25 ms loop from starting
        // one failing read after another; waiting requests return none at their next turn instead.
        setSecretSnapshotRetryAfter(m_clock->now().addingSeconds(secretSnapshotRetrySeconds));
    }
}

// --- Safe redaction of outside output --------------------------------------------

std::optional<QString> CorvelModel::redactFromAvailableSnapshot(const QString &text)
{
    const std::optional<SecretPairs> pairs = knownSecrets();
    if (!pairs)
        return std::nullopt;
    return SecretReference::redacted(text, *pairs);
}

QString CorvelModel::safeHostErrorFromAvailableSnapshot(std::exception_ptr error)
{
    QString sentence = VudavUserMessage::describe(error);
    // "No such host." becomes "No such host", so the result has the same form as the fallback
    // below, which has no full stop either. Redaction comes after this, on the shortened text.
    if (sentence.endsWith(u'.'))
        sentence.chop(1);
    if (const std::optional<QString> redacted = redactFromAvailableSnapshot(sentence))
        return *redacted;
    return QStringLiteral("host details hidden because saved credentials could not be read");
}

// The cached values are dropped first because they may have changed while the command ran, and the
// new set must come from a fresh read. The prior pairs are added to it, so output that still shows
// a value since replaced is redacted too. On none the caller has no checked text to show.
QCoro::Task<std::optional<QString>> CorvelModel::redactExternalCommandResult(QString text, SecretPairs prior)
{
    invalidateSecretValues();
    auto taking = redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await taking;
    if (!snapshot)
        co_return std::nullopt;
    co_return SecretReference::redacted(text, prior + snapshot->pairs);
}

// For callers that need some text in every case: when no values are known they get the fixed
// withheld text and never the input.
QString CorvelModel::redactSecrets(const QString &text)
{
    const std::optional<SecretPairs> pairs = knownSecrets();
    if (!pairs)
        return contentWithheldText;
    return SecretReference::redacted(text, *pairs);
}

// --- Chat-history scan ---------------------------------------------------------------

void CorvelModel::applyHistoryRedaction(const std::function<StoredSecretCounts()> &redact)
{
    // The function passed in may do the work itself or just hand over a finished result or
    // failure, as redactHistorySecretsSafely does. On failure the exposure stays as it was,
    // because the values it counts may still be in the history.
    StoredSecretCounts changed;
    try {
        changed = redact();
    } catch (...) {
        setHistoryScanNotice(QStringLiteral("Redaction failed: ") + VudavUserMessage::describe(std::current_exception()));
        return;
    }
    // The counts of an earlier scan describe the history before this redaction, so they are
    // dropped.
    setHistoryExposure(std::nullopt);
    setHistoryScanNotice(changed.any() ? QStringLiteral("Redacted ") + changed.phrase() + QStringLiteral(" to secret://refs.")
                                       : QStringLiteral("No stored values found."));
    refreshChat();
    // The composer shows a draft from the store only when told it moved;
    // left showing the value, it would write it back at the next keystroke.
    if (changed.drafts > 0)
        setComposerDraftRevision(composerDraftRevision() + 1);
}

QCoro::Task<void> CorvelModel::scanHistoryForSecretsSafely()
{
    // Through the installed source, so every reader of the history sees one set of values.
    auto taking = m_secretRedaction->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await taking;
    if (!snapshot) {
        // The counts of an earlier scan go too, since this one could not look at the history.
        setHistoryExposure(std::nullopt);
        setHistoryScanNotice(secretTexts::scanUnlock);
        co_return;
    }
    // The thread gets the store by shared pointer and its own copy of the pairs, so the scan does
    // not depend on the model's fields.
    const std::shared_ptr<ConversationStore> store = conversationStore();
    const SecretPairs pairs = snapshot->pairs;
    auto scanning = startOnOwnThread<QList<SecretScanRow>>([store, pairs] { return store->scanForSecretValues(pairs); });
    const QList<SecretScanRow> rows = co_await scanning;
    HistoryExposure exposure;
    // Each row stands for one chat, so the number of rows is the number of chats; the finds in all
    // rows are added up separately.
    exposure.chats = int(rows.size());
    for (const SecretScanRow &row : rows)
        exposure.found += row.found;
    setHistoryExposure(exposure);
    setHistoryScanNotice(std::nullopt);
}

QCoro::Task<void> CorvelModel::redactHistorySecretsSafely()
{
    // Through the installed source, so every reader of the history sees one set of values.
    auto taking = m_secretRedaction->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await taking;
    if (!snapshot) {
        // Unlike the scan, this leaves the exposure alone: nothing was redacted, so the earlier
        // counts still stand.
        setHistoryScanNotice(secretTexts::redactUnlock);
        co_return;
    }
    const std::shared_ptr<ConversationStore> store = conversationStore();
    const SecretPairs pairs = snapshot->pairs;
    auto redacting = startOnOwnThread<StoredSecretCounts>([store, pairs] { return store->redactSecretValues(pairs); });
    // The failure is kept and thrown again inside the function below, so that success and failure
    // both reach the user through applyHistoryRedaction.
    std::exception_ptr failure;
    StoredSecretCounts changed;
    try {
        changed = co_await redacting;
    } catch (...) {
        failure = std::current_exception();
    }
    applyHistoryRedaction([&]() -> StoredSecretCounts {
        if (failure)
            std::rethrow_exception(failure);
        return changed;
    });
}

// --- Secret list, save and remove ----------------------------------------------------

std::optional<QString> CorvelModel::secretAdmissionMessage(std::exception_ptr error, const QString &action) const
{
    using JournalError = ProjectRemovalJournal::JournalError;
    try {
        std::rethrow_exception(error);
    } catch (const JournalError &e) {
        if (e.kind() == JournalError::Kind::RecoveryPending) {
            if (projectRemovalRecoveryError())
                return QStringLiteral("Cannot ") + action
                        + QStringLiteral(" until project data recovery succeeds. Use Retry recovery in the main window, "
                                         "then try again.");
            return QStringLiteral("Cannot ") + action + QStringLiteral(" while Corvel is loading project data. Try again in a moment.");
        }
        return QStringLiteral("The request to ") + action + QStringLiteral(" was refused and did not run.");
    } catch (const DispatchError &e) {
        if (e.kind() == DispatchError::Kind::DuplicateCommandIgnored)
            return QStringLiteral("The request to ") + action
                    + QStringLiteral(" was already accepted. Check its current status before retrying.");
        return QStringLiteral("The request to ") + action + QStringLiteral(" was refused and did not run.");
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<void> CorvelModel::refreshSecrets()
{
    QPointer<CorvelModel> self(this);
    // The latest call wins. Each one raises the generation, and a call that finds a higher number
    // after its wait returns without touching the list or the error.
    setSecretRefreshGeneration(secretRefreshGeneration() + 1);
    const quint64 generation = secretRefreshGeneration();
    const quint64 errorRevision = m_secretsErrorRevision;
    const quint64 epoch = m_secretCache->getWithEpoch().epoch;

    SecretNamesRead read = secretRefreshFlight();
    if (read && read->isPending()) {
        // A pending read is joined only if it began under the present epoch, as an older one may
        // lack the latest change. No second read is started beside it, so a keyring that hangs
        // holds one thread and not one for each refresh.
        if (secretRefreshFlightEpoch() != epoch) {
            setSecretListUnavailable(true);
            setSecretsError(secretTexts::priorReadStillWaiting);
            co_return;
        }
    } else {
        read = startNamesRead(secretStore());
        setSecretRefreshFlight(read);
        setSecretRefreshFlightEpoch(epoch);
    }

    QStringList names;
    std::exception_ptr failure;
    try {
        // The limit ends this wait but not the read, so a later refresh can still join it while it
        // is pending.
        auto waiting = read->value(secretWaitLimit(secretReadTimeoutNanoseconds()));
        names = co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        if (secretRefreshGeneration() != generation)
            co_return;
        setSecretListUnavailable(true);
        try {
            std::rethrow_exception(failure);
        } catch (const SecretReadWaitError &) {
            setSecretsError(secretTexts::listTooSlow);
        } catch (...) {
            setSecretsError(secretTexts::listFailed);
        }
        co_return;
    }
    if (secretRefreshGeneration() != generation)
        co_return;
    // Something changed during the read, so the names may predate it and are not published. The
    // names already shown stay, marked as unavailable.
    if (m_secretCache->getWithEpoch().epoch != epoch) {
        setSecretListUnavailable(true);
        setSecretsError(secretTexts::changedWhileReading);
        co_return;
    }
    setSecretNames(names);
    setSecretListUnavailable(false);
    setSecretListLoaded(true);
    if (m_secretsErrorRevision == errorRevision)
        setSecretsError(std::nullopt);
}

QCoro::Task<void> CorvelModel::changeSecretInKeyring(QString name, SecretMutationInProgress::Operation operation,
                                                     AppAction action, CommandOrigin origin, Uuid commandID,
                                                     std::function<QCoro::Task<void>()> change,
                                                     std::function<QString(std::exception_ptr)> failureText,
                                                     std::function<void()> afterChange)
{
    QPointer<CorvelModel> self(this);
    // There is no await between this test and the insert, so two changes of one name cannot both
    // pass. The second one throws here and leaves the shown error as it is.
    if (m_secretMutationsInFlight.contains(name))
        throw SecretMutationInProgress(name, operation);
    m_secretMutationsInFlight.insert(name);

    std::exception_ptr failure;
    try {
        auto changing = gated<void>(std::move(action), origin, commandID, std::move(change));
        co_await changing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The model ended during the wait. Its set of names in flight went with it, so there is
    // nothing to release.
    if (!self)
        co_return;
    if (failure) {
        setSecretsError(failureText(failure));
        // Released before the throw, or each later change of this name would be refused.
        m_secretMutationsInFlight.remove(name);
        std::rethrow_exception(failure);
    }
    // Comes before refreshSecrets, which notes the cache epoch as it starts: dropping the values
    // after that point could make the refresh take its own list for outdated.
    invalidateSecretValues();
    if (afterChange)
        afterChange();
    setSecretsError(std::nullopt);
    auto refreshing = refreshSecrets();
    co_await refreshing;
    // The name stays in flight until the list has been reloaded, so a second change of it is
    // refused during the refresh too.
    if (self)
        m_secretMutationsInFlight.remove(name);
}

namespace {

// One blocking keyring change on a thread of its own. A missing item stays
// what it is; any other failure becomes a storage failure with the detail.
QCoro::Task<void> runKeyringChange(std::function<void()> work, QString unavailable)
{
    auto running = startOnOwnThread<bool>([work] {
        work();
        return true;
    });
    try {
        co_await running;
    } catch (const SecretStoreError &e) {
        // removeSecret has its own wording for an item that is no longer there, so this kind has
        // to arrive unchanged.
        if (e.kind() == SecretStoreError::Kind::unknownSecret)
            throw;
        throw SecretStoreError::storageFailure(unavailable);
    } catch (...) {
        throw SecretStoreError::storageFailure(unavailable);
    }
}

} // namespace

QCoro::Task<void> CorvelModel::setSecret(QString name, QString value, CommandOrigin origin, Uuid commandID)
{
    // The trimmed name is used for the store, the in-flight set and the messages, so " KEY " and
    // "KEY" are one secret. The value is not trimmed: spaces around it are stored as given.
    const QString trimmed = text::trimmed(name);
    if (!SecretName::isValid(trimmed)) {
        setSecretsError(secretTexts::invalidName);
        throw SecretStoreError::invalidName(name);
    }
    if (value.isEmpty()) {
        setSecretsError(QStringLiteral("Refused empty value for \u201c") + trimmed + QStringLiteral("\u201d."));
        throw SecretStoreError::emptyValue(trimmed);
    }
    // Held by the closure below, so the value goes to the store that was set at the time of the
    // request, even if another one is assigned while the command waits.
    const SecretStoreRef store = secretStore();
    auto saving = changeSecretInKeyring(
            trimmed, SecretMutationInProgress::Operation::save, action::SetSecret{ trimmed }, origin, commandID,
            [store, trimmed, value] {
                return runKeyringChange([store, trimmed, value] { store->setValue(value, trimmed); },
                                        QStringLiteral("keyring write unavailable"));
            },
            [this, trimmed](std::exception_ptr failure) {
                // May use the model directly, because changeSecretInKeyring asks for this text
                // only after it has found the model still there.
                return secretAdmissionMessage(failure, QStringLiteral("save secret://") + trimmed)
                        .value_or(QStringLiteral("Could not save secret://") + trimmed
                                  + QStringLiteral(" in the keyring. Check access and try again."));
            },
            {});
    co_await saving;
}

QCoro::Task<void> CorvelModel::removeSecret(QString name, CommandOrigin origin, Uuid commandID)
{
    // The name is used as it stands, without the trimming and the validity check of setSecret, so
    // it must match the listed name exactly.
    const SecretStoreRef store = secretStore();
    auto removing = changeSecretInKeyring(
            name, SecretMutationInProgress::Operation::removal, action::RemoveSecret{ name }, origin, commandID,
            [store, name] {
                return runKeyringChange([store, name] { store->removeListed(name); },
                                        QStringLiteral("keyring removal unavailable"));
            },
            [this, name](std::exception_ptr failure) {
                // A refused command is worded first. For an error from the store this gives none,
                // and the code below then tells an item that is gone from one that could not be
                // removed.
                if (std::optional<QString> text = secretAdmissionMessage(failure, QStringLiteral("remove secret://") + name))
                    return *text;
                try {
                    std::rethrow_exception(failure);
                } catch (const SecretStoreError &e) {
                    if (e.kind() == SecretStoreError::Kind::unknownSecret)
                        return SecretReference::reference(name)
                                + QStringLiteral(" is no longer in the keyring. Refresh the list before trying again.");
                } catch (...) {
                }
                return QStringLiteral("Could not remove secret://") + name
                        + QStringLiteral(" from the keyring. It remains available until removal succeeds.");
            },
            [this, name] {
                // A removed secret leaves no stage behind.
                QStringList list = ephemeralStagedSecrets();
                list.removeAll(name);
                setEphemeralStagedSecrets(list);
                // The name leaves the list of every task, not just the current one; otherwise a
                // later turn in another chat would still try to share it.
                modifyStagedSecretsByTask([&](TaskSecretNames &all) {
                    for (QStringList &names : all)
                        names.removeAll(name);
                });
            });
    co_await removing;
}

// --- Staging for the next turn ---------------------------------------------------------

QCoro::Task<void> CorvelModel::stageSecretForTurn(QString name, CommandOrigin origin, Uuid commandID)
{
    QPointer<CorvelModel> self(this);
    // Fixed before any wait, so the secret is staged for the chat that was active at the request
    // even if the user opens another one meanwhile.
    const std::optional<QString> key = ensureActiveTaskKey();
    const SecretStoreRef store = secretStore();
    const quint64 epoch = m_secretCache->getWithEpoch().epoch;
    const auto epochChanged = [this, epoch] { return m_secretCache->getWithEpoch().epoch != epoch; };
    const auto changedError = [] {
        return SecretStoreError::storageFailure(QStringLiteral("secrets changed during keyring read"));
    };

    std::exception_ptr failure;
    try {
        auto staging = gated<void>(action::StageSecret{ name }, origin, commandID, [=, this]() -> QCoro::Task<void> {
            // Time may pass before the gate runs this body, so the epoch is compared here as well
            // as after the read.
            if (epochChanged())
                throw changedError();
            SecretNamesRead read = secretStageNamesFlight();
            if (read && read->isPending()) {
                // The sharing rule is that of refreshSecrets, but with a flight of its own, so a
                // list refresh and a staging do not wait on each other's read.
                if (secretStageNamesFlightEpoch() != epoch)
                    throw SecretStoreError::storageFailure(QStringLiteral("prior keyring read still finishing"));
            } else {
                read = startNamesRead(store);
                setSecretStageNamesFlight(read);
                setSecretStageNamesFlightEpoch(epoch);
            }
            QStringList names;
            try {
                auto waiting = read->value(secretWaitLimit(secretReadTimeoutNanoseconds()));
                names = co_await waiting;
            } catch (const SecretReadWaitError &) {
                throw SecretStoreError::storageFailure(QStringLiteral("keyring read timed out"));
            } catch (...) {
                throw SecretStoreError::storageFailure(QStringLiteral("keyring read unavailable"));
            }
            // epochChanged and the setters below use the model, so this test has to come first
            // after the wait.
            if (!self)
                throw SecretStoreError::storageFailure(QStringLiteral("keyring read unavailable"));
            if (epochChanged())
                throw changedError();
            // Only names are compared here. The value stays in the keyring until
            // consumeStagedSecrets reads it for the turn.
            if (!names.contains(name))
                throw SecretStoreError::unknownSecret(name);
            if (key) {
                const std::optional<Uuid> id = Uuid::parse(*key);
                // The chat may have been deleted during the read; the name would then be kept
                // under a key that belongs to no chat.
                if (!id || !conversationStore()->thread(*id))
                    throw SecretStoreError::storageFailure(QStringLiteral("original chat was deleted before staging"));
                modifyStagedSecretsByTask([&](TaskSecretNames &all) {
                    // This is a copy, empty for a task without staged names, so it has to be
                    // inserted again below. Staging a name twice leaves one entry.
                    QStringList list = all.value(*key);
                    if (!list.contains(name))
                        list.append(name);
                    all.insert(*key, list);
                });
            } else if (!ephemeralStagedSecrets().contains(name)) {
                setEphemeralStagedSecrets(ephemeralStagedSecrets() + QStringList{ name });
            }
        });
        co_await staging;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        setSecretsError(std::nullopt);
        co_return;
    }
    std::optional<QString> text = secretAdmissionMessage(failure, QStringLiteral("stage secret://") + name);
    if (!text)
        text = secretTexts::stagingFailure(failure, name);
    setSecretsError(text);
    std::rethrow_exception(failure);
}

// Reads the values first and takes the names off the stage only after all checks have passed, so a
// throw leaves these names staged. One value that cannot be read fails the whole call, while a
// secret that is gone from the keyring gets a line in the block that says so.
QCoro::Task<CorvelModel::StagedSecretBlock> CorvelModel::consumeStagedSecrets(std::optional<QString> taskKey,
                                                                             QStringList names)
{
    // Without names nothing is read and no consumption is recorded, so there is nothing to restore
    // later.
    if (names.isEmpty())
        co_return StagedSecretBlock{};
    QPointer<CorvelModel> self(this);
    const quint64 epoch = m_secretCache->getWithEpoch().epoch;
    // Identifies a request by epoch, task and names. Epoch 7, task T and the names A and B give
    // "7:T:" followed by A and B with a null character between them, which keeps them apart from a
    // single name AB.
    const QString readKey = QString::number(epoch) + u':' + taskKey.value_or(QString()) + u':' + names.join(QChar(0));
    const auto unavailable = [] { return LiveTurnError(LiveTurnError::Kind::redactionUnavailable); };

    StagedSecretsRead read = secretInjectionFlight();
    if (read && read->isPending()) {
        // A repeat of the same request joins the pending read. Any other request is refused, since
        // the pending values belong to a different list of names and would be matched to the wrong
        // ones.
        if (secretInjectionFlightKey() != readKey)
            throw unavailable();
    } else {
        read = std::make_shared<SecretBlockingRead<QList<StagedSecretRead>>>();
        setSecretInjectionFlight(read);
        setSecretInjectionFlightKey(readKey);
        const SecretStoreRef store = secretStore();
        runOnOwnThread([read, store, names, self] {
            QList<StagedSecretRead> reads;
            for (const QString &n : names) {
                try {
                    // Every name adds exactly one entry, also on failure, so reads[i] always
                    // belongs to names[i]. The code that builds the block depends on this.
                    reads.append({ StagedSecretRead::Kind::value, store->value(n) });
                } catch (const SecretStoreError &e) {
                    reads.append({ e.kind() == SecretStoreError::Kind::unknownSecret ? StagedSecretRead::Kind::missing
                                                                                     : StagedSecretRead::Kind::unavailable,
                                   QString() });
                } catch (...) {
                    reads.append({ StagedSecretRead::Kind::unavailable, QString() });
                }
            }
            read->finish(reads);
            // Posted to the application object because the model's fields belong to the main
            // thread, not to this one. Dropping the flight also releases the model's hold on the
            // secret values. The comparison leaves a newer flight in place.
            QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [read, self] {
                        if (self && self->secretInjectionFlight() == read) {
                            self->setSecretInjectionFlight({});
                            self->setSecretInjectionFlightKey(std::nullopt);
                        }
                    },
                    Qt::QueuedConnection);
        });
    }

    QList<StagedSecretRead> reads;
    try {
        auto waiting = read->value(secretWaitLimit(secretReadTimeoutNanoseconds()));
        reads = co_await waiting;
    } catch (...) {
        throw unavailable();
    }
    // An epoch that moved during the read means that the secrets may have changed, so the values
    // just read are not handed out.
    if (!self || m_secretCache->getWithEpoch().epoch != epoch)
        throw unavailable();
    // Compared with the stage as it is now: a name that was unstaged during the wait must not be
    // shared with the turn.
    const QStringList current = taskKey ? stagedSecretsByTask().value(*taskKey) : ephemeralStagedSecrets();
    for (const QString &n : names)
        if (!current.contains(n))
            throw unavailable();
    for (const StagedSecretRead &r : reads)
        if (r.kind == StagedSecretRead::Kind::unavailable)
            throw unavailable();

    if (taskKey) {
        modifyStagedSecretsByTask([&](TaskSecretNames &all) {
            QStringList list = all.value(*taskKey);
            // Only the names of this request go; one that was staged during the wait stays for the
            // next turn.
            list.removeIf([&](const QString &n) { return names.contains(n); });
            all.insert(*taskKey, list);
        });
    } else {
        QStringList list = ephemeralStagedSecrets();
        list.removeIf([&](const QString &n) { return names.contains(n); });
        setEphemeralStagedSecrets(list);
    }

    // Another program may have changed or added the value since the cached
    // pairs were read; the agent's replies are redacted with those pairs, so
    // a value shared now that they lack sends the next snapshot to the keyring.
    if (const std::optional<SecretPairs> cached = m_secretCache->getWithEpoch().pairs) {
        for (qsizetype i = 0; i < names.size() && i < reads.size(); ++i) {
            // Name and value are compared together, so a known value under another name counts as
            // lacking too. One such pair is enough, as the whole cache is dropped.
            if (reads[i].kind == StagedSecretRead::Kind::value && !cached->contains(NamedSecret{ names[i], reads[i].value })) {
                invalidateSecretValues();
                break;
            }
        }
    }

    QStringList lines{ stagedSecretsHeader };
    for (qsizetype i = 0; i < names.size() && i < reads.size(); ++i) {
        const QString reference = SecretReference::reference(names[i]);
        // Entries of the unavailable kind have thrown above, so whatever is not a value here is a
        // secret no longer in the keyring.
        lines.append(reads[i].kind == StagedSecretRead::Kind::value
                             ? reference + QStringLiteral(" = ") + reads[i].value
                             : reference + QStringLiteral(" is unavailable (removed after staging)."));
    }
    // The revision is read after the names were taken off, so it describes the stage as this call
    // left it. restoreUnsentStage compares against exactly that state.
    co_return StagedSecretBlock{ lines.join(u'\n'), StagedSecretConsumption{ taskKey, names, m_stagedSecretsRevision } };
}

void CorvelModel::restoreUnsentStage(const StagedSecretConsumption &consumed)
{
    // A different revision means that the stage was changed after the names were taken; that newer
    // state is kept and nothing is put back.
    if (consumed.revision != m_stagedSecretsRevision)
        return;
    const auto merged = [&](const QStringList &current) {
        // The returned names come first and duplicates are dropped: consumed A, B and current B, C
        // give A, B, C.
        QStringList list = consumed.names;
        for (const QString &n : current)
            if (!consumed.names.contains(n))
                list.append(n);
        return list;
    };
    if (consumed.taskKey) {
        const std::optional<Uuid> id = Uuid::parse(*consumed.taskKey);
        // A chat deleted in the meantime gets nothing back, as in stageSecretForTurn.
        if (!id || !conversationStore()->thread(*id))
            return;
        modifyStagedSecretsByTask([&](TaskSecretNames &all) { all.insert(*consumed.taskKey, merged(all.value(*consumed.taskKey))); });
        return;
    }
    // The ephemeral list is for a request without a chat. Once a chat is selected or active, the
    // names are not put back there.
    if (selectedID() || activeChatID())
        return;
    setEphemeralStagedSecrets(merged(ephemeralStagedSecrets()));
}

void CorvelModel::clearStagedSecrets()
{
    setStagedSecretNames({});
}

} // namespace corvel
