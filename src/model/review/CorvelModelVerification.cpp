// Check runs on the model: the project's recipe run against the snapshot
// under review, with secrets kept off its command line and out of what is
// stored, and the freshness a recorded run shows.

#include "model/CorvelModelGate.h"

#include "agent/RuntimeService.h"
#include "agent/ToolchainDiscovery.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/git/SnapshotService.h"
#include "core/git/SnapshotStore.h"
#include "core/git/WorkingTreeProbes.h"
#include "core/git/VerificationService.h"
#include "core/prefs/PreferenceStore.h"
#include "core/process/BlockingPool.h"
#include "model/review/ReviewErrors.h"
#include "model/errors/WorkErrors.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QFileInfo>

namespace corvel {

namespace {

// One "secret://" reference found in a text: where it starts, how long it is
// (scheme and name) and the name.
struct CheckSecretMention
{
    qsizetype start = 0;
    qsizetype length = 0;
    QString name;
};

bool isCheckSecretNameCharacter(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    const bool ascii = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    // A letter carrying a combining mark is one non-ASCII character.
    return ascii && !(i + 1 < text.size() && text.at(i + 1).isMark());
}

// Every reference, in order; the search resumes right after each scheme.
QList<CheckSecretMention> checkSecretMentions(const QString &text)
{
    static const QString scheme = QString::fromUtf16(SecretReference::scheme);
    QList<CheckSecretMention> found;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(scheme, from);
        if (at < 0)
            return found;
        qsizetype end = at + scheme.size();
        while (end < text.size() && isCheckSecretNameCharacter(text, end))
            ++end;
        if (end > at + scheme.size())
            found.append({ at, end - at, text.mid(at + scheme.size(), end - at - scheme.size()) });
        from = at + scheme.size();
    }
}

QString substituteCheckSecrets(const QString &text, const std::function<std::optional<QString>(const QString &)> &resolve)
{
    QString out;
    qsizetype copied = 0;
    for (const CheckSecretMention &m : checkSecretMentions(text)) {
        if (m.start < copied)
            continue;
        out += text.mid(copied, m.start - copied);
        out += resolve(m.name).value_or(QString());
        copied = m.start + m.length;
    }
    return out + text.mid(copied);
}

VerificationRun runBlockingCheck(const VerificationService::Request &request)
{
    return VerificationService().execute(request);
}

// The tree's state as git's status lists it: each path with its two status
// letters; none when git cannot say.
std::optional<QMap<QString, QString>> checkTreeStatusOrNone(const QString &root)
{
    // Only what lies beneath the project folder, named from it as the
    // review names its files: a neighbour's work elsewhere in the
    // repository, or a check's own writes there, do not move this project's
    // tree. git's status names every path from the top of the work tree.
    QByteArray listing;
    QByteArray prefix;
    try {
        SnapshotService git;
        git.timeoutSeconds = 30;
        prefix = git.runGitData(root, { QStringLiteral("rev-parse"), QStringLiteral("--show-prefix") },
                                SnapshotService::defaultOutputCap);
        // Only the line end goes: a folder's name may begin with a space.
        if (prefix.endsWith('\n'))
            prefix.chop(1);
        listing = git.runGitData(root, { QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("-z"),
                                         QStringLiteral("--untracked-files=all"), QStringLiteral("--"), QStringLiteral(".") },
                                 SnapshotService::defaultOutputCap);
    } catch (...) {
        return std::nullopt;
    }
    const auto named = [&prefix](const QByteArray &path) {
        return QString::fromUtf8(path.startsWith(prefix) ? path.mid(prefix.size()) : path);
    };
    QMap<QString, QString> entries;
    const QList<QByteArray> pieces = listing.split('\0');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QByteArray &piece = pieces[i];
        if (piece.size() < 4)
            continue;
        const QString code = QString::fromLatin1(piece.left(2));
        entries.insert(named(piece.mid(3)), code);
        // A rename or copy names its source in the next piece.
        if ((code.contains(u'R') || code.contains(u'C')) && i + 1 < pieces.size())
            entries.insert(named(pieces[++i]), code);
    }
    return entries;
}

