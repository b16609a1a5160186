#include "model/CorvelModel.h"
#include "core/skills/SkillStore.h"
#include "model/CorvelModelLists.h"

#include "agent/MCPAuthCommand.h"
#include "agent/RuntimeService.h"
#include "core/checkpoint/CheckpointStore.h"
#include "core/cli/ProviderAuthState.h"
#include "core/command/AppCommandDispatcher.h"
#include "core/conversation/ConversationStore.h"
#include "core/git/SnapshotStore.h"
#include "core/mcp/MCPConnectorStore.h"
#include "core/platform/UserAccount.h"
#include "core/prefs/CorvelDefaults.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
#include "core/store/TeamTaskStore.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "core/util/FutureWatch.h"
#include "core/util/Log.h"
#include "core/util/OwnerOnlyFile.h"
#include "core/web/WebFetcher.h"
#include "core/util/PrivateTemp.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <QtCore/QFile>

namespace corvel {

namespace {

constexpr const char kFocusedMode[] = "corvel.focusedMode";
constexpr const char kSidebarVisibleKey[] = "corvel.nav.sidebarVisible";
constexpr const char kInspectorVisibleKey[] = "corvel.nav.inspectorVisible";
constexpr const char kMcpMayLoadLatest[] = "corvel.mcpStartupReportMayLoadLatest";
constexpr const char kAutoCheckpoint[] = "corvel.autoCheckpoint";
constexpr const char kMcpIgnoredSessions[] = "corvel.mcpStartupReportIgnoredSessionIDs";
constexpr const char kMemoryPersonal[] = "corvel.memoryPersonal";
constexpr const char kMemoryProject[] = "corvel.memoryProject";
constexpr const char kRepoConventions[] = "corvel.repoConventions";

} // namespace

const QString CorvelModel::finalReplyWatchdogText = QStringLiteral(
    "Muse replied but has not ended this turn. It may still be working. Use Stop if you want to end it; "
    "Corvel will reconnect if Stop goes unanswered.");

CorvelModelStores CorvelModelStores::forDirectory(const QString &directory)
{
    CorvelModelStores stores;
    stores.store = std::make_shared<ProjectStore>(directory);
    stores.objectiveStore = std::make_shared<ObjectiveStore>(directory);
    stores.routineStore = std::make_shared<RoutineStore>(directory);
    stores.teamTaskStore = std::make_shared<TeamTaskStore>(directory);
    stores.snapshotStore = std::make_shared<SnapshotStore>(directory);
    return stores;
}

CorvelModel::CorvelModel(CorvelModelStores stores, const Environment &environment, QObject *parent)
    : QObject(parent)
    , m_registrar(new ObservationRegistrar(this))
    , m_stores(std::move(stores))
    , m_dispatcher(std::make_unique<AppCommandDispatcher>())
    , m_preferences(environment.preferences ? environment.preferences : &CorvelDefaults::store())
    , m_clock(environment.clock ? environment.clock : &Clock::system())
    , m_notificationCenter(environment.notifications)
    , m_clockSleeps(std::make_shared<ModelClockSleeps>(*m_clock))
    , m_realTimeSleeps(std::make_shared<ModelClockSleeps>(Clock::system()))
{
    m_voiceState->microphone = environment.microphone;
    if (environment.premiumVoiceKeyIO)
        m_voiceState->keyIO = environment.premiumVoiceKeyIO;
    // Initial values that are read rather than fixed; nobody observes yet.
    m_lastRuntimeActivity = m_clock->now();
    m_focusedMode = m_preferences->boolValue(QLatin1String(kFocusedMode));
    m_sidebarVisible = m_preferences->storedBool(QLatin1String(kSidebarVisibleKey)).value_or(true);
    m_inspectorVisible = m_preferences->storedBool(QLatin1String(kInspectorVisibleKey)).value_or(true);
    m_autoCheckpointEnabled = m_preferences->storedBool(QLatin1String(kAutoCheckpoint)).value_or(true);
    m_memoryPersonalEnabled = m_preferences->storedBool(QLatin1String(kMemoryPersonal)).value_or(true);
    m_memoryProjectEnabled = m_preferences->storedBool(QLatin1String(kMemoryProject)).value_or(true);
    m_repoConventionsEnabled = m_preferences->storedBool(QLatin1String(kRepoConventions)).value_or(true);
    m_webFetcher = std::make_shared<WebFetcher>(NetworkDestinationPolicy::system(), m_clock);
    m_runtime = std::make_shared<RuntimeService>(m_clock, environment.hostShutdownPhaseSeconds);
    m_providerAuthHolder = MCPAuthProc::create();
    if (!m_stores.conversationStore)
        m_stores.conversationStore = ConversationStore::inMemory(m_clock);
    // A model without a data folder keeps its checkpoints in a private
    // temporary folder; the store creates it on first use.
    QString checkpointBase;
    try {
        checkpointBase = PrivateTemp::base();
    } catch (const Error &e) {
        qCWarning(Log::store()) << "no private temporary folder for checkpoints:" << e.description();
    }
    const QString checkpointFolder = checkpointBase + QStringLiteral("/corvel-checkpoints-") + Uuid::create().text();
    if (!checkpointBase.isEmpty())
        m_temporaryCheckpointFolder = checkpointFolder;
    m_checkpointStore = std::make_shared<CheckpointStore>(checkpointFolder, nullptr, m_clock);

    m_mcpSettingsPath = MCPConnectorStore::defaultSettingsPath();
    // The CLI's own credential file from the start: the redaction snapshot
    // hides the keys it holds, so a key the agent prints is never stored.
    m_providerAuthURL = QUrl::fromLocalFile(ProviderAuthState::defaultAuthPath());
    m_mcpStartupReportMayLoadLatest = m_preferences->storedBool(QLatin1String(kMcpMayLoadLatest)).value_or(true);
    // A history read in the background is loading, as far as the model
    // knows, until the model itself has taken it in: the store ends its
    // reading on its own thread, and what depends on the history must be
    // read once, here or when it is taken in, never on the store's word.
    m_chatHistoryLoading = m_stores.conversationStore->readsInBackground();
    if (!m_chatHistoryLoading)
        readChatHistoryDependents();

    initSecrets(environment);
    takeTurnCutByLastStop();
    observeConversationSaves();
    takeInChatHistoryOnceRead();
    setUpListModels();
}

void CorvelModel::takeInChatHistoryOnceRead()
{
    if (!m_chatHistoryLoading)
        return;
    // Taken in on a later turn of the main loop, even when the reading is
    // over already (a short history is often read before the model is
    // made): the model is still being made here, and what depends on the
    // history (the failure's notice, bound sessions, the remembered chat)
    // must follow all the same.
    whenFinished(m_stores.conversationStore->loaded(), this, [this](QFuture<void> reading) {
        std::exception_ptr failure;
        try {
            reading.waitForFinished();
        } catch (...) {
            failure = std::current_exception();
        }
        // Stopped for the quit: the empty history it leaves is not the file's.
        if (m_stores.conversationStore->readingStopped())
            return;
        if (m_chatHistoryHeld)
            m_chatHistoryReadWhileHeld = failure;
        else
            adoptReadChatHistory(failure);
    });
}

void CorvelModel::holdChatHistory()
{
    m_chatHistoryHeld = true;
}

void CorvelModel::releaseChatHistory()
{
    m_chatHistoryHeld = false;
    if (const auto read = std::exchange(m_chatHistoryReadWhileHeld, std::nullopt))
        adoptReadChatHistory(*read);
}

void CorvelModel::observeConversationSaves()
{
    // The store reports from its write queue; the model is touched only on
    // the main thread, and only while it still exists.
    QPointer<CorvelModel> model(this);
    m_stores.conversationStore->observeSaveStatus([model](const ConversationSaveStatus &) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model] {
                if (model)
                    model->refreshConversationSaveHealth();
            },
            Qt::QueuedConnection);
    });
}

