#include "core/records/GitRootDiscovery.h"

#include "core/git/GitSandbox.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "core/process/BlockingPool.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStringDecoder>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

// "--show-toplevel" prints one path; anything longer than this is not one.
constexpr qint64 kOutputCap = 64 * 1024;
// The configuration probe's cap, as for every read-only command.
constexpr qint64 kProbeCap = 1'000'000;

std::optional<QString> resolvedPath(const QString &path)
{
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer))
        return std::nullopt;
    return QFile::decodeName(buffer);
}

} // namespace

QString GitRootDiscovery::canonicalRoot(const QString &path)
{
    const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;

    // "." and ".." as text, before the disk is looked at.
    QStringList parts;
    for (const QString &part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }

    // Resolve the links of the longest part that exists; what does not exist
    // stays as written.
    for (qsizetype existing = parts.size(); existing >= 0; --existing) {
        const QString prefix = QLatin1Char('/') + parts.first(existing).join(QLatin1Char('/'));
        const auto resolved = resolvedPath(prefix);
        if (!resolved)
            continue;
        QString result = *resolved;
        for (qsizetype i = existing; i < parts.size(); ++i) {
            if (!result.endsWith(QLatin1Char('/')))
                result += QLatin1Char('/');
            result += parts[i];
        }
        return result;
    }
    return QStringLiteral("/"); // unreachable: "/" always resolves
}

GitRootDiscovery::Run GitRootDiscovery::runGit(const QString &path, const QStringList &arguments,
                                               const QMap<QString, QString> &environment, qint64 cap) const
{
    SpawnOptions options;
    options.executable = m_options.executable;
    options.arguments = arguments;
    options.environment = environment;
    options.workingDirectory = path;
    options.grouping = ProcessGrouping::NewGroup;
    options.stdinMode = StreamMode::Null;
    options.stdoutMode = StreamMode::Pipe;
    // Never read: git's complaint outside a repository is not an error here.
    options.stderrMode = StreamMode::Null;

    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (const PosixError &e) {
        throw GitRootError::launchFailed(e.description());
    }
    PipeCollector out(child->takeStdout(), cap);

    const auto outcome = ChildReaper::waitSync(*child, m_options.timeoutSeconds, m_options.graceSeconds,
                                               ChildReaper::Target::Group);
    if (outcome.kind() != ChildReaper::Outcome::Kind::Exited)
        throw GitRootError::timedOut();
    if (outcome.status() != 0)
        return {};

    // git has exited; only a process it left behind could hold the pipe open.
    const QByteArray bytes = out.valueSync(m_options.graceSeconds);
    if (out.overflowed())
        return {};
    return { true, bytes };
}

std::optional<QString> GitRootDiscovery::gitRoot(const QString &path) const
{
    const QByteArray exe = QFile::encodeName(m_options.executable);
    struct stat st;
    if (::stat(exe.constData(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(exe.constData(), X_OK) != 0)
        throw GitRootError::gitExecutableMissing();

    const QStringList arguments =
            GitSandbox::readOnlyArguments({ QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel") });
    const QMap<QString, QString> base{ { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin") } };
    Run run = runGit(path, arguments, GitSandbox::readOnlyEnvironment(base), kOutputCap);
    if (!run.succeeded) {
        // git refuses a repository another user owns unless the user's own
        // configuration lists it as safe; the project would pass for a
        // folder without one, and lose its checkpoints and worktrees. Only
        // then is that configuration read, by the probe every read-only
        // command uses, and only its trusted settings are passed on.
        QMap<QString, QString> probeBase = base;
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString &name : { QStringLiteral("HOME"), QStringLiteral("XDG_CONFIG_HOME") })
            if (system.contains(name))
                probeBase.insert(name, system.value(name));
        const Run probe = runGit(path, GitSandbox::probeArguments(), GitSandbox::probeEnvironment(probeBase), kProbeCap);
        bool listsSafe = false;
        for (const GitSandbox::ConfigEntry &entry : GitSandbox::configEntries(probe.output))
            listsSafe = listsSafe || entry.first.compare(QLatin1String("safe.directory"), Qt::CaseInsensitive) == 0;
        if (!listsSafe)
            return std::nullopt;
        run = runGit(path, arguments, GitSandbox::readOnlyEnvironment(base, probe.output), kOutputCap);
        if (!run.succeeded)
            return std::nullopt;
    }

    // Only git's line end goes: a folder's name may end with a space, and
    // trimming it would name its neighbour without one, another repository.
    QByteArray output = run.output;
    if (output.endsWith('\n'))
        output.chop(1);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = QString(utf8(output));
    // git names the top folder by its absolute path; anything else is not it.
    // A line feed inside is the name's own, as a blank at its end is.
    if (utf8.hasError() || !text.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return canonicalRoot(text);
}

QFuture<std::optional<QString>> GitRootDiscovery::gitRootAsync(const QString &path) const
{
    return runBlockingTask([discovery = *this, path] { return discovery.gitRoot(path); });
}

} // namespace corvel
