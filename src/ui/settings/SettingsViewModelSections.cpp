// The settings screen's custom commands, data, toolchain, setup checklist
// and about sections.

#include "ui/settings/SettingsViewModel.h"

#include "agent/RuntimeService.h"
#include "core/cli/MuseVendorSite.h"
#include "core/command/ShortcutText.h"
#include "core/conversation/SlashCommand.h"
#include "core/mcp/MCPConnectorStore.h"
#include "core/platform/FileOpener.h"
#include "core/prefs/PreferenceStore.h"
#include "core/records/Plural.h"
#include "core/util/Files.h"
#include "core/util/Uuid.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "ui/settings/UpdateSettingsBridge.h"
#include "ui/shell/VudavLinkPolicy.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace corvel {

namespace {

const QString kSectionsToolchainKey = QStringLiteral("corvel.toolchainExtraDirs");
const QString kPublisherName = QStringLiteral("Corvel Labs");
const QString kProductSite = QStringLiteral("https://corvel.dev");
const QString kNoticesFile = QStringLiteral("THIRD_PARTY_NOTICES.txt");

// The acknowledgements: beside the executable (a build tree), in the
// installation's share folder, else in the data folders; empty when none.
QString sectionsAcknowledgementsPath()
{
    const QString beside = QCoreApplication::applicationDirPath();
    for (const QString &candidate : { beside + QLatin1Char('/') + kNoticesFile,
                                      beside + QStringLiteral("/../share/corvel/") + kNoticesFile })
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("corvel/") + kNoticesFile);
}

QString sectionsLocalPath(const QString &pathOrUrl)
{
    const QUrl url(pathOrUrl);
    return url.isLocalFile() ? url.toLocalFile() : pathOrUrl;
}

bool sectionsFailedLine(const QString &line)
{
    return line.startsWith(QLatin1String("Failed: ")) || line.startsWith(QLatin1String("Not an executable file:"))
            || line == QLatin1String("Enter a path first.");
}

QVariantMap sectionsRow(const QString &label, const QString &value, bool good)
{
    return QVariantMap{ { QStringLiteral("label"), label }, { QStringLiteral("value"), value }, { QStringLiteral("good"), good } };
}

// Counts one running task of the screen for as long as it lives.
class SectionsWorkCount
{
public:
    explicit SectionsWorkCount(std::shared_ptr<int> count)
        : m_count(std::move(count))
    {
        ++*m_count;
    }
    ~SectionsWorkCount() { --*m_count; }
    SectionsWorkCount(const SectionsWorkCount &) = delete;
    SectionsWorkCount &operator=(const SectionsWorkCount &) = delete;

private:
    std::shared_ptr<int> m_count;
};

} // namespace

// --- Custom commands ---------------------------------------------------------------

QVariantList SettingsViewModel::commandRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const CustomCommand &command : m_model->customCommands())
        rows.append(QVariantMap{ { QStringLiteral("name"), command.name },
                                 { QStringLiteral("description"), command.description },
                                 { QStringLiteral("scope"), command.source == QLatin1String("project")
                                                                    ? QStringLiteral("This project")
                                                                    : QStringLiteral("All projects") } });
    return rows;
}

bool SettingsViewModel::projectCommandEnabled() const
{
    return m_model && m_model->selectedID();
}

void SettingsViewModel::newCommand(bool forProject)
{
    if (m_model)
        startViewWork(m_model, runNewCommand(forProject));
}

QCoro::Task<void> SettingsViewModel::runNewCommand(bool forProject)
{
    const SectionsWorkCount counting(m_running);
    QPointer<SettingsViewModel> self(this);
    QString path;
    std::optional<QString> failure;
    try {
        path = m_model->createCustomCommand(forProject);
    } catch (...) {
        failure = QStringLiteral("Could not create the command: ") + VudavUserMessage::describe(std::current_exception());
    }
    if (failure) {
        m_customCommandNotice = failure;
        Q_EMIT changed();
        co_return;
    }
    Q_EMIT changed();
    auto opening = openWithDesktop(path);
    const bool opened = co_await std::move(opening);
    if (!self)
        co_return;
    if (opened)
        m_customCommandNotice.reset();
    else
        m_customCommandNotice = QStringLiteral("Command created at ") + path
                + QStringLiteral(", but the system could not open it. Open that file in an editor.");
    Q_EMIT changed();
}