void CorvelModel::refreshConversationSaveHealth()
{
    const ConversationSaveStatus status = m_stores.conversationStore->saveStatus();
    if (status.errorDescription)
        setConversationSaveError(QStringLiteral("Conversation changes are only in memory. Corvel is retrying the save. ")
                                 + *status.errorDescription);
    else
        setConversationSaveError(std::nullopt);
}

void CorvelModel::retryConversationSave()
{
    m_stores.conversationStore->retryBackgroundSave();
}

void CorvelModel::afterAssignSessionGoal(const OptSessionGoal &)
{
    if (!m_sessionGoal)
        setSessionGoalProjectID(std::nullopt);
}

CorvelModel::~CorvelModel()
{
    // A re-capture or save still running would resume into freed members.
    // Callers still waiting for a turn's reply hear "no reply" first, so that
    // work parked on one ends within the drain instead of outliving the model.
    // Dropped quietly: observers may already be gone.
    std::exchange(m_liveReplyWaiters, {});
    // A history still read from a pipe whose writer never ends it would
    // hold the write queue, and the wait for it below, for good.
    if (m_stores.conversationStore)
        m_stores.conversationStore->stopReading();
    // Watchdogs and monitors sleeping on the clock end here rather than wait
    // for good on timers that outlive the model.
    m_clockSleeps->close();
    m_realTimeSleeps->close();
    // A check left running would go on after Corvel, with nothing left to
    // end it; stopped, it ends within the drain.
    m_checksStop.request_stop();
    m_webResearchStop.request_stop();
    // The quit cancels the CLI's install, update and sign-in once, early on,
    // and the window stays open while the host stops: one started meanwhile
    // would run on for many minutes after Corvel, in a session of its own.
    // Cancelled here, it ends within the drain; the states are left alone,
    // as nothing is left to show them.
    cancelMuseInstall();
    cancelMuseUpdate();
    m_providerLoginCancel.cancel();
    if (!m_detachedTasks.drain(std::chrono::seconds(10)))
        qCWarning(Log::lifecycle()) << "model closed with" << m_detachedTasks.running() << "background tasks running";
    // The history's queued writes read the model's clock: they end while it
    // is still there.
    if (m_stores.conversationStore)
        m_stores.conversationStore->waitForWriteQueue();
    if (!m_temporaryCheckpointFolder.isEmpty())
        files::removeAll(m_temporaryCheckpointFolder);
}

