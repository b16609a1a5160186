/*
 * Runs a command's work only once the dispatcher has recorded the command, and revokes that record
 * when the work fails. Control passes a recovery check, the recording, a duplicate check and a
 * second recovery check before perform is called. Duplicates, failures and successes are reported
 * through setLastDispatch, and failures also reach the awaiting caller as exceptions.
 */
#pragma once

// The command gate, generic over the result of the command's work. Included
// by the feature files whose commands pass it.

#include "core/command/AppCommandDispatcher.h"
#include "core/store/ProjectRemovalJournal.h"
#include "model/CorvelModel.h"
#include "model/NamedTask.h"
#include "model/NextEventLoopTurn.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroFuture>

#include <type_traits>

namespace corvel {

template<typename T>
NamedTask<T> CorvelModel::gated(AppAction action, CommandOrigin origin, Uuid id, std::function<QCoro::Task<T>()> perform)
{
    return NamedTask<T>(gatedWork<T>(std::move(action), origin, std::move(id), std::move(perform)));
}

// The parameters are taken by value so that they live in the coroutine frame: action, id and
// perform are still needed after the suspensions below.
template<typename T>
QCoro::Task<T> CorvelModel::gatedWork(AppAction action, CommandOrigin origin, Uuid id, std::function<QCoro::Task<T>()> perform)
{
    using JournalError = ProjectRemovalJournal::JournalError;
    // Refusing here leaves nothing to revoke, since no recording has been started yet.
    if (projectRemovalRecoveryPending())
        throw JournalError(JournalError::Kind::RecoveryPending);

    QFuture<DispatchOutcome> recording = m_dispatcher->dispatch(commandEnvelope(action, origin, id), std::nullopt, true,
                                                                QString());
    // Other main-thread work runs while the command is recorded, every time.
    co_await NextEventLoopTurn{};
    const DispatchOutcome outcome = co_await recording;
    // A duplicate ends here without running perform and, unlike the failures below, without a
    // revoke.
    if (outcome.kind == DispatchOutcome::Kind::DuplicateIgnored) {
        const QString text = outcome.action.qualifiedDescription();
        setLastDispatch(QStringLiteral("Duplicate ignored: ") + text);
        throw DispatchError::duplicateCommandIgnored(text);
    }
    // A recovery may have begun while the dispatcher recorded the command.
    if (projectRemovalRecoveryPending()) {
        const JournalError error(JournalError::Kind::RecoveryPending);
        co_await m_dispatcher->revoke(id);
        setLastDispatch(QStringLiteral("Failed: ") + VudavUserMessage::textualForm(error));
        throw error;
    }

    // co_await is not allowed inside a catch handler, so the exception is kept here and the revoke
    // is awaited after the handler has closed.
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await perform();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await m_dispatcher->revoke(id);
            setLastDispatch(QStringLiteral("Failed: ") + VudavUserMessage::textualForm(failure));
            std::rethrow_exception(failure);
        }
        setLastDispatch(QStringLiteral("Dispatched: ") + action.qualifiedDescription());
    } else {
        // The optional spares T a default constructor; a failure is rethrown before the value is
        // read.
        std::optional<T> value;
        try {
            value.emplace(co_await perform());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await m_dispatcher->revoke(id);
            setLastDispatch(QStringLiteral("Failed: ") + VudavUserMessage::textualForm(failure));
            std::rethrow_exception(failure);
        }
        setLastDispatch(QStringLiteral("Dispatched: ") + action.qualifiedDescription());
        co_return std::move(*value);
    }
}

} // namespace corvel
