#pragma once

#include "core/command/AppCommand.h"
#include "core/util/Uuid.h"
#include "model/records/ConversationRecords.h"
#include "model/records/MemoryRecords.h"

#include <QCoro/QCoroTask>

#include <QtCore/QStringList>

#include <QtCore/QFuture>

#include <exception>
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
    // one turn; may fail; empty: the model's own stage) and repository
    // conventions block (empty: none).
    std::function<QCoro::Task<StagedSecretsBlock>(CorvelModel &, std::optional<QString> taskKey, QStringList names)>
        consumeStagedSecrets;
    std::function<QCoro::Task<QString>(CorvelModel &, std::optional<QString> root, bool enabled)>
        conventionsInjectionBlock;
    // Brings the application's window to the front.
    std::function<void()> activateApplication;
    // Plan mode's switch (it restarts the agent host and leaves a refusal in
    // planModeError); empty: the flag alone changes.
    std::function<QCoro::Task<void>(CorvelModel &, bool on)> setPlanMode;
    // The library skills pinned to a project (by its key), and the agent
    // host's own skills (none until they were listed once).
    std::function<QList<LibrarySkillRow>(CorvelModel &, QString projectKey)> enabledSkills;
    std::function<std::optional<QList<HostSkillRow>>(CorvelModel &)> hostSkills;
    // Stages a saved secret for the active chat's next turn through the
    // command gate, and words a secret action's gate refusal (none for other
    // errors). Empty: the model's own least form.
    std::function<QCoro::Task<void>(CorvelModel &, QString name, CommandOrigin origin, Uuid commandID)>
        stageSecretForTurn;
    std::function<std::optional<QString>(std::exception_ptr error, QString action)> secretAdmissionMessage;
    // A stored user secret's value, read off the main thread; none when it is
    // missing or unreadable. Empty: looked up in the redaction snapshot.
    std::function<QFuture<std::optional<QString>>(QString name)> readSecretValue;
    // The review diff of one changed file (root, baseline commit, path) for
    // the scan of partially shown files; called off the main thread, several
    // at a time. Empty: git, with the review's own cap.
    std::function<QString(QString root, QString baseline, QString path)> partialScanDiff;
};

} // namespace corvel
