#include "model/CorvelModel.h"

#include "core/command/AppCommandDispatcher.h"
#include "core/prefs/CorvelDefaults.h"
#include "core/prefs/PreferenceStore.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectRemovalJournal.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
#include "core/store/TeamTaskStore.h"
#include "core/util/Clock.h"
#include "core/util/Errors.h"
#include "core/util/Log.h"
#include "core/util/OwnerOnlyFile.h"

#include <QtCore/QFile>

namespace corvel {

namespace {

constexpr const char kFocusedMode[] = "corvel.focusedMode";
constexpr const char kSidebarVisible[] = "corvel.nav.sidebarVisible";
constexpr const char kInspectorVisible[] = "corvel.nav.inspectorVisible";
constexpr const char kMcpMayLoadLatest[] = "corvel.mcpStartupReportMayLoadLatest";
constexpr const char kQuitFlushFailed[] = "corvel.quit.flushFailed";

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
    return stores;
}

CorvelModel::CorvelModel(CorvelModelStores stores, const Environment &environment, QObject *parent)
    : QObject(parent)
    , m_registrar(new ObservationRegistrar(this))
    , m_stores(std::move(stores))
    , m_dispatcher(std::make_unique<AppCommandDispatcher>())
    , m_preferences(environment.preferences ? environment.preferences : &CorvelDefaults::store())
    , m_clock(environment.clock ? environment.clock : &Clock::system())
{
    // Initial values that are read rather than fixed; nobody observes yet.
    m_lastRuntimeActivity = m_clock->now();
    m_focusedMode = m_preferences->boolValue(QLatin1String(kFocusedMode));
    m_sidebarVisible = m_preferences->storedBool(QLatin1String(kSidebarVisible)).value_or(true);
    m_inspectorVisible = m_preferences->storedBool(QLatin1String(kInspectorVisible)).value_or(true);
    m_mcpStartupReportMayLoadLatest = m_preferences->storedBool(QLatin1String(kMcpMayLoadLatest)).value_or(true);
}

CorvelModel::~CorvelModel() = default;

QString CorvelModel::defaultDataDirectory()
{
    const QByteArray configured = qgetenv("XDG_DATA_HOME");
    const QString base = !configured.isEmpty() && configured.startsWith('/')
        ? QFile::decodeName(configured)
        : QFile::decodeName(qgetenv("HOME")) + QStringLiteral("/.local/share");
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

std::unique_ptr<CorvelModel> CorvelModel::openDataFolder(const QString &directory, const Environment &environment)
{
    auto model = std::make_unique<CorvelModel>(CorvelModelStores::forDirectory(directory), environment);
    CorvelModel &m = *model;
    m.setStoreDirectory(directory);
    m.setProjectRemovalJournal(std::make_shared<ProjectRemovalJournal>(directory));
    m.setProjectRemovalRecoveryPending(ProjectRemovalJournal::mayNeedRecovery(directory));

    // The quit sequence leaves this sentence when its last save failed; it is
    // shown at one launch only.
    const QString quitKey = QLatin1String(kQuitFlushFailed);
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
    setProjectSelectionGeneration(m_projectSelectionGeneration + 1);
}

void CorvelModel::afterAssignLiveTurnId(const OptText &old)
{
    if (old == m_liveTurnId)
        return;
    setLiveTurnStartedAt(m_liveTurnId ? OptDate(m_clock->now()) : std::nullopt);
    if (!m_liveTurnId) {
        setFinalReplyWatchdogToken(std::nullopt);
        if (m_liveTurnError == finalReplyWatchdogText)
            setLiveTurnError(std::nullopt);
    }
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
    writeLayoutPreference(kSidebarVisible, sidebarVisible());
}

void CorvelModel::afterAssignInspectorVisible(const bool &)
{
    writeLayoutPreference(kInspectorVisible, inspectorVisible());
}

void CorvelModel::recordActiveChat(const std::optional<Uuid> &chatID)
{
    if (chatID != m_activeChatID)
        setChatSelectionGeneration(m_chatSelectionGeneration + 1);
    setActiveChatID(chatID);
}

} // namespace corvel
