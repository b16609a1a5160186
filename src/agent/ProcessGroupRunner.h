#pragma once

#include "agent/CancellationToken.h"
#include "core/util/Errors.h"

#include <QtCore/QByteArray>
#include <QtCore/QFuture>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <stop_token>

class QObject;

namespace corvel {

// Runs one command-line program to completion in a process group of its own:
// optional standard input, a capped copy of standard output, the tail of
// standard error, a time-out and cooperative cancellation, both enforced on
// the whole group (SIGTERM first, SIGKILL after a grace period).
class ProcessGroupRunner
{
public:
    struct Output
    {
        QByteArray stdout;     // the first stdoutCap bytes
        QByteArray stderrTail; // the last stderrTailCap bytes
        int status = 0;        // exit code, or 128 + the signal number

        friend bool operator==(const Output &, const Output &) = default;
    };

    class Failure : public Error
    {
    public:
        enum class Kind { Spawn, TimedOut, Cancelled };

        static Failure spawn(const QString &message) { return Failure(Kind::Spawn, message); }
        static Failure timedOut() { return Failure(Kind::TimedOut, QStringLiteral("timed out")); }
        static Failure cancelled() { return Failure(Kind::Cancelled, QStringLiteral("cancelled")); }

        Kind kind() const { return m_kind; }
        // The spawn failure's text; empty for the other kinds.
        QString message() const { return m_kind == Kind::Spawn ? description() : QString(); }

        friend bool operator==(const Failure &a, const Failure &b)
        {
            return a.m_kind == b.m_kind && a.message() == b.message();
        }

    private:
        Failure(Kind k, const QString &text) : Error(text), m_kind(k) { }
        Kind m_kind;
    };

    // Called on a reader thread with every chunk read, before capping.
    using ChunkCallback = std::function<void(const QByteArray &chunk, bool isStdout)>;

    // The fixed waits of a run; tests shorten them.
    struct Timings
    {
        double killAfterTimeoutSeconds = 2.0;
        // How long output pipes may stay open after the program exited (a
        // descendant holding them) before the group is killed.
        double drainAfterExitSeconds = 2.0;
        int passMilliseconds = 20;
        int readerPollMilliseconds = 100;
    };

    struct Options
    {
        QString executable; // run without PATH search, also argument zero
        QStringList arguments;
        QMap<QString, QString> environment; // the whole environment
        std::optional<QString> workingDirectory;
        double timeoutSeconds = 60;    // <= 0: timed out at once
        qint64 stdoutCap = 1 << 20;    // negative counts as 0
        qint64 stderrTailCap = 8192;   // negative counts as 0
        std::optional<QByteArray> stdin; // absent: /dev/null
        double cancelGraceSeconds = 2; // <= 0: SIGKILL at once
        ChunkCallback onChunk;
        CancellationToken cancel;
        // A stop asked for here cancels as `cancel` does: owners that end
        // their work through a stop source need no bridge of their own.
        std::stop_token stop;
        Timings timings;
    };

    // Returns only after the program was reaped and both output pipes were
    // closed or abandoned. Throws Failure.
    static QFuture<Output> run(Options options);
    static Output runSync(const Options &options);

    // Delivers each clean output line (see ProcessLineAssembler) to onLine on
    // the main thread while `context`, a main-thread object, still exists
    // (for good when null), in output order; every call has finished before
    // the future does. The standard error tail is capped at 8,192 bytes and
    // options.onChunk is replaced. The caller's thread must run its event
    // loop while it waits.
    static QFuture<Output> runStreaming(Options options, std::function<void(const QString &line)> onLine,
                                        QObject *context = nullptr);
};

} // namespace corvel
