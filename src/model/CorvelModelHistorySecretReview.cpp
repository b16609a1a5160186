// Finding and rewriting saved secret values that replies left in the stored
// chat history.

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/records/Plural.h"
#include "model/VudavUserMessage.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace corvel {

// Without a snapshot the old exposure is cleared, so an earlier count does not stand beside the
// failure notice. An exception from the scan is not caught here and reaches whoever awaits the
// task.
QCoro::Task<void> CorvelModel::scanHistoryForSecretsSafely()
{
    auto reading = secretRedaction()->redactionSnapshotWithEpoch();
    const auto snapshot = co_await reading;
    if (!snapshot) {
        setHistoryExposure(std::nullopt);
        setHistoryScanNotice(QStringLiteral("Could not read saved credentials. Unlock Keychain access and scan again."));
        co_return;
    }
    const std::shared_ptr<ConversationStore> store = m_stores.conversationStore;
    // The worker holds its own shared_ptr and its own copy of the pairs, so it does not rely on
    // this coroutine's frame while it runs on a pool thread.
    QFuture<QList<SecretScanRow>> scanning =
            QtConcurrent::run([store, pairs = snapshot->pairs] { return store->scanForSecretValues(pairs); });
    const QList<SecretScanRow> rows = co_await scanning;
    // Three rows with 2, 1 and 4 messages make the loop below add 7.
    HistoryExposure exposure{ int(rows.size()), 0 };
    for (const SecretScanRow &row : rows)
        exposure.messages += row.messages;
    setHistoryExposure(exposure);
    setHistoryScanNotice(std::nullopt);
}

// A missing snapshot or a failed rewrite returns early with a notice and leaves the exposure from
// the last scan as it was.
QCoro::Task<void> CorvelModel::redactHistorySecretsSafely()
{
    auto reading = secretRedaction()->redactionSnapshotWithEpoch();
    const auto snapshot = co_await reading;
    if (!snapshot) {
        setHistoryScanNotice(QStringLiteral(
                "Could not read saved credentials. Unlock Keychain access and try again; history was not changed."));
        co_return;
    }
    const std::shared_ptr<ConversationStore> store = m_stores.conversationStore;
    QFuture<int> rewriting =
            QtConcurrent::run([store, pairs = snapshot->pairs] { return store->redactSecretValues(pairs); });
    int changed = 0;
    std::exception_ptr failure;
    try {
        changed = co_await rewriting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setHistoryScanNotice(QStringLiteral("Redaction failed: ") + VudavUserMessage::describe(failure));
        co_return;
    }
    // The earlier count no longer describes the rewritten history, so it is dropped, not set to
    // zero; the next successful scan fills it again.
    setHistoryExposure(std::nullopt);
    setHistoryScanNotice(changed > 0 ? QStringLiteral("Redacted ") + Plural::count(changed, QStringLiteral("message"))
                                               + QStringLiteral(" to secret://refs.")
                                     : QStringLiteral("No stored values found."));
    refreshChat();
}

} // namespace corvel
