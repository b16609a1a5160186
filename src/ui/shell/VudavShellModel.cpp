#include "ui/shell/VudavShellModel.h"

#include "core/records/ProjectRecord.h"
#include "model/CorvelModel.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/FutureWatch.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"
#include "model/projects/ProjectHealthErrors.h"
#include "ui/design/ApplicationReturn.h"
#include "ui/settings/DiagnosticsSheetModel.h"
#include "ui/settings/SettingsViewModel.h"
#include "core/platform/UserNotificationCenter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>

namespace corvel {

namespace {

const QString kNothingToReview = QStringLiteral("Nothing to review \u2014 capture a snapshot first.");
const QString kNothingNeedsAttention = QStringLiteral("Nothing needs attention.");

QString describedError(std::exception_ptr error)
{
    return VudavUserMessage::describe(error);
}

} // namespace

VudavShellModel::VudavShellModel(CorvelModel &model, Services services, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_services(std::move(services))
    , m_diagnostics(new DiagnosticsSheetModel(&model, this))
    , m_paletteRowsModel([](const VudavPalette::ViewRow &row) { return row.place; },
                         { PaletteRows::field("title", &VudavPalette::ViewRow::title),
                           PaletteRows::field("detail", &VudavPalette::ViewRow::detail),
                           PaletteRows::field("accessibleName", &VudavPalette::ViewRow::accessibleName) })
    , m_help(m_services.keyboardReference)
{
    // The first frame shows the screen the last run left, rather than Home
    // replaced by it once the data folder has been read.
    if (const auto destination = m_model.rememberedDestination())
        navigate(*destination);
    observeModel();
    connect(&m_model, &CorvelModel::pendingDestinationRequestChanged, this,
            [this] { drainDestinationRequest(m_model.pendingDestinationRequest()); });
    connect(&m_model, &CorvelModel::pendingNotificationRouteChanged, this,
            [this] { drainNotificationRoute(m_model.pendingNotificationRoute()); });
    // Each return to the application recomputes the approval state of the
    // snapshot under review, and looks at the selected project's folder: a
    // folder moved or put back from another window shows as it now is.
    onReturnToApplication(this, [this] {
        m_model.lookAtSelectedFolder();
        if (m_model.currentSnapshot())
            detach(refreshApprovalTask());
    });
    // Adding the first project can bring the agent host up.
    m_projectCount = m_model.projects().size();
    connect(&m_model, &CorvelModel::projectsChanged, this, [this] {
        if (m_model.projects().size() == m_projectCount)
            return;
        m_projectCount = m_model.projects().size();
        detach(connectOnDemand());
    });
    connect(this, &VudavShellModel::selectionChanged, this, &VudavShellModel::recordNavigation);
    connect(&m_reviewSessions, &VudavReviewSessionStore::sessionChanged, this, &VudavShellModel::reviewSessionChanged);
    watchReviewIdentity();
    connect(this, &VudavShellModel::agentsSegmentChanged, this, &VudavShellModel::recordNavigation);
    connect(this, &VudavShellModel::selectionChanged, this, &VudavShellModel::hostedScreenChanged);
    connect(this, &VudavShellModel::modelStateChanged, this, &VudavShellModel::hostedScreenChanged);
    // The skills caption counts the library's revisions and the host's skills.
    connect(&m_model, &CorvelModel::skillRevisionsChanged, this, &VudavShellModel::hostedScreenChanged);
    connect(&m_model, &CorvelModel::hostSkillsChanged, this, &VudavShellModel::hostedScreenChanged);
    connect(&m_model, &CorvelModel::mcpConnectorsChanged, this, &VudavShellModel::hostedScreenChanged);
    connect(this, &VudavShellModel::modelStateChanged, this, &VudavShellModel::refreshPalette);
    connect(this, &VudavShellModel::paletteRequestedChanged, this, &VudavShellModel::refreshPalette);
    connect(&m_model, &CorvelModel::connectMuseRequestChanged, this, &VudavShellModel::showingConnectMuseChanged);
    // An update finishes after a host restart, often while the person is on
    // another screen than the section that started it, so the window says it.
    m_museUpdated = m_model.museUpdateState().phase == MuseUpdateState::Phase::updated;
    connect(&m_model, &CorvelModel::museUpdateStateChanged, this, [this] {
        const bool updated = m_model.museUpdateState().phase == MuseUpdateState::Phase::updated;
        if (updated == std::exchange(m_museUpdated, updated))
            return;
        if (updated && m_services.announce)
            m_services.announce(QStringLiteral("Muse Code updated."));
    });
}

bool VudavShellModel::showingConnectMuse() const
{
    return m_model.connectMuseRequest().has_value();
}

void VudavShellModel::connectMuseClosed()
{
    m_model.setConnectMuseRequest(std::nullopt);
    m_model.setConnectMuseRequested(false);
    m_model.refreshProviderAuth();
}

VudavShellModel::~VudavShellModel() = default;

// Everything the rail, the banners and the hosted captions read is evaluated
// under observation; the first change of any of it re-evaluates once, on the
// next turn of the event loop, so a burst of assignments is one update.
void VudavShellModel::observeModel()
{
    m_observation.start(
        this,
        [this] {
            (void)badgeCount();
            (void)runtimeAccessibilityLabel();
            (void)recoveryError();
            (void)restoreIssueDetail();
            (void)removalTitle();
            (void)hostedScreen();
        },
        [this] { Q_EMIT modelStateChanged(); });
}

// --- View state -------------------------------------------------------------

void VudavShellModel::setSelection(VudavRailDestination destination)
{
    if (m_selection == destination)
        return;
    m_selection = destination;
    Q_EMIT selectionChanged();
}

void VudavShellModel::setSelectionRaw(const QString &raw)
{
    if (const auto destination = railDestinationFromRaw(raw))
        setSelection(*destination);
}

void VudavShellModel::setAgentsSegment(AgentsSegment segment)
{
    if (m_agentsSegment == segment)
        return;
    m_agentsSegment = segment;
    Q_EMIT agentsSegmentChanged();
}

QString VudavShellModel::agentsSegmentRaw() const
{
    return m_agentsSegment == AgentsSegment::mine ? QStringLiteral("mine") : QStringLiteral("sessions");
}

void VudavShellModel::setAgentsSegmentRaw(const QString &raw)
{
    if (raw == QLatin1String("mine"))
        setAgentsSegment(AgentsSegment::mine);
    else if (raw == QLatin1String("sessions"))
        setAgentsSegment(AgentsSegment::sessions);
}

void VudavShellModel::setErrorMessage(const std::optional<QString> &text)
{
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    Q_EMIT errorMessageChanged();
    if (text && m_services.announce)
        m_services.announce(*text);
}

#define CORVEL_SHELL_FLAG_SETTER(Name, member, signal) \
    void VudavShellModel::set##Name(bool value) \
    { \
        if (member == value) \
            return; \
        member = value; \
        Q_EMIT signal(); \
    }
CORVEL_SHELL_FLAG_SETTER(ShowReview, m_showReview, showReviewChanged)
CORVEL_SHELL_FLAG_SETTER(ShowingOnboarding, m_showingOnboarding, showingOnboardingChanged)
CORVEL_SHELL_FLAG_SETTER(PaletteRequested, m_paletteRequested, paletteRequestedChanged)
#undef CORVEL_SHELL_FLAG_SETTER

void VudavShellModel::setShowingDiagnostics(bool value)
{
    if (m_showingDiagnostics == value)
        return;
    // The application gives the build's information after the shell is made.
    if (value)
        m_diagnostics->setBuildInfo(settingsAppVersion(), settingsBuildInformation());
    m_showingDiagnostics = value;
    Q_EMIT showingDiagnosticsChanged();
}

QObject *VudavShellModel::diagnostics() const
{
    return m_diagnostics;
}

void VudavShellModel::diagnosticsDone(const QString &line)
{
    setShowingDiagnostics(false);
    if (m_services.announce)
        m_services.announce(line);
}

void VudavShellModel::setShowingGuide(bool value)
{
    if (m_showingGuide == value)
        return;
    // Each presentation opens with an empty search and every topic closed.
    if (value)
        m_help.reset();
    m_showingGuide = value;
    Q_EMIT showingGuideChanged();
}

// --- Read from the model ----------------------------------------------------

int VudavShellModel::badgeCount() const
{
    return int(m_model.needsAttentionItems().size());
}

QString VudavShellModel::badgeValueText() const
{
    const int count = badgeCount();
    return count >= 1 ? VudavRail::badgeValue(count) : QString();
}

VudavRuntimeState VudavShellModel::runtimeState() const
{
    return VudavRail::runtimeState(m_model.runtimeConnected(), m_model.runtimeConnecting(),
                                   m_model.runtimeSuspendedForIdle());
}

QString VudavShellModel::runtimeLabel() const
{
    return VudavRail::label(runtimeState());
}

QString VudavShellModel::runtimeDotToken() const
{
    return VudavRail::dotToken(runtimeState());
}

QString VudavShellModel::runtimeLine() const
{
    return VudavRail::shortVersion(m_model.cliVersionLine()).value_or(QString());
}

QString VudavShellModel::runtimeAccessibilityLabel() const
{
    return VudavRail::runtimeAccessibilityLabel(runtimeState(), VudavRail::shortVersion(m_model.cliVersionLine()));
}

QString VudavShellModel::recoveryError() const
{
    return m_model.projectRemovalRecoveryError().value_or(QString());
}

QString VudavShellModel::restoreIssueDetail() const
{
    const auto issue = m_model.navigationRestoreIssue();
    return issue ? CorvelModel::navigationRestoreIssueDetail(*issue) : QString();
}

bool VudavShellModel::removalPending() const
{
    return m_model.pendingProjectRemoval().has_value();
}

QString VudavShellModel::removalTitle() const
{
    const auto removal = m_model.pendingProjectRemoval();
    return QStringLiteral("Remove \u201C") + (removal ? removal->name : QString())
            + QStringLiteral("\u201D from the workspace?");
}

QString VudavShellModel::removalMessage()
{
    return QStringLiteral("Corvel forgets the project and its chat list. Files, Git history and worktrees on disk are "
                          "not touched \u2014 add the folder again to return.");
}

QVariantMap VudavShellModel::hostedScreen() const
{
    QVariantMap page;
    const auto version = m_model.cliVersionLine();
    switch (m_selection) {
    case VudavRailDestination::routines:
        page = { { "title", title(m_selection) }, { "caption", QStringLiteral("Run on demand") } };
        break;
    case VudavRailDestination::skills:
        page = { { "title", title(m_selection) },
                 { "caption", QStringLiteral("Import, review, and install skills") },
                 { "sectionTitle", QStringLiteral("Library & hosts") },
                 { "sectionCaption", VudavHostedScreens::skillsCountCaption(m_model.skillRevisions().size(),
                                                                                 m_model.hostSkills().size()) } };
        break;
    case VudavRailDestination::mcp:
        page = { { "title", title(m_selection) },
                 { "caption", QStringLiteral("External tools and auth") },
                 { "sectionTitle", QStringLiteral("Connectors") },
                 { "sectionCaption", VudavHostedScreens::connectorCountCaption(int(m_model.mcpConnectors().size())) },
                 { "column", true } };
        break;
    case VudavRailDestination::settings:
        page = { { "title", title(m_selection) },
                 { "caption", VudavHostedScreens::settingsCaption(m_model.runtimeConnected(), m_model.runtimeConnecting(),
                                                                  m_model.runtimeSuspendedForIdle(), version) } };
        break;
    case VudavRailDestination::agents:
    case VudavRailDestination::home:
    case VudavRailDestination::projects:
        // They draw their own frame; the title serves the bare frame a
        // screen without a file would show.
        page = { { "title", title(m_selection) } };
        break;
    }
    return page;
}

QString VudavShellModel::railHelp(const QString &raw) const
{
    const auto destination = railDestinationFromRaw(raw);
    if (!destination)
        return {};
    return m_services.railHelp ? m_services.railHelp(*destination) : title(*destination);
}

QString VudavShellModel::screenFile(const QString &raw) const
{
    const auto destination = railDestinationFromRaw(raw);
    return destination ? corvel::screenFile(*destination) : QString();
}

// --- Navigation mapping -----------------------------------------------------

std::optional<SidebarDestination> VudavShellModel::sidebarEquivalent(VudavRailDestination destination,
                                                                     AgentsSegment segment)
{
    switch (destination) {
    case VudavRailDestination::home: return SidebarDestination::home;
    case VudavRailDestination::projects: return SidebarDestination::projects;
    case VudavRailDestination::agents:
        return segment == AgentsSegment::mine ? SidebarDestination::sessions : SidebarDestination::team;
    case VudavRailDestination::routines: return SidebarDestination::scheduled;
    case VudavRailDestination::skills: return SidebarDestination::skills;
    case VudavRailDestination::mcp: return SidebarDestination::mcp;
    case VudavRailDestination::settings: break;
    }
    return std::nullopt;
}

void VudavShellModel::navigate(SidebarDestination destination)
{
    switch (destination) {
    case SidebarDestination::home: setSelection(VudavRailDestination::home); break;
    case SidebarDestination::projects: setSelection(VudavRailDestination::projects); break;
    case SidebarDestination::scheduled: setSelection(VudavRailDestination::routines); break;
    case SidebarDestination::sessions:
        setAgentsSegment(AgentsSegment::mine);
        setSelection(VudavRailDestination::agents);
        break;
    case SidebarDestination::team:
        setAgentsSegment(AgentsSegment::sessions);
        setSelection(VudavRailDestination::agents);
        break;
    case SidebarDestination::skills: setSelection(VudavRailDestination::skills); break;
    case SidebarDestination::mcp: setSelection(VudavRailDestination::mcp); break;
    }
}

void VudavShellModel::recordNavigation()
{
    if (const auto destination = sidebarEquivalent(m_selection, m_agentsSegment))
        m_model.recordNavigationDestination(*destination);
}

// --- Launch -----------------------------------------------------------------

QObject *VudavShellModel::modelObject() const
{
    return &m_model;
}

QObject *VudavShellModel::notifications() const
{
    return m_center ? m_center : &AppNotificationCenter::defaultCenter();
}

void VudavShellModel::detach(QCoro::Task<void> task)
{
    // The model keeps the work, so closing it waits for the work to end.
    m_model.startViewWork(std::move(task));
}

// Awaits the work; a failure becomes the banner's prefix and the error's
// sentence, a success shows `then` when one is given. Results land even when
// the user has moved on: staleness is the model's concern.
QCoro::Task<void> VudavShellModel::reported(QCoro::Task<void> work, QString failurePrefix,
                                            std::optional<VudavRailDestination> then)
{
    QPointer<VudavShellModel> self(this);
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setErrorMessage(failurePrefix + describedError(failure));
    else if (then)
        setSelection(*then);
}

void activateApplicationWindows()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible())
            continue;
        // Activation alone leaves a minimized window down in the dock or
        // taskbar, where nothing it is brought forward for is seen.
        if (window->windowStates().testFlag(Qt::WindowMinimized))
            window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->raise();
        window->requestActivate();
    }
}

