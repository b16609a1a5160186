#include "model/CorvelModel.h"

#include "agent/RuntimeService.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Errors.h"
#include "core/util/StandardError.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroFuture>

namespace corvel {

const QString CorvelModel::quitFlushFailedKey = QStringLiteral("corvel.quit.flushFailed");

namespace {

QString plainQuitFlushDescription(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error); own && !own->description().isEmpty())
        return own->description();
    return QString::fromUtf8(error.what());
}

// Cuts the model loose from the host before it is stopped, so nothing of the
// old host is used while the shutdown runs.
void retireHostForQuit(CorvelModel &model)
{
    model.setRuntimeGeneration(model.runtimeGeneration() + 1);
    model.setTaskSessionsGeneration(model.runtimeGeneration());
    model.setTaskSessions({});
    model.setRuntimeConnected(false);
    model.setRuntimeConnecting(false);
}

// Once the host is gone: nothing of its turns, approvals, questions, agents
// or plan review stays on screen.
void clearRuntimeAndPlanStateForQuit(CorvelModel &model)
{
    model.setLiveTurnStarting(false);
    model.setTaskSessions({});
    model.setLiveTurnOrigin(std::nullopt);
    model.setSessionContextNotice(std::nullopt);
    model.setLiveTurnId(std::nullopt);
    model.setLiveTurnError(std::nullopt);
    model.setPlanSwitching(false);
    model.setHostRestricted(false);
    model.setLiveReplyOrder({});
    model.setLastSettledTurn(std::nullopt);
    model.setPendingApprovals({});
    model.setDecidingApprovalIds({});
    model.setApprovalError(std::nullopt);
    model.setObservedAgents({});
    model.setAgentResults({});
    model.setActingAgentIDs({});
    model.setAgentError(std::nullopt);
    model.setPendingUserInputs({});
    model.setAnsweringUserInputIds({});
    model.setUserInputError(std::nullopt);

    model.setPlanMode(false);
    model.setPlanModeError(std::nullopt);
    model.setPendingPlan(std::nullopt);
    model.setPlanObjectiveID(std::nullopt);
}

} // namespace

void CorvelModel::flushForQuit()
{
    try {
        m_stores.conversationStore->flush();
        m_preferences->remove(quitFlushFailedKey);
    } catch (const std::exception &error) {
        writeStandardError("corvel: quit-time conversation flush failed (" + plainQuitFlushDescription(error).toUtf8()
                           + "); the streaming tail may be lost.\n");
        m_preferences->setString(quitFlushFailedKey, QStringLiteral("Quit-time save failed (")
                                                         + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(error))
                                                         + QStringLiteral("); recent streamed text may be missing."));
    }
}

QCoro::Task<bool> CorvelModel::shutdownRuntimeBounded(double seconds)
{
    retireHostForQuit(*this);
    const quint64 generation = runtimeGeneration();
    const RuntimeRef service = runtime();
    bool stopped = true;
    if (service) {
        try {
            QFuture<bool> disconnected = service->disconnectBounded(seconds);
            stopped = co_await disconnected;
        } catch (const std::exception &) {
            stopped = false;
        }
    }
    // A connection begun during the wait keeps its own state.
    if (runtimeGeneration() == generation)
        clearRuntimeAndPlanStateForQuit(*this);
    co_return stopped;
}

} // namespace corvel
