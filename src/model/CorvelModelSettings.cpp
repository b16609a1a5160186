// What the settings screen needs of the model beyond its sections' own
// wording: where the agent CLI's credential file is read from and the setup
// checklist's count.

#include "model/CorvelModel.h"
#include "model/CorvelModelGate.h"

#include "agent/MCPAuthCommand.h"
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

QString CorvelModel::providerAuthPath() const
{
    if (const auto &url = providerAuthURL(); url && url->isLocalFile())
        return url->toLocalFile();
    return ProviderAuthState::defaultAuthPath();
}

CorvelModel::SetupChecklistProgress CorvelModel::setupChecklistProgress() const
{
    SetupChecklistProgress progress;
    if (effectiveMusePath())
        ++progress.done;
    if (const auto &line = cliVersionLine(); line && checkCLIVersion(*line).kind != CLIVersionCheck::Kind::unreadable)
        ++progress.done;
    if (providerAuth().loggedIn)
        ++progress.done;
    if (!projects().isEmpty())
        ++progress.done;
    if (hasCompletedLiveTurn())
        ++progress.done;
    return progress;
}

QString CorvelModel::customCommandsUserFolder() const
{
    return customCommandsUserRootOverrideBox().value_or(
            customCommandsUserRoot(QProcessEnvironment::systemEnvironment(), QDir::homePath()));
}

bool CorvelModel::openTerminalApplication()
{
    return launchTerminal(std::nullopt, QDir::homePath());
}

} // namespace corvel