QString CorvelModel::defaultDataDirectory()
{
    const QByteArray configured = qgetenv("XDG_DATA_HOME");
    const bool configuredHere = !configured.isEmpty() && configured.startsWith('/');
    QString base = configuredHere ? QFile::decodeName(configured) : UserAccount::homeFolder();
    // "data/" names the same folder as "data"; without its slashes the path
    // that messages and settings show has no empty step in it.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!configuredHere)
        base += QStringLiteral("/.local/share");
    return base + QStringLiteral("/Corvel");
}

void CorvelModel::prepareDataDirectory(const QString &directory)
{
    try {
        OwnerOnlyFile::ensureDirectory(directory);
    } catch (const Error &e) {
        qCWarning(Log::store()) << "data folder not prepared:" << e.description();
    }
}

QString CorvelModel::unreadableHistoryNotice(const std::exception_ptr &error)
{
    return QStringLiteral("Conversation history unreadable (")
        + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(error))
        + QStringLiteral("); starting fresh.");
}

void CorvelModel::adoptReadChatHistory(const std::exception_ptr &failure)
{
    if (failure) {
        QString notice = unreadableHistoryNotice(failure);
        if (m_stores.conversationStore->isInMemory())
            notice += QStringLiteral(" Chats of this run will not be kept.");
        setChatNotice(notice);
        setChatHistorySalvaged(true);
    }
    readChatHistoryDependents();
    setChatHistoryLoading(false);
    recoverTurnCutByLastStop();
    expirePendingPlanOnceHistoryRead();
    // Before the launch has restored the navigation, there is no selection
    // to show chats for, and a refresh would record "nothing selected" over
    // the remembered project and chat; the restore takes the chat in then.
    if (navigationRestored()) {
        restoreRememberedChat();
        refreshChat();
        adoptEphemeralComposerState();
    }
}