// The paths whose status the check changed, and the files of the snapshot
// whose bytes it changed, in order. A file already edited keeps its status
// when the check edits it again: named by its status alone, the file under
// review would be left out of what the check wrote.
QStringList checkChangedPaths(const QMap<QString, QString> &before, const QMap<QString, QString> &after,
                              const QMap<QString, QString> &digestsBefore, const QMap<QString, QString> &digestsAfter)
{
    QSet<QString> paths;
    for (auto it = digestsBefore.cbegin(); it != digestsBefore.cend(); ++it)
        if (digestsAfter.value(it.key()) != it.value())
            paths.insert(it.key());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (after.value(it.key()) != it.value())
            paths.insert(it.key());
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        if (before.value(it.key()) != it.value())
            paths.insert(it.key());
    QStringList sorted(paths.cbegin(), paths.cend());
    sorted.sort();
    return sorted;
}

} // namespace

void CorvelModel::setSecretRedaction(std::shared_ptr<SecretRedactionSource> source)
{
    m_secretRedaction = source ? std::move(source) : ownSecretRedaction();
}

bool CorvelModel::isEnvName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        if (!letter && !(i > 0 && c >= u'0' && c <= u'9'))
            return false;
    }
    return true;
}

CheckSpawnPlan CorvelModel::checkSpawnPlan(const QString &executable, const QStringList &argv,
                                           const std::function<std::optional<QString>(const QString &)> &resolve,
                                           const SecretRedactionSource *errors)
{
    const NoSavedSecrets plainErrors;
    const SecretRedactionSource &errorSource = errors ? *errors : plainErrors;
    const auto requireKnown = [&](const QString &text) {
        for (const CheckSecretMention &m : checkSecretMentions(text))
            if (!resolve(m.name))
                std::rethrow_exception(errorSource.unknownSecretError(m.name));
    };
    requireKnown(executable);
    for (const QString &argument : argv)
        requireKnown(argument);
    if (const auto mentions = checkSecretMentions(executable); !mentions.isEmpty())
        throw CheckSecretError::argvReference(mentions.front().name);

    CheckSpawnPlan plan{ executable, {}, {} };
    qsizetype next = 0;
    if (QFileInfo(executable).fileName() == QLatin1String("env") && !executable.endsWith(QLatin1Char('/'))) {
        for (; next < argv.size(); ++next) {
            const QString &argument = argv.at(next);
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            if (equals < 0 || !isEnvName(argument.left(equals)))
                break;
            const QString value = argument.mid(equals + 1);
            if (checkSecretMentions(value).isEmpty())
                plan.argv.append(argument);
            else
                plan.environment.insert(argument.left(equals), substituteCheckSecrets(value, resolve));
        }
    }
    for (; next < argv.size(); ++next) {
        const QString &argument = argv.at(next);
        if (const auto mentions = checkSecretMentions(argument); !mentions.isEmpty())
            throw CheckSecretError::argvReference(mentions.front().name);
        plan.argv.append(argument);
    }
    return plan;
}

std::pair<QString, QStringList> CorvelModel::parsedRecipe() const
{
    return { recipeExecutable().trimmed(), parseRecipeArgv(recipeArguments()) };
}

QString CorvelModel::recipeRevision() const
{
    const auto [executable, argv] = parsedRecipe();
    const auto project = selected();
    const QString root = project ? project->canonicalRoot : QString();
    return VerificationService::recipeRevision(executable, argv, root,
                                               checksPATH(root.isEmpty() ? std::nullopt : std::optional(root)));
}

