/*
 * Signs the CLI's provider account in and out, stores an API key, and previews or runs the CLI's
 * project setup. Each operation first finds the executable and takes a snapshot of the secrets,
 * and gives up without either; the snapshot is used to redact what the child prints. Sign-in,
 * sign-out and key storage report through the provider auth note, and after a success reread the
 * credential file, invalidate the secret values and raise the credentials epoch. A sign-in is
 * marked by a token, so a cancelled run cannot write over newer state.
 */
#include "model/CorvelModel.h"

#include "agent/MCPAuthChild.h"
#include "agent/MCPAuthCommand.h"
#include "agent/MCPAuthError.h"
#include "agent/ProcessGroupRunner.h"
#include "agent/RuntimeService.h"
#include "core/command/AppAction.h"
#include "core/prefs/PreferenceStore.h"
#include "core/secrets/SecretReference.h"
#include "core/store/ProjectStore.h"
#include "core/util/Files.h"
#include "core/util/Text.h"
#include "model/CorvelModelGate.h"
#include "model/secrets/SecretErrors.h"
#include "model/VudavUserMessage.h"
#include "model/review/ReviewErrors.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <memory>
#include <stop_token>

namespace corvel {

namespace {

constexpr qsizetype kProviderLoginLineLimit = 40;
const QString kKeyMask = QStringLiteral("\u2022\u2022\u2022\u2022");

// A scaffold's last line as shown: control characters removed, at most 4096
// characters.
QString museInitCleanLine(const QString &line)
{
    QString out;
    for (QChar c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            continue;
        out.append(c);
    }
    return text::graphemePrefix(out, 4096);
}

// The error the init runs report for a runner failure or a non-zero exit.
MCPAuthError museInitRunError(const ProcessGroupRunner::Failure &failure)
{
    // Timeout and cancel have errors of their own. A failed start leaves the switch and is the one
    // kind whose message is passed on.
    switch (failure.kind()) {
    case ProcessGroupRunner::Failure::Kind::TimedOut:
        return MCPAuthError::commandTimedOut();
    case ProcessGroupRunner::Failure::Kind::Cancelled:
        return MCPAuthError::cancelled();
    case ProcessGroupRunner::Failure::Kind::Spawn:
        break;
    }
    return MCPAuthError::launchFailed(failure.message());
}

} // namespace

// Standard error is consulted only when standard output holds nothing but blank lines. Splitting
// at carriage returns as well means that a progress line rewritten in place counts as several:
// "step 1\rstep 2\n" gives "step 2". When shortened, the line keeps its last 300 graphemes. With
// no text in either stream the result is empty, and callers put in their own word.
QString CorvelModel::museOutputLastLine(const QByteArray &stdoutBytes, const QByteArray &stderrTail,
                                       const QList<NamedSecret> &secrets)
{
    for (const QByteArray *bytes : { &stdoutBytes, &stderrTail }) {
        const QStringList lines = QString::fromUtf8(*bytes).split(QRegularExpression(QStringLiteral("[\r\n\u2028\u2029]")));
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const QString line = it->trimmed();
            // Redacted before it is shortened: a value the cut went through
            // would keep its end.
            if (!line.isEmpty())
                return text::graphemeSuffix(SecretReference::redacted(line, secrets), 300);
        }
    }
    return QString();
}

void CorvelModel::refreshProviderAuth()
{
    const QString path = providerAuthPath();
    const QFileInfo info(path);
    // For a link whose target is gone, exists() is false. Asking isSymLink() too sends such a link
    // on to the read, where it is reported as unreadable; a file that is simply absent gives the
    // default state and no note.
    if (!info.exists() && !info.isSymLink()) {
        setProviderAuth(ProviderAuthState());
        return;
    }
    try {
        if (info.isDir())
            throw PosixError(EISDIR, QStringLiteral("read ") + path);
        // Read on the window's thread: a pipe or a device in the file's place
        // is unreadable at once, not waited on.
        setProviderAuth(ProviderAuthState::parse(files::readFile(path)));
    } catch (const std::exception &error) {
        // Built afresh, so nothing from the last readable file stays on show beside the error. The
        // note set here also replaces one a caller set just before, such as "Logged in: …".
        ProviderAuthState unreadable;
        unreadable.unreadableCause = QString::fromUtf8(error.what());
        setProviderAuth(unreadable);
        setProviderAuthNote(QStringLiteral("Credential file unreadable: ") + VudavUserMessage::describe(error));
    }
}

