/*
 * Downloads a launcher script, installs it, runs it, and puts its folder on PATH in a login
 * profile. The installer's steps depend on the disk, not on stored progress: writeLauncher takes
 * the bytes from download, stages them in a temporary file, has checkSyntax parse that file and
 * renames it to launcherPath, which runInstall then executes. Failures of the fetch and of the
 * child process are turned into MuseInstallError along the way. The shell functions need no
 * installer object: loginShell and loginProfile pick the file, and addToLoginProfile appends the
 * exportLine text unless alreadyOnPath finds the folder there.
 */
#include "agent/MuseInstaller.h"

#include "agent/MCPAuthCommand.h"
#include "agent/ProcessGroupRunner.h"
#include "core/util/Files.h"
#include "core/util/Text.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>
#include <QtCore/QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace corvel {

namespace {

QString museSystemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// kind. Only tooLarge carries the byte count over; notHttp and transport leave the switch and
// become a network error with the fetch's own text.
MuseInstallError museInstallErrorFromFetch(const MuseFetchFailure &failure)
{
    switch (failure.kind()) {
    case MuseFetchFailure::Kind::untrustedSource:
        return MuseInstallError::untrustedSource(failure.description());
    case MuseFetchFailure::Kind::tooLarge:
        return MuseInstallError::tooLarge(failure.bytes());
    case MuseFetchFailure::Kind::cancelled:
        return MuseInstallError::cancelled();
    case MuseFetchFailure::Kind::notHttp:
    case MuseFetchFailure::Kind::transport:
        break;
    }
    return MuseInstallError::network(failure.description());
}

QString museLastNonEmptyLine(const QByteArray &out, const QByteArray &err)
{
    // Stderr is placed after stdout, so any non-blank stderr line wins over stdout, whichever was
    // printed later. With out "ok\n" and err " warn \n" the result is "warn".
    const QString text = QString::fromUtf8(out) + QLatin1Char('\n') + QString::fromUtf8(err);
    // A lone carriage return also ends a line, so of a progress line redrawn in place only the
    // last state can be returned.
    const QStringList pieces = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        QString piece = *it;
        while (!piece.isEmpty() && (piece.front() == QLatin1Char(' ') || piece.front() == QLatin1Char('\t')))
            piece.remove(0, 1);
        while (!piece.isEmpty() && (piece.back() == QLatin1Char(' ') || piece.back() == QLatin1Char('\t')))
            piece.chop(1);
        if (!piece.isEmpty())
            return piece;
    }
    return QString();
}

// Path and home both standardized; the part of the path below home, or
// absent when it is not below it.
std::optional<QString> museBelowHome(const QString &directory, const QString &home)
{
    const QString dir = QDir::cleanPath(directory);
    const QString h = QDir::cleanPath(home);
    // The added slash keeps siblings out: with home /home/ann, /home/ann2/bin is not below it.
    // /home/ann/.local/bin yields "/.local/bin", leading slash included, so callers can put a home
    // prefix straight in front. Home itself counts as not below.
    if (dir.startsWith(h + QLatin1Char('/')))
        return dir.mid(h.size());
    return std::nullopt;
}

} // namespace

MuseInstaller MuseInstaller::make(const QString &installDirectory)
{
    MuseInstaller installer;
    installer.installDirectory = installDirectory;
    // An installer built without make starts with an empty baseEnvironment, and runInstall would
    // then pass only the variables that installEnvironment sets.
    installer.baseEnvironment = MCPAuthCommand::childEnvironment(installDirectory + QStringLiteral("/muse"));
    return installer;
}

QString MuseInstaller::defaultInstallDirectory()
{
    // HOME takes precedence over the user database, so a caller that redirects HOME also moves the
    // default folder.
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const passwd *pw = getpwuid(getuid()))
            home = QString::fromLocal8Bit(pw->pw_dir);
    }
    return home + QStringLiteral("/.local/bin");
}

