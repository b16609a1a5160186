#pragma once

#include "model/records/MemoryRecords.h"

#include <QCoro/QCoroTask>

#include <QtCore/QStringList>

#include <optional>

#include <functional>

namespace corvel {

class CorvelModel;

/**
 * Work of neighbouring features that project commands, reload and navigation
 * call at fixed points: the team board, change review, checkpoints,
 * worktrees, voice, plan recovery, the attention ledger and routines.
 *
 * Each feature installs its operation here when it is built; an empty entry
 * does nothing (the model's own least behaviour, where it has one, runs
 * first). Tests install entries to observe order and to inject failures.
 */
struct CorvelModelNeighbours
{
    using AsyncStep = std::function<QCoro::Task<void>(CorvelModel &)>;
    using Step = std::function<void(CorvelModel &)>;

    AsyncStep refreshTeamTasks;
    AsyncStep refreshChanges;
    AsyncStep refreshCheckpoints;
    AsyncStep refreshWorktrees;
    AsyncStep reconcileApprovedPlanExecution;
    Step clearChangesForProjectNavigation;
    Step endTalk;
    Step restoreApprovedPlanExecution;
    Step expirePendingPlanFromPreviousLaunch;
    Step sweepRoutinePromptFiles;
    Step loadAttentionLedger;
    Step saveAttentionLedger;
    Step refreshSkillRevisions;
    // Turn composition's staged-secrets block (taking the staged values for
    // one turn; may fail) and repository conventions block. Empty entries
    // give no block.
    std::function<QCoro::Task<StagedSecretsBlock>(CorvelModel &, std::optional<QString> taskKey, QStringList names)>
        consumeStagedSecrets;
    std::function<QCoro::Task<QString>(CorvelModel &, std::optional<QString> root, bool enabled)>
        conventionsInjectionBlock;
    // Brings the application's window to the front.
    std::function<void()> activateApplication;
};

} // namespace corvel
