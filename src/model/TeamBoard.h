#pragma once

// The team board and the agents screen's model side, as operations on the
// model: the project's shared tasks, the teammates of the live turn, the
// board's digest, messages to other agent CLI sessions and handing a CLI
// session to the user's terminal. Everything runs on the main thread.

#include "core/command/AppCommand.h"
#include "core/records/TeamTask.h"
#include "core/util/Uuid.h"
#include "model/records/OversightRecords.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <utility>

namespace corvel {

class CorvelModel;

namespace teamBoard {

// Reloads teamTasks for the selected project (empty without one). A store
// error is thrown and teamTasks keeps its value.
QCoro::Task<void> refreshTaskList(CorvelModel &model);
// Each change passes the command gate with the given origin and id, then the
// board is reloaded (refreshTeamTasks). A reload that fails after the change
// was stored throws TeamBoardReloadError, never the change's own refusal.
QCoro::Task<TeamTask> addTask(CorvelModel &model, QString title, QStringList files, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> claimTask(CorvelModel &model, Uuid id, QString by, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> moveTask(CorvelModel &model, Uuid id, TeamTaskStatus to, CommandOrigin origin, Uuid commandID);
QCoro::Task<void> removeTask(CorvelModel &model, Uuid id, CommandOrigin origin, Uuid commandID);
// observedAgents whose status is not exactly "completed", in their order.
QList<ObservedAgent> activeTeammates(const CorvelModel &model);
// Files that claimed tasks of two or more different claimers name; claimers
// sorted, files sorted.
QList<std::pair<QString, QStringList>> claimOverlaps(const CorvelModel &model);
// The board as plain text, one line feed between lines.
QString digest(const CorvelModel &model);
// Sends the digest to every teammate, one after the other; how many got it.
QCoro::Task<int> shareWithTeam(CorvelModel &model);

} // namespace teamBoard

namespace cliSessions {

// How long one inbox read or one send may run before it is stopped.
inline constexpr double defaultTimeoutSeconds = 30;
inline constexpr qsizetype inboxByteLimit = 20000;

// The given executable, else the "corvel.museExecutable" setting (used as it
// stands, empty included), else the discovered muse; none when empty.
std::optional<QString> chooseExecutable(const CorvelModel &model, const std::optional<QString> &given);
// The target trimmed; throws SessionMessageRefusal::noTarget when nothing is
// left and SessionMessageRefusal::unsafeTarget for an id that could be read
// as an option or holds characters outside [A-Za-z0-9._:-].
QString messageTarget(const QString &target);
// The inbox text to show, or a one-line explanation. Never throws.
QCoro::Task<QString> inbox(CorvelModel &model, std::optional<QString> museExecutable = std::nullopt,
                           double timeoutSeconds = defaultTimeoutSeconds);
// Sends the trimmed body (and one line feed) on the CLI's standard input;
// the command record carries the target only. An empty body sends nothing
// and returns an empty text.
QCoro::Task<QString> sendMessage(CorvelModel &model, QString target, QString body, CommandOrigin origin, Uuid commandID,
                                 std::optional<QString> museExecutable = std::nullopt,
                                 double timeoutSeconds = defaultTimeoutSeconds);

} // namespace cliSessions

} // namespace corvel