QByteArray MuseInstaller::download(const CancellationToken &cancel) const
{
    MuseLauncherDownload answer;
    try {
        // An injected fetcher gets the same address, byte limit and token as the built-in client,
        // and its answer goes through the same validation below.
        if (fetcher) {
            answer = fetcher(MuseLauncherCheck::launcherURL(), MuseLauncherCheck::kMaxLauncherBytes, cancel);
        } else {
            MuseHttpsFetch fetch;
            fetch.userAgent = "Corvel (muse-launcher install)";
            answer = fetch.get(MuseLauncherCheck::launcherURL(), MuseLauncherCheck::kMaxLauncherBytes, cancel);
        }
    } catch (const MuseInstallError &) {
        // An injected fetcher may already throw the installer's own error. It must be caught ahead
        // of the general handler to keep its kind instead of being reported as a network failure.
        throw;
    } catch (const MuseFetchFailure &failure) {
        throw museInstallErrorFromFetch(failure);
    } catch (const std::exception &e) {
        throw MuseInstallError::network(QString::fromUtf8(e.what()));
    }
    // A fetcher may return normally although cancellation came in meanwhile; this check makes
    // cancellation win over a finished download.
    if (cancel.isCancelled())
        throw MuseInstallError::cancelled();
    return MuseLauncherCheck::validate(answer);
}