void SettingsViewModel::showCommandsFolder()
{
    if (!m_model)
        return;
    const QString folder = m_model->customCommandsUserFolder();
    try {
        files::makeDirectories(folder);
    } catch (...) {
        QString described = VudavUserMessage::describe(std::current_exception());
        if (described.endsWith(QLatin1Char('.')))
            described.chop(1);
        m_customCommandNotice = QStringLiteral("Could not create commands folder at ") + folder + QStringLiteral(": ")
                + described + QStringLiteral(". Check folder permissions or free disk space, then retry.");
        Q_EMIT changed();
        return;
    }
    QPointer<SettingsViewModel> self(this);
    auto opening = [](SettingsViewModel *screen, QString path) -> QCoro::Task<void> {
        const SectionsWorkCount counting(screen->m_running);
        QPointer<SettingsViewModel> alive(screen);
        auto running = screen->openWithDesktop(path);
        const bool opened = co_await std::move(running);
        if (!alive)
            co_return;
        if (opened)
            screen->m_customCommandNotice.reset();
        else
            screen->m_customCommandNotice = QStringLiteral("Could not open commands folder in the file manager at ") + path
                    + QStringLiteral(". Open that path manually or retry.");
        Q_EMIT screen->changed();
    };
    opening(this, folder);
}

QCoro::Task<bool> SettingsViewModel::openWithDesktop(QString path)
{
    const FileOpener opener;
    auto opening = opener.open(path);
    co_return co_await std::move(opening);
}

// --- Data --------------------------------------------------------------------------

bool SettingsViewModel::showDataFolderButton() const
{
    return m_model && m_model->storeDirectory();
}

QString SettingsViewModel::museSettingsPath() const
{
    if (m_model && !m_model->mcpSettingsPath().isEmpty())
        return m_model->mcpSettingsPath();
    return MCPConnectorStore::defaultSettingsPath();
}

void SettingsViewModel::revealDataFolder()
{
    const std::optional<QString> folder = m_model ? m_model->storeDirectory() : std::nullopt;
    revealExisting(folder.value_or(QString()), QStringLiteral("Corvel's data folder"),
                   QStringLiteral("Corvel's data folder is missing."));
}

void SettingsViewModel::revealMuseSettings()
{
    revealExisting(museSettingsPath(), QStringLiteral("Muse's settings file"),
                   QStringLiteral("Muse hasn't created its settings file yet. It appears after you add a connector."));
}

void SettingsViewModel::revealExisting(const QString &path, const QString &what, const QString &missing)
{
    const FileOpener::RevealResult result = !path.isEmpty() && QFileInfo::exists(path) ? FileOpener().reveal(path, false)
                                                                                       : FileOpener::RevealResult::Missing;
    if (result == FileOpener::RevealResult::Shown)
        m_dataNotice.reset();
    else if (result == FileOpener::RevealResult::Missing)
        m_dataNotice = missing;
    else
        m_dataNotice = QStringLiteral("Could not show ") + what + QStringLiteral(" \u2014 ")
                     + FileOpener::revealProblem(result) + QStringLiteral(". It is at ") + path + QLatin1Char('.');
    Q_EMIT changed();
}

// --- Toolchain ---------------------------------------------------------------------

void SettingsViewModel::setToolchainDraft(const QString &text)
{
    if (text == m_toolchainDraft)
        return;
    m_toolchainDraft = text;
    Q_EMIT changed();
}

QString SettingsViewModel::toolchainPreview() const
{
    if (!m_model)
        return {};
    const auto diagnostics = m_model->toolchainDiagnostics(std::nullopt);
    return diagnostics ? diagnostics->preview : QString();
}

void SettingsViewModel::saveToolchain()
{
    if (!m_model)
        return;
    m_toolchainReceipt = m_model->saveToolchainExtraDirs(m_toolchainDraft, std::nullopt);
    m_toolchainDraft = m_model->preferences().string(kSectionsToolchainKey).value_or(QString());
    Q_EMIT changed();
    startViewWork(m_model, runToolchainSaved(*m_toolchainReceipt));
}

QCoro::Task<void> SettingsViewModel::runToolchainSaved(QString receipt)
{
    const SectionsWorkCount counting(m_running);
    QPointer<SettingsViewModel> self(this);
    auto saving = saveFailure(m_model);
    const std::optional<QString> failure = co_await std::move(saving);
    // A later save has its own receipt.
    if (!self || !failure || m_toolchainReceipt != receipt)
        co_return;
    m_toolchainReceipt = failure;
    Q_EMIT changed();
}

// --- Setup -------------------------------------------------------------------------