// The token names the run the line belongs to. After a cancel the child may still deliver lines;
// its token no longer matches, and they are dropped instead of appearing under a later sign-in.
void CorvelModel::noteProviderLoginLine(const QString &line, const Uuid &token, const QList<NamedSecret> &safeSecrets)
{
    if (providerLoginToken() != token)
        return;
    const QString redacted = SecretReference::redacted(line, safeSecrets);
    QStringList lines = providerLoginLines();
    lines.append(redacted);
    if (lines.size() > kProviderLoginLineLimit)
        lines = lines.mid(lines.size() - kProviderLoginLineLimit);
    setProviderLoginLines(lines);
    // Parsed from all the lines kept, not just the new one, so a prompt spread over several lines
    // can be put together as they arrive.
    setProviderLoginPrompt(MuseLoginPrompt::parse(lines));
    setProviderAuthNote(redacted);
}

// Follows the CLI's login line by line until it exits. The running flag is set before the first
// suspension, so a second call made while this one waits returns at the top. Lines, prompt and
// outcome of the previous run are cleared at the same point.
QCoro::Task<void> CorvelModel::providerLogin(CommandOrigin origin, Uuid commandID, std::optional<QString> museExecutable)
{
    if (providerLoginRunning())
        co_return;
    const std::optional<QString> executable = chooseMuseExecutable(museExecutable);
    if (!executable) {
        setProviderAuthNote(QStringLiteral("Could not start login: muse not found."));
        co_return;
    }
    const Uuid token = Uuid::create();
    // Each run needs a new token: cancelProviderLogin cancels whatever the member holds, even with
    // no sign-in running, and a token already cancelled would stop the new child.
    m_providerLoginCancel = CancellationToken();
    const CancellationToken cancel = m_providerLoginCancel;
    setProviderLoginToken(token);
    setProviderLoginRunning(true);
    setProviderLoginLines({});
    setProviderLoginPrompt(std::nullopt);
    setProviderLoginOutcome(std::nullopt);
    setProviderAuthNote(QStringLiteral("Waiting for the browser approval\u2026"));

    const QPointer<CorvelModel> alive(this);
    // Takes effect only while this run is still the current one. When cancelProviderLogin has
    // cleared the token, the failure that the stopped child reports later changes nothing.
    // Captures alive rather than the model, so it can also be called after the model is gone.
    auto endWith = [alive, token](const QString &note, ProviderLoginOutcome outcome) {
        if (!alive || alive->providerLoginToken() != token)
            return;
        alive->setProviderAuthNote(note);
        alive->setProviderLoginOutcome(outcome);
        alive->setProviderLoginToken(std::nullopt);
        alive->setProviderLoginRunning(false);
    };

    auto snapshotTask = redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotTask);
    if (!alive)
        co_return;
    if (!snapshot) {
        endWith(QStringLiteral("Login failed: ") + secretTexts::unavailable, ProviderLoginOutcome::failed);
        co_return;
    }
    const QList<NamedSecret> secrets = snapshot->pairs;
    const QString exe = *executable;
    try {
        auto pending = gated<int>(action::ProviderLogin{}, origin, commandID,
                                  [this, exe, token, secrets, cancel, alive]() -> QCoro::Task<int> {
                                      ProcessGroupRunner::Options options;
                                      options.executable = exe;
                                      options.arguments = { QStringLiteral("login") };
                                      options.environment = MCPAuthCommand::childEnvironment(exe);
                                      // 31 minutes. The user has to approve in the browser within
                                      // this time; when it runs out, the handler below reports the
                                      // request as expired.
                                      options.timeoutSeconds = 1860;
                                      options.stdoutCap = 64000;
                                      options.stderrTailCap = 8192;
                                      options.cancelGraceSeconds = 0;
                                      options.cancel = cancel;
                                      QFuture<ProcessGroupRunner::Output> run = ProcessGroupRunner::runStreaming(
                                              options,
                                              [alive, token, secrets](const QString &line) {
                                                  if (alive)
                                                      alive->noteProviderLoginLine(line, token, secrets);
                                              },
                                              this);
                                      const ProcessGroupRunner::Output output = co_await run;
                                      co_return output.status;
                                  });
        const int status = co_await pending;
        // A cancelled run can still come back with an exit status. Leaving here keeps it from
        // refreshing credentials or announcing a sign-in the user gave up.
        if (!alive || providerLoginToken() != token)
            co_return;
        // Already redacted by noteProviderLoginLine, so it can go into the note as it is.
        const QString last = providerLoginLines().isEmpty() ? QString() : providerLoginLines().last();
        if (status == 0) {
            endWith(QStringLiteral("Logged in: ") + (last.isEmpty() ? QStringLiteral("done") : last),
                    ProviderLoginOutcome::succeeded);
            // The order matters: endWith sets the note first, so an unreadable credential file
            // reported by the refresh replaces it and is seen. Raising the epoch comes last and
            // makes a verification begun with the old credentials discard its result.
            refreshProviderAuth();
            invalidateSecretValues();
            noteProviderCredentialsChanged();
        } else {
            endWith(QStringLiteral("Login failed: ") + MCPAuthError::exited(status, last).description(),
                    ProviderLoginOutcome::failed);
        }
    } catch (const ProcessGroupRunner::Failure &failure) {
        switch (failure.kind()) {
        case ProcessGroupRunner::Failure::Kind::Spawn:
            endWith(QStringLiteral("Login failed: would not start: ") + failure.message(), ProviderLoginOutcome::failed);
            break;
        case ProcessGroupRunner::Failure::Kind::TimedOut:
            endWith(QStringLiteral("Login failed: the sign-in request expired before it was approved."),
                    ProviderLoginOutcome::failed);
            break;
        case ProcessGroupRunner::Failure::Kind::Cancelled:
            endWith(QStringLiteral("Login cancelled."), ProviderLoginOutcome::cancelled);
            break;
        }
    } catch (const std::exception &error) {
        // Takes failures other than the runner's own. The text of such an exception can come from
        // anywhere, so it is redacted before it is shown.
        endWith(QStringLiteral("Login failed: ") + SecretReference::redacted(QString::fromUtf8(error.what()), secrets),
                ProviderLoginOutcome::failed);
    }
}

