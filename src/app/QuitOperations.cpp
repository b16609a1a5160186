/*
 * Passes the quit sequence's steps straight to the application's model, held by reference, so the
 * model must outlive this object. Forwarders that simply return a task hand back the model's own,
 * adding no coroutine around it.
 */
#include "app/QuitOperations.h"

#include "model/CorvelModel.h"

namespace corvel {

bool ModelQuitOperations::beginQuitIfNoPRPublication()
{
    return m_model.beginQuitIfNoPRPublication();
}

std::optional<QString> ModelQuitOperations::prQuitBlockReason()
{
    return m_model.prQuitBlockReason();
}

QCoro::Task<void> ModelQuitOperations::flushPRPublicationForQuit()
{
    // Awaited here, so an exception from the save is rethrown to whoever awaits this task.
    co_await m_model.flushPRPublicationForQuit();
}

QCoro::Task<bool> ModelQuitOperations::shutdownTerminalsAndWait(double timeoutSeconds)
{
    return m_model.shutdownTerminalsAndWait(timeoutSeconds);
}

void ModelQuitOperations::resumeAfterFailedTerminalQuit()
{
    m_model.resumeAfterFailedTerminalQuit();
}

void ModelQuitOperations::cancelConnectMuseWork()
{
    m_model.cancelConnectMuseWork();
}

QCoro::Task<bool> ModelQuitOperations::cancelAllMCPAuth()
{
    return m_model.cancelAllMCPAuth();
}

QCoro::Task<bool> ModelQuitOperations::cancelRunningRoutines()
{
    // Named before it is awaited, so the task is a local of this coroutine and not a temporary in
    // the co_await operand.
    auto cancelling = m_model.cancelRunningRoutines();
    co_return co_await std::move(cancelling);
}

void ModelQuitOperations::endTalk()
{
    m_model.endTalk();
}

void ModelQuitOperations::setDictation(bool on)
{
    m_model.setDictation(on);
}

void ModelQuitOperations::flushForQuit()
{
    m_model.flushForQuit();
}

QCoro::Task<bool> ModelQuitOperations::shutdownRuntimeBounded(double seconds)
{
    return m_model.shutdownRuntimeBounded(seconds);
}

} // namespace corvel