void VudavShellModel::launch()
{
    if (!m_model.hasOnboarded())
        setShowingOnboarding(true);
    // The sign-in decides whether a send connects; it is read fresh each launch.
    m_model.refreshProviderAuth();
    // While a Corvel window is active, the delegate decides how a notification shows.
    if (UserNotificationCenter *center = m_model.notificationCenter())
        center->setFrontmostProvider([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    m_model.installNotificationDelegate(activateApplicationWindows);
    drainNotificationRoute(m_model.pendingNotificationRoute());
    detach(launchTask());
}

QCoro::Task<void> VudavShellModel::launchTask()
{
    QPointer<VudavShellModel> self(this);
    QCoro::Task<void> reload = reloadProjects();
    co_await std::move(reload);
    if (!self)
        co_return;
    // The connectors are read at launch, not only when the agent host is
    // asked for: without the agent CLI the home screen and the MCP caption
    // would say there are none, and a broken settings file would go unsaid.
    QCoro::Task<void> checking = m_model.refreshMCP(false);
    co_await std::move(checking);
    if (!self)
        co_return;
    QCoro::Task<void> connecting = connectOnDemand();
    co_await std::move(connecting);
}

// The review shows the model's own notice when the refresh fails.
QCoro::Task<void> VudavShellModel::refreshApprovalTask()
{
    try {
        QCoro::Task<void> refresh = m_model.refreshApprovalState();
        co_await std::move(refresh);
    } catch (...) {
    }
}

// Brings the agent host up when a send would: the CLI is found, the
// provider signed in and a project exists. Failures land in the model.
QCoro::Task<void> VudavShellModel::connectOnDemand()
{
    if (!m_model.promisesConnectOnSend() || m_model.runtimeConnecting())
        co_return;
    try {
        QCoro::Task<void> refresh = m_model.refreshRuntimeModels();
        co_await std::move(refresh);
    } catch (...) {
    }
}

QCoro::Task<void> VudavShellModel::reloadProjects()
{
    QPointer<VudavShellModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> reload = m_model.reload();
        co_await std::move(reload);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setErrorMessage(QStringLiteral("Could not load projects: ") + describedError(failure));
        co_return;
    }
    applyRestoredNavigation();
}

void VudavShellModel::retryRecovery()
{
    detach(reloadProjects());
}

void VudavShellModel::applyRestoredNavigation()
{
    if (m_didRestoreNavigation)
        return;
    m_didRestoreNavigation = true;
    if (const auto destination = m_model.restoredDestination())
        navigate(*destination);
}

// --- Notifications ----------------------------------------------------------

void VudavShellModel::listen(AppNotificationCenter &center)
{
    m_center = &center;
    Q_EMIT notificationsChanged();
    connect(&center, &AppNotificationCenter::posted, this,
            [this](AppNotification notification, const QVariant &object) { handle(notification, object); });
}

void VudavShellModel::handle(AppNotification notification, const QVariant &object)
{
    switch (notification) {
    case AppNotification::corvelOpenProject: openPanel(); break;
    case AppNotification::corvelNewChat: menuNewChat(); break;
    case AppNotification::corvelRevealProject: revealSelectedProject(); break;
    case AppNotification::corvelRemoveProject: removeSelectedProject(); break;
    case AppNotification::corvelOpenReview: openReviewFromMenu(); break;
    case AppNotification::corvelRunChecks: runChecksFromMenu(); break;
    case AppNotification::corvelNextAttention: openNextAttention(); break;
    case AppNotification::corvelNextChat: stepChat(1); break;
    case AppNotification::corvelPreviousChat: stepChat(-1); break;
    case AppNotification::corvelReviewPlan: openPlanReview(); break;
    case AppNotification::corvelToggleSidebar: m_model.toggleSidebarVisible(); break;
    case AppNotification::corvelToggleInspector: m_model.toggleInspectorVisible(); break;
    case AppNotification::corvelResetLayout: m_model.resetWorkspaceLayout(); break;
    case AppNotification::corvelShowScreen:
        // Only a text that is exactly a screen's raw name switches screens.
        if (object.typeId() == QMetaType::QString)
            if (const auto destination = railDestinationFromRaw(object.toString()))
                setSelection(*destination);
        break;
    case AppNotification::corvelOpenTerminalHere: openTerminalHereForSelection(); break;
    case AppNotification::corvelReportIssue: setShowingDiagnostics(true); break;
    case AppNotification::corvelFocusSearch:
        // The skills screen has a search of its own, which takes the
        // command there; the command bar stays on its own shortcut.
        if (!m_showReview && m_selection != VudavRailDestination::skills) {
            setPaletteRequested(true);
            setCommandFocused(true);
        }
        break;
    case AppNotification::corvelShowGuide: setShowingGuide(true); break;
    case AppNotification::corvelOpenCommandBar: openCommandBar(); break;
    default: break;
    }
}

// --- Menu operations --------------------------------------------------------

QString VudavShellModel::folderDisplayName(const QString &path)
{
    // The whole folder name: "example.com" stays "example.com".
    return files::folderName(path);
}

void VudavShellModel::openPanel()
{
    Q_EMIT folderPanelRequested(QStringLiteral("Open a project folder (import runs nothing)"));
}

void VudavShellModel::folderChosen(const QUrl &folder)
{
    const QString path = folder.isLocalFile() ? folder.toLocalFile() : QString();
    if (path.isEmpty())
        return;
    detach(addChosenProject(path));
}

QCoro::Task<void> VudavShellModel::addChosenProject(QString path)
{
    QPointer<VudavShellModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<ProjectRecord> add = m_model.addProject(folderDisplayName(path), path, CommandOrigin::Toolbar,
                                                            Uuid::create());
        const ProjectRecord project = co_await std::move(add);
        // The model drains this work when it closes, which may be after the
        // shell that started it has gone.
        if (!self)
            co_return;
        QCoro::Task<void> select = m_model.select(project.id, CommandOrigin::Toolbar, Uuid::create());
        co_await std::move(select);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setErrorMessage(QStringLiteral("Could not add project: ") + describedError(failure));
    else
        setSelection(VudavRailDestination::projects);
}

std::optional<QString> VudavShellModel::newChatMenuError(const std::optional<ProjectID> &selectedID)
{
    if (!selectedID)
        return QStringLiteral("Select a project first \u2014 chats belong to a project.");
    return std::nullopt;
}

std::optional<QString> VudavShellModel::planReviewMenuError(bool planPending)
{
    if (!planPending)
        return QStringLiteral("No pending plan to review.");
    return std::nullopt;
}

void VudavShellModel::menuNewChat()
{
    if (const auto error = newChatMenuError(m_model.selectedID())) {
        setErrorMessage(*error);
        return;
    }
    detach(reported(newChatTask(), QStringLiteral("Could not start chat: "), VudavRailDestination::projects));
}


QCoro::Task<void> VudavShellModel::newChatTask()
{
    QPointer<CorvelModel> model(&m_model);
    QCoro::Task<ChatThread> made = m_model.newChat(CommandOrigin::Menu, Uuid::create());
    co_await std::move(made);
    // A new chat is opened to be written in.
    if (model)
        model->requestTaskCommand(WorkspaceCommandID::focusComposer);
}

void VudavShellModel::revealSelectedProject()
{
    const auto project = m_model.selected();
    if (!project)
        return;
    if (!project->canonicalRoot.isEmpty() && m_services.revealFolder && m_services.revealFolder(project->canonicalRoot))
        return;
    // A folder on disk that did not show is the desktop's failure, not the folder's.
    const bool onDisk = !project->canonicalRoot.isEmpty() && folderPresent(project->canonicalRoot);
    setErrorMessage(QStringLiteral("Could not reveal ") + project->displayName
                    + (onDisk ? QStringLiteral(" \u2014 no app on this desktop could show its folder.")
                              : QStringLiteral(" \u2014 its folder is missing.")));
}

void VudavShellModel::removeSelectedProject()
{
    const auto project = m_model.selected();
    if (!project)
        return;
    m_model.setPendingProjectRemoval(PendingProjectRemoval{ project->id, project->displayName });
}

void VudavShellModel::openReviewFromMenu()
{
    if (!m_model.currentSnapshot()) {
        setErrorMessage(kNothingToReview);
        return;
    }
    reconcileReview();
    setShowReview(true);
}

void VudavShellModel::reconcileReview()
{
    m_reviewSessions.reconcile(VudavReviewIdentity::of(m_model));
}

// Whenever the project, snapshot or chat under review changes, the review's
// session is replaced, so nothing started for one review lands in another.
void VudavShellModel::watchReviewIdentity()
{
    QPointer<VudavShellModel> self(this);
    m_reviewIdentityWatch = withObservationTracking([this] { (void)VudavReviewIdentity::of(m_model); },
                                                    [self] {
                                                        QTimer::singleShot(0, self, [self] {
                                                            if (!self)
                                                                return;
                                                            self->reconcileReview();
                                                            self->watchReviewIdentity();
                                                        });
                                                    });
}

void VudavShellModel::runChecksFromMenu()
{
    detach(reported(m_model.runVerification(CommandOrigin::Menu, Uuid::create(), 600), QStringLiteral("Checks refused: ")));
}


void VudavShellModel::openNextAttention()
{
    const QList<AttentionItem> items = m_model.needsAttentionItems();
    if (items.isEmpty()) {
        setErrorMessage(kNothingNeedsAttention);
        return;
    }
    qsizetype next = 0;
    if (const auto cursor = m_model.lastAttentionCursor()) {
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i].id == *cursor) {
                next = (i + 1) % items.size();
                break;
            }
    }
    openAttention(items[next]);
}

