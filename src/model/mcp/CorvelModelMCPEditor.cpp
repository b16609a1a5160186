/*
 * Gives callers the editable form of a custom connector through one worker-thread read held in
 * m_mcpEditorRead. The first caller starts the read, later callers for the same id wait on the
 * same future, and a caller that waits too long leaves with MCPReadTimedOut. A result is handed
 * out only if credentials, listed row and settings file still agree; otherwise MCPBusyError is
 * thrown. The operation id ties every clean-up to its own read.
 */
#include "model/CorvelModel.h"
#include "model/FutureWithin.h"

#include "core/mcp/MCPConnectorStore.h"
#include "core/util/SerialExecutor.h"

#include <QCoro/QCoroTimer>
#include <QtCore/QPointer>

namespace corvel {

namespace {

// Forgets a timed-out read once it ends, however long its keyring prompt waits.
QCoro::Task<void> forgetEditorReadWhenDone(QPointer<CorvelModel> model, QFuture<MCPConnector> read, Uuid operationID)
{
    while (!read.isFinished()) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await pause;
        // The model can be destroyed during any pause, so the pointer is tested again after each
        // one.
        if (!model)
            co_return;
    }
    if (model)
        model->clearEditorRead(operationID);
}

} // namespace

void CorvelModel::clearEditorRead(const Uuid &operationID)
{
    // Several callers may finish the same read, and a late clean-up may come after a new read has
    // begun. A mismatch means the slot is already empty or belongs to another read, which must
    // stay.
    if (m_mcpEditorRead.operationID != operationID)
        return;
    m_mcpEditorRead.task.reset();
    m_mcpEditorRead.operationID.reset();
    m_mcpEditorRead.connectorID.reset();
    m_mcpEditorRead.connector.reset();
    m_mcpEditorRead.cleanupScheduled = false;
}

QCoro::Task<MCPConnector> CorvelModel::customConnectorForEditing(QString id)
{
    QPointer<CorvelModel> self(this);
    if (m_mcpRefreshTask || mcpMutationInProgress())
        throw MCPBusyError();
    std::optional<MCPConnector> listed;
    for (const MCPConnector &c : mcpConnectors()) {
        if (c.id == id) {
            listed = c;
            break;
        }
    }
    if (!listed || listed->presetService())
        throw MCPBusyError();

    if (!m_mcpEditorRead.task) {
        const MCPMutationWorker worker = makeMCPMutationWorker();
        m_mcpEditorRead.operationID = Uuid::create();
        m_mcpEditorRead.connectorID = id;
        m_mcpEditorRead.credentialEpoch = mcpCredentialEpoch();
        m_mcpEditorRead.connector = listed;
        const MCPConnector row = *listed;
        m_mcpEditorRead.task =
                startOnOwnThread<MCPConnector>([worker, id, row] { return worker.safeForEditing(id, row); });
    }
    // A caller asking for another id while a read is out started nothing above and is turned away
    // here.
    if (m_mcpEditorRead.connectorID != id || !m_mcpEditorRead.task || !m_mcpEditorRead.operationID)
        throw MCPBusyError();
    // Copied before the suspension, because another caller may clear or refill the slot while this
    // one waits.
    const QFuture<MCPConnector> read = *m_mcpEditorRead.task;
    const Uuid operationID = *m_mcpEditorRead.operationID;
    const std::optional<MCPConnector> startedFrom = m_mcpEditorRead.connector;
    const quint64 startedEpoch = m_mcpEditorRead.credentialEpoch;

    auto waiting = awaitFutureWithin(read, std::chrono::seconds(mcpEditorReadTimeoutSeconds));
    const bool finished = co_await std::move(waiting);
    if (!self)
        throw MCPBusyError();
    if (!finished) {
        // Only the first caller to time out schedules the clean-up. Until the read ends it keeps
        // the slot, so a retry joins it instead of starting a second one.
        if (m_mcpEditorRead.operationID == operationID && !m_mcpEditorRead.cleanupScheduled) {
            m_mcpEditorRead.cleanupScheduled = true;
            m_detachedTasks.start(forgetEditorReadWhenDone(self, read, operationID));
        }
        throw MCPReadTimedOut();
    }
    MCPConnector result;
    try {
        result = read.result();
    } catch (...) {
        clearEditorRead(operationID);
        throw;
    }
    clearEditorRead(operationID);
    // A caller that joined late may have listed a newer row than the one the read began with; that
    // result would describe an outdated connector.
    if (startedEpoch != mcpCredentialEpoch() || startedFrom != listed || mcpMutationInProgress())
        throw MCPBusyError();
    // If the settings cannot be read, onDisk stays empty and so differs from listed, which ends as
    // busy too.
    std::optional<MCPConnector> onDisk;
    try {
        for (const MCPConnector &c : MCPConnectorStore(mcpSettingsPath()).connectors().connectors) {
            if (c.id == id) {
                onDisk = c;
                break;
            }
        }
    } catch (...) {
    }
    if (onDisk != listed)
        throw MCPBusyError();
    co_return result;
}

} // namespace corvel
