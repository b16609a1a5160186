/*
 * Installs the Muse CLI and checks that its runtime answers with the current credentials. An
 * install passes through gated(): the download and the launcher write run on the blocking pool,
 * then the launcher's own install run sends its output back through noteMuseInstallLine. Both
 * coroutines return nothing and publish their outcome as model state, the install state and the
 * connect verification. The model can be destroyed while they are suspended, which is what the
 * QPointer tests are for. The credentials epoch ties verification to sign-in: a change raises it,
 * and a verification that spans a change drops its result.
 */
#include "model/CorvelModel.h"

#include "agent/MCPAuthCommand.h"
#include "agent/RuntimeService.h"
#include "core/command/AppAction.h"
#include "core/process/BlockingPool.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Text.h"
#include "model/CorvelModelGate.h"
#include "model/secrets/SecretErrors.h"
#include "model/VudavUserMessage.h"
#include "model/review/ReviewErrors.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include <qcoro/qcorofuture.h>

namespace corvel {

namespace {

constexpr qsizetype kMuseInstallLineLimit = 40;

} // namespace

MuseInstaller CorvelModel::museInstaller() const
{
    if (museInstallerOverride)
        return *museInstallerOverride;
    return MuseInstaller::make(MuseInstaller::defaultInstallDirectory());
}

// Called for each output line of the launcher's install run. The line is redacted before it is
// stored, so the raw text does not reach museInstallLines. The newest 40 are kept: with 40 held,
// one more makes 41, and mid(1) drops the oldest.
void CorvelModel::noteMuseInstallLine(const QString &line, const QList<NamedSecret> &safeSecrets)
{
    QStringList lines = museInstallLines();
    lines.append(SecretReference::redacted(line, safeSecrets));
    if (lines.size() > kMuseInstallLineLimit)
        lines = lines.mid(lines.size() - kMuseInstallLineLimit);
    setMuseInstallLines(lines);
}

QString CorvelModel::shellProfileFor(const QString &home)
{
    return MuseShellPath::loginProfile(home, MuseShellPath::loginShell());
}

QString CorvelModel::museShellProfile() const
{
    return QStringLiteral("~/") + shellProfileFor(shellProfileHomeOverride.value_or(RuntimeService::effectiveHome()));
}

// Turns every outcome into a sentence for the user. A profile that cannot be edited is caught here
// and becomes text as well, so it does not turn a finished install into a failed one.
QString CorvelModel::shellPathNote(const MuseInstaller &installer, const QString &home)
{
    const QString profile = shellProfileFor(home);
    const QString shown = QStringLiteral("~/") + profile;
    try {
        if (MuseShellPath::addToLoginProfile(installer.installDirectory, home, profile))
            return QStringLiteral("Added ") + installer.installDirectory + QStringLiteral(" to your PATH in ") + shown
                    + QStringLiteral(" (new terminal windows pick it up).");
        return shown + QStringLiteral(" already puts ") + installer.installDirectory
                + QStringLiteral(" on your PATH \u2014 left unchanged.");
    } catch (const std::exception &error) {
        return QStringLiteral("Could not update ") + shown + QStringLiteral(": ") + VudavUserMessage::describe(error);
    }
}

// This only requests the stop: installMuseCLI notices it and publishes the cancelled phase itself.
// With no install under way the optional is empty and nothing happens.
void CorvelModel::cancelMuseInstall()
{
    if (m_museInstallCancel)
        m_museInstallCancel->cancel();
}

// Ends in confirmReplace, cancelled, failed or succeeded, unless the model goes away first. A call
// made while an install runs returns and changes nothing. confirmReplace also ends the run: to go
// on, the caller starts again with allowReplacingOther set.
QCoro::Task<void> CorvelModel::installMuseCLI(bool allowReplacingOther, bool addToShellPath, CommandOrigin origin,
                                              Uuid commandID)
{
    if (museInstallState().isRunning())
        co_return;
    const MuseInstaller installer = museInstaller();
    setMuseInstallLines({});
    // A file of someone else's at the destination is the user's to give up:
    // ask before anything is downloaded or dispatched.
    if (!allowReplacingOther && installer.existingInstall() == MuseInstaller::Existing::other) {
        setMuseInstallState({ .phase = MuseInstallState::Phase::confirmReplace, .text = installer.launcherPath() });
        co_return;
    }
    setMuseInstallState({ .phase = MuseInstallState::Phase::downloading });
    const QString home = shellProfileHomeOverride.value_or(RuntimeService::effectiveHome());
    const CancellationToken cancel;
    // The member and the local stand for one request: cancelMuseInstall cancels through the
    // member, and the copies given to the workers and the launcher run see it.
    m_museInstallCancel = cancel;
    const QPointer<CorvelModel> alive(this);
    // Uses the model, so after a suspension alive has to be tested before this is called. Dropping
    // the token along with the final state leaves a later cancel nothing to act on.
    auto finishWith = [&](MuseInstallState state) {
        setMuseInstallState(std::move(state));
        m_museInstallCancel.reset();
    };

    auto snapshotTask = redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotTask);
    if (!alive)
        co_return;
    // Tested before the missing snapshot, so a user who cancelled reads that, even when the
    // secrets could not be read either.
    if (cancel.isCancelled()) {
        finishWith({ .phase = MuseInstallState::Phase::cancelled });
        co_return;
    }
    // Without the secret values the launcher's output could not be redacted, so nothing is
    // downloaded.
    if (!snapshot) {
        finishWith({ .phase = MuseInstallState::Phase::failed, .text = secretTexts::unavailable });
        co_return;
    }
    const QList<NamedSecret> secrets = snapshot->pairs;
    QString written;
    try {
        auto pending = gated<QString>(
                action::InstallMuseCLI{}, origin, commandID,
                [this, installer, allowReplacingOther, secrets, cancel, alive]() -> QCoro::Task<QString> {
                    if (cancel.isCancelled())
                        throw MuseInstallError::cancelled();
                    const QFuture<QByteArray> downloading =
                            runBlockingTask([installer, cancel] { return installer.download(cancel); });
                    const QByteArray bytes = co_await downloading;
                    // A destroyed model is handled as a cancel: the throw leaves the body before
                    // the setter below is reached, and the handler outside returns on its own
                    // alive test.
                    if (!alive || cancel.isCancelled())
                        throw MuseInstallError::cancelled();
                    setMuseInstallState({ .phase = MuseInstallState::Phase::installing });
                    const QFuture<QString> writing = runBlockingTask([installer, bytes, allowReplacingOther, cancel] {
                        return installer.writeLauncher(bytes, allowReplacingOther, cancel);
                    });
                    const QString path = co_await writing;
                    const QFuture<QString> running = installer.runInstall(
                            [alive, secrets](const QString &line) {
                                if (alive)
                                    alive->noteMuseInstallLine(line, secrets);
                            },
                            cancel, this);
                    co_await running;
                    co_return path;
                });
        written = co_await pending;
    } catch (const MuseInstallError &error) {
        if (!alive)
            co_return;
        if (error.kind() == MuseInstallError::Kind::cancelled)
            finishWith({ .phase = MuseInstallState::Phase::cancelled });
        else
            finishWith({ .phase = MuseInstallState::Phase::failed, .text = SecretReference::redacted(VudavUserMessage::describe(error), secrets) });
        co_return;
    } catch (const std::exception &error) {
        if (!alive)
            co_return;
        finishWith({ .phase = MuseInstallState::Phase::failed, .text = SecretReference::redacted(VudavUserMessage::describe(error), secrets) });
        co_return;
    }
    if (!alive)
        co_return;
    // The file those answers came from has just been replaced, here or
    // through a link to it: the next turn asks the new build afresh.
    const QString replaced = QFileInfo(written).canonicalFilePath();
    // A cached key can be the written path or a link that resolves to it. If /a/muse links to
    // /b/muse and /b/muse was written, the entries of both are dropped.
    const auto isReplaced = [&replaced](const QString &path) {
        return path == replaced || QFileInfo(path).canonicalFilePath() == replaced;
    };
    modifyCliVersionCache([&](CLIVersionCache &cache) { cache.removeIf([&](auto entry) { return isReplaced(entry.key()); }); });
    modifyMuseResolvedVersions([&](TextMap &versions) { versions.removeIf([&](auto entry) { return isReplaced(entry.key()); }); });
    m_cliVersionAnswers.removeIf([&](auto entry) { return isReplaced(entry.key()); });
    // The profile is edited only now, so a failed or cancelled install leaves it as it was.
    const std::optional<QString> pathNote =
            addToShellPath ? std::optional<QString>(shellPathNote(installer, home)) : std::nullopt;
    auto probeTask = testMuseExecutable(written);
    const QString line = co_await std::move(probeTask);
    if (!alive)
        co_return;
    std::optional<QString> version;
    // The probe answers with one line. A readable version is stored, a line starting with "Failed:
    // " becomes probeNote, and any other unreadable line gives neither. The install is reported as
    // succeeded in all three cases.
    if (checkCLIVersion(line).kind != CLIVersionCheck::Kind::unreadable && !line.startsWith(QLatin1String("Failed: "))) {
        setCliVersionLine(line);
        version = line;
    }
    const std::optional<QString> probeNote =
            line.startsWith(QLatin1String("Failed: ")) ? std::optional<QString>(line) : std::nullopt;
    finishWith({ .phase = MuseInstallState::Phase::succeeded, .text = written, .version = version, .pathNote = pathNote, .probeNote = probeNote });
}

