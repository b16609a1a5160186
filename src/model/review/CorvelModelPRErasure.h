/*
 * Runs a caller's removal work so that the saved receipts and drafts of a project or chat go with
 * it, or come back if it fails. Matching entries are first copied into a pending erasure and
 * saved, then the work runs, then the live maps lose them and another save drops the pending
 * entry. Until release() the project and chat stay marked, and persistPRPublicationState leaves
 * marked entries out of the live maps it writes. If the undo or the last save fails, the pending
 * entry stays and recovery is marked as needed.
 */
#pragma once

// Erasure of a project's or chat's saved pull-request state around the work
// that removes it. Included by the feature files that erase.

#include "core/pr/PRPublicationError.h"
#include "model/CorvelModel.h"
#include "model/NamedTask.h"

#include <type_traits>

namespace corvel {

template<typename T>
NamedTask<T> CorvelModel::withPRStateErased(std::optional<ProjectID> project, std::optional<Uuid> chat,
                                            std::function<QCoro::Task<T>()> perform)
{
    return NamedTask<T>(withPRStateErasedWork<T>(std::move(project), std::move(chat), std::move(perform)));
}

template<typename T>
QCoro::Task<T> CorvelModel::withPRStateErasedWork(std::optional<ProjectID> project, std::optional<Uuid> chat,
                                                  std::function<QCoro::Task<T>()> perform)
{
    // The entry is added below before the first co_await, so a second erasure begun while one runs
    // is refused here, as is one begun while an old entry awaits recovery.
    if (!m_prPendingErasures.isEmpty())
        throw PRPublicationError(PRPublicationError::Kind::erasureRecoveryPending);

    if (project)
        modifyPrProjectsBeingErased([&](ProjectIDSet &s) { s.insert(*project); });
    if (chat)
        modifyPrChatsBeingErased([&](UuidSet &s) { s.insert(*chat); });
    auto release = [this, project, chat] {
        if (project && m_prProjectsBeingErased.contains(*project))
            modifyPrProjectsBeingErased([&](ProjectIDSet &s) { s.remove(*project); });
        if (chat && m_prChatsBeingErased.contains(*chat))
            modifyPrChatsBeingErased([&](UuidSet &s) { s.remove(*chat); });
    };

    // The marks must be set by now, since prStateIsBeingErased reads them to pick the entries.
    // With project P and no chat, drafts under (P, none) and (P, C) are copied and one under (Q,
    // D) is not.
    PRPendingErasure entry{ project, chat, {}, {} };
    for (auto it = m_prPublishReceipts.cbegin(); it != m_prPublishReceipts.cend(); ++it)
        if (prStateIsBeingErased(it.key().projectID, it.key().chatID))
            entry.receipts.insert(it.key(), it.value());
    for (auto it = m_prDrafts.cbegin(); it != m_prDrafts.cend(); ++it)
        if (prStateIsBeingErased(it.key().projectID, it.key().chatID))
            entry.drafts.insert(it.key(), it.value());
    const Uuid entryID = Uuid::create();
    modifyPrPendingErasures([&](PRPendingErasureMap &m) { m.insert(entryID, entry); });

    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    try {
        // If this save throws, perform() never starts. Once it has written the file, a crash
        // during perform() leaves the copies there for reconcilePRPendingErasures.
        co_await persistPRPublicationState();
        if constexpr (std::is_void_v<T>) {
            co_await perform();
            result = true;
        } else {
            result.emplace(co_await perform());
        }
    } catch (...) {
        // C++ allows no co_await inside a catch block, so the exception is kept and the undo runs
        // after it.
        failure = std::current_exception();
    }

    if (failure) {
        // The entries count as live again, and the file gets them back.
        release();
        modifyPrPendingErasures([&](PRPendingErasureMap &m) { m.remove(entryID); });
        bool undone = true;
        try {
            co_await persistPRPublicationState();
        } catch (...) {
            undone = false;
        }
        if (!undone) {
            modifyPrPendingErasures([&](PRPendingErasureMap &m) { m.insert(entryID, entry); });
            markPRRemovalRecoveryPending(QStringLiteral(
                    "Task removal did not finish. Check data-folder access, then retry recovery to restore saved PR "
                    "information."));
        }
        std::rethrow_exception(failure);
    }

    auto matches = [project, chat](const std::optional<ProjectID> &keyProject, const std::optional<Uuid> &keyChat) {
        // Without the leading tests two empty optionals would compare equal: erasing project P
        // with no chat would also take the key (Q, none).
        return (project && keyProject == project) || (chat && keyChat == chat);
    };
    bool receiptsChange = false, draftsChange = false;
    // Walks the live maps again rather than the copied entry, so anything added under these keys
    // while perform() ran goes too.
    for (auto it = m_prPublishReceipts.cbegin(); it != m_prPublishReceipts.cend(); ++it)
        receiptsChange |= matches(it.key().projectID, it.key().chatID);
    for (auto it = m_prDrafts.cbegin(); it != m_prDrafts.cend(); ++it)
        draftsChange |= matches(it.key().projectID, it.key().chatID);
    if (receiptsChange)
        modifyPrPublishReceipts([&](PRReceiptMap &m) { m.removeIf([&](const auto &it) { return matches(it.key().projectID, it.key().chatID); }); });
    if (draftsChange)
        modifyPrDrafts([&](PRDraftMap &m) { m.removeIf([&](const auto &it) { return matches(it.key().projectID, it.key().chatID); }); });
    modifyPrPendingErasures([&](PRPendingErasureMap &m) { m.remove(entryID); });

    std::exception_ptr saveFailure;
    try {
        co_await persistPRPublicationState();
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (saveFailure) {
        // The work is done but its result is dropped, so an exception from here does not mean that
        // nothing was removed. The marks are released all the same, because
        // reconcilePRPendingErasures throws and prQuitBlockReason refuses while any is set.
        modifyPrPendingErasures([&](PRPendingErasureMap &m) { m.insert(entryID, entry); });
        markPRRemovalRecoveryPending(QStringLiteral(
                "Task removal needs to finish erasing its saved PR information. Check data-folder access, then retry "
                "recovery."));
        release();
        std::rethrow_exception(saveFailure);
    }
    release();
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

} // namespace corvel