void VudavShellModel::openAttention(const AttentionItem &item)
{
    // Written before any task starts, so a second command continues after it.
    m_model.setLastAttentionCursor(item.id);
    detach(openAttentionTask(item));
}

QCoro::Task<void> VudavShellModel::openAttentionTask(AttentionItem item)
{
    QPointer<VudavShellModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> open = m_model.openTaskWorkspace(item.projectID, item.threadID, CommandOrigin::Sidebar);
        co_await std::move(open);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setErrorMessage(QStringLiteral("Could not open attention item: ") + describedError(failure));
        co_return;
    }
    setSelection(VudavRailDestination::projects);
    QCoro::Task<QString> record = m_model.run(item.openCommand(), CommandOrigin::Sidebar, Uuid::create());
    co_await std::move(record);
}

// By value: clearing the model field below must not clear the route being handled.
void VudavShellModel::drainNotificationRoute(std::optional<NotificationRouteRequest> route)
{
    if (!route)
        return;
    m_model.setPendingNotificationRoute(std::nullopt);
    for (const AttentionItem &item : m_model.attentionLedger())
        if (item.id == route->attentionID) {
            openAttention(item);
            return;
        }
    detach(reported(m_model.select(route->projectID, CommandOrigin::Sidebar, Uuid::create()),
                    QStringLiteral("Could not open notification target: ")));
}


