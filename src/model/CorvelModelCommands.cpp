/*
 * Wraps an action in an envelope for the main window and the selected project, sends it to the
 * dispatcher and keeps the outcome as a status line.
 */
#include "model/CorvelModelGate.h"

#include <QCoro/QCoroFuture>

namespace corvel {

AppCommandEnvelope CorvelModel::commandEnvelope(const AppAction &action, CommandOrigin origin, const Uuid &id) const
{
    CommandContext context;
    context.windowID = QStringLiteral("main");
    context.projectID = m_selectedID;
    return AppCommandEnvelope{ id, origin, context, action };
}

QCoro::Task<QString> CorvelModel::run(AppAction action, CommandOrigin origin, Uuid id)
{
    // Built before the dispatch is awaited, so a selection change during the wait does not alter
    // the project it names.
    const AppCommandEnvelope envelope = commandEnvelope(action, origin, id);
    try {
        const DispatchOutcome outcome = co_await m_dispatcher->dispatch(envelope, std::nullopt, true, QString());
        setLastDispatch(describe(outcome));
    } catch (...) {
        setLastDispatch(QStringLiteral("Refused: ") + VudavUserMessage::textualForm(std::current_exception()));
    }
    co_return lastDispatch();
}

} // namespace corvel
