/*
 * Checks, changes and applies the connectors kept in the settings file and the keyring, and
 * restarts the agent host so that changes take effect. A change opens a frame that refuses rival
 * changes, passes the gate, does its file and keyring work on a separate thread, then runs the
 * connector check and hands over to the apply step. The check compares its snapshot with the
 * current settings before publishing it to the model. Coroutines hold a QPointer to the model and
 * test it after waits, since the model can close while they are suspended.
 */
#include "model/CorvelModelGate.h"

#include "agent/MCPAuthError.h"
#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/mcp/MCPConnectorStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/records/Plural.h"
#include "core/secrets/SecretValueCache.h"
#include "model/CorvelModel.h"
#include "model/FutureWithin.h"

#include "core/util/SerialExecutor.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QPromise>
#include <QtCore/QTimer>

#include <thread>

namespace corvel {

namespace {

// finishMCPMutation recognises this notice by its opening words, "Saving connector;", so a new
// wording here has to be matched there or the notice would outlive the change.
const QString mcpSavingNotice = QStringLiteral("Saving connector; waiting for keyring access if prompted\u2026");

// The settings file keeps one entry per name: an add over a listed one
// would replace that connector and drop its saved credentials.
void refuseListedName(const QList<MCPConnector> &listed, const QString &id, MCPConnectorError::Kind kind)
{
    for (const MCPConnector &c : listed) {
        if (c.id == id)
            throw MCPConnectorError(kind, id);
    }
}

} // namespace

// --- Check and readiness ------------------------------------------------------------

QString CorvelModel::mcpBridgeExecutable() const
{
    // An override wins over the application's own path; the fixed path is used only when Qt
    // reports no path at all.
    if (const auto override = mcpBridgeExecutableOverride())
        return *override;
    const QString own = QCoreApplication::applicationFilePath();
    return own.isEmpty() ? QStringLiteral("/usr/bin/Corvel") : own;
}

// One check runs at a time. A call made while a worker is still out starts no second one but waits
// for the same future, and that includes a retry after a timeout. The outcome is left in the
// model's properties: the migration-failed flag stays true from the start of a check until a
// snapshot that matches the current settings says otherwise.
QCoro::Task<void> CorvelModel::refreshMCP(bool allowDuringMutation)
{
    QPointer<CorvelModel> self(this);
    // The check that belongs to a change runs inside that change's own open frame, so it passes
    // true; with false it would be turned away here.
    if (!allowDuringMutation && mcpMutationInProgress()) {
        setMcpMigrationFailed(true);
        setMcpError(QStringLiteral("A connector change is still in progress. Finish it before checking credentials."));
        co_return;
    }
    if (!m_mcpRefreshTask) {
        setMcpMigrationFailed(true);
        setMcpVerifiedTokenIDs({});
        setMcpError(std::nullopt);
        setMcpNotice(QStringLiteral("Checking connector credentials in the keyring\u2026"));
        setMcpRefreshOperationID(Uuid::create());
        setMcpRefreshStartedCredentialEpoch(mcpCredentialEpoch());
        setMcpRefreshStartedSettingsPath(mcpSettingsPath());
        // The worker is built here and copied into the thread's function, which therefore captures
        // values and not the model.
        const MCPRefreshWorker worker{ mcpSettingsPath(), mcpKeyStore(), mcpBridgeExecutable() };
        m_mcpRefreshTask = startOnOwnThread<MCPRefreshSnapshot>([worker] { return worker.run(); });
    }
    if (!m_mcpRefreshTask || !mcpRefreshOperationID())
        co_return;
    // The future and the start values are copied before the wait, because the members can be reset
    // or belong to a newer check by the time this resumes. The epoch and path are those of the
    // check's start, not of this call, so a caller that joins late still compares against what the
    // worker was given.
    const QFuture<MCPRefreshSnapshot> task = *m_mcpRefreshTask;
    const Uuid operationID = *mcpRefreshOperationID();
    const quint64 startedEpoch = mcpRefreshStartedCredentialEpoch();
    const OptText startedPath = mcpRefreshStartedSettingsPath();
    const int timeout = mcpRefreshTimeoutSeconds();

    auto waiting = awaitFutureWithin(task, std::chrono::seconds(timeout));
    const bool finished = co_await std::move(waiting);
    // When two callers wait for one check, the first to resume publishes the result and clears the
    // id with no further wait in between. The second then finds a different id and leaves, with
    // the flags already settled for it to read.
    if (!self || self->mcpRefreshOperationID() != operationID)
        co_return;
    // A timeout ends only this wait. The task and its id are kept, so the next call picks up the
    // same worker, and beginMCPMutation goes on refusing changes until a call has collected the
    // result.
    if (!finished) {
        setMcpMigrationFailed(true);
        setMcpError(QStringLiteral("Connector check is waiting for keyring access. Approve the keyring prompt, then "
                                   "choose Retry connector check. Muse remains offline until the check finishes."));
        setMcpNotice(std::nullopt);
        co_return;
    }
    const MCPRefreshSnapshot snapshot = task.result();
    m_mcpRefreshTask.reset();
    setMcpRefreshOperationID(std::nullopt);
    setMcpRefreshStartedSettingsPath(std::nullopt);

    // A result is dropped if the credential epoch or the settings path moved after the start. With
    // a check begun at epoch 4 and the epoch now 5, the verified ids describe keys that may have
    // been replaced, so they are emptied.
    if (mcpCredentialEpoch() != startedEpoch || OptText(mcpSettingsPath()) != startedPath) {
        setMcpMigrationFailed(true);
        setMcpVerifiedTokenIDs({});
        setMcpError(QStringLiteral("Connector credentials changed during the keyring check. Retry connector check before "
                                   "connecting Muse."));
        setMcpNotice(std::nullopt);
        co_return;
    }
    MCPConnectorList now;
    try {
        // The settings are read once more, since the file can be edited from outside the
        // application while the keyring prompt is open. If they cannot be read, the lists are
        // emptied too, so that the model does not go on showing connectors it could not confirm.
        now = MCPConnectorStore(mcpSettingsPath()).connectors().connectors;
    } catch (...) {
        setMcpMigrationFailed(true);
        setMcpConnectors({});
        setMcpSkipped({});
        setMcpVerifiedTokenIDs({});
        setMcpError(QStringLiteral("Connectors unreadable. Check the Muse settings file, then retry connector check."));
        setMcpNotice(std::nullopt);
        co_return;
    }
    if (now != snapshot.connectors) {
        setMcpMigrationFailed(true);
        setMcpVerifiedTokenIDs({});
        setMcpError(QStringLiteral("Connector settings changed during the keyring check. Retry connector check before "
                                   "connecting Muse."));
        setMcpNotice(std::nullopt);
        co_return;
    }
    // From here the snapshot is known to match the settings just read. It can still carry a
    // failure of its own, which is why the flag and the error are taken from it and not simply
    // cleared.
    setMcpConnectors(snapshot.connectors);
    setMcpSkipped(snapshot.skippedIDs);
    setMcpMigrationFailed(snapshot.migrationFailed);
    setMcpVerifiedTokenIDs(snapshot.verifiedTokenIDs);
    setMcpError(snapshot.error);
    if (!snapshot.repairedIDs.isEmpty())
        setMcpNotice(QStringLiteral("Fixed a duplicate definition for ") + snapshot.repairedIDs.join(QStringLiteral(", "))
                     + QStringLiteral(" in the Dora VEZ's settings.json."));
    else
        setMcpNotice(std::nullopt);
    // A changed list of bridges already dropped the cached values; a repair
    // may have kept another definition's credential under the same name.
    if (!snapshot.repairedIDs.isEmpty())
        invalidateSecretValues();
}

QCoro::Task<void> CorvelModel::requireMCPReadyForInstalledRuntime()
{
    // On Linux every process that builds this model is the application
    // itself, so the check always runs.
    auto refreshing = refreshMCP(false);
    // The problems refreshMCP handles, a timeout among them, come back as a flag and a message.
    // The flag is turned into an exception here so that the caller's start stops.
    co_await std::move(refreshing);
    if (mcpMigrationFailed())
        throw MCPConnectorError(MCPConnectorError::Kind::keyMigrationRequired);
}

bool CorvelModel::connectorHasToken(const QString &id) const
{
    for (const MCPConnector &c : mcpConnectors()) {
        if (c.id != id)
            continue;
        // A bridge connector has its key in the keyring, so the answer is whether the last
        // published check verified it. For the others the header in the settings is looked at, and
        // its value is not tested. An unknown id gives false.
        if (c.isCorvelKeychainBridge())
            return mcpVerifiedTokenIDs().contains(id);
        return c.headers && c.headers->contains(QStringLiteral("Authorization"));
    }
    return false;
}

// --- Presets and lists ---------------------------------------------------------------

MCPConnectorList CorvelModel::connectors(MCPPreset preset) const
{
    MCPConnectorList result;
    const QString raw = MCPPresets::rawValue(preset);
    for (const MCPConnector &c : mcpConnectors()) {
        if (c.presetService() == raw)
            result.append(c);
    }
    // Connectors without an account come first, then the order is by id. With ids b and a that
    // have accounts and z that has none, the result is z, a, b.
    std::stable_sort(result.begin(), result.end(), [](const MCPConnector &a, const MCPConnector &b) {
        const bool aFirst = !a.account().has_value();
        const bool bFirst = !b.account().has_value();
        if (aFirst != bFirst)
            return aFirst;
        return a.id < b.id;
    });
    return result;
}

MCPConnectorList CorvelModel::customConnectors() const
{
    MCPConnectorList result;
    for (const MCPConnector &c : mcpConnectors()) {
        if (!c.presetService())
            result.append(c);
    }
    return result;
}

// --- The change frame ------------------------------------------------------------------

Uuid CorvelModel::beginMCPMutation()
{
    // Nothing has been touched yet when this throws, so a refused caller has no frame to close.
    // The apply step counts as busy too, because the host restart it waits for belongs to the
    // change before.
    if (m_mcpRefreshTask || mcpMutationInProgress() || mcpApplyInProgress())
        throw MCPBusyError();
    setMcpMutationInProgress(true);
    const Uuid operationID = Uuid::create();
    setMcpMutationOperationID(operationID);
    setMcpNotice(mcpSavingNotice);
    QPointer<CorvelModel> self(this);
    // The timer only reports; the change goes on waiting. It compares the operation id because it
    // is not cancelled when a change ends: a timer left from an earlier change finds another id,
    // or none, and stays silent. With the model as context object it does not fire after the model
    // is gone.
    QTimer::singleShot(std::chrono::seconds(10), this, [self, operationID] {
        if (self && self->mcpMutationOperationID() == operationID)
            self->setMcpError(QStringLiteral("The connector change is still waiting for keyring access. Approve the "
                                             "prompt to finish saving; no retry has been started."));
    });
    return operationID;
}

void CorvelModel::finishMCPMutation(const Uuid &operationID)
{
    // An id that is no longer the open one is ignored, so closing a frame twice does nothing and a
    // late call cannot close a frame opened by someone else.
    if (mcpMutationOperationID() != operationID)
        return;
    setMcpMutationInProgress(false);
    setMcpMutationOperationID(std::nullopt);
    // Only the saving notice is taken down. Another text set meanwhile, such as the check's note
    // about a repaired definition, stays on show.
    if (mcpNotice() && mcpNotice()->startsWith(QStringLiteral("Saving connector;")))
        setMcpNotice(std::nullopt);
}

MCPMutationWorker CorvelModel::makeMCPMutationWorker() const
{
    return MCPMutationWorker{ mcpSettingsPath(), mcpKeyStore(), mcpBridgeExecutable() };
}

void CorvelModel::clearSecretCacheForCredentialChange()
{
    invalidateSecretValues();
}

// The common path of every connector change: frame, gated work, new epoch, check, follow-up,
// apply. Given an already opened frame it takes that over and closes it; otherwise it opens its
// own. If the gated work throws, the frame is closed, the later steps are skipped and the caller
// gets the exception. The returned text is the warning the work itself produced, if any.
QCoro::Task<std::optional<QString>>
CorvelModel::runMCPChange(AppAction action, CommandOrigin origin, Uuid commandID,
                          std::function<std::optional<QString>(const MCPMutationWorker &)> work,
                          std::function<void()> followUp, bool clearsCredentials, std::optional<Uuid> openedFrame)
{
    QPointer<CorvelModel> self(this);
    const Uuid operationID = openedFrame ? *openedFrame : beginMCPMutation();
    const MCPMutationWorker worker = makeMCPMutationWorker();
    std::optional<QString> warning;
    try {
        auto pending = gated<std::optional<QString>>(
                std::move(action), origin, commandID, [worker, work]() -> QCoro::Task<std::optional<QString>> {
                    // The work runs on its own thread because a keyring prompt can block for as
                    // long as the person leaves it open; the coroutine just waits for the future.
                    QFuture<std::optional<QString>> running =
                            startOnOwnThread<std::optional<QString>>([worker, work] { return work(worker); });
                    co_return co_await running;
                });
        warning = co_await pending;
    } catch (...) {
        if (self)
            finishMCPMutation(operationID);
        throw;
    }
    if (!self)
        co_return warning;
    // The epoch goes up before the check starts. The check then records the new value, say 5 after
    // 4, and finds 5 again at its end; raised later, the change would make its own check look
    // outdated.
    setMcpCredentialEpoch(mcpCredentialEpoch() + 1);
    // Every change that passed the gate may have moved a credential: the
    // redaction pairs are read afresh even when the check below ends early.
    if (clearsCredentials)
        clearSecretCacheForCredentialChange();
    auto checking = refreshMCP(true);
    co_await std::move(checking);
    if (!self)
        co_return warning;
    // The follow-up comes after the check, which replaces the verified ids and would overwrite an
    // earlier adjustment. It runs while the frame is still open, and only if the model still
    // exists, so it may use a captured model pointer.
    if (followUp)
        followUp();
    // The frame is closed first, because applyMCPToRuntime only postpones itself while a change is
    // open. The apply flag is set in the same step, with no wait between, so no other change can
    // slip in before the restart.
    finishMCPMutation(operationID);
    setMcpApplyInProgress(true);
    // Passing true lets this call through the test of the apply flag that was set just above; an
    // unadmitted call would return at once.
    auto applying = applyMCPToRuntime(true);
    co_await std::move(applying);
    if (!self)
        co_return warning;
    setMcpApplyInProgress(false);
    finishMCPMutation(operationID);
    co_return warning;
}

// --- Changes --------------------------------------------------------------------------

QCoro::Task<void> CorvelModel::addPreset(MCPPreset preset, std::optional<QString> account, CommandOrigin origin,
                                         Uuid commandID)
{
    const MCPConnector connector = MCPPresets::connector(preset, account);
    // addConnector makes the same test, but asking here first reports a taken preset name as a
    // duplicate account and not as a duplicate connector.
    refuseListedName(mcpConnectors(), connector.id, MCPConnectorError::Kind::duplicateAccount);
    auto adding = addConnector(connector, origin, commandID);
    co_await std::move(adding);
}

QCoro::Task<void> CorvelModel::addConnector(MCPConnector connector, CommandOrigin origin, Uuid commandID)
{
    // The comparison is with the list the model holds, not with a fresh read of the settings file,
    // and it comes before a frame is opened.
    refuseListedName(mcpConnectors(), connector.id, MCPConnectorError::Kind::duplicateConnector);
    auto change = runMCPChange(
            action::AddMCPConnector{ connector.id }, origin, commandID,
            [connector](const MCPMutationWorker &worker) -> std::optional<QString> {
                worker.add(connector);
                return std::nullopt;
            },
            {}, true, std::nullopt);
    co_await std::move(change);
}

QCoro::Task<void> CorvelModel::saveEditedCustomConnector(MCPConnector connector, CommandOrigin origin, Uuid commandID)
{
    // This goes through the gate as the same action as an addition, but without the test for a
    // listed name, since an edited connector is expected to be listed already.
    auto change = runMCPChange(
            action::AddMCPConnector{ connector.id }, origin, commandID,
            [connector](const MCPMutationWorker &worker) -> std::optional<QString> {
                worker.saveEdited(connector);
                return std::nullopt;
            },
            {}, true, std::nullopt);
    co_await std::move(change);
}

QCoro::Task<void> CorvelModel::setConnectorEnabled(QString id, bool enabled, CommandOrigin origin, Uuid commandID)
{
    // Whether the key was verified is noted before the change; the frame is
    // opened in the same main-thread step.
    auto wasVerified = std::make_shared<bool>(mcpVerifiedTokenIDs().contains(id));
    auto change = runMCPChange(
            action::SetMCPConnectorEnabled{ id, enabled }, origin, commandID,
            [id, enabled](const MCPMutationWorker &worker) -> std::optional<QString> {
                worker.setEnabled(id, enabled);
                return std::nullopt;
            },
            [this, id, enabled, wasVerified] {
                // The check has just replaced the verified ids. If a bridge was switched off whose
                // key had been verified before, its id is put back, so connectorHasToken still
                // answers true for it. This is left out when the check failed, because its emptied
                // set must stay empty, and when the reloaded list does not show the connector as
                // off.
                if (enabled || !*wasVerified || mcpMigrationFailed())
                    return;
                for (const MCPConnector &c : mcpConnectors()) {
                    if (c.id == id && c.isCorvelKeychainBridge() && !c.enabled) {
                        modifyMcpVerifiedTokenIDs([&id](TextSet &ids) { ids.insert(id); });
                        break;
                    }
                }
            },
            true, std::nullopt);
    co_await std::move(change);
}

QCoro::Task<void> CorvelModel::setConnectorToken(QString id, std::optional<QString> token, CommandOrigin origin,
                                                 Uuid commandID)
{
    std::optional<QString> key;
    if (token) {
        QString trimmed = token->trimmed();
        // The prefix is looked for before the end is trimmed, so "Bearer " and
        // blanks alone clear the key instead of leaving the word as a key.
        qsizetype start = 0;
        while (start < token->size() && token->at(start).isSpace())
            ++start;
        const QString leading = token->mid(start);
        // The prefix is 7 characters long, blank included, in any letter case. From "  Bearer
        // abcdefgh " the two leading blanks are skipped, mid(7) leaves "abcdefgh " and trimming
        // gives "abcdefgh". A token without the prefix keeps the plainly trimmed text.
        if (leading.startsWith(QStringLiteral("bearer "), Qt::CaseInsensitive))
            trimmed = leading.mid(7).trimmed();
        if (!trimmed.isEmpty())
            key = trimmed;
    }
    // The key is judged before runMCPChange opens a frame, so a rejected one changes nothing. A
    // missing or blank token skips the rules and is passed on as no key.
    if (key) {
        if (MCPKeyRules::hasControlCharacter(*key))
            throw MCPConnectorError(MCPConnectorError::Kind::invalidToken);
        // A perceived length of 8 is accepted and 7 is refused; it is measured on the key without
        // its prefix and outer blanks.
        if (MCPKeyRules::perceivedLength(*key) < 8)
            throw MCPConnectorError(MCPConnectorError::Kind::shortToken);
    }
    auto change = runMCPChange(
            action::SetMCPConnectorToken{ id }, origin, commandID,
            [id, key](const MCPMutationWorker &worker) -> std::optional<QString> {
                worker.setToken(id, key);
                return std::nullopt;
            },
            {}, true, std::nullopt);
    co_await std::move(change);
}

QCoro::Task<void> CorvelModel::removeConnector(QString id, CommandOrigin origin, Uuid commandID, bool revokeOAuth,
                                               std::optional<QString> museExecutable)
{
    QPointer<CorvelModel> self(this);
    // The frame is opened before the sign-out and later handed to runMCPChange, so that signing
    // out and removing form one change and no other can start between them.
    const Uuid operationID = beginMCPMutation();
    if (mcpAuthRunning().contains(id)) {
        finishMCPMutation(operationID);
        throw MCPBusyError();
    }
    if (revokeOAuth) {
        // The sign-out is attempted only for a listed connector that may hold a sign-in; for the
        // others the removal goes straight on.
        bool mayHold = false;
        for (const MCPConnector &c : mcpConnectors())
            mayHold = mayHold || (c.id == id && c.mayHaveMuseOAuth());
        if (mayHold) {
            auto signingOut = runMCPAuth(QStringLiteral("logout"), id, origin, Uuid::create(), museExecutable, false);
            const MCPAuthOutcome outcome = co_await std::move(signingOut);
            if (!self)
                co_return;
            // Any outcome other than confirmed stops the removal. The connector stays listed, so
            // the sign-out can be tried again while its definition still exists.
            if (outcome != MCPAuthOutcome::confirmed) {
                finishMCPMutation(operationID);
                throw MCPOAuthRevokeFailed();
            }
        }
    }
    // Asked after the sign-out, which can take long enough for the person to quit in the meantime.
    if (isQuitting()) {
        finishMCPMutation(operationID);
        throw MCPAuthError::cancelled();
    }
    auto change = runMCPChange(
            action::RemoveMCPConnector{ id }, origin, commandID,
            [id](const MCPMutationWorker &worker) { return worker.remove(id); },
            [this, id] {
                modifyMcpAuthNote([&id](TextMap &notes) { notes.remove(id); });
                // Saved for the server of this connector: one added later
                // under the same name is another server's.
                setOAuthClientID(std::nullopt, id);
            },
            true, operationID);
    const std::optional<QString> warning = co_await std::move(change);
    // The warning is shown last because the check inside the change sets the error text from its
    // own snapshot and would have replaced it.
    if (self && warning)
        setMcpError(warning);
}

QCoro::Task<QStringList> CorvelModel::disableAllConnectors(CommandOrigin origin)
{
    QPointer<CorvelModel> self(this);
    // The enabled connectors are copied first: each switch-off runs a check that replaces the
    // model's list, which must not happen under a running loop.
    MCPConnectorList enabled;
    for (const MCPConnector &c : mcpConnectors()) {
        if (c.enabled)
            enabled.append(c);
    }
    QStringList names;
    // They are switched off one after another, since beginMCPMutation refuses overlapping changes.
    // A failure does not stop the rest: with A, B and C where B throws, the names returned are A
    // and C.
    for (const MCPConnector &c : enabled) {
        try {
            auto turningOff = setConnectorEnabled(c.id, false, origin, Uuid::create());
            co_await std::move(turningOff);
            names.append(c.displayName());
        } catch (...) {
            if (!self)
                co_return names;
            setMcpError(QStringLiteral("Could not turn off ") + c.displayName() + QStringLiteral(": ")
                        + VudavUserMessage::describe(std::current_exception()));
        }
        if (!self)
            co_return names;
    }
    // Set after the loop, this replaces the notices the single changes left behind. If none could
    // be turned off, those are kept.
    if (!names.isEmpty())
        setMcpNotice(QStringLiteral("Turned off ") + Plural::count(names.size(), QStringLiteral("connector"))
                     + QStringLiteral(" (") + names.join(QStringLiteral(", "))
                     + QStringLiteral("). Live turns should work again. Nothing was deleted \u2014 turn them back on "
                                      "here when the configuration is fixed."));
    co_return names;
}

// --- Applying to the agent host ---------------------------------------------------------

void CorvelModel::invalidateMCPStartupReport()
{
    setMcpStartupReportGeneration(mcpStartupReportGeneration() + 1);
    setMcpStartupReportMayLoadLatest(false);
    // Sessions bound to chats, task sessions and the live turn's session all predate the change,
    // so they are gathered as the ones to ignore for the startup report.
    TextSet ignored = conversationStore()->boundSessionIDs();
    for (const QString &session : taskSessions())
        ignored.insert(session);
    if (const auto origin = liveTurnOrigin())
        ignored.insert(origin->sessionId);
    setMcpStartupReportIgnoredSessionIDs(ignored);
    // Sorting makes the stored list independent of the set's own order. It goes to the preferences
    // along with the flag, so both outlast this run of the application.
    QStringList sorted(ignored.cbegin(), ignored.cend());
    sorted.sort();
    m_preferences->setBool(QStringLiteral("corvel.mcpStartupReportMayLoadLatest"), false);
    m_preferences->setStringList(QStringLiteral("corvel.mcpStartupReportIgnoredSessionIDs"), sorted);
    setMcpStartupReport(std::nullopt);
}

// Leads to one of three ends: nothing to do without a connected host, postponed while a change or
// a turn is under way, or a restart. Only the postponed cases leave the pending flag set.
QCoro::Task<void> CorvelModel::applyMCPToRuntime(bool admitted)
{
    QPointer<CorvelModel> self(this);
    if (mcpApplyInProgress() && !admitted)
        co_return;
    if (mcpMutationInProgress()) {
        setMcpApplyPending(true);
        setMcpNotice(QStringLiteral("Saved. The connector change is still finishing; it will apply when the check "
                                    "completes."));
        co_return;
    }
    // Without a connected host there is nothing to restart, so nothing is left pending. The old
    // startup report is still discarded, as it describes connectors from before the change.
    if (!runtimeConnected()) {
        setMcpApplyPending(false);
        setMcpNotice(std::nullopt);
        invalidateMCPStartupReport();
        co_return;
    }
    // A turn the host has not yet acknowledged is cut off by a restart as
    // surely as one that runs.
    if (liveTurnId() || liveTurnStarting()) {
        setMcpApplyPending(true);
        setMcpNotice(QStringLiteral("Saved. It takes effect as soon as the current turn finishes."));
        co_return;
    }
    setMcpApplyPending(false);
    // The report is discarded before the restart, not after, because doing it afterwards would
    // also clear one that arrived during the wait.
    invalidateMCPStartupReport();
    auto restarting = restartHostFresh();
    co_await std::move(restarting);
    if (!self)
        co_return;
    // Whether the restart worked is read from the connection state, which gives the two different
    // texts.
    setMcpNotice(runtimeConnected()
                         ? QStringLiteral("Saved and applied.")
                         : QStringLiteral("Saved, but the runtime didn't restart. Your next message will try again."));
}

QCoro::Task<void> CorvelModel::reconnectRuntime()
{
    QPointer<CorvelModel> self(this);
    if (!runtimeConnected()) {
        setMcpNotice(std::nullopt);
        co_return;
    }
    if (liveTurnId() || liveTurnStarting()) {
        // A healthy turn is left alone, one the host has not acknowledged
        // yet too; a host that stopped answering is restarted, which ends
        // the turn.
        const QFuture<qint64> asking = runtime()->hostTimeoutStreak();
        const qint64 streak = co_await asking;
        if (!self)
            co_return;
        // A streak of 0 means no timeout is being counted against the host, so the turn is left to
        // finish; from 1 on the host is restarted in spite of the turn.
        if (streak < 1) {
            setMcpNotice(QStringLiteral("A turn is running \u2014 reconnect after it finishes to apply connector changes."));
            co_return;
        }
        auto restarting = restartRuntime(QStringLiteral("Reconnect while unresponsive"));
        co_await std::move(restarting);
    } else {
        auto restarting = restartHostFresh();
        co_await std::move(restarting);
    }
    if (!self)
        co_return;
    // Success clears the notice. Only a host that is still not connected leaves a message.
    setMcpNotice(runtimeConnected() ? std::nullopt
                                    : std::optional(QStringLiteral("Reconnect failed \u2014 settings are saved; reopen "
                                                                   "the project chat to retry.")));
}

} // namespace corvel