void VudavShellModel::drainDestinationRequest(std::optional<SidebarDestination> request)
{
    if (!request)
        return;
    if (m_model.pendingDestinationRequest())
        m_model.setPendingDestinationRequest(std::nullopt);
    navigate(*request);
}

void VudavShellModel::stepChat(int step)
{
    const int by = step >= 1 ? 1 : -1;
    // The same neighbour the menu's enabled state is read from; pressed again
    // before the chat the last press opens is open, the neighbour of that
    // chat, so two quick presses move two chats.
    const std::optional<Uuid> target =
            m_chatStepTarget ? m_model.adjacentChatID(*m_chatStepTarget, by) : m_model.adjacentChatID(by);
    if (!target)
        return;
    setSelection(VudavRailDestination::projects);
    const bool opening = m_chatStepTarget.has_value();
    m_chatStepTarget = *target;
    // One open at a time, the last chat pressed to opened last: two opens
    // at once may end in either order.
    if (!opening)
        detach(reported(openSteppedChats(), QStringLiteral("Could not open chat: ")));
}

QCoro::Task<void> VudavShellModel::openSteppedChats()
{
    QPointer<VudavShellModel> self(this);
    // However the opens end, the next press steps from the chat shown.
    const auto stepped = qScopeGuard([self] {
        if (self)
            self->m_chatStepTarget.reset();
    });
    for (;;) {
        const Uuid target = *m_chatStepTarget;
        QCoro::Task<void> open = m_model.openThreadID(target, CommandOrigin::Menu);
        co_await std::move(open);
        if (!self || m_chatStepTarget == target)
            co_return;
    }
}


