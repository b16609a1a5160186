// The git runner of SnapshotService: the only place that starts git.

#include "core/git/SnapshotService.h"

#include "core/git/CancelledError.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "core/util/Utf8.h"

#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringDecoder>

#include <chrono>
#include <optional>
#include <thread>

namespace corvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// git's error output is small; more than this is cut at a character boundary.
constexpr qint64 kStderrCap = 1'000'000;

QString commandText(const QStringList &argv)
{
    return GitSandbox::gitExecutable + QLatin1Char(' ') + argv.join(QLatin1Char(' '));
}

// Strict decoding: one invalid sequence makes the whole text empty. A tail cut
// by the cap is dropped first, so only real garbage empties the text.
QString strictUtf8(QByteArray bytes, bool cut)
{
    if (cut)
        bytes.truncate(utf8::wholeCharacters(bytes).size());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace

// --- ServiceError

SnapshotService::ServiceError SnapshotService::ServiceError::notAGitRepository(const QString &path)
{
    ServiceError e(Kind::NotAGitRepository, QStringLiteral("not a git repository: ") + path);
    e.m_path = path;
    return e;
}

SnapshotService::ServiceError SnapshotService::ServiceError::gitFailed(const QString &executable, const QStringList &argv,
                                                                      qint32 status, const QString &stderrText)
{
    const QString commandLine = (QStringList{ executable } + argv).join(QLatin1Char(' '));
    const QString trimmed = stderrText.trimmed();
    QString text = commandLine + QStringLiteral(" failed (status ") + QString::number(status) + QLatin1Char(')');
    if (!trimmed.isEmpty())
        text += QStringLiteral(": ") + trimmed;
    ServiceError e(Kind::GitFailed, text);
    e.m_executable = executable;
    e.m_argv = argv;
    e.m_status = status;
    e.m_stderr = stderrText;
    return e;
}

SnapshotService::ServiceError SnapshotService::ServiceError::timeout(const QString &command)
{
    ServiceError e(Kind::Timeout, QStringLiteral("timed out: ") + command);
    e.m_command = command;
    return e;
}

SnapshotService::ServiceError SnapshotService::ServiceError::outputTruncated(const QString &command, qint64 bytes,
                                                                            const QByteArray &prefix)
{
    ServiceError e(Kind::OutputTruncated, command + QStringLiteral(" produced ") + QString::number(bytes)
                                                  + QStringLiteral(" bytes past the cap \u2014 refusing partial bytes"));
    e.m_command = command;
    e.m_bytes = bytes;
    e.m_prefix = prefix;
    return e;
}

bool operator==(const SnapshotService::ServiceError &a, const SnapshotService::ServiceError &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case SnapshotService::ServiceError::Kind::NotAGitRepository:
        return a.m_path == b.m_path;
    case SnapshotService::ServiceError::Kind::GitFailed:
        return a.m_executable == b.m_executable && a.m_argv == b.m_argv && a.m_status == b.m_status
               && a.m_stderr == b.m_stderr;
    case SnapshotService::ServiceError::Kind::Timeout:
        return a.m_command == b.m_command;
    case SnapshotService::ServiceError::Kind::OutputTruncated:
        return a.m_command == b.m_command && a.m_bytes == b.m_bytes && a.m_prefix == b.m_prefix;
    }
    return false;
}

// --- Runner

SnapshotService::Environment SnapshotService::startingEnvironment() const
{
    Environment env;
    if (baseEnvironment) {
        env = *baseEnvironment;
    } else {
        const auto system = QProcessEnvironment::systemEnvironment();
        for (const QString &key : system.keys())
            env.insert(key, system.value(key));
    }
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // Write mode keeps the user's git variables, but not one that names
    // another repository: "worktree add" with an inherited index file would
    // overwrite the main checkout's index, dropping what the user staged.
    return GitSandbox::withAbsolutePATH(GitSandbox::unlocated(env));
}

QString SnapshotService::runGit(const QString &cwd, const QStringList &argv, const Environment &extraEnvironment,
                                bool readOnly) const
{
    return QString::fromUtf8(runGitData(cwd, argv, defaultOutputCap, extraEnvironment, readOnly));
}

QByteArray SnapshotService::runGitData(const QString &cwd, const QStringList &argv, qint64 maxBytes,
                                       const Environment &extraEnvironment, bool readOnly) const
{
    if (!readOnly) {
        Environment env = startingEnvironment();
        env.remove(QStringLiteral("GIT_EXTERNAL_DIFF"));
        env.remove(QStringLiteral("GIT_DIFF_OPTS"));
        env.insert(QStringLiteral("GIT_PAGER"), QStringLiteral("cat"));
        for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
            env.insert(it.key(), it.value());
        return spawnGit(cwd, argv, GitSandbox::writeArguments(argv), env, maxBytes, { 0 }, nullptr, true);
    }
    return runProbed(cwd, argv, probedEnvironment(cwd, argv), maxBytes, extraEnvironment);
}

SnapshotService::Environment SnapshotService::probedEnvironment(const QString &cwd, const QStringList &callerArgv) const
{
    return GitSandbox::readOnlyEnvironment(startingEnvironment(), probeOutput(cwd, callerArgv));
}

