#pragma once

#include <QtCore/QString>

#include <QCoro/QCoroTask>

namespace corvel {

class CorvelModel;

// Capturing the selected project's changes past its own shell, which would
// otherwise keep the capture from running.
namespace projectShellCapture {

// How long the shell gets to stop before the capture is given up.
inline constexpr double stopTimeoutSeconds = 10;
// The line the closed shell's transcript gets.
inline const QString closedNote =
        QStringLiteral("Shell closed for capture — exported variables and folder changes were discarded.");

// Ends the selected project's shell when it may still write, waits for it to
// stop and notes that in its transcript, then captures the changes (origin
// toolbar, a new command id). Throws with no selected project, while other
// work may write in the project, when the shell has not stopped in time, and
// when the selection or its folder changed meanwhile; a capture failure
// passes through.
QCoro::Task<void> closeTerminalAndCapture(CorvelModel &model);

} // namespace projectShellCapture

} // namespace corvel