QCoro::Task<void> CorvelModel::runVerification(CommandOrigin origin, Uuid commandID, double timeoutSeconds)
{
    if (m_verificationInFlight != 0)
        throw VerificationRunError(VerificationRunError::Kind::alreadyRunning);
    if (m_goalAcceptanceInFlight)
        throw GoalAcceptanceError(GoalAcceptanceError::Kind::workStillActive);
    if (m_checkpointRestoring)
        throw CheckpointStore::StoreError::ioError(QStringLiteral("wait for checkpoint restore to finish before running checks"));
    // A folder moved or renamed away is named as such, not as a check that failed to start there.
    requireSelectedFolder();
    setVerificationInFlight(m_verificationInFlight + 1);

    std::exception_ptr failure;
    try {
        const auto found = currentSnapshot();
        const auto project = found && m_selectedID ? selected() : std::nullopt;
        if (!found || !project)
            throw SnapshotStore::StoreError::unknownSnapshot(QStringLiteral("none-selected"));
        const ChangeSnapshot snapshot = *found;
        const auto recipe = parsedRecipe();
        const QString executable = recipe.first;
        const QStringList argv = recipe.second;
        const QString revision = recipeRevision();
        const QString root = project->canonicalRoot;
        const ProjectID projectID = project->id;

        // The tree the check is to run on, taken before it is found to be
        // the snapshot: whatever moves it from here until the check ends,
        // the wait for the keyring included, makes the run describe other
        // bytes than the snapshot's.
        struct Checked
        {
            bool matches = false;
            std::optional<QMap<QString, QString>> status;
            QString fingerprint;
        };
        QFuture<Checked> probing = runBlockingTask([snapshot, root] {
            Checked checked;
            checked.status = checkTreeStatusOrNone(root);
            checked.fingerprint = VerificationService::treeFingerprint(snapshot.files, root);
            SnapshotService git;
            git.timeoutSeconds = 30;
            git.scanMemo = &worktree::FileScanMemo::shared();
            checked.matches = git.liveMatches(snapshot, root);
            return checked;
        });
        std::optional<Checked> probed;
        std::exception_ptr probeError;
        try {
            probed = co_await probing;
        } catch (...) {
            probeError = std::current_exception();
        }
        const auto now = currentSnapshot();
        const bool stillCurrent = projectKeyUnchanged(projectID, root) && now && now->id == snapshot.id;
        if (stillCurrent && probeError) {
            setChangesError(QStringLiteral("Cannot verify — the candidate is unreadable (")
                            + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(probeError))
                            + QStringLiteral("). Recapture to verify the current tree."));
            setCurrentSnapshotLiveMatches(std::nullopt);
            setCurrentApprovalValid(false);
        } else if (stillCurrent) {
            setCurrentSnapshotLiveMatches(SnapshotLiveMatch{ snapshot.id, probed->matches });
            if (!probed->matches) {
                setCurrentApprovalValid(false);
                setChangesError(QStringLiteral("Tree changed since capture — recapture to verify the current candidate."));
            } else {
                setChangesError(std::nullopt);
                std::shared_ptr<SecretRedactionSource> secrets = m_secretRedaction;
                std::shared_ptr<SnapshotStore> store = m_stores.snapshotStore;
                // Named first: a lambda inside a co_await operand is destroyed twice by g++ 12.
                auto body = [this, secrets, store, snapshot, executable, argv, root, projectID, timeoutSeconds,
                             checked = *probed, stop = m_checksStop.get_token()]() -> QCoro::Task<void> {
                    auto reading = secrets->redactionSnapshotWithEpoch();
                    const std::optional<SecretRedactionSnapshot> saved = co_await std::move(reading);
                    if (!saved)
                        throw SafeRedactionError::unavailable();
                    const QList<NamedSecret> pairs = saved->pairs;
                    const auto resolve = [&pairs](const QString &name) -> std::optional<QString> {
                        for (const NamedSecret &pair : pairs)
                            if (pair.name == name)
                                return pair.value;
                        return std::nullopt;
                    };
                    const CheckSpawnPlan plan = checkSpawnPlan(executable, argv, resolve, secrets.get());

                    using Started = std::pair<std::optional<QMap<QString, QString>>, QMap<QString, QString>>;
                    QFuture<Started> before = runBlockingTask([root, files = snapshot.files] {
                        return Started{ checkTreeStatusOrNone(root), VerificationService::worktreeDigests(files, root) };
                    });
                    const auto [beforeStatus, beforeDigests] = co_await before;

                    VerificationService::Request request;
                    request.snapshotDigest = snapshot.manifestDigest;
                    request.resolvedExecutable = plan.executable;
                    request.resolvedArgv = plan.argv;
                    request.recordExecutable = executable;
                    request.recordArgv = argv;
                    request.workingDirectory = root;
                    request.timeoutSeconds = timeoutSeconds;
                    request.stopToken = stop;
                    request.candidateFiles = snapshot.files;
                    request.repoRoot = root;
                    request.pathOverride = checksPATH(root.isEmpty() ? std::nullopt : std::optional(root));
                    for (auto it = plan.environment.cbegin(); it != plan.environment.cend(); ++it)
                        request.extraEnvironment.insert(it.key(), it.value());
                    request.hiddenValues = pairs;
                    QFuture<VerificationRun> running = runBlockingTask([request] { return runBlockingCheck(request); });
                    VerificationRun run = co_await running;

                    using Settled = std::tuple<std::optional<QMap<QString, QString>>, QString, QMap<QString, QString>>;
                    QFuture<Settled> after = runBlockingTask([root, files = snapshot.files] {
                        // The files' bytes are read once, for the fingerprint and the names.
                        QMap<QString, QString> digests = VerificationService::worktreeDigests(files, root);
                        QString fingerprint = VerificationService::treeFingerprint(files, digests);
                        return Settled{ checkTreeStatusOrNone(root), std::move(fingerprint), std::move(digests) };
                    });
                    const auto [afterStatus, afterFingerprint, afterDigests] = co_await after;
                    // The run compares the bytes only from its own start on; what
                    // moved before it is not the check's doing, so it is not named.
                    if (afterFingerprint != checked.fingerprint
                        || (checked.status && beforeStatus && *checked.status != *beforeStatus))
                        run.treeChangedDuringRun = true;
                    if (!afterStatus || !beforeStatus || !checked.status) {
                        run.candidateUnverifiable = true;
                    } else if (*afterStatus != *beforeStatus || afterDigests != beforeDigests) {
                        // Named, so the card can say the check itself moved the tree on.
                        run.treeChangedDuringRun = true;
                        run.changedFiles = checkChangedPaths(*beforeStatus, *afterStatus, beforeDigests, afterDigests);
                    }

                    run.output = SecretReference::redacted(run.output, pairs);
                    // The summary shortens the line it quotes: taken from the
                    // raw output, a value the cut went through kept its start.
                    run.testSummary = VerificationService::parseTestSummary(run.output);
                    run.projectID = snapshot.projectID;
                    run.baselineCommit = snapshot.baselineCommit;
                    run.repoRoot = root;
                    co_await store->recordRun(run);

                    if (run.result == VerificationResult::Failed || run.result == VerificationResult::Interrupted) {
                        const QString title = QStringLiteral("Verification ")
                                + (run.result == VerificationResult::Failed ? QStringLiteral("failed") : QStringLiteral("interrupted"))
                                + QStringLiteral(": ") + executable;
                        AttentionItem item;
                        item.id = Uuid::create();
                        item.kind = AttentionItem::Kind::FailedVerification;
                        item.projectID = projectID;
                        item.title = secrets->redactFromAvailableSnapshot(title).value_or(
                                QStringLiteral("Corvel needs attention. Open the task for details."));
                        modifyAttentionLedger([&item](AttentionItemList &ledger) {
                            ledger.append(item);
                            trimAttentionLedger(ledger);
                        });
                        saveAttentionLedger();
                    }
                };
                auto pending = gated<void>(action::RunVerification{ snapshot.manifestDigest, revision }, origin, commandID,
                                           std::move(body));
                co_await pending;
                co_await refreshVerificationRuns();
                co_await refreshApprovalState();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    setVerificationInFlight(m_verificationInFlight - 1);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> CorvelModel::refreshVerificationRuns()
{
    const auto snapshot = currentSnapshot();
    const auto project = m_selectedID ? selected() : std::nullopt;
    if (!snapshot || !project || snapshot->projectID != project->id) {
        setVerificationRuns({});
        co_return;
    }
    const ProjectID id = project->id;
    const QString root = project->canonicalRoot;
    const Uuid snapshotID = snapshot->id;
    std::shared_ptr<SnapshotStore> store = m_stores.snapshotStore;
    const QList<VerificationRun> runs = co_await store->runs(*snapshot, root);
    const auto now = currentSnapshot();
    if (projectKeyUnchanged(id, root) && now && now->id == snapshotID)
        setVerificationRuns(runs);
}

VerificationResult CorvelModel::freshness(const VerificationRun &run) const
{
    const auto snapshot = currentSnapshot();
    if (!snapshot)
        return run.result;
    QString revision;
    try {
        revision = recipeRevision();
    } catch (...) {
        return VerificationResult::Stale;
    }
    const auto project = selected();
    const VerificationResult result = run.freshness(revision, *snapshot, project ? project->canonicalRoot : QString());
    if (result != VerificationResult::Passed && result != VerificationResult::Failed)
        return result;
    // Read through the getter: a view showing this result must hear when
    // the live comparison lands after the run did.
    const auto live = currentSnapshotLiveMatches();
    const bool trusted = live && live->id == snapshot->id && live->matches;
    return trusted ? result : VerificationResult::Stale;
}

} // namespace corvel
