/*
 * Turns a command line into arguments, runs it as a child process and records the outcome as a
 * VerificationRun. execute() fingerprints the command and the candidate files first, then starts
 * the child with its output going to two temporary files, and polls until it ends, is cancelled,
 * runs out of time or writes too much. The process tree is stopped before anything is read back,
 * so the second tree fingerprint and the output are taken after that stop. The fingerprint helpers
 * reduce executables, files and trees to strings that are compared for equality, and the output
 * helpers cap the text and pick a summary line from it.
 */
#include "core/git/VerificationService.h"

#include "core/git/CancelledError.h"
#include "core/git/SnapshotService.h"
#include "core/git/WorkingTreeProbes.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/util/Clock.h"
#include "core/util/PrivateTemp.h"
#include "core/util/Text.h"

#include "core/util/Sha256.h"
#include "core/util/Files.h"
#include <QtCore/QFile>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// An unset PATH gives an empty string, which the lookup in resolveRecipeExecutable treats as no
// folders at all.
QString processPath()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    return env.contains(QStringLiteral("PATH")) ? env.value(QStringLiteral("PATH")) : QString();
}

// Shortest decimal that reads back to the same double, always with a fraction.
QString shortestDecimal(double value)
{
    // Fixed notation keeps exponents out of the text. The fraction is added by hand because
    // to_chars omits it for whole numbers: 1700000000.5 stays as it is, while 1700000000 becomes
    // "1700000000.0".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// Reads from the descriptor's current offset to the end and leaves it open for the caller to
// close. A read error gives an empty array, which can't be confused with an empty file: that one
// still has a full 32-byte digest.
QByteArray digestOfFile(int fd)
{
    Sha256 hash;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(QByteArrayView(buffer, qsizetype(n)));
    }
    return hash.result();
}

// The first `limit` bytes of a file and its size; unreadable counts as empty.
QByteArray filePrefix(const QString &path, qint64 limit, qint64 *size)
{
    *size = 0;
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the fstat below
    // then turns away whatever is not a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    QByteArray bytes;
    // The buffer is never larger than the file, so a large limit costs nothing for short output. A
    // limit of 0 gives no bytes but still reports the size, which is how the caller learns that
    // something was left out.
    bytes.resize(qsizetype(std::min<qint64>(limit, st.st_size)));
    const qsizetype got = files::readAt(fd, bytes.data(), bytes.size(), 0);
    bytes.truncate(got);
    *size = std::max<qint64>(st.st_size, got);
    ::close(fd);
    return bytes;
}

// A failed fstat counts as 0, so it adds nothing towards the flood limit and does not end the run.
qint64 sizeOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : 0;
}

// The recipe's output file: new (never an existing file or link), owner-only,
// in this user's private temporary base, since it holds unredacted output.
int createOutputFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw VerificationService::ServiceError::launchFailed(PosixError(errno, QStringLiteral("open ") + path).description());
    return fd;
}

} // namespace

// --- Argument grammar

QStringList parseRecipeArgv(const QString &text)
{
    const QStringList chars = text::graphemes(text);
    QStringList args;
    QString current;
    // Tells an empty argument from no argument: '' sets this without adding to current, so it is
    // still appended, while a run of several spaces appends nothing.
    bool begun = false;
    enum class Quote { None, Single, Double } quote = Quote::None;
    const auto isSpace = [](const QString &c) { return !c.isEmpty() && c.at(0).isSpace(); };

    for (qsizetype i = 0; i < chars.size(); ++i) {
        const QString &c = chars[i];
        const bool hasNext = i + 1 < chars.size();
        switch (quote) {
        case Quote::Single:
            // Inside single quotes a backslash is plain text, so the next single quote closes the
            // string whatever stands before it.
            if (c == QLatin1String("'"))
                quote = Quote::None;
            else
                current += c;
            break;
        case Quote::Double:
            if (c == QLatin1String("\"")) {
                quote = Quote::None;
            } else if (c == QLatin1String("\\") && hasNext) {
                const QString &next = chars[i + 1];
                // Backslash and line feed are both dropped, joining the two lines.
                if (next == QLatin1String("\n")) {
                    ++i;
                } else if (next == QLatin1String("$") || next == QLatin1String("`") || next == QLatin1String("\"")
                           || next == QLatin1String("\\")) {
                    current += next;
                    ++i;
                } else {
                    // Before any other character the backslash itself is kept. i does not advance,
                    // so that character is handled by the next pass: "\d" in double quotes yields
                    // both the backslash and the d.
                    current += c;
                }
            } else {
                current += c;
            }
            break;
        case Quote::None:
            if (c == QLatin1String("'") || c == QLatin1String("\"")) {
                quote = c == QLatin1String("'") ? Quote::Single : Quote::Double;
                begun = true;
            } else if (c == QLatin1String("\\")) {
                begun = true;
                // A backslash at the very end has nothing to escape and is kept as text.
                if (!hasNext) {
                    current += c;
                } else {
                    if (chars[i + 1] != QLatin1String("\n"))
                        current += chars[i + 1];
                    ++i;
                }
            } else if (isSpace(c)) {
                if (begun) {
                    args.append(current);
                    current.clear();
                    begun = false;
                }
            } else {
                current += c;
                begun = true;
            }
            break;
        }
    }
    if (quote != Quote::None)
        throw RecipeError::unbalancedQuote(text);
    // The last argument usually has no space after it to end it. Empty or blank text leaves
    // nothing begun and returns an empty list.
    if (begun)
        args.append(current);
    return args;
}