void VudavShellModel::openPlanReview()
{
    if (const auto error = planReviewMenuError(m_model.pendingPlan().has_value())) {
        setErrorMessage(*error);
        return;
    }
    setSelection(VudavRailDestination::projects);
}

void VudavShellModel::openTerminalHereForSelection()
{
    const auto project = m_model.selected();
    if (!project)
        return;
    if (!m_model.openTerminalHere(project->id))
        setErrorMessage(QStringLiteral("Could not open the terminal for ") + project->displayName
                        + QStringLiteral(". Check that the folder exists and the terminal can run shell scripts."));
}

// --- Banners and the removal dialog -----------------------------------------

void VudavShellModel::dismissError()
{
    setErrorMessage(std::nullopt);
}

void VudavShellModel::dismissRestoreIssue()
{
    m_model.setNavigationRestoreIssue(std::nullopt);
}

void VudavShellModel::cancelRemoveProject()
{
    m_model.setPendingProjectRemoval(std::nullopt);
}

void VudavShellModel::confirmRemoveProject()
{
    const auto removal = m_model.pendingProjectRemoval();
    if (!removal)
        return;
    m_model.setPendingProjectRemoval(std::nullopt);
    detach(reported(m_model.removeProject(removal->id, CommandOrigin::Sidebar, Uuid::create()),
                    QStringLiteral("Cannot remove ") + removal->name + QStringLiteral(": ")));
}


