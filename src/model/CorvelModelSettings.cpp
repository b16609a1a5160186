// What the settings screen needs of the model beyond its sections' own
// wording: the provider sign-in read from the agent CLI's credential file,
// its sign-out, and the setup checklist's count.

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

namespace {

constexpr double kLogoutTimeoutSeconds = 30;

bool settingsIsExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

QString CorvelModel::providerAuthPath() const
{
    if (const auto &url = providerAuthURL(); url && url->isLocalFile())
        return url->toLocalFile();
    return ProviderAuthState::defaultAuthPath();
}

void CorvelModel::refreshProviderAuth()
{
    const QString path = providerAuthPath();
    QFile file(path);
    if (!file.exists()) {
        setProviderAuth(ProviderAuthState{});
        return;
    }
    QString cause;
    if (file.open(QIODevice::ReadOnly)) {
        try {
            ProviderAuthState state = ProviderAuthState::parse(file.readAll());
            setProviderAuth(state);
            return;
        } catch (...) {
            cause = VudavUserMessage::describe(std::current_exception());
        }
    } else {
        cause = file.errorString();
    }
    ProviderAuthState unreadable;
    unreadable.unreadableCause = cause;
    setProviderAuth(unreadable);
    setProviderAuthNote(QStringLiteral("Credential file unreadable: ") + cause);
}

QCoro::Task<void> CorvelModel::providerLogout(CommandOrigin origin, Uuid commandID, std::optional<QString> museExecutable)
{
    QPointer<CorvelModel> self(this);
    std::optional<QString> executable = museExecutable;
    if (!executable || text::trimmed(*executable).isEmpty())
        executable = effectiveMusePath();
    if (!executable || executable->isEmpty() || !settingsIsExecutableFile(*executable)) {
        setProviderAuthNote(QStringLiteral("Could not log out: muse not found."));
        refreshProviderAuth();
        co_return;
    }
    const QString path = *executable;
    auto snapshotTask = redactionSnapshot();
    const std::optional<QList<NamedSecret>> snapshot = co_await std::move(snapshotTask);
    if (!self)
        co_return;
    const QList<NamedSecret> secrets = snapshot.value_or(QList<NamedSecret>{});
    const auto redact = [&secrets](const QString &text) { return SecretReference::redacted(text, secrets); };
    try {
        auto work = gated<QString>(AppAction(action::ProviderLogout{}), origin, commandID, [path]() -> QCoro::Task<QString> {
            MCPAuthCommand command{ path, { QStringLiteral("logout") }, MCPAuthCommand::childEnvironment(path) };
            const QFuture<QString> run = command.run(nullptr, kLogoutTimeoutSeconds);
            co_return co_await run;
        });
        const QString line = co_await work;
        if (!self)
            co_return;
        setProviderAuthNote(QStringLiteral("Logged out: ") + redact(line));
    } catch (...) {
        if (!self)
            co_return;
        setProviderAuthNote(QStringLiteral("Logout failed: ") + redact(VudavUserMessage::describe(std::current_exception())));
    }
    refreshProviderAuth();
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
    const QString configured = m_preferences->string(terminalEmulatorKey).value_or(QString()).trimmed();
    QString terminal = configured.isEmpty() ? QStringLiteral("x-terminal-emulator") : configured;
    if (!terminal.startsWith(QLatin1Char('/')))
        terminal = QStandardPaths::findExecutable(terminal);
    if (terminal.isEmpty())
        return false;
    SpawnOptions options;
    options.executable = terminal;
    const auto system = QProcessEnvironment::systemEnvironment();
    for (const QString &key : system.keys())
        options.environment.insert(key, system.value(key));
    options.workingDirectory = QDir::homePath();
    options.grouping = ProcessGrouping::NewSession;
    options.stdinMode = StreamMode::Null;
    options.stdoutMode = StreamMode::Null;
    options.stderrMode = StreamMode::Null;
    std::shared_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(options);
    } catch (...) {
        return false;
    }
    // Collected when the user closes it, without a thread waiting for it.
    if (child->pidfd() >= 0) {
        auto *watch = new QSocketNotifier(child->pidfd(), QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, watch, [watch, child] {
            if (child->tryReap() != ChildProcess::ReapResult::Running) {
                watch->setEnabled(false);
                watch->deleteLater();
            }
        });
    }
    return true;
}

} // namespace corvel
