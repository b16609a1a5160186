#pragma once

#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "model/secrets/SecretRedactionSource.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QPointer>

#include <exception>
#include <memory>

namespace corvel {

// One read of what a session's host still holds open (approvals, questions):
// the fresh list is applied, or the refusal is shown redacted. The model may
// close while either wait runs.
template<typename Item, typename Apply, typename ShowRefusal>
QCoro::Task<void> refreshHostPending(CorvelModel *model, QFuture<QList<Item>> reading, Apply apply,
                                     ShowRefusal showRefusal)
{
    const QPointer<CorvelModel> self(model);
    std::exception_ptr failure;
    QList<Item> fresh;
    try {
        fresh = co_await reading;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // The list is shown redacted with the saved values in memory, which
        // go after a few idle minutes: read, they keep a person's slow
        // decision from hiding every command and question the host lists.
        const std::shared_ptr<SecretRedactionSource> secrets = model->secretRedaction();
        auto reading = secrets->redactionSnapshotWithEpoch();
        co_await std::move(reading);
        if (self)
            apply(fresh);
        co_return;
    }
    auto redacting = model->redactedWithSnapshot(VudavUserMessage::describe(failure));
    const QString detail = co_await redacting;
    if (self)
        showRefusal(detail);
}

} // namespace corvel