void VudavShellModel::linkRefused(const QString &sentence)
{
    setErrorMessage(sentence);
}

} // namespace corvel

// --- Command bar and palette ------------------------------------------------

namespace corvel {

void VudavShellModel::setCommandFocused(bool value)
{
    if (m_commandFocused == value)
        return;
    m_commandFocused = value;
    Q_EMIT commandFocusedChanged();
    if (value)
        return;
    // Focus that comes back within the grace period keeps the query; every
    // loss waits on its own.
    QPointer<VudavShellModel> self(this);
    m_model.clock().schedule(std::chrono::milliseconds(180), [self] {
        // The clock calls from its own thread, where self may be mid-destruction:
        // post to the application and look at self only on the main thread.
        QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self] {
                    if (self)
                        self->collapseUnlessRefocused();
                },
                Qt::QueuedConnection);
    });
}

void VudavShellModel::collapseUnlessRefocused()
{
    if (!m_commandFocused)
        dismissCommandBar();
}

void VudavShellModel::setCommandText(const QString &text)
{
    if (m_commandText == text)
        return;
    m_commandText = text;
    m_submitWhenSearched = false;
    Q_EMIT commandTextChanged();
    refreshPalette();
    // Every keystroke highlights the first row.
    setPaletteIndex(m_paletteItems.isEmpty() ? std::nullopt : std::optional<int>(0));
}

void VudavShellModel::setPaletteIndex(std::optional<int> index)
{
    m_highlightGone.reset();
    if (m_paletteIndex == index)
        return;
    m_paletteIndex = index;
    Q_EMIT paletteIndexChanged();
}

// Ranks the rows now, from what the model holds; a query long enough to
// search messages gets them from the search, whose hits join the rows when
// it is still the latest. Until then the last hits for the same query stay,
// so a change elsewhere in the model does not blank them for a moment.
void VudavShellModel::refreshPalette()
{
    const quint64 generation = ++m_paletteGeneration;
    setSearchingMessages(false);
    m_rankingInputsWatch.cancel();
    if (!showsPalette()) {
        // Nobody looks at the rows of a closed bar.
        m_rankingInputs = {};
        m_messageHits.clear();
        m_messageHitsNeedle.clear();
        showPaletteItems({});
        return;
    }
    if (text::trimmed(m_commandText).isEmpty()) {
        showPaletteItems(VudavPalette::suggestions(m_model, m_services.palette));
        return;
    }
    const QString needle = VudavPalette::normalized(m_commandText);
    watchRankingInputs();
    if (needle != m_messageHitsNeedle)
        m_messageHits.clear();
    QList<VudavPalette::Item> items = VudavPalette::results(m_commandText, m_rankingInputs, m_messageHits, m_services.palette);
    if (text::graphemeCount(needle) >= VudavPalette::minimumMessageQuery && m_model.conversationStore()) {
        setSearchingMessages(true);
        QPointer<VudavShellModel> self(this);
        // The hits arrive on a later event, never inside the keystroke, so
        // the keystroke shows the rows ranked now.
        whenResult(m_messageSearch.search(m_commandText, m_rankingInputs.projects, m_model.conversationStore()), this,
                   [self, generation, needle](const std::optional<QList<VudavPalette::MessageHit>> &hits) {
                       if (self && hits)
                           self->messageHitsFound(generation, needle, *hits);
                   });
    }
    showPaletteItems(std::move(items));
}

