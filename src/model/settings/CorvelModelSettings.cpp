// What the settings screen needs of the model beyond its sections' own
// wording: where the agent CLI's credential file is read from, the setup
// checklist's count and the readiness read-outs.

#include "model/CorvelModel.h"
#include "model/CorvelModelGate.h"

#include "agent/MCPAuthCommand.h"
#include "agent/RuntimeService.h"
#include "core/cli/MuseSchema.h"
#include "core/prefs/PreferenceStore.h"
#include "core/process/ChildProcess.h"
#include "core/secrets/SecretReference.h"
#include "core/util/Text.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QSocketNotifier>
#include <QtCore/QStandardPaths>

namespace corvel {

// A URL that is set but not a local file is passed over, and the default path is used.
QString CorvelModel::providerAuthPath() const
{
    if (const auto &url = providerAuthURL(); url && url->isLocalFile())
        return url->toLocalFile();
    return ProviderAuthState::defaultAuthPath();
}

CorvelModel::SetupChecklistProgress CorvelModel::setupChecklistProgress() const
{
    SetupChecklistProgress progress;
    // Five conditions, one point each: a CLI found, its version readable and the user signed in,
    // but no project and no finished turn, gives 3. setupChecklistComplete compares the sum with
    // progress.total, so a step added here needs that total raised too.
    for (const bool done : { effectiveMusePath().has_value(), setupVersionDone(), providerAuth().loggedIn,
                             !projects().isEmpty(), hasCompletedLiveTurn() })
        progress.done += done ? 1 : 0;
    return progress;
}

bool CorvelModel::setupChecklistComplete() const
{
    const SetupChecklistProgress progress = setupChecklistProgress();
    return progress.done == progress.total;
}

// Any readable version passes, even one outside the support window; only a missing or unreadable
// line leaves the step open.
bool CorvelModel::setupVersionDone() const
{
    const std::optional<QString> &line = cliVersionLine();
    return line && checkCLIVersion(*line).kind != CLIVersionCheck::Kind::unreadable;
}

QStringList CorvelModel::testedCLIBuilds()
{
    QStringList builds;
    for (const MuseSchema::QualifiedProtocol &build : MuseSchema::qualified())
        builds.append(build.cliVersion);
    return builds;
}

CorvelModel::SettingsReadiness CorvelModel::settingsReadiness() const
{
    SettingsReadiness readiness;
    readiness.executablePath = effectiveMusePath();
    readiness.hostConnected = runtimeConnected();
    readiness.provider = providerAuth().status();
    const std::optional<QString> &line = cliVersionLine();
    // A missing executable is tested first, so a version line remembered from earlier is not shown
    // for a CLI that can no longer be found.
    if (!readiness.executablePath) {
        readiness.executableDetail =
                RuntimeService::executableNotFoundText();
    } else if (!line) {
        readiness.executableDetail = QStringLiteral("Detected \u2014 version unchecked (Setup step 2).");
    } else {
        // Judged afresh from the remembered line; the CLI is not run here.
        const CLIVersionCheck check = checkCLIVersion(*line);
        switch (check.kind) {
        case CLIVersionCheck::Kind::current:
            readiness.executableDetail = currentCLIVersionDetail(check.version);
            break;
        case CLIVersionCheck::Kind::older:
            readiness.executableDetail = QStringLiteral("muse ") + check.version
                    + (check.supported ? QStringLiteral(" \u2014 supported, update recommended.")
                                       : QStringLiteral(" \u2014 outside the support window."));
            break;
        case CLIVersionCheck::Kind::unreadable:
            // The detail is the line itself, or a fixed text when it was empty: "Version
            // unreadable: empty version output".
            readiness.executableDetail = QStringLiteral("Version unreadable: ") + check.detail;
            break;
        }
    }
    return readiness;
}

QString CorvelModel::customCommandsUserFolder() const
{
    // value_or evaluates its argument in every case, so the default folder is worked out even when
    // an override is set.
    return customCommandsUserRootOverrideBox().value_or(
            customCommandsUserRoot(QProcessEnvironment::systemEnvironment(), QDir::homePath()));
}

bool CorvelModel::openTerminalApplication()
{
    // Starts from the home folder, whichever project is selected, and returns launchTerminal's own
    // result.
    return launchTerminal(std::nullopt, QDir::homePath());
}

} // namespace corvel