// A finished result was reached with the old credentials and is cleared at once. A verification
// still running keeps its phase: verifyMuseConnection compares the epochs after its restart and
// resets the state itself.
void CorvelModel::noteProviderCredentialsChanged()
{
    setConnectCredentialsEpoch(connectCredentialsEpoch() + 1);
    if (connectVerification().phase != ConnectVerification::Phase::verifying)
        setConnectVerification({});
}

bool CorvelModel::connectProvesAuth(const ConnectVerification &verification)
{
    return verification.phase == ConnectVerification::Phase::connected && verification.modelCount > 0;
}

bool CorvelModel::connectSignInSatisfied() const
{
    if (museAccount().isSignedIn())
        return true;
    return connectProvenByVerification();
}

// The active entry wins over list order; the first known id is the fallback, and none means that
// no model ids are known.
std::optional<QString> CorvelModel::connectReadyModelID() const
{
    for (const ModelEntry &entry : runtimeModelEntries()) {
        if (entry.isActive)
            return entry.modelId;
    }
    if (runtimeModelIDs().isEmpty())
        return std::nullopt;
    return runtimeModelIDs().first();
}

// Runs of whitespace collapse, so an error of several lines fits into a sentence: "exit 1\n  no
// host" becomes "exit 1 no host". The limit counts graphemes, so the cut does not split a combined
// character. A missing error and a blank one both get the general sentence.
QString CorvelModel::runtimeFailureSentence(const std::optional<QString> &error)
{
    QString text = error.value_or(QString()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
                           .join(QLatin1Char(' '));
    if (text.isEmpty())
        return QStringLiteral("The Muse runtime didn't start. Try again, or check Settings \u2192 Setup.");
    if (text::graphemeCount(text) > 200)
        text = text::graphemePrefix(text, 200) + QStringLiteral("\u2026");
    return QStringLiteral("The Muse runtime didn't start (") + text + QStringLiteral(").");
}

QCoro::Task<void> CorvelModel::verifyMuseConnection()
{
    if (connectVerification().phase == ConnectVerification::Phase::verifying)
        co_return;
    if (!museCLIFound()) {
        setConnectVerification({ .phase = ConnectVerification::Phase::failed, .text = QStringLiteral("Muse Code isn't installed yet.") });
        co_return;
    }
    // The steps below shut a connected runtime down, which a live turn depends on. The check is
    // not queued: it has to be asked for again.
    if (liveTurnId() || liveTurnStarting()) {
        setConnectVerification({ .phase = ConnectVerification::Phase::deferred, .text =
                                 QStringLiteral("A turn is running. The new sign-in applies once it finishes and the "
                                                "runtime reconnects.") });
        co_return;
    }
    setConnectVerification({ .phase = ConnectVerification::Phase::verifying });
    // Read before the first suspension, so a change during the restart shows in the comparison
    // below: with 4 read here and 5 found there, the result says nothing about the new credentials
    // and is dropped.
    const quint64 epoch = connectCredentialsEpoch();
    const QPointer<CorvelModel> alive(this);
    // A fresh host reads the current credentials.
    if (runtimeConnected()) {
        auto shutdown = shutdownRuntime();
        co_await std::move(shutdown);
    }
    if (!alive)
        co_return;
    auto refresh = refreshRuntimeModels();
    co_await std::move(refresh);
    if (!alive)
        co_return;
    if (connectCredentialsEpoch() != epoch) {
        setConnectVerification({});
        co_return;
    }
    if (runtimeConnected() && !runtimeModelIDs().isEmpty()) {
        // Captured before the connected phase is set, so whoever reacts to that phase finds the
        // capture already tried. A failed capture does not keep the connection from counting.
        auto capture = captureHostSchemaFingerprintIfNeeded();
        co_await std::move(capture);
        if (!alive)
            co_return;
        setConnectVerification({ .phase = ConnectVerification::Phase::connected, .modelID = connectReadyModelID(),
                                 .modelCount = int(runtimeModelIDs().size()) });
    } else if (runtimeConnected()) {
        setConnectVerification({ .phase = ConnectVerification::Phase::failed, .text =
                                 QStringLiteral("Muse Code started, but no models are available. Sign in or check "
                                                "your account access, then try again.") });
    } else {
        setConnectVerification({ .phase = ConnectVerification::Phase::failed, .text = runtimeFailureSentence(runtimeError()) });
    }
}

} // namespace corvel