// The commands offered are those that may run now: a check run that ends,
// a turn that goes live, ranks the rows again with the bar open.
void VudavShellModel::watchRankingInputs()
{
    QPointer<VudavShellModel> watcher(this);
    m_rankingInputsWatch = withObservationTracking(
            [this] { m_rankingInputs = VudavPalette::rankingInputs(m_model, m_services.palette); },
            [watcher] {
                QTimer::singleShot(0, watcher, [watcher] {
                    if (watcher)
                        watcher->rankAgainForTheModel();
                });
            });
}

// The message search under way, or the hits it found, stay: what changed
// is not the query.
void VudavShellModel::rankAgainForTheModel()
{
    if (!showsPalette() || text::trimmed(m_commandText).isEmpty())
        return;
    watchRankingInputs();
    showPaletteItems(VudavPalette::results(m_commandText, m_rankingInputs, m_messageHits, m_services.palette));
    if (!m_paletteIndex && !m_highlightGone && !m_paletteItems.isEmpty())
        setPaletteIndex(0);
}

void VudavShellModel::setSearchingMessages(bool searching)
{
    if (m_searchingMessages == searching)
        return;
    m_searchingMessages = searching;
    Q_EMIT searchingMessagesChanged();
}

// The list view builds its rows afresh whenever it is told they changed: a
// keystroke that leaves them as they were (most keys of a query that matches
// nothing but messages) tells it nothing.
void VudavShellModel::showPaletteItems(QList<VudavPalette::Item> items)
{
    const bool shown = showsPalette();
    if (items == m_paletteItems && shown == m_paletteShown)
        return;
    // Rows move under the highlight when a reply makes another chat the most
    // recent or a chat is renamed: it stays on the row it was on, so Return
    // opens what is highlighted. A keystroke highlights the first row anew.
    // A row that goes takes the highlight with it (a command that may no
    // longer run): the row moving up into its place was never chosen.
    std::optional<VudavPalette::Target> target = m_highlightGone;
    if (m_paletteIndex && *m_paletteIndex < m_paletteItems.size())
        target = m_paletteItems[*m_paletteIndex].target;
    std::optional<int> followed;
    if (target)
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i].target == *target) {
                followed = int(i);
                break;
            }
    m_paletteItems = std::move(items);
    m_paletteShown = shown;
    m_paletteRowsModel.setRecords(VudavPalette::viewRows(m_paletteItems));
    if (followed) {
        setPaletteIndex(followed);
    } else if (target) {
        setPaletteIndex(std::nullopt);
        m_highlightGone = target;
    }
    Q_EMIT paletteChanged();
}

void VudavShellModel::messageHitsFound(quint64 generation, const QString &needle,
                                       const QList<VudavPalette::MessageHit> &hits)
{
    if (generation != m_paletteGeneration)
        return;
    setSearchingMessages(false);
    m_messageHits = hits;
    m_messageHitsNeedle = needle;
    showPaletteItems(VudavPalette::results(m_commandText, m_rankingInputs, m_messageHits, m_services.palette));
    // The first row is highlighted as if it had been there at the keystroke;
    // a highlight the user moved stays.
    if (!m_paletteIndex && !m_highlightGone && !m_paletteItems.isEmpty())
        setPaletteIndex(0);
    if (std::exchange(m_submitWhenSearched, false))
        submitCommand();
}

QVariantList VudavShellModel::paletteRows() const
{
    QVariantList rows;
    for (const VudavPalette::ViewRow &row : m_paletteRowsModel.records())
        rows.append(QVariantMap{ { QStringLiteral("title"), row.title },
                                 { QStringLiteral("detail"), row.detail },
                                 { QStringLiteral("accessibleName"), row.accessibleName } });
    return rows;
}

bool VudavShellModel::showsPalette() const
{
    return m_paletteRequested || !text::trimmed(m_commandText).isEmpty();
}

void VudavShellModel::openCommandBar()
{
    if (m_showReview)
        return;
    setPaletteRequested(true);
    setCommandFocused(true);
    setPaletteIndex(paletteItems().isEmpty() ? std::nullopt : std::optional<int>(0));
}

void VudavShellModel::dismissCommandBar()
{
    m_submitWhenSearched = false;
    setCommandText(QString());
    setPaletteIndex(std::nullopt);
    setPaletteRequested(false);
    setCommandFocused(false);
    // The folded history is kept while the bar is open only.
    m_messageSearch.release();
}

bool VudavShellModel::commandKey(int key)
{
    if (key == Qt::Key_Escape) {
        if (!showsPalette() && !m_commandFocused)
            return false;
        dismissCommandBar();
        return true;
    }
    if (key != Qt::Key_Down && key != Qt::Key_Up)
        return false;
    if (!showsPalette())
        return false;
    setPaletteIndex(VudavPalette::step(m_paletteIndex, key == Qt::Key_Down ? 1 : -1, int(paletteItems().size())));
    return true;
}