// Also the way to cancel a sign-out, whose child sits in the holder; that is why both cancels come
// before the test for a running sign-in. The state is set here without waiting for the child to
// end, and clearing the token makes its remaining lines and its final result count for nothing.
void CorvelModel::cancelProviderLogin()
{
    m_providerLoginCancel.cancel();
    m_providerAuthHolder->cancel();
    if (!providerLoginRunning())
        return;
    setProviderAuthNote(QStringLiteral("Login cancelled."));
    setProviderLoginOutcome(ProviderLoginOutcome::cancelled);
    setProviderLoginToken(std::nullopt);
    setProviderLoginRunning(false);
}

void CorvelModel::cancelConnectMuseWork()
{
    cancelMuseInstall();
    // An update is the launcher's install run as well: left going, it would
    // go on rewriting the CLI after Corvel has gone, with nothing to stop it.
    cancelMuseUpdate();
    cancelProviderLogin();
}

// Unlike a sign-in, this sets no running flag and no token: whether a sign-out is under way is
// read from the holder's child. The outcome is told through the note alone.
QCoro::Task<void> CorvelModel::providerLogout(CommandOrigin origin, Uuid commandID, std::optional<QString> museExecutable)
{
    const std::optional<QString> executable = chooseMuseExecutable(museExecutable);
    // An override whose file is gone would only fail to start: say what is missing.
    if (!executable || !QFileInfo(*executable).isFile() || !QFileInfo(*executable).isExecutable()) {
        setProviderAuthNote(QStringLiteral("Could not log out: muse not found."));
        co_return;
    }
    auto snapshotTask = redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotTask);
    if (!snapshot) {
        setProviderAuthNote(secretTexts::unavailable);
        co_return;
    }
    const QString exe = *executable;
    // A holder spent by the user's cancel of an earlier run serves no more;
    // the quit's cancel stays in force.
    if (m_providerAuthHolder->isTerminated() && !isQuitting())
        m_providerAuthHolder = MCPAuthProc::create();
    // The holder keeps one child, the one the quit stops: a second sign-out
    // started while one still runs would put its child in the first's place
    // and leave that one running past the quit. The running one answers for both.
    if (const auto running = m_providerAuthHolder->process(); running && !running->status())
        co_return;
    // Keeps this run on the holder it was started with, even if a later call puts a new one into
    // the member.
    const std::shared_ptr<MCPAuthProc> holder = m_providerAuthHolder;
    try {
        auto pending = gated<QString>(action::ProviderLogout{}, origin, commandID,
                                      [exe, holder, secrets = snapshot->pairs]() -> QCoro::Task<QString> {
            MCPAuthCommand command { exe, { QStringLiteral("logout") }, MCPAuthCommand::childEnvironment(exe), secrets };
            const QFuture<QString> run = command.run(holder, 900);
            co_return co_await run;
        });
        const QString result = co_await pending;
        // Set before the refresh, so a credential file that cannot be read afterwards replaces
        // this note with its own.
        setProviderAuthNote(QStringLiteral("Logged out: ") + SecretReference::redacted(result, snapshot->pairs));
        refreshProviderAuth();
        invalidateSecretValues();
        noteProviderCredentialsChanged();
    } catch (const MCPAuthError &error) {
        // A cancel is the user's choice and gets its own wording instead of appearing as a
        // failure.
        if (error.kind() == MCPAuthError::Kind::Cancelled) {
            setProviderAuthNote(QStringLiteral("Logout cancelled."));
            co_return;
        }
        setProviderAuthNote(QStringLiteral("Logout failed: ")
                            + SecretReference::redacted(VudavUserMessage::describe(error), snapshot->pairs));
    } catch (const std::exception &error) {
        setProviderAuthNote(QStringLiteral("Logout failed: ")
                            + SecretReference::redacted(VudavUserMessage::describe(error), snapshot->pairs));
    }
}