// --- Errors

VerificationService::ServiceError VerificationService::ServiceError::timeout(const QString &executable)
{
    return ServiceError(Kind::Timeout, executable, QStringLiteral("check did not stop: ") + executable);
}

VerificationService::ServiceError VerificationService::ServiceError::launchFailed(const QString &text)
{
    return ServiceError(Kind::LaunchFailed, text, QStringLiteral("check could not start: ") + text);
}

VerificationService::ServiceError VerificationService::ServiceError::emptyCommand()
{
    return ServiceError(Kind::EmptyCommand, {}, QStringLiteral("check command is empty"));
}

// --- Fingerprints

QString VerificationService::resolveRecipeExecutable(const QString &executable, const std::optional<QString> &path)
{
    // A name with a slash is returned unchecked, so a result here does not mean that the file
    // exists.
    if (executable.contains(QLatin1Char('/')))
        return executable;
    // A given path replaces the process's own even when it is empty; in that case no folder is
    // searched. Empty entries between colons are skipped, not read as the current folder.
    const QString searchPath = path ? *path : processPath();
    for (const QString &folder : searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString candidate = worktree::join(folder, executable);
        if (files::isExecutableFile(candidate))
            return candidate;
    }
    return QString();
}

QString VerificationService::executableFingerprint(const QString &executable, const std::optional<QString> &path,
                                                  const QString &workingDirectory)
{
    // The result takes one of four forms: "unresolved", "missing:" with the path, the path with a
    // content hash, or the path with size and modification time. The distinct markers keep one
    // state from comparing equal to another.
    const QString resolved = resolveRecipeExecutable(executable, path);
    if (resolved.isEmpty())
        return QStringLiteral("unresolved");
    // "./check.sh" runs from the check's folder: read from Corvel's own, the
    // fingerprint would name another file, or none, and miss every edit.
    const bool relative = !resolved.startsWith(QLatin1Char('/')) && !workingDirectory.isEmpty();
    const QByteArray native = QFile::encodeName(relative ? workingDirectory + QLatin1Char('/') + resolved : resolved);
    struct stat st;
    if (::stat(native.constData(), &st) != 0)
        return QStringLiteral("missing:") + resolved;
    // Larger files are not hashed, which bounds the reading done for each fingerprint. The limit
    // and the file type are checked again on the open descriptor, since the path may name another
    // file by then.
    if (st.st_size <= largestHashedExecutable) {
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            struct stat opened;
            const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
                                 && opened.st_size <= largestHashedExecutable;
            const QByteArray digest = regular ? digestOfFile(fd) : QByteArray();
            ::close(fd);
            if (!digest.isEmpty())
                return resolved + QStringLiteral("#sha256:") + worktree::hexDigest(digest);
        }
    }
    const double modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    return resolved + QLatin1Char('#') + QString::number(qint64(st.st_size)) + QLatin1Char('@') + shortestDecimal(modified);
}