MuseInstaller::Existing MuseInstaller::existingInstall() const
{
    const QByteArray path = QFile::encodeName(launcherPath());
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as other even if it points to a
    // launcher. Any lstat failure is reported as none.
    if (lstat(path.constData(), &st) != 0)
        return Existing::none;
    if (!S_ISREG(st.st_mode))
        return Existing::other;
    // O_NOFOLLOW makes the open fail if the entry became a symbolic link after the lstat. A file
    // that cannot be opened is other, so it is not replaced without the caller's consent.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Existing::other;
    QByteArray bytes;
    char buffer[65536];
    while (bytes.size() < MuseLauncherCheck::kMaxLauncherBytes) {
        // The request shrinks near the limit, so bytes never grows past kMaxLauncherBytes, however
        // large the file is.
        const ssize_t n = ::read(fd, buffer, std::min<qint64>(sizeof buffer, MuseLauncherCheck::kMaxLauncherBytes - bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A read error discards what was collected, so the file is not judged by its beginning
            // alone.
            bytes.clear();
            break;
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    ::close(fd);
    return MuseLauncherCheck::looksLikeLauncher(bytes) ? Existing::launcher : Existing::other;
}

QString MuseInstaller::writeLauncher(const QByteArray &bytes, bool allowReplacingOther,
                                     const CancellationToken &cancel) const
{
    // This is checked before anything is created, so a refusal leaves the folder as it was. Files
    // recognized as launchers are replaced without asking.
    if (existingInstall() == Existing::other && !allowReplacingOther)
        throw MuseInstallError::existingFileNotLauncher(launcherPath());
    if (!QFileInfo::exists(installDirectory)) {
        if (!QDir().mkpath(installDirectory))
            throw MuseInstallError::writeFailed(QStringLiteral("The folder ") + installDirectory
                                                + QStringLiteral(" could not be created."));
        ::chmod(QFile::encodeName(installDirectory).constData(), 0755);
    }
    // The temporary file sits in the install folder because rename replaces a file in one step
    // only within a file system. The random part keeps concurrent installs from sharing a name.
    const QString temp = installDirectory + QStringLiteral("/.muse-launcher.corvel.")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray tempPath = QFile::encodeName(temp);
    auto removeTemp = [&] { ::unlink(tempPath.constData()); };

    // O_EXCL refuses a name that already exists. Mode 0600 keeps the file private and not
    // executable while it is being filled.
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw MuseInstallError::writeFailed(museSystemText(errno));
    int failure = files::writeAll(fd, bytes);
    // fchmod sets the exact mode whatever the umask is, and runs only after all bytes were
    // written.
    if (!failure && ::fchmod(fd, 0755) != 0)
        failure = errno;
    // Some file systems report a write error only at close, so its result counts too. An earlier
    // failure is kept, as it is the one that explains the problem.
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (failure) {
        removeTemp();
        throw MuseInstallError::writeFailed(museSystemText(failure));
    }
    // The check must come before the rename: a script that fails it, or a cancelled check, removes
    // the temporary file and leaves the installed launcher untouched.
    try {
        checkSyntax(temp, cancel);
    } catch (...) {
        removeTemp();
        throw;
    }
    if (::rename(tempPath.constData(), QFile::encodeName(launcherPath()).constData()) != 0) {
        // errno is saved first because the unlink in removeTemp can overwrite it.
        const int code = errno;
        removeTemp();
        throw MuseInstallError::writeFailed(museSystemText(code));
    }
    return launcherPath();
}

void MuseInstaller::checkSyntax(const QString &scriptPath, const CancellationToken &cancel) const
{
    ProcessGroupRunner::Options options;
    options.executable = bashPath;
    // With -n bash reads and parses the script without executing its commands, so this finds
    // syntax errors but not faults that appear at run time.
    options.arguments = { QStringLiteral("-n"), scriptPath };
    // The check gets this small fixed environment instead of baseEnvironment. LANG=C keeps bash's
    // messages untranslated, whatever the user's locale is.
    options.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") },
                            { QStringLiteral("LANG"), QStringLiteral("C") } };
    options.timeoutSeconds = 20;
    options.stdoutCap = 16384;
    options.stderrTailCap = 8192;
    options.cancelGraceSeconds = 0;
    options.cancel = cancel;
    ProcessGroupRunner::Output output;
    try {
        output = ProcessGroupRunner::runSync(options);
    } catch (const ProcessGroupRunner::Failure &failure) {
        // Cancellation keeps its own error kind, so callers can tell it from a bad script. A
        // timeout or a failed start counts as a failed check, since the syntax was not confirmed.
        switch (failure.kind()) {
        case ProcessGroupRunner::Failure::Kind::Cancelled:
            throw MuseInstallError::cancelled();
        case ProcessGroupRunner::Failure::Kind::TimedOut:
            throw MuseInstallError::syntaxCheckFailed(QStringLiteral("timedOut"));
        case ProcessGroupRunner::Failure::Kind::Spawn:
            throw MuseInstallError::syntaxCheckFailed(QStringLiteral("spawn(") + failure.message() + QLatin1Char(')'));
        }
    }
    if (output.status == 0)
        return;
    // Only the last 300 characters are kept, counted as graphemes so that a combined character is
    // not cut apart.
    const QString detail = text::graphemeSuffix(QString::fromUtf8(output.stderrTail).trimmed(), 300);
    throw MuseInstallError::syntaxCheckFailed(detail);
}

QMap<QString, QString> MuseInstaller::installEnvironment(const QMap<QString, QString> &base)
{
    // The changes go into a copy. Insert overrides values already in base, and MUSE_NO_AUTO_UPDATE
    // is dropped even if the user's environment sets it.
    QMap<QString, QString> environment = base;
    environment.insert(QStringLiteral("MUSE_LAUNCHER_INSTALL"), QStringLiteral("1"));
    environment.insert(QStringLiteral("MUSE_LOGIN"), QStringLiteral("0"));
    environment.remove(QStringLiteral("MUSE_NO_AUTO_UPDATE"));
    return environment;
}

QFuture<QString> MuseInstaller::runInstall(std::function<void(const QString &)> onLine, const CancellationToken &cancel,
                                           QObject *context) const
{
    ProcessGroupRunner::Options options;
    options.executable = launcherPath();
    options.environment = installEnvironment(baseEnvironment);
    options.workingDirectory = installDirectory;
    options.timeoutSeconds = installTimeoutSeconds;
    options.stdoutCap = 1000000;
    options.stderrTailCap = 8192;
    options.cancelGraceSeconds = 3;
    options.cancel = cancel;
    // The limit is copied so that the continuation does not refer to the installer, which may be
    // gone when the future finishes. The cast drops fractions: 600.0 is reported as 600.
    const qint64 limit = qint64(installTimeoutSeconds);
    return ProcessGroupRunner::runStreaming(options, std::move(onLine), context)
            .then([](const ProcessGroupRunner::Output &output) {
                const QString last = museLastNonEmptyLine(output.stdout, output.stderrTail);
                // A non-zero exit status fails the future with the last output line as
                // explanation. This error type is not the one the handler below is declared for,
                // so it reaches the caller unchanged.
                if (output.status != 0)
                    throw MuseInstallError::installFailed(output.status, last);
                return last.isEmpty() ? QStringLiteral("done") : last;
            })
            .onFailed([limit](const ProcessGroupRunner::Failure &failure) -> QString {
                switch (failure.kind()) {
                case ProcessGroupRunner::Failure::Kind::TimedOut:
                    throw MuseInstallError::timedOut(limit);
                case ProcessGroupRunner::Failure::Kind::Cancelled:
                    throw MuseInstallError::cancelled();
                case ProcessGroupRunner::Failure::Kind::Spawn:
                    break;
                }
                // A launcher that could not be started has no exit status, so -1 stands in for it
                // next to the runner's message.
                throw MuseInstallError::installFailed(-1, failure.message());
            });
}

namespace MuseShellPath {

QString exportLine(const QString &installDirectory, const QString &home)
{
    // A folder below home is written through $HOME, which the shell expands inside the double
    // quotes. For /home/ann/.local/bin and home /home/ann this gives export
    // PATH="$HOME/.local/bin:$PATH"; the new folder comes first, so it wins the command lookup.
    const auto below = museBelowHome(installDirectory, home);
    const QString shown = below ? QStringLiteral("$HOME") + *below : QDir::cleanPath(installDirectory);
    return QStringLiteral("export PATH=\"") + shown + QStringLiteral(":$PATH\"");
}

bool alreadyOnPath(const QString &profile, const QString &installDirectory, const QString &home)
{
    // The folder may be spelled four ways when it is below home: in full, or with $HOME, ${HOME}
    // or ~ in front. Outside home only the full path is looked for.
    QStringList candidates { QDir::cleanPath(installDirectory) };
    if (const auto below = museBelowHome(installDirectory, home)) {
        for (const char *prefix : { "$HOME", "${HOME}", "~" })
            candidates.append(QString::fromLatin1(prefix) + *below);
    }
    for (QString line : profile.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        while (!line.isEmpty() && (line.front() == QLatin1Char(' ') || line.front() == QLatin1Char('\t')))
            line.remove(0, 1);
        while (!line.isEmpty() && (line.back() == QLatin1Char(' ') || line.back() == QLatin1Char('\t')))
            line.chop(1);
        // The match is purely textual; no shell syntax is evaluated. Blanks were trimmed first so
        // that an indented comment line is skipped as well.
        if (line.startsWith(QLatin1Char('#')) || !line.contains(QLatin1String("PATH")))
            continue;
        for (const QString &candidate : candidates) {
            if (line.contains(candidate))
                return true;
        }
    }
    return false;
}

QString loginShell()
{
    const QString fromEnvironment = qEnvironmentVariable("SHELL");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // getpwuid_r stores its strings in this buffer, so the shell name is converted to a QString
    // before the buffer goes away. A failed lookup, a missing entry or an empty shell field leads
    // to /bin/sh.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell
        && found->pw_shell[0] != '\0')
        return QFile::decodeName(found->pw_shell);
    return QStringLiteral("/bin/sh");
}

QString loginProfile(const QString &home, const QString &shell)
{
    // Only the file name counts, so /bin/zsh and /usr/local/bin/zsh are treated alike.
    const QString name = QFileInfo(shell).fileName();
    if (name == QLatin1String("zsh"))
        return QStringLiteral(".zprofile");
    if (name == QLatin1String("bash")) {
        for (const char *candidate : { ".bash_profile", ".bash_login" }) {
            const QString profile = QString::fromLatin1(candidate);
            if (QFileInfo::exists(home + QLatin1Char('/') + profile))
                return profile;
        }
    }
    return QStringLiteral(".profile");
}

bool addToLoginProfile(const QString &installDirectory, const QString &home, const QString &profile)
{
    const QString path = home + QLatin1Char('/') + profile;
    const QByteArray nativePath = QFile::encodeName(path);
    QString existing;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder.decode(file.readAll());
            // Text that is not valid UTF-8 is ignored, as is a file that cannot be opened:
            // existing stays empty and the block is still appended.
            if (!decoder.hasError())
                existing = text;
        }
    }
    if (alreadyOnPath(existing, installDirectory, home))
        return false;
    QString block;
    // If the last line lacks its newline, one is added to end it; the block's own leading newline
    // then shows as a blank line.
    if (!existing.isEmpty() && !existing.endsWith(QLatin1Char('\n')))
        block += QLatin1Char('\n');
    block += QStringLiteral("\n# Added by Corvel (Muse Code install)\n") + exportLine(installDirectory, home)
            + QLatin1Char('\n');
    const QByteArray bytes = block.toUtf8();

    struct stat st {};
    const bool exists = ::stat(nativePath.constData(), &st) == 0;
    // An existing profile is opened for append, which leaves its contents and mode alone. A new
    // one is created with O_EXCL, so a file that appeared after the stat causes an error instead
    // of being written to.
    const int fd = exists ? ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC)
                          : ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open ") + path);
    if (const int code = files::writeAll(fd, bytes)) {
        // A full disk takes part of the block: a cut-off export line (an
        // unclosed quote) would break the profile every login reads, so the
        // profile goes back to what the user had.
        if (exists)
            (void)::ftruncate(fd, st.st_size);
        else
            ::unlink(nativePath.constData());
        ::close(fd);
        throw PosixError(code, QStringLiteral("write ") + path);
    }
    // The umask may have narrowed the mode given to open, so a new profile gets 0644 explicitly.
    // An existing profile keeps the user's mode.
    if (!exists && ::fchmod(fd, 0644) != 0) {
        const int code = errno;
        ::close(fd);
        throw PosixError(code, QStringLiteral("chmod ") + path);
    }
    ::close(fd);
    return true;
}

} // namespace MuseShellPath

} // namespace corvel
