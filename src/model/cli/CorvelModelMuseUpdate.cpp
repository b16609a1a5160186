/*
 * Checks whether a newer build of the Muse launcher in use is on offer, and runs that launcher's
 * installer to take it. The check and the update share one refusal test and find the launcher the
 * same way, from the executable in use. They report through the update state, and the offer a
 * check stores there is what a later update is held to. Both are coroutines on the model, which
 * may be destroyed while they are suspended, so each co_await is followed by a test of a QPointer
 * before a member is used. Installer output and failure texts are redacted before they are stored.
 */
#include "model/CorvelModel.h"

#include "agent/MCPAuthCommand.h"
#include "core/command/AppAction.h"
#include "core/process/BlockingPool.h"
#include "core/secrets/SecretReference.h"
#include "model/CorvelModelGate.h"
#include "model/secrets/SecretErrors.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

#include <qcoro/qcorofuture.h>

namespace corvel {

namespace {

constexpr qsizetype kMuseUpdateLineLimit = 40;

const QString kTurnRunning =
        QStringLiteral("A turn is running \u2014 Corvel checks for Muse updates when nothing is in flight.");
const QString kWorkInFlight = QStringLiteral(
        "A message or runtime connection is in progress \u2014 wait for it to finish before updating Muse.");

} // namespace

// The first reason that applies is returned, so a running turn hides the later ones. Both the
// check and the update call this before they change anything, and a refusal leaves the update
// state as it was.
std::optional<QString> CorvelModel::museUpdateBlockedReason() const
{
    if (liveTurnId())
        return kTurnRunning;
    if (liveTurnStarting() || chatInflight() > 0 || runtimeConnecting() || runtimeIdleSuspending())
        return kWorkInFlight;
    // The connect flow writes the same launcher folder; two installers at once
    // would race on it.
    if (museInstallState().isRunning())
        return QStringLiteral("Muse Code is installing \u2014 the update check waits for it to finish.");
    if (museUpdateState().isRunning())
        return QStringLiteral("Already working on it.");
    return std::nullopt;
}

std::optional<QString> CorvelModel::museLauncherDirectory() const
{
    const std::optional<QString> path = museExecutableInUse();
    if (!path || path->isEmpty())
        return std::nullopt;
    const QFileInfo info(*path);
    if (info.fileName() != QLatin1String("muse"))
        return std::nullopt;
    // absolutePath() does not follow symbolic links: /home/a/bin/muse gives /home/a/bin even when
    // that entry links elsewhere. The probe below therefore looks at the folder of the path in
    // use, not at a link's target.
    const QString folder = info.absolutePath();
    // A file merely named "muse" (a packaged build, a wrapper) must never be
    // run as the launcher's installer.
    MuseInstaller probe;
    probe.installDirectory = folder;
    if (probe.existingInstall() != MuseInstaller::Existing::launcher)
        return std::nullopt;
    return folder;
}

std::optional<MuseUpdateChecker> CorvelModel::museUpdateChecker() const
{
    // The override is taken before the launcher lookup, so it works with no launcher present.
    if (museUpdateCheckerOverride)
        return museUpdateCheckerOverride;
    const std::optional<QString> folder = museLauncherDirectory();
    if (!folder)
        return std::nullopt;
    return MuseUpdateChecker { *folder, MuseUpdateCheck::channelURL(), {}, MuseUpdateCheck::kDefaultUpdateInterval };
}

QCoro::Task<bool> CorvelModel::checkForMuseUpdate(bool allowNetwork, QDateTime now)
{
    if (museUpdateBlockedReason())
        co_return false;
    const std::optional<MuseUpdateChecker> checker = museUpdateChecker();
    if (!checker) {
        setMuseUpdateState({ .phase = MuseUpdateState::Phase::unavailable, .detail =
                             QStringLiteral("Corvel can't tell which Muse launcher this is, so it can't check for "
                                            "updates. Point Settings \u2192 Dora VEZ at a `muse` launcher, or update "
                                            "it yourself.") });
        co_return false;
    }
    // Published before the first suspension, so the check is visible while the coroutine waits.
    setMuseUpdateState({ .phase = MuseUpdateState::Phase::checking });
    const QPointer<CorvelModel> alive(this);
    auto capture = captureHostSchemaFingerprintIfNeeded();
    co_await std::move(capture);
    if (!alive)
        co_return false;
    // The task runs on a pool thread, so it captures the checker, the time and the flag by value
    // and touches nothing of the model.
    const MuseUpdateChecker copy = *checker;
    const QFuture<MuseUpdateAvailability> checking =
            runBlockingTask([copy, now, allowNetwork] { return copy.check(now, allowNetwork); });
    const MuseUpdateAvailability answer = co_await checking;
    if (!alive)
        co_return false;
    // An unknown answer still ends in true, because a check did run; only the up-to-date state
    // records when.
    switch (answer.kind) {
    case MuseUpdateAvailability::Kind::current:
        setMuseUpdateState({ .phase = MuseUpdateState::Phase::upToDate, .detail = answer.text, .checkedAt = now });
        break;
    case MuseUpdateAvailability::Kind::available:
        setMuseUpdateState({ .phase = MuseUpdateState::Phase::available, .offer = answer.offer });
        break;
    case MuseUpdateAvailability::Kind::unknown: {
        // The answer's text may quote a secret. Without a snapshot there is nothing to redact it
        // with, so a fixed text replaces it entirely.
        auto snapshotTask = redactionSnapshotWithEpoch();
        const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotTask);
        if (!alive)
            co_return false;
        setMuseUpdateState({ .phase = MuseUpdateState::Phase::unavailable, .detail =
                             snapshot ? SecretReference::redacted(answer.text, snapshot->pairs) : secretTexts::unavailable });
        break;
    }
    }
    co_return true;
}