QString VerificationService::recipeRevision(const QString &executable, const QStringList &argv,
                                            const QString &workingDirectory, const std::optional<QString> &path)
{
    // The parts are joined with NUL, which no process argument can hold, so one argument "a b" and
    // two arguments "a" and "b" give different revisions. The executable's fingerprint is among
    // them: editing a script changes the revision even when the command stays the same.
    QStringList parts{ executable };
    parts += argv;
    parts << workingDirectory << executableFingerprint(executable, path, workingDirectory);
    return sha256Hex(parts.join(QChar(0)).toUtf8());
}

QString VerificationService::worktreeDigest(const QString &path, const QString &repo)
{
    // The link test comes before the containment test, so a link is identified by its target text
    // and its target's content is not read. Pointing it elsewhere changes the digest; editing the
    // file it points to does not.
    const QString full = worktree::join(repo, path);
    if (worktree::isSymlink(full))
        return sha256Hex("symlink:" + worktree::readLink(full).value_or("?"));
    const auto contained = SnapshotService::containedURL(path, repo);
    if (!contained)
        return sha256Hex("outside-repository:" + path.toUtf8());
    // A file that can't be read gets a digest of its own made from its path, so deleting it during
    // a run changes the tree fingerprint.
    const worktree::FileScan scan = worktree::scanFile(*contained);
    if (!scan.readable)
        return sha256Hex("missing:" + path.toUtf8());
    return worktree::hexDigest(scan.sha256);
}

QMap<QString, QString> VerificationService::worktreeDigests(const QList<FileDigest> &files, const QString &repo)
{
    QMap<QString, QString> digests;
    for (const FileDigest &f : files)
        digests.insert(f.path, worktreeDigest(f.path, repo));
    return digests;
}

QString VerificationService::treeFingerprint(const QList<FileDigest> &files, const QString &repo)
{
    return treeFingerprint(files, worktreeDigests(files, repo));
}

QString VerificationService::treeFingerprint(const QList<FileDigest> &files, const QMap<QString, QString> &digests)
{
    // Sorting makes the result independent of the order of files. Each line pairs a path with its
    // digest, so swapping the contents of two files changes the fingerprint. A path absent from
    // digests counts with an empty digest.
    QStringList lines;
    lines.reserve(files.size());
    for (const FileDigest &f : files)
        lines.append(f.path + QChar(0) + digests.value(f.path));
    lines.sort();
    return sha256Hex(lines.join(QLatin1Char('\n')).toUtf8());
}

// --- Output

VerificationService::BoundedOutput VerificationService::boundedOutput(const QString &outPath, const QString &errPath,
                                                                      bool flooded, const QList<NamedSecret> &hiddenValues)
{
    // Standard output is served first and standard error gets the room that remains. With a cap of
    // 100, 70 bytes of output and 50 of errors, all 70 and the first 30 are kept and the result is
    // marked truncated.
    qint64 outSize = 0, errSize = 0;
    QByteArray out = filePrefix(outPath, outputByteCap, &outSize);
    QByteArray err = filePrefix(errPath, outputByteCap - out.size(), &errSize);
    BoundedOutput result;
    // Must be settled before the chops below: they shorten out and err, and the size comparisons
    // would then no longer speak of the cap alone.
    result.truncated = flooded || outSize > out.size() || errSize > err.size();
    // A hidden value cut in two by the cap would no longer match as a whole when searched for. The
    // tail is therefore held back, but only where text was really cut off; complete output keeps
    // its last bytes.
    if (outSize > out.size())
        out.chop(SecretReference::holdbackLength(out, hiddenValues));
    if (errSize > err.size())
        err.chop(SecretReference::holdbackLength(err, hiddenValues));
    result.text = QString::fromUtf8(out);
    if (!err.isEmpty()) {
        if (!result.text.isEmpty())
            result.text += QStringLiteral("\n--- stderr ---\n");
        result.text += QString::fromUtf8(err);
    }
    // Added after the cap has been applied, so the notice is not cut off, and the text may run
    // slightly over the cap.
    if (flooded)
        result.text += QStringLiteral("\n[output exceeded the flood cap \u2014 recipe killed]");
    return result;
}

