// Connecting the agent host on demand, adopting a new host generation, the
// host's posture arguments and the redaction of what the host reports.

#include "model/CorvelModel.h"

#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "model/VudavUserMessage.h"
#include "model/secrets/SecretRedactionSource.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QPointer>

namespace corvel {

namespace {

const QString kServeDisableSandbox = QStringLiteral("corvel.serveDisableSandbox");
const QString kServeSandboxNetwork = QStringLiteral("corvel.serveSandboxNetwork");
const QString kServeDisableShell = QStringLiteral("corvel.serveDisableShell");
const QString kServeDisableWrite = QStringLiteral("corvel.serveDisableWrite");
const QString kServeTrustWorkspace = QStringLiteral("corvel.serveTrustWorkspace");
const QString kServeMemoryOnly = QStringLiteral("corvel.serveMemoryOnly");
const QString kRuntimeMuseExecutable = QStringLiteral("corvel.museExecutable");

bool isSandboxNetworkValue(const QString &value)
{
    return value == QLatin1String("restricted") || value == QLatin1String("enabled") || value == QLatin1String("proxy-only");
}

// Runs the version gate in the background when the host goes live; its
// refusal matters only to the turn that runs it again. Bounded by the
// check's own timeout, so the model keeps it with its background work and
// lets it end before its members go.
QCoro::Task<void> verifyCLIQuietly(CorvelModel &model)
{
    try {
        auto verifying = model.verifyLiveCLI();
        co_await std::move(verifying);
    } catch (...) {
    }
}

void goLive(CorvelModel &model)
{
    if (model.chatNotice() == CorvelModel::connectionClosedNotice)
        model.setChatNotice(std::nullopt);
    // Another CLI may have been chosen in Settings, or the search may now
    // find another: the version line names the CLI the host runs, not the
    // one before it, whether that CLI was asked before or not.
    if (!model.recallLiveCLIVersionLine() || !model.cliVersionLine())
        model.startViewWork(verifyCLIQuietly(model));
    model.refreshMCPStartupReportFromLatestSession();
}

void recordModelList(CorvelModel &model, const ModelList &models)
{
    QStringList ids;
    for (const ModelEntry &entry : models.models)
        ids.append(entry.modelId);
    model.setRuntimeModelIDs(ids);
    model.setRuntimeModelEntries(models.models);
}

} // namespace

// --- Redaction -----------------------------------------------------------------

QString CorvelModel::redactedWithCachedSecrets(const QString &text) const
{
    // A source that keeps its secrets apart holds them itself; the model's
    // own pairs already carry the settings file's connector credentials.
    std::optional<QList<NamedSecret>> pairs;
    if (auto held = m_secretRedaction->heldSnapshotWithEpoch())
        pairs = held->pairs + settingsConnectorCredentials(mcpConnectors());
    else
        pairs = knownSecrets();
    if (!pairs)
        return keychainWithheldText;
    return SecretReference::redacted(text, *pairs);
}

QCoro::Task<QString> CorvelModel::redactedAfterReadingSecrets(QString text)
{
    // The saved values leave memory after a few idle minutes, on sleep and
    // on screen lock, so an empty memory says nothing about the keyring.
    const std::shared_ptr<SecretRedactionSource> secrets = m_secretRedaction;
    const QPointer<CorvelModel> self(this);
    auto reading = secrets->redactionSnapshotWithEpoch();
    co_await std::move(reading);
    if (!self)
        co_return keychainWithheldText;
    co_return redactedWithCachedSecrets(text);
}

QCoro::Task<bool> CorvelModel::reportTurnRefusal(QString prefix, QString reason, QString turnId, quint64 generation)
{
    const QPointer<CorvelModel> self(this);
    auto redacting = redactedAfterReadingSecrets(std::move(reason));
    const QString detail = co_await std::move(redacting);
    if (!self || liveTurnId() != turnId || runtimeGeneration() != generation)
        co_return false;
    setLiveTurnError(prefix + detail);
    co_return true;
}

QCoro::Task<std::optional<QList<NamedSecret>>> CorvelModel::redactionSnapshot()
{
    auto taking = m_secretRedaction->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await taking;
    if (!snapshot)
        co_return std::nullopt;
    co_return snapshot->pairs;
}

QCoro::Task<QString> CorvelModel::redactedWithSnapshot(QString text)
{
    auto snapshotTask = redactionSnapshot();
    const auto snapshot = co_await std::move(snapshotTask);
    if (!snapshot)
        co_return snapshotUnavailableText;
    co_return SecretReference::redacted(text, *snapshot);
}

// --- Connection on demand ------------------------------------------------------------

QCoro::Task<void> CorvelModel::refreshRuntimeModels()
{
    // A plan-mode switch is bringing up a host of the posture it switches
    // to: a connect now would join that host, end the switch, and leave the
    // mode being left over a host that does not match it. The switch's host
    // is the connection asked for.
    bool waitedForSwitch = false;
    while (planSwitching()) {
        waitedForSwitch = true;
        auto sleeping = m_realTimeSleeps->sleep(0.02);
        if (!co_await std::move(sleeping))
            co_return;
    }
    if (waitedForSwitch && runtimeConnected())
        co_return;
    setLastRuntimeActivity(m_clock->now());
    setRuntimeSuspendedForIdle(false);
    setRuntimeRefreshEpoch(runtimeRefreshEpoch() + 1);
    const qint64 epoch = runtimeRefreshEpoch();
    setRuntimeConnecting(true);
    const std::shared_ptr<RuntimeService> service = runtime();

    std::exception_ptr failure;
    try {
        if (const auto directory = storeDirectory()) {
            const QFuture<QList<pid_t>> reaping = service->configureHostRegistry(*directory);
            co_await reaping;
            if (runtimeRefreshEpoch() != epoch)
                co_return;
        }
        auto gate = requireMCPReadyForInstalledRuntime();
        co_await std::move(gate);
        if (runtimeRefreshEpoch() != epoch)
            co_return;

        std::optional<QString> executable;
        if (const auto stored = m_preferences->string(kRuntimeMuseExecutable); stored && !stored->isEmpty())
            executable = stored;
        if (m_runtimeHostExecutable)
            executable = m_runtimeHostExecutable;
        const QStringList arguments =
                m_runtimeHostArguments ? *m_runtimeHostArguments : planArguments(serveHostArguments(), planMode());
        const QFuture<ModelList> connecting = service->connect(executable, arguments, std::nullopt, serveHostEnvironment());
        const ModelList models = co_await connecting;
        if (runtimeRefreshEpoch() != epoch)
            co_return;

        recordModelList(*this, models);
        setRuntimeConnected(true);
        setLastRuntimeActivity(m_clock->now());
        setRuntimeError(std::nullopt);
        goLive(*this);
        // Restricted is what the host in use runs with: a joined host keeps
        // the arguments it was launched with, whatever the settings say now.
        const std::optional<QStringList> running = service->runningHostArguments();
        setHostRestricted(restrictsHost(running ? *running : arguments));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (runtimeRefreshEpoch() != epoch)
            co_return;
        setRuntimeConnected(false);
        setRuntimeModelIDs({});
        setRuntimeModelEntries({});
        // A host that fails before anything has read the saved values would
        // otherwise hide its reason behind a keyring that is in fact at hand.
        const QPointer<CorvelModel> self(this);
        auto redacting = redactedAfterReadingSecrets(VudavUserMessage::textualForm(failure));
        const QString reason = co_await std::move(redacting);
        if (!self || runtimeRefreshEpoch() != epoch)
            co_return;
        setRuntimeError(reason);
        setRuntimeConnecting(false);
        co_return;
    }

    auto adopting = adoptReconnectedRuntime(true, epoch);
    co_await std::move(adopting);
    if (runtimeRefreshEpoch() != epoch)
        co_return;
    // The idle host is watched as a turn's host is: its death is noticed
    // when it happens, not by the next message written into a closed pipe.
    auto watching = ensureLiveFeed();
    co_await std::move(watching);
    if (runtimeRefreshEpoch() == epoch)
        setRuntimeConnecting(false);
}

void CorvelModel::markRuntimeLive(const ModelList &models)
{
    recordModelList(*this, models);
    setRuntimeConnected(true);
    setRuntimeError(std::nullopt);
    goLive(*this);
}

namespace {

// Gives the activity rows, anchors and durations of an earlier host's turns
// keys of their own, so a new host that numbers its turns and items as that
// one did starts from nothing: none of its steps is taken for an old one, and
// each settled reply keeps its own steps. A wire id holds no NUL, so a
// retired key never meets a new host's id.
void retireEarlierHostTurnKeys(CorvelModel &model, quint64 host)
{
    const QString mark = QStringLiteral("retired") + QChar(0);
    const QString prefix = mark + QString::number(host) + QChar(0);
    const auto retired = [&](const QString &key) { return key.startsWith(mark) ? key : prefix + key; };
    if (!model.thoughtRows().isEmpty())
        model.modifyThoughtRows([&](ThoughtRowList &rows) {
            for (ThoughtRow &row : rows) {
                row.id = retired(row.id);
                row.turnId = retired(row.turnId);
            }
        });
    if (!model.turnActivityAnchors().isEmpty()) {
        TextToUuid anchors;
        for (auto it = model.turnActivityAnchors().begin(); it != model.turnActivityAnchors().end(); ++it)
            anchors.insert(retired(it.key()), it.value());
        model.setTurnActivityAnchors(anchors);
    }
    if (!model.turnDurations().isEmpty()) {
        TextToInt durations;
        for (auto it = model.turnDurations().begin(); it != model.turnDurations().end(); ++it)
            durations.insert(retired(it.key()), it.value());
        model.setTurnDurations(durations);
    }
}

} // namespace

QCoro::Task<bool> CorvelModel::adoptReconnectedRuntime(bool resumingVisibleChat, std::optional<qint64> expectedRefreshEpoch)
{
    const quint64 generation = runtime()->currentGeneration();
    if (expectedRefreshEpoch && runtimeRefreshEpoch() != *expectedRefreshEpoch)
        co_return false;
    const bool newHost = generation != adoptedHostGeneration();
    if (newHost) {
        // A host's turn and item ids name its own work only, and a new host
        // may number its work as the last one did: what was settled, lost or
        // shown under the old ids must not swallow the new host's events.
        retireEarlierHostTurnKeys(*this, adoptedHostGeneration());
        m_recentlySettledTurnIDs.clear();
        m_settledItemTurns.clear();
        // A turn start in flight still words its failure by the turn it lost.
        if (!liveTurnStarting())
            setLastFeedLostTurnId(std::nullopt);
        setAdoptedHostGeneration(generation);
    }
    if (runtimeGeneration() != generation)
        setRuntimeGeneration(generation);
    if (!newHost)
        co_return false;

    // Bindings, resolutions in flight and applied preferences all belong to
    // the old host; the tasks in flight are dropped, not cancelled.
    setTaskSessions({});
    setTaskSessionsGeneration(generation);
    setLiveSessionTasks({});
    setLiveSessionTaskGenerations({});
    setAppliedSessionPrefs({});
    // A shutdown overtaken by this connect leaves the old host's requests
    // and agents to it, so they go here, before the new host's first event.
    dropHostRequestsAndAgents();
    if (resumingVisibleChat) {
        auto resuming = resumeVisibleSessionAfterReconnect();
        co_await std::move(resuming);
    }
    co_return true;
}

QCoro::Task<void> CorvelModel::resumeVisibleSessionAfterReconnect()
{
    const LiveTurnContext context = captureLiveTurnContext(false);
    if (!context.threadID || !context.root)
        co_return;
    const auto thread = m_stores.conversationStore->thread(*context.threadID);
    if (!thread || !thread->sessionId || !thread->sessionRoot || *thread->sessionRoot != *context.root)
        co_return;
    const QString sessionId = *thread->sessionId;
    const quint64 generation = runtimeGeneration();
    if (sessionLoadedForOtherTask(sessionId, context.sessionKey))
        co_return;

    ServeSession session;
    try {
        const QFuture<ServeSession> resuming = runtime()->resumeSession(sessionId);
        session = co_await resuming;
    } catch (...) {
        co_return; // the chat's next turn resolves its session the ordinary way
    }
    // A session resumed on a host that has since been replaced is not this
    // host's, and one another chat was given meanwhile is that chat's.
    if (runtimeGeneration() != generation || sessionLoadedForOtherTask(sessionId, context.sessionKey))
        co_return;
    if (session.turnCount && *session.turnCount == 0) {
        try {
            m_stores.conversationStore->clearThreadSession(sessionId);
        } catch (...) {
        }
        co_return;
    }
    noteLoadedTaskSession(sessionId, context.sessionKey);
    auto applying = applySessionPrefs(sessionId, context.approval, context.effort);
    co_await std::move(applying);
}

// --- Host posture ----------------------------------------------------------------------

QStringList CorvelModel::serveArguments(const std::optional<QString> &sandboxNetwork, bool trustWorkspace, bool memoryOnly,
                                        bool disableShell, bool disableWrite, bool disableSandbox)
{
    QStringList arguments{ QStringLiteral("serve") };
    if (disableSandbox) {
        arguments.append(QStringLiteral("--disable-sandbox"));
    } else if (sandboxNetwork && isSandboxNetworkValue(*sandboxNetwork)) {
        arguments.append(QStringLiteral("--sandbox-network"));
        arguments.append(*sandboxNetwork);
    }
    if (disableShell)
        arguments.append(planFlagDisableShell);
    if (disableWrite)
        arguments.append(planFlagDisableWrite);
    if (trustWorkspace)
        arguments.append(QStringLiteral("--trust-workspace"));
    if (memoryOnly)
        arguments.append(QStringLiteral("--no-session-log"));
    return arguments;
}

QStringList CorvelModel::serveHostArguments() const
{
    const auto network = serveSandboxNetwork();
    const bool trust = serveTrustWorkspace();
    const bool memoryOnly = serveMemoryOnlySessions();
    const bool disableShell = serveDisableShell();
    const bool disableWrite = serveDisableWrite();
    const bool disableSandbox = serveDisableSandbox();
    return serveArguments(network, trust, memoryOnly, disableShell, disableWrite, disableSandbox);
}

QStringList CorvelModel::planArguments(const QStringList &base, bool restricted) const
{
    QStringList arguments = base;
    if (!restricted)
        return arguments;
    for (const QString &flag : { planFlagDisableWrite, planFlagDisableShell })
        if (!arguments.contains(flag))
            arguments.append(flag);
    return arguments;
}

bool CorvelModel::serveDisableSandbox() const { return m_preferences->boolValue(kServeDisableSandbox); }
void CorvelModel::setServeDisableSandbox(bool value) { m_preferences->setBool(kServeDisableSandbox, value); }
bool CorvelModel::serveDisableShell() const { return m_preferences->boolValue(kServeDisableShell); }
void CorvelModel::setServeDisableShell(bool value) { m_preferences->setBool(kServeDisableShell, value); }
bool CorvelModel::serveDisableWrite() const { return m_preferences->boolValue(kServeDisableWrite); }
void CorvelModel::setServeDisableWrite(bool value) { m_preferences->setBool(kServeDisableWrite, value); }
bool CorvelModel::serveTrustWorkspace() const { return m_preferences->boolValue(kServeTrustWorkspace); }
void CorvelModel::setServeTrustWorkspace(bool value) { m_preferences->setBool(kServeTrustWorkspace, value); }
bool CorvelModel::serveMemoryOnlySessions() const { return m_preferences->boolValue(kServeMemoryOnly); }
void CorvelModel::setServeMemoryOnlySessions(bool value) { m_preferences->setBool(kServeMemoryOnly, value); }

std::optional<QString> CorvelModel::serveSandboxNetwork() const
{
    const auto stored = m_preferences->string(kServeSandboxNetwork);
    if (stored && isSandboxNetworkValue(*stored))
        return stored;
    return std::nullopt;
}

void CorvelModel::setServeSandboxNetwork(const std::optional<QString> &value)
{
    if (value && isSandboxNetworkValue(*value))
        m_preferences->setString(kServeSandboxNetwork, *value);
    else
        m_preferences->remove(kServeSandboxNetwork);
}

} // namespace corvel
