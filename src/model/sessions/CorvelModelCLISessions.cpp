/*
 * Lists, resumes, exports and traces the sessions of the muse command line tool. A refresh scans
 * on another thread and publishes the result on the model; the other operations check their input,
 * then run muse or hand a script to a terminal. Export and trace read the saved secrets before the
 * child starts and again after it ends, and redact the finished text with both sets; if either
 * read gives nothing, the text is withheld. The coroutines hold a QPointer to the model, because
 * it may be destroyed while they wait, and test it before using the model again.
 */
#include "model/CorvelModelGate.h"

#include "agent/MCPAuthChild.h"
#include "agent/MCPAuthCommand.h"
#include "agent/MCPAuthError.h"
#include "agent/MCPHeadlessLogin.h"
#include "agent/StdinFrameWriter.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/process/ChildProcess.h"
#include "core/secrets/SecretReference.h"
#include "core/secrets/SecretValueCache.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/util/SerialExecutor.h"
#include "core/util/Text.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "model/routines/RoutineErrors.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

const QString CorvelModel::cliSessionSecretsNotice = QStringLiteral(
        "Note: muse session logs keep the values of secrets staged into a turn. Corvel redacts known secret values "
        "here, but the log file on disk still contains them.");

namespace {

// Removes the export folder however the export ends.
struct CLIExportFolderGuard
{
    QString path;
    ~CLIExportFolderGuard()
    {
        // The path stays empty until the folder exists, so there may be nothing to remove.
        // Exceptions are swallowed because one that left a destructor would end the program.
        if (!path.isEmpty()) {
            try {
                files::removeAll(path);
            } catch (...) {
            }
        }
    }
};

// The export is a JSON document, where a value holding a quote, a backslash
// or a control character stands escaped: that spelling is searched for too.
SecretPairs withJsonSpellings(const SecretPairs &pairs)
{
    SecretPairs out = pairs;
    for (const NamedSecret &pair : pairs) {
        // A value too short to redact stays unredacted however it is spelled.
        if (text::graphemeCount(pair.value) < SecretReference::minimumValueLength)
            continue;
        // The replace handler keeps dump from throwing on invalid UTF-8. ASCII-only output is off,
        // so characters such as é stay as they are.
        const std::string quoted =
                nlohmann::json(pair.value.toStdString()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // Strips the quotes that dump puts around a string: the value a"b is dumped as "a\"b" and
        // searched for as a\"b.
        const QString escaped = QString::fromStdString(quoted.substr(1, quoted.size() - 2));
        if (escaped != pair.value)
            out.append({ pair.name, escaped });
    }
    return out;
}

} // namespace

// The override wins, then XDG_DATA_HOME, then the home folder. An empty variable counts as unset;
// a value of /data gives /data/muse/sessions.
QString CorvelModel::cliSessionRootPath() const
{
    if (const auto root = cliSessionRootOverride())
        return root->toLocalFile();
    const QByteArray xdg = qgetenv("XDG_DATA_HOME");
    if (!xdg.isEmpty())
        return QFile::decodeName(xdg) + QStringLiteral("/muse/sessions");
    return QDir::homePath() + QStringLiteral("/.local/share/muse/sessions");
}

QCoro::Task<CLISessionScanner::Result> CorvelModel::scanCLISessionsOffThread(QString root, CLISessionNames cache)
{
    // The lambda holds copies of the root and the cache and no pointer to the model, so the scan
    // can outlive the model.
    QFuture<CLISessionScanner::Result> scanning = startOnOwnThread<CLISessionScanner::Result>(
            [root, cache] { return CLISessionScanner::scan(root, cliSessionCap, cache); });
    co_return co_await scanning;
}

QCoro::Task<void> CorvelModel::refreshCLISessions()
{
    QPointer<CorvelModel> self(this);
    setCliSessionsScanning(true);
    // Numbers this refresh so that overlapping ones can be told apart. If a second refresh raises
    // the number from 4 to 5 while the first still waits, the first finds 5 instead of 4, drops
    // its result and leaves the scanning flag to the second.
    setCliSessionScanGeneration(cliSessionScanGeneration() + 1);
    const int generation = cliSessionScanGeneration();
    auto scanning = scanCLISessionsOffThread(cliSessionRootPath(), cliSessionNameCache());
    const CLISessionScanner::Result result = co_await std::move(scanning);
    if (!self || cliSessionScanGeneration() != generation)
        co_return;
    QList<CLISession> sessions;
    // Sessions that already belong to a conversation thread are left out; without a store all of
    // them are listed.
    for (const CLISession &session : result.sessions)
        if (!conversationStore() || !conversationStore()->threadWithSession(session.id))
            sessions.append(session);
    setCliSessions(sessions);
    // The whole cache is kept, entries of the sessions filtered out above included, so their logs
    // are not reopened at the next refresh.
    setCliSessionNameCache(result.cache);
    setCliSessionsScanning(false);
}

// Accepts 1 to 128 ASCII letters, digits, "-", "." and "_". The id becomes a command argument and
// part of a file name: a leading "-" would read as an option, and without "/" it cannot name
// another folder. "abc-1.2" passes; "-x", "..", and "a/b" do not.
bool CorvelModel::isSafeCLISessionID(const QString &id)
{
    if (id.isEmpty() || id.size() > 128 || id.startsWith(u'-') || id.startsWith(u'.'))
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                        || u == '.' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

// The script stops if the home folder cannot be entered, and exec replaces the shell with muse. An
// id that fails the check gives nullopt rather than a script.
std::optional<QString> CorvelModel::resumeScript(const QString &executable, const QString &id)
{
    if (!isSafeCLISessionID(id))
        return std::nullopt;
    return QStringLiteral("#!/bin/sh\ncd \"$HOME\" || exit 1\nexec ") + text::shellQuoted(executable) + QStringLiteral(" resume ")
           + text::shellQuoted(id) + QStringLiteral("\n");
}

QCoro::Task<bool> CorvelModel::resumeSessionInTerminal(QString id, CommandOrigin origin,
                                                       std::optional<QString> museExecutable)
{
    QPointer<CorvelModel> self(this);
    const std::optional<QString> exe = chooseMuseExecutable(museExecutable);
    if (!exe)
        co_return false;
    // Built before the command is recorded, so an unsafe id is refused without a record and never
    // reaches the file name below.
    const std::optional<QString> script = resumeScript(*exe, id);
    if (!script)
        co_return false;
    auto recording = run(action::ResumeCLISession{ id }, origin, Uuid::create());
    co_await std::move(recording);
    if (!self)
        co_return false;
    QString path;
    try {
        path = PrivateTemp::base() + QStringLiteral("/corvel-resume-") + id + QStringLiteral(".command");
    } catch (...) {
        co_return false;
    }
    if (!writeTerminalScript(path, script->toUtf8()))
        co_return false;
    // A terminal that could not be started has not resumed anything.
    co_return openScriptInTerminal(path);
}

bool CorvelModel::openScriptInTerminal(const QString &scriptPath)
{
    return launchTerminal(scriptPath, QDir::homePath());
}

// Refusals and failures are thrown, and the returned text is a receipt. The child writes into a
// private folder; the destination receives only the redacted copy.
QCoro::Task<QString> CorvelModel::exportCLISession(QString id, QString out, bool redacted, CommandOrigin origin,
                                                   Uuid commandID, std::optional<QString> museExecutable)
{
    QPointer<CorvelModel> self(this);
    if (!isSafeCLISessionID(id))
        throw CLISessionIDRefusal();
    const std::optional<QString> exe = chooseMuseExecutable(museExecutable);
    if (!exe)
        throw MCPAuthError::museNotFound();
    auto snapshotting = m_secretRedaction->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> first = co_await std::move(snapshotting);
    if (!self)
        throw MCPAuthError::cancelled();
    // Stops before muse runs, since its output could not be redacted.
    if (!first)
        throw CLISessionRedactionError::unavailable();

    // Lives in the coroutine's frame, so the folder is removed on return, on a throw and when the
    // suspended coroutine is destroyed.
    CLIExportFolderGuard folder;
    {
        const QString path = PrivateTemp::base() + QStringLiteral("/corvel-cli-export-") + Uuid::create().text();
        // mkdir fails if the name already exists, so a folder made by someone else is never taken
        // over. Mode 0700 keeps other users out of the unredacted export.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
            throw PosixError(errno, QStringLiteral("mkdir ") + path);
        // Set only after mkdir succeeded: the guard must not delete a folder that was not created
        // here.
        folder.path = path;
    }
    const QString exportFile = folder.path + QStringLiteral("/session-export");
    MCPAuthCommand command;
    command.executable = *exe;
    command.arguments = { QStringLiteral("export"), QStringLiteral("--session"), id, QStringLiteral("--out"), exportFile };
    if (redacted)
        command.arguments << QStringLiteral("--redacted");
    command.environment = MCPAuthCommand::childEnvironment(*exe);
    const SecretPairs firstPairs = first->pairs;
    command.hiddenValues = firstPairs;
    const double timeout = cliExportTimeoutSeconds;
    // The lambda works on copies and does not touch the model, which may be gone by the time the
    // child ends.
    auto gate = gated<QString>(action::ExportCLISession{ id }, origin, commandID,
                               [command, firstPairs, timeout]() -> QCoro::Task<QString> {
                                   QFuture<QString> running = command.run(nullptr, timeout);
                                   try {
                                       co_return co_await running;
                                   } catch (const MCPAuthError &e) {
                                       // A cancel passes through unchanged so that callers can
                                       // tell it from a failure. Other kinds become commandFailed,
                                       // with their text redacted first.
                                       if (e.kind() == MCPAuthError::Kind::Cancelled)
                                           throw;
                                       throw CLISessionRedactionError::commandFailed(
                                               SecretReference::redacted(VudavUserMessage::describe(e), firstPairs));
                                   }
                               });
    const QString runnerText = co_await gate;
    if (!self)
        throw MCPAuthError::cancelled();

    // Clears the cached values and the retry time, so that the second snapshot is a fresh read and
    // not the values from before the run.
    invalidateSecretValues();
    setSecretSnapshotRetryAfter(std::nullopt);
    auto rereading = m_secretRedaction->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> second = co_await std::move(rereading);
    if (!self)
        throw MCPAuthError::cancelled();
    if (!second)
        throw CLISessionRedactionError::unavailable();
    // Both sets are needed: if a secret changed from one value to another during the run, the
    // export may hold either.
    const SecretPairs pairs = firstPairs + second->pairs;
    QFuture<bool> copying = startOnOwnThread<bool>([exportFile, out, filePairs = withJsonSpellings(pairs)] {
        QFile file(exportFile);
        if (!file.open(QIODevice::ReadOnly))
            throw PosixError(ENOENT, QStringLiteral("open ") + exportFile);
        const QByteArray bytes = file.readAll();
        // The destination is first touched here, with redacted bytes, so a failure in any earlier
        // step leaves it as it was.
        files::writeAtomically(out, SecretReference::redactData(bytes, filePairs));
        return true;
    });
    co_await copying;
    QString receipt = runnerText;
    // The child reports the private path it wrote to; the caller should see the destination. This
    // comes before redaction, which might alter the path so that it no longer matched.
    receipt.replace(exportFile, out);
    co_return SecretReference::redacted(receipt, pairs) + QLatin1Char('\n') + cliSessionSecretsNotice;
}

// Unlike the export, this returns refusals and inspection failures as text to show. An empty
// string means the model went away during a wait.
QCoro::Task<QString> CorvelModel::traceCLISession(QString logPath, QString renderMode, CommandOrigin origin,
                                                  std::optional<QString> museExecutable, double commandTimeout,
                                                  CancellationToken cancel)
{
    QPointer<CorvelModel> self(this);
    const std::optional<QString> exe = chooseMuseExecutable(museExecutable);
    if (!exe)
        co_return QStringLiteral("Could not inspect: muse not found.");
    auto snapshotting = m_secretRedaction->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> first = co_await std::move(snapshotting);
    if (!self)
        co_return QString();
    if (!first)
        co_return QStringLiteral("Could not inspect: saved credentials were unavailable for redaction. Unlock keyring "
                                 "access and try again.");
    auto recording = run(action::TraceCLISession{ logPath }, origin, Uuid::create());
    co_await std::move(recording);
    if (!self)
        co_return QString();
    static const QStringList modes = { QStringLiteral("compact"), QStringLiteral("default"), QStringLiteral("verbose") };
    // An unknown mode becomes "default", so only one of these three words reaches the child's
    // arguments.
    const QString mode = modes.contains(renderMode) ? renderMode : QStringLiteral("default");
    const double bound = std::max(0.0, commandTimeout);

    QStringList report;
    // Kept for later because co_await is not allowed inside a catch handler, and the secrets must
    // be read again before the detail can be shown.
    std::exception_ptr failure;
    std::shared_ptr<MCPHeadlessLogin> session;
    QTimer cancelWatch;
    try {
        const auto child = MCPAuthChild::spawn(*exe,
                                               { QStringLiteral("trace"), QStringLiteral("inspect"),
                                                 QStringLiteral("--session-log"), logPath, QStringLiteral("--render-mode"),
                                                 mode, QStringLiteral("--format"), QStringLiteral("text") },
                                               MCPAuthCommand::childEnvironment(*exe), std::nullopt, true);
        session = MCPHeadlessLogin::create(child, false);
        session->setHiddenValues(first->pairs);
        session->closeInput();
        ignoreSIGPIPE();
        // Fixed before reading starts, so finish gets only the time that reading left: with a
        // bound of 30 seconds and 20 spent on lines, 10 remain.
        const auto deadline = std::chrono::steady_clock::now()
                              + std::chrono::milliseconds(qint64(bound * 1000));
        // A cancel of the waiting caller stops the child's tree.
        cancelWatch.setInterval(50);
        // The token is polled here because the loop below is suspended while it waits for a line.
        // The timer is also the context object, so the connection ends with it.
        QObject::connect(&cancelWatch, &QTimer::timeout, &cancelWatch, [cancel, session] {
            if (cancel.isCancelled())
                session->terminate();
        });
        cancelWatch.start();
        const std::shared_ptr<LineStream> stream = session->lines(std::nullopt, bound);
        qint64 total = 0;
        bool truncated = false;
        while (true) {
            QFuture<std::optional<QString>> nextLine = stream->nextAsync();
            const std::optional<QString> line = co_await nextLine;
            if (!self)
                co_return QString();
            if (!line)
                break;
            // Lines past the limit are still taken off the stream and dropped, so the child's
            // remaining output is drained up to its end.
            if (truncated)
                continue;
            // Counts UTF-8 bytes plus one for the line break. At 199990, a line of 20 bytes brings
            // the total to 200011, so that whole line is replaced by the truncation mark.
            total += line->toUtf8().size() + 1;
            if (total > 200000) {
                report.append(QStringLiteral("\u2026(report truncated at 200KB)"));
                truncated = true;
            } else {
                report.append(*line);
            }
        }
        QFuture<QString> finishing = session->finish(deadline);
        co_await finishing;
    } catch (...) {
        failure = std::current_exception();
    }
    cancelWatch.stop();
    if (!self)
        co_return QString();
    // Tested before the failure, because stopping the child can itself make finish throw, and a
    // cancel would then be reported as a failed inspection.
    if (cancel.isCancelled())
        co_return QStringLiteral("Inspect cancelled.");
    invalidateSecretValues();
    setSecretSnapshotRetryAfter(std::nullopt);
    auto rereading = m_secretRedaction->redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> second = co_await std::move(rereading);
    if (!self)
        co_return QString();
    if (failure) {
        // Without the second read the detail could show a secret saved during the run, so only a
        // fixed text is returned.
        if (!second)
            co_return QStringLiteral("Inspect failed. Saved credentials could not be rechecked, so the error detail was "
                                     "withheld.");
        co_return QStringLiteral("Inspect failed: ")
                + SecretReference::redacted(VudavUserMessage::describe(failure), first->pairs + second->pairs);
    }
    if (!second)
        co_return QStringLiteral("Could not read saved credentials after inspection. Unlock keyring access and try "
                                 "again; the report was withheld.");
    // Joined before redaction, so a value that spans several lines stands whole in the text being
    // searched.
    const QString text = report.isEmpty() ? QStringLiteral("(empty report)")
                                          : SecretReference::redacted(report.join(u'\n'), first->pairs + second->pairs);
    co_return text + QStringLiteral("\n\n") + cliSessionSecretsNotice;
}

} // namespace corvel