std::optional<QString> VerificationService::parseTestSummary(const QString &output)
{
    // XCTest prints such a line for each suite and the enclosing total last, so the last match is
    // taken. "Executed 12 tests, with 1 failure" becomes "12 tests · 1 failures".
    static const QRegularExpression xctest(QStringLiteral("Executed (\\d+) tests?, with (\\d+) failures?"));
    QRegularExpressionMatch last;
    for (auto it = xctest.globalMatch(output); it.hasNext();)
        last = it.next();
    if (last.hasMatch())
        return last.captured(1) + QStringLiteral(" tests \u00b7 ") + last.captured(2) + QStringLiteral(" failures");

    static const QRegularExpression lineForms[] = {
        QRegularExpression(QStringLiteral("^\\d+ passed.*$"), QRegularExpression::MultilineOption),
        QRegularExpression(QStringLiteral("^Tests:.*$"), QRegularExpression::MultilineOption),
        // The gap stays on the line: go test's bare "FAIL" line would
        // otherwise run on into the package line below it.
        QRegularExpression(QStringLiteral("^(ok|FAIL)[^\\S\\r\\n]+\\S+.*$"), QRegularExpression::MultilineOption),
    };
    // The order of the forms decides, not the position in the output: a "5 passed" line wins over
    // a "Tests:" line that comes after it. Within one form the last line wins.
    for (const QRegularExpression &form : lineForms) {
        QRegularExpressionMatch lastLine;
        for (auto it = form.globalMatch(output); it.hasNext();)
            lastLine = it.next();
        if (lastLine.hasMatch())
            return text::graphemePrefix(text::trimmed(lastLine.captured(0)), summaryLimit);
    }
    return std::nullopt;
}

// --- Running

