#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/json/Json.h"
#include "core/pr/PRPublicationRecords.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
#include "core/store/TeamTaskStore.h"
#include "core/util/Files.h"
#include "model/NextEventLoopTurn.h"
#include "model/projects/ProjectHealthErrors.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QCoreApplication>
#include <QtCore/QPromise>

namespace corvel {

namespace {

using JournalError = ProjectRemovalJournal::JournalError;

const QString kRecoveryText = QStringLiteral(
        "A previous project removal needs recovery. Check free disk space and data-folder access, then retry.");
const QString kLoadText = QStringLiteral(
        "Project data could not finish loading. Check disk space and data-folder access, then retry recovery.");

// Whether an unfinished erasure of saved pull-request state is of a chat
// alone: only the history can tell whether that chat is still there.
bool erasesAChat(const CorvelModel &model)
{
    for (const PRPendingErasure &erasure : model.prPendingErasures())
        if (!erasure.projectID && erasure.chatID)
            return true;
    return false;
}

} // namespace

QCoro::Task<void> CorvelModel::reload()
{
    // A caller that arrives while a reload runs shares its outcome.
    if (m_reloadFuture) {
        co_await *m_reloadFuture;
        co_return;
    }
    for (int count : m_projectsBeingRemoved)
        if (count > 0)
            throw ProjectRemovalInProgress();

    setProjectRemovalRecoveryPending(true);
    const int generation = m_projectRemovalRecoveryGeneration;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_reloadFuture = promise->future();
    m_reloadTask = TaskHandle::create();

    std::exception_ptr failure;
    try {
        // The load runs as a task of its own: callers that arrive from now on join it.
        co_await NextEventLoopTurn{};
        co_await performReload();
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_projectRemovalRecoveryGeneration == generation) {
        if (!failure) {
            setProjectRemovalRecoveryPending(false);
            setProjectRemovalRecoveryError(std::nullopt);
        } else {
            bool recovery = false;
            try {
                std::rethrow_exception(failure);
            } catch (const JournalError &e) {
                recovery = e.kind() == JournalError::Kind::RecoveryPending;
            } catch (...) {
            }
            setProjectRemovalRecoveryGeneration(m_projectRemovalRecoveryGeneration + 1);
            setProjectRemovalRecoveryPending(true);
            setProjectRemovalRecoveryError(recovery ? kRecoveryText : kLoadText);
        }
    }
    if (failure)
        promise->setException(failure);
    promise->finish();
    m_reloadFuture.reset();
    m_reloadTask.reset();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> CorvelModel::performReload()
{
    if (m_projectRemovalJournal) {
        bool recovered = true;
        try {
            co_await m_projectRemovalJournal->recoverPending(*m_stores.store, *m_stores.objectiveStore);
        } catch (...) {
            recovered = false;
        }
        if (!recovered)
            throw JournalError(JournalError::Kind::RecoveryPending);
    }
    co_await m_stores.store->load();
    co_await m_stores.objectiveStore->load();
    if (m_stores.routineStore)
        co_await m_stores.routineStore->load();
    if (m_stores.teamTaskStore)
        co_await m_stores.teamTaskStore->load();
    setProjects(co_await m_stores.store->allProjects());
    // A history still being read has no chats yet: the erasure of a chat that
    // was never deleted would pass for finished, and the chat's drafts and
    // receipts would be dropped from the file for good.
    if (m_stores.conversationStore && m_stores.conversationStore->isLoading() && erasesAChat(*this)) {
        try {
            co_await m_stores.conversationStore->loaded();
        } catch (...) {
            // An unreadable history leaves this run an empty one.
        }
        // Stopped for the quit: the chats were never read, so nothing may
        // be settled against them.
        if (m_stores.conversationStore->readingStopped())
            co_return;
    }
    co_await reconcilePRPendingErasures();
    co_await reconcilePRFirstChatOwnership();

    if (!m_checkedPendingPlanMarkerAtLaunch) {
        // Set first, so a bad file is never read twice.
        setCheckedPendingPlanMarkerAtLaunch(true);
        if (m_storeDirectory)
            if (auto handoff = readApprovedPlanHandoffFile(*m_storeDirectory + QStringLiteral("/approved-plan-handoff.json")))
                setApprovedPlanHandoff(handoff);
        restoreApprovedPlanExecution();
        m_pendingPlanExpiryDue = true;
        expirePendingPlanOnceHistoryRead();
    }
    restoreNavigation();
    co_await refreshObjectives();
    co_await reconcileApprovedPlanExecution();
    if (m_stores.routineStore)
        setRoutines(co_await m_stores.routineStore->allRoutines());
    sweepRoutinePromptFiles();
    co_await refreshTeamTasks();
    co_await refreshChanges();
    refreshSkills();
    refreshChat();
    // The project restored is the one selected: what was composed while
    // nothing was goes there, not to whichever project is opened next.
    adoptEphemeralComposerState();
    loadAttentionLedger();
    recoverTurnCutByLastStop();
    co_await refreshCheckpoints();
    co_await refreshWorktrees();
    // The header names the branch of the project the launch restored, as a
    // selection does.
    co_await refreshBranch();
}

} // namespace corvel