void CorvelModel::readChatHistoryDependents()
{
    // Ignored sessions that no chat uses any more are forgotten.
    const QSet<QString> bound = m_stores.conversationStore->boundSessionIDs();
    TextSet ignored;
    for (const QString &id : m_preferences->stringList(QLatin1String(kMcpIgnoredSessions)).value_or(QStringList()))
        if (bound.contains(id))
            ignored.insert(id);
    setMcpStartupReportIgnoredSessionIDs(ignored);
    setMcpFailureReceiptMessageIDs(m_stores.conversationStore->mcpReceiptMessageIDs());
}

std::unique_ptr<CorvelModel> CorvelModel::openDataFolder(const QString &directory, const Environment &environment)
{
    Clock *clock = environment.clock ? environment.clock : &Clock::system();

    // The skill library opens first; an unreadable one is set aside for a
    // salvage library and never written over.
    OptText skillsNotice;
    std::shared_ptr<SkillStore> skills = openSkillLibrary(directory, *clock, &skillsNotice);

    // An unreadable history is set aside, never written over: this run uses
    // a fresh store and the next launch tries the file again. The file is
    // read off this thread, so a long history does not hold up the window.
    std::optional<QString> historyNotice;
    std::shared_ptr<ConversationStore> conversations;
    try {
        // Written on the store's queue: a save of a long history never holds up the window.
        conversations = ConversationStore::openInBackground(directory, ConversationStore::Options{ clock, std::nullopt, true });
    } catch (...) {
        historyNotice = unreadableHistoryNotice(std::current_exception());
        try {
            conversations = ConversationStore::temporary(clock);
        } catch (...) {
            // Not even a private temporary folder: keep the application
            // usable and say plainly that this run's chats are not kept.
            qCWarning(Log::store()) << "no temporary conversation store:"
                                    << VudavUserMessage::describe(std::current_exception());
            conversations = ConversationStore::inMemory(clock);
            *historyNotice += QStringLiteral(" Chats of this run will not be kept.");
        }
    }

    CorvelModelStores stores = CorvelModelStores::forDirectory(directory);
    stores.conversationStore = std::move(conversations);
    auto model = std::make_unique<CorvelModel>(std::move(stores), environment);
    CorvelModel &m = *model;
    m.setStoreDirectory(directory);
    m.setSkillStore(std::move(skills));
    m.setSkillsError(skillsNotice);
    m.refreshSkills();
    m.restorePRPublicationState(directory);
    m.setCheckpointStore(std::make_shared<CheckpointStore>(directory, nullptr, clock));
    m.setProjectRemovalJournal(std::make_shared<ProjectRemovalJournal>(directory));
    m.setProjectRemovalRecoveryPending(ProjectRemovalJournal::mayNeedRecovery(directory));
    if (historyNotice) {
        m.setChatNotice(historyNotice);
        m.setChatHistorySalvaged(true);
    }

    // The quit sequence leaves this sentence when its last save failed; it is
    // shown at one launch only.
    const QString &quitKey = quitFlushFailedKey;
    if (const auto notice = m.m_preferences->string(quitKey)) {
        m.m_preferences->remove(quitKey);
        m.setQuitFlushNotice(*notice);
    }
    return model;
}

void CorvelModel::afterAssignSelectedID(const OptProjectID &old)
{
    if (old == m_selectedID)
        return;
    // The checkpoint list is the selected project's. The new project's is
    // read only after its objectives, board and change review: until then,
    // and for good when a step before it fails, the project left's must not
    // stand under this one. Emptied first, so that no announcement below
    // comes while it still does.
    setCheckpoints({});
    // Nothing of the new project is read yet: an empty list or no snapshot
    // would say it has none.
    setCheckpointsListedFor(std::nullopt);
    setChangeSnapshotsReadFor(std::nullopt);
    setProjectSelectionGeneration(m_projectSelectionGeneration + 1);
    // Dictation fills the draft of the chat it was started in: what it hears
    // after the user moved on must not replace another chat's draft.
    if (voiceIsDictation())
        setDictation(false);
    // The board holds the selected project's tasks only: a selection that
    // moves without reading the new board (a project just added has none, a
    // removed one leaves nothing selected) must not keep showing the old
    // project's tasks, nor hand them to teammates as this project's.
    setTeamTasks({});
}