void CorvelModel::noteMuseUpdateLine(const QString &line, const QList<NamedSecret> &safeSecrets)
{
    QStringList lines = museUpdateLines();
    lines.append(SecretReference::redacted(line, safeSecrets));
    // Keeps the newest lines: with 41 in the list, mid(1) drops the oldest and leaves 40.
    if (lines.size() > kMuseUpdateLineLimit)
        lines = lines.mid(lines.size() - kMuseUpdateLineLimit);
    setMuseUpdateLines(lines);
}

void CorvelModel::cancelMuseUpdate()
{
    // This only signals the token; with no update running there is none and nothing happens.
    // updateMuseCLI() itself notices the cancel, sets the state and drops the token.
    if (m_museUpdateCancel)
        m_museUpdateCancel->cancel();
}

QCoro::Task<void> CorvelModel::updateMuseCLI(CommandOrigin origin, Uuid commandID)
{
    if (museUpdateBlockedReason())
        co_return;
    std::optional<MuseInstaller> installer = museUpdateInstallerOverride;
    if (!installer) {
        const std::optional<QString> folder = museLauncherDirectory();
        if (!folder) {
            setMuseUpdateState({ .phase = MuseUpdateState::Phase::failed, .detail =
                                 QStringLiteral("Corvel can't tell which Muse launcher this is, so it won't run an "
                                                "update on it.") });
            co_return;
        }
        installer = MuseInstaller::make(*folder);
    }
    // Copied now because the updating state set further down carries no offer, and the final state
    // still needs the old version. Without an offer this is empty and the comparison below is
    // skipped.
    const std::optional<QString> from =
            museUpdateState().offer ? std::optional<QString>(museUpdateState().offer->installed) : std::nullopt;
    // The offer was made for the build it names. Once the CLI in use is a
    // launcher with another build (the path in Settings changed, or another
    // install replaced it), its install is not the one the person agreed to.
    if (from) {
        const std::optional<MuseCLIVersion> installed =
                MuseLauncherState::read(installer->installDirectory).installedVersion;
        // An installed version that can't be read counts as changed. An offer made for 1.2.0 is
        // refused when the folder now holds 1.3.0.
        if (!installed || installed->text() != *from) {
            setMuseUpdateState({ .phase = MuseUpdateState::Phase::failed, .detail =
                                 QStringLiteral("This update was offered for Muse ") + *from
                                         + QStringLiteral(", and the Muse CLI in use has changed since. Check for "
                                                          "updates again.") });
            co_return;
        }
    }
    // Cleared only after the refusals above, so a refused update leaves the lines of the previous
    // run in place.
    setMuseUpdateLines({});
    setMuseUpdateProbeNote(std::nullopt);
    setMuseUpdateState({ .phase = MuseUpdateState::Phase::updating });
    const CancellationToken cancel;
    // Stored before the first co_await, so a cancel that arrives while the secrets are being
    // fetched is seen by the test after it.
    m_museUpdateCancel = cancel;
    const QPointer<CorvelModel> alive(this);

    auto snapshotTask = redactionSnapshotWithEpoch();
    const std::optional<SecretRedactionSnapshot> snapshot = co_await std::move(snapshotTask);
    if (!alive)
        co_return;
    // Every ending from here on where the model still exists goes through this, so the token never
    // outlives its update. It uses the model, so call it only after testing alive.
    auto finishWith = [&](MuseUpdateState state) {
        setMuseUpdateState(std::move(state));
        m_museUpdateCancel.reset();
    };
    // Tested before the snapshot, so a cancelled update ends as idle even when the secrets could
    // not be read either.
    if (cancel.isCancelled()) {
        finishWith({ .phase = MuseUpdateState::Phase::idle });
        co_return;
    }
    // The installer's output could not be redacted without the secrets, so it is not started at
    // all.
    if (!snapshot) {
        finishWith({ .phase = MuseUpdateState::Phase::failed, .detail = secretTexts::unavailable });
        co_return;
    }
    const QList<NamedSecret> secrets = snapshot->pairs;
    const MuseInstaller chosen = *installer;
    try {
        auto pending = gated<QString>(action::InstallMuseCLI{}, origin, commandID,
                                      [this, chosen, cancel, secrets, alive]() -> QCoro::Task<QString> {
                                          // A cancel may have come between the earlier test and
                                          // the moment the gate runs this body; throwing here
                                          // keeps the installer from starting.
                                          if (cancel.isCancelled())
                                              throw MuseInstallError::cancelled();
                                          const QFuture<QString> run = chosen.runInstall(
                                                  [alive, secrets](const QString &line) {
                                                      // A line can be delivered after the model is gone,
                                                      // so the callback goes through the QPointer and not
                                                      // through this.
                                                      if (alive)
                                                          alive->noteMuseUpdateLine(line, secrets);
                                                  },
                                                  cancel, this);
                                          co_return co_await run;
                                      });
        co_await pending;
    } catch (const MuseInstallError &error) {
        if (!alive)
            co_return;
        // A cancel is the person's own choice and returns to idle; other install errors are shown
        // as failed.
        if (error.kind() == MuseInstallError::Kind::cancelled) {
            finishWith({ .phase = MuseUpdateState::Phase::idle });
            co_return;
        }
        finishWith({ .phase = MuseUpdateState::Phase::failed, .detail =
                     SecretReference::redacted(VudavUserMessage::describe(error), secrets) });
        co_return;
    } catch (const std::exception &error) {
        // Catches what is not an install error, so that it too ends the updating state and is
        // redacted.
        if (!alive)
            co_return;
        finishWith({ .phase = MuseUpdateState::Phase::failed, .detail =
                     SecretReference::redacted(VudavUserMessage::describe(error), secrets) });
        co_return;
    }
    if (!alive)
        co_return;

    // The next turn verifies the new build afresh, on a host of that build.
    setMuseSchemaFingerprint(std::nullopt);
    setMuseSchemaFingerprintGeneration(std::nullopt);
    setCliVersionCache({});
    setMuseResolvedVersions({});
    setWarnedOlderCLI({});
    // A version run still waiting on the old build answers for nothing now,
    // and no check made from here on may share it.
    ++m_cliVersionEpoch;
    m_cliVersionRuns.clear();
    // A connected runtime is stopped before the models are refreshed, so the old build's process
    // does not answer for the new one.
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
    // The path is looked up again after the install, and a missing one becomes an empty string for
    // the probe.
    const QString path = museExecutableInUse().value_or(QString());
    auto probeTask = testMuseExecutable(path);
    const QString probe = co_await std::move(probeTask);
    if (!alive)
        co_return;
    // Only a reply that parses as a version is stored as the version line; an error text is not.
    const std::optional<MuseCLIVersion> probed = MuseCLIVersion::parseVersionLine(probe);
    if (probed)
        setCliVersionLine(probe);
    // The update itself went through; a new build that does not answer its
    // version is shown beside the result rather than hidden by it.
    if (probe.startsWith(QLatin1String("Failed: ")))
        setMuseUpdateProbeNote(probe);
    auto recapture = captureHostSchemaFingerprintIfNeeded();
    co_await std::move(recapture);
    if (!alive)
        co_return;
    const std::optional<MuseCLIVersion> installed = MuseLauncherState::read(chosen.installDirectory).installedVersion;
    // The launcher's own record comes first, then the probe's reply, then a general wording. If
    // the record can't be read and the probe reports 1.4.0, the result names 1.4.0.
    const QString to = installed ? installed->text() : probed ? probed->text() : QStringLiteral("a newer build");
    finishWith({ .phase = MuseUpdateState::Phase::updated, .detail = to, .from = from });
}

} // namespace corvel
