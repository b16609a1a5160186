#include "core/records/GitRootDiscovery.h"

#include "core/git/GitSandbox.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/PipeCollector.h"
#include "core/process/BlockingPool.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

// "--show-toplevel" prints one path; anything longer than this is not one.
constexpr qint64 kOutputCap = 64 * 1024;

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

std::optional<QString> GitRootDiscovery::gitRoot(const QString &path) const
{
    const QByteArray exe = QFile::encodeName(m_options.executable);
    struct stat st;
    if (::stat(exe.constData(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(exe.constData(), X_OK) != 0)
        throw GitRootError::gitExecutableMissing();

    SpawnOptions options;
    options.executable = m_options.executable;
    options.arguments = GitSandbox::readOnlyArguments({ QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel") });
    options.environment = GitSandbox::readOnlyEnvironment(
            { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin") } });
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
    PipeCollector out(child->takeStdout(), kOutputCap);

    const auto outcome = ChildReaper::waitSync(*child, m_options.timeoutSeconds, m_options.graceSeconds,
                                               ChildReaper::Target::Group);
    if (outcome.kind() != ChildReaper::Outcome::Kind::Exited)
        throw GitRootError::timedOut();
    if (outcome.status() != 0)
        return std::nullopt;

    // git has exited; only a process it left behind could hold the pipe open.
    const QByteArray bytes = out.valueSync(m_options.graceSeconds);
    if (out.overflowed())
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = QString(utf8(bytes)).trimmed();
    if (utf8.hasError() || text.isEmpty())
        return std::nullopt;
    return canonicalRoot(text);
}

QFuture<std::optional<QString>> GitRootDiscovery::gitRootAsync(const QString &path) const
{
    return runBlockingTask([discovery = *this, path] { return discovery.gitRoot(path); });
}

} // namespace corvel
