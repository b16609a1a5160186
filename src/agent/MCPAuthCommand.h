#pragma once

#include "core/secrets/SecretReference.h"

#include <QtCore/QFuture>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
#include <mutex>

namespace corvel {

class MCPAuthChild;

// Shared between a run and whoever may cancel it. A cancel is for good: every
// later run given this holder refuses to start; owners that want to run again
// make a new holder.
class MCPAuthProc : public std::enable_shared_from_this<MCPAuthProc>
{
public:
    static std::shared_ptr<MCPAuthProc> create() { return std::shared_ptr<MCPAuthProc>(new MCPAuthProc); }

    // Marks the holder terminated and sends SIGTERM to the current child's
    // session; the run notices within 25 ms, cleans up and fails with cancelled.
    void cancel();
    bool isTerminated() const;
    std::shared_ptr<MCPAuthChild> process() const;

    // Cleans up the session of the current child, if any, and forgets the
    // child once it is gone. False when something survived.
    bool finishCleanupSync();
    QFuture<bool> finishCleanup();

private:
    friend class MCPAuthCommand;
    MCPAuthProc() = default;

    mutable std::mutex m_lock;
    std::shared_ptr<MCPAuthChild> m_process;
    bool m_terminated = false;
};

// One command-line program (as a rule the agent CLI) run to completion with
// no terminal and no input, in a session of its own. However a run ends, the
// child's whole session has been stopped and reaped before it returns, or the
// run reports that a process survived.
class MCPAuthCommand
{
public:
    QString executable;
    QStringList arguments;
    QMap<QString, QString> environment; // the child's whole environment
    // Saved values redacted in the output before its last line is shortened:
    // cut first, a value the cut went through would keep its end.
    QList<NamedSecret> hiddenValues;

    // The complete environment of the agent CLI's children: a short PATH
    // starting at the executable's folder, LANG, the user's folders, and the
    // pin against self-updates. Nothing else of the application's environment.
    static QMap<QString, QString> childEnvironment(const QString &executable);

    // Returns the last non-blank output line ("done" when there is none), or
    // throws MCPAuthError. The caller's cancellation does not reach the run;
    // cancelling goes through the holder.
    QFuture<QString> run(std::shared_ptr<MCPAuthProc> holder, double timeoutSeconds) const;
    QString runSync(const std::shared_ptr<MCPAuthProc> &holder, double timeoutSeconds) const;

    // The last non-blank line of text, trimmed of spaces and tabs; longer than
    // maxLength characters, it is cut to "…" and its last maxLength characters.
    static QString tail(const QString &text, qsizetype maxLength);
};

} // namespace corvel
