#pragma once

#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "model/secrets/SecretRedactionSource.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <exception>
#include <memory>
#include <type_traits>

namespace corvel {

// One read of what a session's host still holds open (approvals, questions):
// the fresh list is applied, or the refusal is shown redacted. The model may
// close while any wait runs.
//
// The list is shown redacted with the saved values in memory, which go after
// a few idle minutes: they are read first, or a person's slow decision would
// hide every command and question the host lists. The host is asked only
// then, so that nothing waits between its answer and applying it: a request
// the host sends after its answer would otherwise be taken away by the older
// list.
template<typename Read, typename Apply, typename ShowRefusal>
QCoro::Task<void> refreshHostPending(CorvelModel *model, Read read, Apply apply, ShowRefusal showRefusal)
{
    const QPointer<CorvelModel> self(model);
    {
        const std::shared_ptr<SecretRedactionSource> secrets = model->secretRedaction();
        auto warming = secrets->redactionSnapshotWithEpoch();
        co_await std::move(warming);
        if (!self)
            co_return;
    }
    auto reading = read();
    std::exception_ptr failure;
    std::remove_cvref_t<decltype(reading.result())> fresh;
    try {
        fresh = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        apply(fresh);
        co_return;
    }
    auto redacting = model->redactedWithSnapshot(VudavUserMessage::describe(failure));
    const QString detail = co_await redacting;
    if (self)
        showRefusal(detail);
}

} // namespace corvel