VerificationRun VerificationService::execute(const Request &request) const
{
    if (request.resolvedExecutable.isEmpty())
        throw ServiceError::emptyCommand();
    const Clock &time = clock ? *clock : Clock::system();

    // Taken before the child starts, so the revision names the executable as it was at launch,
    // even if the check rewrites it.
    const QString revision = recipeRevision(request.recordExecutable, request.recordArgv, request.workingDirectory,
                                            request.pathOverride);
    const Date startedAt = time.now();
    // Without candidate files or a repository there is nothing to compare, and
    // treeChangedDuringRun stays false.
    const bool fingerprinted = !request.candidateFiles.isEmpty() && !request.repoRoot.isEmpty();
    const QString treeBefore = fingerprinted ? treeFingerprint(request.candidateFiles, request.repoRoot) : QString();

    SpawnOptions options;
    // With a slash the program is started directly. A bare name goes through env, which itself
    // starts successfully even if the name is not found: that shows up as a failed run with env's
    // exit status 127, not as a launch error.
    if (request.resolvedExecutable.contains(QLatin1Char('/'))) {
        options.executable = request.resolvedExecutable;
        options.arguments = request.resolvedArgv;
    } else {
        // A bare name is looked up in the child's own PATH.
        options.executable = QStringLiteral("/usr/bin/env");
        options.arguments = QStringList{ request.resolvedExecutable } + request.resolvedArgv;
    }
    options.workingDirectory = request.workingDirectory;
    const auto system = QProcessEnvironment::systemEnvironment();
    // The order sets the precedence: the inherited variables first, then the PATH override, then
    // the request's own variables, which win over both.
    for (const QString &key : system.keys())
        options.environment.insert(key, system.value(key));
    if (request.pathOverride)
        options.environment.insert(QStringLiteral("PATH"), *request.pathOverride);
    for (auto it = request.extraEnvironment.cbegin(); it != request.extraEnvironment.cend(); ++it)
        options.environment.insert(it.key(), it.value());
    // A session of its own, without a terminal: a check that asks for a
    // password or a host key (a fetch, ssh, sudo) would otherwise ask on the
    // terminal Corvel was started from and stop there until the time-out.
    options.grouping = ProcessGrouping::NewSession;
    // Nor a terminal to close when Corvel ends: a crash or a SIGKILL would
    // leave a check that never ends (a watcher, a server) running for good,
    // with no time-out left to stop it. It is hung up instead.
    options.hangUpWithParent = true;
    options.stdinMode = StreamMode::Null;
    // Files instead of pipes: the child never stalls on a full pipe, so the loop below need not
    // drain anything and only looks at the sizes.
    options.stdoutMode = StreamMode::File;
    options.stderrMode = StreamMode::File;

    QString base;
    try {
        base = PrivateTemp::base();
    } catch (const PosixError &e) {
        throw ServiceError::launchFailed(e.description());
    }
    const QString stem = base + QStringLiteral("/corvel-verify-") + Uuid::create().text();
    const QString outPath = stem + QStringLiteral(".out");
    const QString errPath = stem + QStringLiteral(".err");
    // Runs on every way out, exceptions included. Each path and descriptor is added right after
    // its file is created, so a failure on the second file still removes the first. The files are
    // gone once execute returns, so their content has to be read before that.
    struct Cleanup
    {
        QStringList paths;
        QList<int> fds;
        ~Cleanup()
        {
            for (int fd : fds)
                ::close(fd);
            for (const QString &p : paths)
                ::unlink(QFile::encodeName(p).constData());
        }
    } cleanup;

    const int outFd = createOutputFile(outPath);
    cleanup.paths << outPath;
    cleanup.fds << outFd;
    const int errFd = createOutputFile(errPath);
    cleanup.paths << errPath;
    cleanup.fds << errFd;
    options.stdoutFile = outFd;
    options.stderrFile = errFd;

    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (const PosixError &e) {
        throw ServiceError::launchFailed(e.description());
    }

    bool timedOut = false, flooded = false, cancelled = false;
    // A steady clock is used, so setting the system time neither shortens nor extends the limit. A
    // negative time-out counts as zero.
    const auto deadline = SteadyClock::now()
                          + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, request.timeoutSeconds)));
    while (child->isRunning()) {
        // Cancellation is tested first, so a run that is both cancelled and past its deadline ends
        // as cancelled and leaves no record.
        if (request.stopToken.stop_requested()) {
            cancelled = true;
            break;
        }
        if (SteadyClock::now() > deadline) {
            timedOut = true;
            break;
        }
        if (sizeOf(outFd) + sizeOf(errFd) > floodLimit) {
            // Stopped now, with the grace to end that a stop gives and a kill
            // after it: a check that ignores the request would otherwise go
            // on filling the temporary folder until the time-out.
            flooded = true;
            break;
        }
        child->waitFor(50);
    }
    // Also after a check that ended by itself: a job it left in the
    // background (a watcher, a server, `cmd &`) would run on for good,
    // writing into an output file that is already removed, with nothing
    // left to stop it. Only what stays in the check's own session is
    // stopped; a daemon that left it on purpose is not.
    ChildReaper::stopTree(*child, terminationGraceSeconds);
    // Thrown only after the tree has been stopped, so a cancelled check is not left running.
    if (cancelled)
        throw CancelledError();
    // An ordinary time-out does not end here: it is recorded as Interrupted below. This is for a
    // child that is still running even after the stop, and so has no exit status to record.
    if (child->isRunning())
        throw ServiceError::timeout(request.resolvedExecutable);

    VerificationRun run;
    run.id = Uuid::create();
    run.recipeRevision = revision;
    run.snapshotDigest = request.snapshotDigest;
    run.executable = request.recordExecutable;
    run.argv = request.recordArgv;
    run.workingDirectory = request.workingDirectory;
    run.startedAt = startedAt;
    // Taken after the stop, so the recorded duration includes any grace period the check used.
    run.endedAt = time.now();
    // A check's record carries the signal itself when one ended the run,
    // not the shell's 128 + n, so "exit 15" tells a stop from a check that exits 143.
    run.exitCode = child->terminationSignal() ? child->terminationSignal() : child->terminationStatus();
    // The second fingerprint is computed only if there was a first. It covers the candidate files
    // alone: other files that the check creates or changes do not count.
    run.treeChangedDuringRun = fingerprinted && treeFingerprint(request.candidateFiles, request.repoRoot) != treeBefore;
    const BoundedOutput output = boundedOutput(outPath, errPath, flooded, request.hiddenValues);
    run.output = output.text;
    run.outputTruncated = output.truncated;
    run.testSummary = parseTestSummary(output.text);
    run.resolvedExecutable = resolveRecipeExecutable(request.recordExecutable, request.pathOverride);
    // The flags are looked at before the exit code: a check that answers the stop by exiting with
    // 0 was still cut short and must not count as passed.
    if (timedOut || flooded)
        run.result = VerificationResult::Interrupted;
    else
        run.result = run.exitCode == 0 ? VerificationResult::Passed : VerificationResult::Failed;
    return run;
}

} // namespace corvel