QByteArray SnapshotService::probeOutput(const QString &cwd, const QStringList &callerArgv) const
{
    try {
        // "config --get-regexp" exits 1 when nothing matches.
        return spawnGit(cwd, { QStringLiteral("config"), QStringLiteral("--get-regexp") }, GitSandbox::probeArguments(),
                        GitSandbox::probeEnvironment(startingEnvironment()), probeOutputCap, { 0, 1 });
    } catch (const ServiceError &e) {
        if (e.kind() != ServiceError::Kind::OutputTruncated)
            throw;
        throw ServiceError::gitFailed(GitSandbox::gitExecutable, callerArgv, -1,
                                      QStringLiteral("filter probe exceeded %1 bytes (%2)").arg(probeOutputCap).arg(e.bytes()));
    }
}

QByteArray SnapshotService::runProbed(const QString &cwd, const QStringList &argv, const Environment &probed,
                                      qint64 maxBytes, const Environment &extraEnvironment) const
{
    Environment env = probed;
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
        env.insert(it.key(), it.value());
    return spawnGit(cwd, argv, GitSandbox::readOnlyArguments(argv), env, maxBytes, { 0 });
}

QString SnapshotService::runProbedText(const QString &cwd, const QStringList &argv, const Environment &probed,
                                       const Environment &extraEnvironment) const
{
    return QString::fromUtf8(runProbed(cwd, argv, probed, defaultOutputCap, extraEnvironment));
}

QByteArray SnapshotService::spawnGit(const QString &cwd, const QStringList &callerArgv, const QStringList &arguments,
                                     const Environment &environment, qint64 maxBytes,
                                     const QList<int> &allowedStatuses, const QByteArray *input, bool runsHooks) const
{
    if (stopToken.stop_requested())
        throw CancelledError();

    SpawnOptions options;
    options.executable = GitSandbox::gitExecutable;
    options.arguments = arguments;
    options.environment = environment;
    options.workingDirectory = cwd;
    // Its own group, so a filter or helper git started is stopped with it;
    // and its own session, so nothing git starts (a credential prompt for a
    // filter's download, a hook) finds the terminal Corvel was started from
    // and stops there waiting to read an answer.
    options.grouping = ProcessGrouping::NewSession;
    options.stdinMode = input ? StreamMode::Pipe : StreamMode::Null;
    options.stdoutMode = StreamMode::Pipe;
    options.stderrMode = StreamMode::Pipe;

    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (const PosixError &e) {
        throw ServiceError::gitFailed(GitSandbox::gitExecutable, callerArgv, -1, e.description());
    }

    // Only the cap (and one byte to know it was passed) is kept; the rest is
    // drained and counted, so a refused output costs no memory.
    PipeCollector out(child->takeStdout(), maxBytes < 0 ? 0 : maxBytes + 1);
    PipeCollector err(child->takeStderr(), kStderrCap);
    // Written from a thread of its own while the output is read, so neither
    // side waits for the other; it ends when git closes or stops reading.
    std::optional<std::jthread> feeder;
    if (input)
        feeder.emplace(feedPipe, child->takeStdin(), *input);

    const auto stopChild = [&] {
        ChildReaper::stopTree(*child, terminationGraceSeconds);
    };
    const auto refuseOutput = [&] {
        const QByteArray kept = out.valueSync();
        throw ServiceError::outputTruncated(commandText(callerArgv), out.byteCount(), kept.left(maxBytes));
    };

    const auto deadline = SteadyClock::now()
                          + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0));
    for (;;) {
        if (stopToken.stop_requested()) {
            stopChild();
            throw CancelledError();
        }
        const bool running = child->isRunning();
        const bool outDone = out.isDone();
        if (outDone && out.byteCount() > maxBytes) {
            if (running)
                stopChild();
            refuseOutput();
        }
        if (!running && outDone && err.isDone())
            break;
        const auto now = SteadyClock::now();
        if (now > deadline) {
            // Also when git itself ended but something it started still holds a pipe.
            stopChild();
            // A job a hook left running (a notification, a build sent to the
            // background) is the person's own: git answered, and what it
            // did stays done, so its answer is the command's.
            if (runsHooks && !running) {
                out.valueSync(terminationGraceSeconds);
                err.valueSync(terminationGraceSeconds);
                if (out.byteCount() > maxBytes)
                    refuseOutput();
                break;
            }
            throw ServiceError::timeout(commandText(callerArgv));
        }
        const int slice = int(std::min<long long>(
                20, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1));
        if (running)
            child->waitFor(slice);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const int status = child->terminationStatus().value_or(-1);
    if (allowedStatuses.contains(status))
        return out.valueSync();

    const QString errorText = strictUtf8(err.valueSync(), err.overflowed());
    if (errorText.contains(QLatin1String("not a git repository")))
        throw ServiceError::notAGitRepository(cwd);
    throw ServiceError::gitFailed(GitSandbox::gitExecutable, callerArgv, status, errorText);
}

} // namespace corvel