// Returns true only when the CLI exited with 0. Each false return leaves a note with the reason,
// except for a blank key, which is ignored silently.
QCoro::Task<bool> CorvelModel::providerSetKey(QString key, CommandOrigin origin, Uuid commandID,
                                              std::optional<QString> museExecutable)
{
    // Trimming comes before the check for control characters, so a key pasted with a newline at
    // its end is accepted, while "abc\ndef" is refused.
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        co_return false;
    // The CLI reads the key as one line: one holding a line break would be
    // stored cut short at it, and still be reported stored.
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.category() == QChar::Other_Control; })) {
        setProviderAuthNote(QStringLiteral("Could not store key: it holds a line break or another control character. "
                                           "Paste the key on its own."));
        co_return false;
    }
    const std::optional<QString> executable = chooseMuseExecutable(museExecutable);
    if (!executable) {
        setProviderAuthNote(QStringLiteral("Could not store key: muse not found."));
        co_return false;
    }
    auto snapshotTask = redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotTask);
    if (!snapshot) {
        setProviderAuthNote(secretTexts::unavailable);
        co_return false;
    }
    const QString exe = *executable;
    // The snapshot was taken before this key was stored, so it cannot be relied on to contain it.
    // The key is therefore masked separately, here in error texts and below in the raw output.
    auto masked = [trimmed](QString text) { return text.replace(trimmed, kKeyMask); };
    // The key is hidden in the output before its last line is shortened.
    auto maskedBytes = [key = trimmed.toUtf8()](QByteArray bytes) { return bytes.replace(key, kKeyMask.toUtf8()); };
    const QList<NamedSecret> secrets = snapshot->pairs;
    try {
        auto pending = gated<QString>(action::ProviderSetKey{}, origin, commandID,
                                      [exe, trimmed, maskedBytes, secrets,
                                       stop = m_checksStop.get_token()]() -> QCoro::Task<QString> {
                                          ProcessGroupRunner::Options options;
                                          options.executable = exe;
                                          // The key travels on standard input only: never in the
                                          // arguments or the environment, where other processes
                                          // of this user can read it.
                                          options.arguments = { QStringLiteral("auth"), QStringLiteral("set"),
                                                                QStringLiteral("--provider"), QStringLiteral("meta"),
                                                                QStringLiteral("--api-key-stdin") };
                                          options.environment = MCPAuthCommand::childEnvironment(exe);
                                          options.timeoutSeconds = 60;
                                          options.stdoutCap = 64000;
                                          options.stderrTailCap = 8192;
                                          // The newline ends the one line the CLI reads. What is
                                          // sent is the trimmed key, the same text the two masks
                                          // look for.
                                          options.stdin = (trimmed + QLatin1Char('\n')).toUtf8();
                                          options.cancelGraceSeconds = 0;
                                          // Nothing else cancels the storage: left to its time
                                          // limit, it would outlive a quit.
                                          options.stop = stop;
                                          ProcessGroupRunner::Output output;
                                          // Runner failures are translated into MCPAuthError here,
                                          // so the outer handler deals with one type and can tell
                                          // a cancel by its kind.
                                          try {
                                              const QFuture<ProcessGroupRunner::Output> run =
                                                      ProcessGroupRunner::run(options);
                                              output = co_await run;
                                          } catch (const ProcessGroupRunner::Failure &failure) {
                                              switch (failure.kind()) {
                                              case ProcessGroupRunner::Failure::Kind::TimedOut:
                                                  throw MCPAuthError::exited(-1, QStringLiteral("timed out after 60s"));
                                              case ProcessGroupRunner::Failure::Kind::Cancelled:
                                                  throw MCPAuthError::cancelled();
                                              case ProcessGroupRunner::Failure::Kind::Spawn:
                                                  throw MCPAuthError::launchFailed(failure.message());
                                              }
                                          }
                                          // Both streams are masked in full first;
                                          // museOutputLastLine then redacts the known secrets and
                                          // shortens what is left.
                                          const QString line = museOutputLastLine(
                                                  maskedBytes(output.stdout), maskedBytes(output.stderrTail), secrets);
                                          if (output.status != 0)
                                              throw MCPAuthError::exited(output.status, line);
                                          co_return line.isEmpty() ? QStringLiteral("done") : line;
                                      });
        const QString result = co_await pending;
        setProviderAuthNote(QStringLiteral("Key stored: ") + SecretReference::redacted(result, snapshot->pairs));
        refreshProviderAuth();
        invalidateSecretValues();
        noteProviderCredentialsChanged();
        co_return true;
    } catch (const MCPAuthError &error) {
        if (error.kind() == MCPAuthError::Kind::Cancelled) {
            setProviderAuthNote(QStringLiteral("Key storage cancelled."));
            co_return false;
        }
        // An error can carry the CLI's last line or a system message, so the new key is masked
        // before the stored secrets are redacted.
        setProviderAuthNote(QStringLiteral("Key storage failed: ")
                            + SecretReference::redacted(masked(error.description()), snapshot->pairs));
    } catch (const std::exception &error) {
        setProviderAuthNote(QStringLiteral("Key storage failed: ")
                            + SecretReference::redacted(masked(QString::fromUtf8(error.what())), snapshot->pairs));
    }
    co_return false;
}