void VudavShellModel::submitCommand()
{
    // The highlighted row went before Return: nothing the user chose is left.
    if (m_highlightGone)
        return;
    const QList<VudavPalette::Item> items = paletteItems();
    if (items.isEmpty()) {
        // Typed and sent before the messages were searched: answered once they are.
        m_submitWhenSearched = m_searchingMessages;
        return;
    }
    // A stale index past the end of a shorter list opens the last row.
    const int at = std::min<int>(int(items.size()) - 1, m_paletteIndex.value_or(0));
    openPaletteItem(items[std::max(0, at)]);
}

void VudavShellModel::openPaletteRow(int index)
{
    const QList<VudavPalette::Item> items = paletteItems();
    if (index >= 0 && index < items.size())
        openPaletteItem(items[index]);
}

void VudavShellModel::openPaletteItem(const VudavPalette::Item &item)
{
    dismissCommandBar();
    using namespace VudavPalette;
    if (const auto *project = std::get_if<ProjectTarget>(&item.target)) {
        detach(reported(m_model.select(project->id, CommandOrigin::CommandPalette, Uuid::create()),
                        QStringLiteral("Could not open project: "), VudavRailDestination::projects));
    } else if (const auto *chat = std::get_if<ChatTarget>(&item.target)) {
        detach(reported(m_model.openThreadID(chat->id, CommandOrigin::CommandPalette), QStringLiteral("Could not open chat: "),
                        VudavRailDestination::projects));
    } else if (const auto *message = std::get_if<MessageTarget>(&item.target)) {
        detach(reported(m_model.openThreadID(message->chat, CommandOrigin::CommandPalette),
                        QStringLiteral("Could not open chat: "), VudavRailDestination::projects));
    } else if (const auto *screen = std::get_if<ScreenTarget>(&item.target)) {
        setSelection(screen->destination);
    } else if (const auto *segment = std::get_if<SegmentTarget>(&item.target)) {
        setAgentsSegment(segment->segment == VudavPalette::AgentsSegment::mine ? AgentsSegment::mine
                                                                                : AgentsSegment::sessions);
        setSelection(VudavRailDestination::agents);
    } else if (std::holds_alternative<GuideTarget>(item.target)) {
        setShowingGuide(true);
    } else if (const auto *command = std::get_if<CommandTarget>(&item.target)) {
        performCommand(command->id);
    } else if (const auto *settings = std::get_if<SettingsTarget>(&item.target)) {
        showSettingsCategory(SettingsIA::rawValue(settings->category));
    }
}

void VudavShellModel::showSettingsCategory(const QString &raw)
{
    // The preference serves a settings screen not built yet; the notice, one already showing.
    m_model.preferences().setString(QStringLiteral("corvel.settings.category"), raw);
    setSelection(VudavRailDestination::settings);
    (m_center ? *m_center : AppNotificationCenter::defaultCenter())
            .post(AppNotification::corvelShowSettingsCategory, raw);
}



void VudavShellModel::performCommand(WorkspaceCommandID id)
{
    switch (id) {
    case WorkspaceCommandID::newChat: menuNewChat(); break;
    case WorkspaceCommandID::openProject: openPanel(); break;
    case WorkspaceCommandID::revealProject: revealSelectedProject(); break;
    case WorkspaceCommandID::openTerminalHere: openTerminalHereForSelection(); break;
    case WorkspaceCommandID::copyProjectPath:
        if (const auto project = m_model.selected())
            QGuiApplication::clipboard()->setText(project->canonicalRoot);
        break;
    case WorkspaceCommandID::reviewChanges: openReviewFromMenu(); break;
    case WorkspaceCommandID::runChecks: runChecksFromMenu(); break;
    case WorkspaceCommandID::reviewPlan: openPlanReview(); break;
    case WorkspaceCommandID::nextAttention: openNextAttention(); break;
    case WorkspaceCommandID::stopTurn:
        if (const auto turn = m_model.liveTurnId()) {
            // Checked again when it runs: the turn may end or be replaced first.
            const QString turnID = *turn;
            QMetaObject::invokeMethod(
                    this, [this, turnID] { detach(stopTurnTask(turnID)); }, Qt::QueuedConnection);
        }
        break;
    case WorkspaceCommandID::nextChat: stepChat(1); break;
    case WorkspaceCommandID::previousChat: stepChat(-1); break;
    case WorkspaceCommandID::focusComposer:
    case WorkspaceCommandID::toggleTerminal:
        setSelection(VudavRailDestination::projects);
        m_model.requestTaskCommand(id);
        break;
    case WorkspaceCommandID::toggleSidebar: m_model.toggleSidebarVisible(); break;
    case WorkspaceCommandID::toggleInspector: m_model.toggleInspectorVisible(); break;
    case WorkspaceCommandID::resetLayout: m_model.resetWorkspaceLayout(); break;
    case WorkspaceCommandID::removeProject: removeSelectedProject(); break;
    default: break;
    }
}

// Only the same turn, still the selected chat's, is interrupted.
QCoro::Task<void> VudavShellModel::stopTurnTask(QString turnID)
{
    if (m_model.liveTurnId() != turnID || !m_model.selectedChatHasLiveTurn())
        co_return;
    QCoro::Task<void> interrupt = m_model.interruptLiveTurn();
    co_await std::move(interrupt);
}

} // namespace corvel
