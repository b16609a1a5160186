// When the saved pull-request state locks the editor, refuses publishing or
// refuses quitting, the retry of a failed save, and the flush at quit.

#include "model/CorvelModel.h"

#include "core/pr/PRPublicationError.h"

#include <QCoro/QCoroTask>

namespace corvel {

bool CorvelModel::prEditorDisabled() const
{
    // A pending erasure locks the editor whatever is selected; the last test adds only the
    // selected project and chat.
    return isQuitting() || prPublicationLoadFailed() || !prPendingErasures().isEmpty()
            || prStateIsBeingErased(selectedID(), activeChatID());
}

bool CorvelModel::canRetrySavingPRDetails() const
{
    // A failed load sets prPersistenceError too, so it has to be ruled out separately:
    // persistPRPublicationState would throw again at once.
    return prPersistenceError() && !prPublicationLoadFailed() && prPendingErasures().isEmpty() && !isQuitting()
            && prPublicationTargets().isEmpty() && !prRetrySaveInProgress();
}

std::optional<QString> CorvelModel::prPublicationBlockReason() const
{
    // The first match gives the text: with an erasure pending and a failed save as well, the
    // erasure is reported.
    if (prPublicationLoadFailed())
        return PRPublicationError(PRPublicationError::Kind::unreadableStore).description();
    if (!prPendingErasures().isEmpty())
        return PRPublicationError(PRPublicationError::Kind::erasureRecoveryPending).description();
    if (prPersistenceError())
        return prPersistenceError();
    if (isQuitting())
        return QStringLiteral("Corvel is preparing to quit.");
    if (!prPublicationTargets().isEmpty())
        return QStringLiteral("A PR is already publishing. Wait for its result before retrying.");
    return std::nullopt;
}

std::optional<QString> CorvelModel::prQuitBlockReason() const
{
    if (!prPublicationTargets().isEmpty())
        return QStringLiteral("Wait for the pull request publication to finish, then quit again. Its result will stay "
                              "with the originating task.");
    // Only marked, still running erasures count. One that failed has released its marks, and its
    // pending entry alone does not hold up quitting.
    if (!prChatsBeingErased().isEmpty() || !prProjectsBeingErased().isEmpty())
        return QStringLiteral("Wait for task removal and its saved PR information to finish, then quit again.");
    return std::nullopt;
}

QCoro::Task<void> CorvelModel::retrySavingPRDetails()
{
    if (!canRetrySavingPRDetails())
        co_return;
    // Set before the co_await, so a second call made meanwhile fails the guard above. The catch
    // below swallows the exception, so the flag is cleared on either outcome.
    setPrRetrySaveInProgress(true);
    try {
        co_await persistPRPublicationState();
    } catch (...) {
        // The failure shows through prPersistenceError.
    }
    setPrRetrySaveInProgress(false);
}

bool CorvelModel::beginQuitIfNoPRPublication()
{
    // There is no co_await between this test and the flag, so no other coroutine on this thread
    // can start a publication in between.
    if (prQuitBlockReason())
        return false;
    setIsQuitting(true);
    return true;
}

QCoro::Task<void> CorvelModel::flushPRPublicationForQuit()
{
    if (m_prDraftSaveTask) {
        m_prDraftSaveTask->cancel();
        m_prDraftSaveTask.reset();
    }
    // Nothing to keep: the unreadable file stays as it is for the next launch.
    if (m_prPublicationLoadFailed && m_prDrafts.isEmpty() && m_prPublishReceipts.isEmpty())
        co_return;
    // After a failed load with a draft or receipt in memory this throws unreadableStore, so the
    // caller hears that they were not written.
    co_await persistPRPublicationState();
}

} // namespace corvel
