/*
 * Runs one command in a process group and turns each way it can fail into a HostSkillsError. The
 * struct's fields become the runner's options, the coroutine awaits the result, and a nonzero exit
 * status counts as a failure just like a failed spawn or a time-out. Text output is the byte
 * output decoded afterwards, so both forms share the same limits and errors.
 */
#include "agent/HostSkillsCommand.h"

#include "agent/MCPAuthCommand.h"
#include "agent/ProcessGroupRunner.h"
#include "core/util/Text.h"

#include <QCoro/QCoroFuture>

namespace corvel {

HostSkillsCommand HostSkillsCommand::forMuse(const QString &executable, QStringList arguments)
{
    HostSkillsCommand c;
    c.executable = executable;
    c.arguments = std::move(arguments);
    c.environment = MCPAuthCommand::childEnvironment(executable);
    return c;
}

// The coroutine reads hiddenValues through this after the co_await, so the command object must
// outlive the returned task.
QCoro::Task<QByteArray> HostSkillsCommand::runBytes() const
{
    ProcessGroupRunner::Options options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = environment;
    options.workingDirectory = workingDirectory;
    options.timeoutSeconds = timeoutSeconds;
    options.stdoutCap = outputCap;
    options.stderrTailCap = 8192;
    options.cancelGraceSeconds = 0;
    options.stop = stop;
    const QString commandLine = executable + (arguments.isEmpty() ? QString() : u' ' + arguments.join(u' '));
    ProcessGroupRunner::Output output;
    try {
        QFuture<ProcessGroupRunner::Output> running = ProcessGroupRunner::run(std::move(options));
        output = co_await running;
    } catch (const ProcessGroupRunner::Failure &f) {
        using K = ProcessGroupRunner::Failure::Kind;
        if (f.kind() == K::Spawn)
            throw HostSkillsError(HostSkillsError::Kind::CommandFailed, QStringLiteral("would not start: ") + f.message());
        if (f.kind() == K::TimedOut)
            throw HostSkillsError(HostSkillsError::Kind::TimedOut, commandLine);
        // The remaining failure kinds are reported as a cancellation.
        throw HostSkillsError(HostSkillsError::Kind::CommandFailed, QStringLiteral("cancelled"));
    } catch (const HostSkillsError &) {
        // Must stand before the std::exception handler, which would otherwise flatten a time-out
        // into CommandFailed.
        throw;
    } catch (const std::exception &e) {
        throw HostSkillsError(HostSkillsError::Kind::CommandFailed, QString::fromUtf8(e.what()));
    }
    if (output.status != 0) {
        QString detail = SecretReference::redacted(QString::fromUtf8(output.stderrTail).trimmed(), hiddenValues);
        // Counts graphemes, not bytes, so the cut cannot split a visible character.
        detail = text::graphemeSuffix(detail, 500);
        throw HostSkillsError(HostSkillsError::Kind::CommandFailed, detail);
    }
    co_return output.stdout;
}

QCoro::Task<QString> HostSkillsCommand::run() const
{
    const QByteArray bytes = co_await runBytes();
    co_return QString::fromUtf8(bytes);
}

} // namespace corvel
