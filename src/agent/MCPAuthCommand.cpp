/*
 * Runs a child command to its exit, a time-out or a cancel, and reduces its output to one short
 * line or an error. A run spawns the child, waits in short steps, clears the child's whole session
 * and only then reads the collected output. The run and its canceller share a holder, whose lock
 * guards the current child and a terminated flag. Nothing here resets that flag, so a cancelled
 * holder refuses later runs.
 */
#include "agent/MCPAuthCommand.h"

#include "agent/MCPAuthChild.h"
#include "agent/MCPAuthError.h"
#include "agent/RuntimeService.h"
#include "core/process/BlockingPool.h"
#include "core/process/PipeCollector.h"
#include "core/util/Text.h"
#include "core/util/Utf8.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

#include <chrono>
#include <csignal>
#include <thread>

namespace corvel {

namespace {

constexpr qint64 kOutputCap = 1000000;
constexpr auto kPoll = std::chrono::milliseconds(25);

// A "\r\n" pair counts as two breaks; the empty piece between them is skipped by tail().
bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace

void MCPAuthProc::cancel()
{
    std::shared_ptr<MCPAuthChild> child;
    {
        std::lock_guard g(m_lock);
        m_terminated = true;
        // The copied pointer keeps the child alive while it is signalled outside the lock.
        // Cancelling only sends SIGTERM; the waiting run notices the flag and does the full
        // clean-up.
        child = m_process;
    }
    if (child)
        child->signalSession(SIGTERM);
}

bool MCPAuthProc::isTerminated() const
{
    std::lock_guard g(m_lock);
    return m_terminated;
}

std::shared_ptr<MCPAuthChild> MCPAuthProc::process() const
{
    std::lock_guard g(m_lock);
    return m_process;
}

// True also when no child is stored. After a failed clean-up the child stays stored, so another
// call can try again.
bool MCPAuthProc::finishCleanupSync()
{
    std::shared_ptr<MCPAuthChild> child = process();
    if (!child)
        return true;
    const bool ok = child->cleanupSessionSync();
    if (ok) {
        std::lock_guard g(m_lock);
        // A later run may already have stored a child of its own.
        if (m_process == child)
            m_process.reset();
    }
    return ok;
}

QFuture<bool> MCPAuthProc::finishCleanup()
{
    return runBlockingTask([self = shared_from_this()] {
        return self->finishCleanupSync();
    });
}

QMap<QString, QString> MCPAuthCommand::childEnvironment(const QString &executable)
{
    QMap<QString, QString> env;
    // An empty or relative entry would search the folder the child runs in,
    // which is a project's: the CLI's own folder goes in absolute, or not at all.
    const QString system = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
    const bool inAFolder = executable.contains(QLatin1Char('/'));
    // A bare name such as "muse" gets the system folders alone, while "/opt/m/muse" puts "/opt/m"
    // in front of them.
    env.insert(QStringLiteral("PATH"), inAFolder ? QFileInfo(executable).absolutePath() + u':' + system : system);
    env.insert(QStringLiteral("LANG"), qEnvironmentVariableIsSet("LANG") ? qEnvironmentVariable("LANG")
                                                                           : QStringLiteral("en_US.UTF-8"));
    for (const char *name : { "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        if (qEnvironmentVariableIsSet(name))
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    return RuntimeService::pinningRuntime(env);
}

// Returns the last line that is not blank, without its outer spaces and tabs: "one\n two \n\n"
// gives "two". A longer line keeps its last maxLength graphemes behind an ellipsis, so the result
// can be one character over maxLength.
QString MCPAuthCommand::tail(const QString &text, qsizetype maxLength)
{
    QString last;
    qsizetype start = 0;
    auto consider = [&](qsizetype from, qsizetype to) {
        auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (from < to && blank(text[from]))
            ++from;
        while (to > from && blank(text[to - 1]))
            --to;
        if (to > from)
            last = text.mid(from, to - from);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isNewline(text[i]))
            continue;
        consider(start, i);
        start = i + 1;
    }
    // The text after the final newline, or the whole text when there is none.
    consider(start, text.size());
    const QStringList characters = text::graphemes(last);
    if (characters.size() <= maxLength)
        return last;
    return QStringLiteral("\u2026") + characters.mid(characters.size() - maxLength).join(QString());
}

QString MCPAuthCommand::runSync(const std::shared_ptr<MCPAuthProc> &holder, double timeoutSeconds) const
{
    std::shared_ptr<MCPAuthChild> child;
    if (holder) {
        // The check and the spawn happen under the holder's lock, so a cancel
        // either finds the child stored or prevents its start.
        std::lock_guard g(holder->m_lock);
        if (holder->m_terminated)
            throw MCPAuthError::cancelled();
        child = MCPAuthChild::spawn(executable, arguments, environment, std::nullopt, false);
        holder->m_process = child;
    } else {
        child = MCPAuthChild::spawn(executable, arguments, environment, std::nullopt, false);
    }

    PipeCollector output(child->takeOutput(), kOutputCap);
    using SteadyClock = std::chrono::steady_clock;
    // A negative time-out counts as zero: the loop then ends before its first wait.
    const auto deadline = SteadyClock::now()
                          + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(std::max(timeoutSeconds, 0.0)));
    auto terminated = [&] { return holder && holder->isTerminated(); };
    // The child's end ends the wait at once; a cancel is noticed within kPoll.
    while (!terminated()) {
        const auto now = SteadyClock::now();
        if (now >= deadline)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The cast rounds down, so with 0.4 ms left the wait would be 0 ms and the loop would
        // spin; the added millisecond prevents that.
        if (child->waitForStatus(std::min<std::chrono::milliseconds>(kPoll, left + std::chrono::milliseconds(1))))
            break;
    }
    // Must be read before the clean-up, which ends a running child and so gives it a status.
    const bool timedOut = !child->status() && !terminated();

    // Needed after a normal exit too: a process the child left in its session could still hold the
    // output pipe open.
    const bool ok = holder ? holder->finishCleanupSync() : child->cleanupSessionSync();
    const QByteArray bytes = output.valueSync(2);

    // A failed clean-up outranks a time-out, and both outrank a cancel.
    if (!ok)
        throw MCPAuthError::exited(-1, QStringLiteral("child process survived cleanup"));
    if (timedOut)
        throw MCPAuthError::exited(-1, QStringLiteral("timed out after %1s").arg(qint64(timeoutSeconds)));
    // Checked afresh, so a cancel that came after the child's own exit still discards its result.
    if (terminated())
        throw MCPAuthError::cancelled();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The kept prefix often ends inside a character: that cut alone must not
    // make the whole output unreadable.
    QString text = decoder.decode(bytes.size() >= kOutputCap ? utf8::wholeCharacters(bytes) : QByteArrayView(bytes));
    // Output that is not valid UTF-8 is dropped whole: a successful run then returns "done", a
    // failed one carries an empty detail.
    if (decoder.hasError())
        text.clear();
    const int status = child->status().value_or(-1);
    // Redaction comes before the shortening, since a saved value cut in two would no longer match.
    const QString line = tail(SecretReference::redacted(text, hiddenValues), 300);
    if (status == 0)
        return line.isEmpty() ? QStringLiteral("done") : line;
    throw MCPAuthError::exited(status, line);
}

QFuture<QString> MCPAuthCommand::run(std::shared_ptr<MCPAuthProc> holder, double timeoutSeconds) const
{
    // The job works on its own copy of the command, so the caller's object may go away before the
    // future finishes.
    return runBlockingTask([command = *this, holder = std::move(holder), timeoutSeconds] {
        return command.runSync(holder, timeoutSeconds);
    });
}

} // namespace corvel
