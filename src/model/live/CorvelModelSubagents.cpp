// The subagents of a live turn: the list seen in its item events, and the
// user's four controls over one child.

#include "model/CorvelModel.h"

#include "agent/RuntimeService.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Clock.h"
#include "core/util/Text.h"
#include "model/CorvelModelGate.h"

#include <QtCore/QPointer>

namespace corvel {

// Compares without regard to case; a word outside the list, "unknown" included, counts as not
// finished.
bool CorvelModel::agentStatusIsFinished(const QString &status)
{
    static const QStringList finished{ "completed", "failed", "errored", "cancelled", "canceled", "stopped", "done" };
    return finished.contains(status.toLower());
}

// Keeps one entry per subagent id: a known child is updated in place, and a field the item lacks
// keeps its earlier value.
void CorvelModel::noteObservedAgent(const LiveItem &item)
{
    if (!item.subagentId)
        return;
    const QString id = *item.subagentId;
    const Date now = clock().now();
    // The fallback text is the agent's own words, shown wherever the child
    // is named: redacted, or left out while the values cannot be read.
    std::optional<QString> fallback;
    if (item.fallbackText)
        fallback = m_secretRedaction->redactFromAvailableSnapshot(*item.fallbackText);
    const ObservedAgentList &agents = observedAgents();
    for (qsizetype i = 0; i < agents.size(); ++i) {
        if (agents.at(i).id != id)
            continue;
        // Each field is its own change, so observers see every step.
        if (item.status)
            modifyObservedAgents([&](ObservedAgentList &list) { list[i].status = *item.status; });
        if (item.turnId)
            modifyObservedAgents([&](ObservedAgentList &list) { list[i].turnId = item.turnId; });
        if (item.sessionId)
            modifyObservedAgents([&](ObservedAgentList &list) { list[i].sessionId = item.sessionId; });
        // Only redacted fallback text renames a known child; a later item's tool or kind does not.
        if (fallback)
            modifyObservedAgents([&](ObservedAgentList &list) { list[i].label = *fallback; });
        modifyObservedAgents([&](ObservedAgentList &list) { list[i].updatedAt = now; });
        // Leaving here keeps the append below for new ids, and ends the loop before it could go on
        // over a changed list.
        return;
    }
    // When the fallback was left out, the name falls to the tool, then the kind: no fallback and
    // tool "spawn" gives "spawn".
    const QString label = fallback  ? *fallback
                        : item.tool ? *item.tool
                        : item.kind ? *item.kind
                                    : QStringLiteral("subagent");
    modifyObservedAgents([&](ObservedAgentList &list) {
        list.append(ObservedAgent{ id, item.turnId, item.status.value_or(QStringLiteral("unknown")), label, now,
                                   item.sessionId });
    });
}

// Membership in the set is the claim on a child. A true result must be paired with clearActing, or
// every later action on that child is turned away.
bool CorvelModel::markActing(const QString &agentID)
{
    if (actingAgentIDs().contains(agentID))
        return false;
    TextSet ids = actingAgentIDs();
    ids.insert(agentID);
    setActingAgentIDs(ids);
    return true;
}

void CorvelModel::clearActing(const QString &agentID)
{
    TextSet ids = actingAgentIDs();
    ids.remove(agentID);
    setActingAgentIDs(ids);
}

namespace {

// One control over one child: the child's own session, one action per
// child, the command gate, the host call; every refusal words agentError.
QCoro::Task<bool> controlSubagent(CorvelModel &model, QString agentID, AppAction action, QString refusalPrefix,
                                  std::function<QCoro::Task<void>(QString sessionId)> call)
{
    // Refused before the child is marked, so there is no mark to take back on this path.
    const auto origin = model.liveTurnOrigin();
    if (!origin) {
        model.setAgentError(CorvelModel::noLiveTurnForAgentsText);
        co_return false;
    }
    // A child still at work from a turn of another chat runs in that chat's
    // session; the live turn's is the only guess for one that named none.
    QString sessionId = origin->sessionId;
    for (const ObservedAgent &agent : model.observedAgents())
        if (agent.id == agentID && agent.sessionId) {
            sessionId = *agent.sessionId;
            break;
        }
    // A second action on a busy child ends here without touching agentError. The mark is set
    // before the first suspension, so a call arriving during the wait finds it.
    if (!model.markActing(agentID))
        co_return false;
    // The model may be destroyed while this coroutine is suspended, so the reference may be used
    // after a wait only once this pointer has been checked.
    const QPointer<CorvelModel> self(&model);
    // C++ allows no co_await inside a catch handler, so the exception is kept here and put into
    // words after the block.
    std::exception_ptr failure;
    try {
        auto pending = model.gated<void>(std::move(action), CommandOrigin::Sidebar, Uuid::create(),
                                         [call, sessionId]() { return call(sessionId); });
        co_await pending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (!failure) {
        // The model holds a single agentError, so a success also wipes the refusal left by an
        // action on another child.
        model.setAgentError(std::nullopt);
        model.clearActing(agentID);
        co_return true;
    }
    // The failure's text is redacted before it is shown. This waits again, which is why the
    // pointer is checked a second time.
    auto redacting = model.redactedWithSnapshot(VudavUserMessage::describe(failure));
    const QString detail = co_await redacting;
    if (!self)
        co_return false;
    model.setAgentError(refusalPrefix + detail);
    // The mark stays until the refusal is set, so a new action on this child cannot start while
    // the old one is still being worded.
    model.clearActing(agentID);
    co_return false;
}

} // namespace

// The host's answer ends up in the agent results under the child's id; the bool from
// controlSubagent is dropped, and a refusal shows only through agentError.
QCoro::Task<void> CorvelModel::readAgentResult(QString agentID)
{
    const QPointer<CorvelModel> self(this);
    auto call = [self, agentID](QString sessionId) -> QCoro::Task<void> {
        const QFuture<SubagentResult> reading = self->runtime()->readSubagentResult(sessionId, agentID);
        const SubagentResult result = co_await reading;
        if (!self)
            co_return;
        // The child's words are outside output: they are stored only
        // redacted, and not at all while the saved values cannot be read.
        auto snapshotting = self->secretRedaction()->redactionSnapshotWithEpoch();
        const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotting);
        if (!self)
            co_return;
        // Thrown rather than returned, so that controlSubagent treats the hidden result as a
        // refusal and not as a success.
        if (!snapshot)
            throw Error(QStringLiteral("Result hidden because saved credentials could not be read."));
        // Summary and text are redacted against the same snapshot, and the view is complete before
        // it is stored. Its text stays empty when the host sent none.
        AgentResultView view{ agentID, SecretReference::redacted(result.summary, snapshot->pairs), std::nullopt };
        if (result.text)
            view.text = SecretReference::redacted(*result.text, snapshot->pairs);
        self->modifyAgentResults([&](AgentResults &results) { results.insert(agentID, view); });
    };
    auto controlling = controlSubagent(*this, agentID, action::ReadSubagentResult{ agentID },
                                       QStringLiteral("Observe refused: "), call);
    co_await controlling;
}

// True means the host call ended without an exception. A blank body returns false before the gate
// and leaves agentError alone.
QCoro::Task<bool> CorvelModel::sendAgentMessage(QString agentID, QString body)
{
    const QString trimmed = text::trimmed(body);
    if (trimmed.isEmpty())
        co_return false;
    // The call holds the service itself and never touches the model, so it needs no check of the
    // model after its wait.
    const std::shared_ptr<RuntimeService> service = runtime();
    auto call = [service, agentID, trimmed](QString sessionId) -> QCoro::Task<void> {
        const QFuture<SubagentControlAck> sending = service->sendSubagentMessage(sessionId, agentID, trimmed);
        // The acknowledgement's content is not read; only an exception counts as a refusal.
        co_await sending;
    };
    auto controlling = controlSubagent(*this, agentID, action::MessageAgent{ agentID, trimmed },
                                       QStringLiteral("Message refused: "), call);
    co_return co_await controlling;
}

// The outcome is not returned: a refusal is seen only in agentError.
QCoro::Task<void> CorvelModel::interruptAgent(QString agentID)
{
    const std::shared_ptr<RuntimeService> service = runtime();
    auto call = [service, agentID](QString sessionId) -> QCoro::Task<void> {
        const QFuture<SubagentControlAck> sending = service->interruptSubagent(sessionId, agentID);
        co_await sending;
    };
    auto controlling = controlSubagent(*this, agentID, action::InterruptSubagent{ agentID },
                                       QStringLiteral("Interrupt refused: "), call);
    co_await controlling;
}

// Success changes no entry of the observed list here; a new status arrives through
// noteObservedAgent, from a later item.
QCoro::Task<bool> CorvelModel::stopAgent(QString agentID)
{
    const std::shared_ptr<RuntimeService> service = runtime();
    auto call = [service, agentID](QString sessionId) -> QCoro::Task<void> {
        const QFuture<SubagentControlAck> sending = service->stopSubagent(sessionId, agentID);
        co_await sending;
    };
    auto controlling = controlSubagent(*this, agentID, action::StopSubagent{ agentID }, QStringLiteral("Stop refused: "), call);
    co_return co_await controlling;
}

} // namespace corvel