void SettingsViewModel::setSetupExpanded(bool expanded)
{
    if (expanded == m_setupExpanded)
        return;
    m_setupExpanded = expanded;
    Q_EMIT changed();
}

QString SettingsViewModel::setupLabel() const
{
    if (m_setupExpanded || !m_model)
        return QStringLiteral("Setup checklist");
    const auto progress = m_model->setupChecklistProgress();
    return QStringLiteral("Setup \u2014 %1 of %2 ready").arg(progress.done).arg(progress.total);
}

QString SettingsViewModel::setupDisclosureLabel() const
{
    const auto progress = m_model ? m_model->setupChecklistProgress() : CorvelModel::SetupChecklistProgress{};
    return QStringLiteral("Setup checklist, %1, %2 of %3 steps ready")
            .arg(m_setupExpanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"))
            .arg(progress.done)
            .arg(progress.total);
}

QString SettingsViewModel::connectionStatus() const
{
    return m_model ? m_model->connectionStatusLine() : QString();
}

bool SettingsViewModel::connectionGood() const
{
    return m_model && m_model->runtimeConnected();
}

QVariantList SettingsViewModel::readinessRows() const
{
    if (!m_model)
        return {};
    using Status = ProviderAuthState::Status;
    const CorvelModel::SettingsReadiness readiness = m_model->settingsReadiness();
    const QString provider = readiness.provider == Status::authenticated ? QStringLiteral("Authenticated")
            : readiness.provider == Status::unknown ? QStringLiteral("Unknown \u2014 credential file unreadable")
                                                    : QStringLiteral("Not logged in");
    return { sectionsRow(QStringLiteral("Executable"), readiness.executablePath.value_or(QStringLiteral("Not detected")),
                         readiness.executablePath.has_value()),
             sectionsRow(QStringLiteral("Host"),
                         readiness.hostConnected ? QStringLiteral("Connected") : QStringLiteral("Not connected"),
                         readiness.hostConnected),
             sectionsRow(QStringLiteral("Provider"), provider, readiness.provider == Status::authenticated) };
}

QString SettingsViewModel::signInDetail() const
{
    if (!m_model)
        return {};
    const ProviderAuthState &auth = m_model->providerAuth();
    if (auth.loggedIn)
        return auth.email && !auth.email->isEmpty() ? *auth.email : QStringLiteral("Signed in");
    if (auth.unreadableCause)
        return QStringLiteral("Unknown \u2014 credential file unreadable (live turns verify independently).");
    return QStringLiteral("Required for live turns \u2014 local work needs nothing.");
}

QString SettingsViewModel::setupVersionDetail() const
{
    const std::optional<QString> line = m_model ? m_model->cliVersionLine() : std::nullopt;
    if (!line)
        return QStringLiteral("Run Check against the CLI above.");
    const CLIVersionCheck check = CorvelModel::checkCLIVersion(*line);
    switch (check.kind) {
    case CLIVersionCheck::Kind::current:
        return m_model->currentCLIVersionDetail(check.version);
    case CLIVersionCheck::Kind::older:
        if (check.supported)
            return QStringLiteral("muse ") + check.version
                    + QStringLiteral(" \u2014 supported, but not a build this release was tested against (")
                    + CorvelModel::testedCLIBuilds().join(QStringLiteral(", ")) + QStringLiteral("); update recommended.");
        return QStringLiteral("muse ") + check.version
                + QStringLiteral(" \u2014 older than the supported window (turns run, but may break without notice); update "
                                 "strongly recommended.");
    case CLIVersionCheck::Kind::unreadable:
        break;
    }
    return QStringLiteral("Could not read a version: ") + check.detail;
}

QVariantList SettingsViewModel::setupSteps() const
{
    if (!m_model)
        return {};
    const auto path = m_model->effectiveMusePath();
    const qsizetype projectCount = m_model->projects().size();
    const bool turnDone = m_model->hasCompletedLiveTurn();
    struct StepText
    {
        QString title;
        bool done;
        QString detail;
    };
    const QList<StepText> steps = {
        { QStringLiteral("Install the Dora VEZ"), path.has_value(),
          path.value_or(RuntimeService::executableNotFoundText()) },
        { QStringLiteral("Check the CLI version"), m_model->setupVersionDone(), setupVersionDetail() },
        { QStringLiteral("Sign in"), m_model->providerAuth().loggedIn, signInDetail() },
        { QStringLiteral("Add a project"), projectCount > 0,
          projectCount > 0 ? Plural::count(projectCount, QStringLiteral("project")) + QLatin1Char('.')
                           : QStringLiteral("Import a folder \u2014 import runs nothing.") },
        { QStringLiteral("Get a first live reply"), turnDone,
          turnDone ? QStringLiteral("Done \u2014 a live turn settled.") : QStringLiteral("Send a message in any project chat.") },
    };
    QVariantList rows;
    int number = 0;
    for (const StepText &step : steps) {
        ++number;
        const QString heading = QStringLiteral("Step %1: ").arg(number) + step.title;
        rows.append(QVariantMap{ { QStringLiteral("step"), number },
                                 { QStringLiteral("title"), heading },
                                 { QStringLiteral("done"), step.done },
                                 { QStringLiteral("detail"), step.detail },
                                 { QStringLiteral("accessibleName"),
                                   heading + QStringLiteral(" \u2014 ") + (step.done ? QStringLiteral("done") : QStringLiteral("to do"))
                                           + QStringLiteral(". ") + step.detail } });
    }
    return rows;
}

bool SettingsViewModel::showInstallButton() const
{
    if (!m_model)
        return false;
    const bool found = m_model->museCLIFoundOverride().value_or(m_model->effectiveMusePath().has_value());
    return !found;
}

bool SettingsViewModel::hasInstallCommand() const
{
    return m_model && m_model->cliInstallCommand();
}

bool SettingsViewModel::showInstallCommandBlock() const
{
    return hasInstallCommand() && !m_model->effectiveMusePath();
}

QString SettingsViewModel::installCommand() const
{
    return m_model ? m_model->cliInstallCommand().value_or(QString()) : QString();
}

QString SettingsViewModel::installDocsURL()
{
    return MuseConnectLinks::installDocs().toString();
}

QString SettingsViewModel::installDisclosure() const
{
    // The host named is the one the command shown above it fetches from.
    QString host = MuseVendorSite::commandHost(installCommand());
    if (host.isEmpty())
        host = MuseVendorSite::current().host;
    return QStringLiteral("Corvel does not run this for you. It pipes a script from ") + host
           + QStringLiteral(" into your shell with your privileges. Install\u2026 does the same install natively "
                            "(checksum and syntax checks first); or read the script, then run the command in the terminal.");
}

bool SettingsViewModel::checkEnabled() const
{
    return !m_setupFeedback.testing() && !effectivePath().isEmpty();
}

bool SettingsViewModel::signInVisible() const
{
    return m_model && !m_model->providerAuth().loggedIn;
}

bool SettingsViewModel::signInEnabled() const
{
    return signInVisible() && !m_model->providerLoginRunning() && !effectivePath().isEmpty();
}

bool SettingsViewModel::providerLoginRunning() const
{
    return m_model && m_model->providerLoginRunning();
}

void SettingsViewModel::copyInstallCommand()
{
    const QString command = installCommand().trimmed();
    if (command.isEmpty()) {
        m_setupInstallReceipt = QStringLiteral("No install command configured \u2014 see the install docs or Locate an installed muse.");
    } else {
        if (QClipboard *clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(command);
        }
        m_setupInstallReceipt = QStringLiteral("Copied. Paste it into the terminal and press Return, then Check below.");
    }
    Q_EMIT changed();
}

void SettingsViewModel::openTerminal()
{
    copyInstallCommand();
    if (!hasInstallCommand() || installCommand().trimmed().isEmpty())
        return;
    const bool opened = m_model && m_model->openTerminalApplication();
    m_setupInstallReceipt = opened
            ? QStringLiteral("The terminal opened and the command is on the clipboard. Paste it, press Return, then Check below.")
            : QStringLiteral("Could not open the terminal. The command is on the clipboard \u2014 paste it into any terminal.");
    Q_EMIT changed();
}

void SettingsViewModel::checkSetupVersion()
{
    if (!m_model)
        return;
    const QString path = effectivePath();
    if (path.isEmpty())
        return;
    const auto probe = m_setupFeedback.beginProbe(path);
    if (!probe)
        return;
    Q_EMIT changed();
    startViewWork(m_model, runSetupCheck(*probe));
}

QCoro::Task<void> SettingsViewModel::runSetupCheck(CLISetupVersionFeedback::Probe probe)
{
    const SectionsWorkCount counting(m_running);
    QPointer<SettingsViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    auto testing = model->testMuseExecutable(probe.path);
    const QString line = co_await std::move(testing);
    if (!self || !model)
        co_return;
    if (m_setupFeedback.finishProbe(probe, line, effectivePath())) {
        model->setCliVersionLine(sectionsFailedLine(line) ? std::nullopt : std::optional(line));
        // A refused turn sends the person here: a version read now from the
        // CLI in use outweighs the unreadable answer it once gave.
        if (!sectionsFailedLine(line) && CorvelModel::checkCLIVersion(line).kind != CLIVersionCheck::Kind::unreadable)
            model->modifyCliVersionCache([&](CLIVersionCache &cache) {
                if (cache.contains(probe.path) && cache.value(probe.path).kind == CLIVersionCheck::Kind::unreadable)
                    cache.remove(probe.path);
            });
    }
    Q_EMIT changed();
}

void SettingsViewModel::addSetupProject(const QString &pathOrUrl)
{
    if (!m_model || pathOrUrl.isEmpty())
        return;
    const QString path = sectionsLocalPath(pathOrUrl);
    startViewWork(m_model, runAddProject(files::folderNameWithoutExtension(path), path));
}

QCoro::Task<void> SettingsViewModel::runAddProject(QString displayName, QString path)
{
    const SectionsWorkCount counting(m_running);
    QPointer<SettingsViewModel> self(this);
    try {
        auto adding = m_model->addProject(displayName, path, CommandOrigin::Toolbar, Uuid::create());
        co_await std::move(adding);
        if (!self)
            co_return;
        m_setupAddError.reset();
    } catch (...) {
        if (!self)
            co_return;
        m_setupAddError = QStringLiteral("Could not add project: ") + VudavUserMessage::describe(std::current_exception());
    }
    Q_EMIT changed();
}

// --- About -------------------------------------------------------------------------

QString SettingsViewModel::versionText()
{
    return settingsAppVersion();
}

QString SettingsViewModel::publisher()
{
    return kPublisherName;
}

QString SettingsViewModel::copyrightLine()
{
    return QStringLiteral("\u00A9 ") + kPublisherName;
}

QString SettingsViewModel::termsURL()
{
    return kProductSite + QStringLiteral("/terms");
}

QString SettingsViewModel::privacyURL()
{
    return kProductSite + QStringLiteral("/privacy");
}

bool SettingsViewModel::acknowledgementsAvailable()
{
    return !sectionsAcknowledgementsPath().isEmpty();
}

QString SettingsViewModel::guideHelp()
{
    return QStringLiteral("What each surface is for, the words, and the keys (")
            + displayShortcut(Shortcut{ QStringLiteral("?"), Shortcut::command }) + QLatin1Char(')');
}

void SettingsViewModel::openAcknowledgements()
{
    const QString path = sectionsAcknowledgementsPath();
    if (path.isEmpty())
        return;
    auto opening = [](SettingsViewModel *screen, QString file) -> QCoro::Task<void> {
        const SectionsWorkCount counting(screen->m_running);
        QPointer<SettingsViewModel> alive(screen);
        auto running = screen->openWithDesktop(file);
        const bool opened = co_await std::move(running);
        if (alive && !opened)
            Q_EMIT screen->openFailed(VudavLinkPolicy::openFailure(QUrl::fromLocalFile(file)), file);
    };
    opening(this, path);
}

QString SettingsViewModel::updatesStatus() const
{
    return UpdateConfiguration::updatesEffectiveStatus(*m_updates, settingsBuildInformation());
}

bool SettingsViewModel::updatesConfigured() const
{
    return m_updates->configured();
}

bool SettingsViewModel::automaticallyChecks() const
{
    return m_updates->automaticallyChecks();
}

void SettingsViewModel::setAutomaticallyChecks(bool on)
{
    m_updates->setAutomaticallyChecks(on);
}

bool SettingsViewModel::automaticallyDownloads() const
{
    return m_updates->automaticallyDownloads();
}

void SettingsViewModel::setAutomaticallyDownloads(bool on)
{
    m_updates->setAutomaticallyDownloads(on);
}

QString SettingsViewModel::lastChecked() const
{
    return m_updates->lastCheckString();
}

bool SettingsViewModel::canCheckForUpdates() const
{
    return m_updates->canCheckForUpdates();
}

void SettingsViewModel::checkForUpdates()
{
    // The update layer decides whether a check may start now.
    (m_center ? *m_center : AppNotificationCenter::defaultCenter()).post(AppNotification::corvelCheckUpdates);
}

void SettingsViewModel::setShowingOnboarding(bool showing)
{
    if (showing == m_showingOnboarding)
        return;
    m_showingOnboarding = showing;
    Q_EMIT changed();
}

} // namespace corvel