// The returned text is what the user reads, whether it is the plan, a request to select a project
// or the reason for a failure. Runner failures and non-zero exits are turned into text here, so a
// caller cannot tell success from failure except by reading it.
QCoro::Task<QString> CorvelModel::initPreview(CommandOrigin origin, std::optional<QString> museExecutable,
                                              CancellationToken cancel)
{
    const std::optional<ProjectRecord> project = selected();
    if (!project)
        co_return QStringLiteral("Select a project first.");
    const std::optional<QString> executable = chooseMuseExecutable(museExecutable);
    if (!executable)
        co_return QStringLiteral("Could not preview: muse not found.");
    auto snapshotTask = redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotTask);
    if (!snapshot)
        co_return secretTexts::unavailable;
    // The action is put through run() and awaited before the child starts, so an exception from it
    // would keep the preview from running.
    auto recordTask = run(action::PreviewInit{ project->id }, origin, Uuid::create());
    co_await std::move(recordTask);

    struct Kept
    {
        QStringList lines;
        qsizetype total = 0;
        bool truncated = false;
    };
    // Shared with the line handler, which holds its own reference for as long as the runner keeps
    // the handler.
    auto kept = std::make_shared<Kept>();
    ProcessGroupRunner::Options options;
    options.executable = *executable;
    options.arguments = { QStringLiteral("init"), QStringLiteral("--dry-run") };
    options.environment = MCPAuthCommand::childEnvironment(*executable);
    options.workingDirectory = project->canonicalRoot;
    // Standard input stays /dev/null and the run has a limit: a CLI that asks
    // a question must fail rather than wait for an answer nobody can give.
    options.timeoutSeconds = initPreviewTimeoutSeconds;
    options.stdoutCap = 1 << 20;
    options.cancelGraceSeconds = 2;
    options.cancel = cancel;
    try {
        const QFuture<ProcessGroupRunner::Output> runFuture = ProcessGroupRunner::runStreaming(
                options,
                [kept](const QString &line) {
                    if (kept->truncated)
                        return;
                    // Counts UTF-8 bytes plus one for the line break that join() puts back. With a
                    // budget of 10, "abcd" brings the total to 5 and "efgh" to 10, both kept; the
                    // next line goes over and is replaced by the marker.
                    kept->total += line.toUtf8().size() + 1;
                    if (kept->total <= initPreviewBudgetBytes) {
                        kept->lines.append(line);
                    } else {
                        kept->lines.append(QStringLiteral("\u2026(preview truncated)"));
                        // From here on lines are dropped, but the child runs to its end: its exit
                        // status still decides whether there is a preview at all.
                        kept->truncated = true;
                    }
                },
                this);
        const ProcessGroupRunner::Output output = co_await runFuture;
        // A failed preview says why in its own words: the plan it printed
        // first is no preview and must not read as one.
        if (output.status != 0)
            throw MCPAuthError::exited(output.status,
                                       museOutputLastLine(QByteArray(), output.stderrTail, snapshot->pairs));
    } catch (const ProcessGroupRunner::Failure &failure) {
        co_return QStringLiteral("Preview failed: ")
                + SecretReference::redacted(VudavUserMessage::describe(museInitRunError(failure)), snapshot->pairs);
    } catch (const std::exception &error) {
        co_return QStringLiteral("Preview failed: ")
                + SecretReference::redacted(VudavUserMessage::describe(error), snapshot->pairs);
    }
    if (kept->lines.isEmpty())
        co_return QStringLiteral("(empty preview)");
    // Redacted as one joined text rather than line by line, so a secret that itself contains a
    // line break can still be matched.
    co_return SecretReference::redacted(kept->lines.join(QLatin1Char('\n')), snapshot->pairs);
}