void CorvelModel::afterAssignLiveTurnId(const OptText &old)
{
    if (old == m_liveTurnId)
        return;
    markTurnInFlight();
    setLiveTurnStartedAt(m_liveTurnId ? OptDate(m_clock->now()) : std::nullopt);
    if (!m_liveTurnId) {
        setFinalReplyWatchdogToken(std::nullopt);
        if (m_liveTurnError == finalReplyWatchdogText)
            setLiveTurnError(std::nullopt);
        // A turn lost with the host ends without settling; its notice would
        // otherwise greet the next turn as that turn's own retry.
        setLiveTurnRetry(std::nullopt);
    }
}

void CorvelModel::afterAssignLiveTurnStarting(const bool &old)
{
    if (!old || m_liveTurnStarting || !m_mcpApplyPending)
        return;
    // A connector change put off for this start. A start that goes on into a
    // turn gets its id right after: that turn's settle applies the change.
    // Left to wait, one that ended without a turn would leave it pending.
    QTimer::singleShot(0, this, [this] {
        if (mcpApplyPending() && !liveTurnId() && !liveTurnStarting())
            m_detachedTasks.start(applyMCPToRuntime(false));
    });
}

void CorvelModel::afterAssignLiveTurnOrigin(const OptTaskIdentity &old)
{
    // The origin may be adopted after the turn's id, from the host's events.
    if (old != m_liveTurnOrigin && m_liveTurnId)
        markTurnInFlight();
}

void CorvelModel::afterAssignStagedSecretsByTask(const TaskSecretNames &)
{
    ++m_stagedSecretsRevision;
}

void CorvelModel::afterAssignEphemeralStagedSecrets(const QStringList &)
{
    ++m_stagedSecretsRevision;
}

void CorvelModel::writeLayoutPreference(const char *key, bool value)
{
    m_preferences->setBool(QLatin1String(key), value);
}

void CorvelModel::afterAssignFocusedMode(const bool &)
{
    writeLayoutPreference(kFocusedMode, focusedMode());
}

void CorvelModel::afterAssignSidebarVisible(const bool &)
{
    writeLayoutPreference(kSidebarVisibleKey, sidebarVisible());
}

void CorvelModel::afterAssignInspectorVisible(const bool &)
{
    writeLayoutPreference(kInspectorVisibleKey, inspectorVisible());
}

void CorvelModel::afterAssignAutoCheckpointEnabled(const bool &)
{
    writeLayoutPreference(kAutoCheckpoint, autoCheckpointEnabled());
}

void CorvelModel::afterAssignMemoryPersonalEnabled(const bool &)
{
    writeLayoutPreference(kMemoryPersonal, memoryPersonalEnabled());
}

void CorvelModel::afterAssignMemoryProjectEnabled(const bool &)
{
    writeLayoutPreference(kMemoryProject, memoryProjectEnabled());
}

void CorvelModel::afterAssignRepoConventionsEnabled(const bool &)
{
    writeLayoutPreference(kRepoConventions, repoConventionsEnabled());
}

// A notice belongs to the project that was selected when it was raised.
void CorvelModel::afterAssignCheckpointNotice(const OptText &)
{
    setCheckpointNoticeProjectID(m_checkpointNotice ? m_selectedID : std::nullopt);
}

void CorvelModel::recordActiveChat(const std::optional<Uuid> &chatID)
{
    // The moment a project's first chat becomes active.
    if (!m_activeChatID && chatID)
        carryPRDraftIntoFirstChat(*chatID);
    if (chatID != m_activeChatID)
        setChatSelectionGeneration(m_chatSelectionGeneration + 1);
    // As for a new project: dictation ends in the chat it was started in. A
    // project's first chat, made for what is dictated, is that same chat.
    if (m_activeChatID && chatID != m_activeChatID && voiceIsDictation())
        setDictation(false);
    setActiveChatID(chatID);
}

} // namespace corvel
