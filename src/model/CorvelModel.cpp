#include "model/CorvelModel.h"

#include "core/prefs/CorvelDefaults.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Clock.h"

namespace corvel {

namespace {

constexpr const char kFocusedMode[] = "corvel.focusedMode";
constexpr const char kSidebarVisible[] = "corvel.nav.sidebarVisible";
constexpr const char kInspectorVisible[] = "corvel.nav.inspectorVisible";
constexpr const char kMcpMayLoadLatest[] = "corvel.mcpStartupReportMayLoadLatest";

} // namespace

const QString CorvelModel::finalReplyWatchdogText = QStringLiteral(
    "Muse replied but has not ended this turn. It may still be working. Use Stop if you want to end it; "
    "Corvel will reconnect if Stop goes unanswered.");

CorvelModel::CorvelModel(const Environment &environment, QObject *parent)
    : QObject(parent)
    , m_registrar(new ObservationRegistrar(this))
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