// Where initPreview answers with text, this throws: no project, no executable, no snapshot and a
// failed run each arrive as an exception. The returned string is the last line of a run that
// succeeded.
QCoro::Task<QString> CorvelModel::scaffoldProject(CommandOrigin origin, Uuid commandID,
                                                  std::optional<QString> museExecutable, CancellationToken cancel)
{
    const std::optional<ProjectRecord> project = selected();
    if (!project)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
    const std::optional<QString> executable = chooseMuseExecutable(museExecutable);
    if (!executable)
        throw MCPAuthError::museNotFound();
    auto snapshotTask = redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotTask);
    if (!snapshot)
        throw SafeRedactionError::unavailable();
    const QString exe = *executable;
    const QString root = project->canonicalRoot;
    const QList<NamedSecret> secrets = snapshot->pairs;
    auto pending = gated<QString>(
            action::ScaffoldProject{ project->id }, origin, commandID,
            [this, exe, root, secrets, cancel]() -> QCoro::Task<QString> {
                // Only the latest line is held, each one overwriting the one before. If the last
                // line delivered is empty after cleaning, the result is "done", even when earlier
                // lines had text.
                auto last = std::make_shared<QString>();
                ProcessGroupRunner::Options options;
                options.executable = exe;
                options.arguments = { QStringLiteral("init") };
                options.environment = MCPAuthCommand::childEnvironment(exe);
                options.workingDirectory = root;
                options.timeoutSeconds = scaffoldTimeoutSeconds;
                options.stdoutCap = 1 << 20;
                options.cancelGraceSeconds = 2;
                options.cancel = cancel;
                try {
                    const QFuture<ProcessGroupRunner::Output> runFuture = ProcessGroupRunner::runStreaming(
                            options, [last](const QString &line) { *last = museInitCleanLine(line); }, this);
                    const ProcessGroupRunner::Output output = co_await runFuture;
                    // Standard output is searched for the reason as well, unlike in the preview,
                    // where it would hold the plan.
                    if (output.status != 0)
                        throw MCPAuthError::exited(output.status,
                                                   museOutputLastLine(output.stdout, output.stderrTail, secrets));
                } catch (const ProcessGroupRunner::Failure &failure) {
                    // Redacted and wrapped while still inside the gated body, so whatever handles
                    // the error on its way out, gated() included, gets the redacted text. The
                    // MCPAuthError thrown for a non-zero exit is treated the same way below.
                    throw SafeRedactionError::commandFailed(SecretReference::redacted(
                            VudavUserMessage::describe(museInitRunError(failure)), secrets));
                } catch (const MCPAuthError &error) {
                    throw SafeRedactionError::commandFailed(
                            SecretReference::redacted(VudavUserMessage::describe(error), secrets));
                }
                co_return SecretReference::redacted(last->isEmpty() ? QStringLiteral("done") : *last, secrets);
            });
    co_return co_await pending;
}

} // namespace corvel
