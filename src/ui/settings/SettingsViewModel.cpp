// The settings screen's frame (categories, search, header, the remembered
// category) and the sections that edit the agent CLI, the account, the
// sandbox posture, the session defaults and the appearance.

#include "ui/settings/SettingsViewModel.h"

#include "agent/RuntimeService.h"
#include "core/cli/MuseVendorSite.h"
#include "core/cli/ProviderAuthState.h"
#include "core/command/ShortcutText.h"
#include "core/prefs/PreferenceStore.h"
#include "core/records/Plural.h"
#include "core/util/Uuid.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/ModelRebind.h"
#include "model/VudavUserMessage.h"
#include "ui/design/ApplicationReturn.h"
#include "ui/design/CorvelAppearance.h"
#include "ui/settings/DiagnosticsSheetModel.h"
#include "ui/settings/MemorySettingsViewModel.h"
#include "ui/settings/SecretsSettingsModel.h"
#include "ui/settings/UpdateSettingsBridge.h"
#include "ui/home/VudavHomeText.h"
#include "ui/voice/VoiceSettingsModel.h"

#include <QtCore/QFileInfo>
#include <QtCore/QUrl>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <algorithm>

namespace corvel {

namespace {

// Fixed for the life of the process, so every settings screen shares it.
std::pair<QString, QVariantMap> &settingsBuildInfo()
{
    // Readers get "unknown" and an empty map until setBuildInfo has run.
    static std::pair<QString, QVariantMap> info{ QStringLiteral("unknown"), {} };
    return info;
}

} // namespace

QString settingsAppVersion()
{
    return settingsBuildInfo().first;
}

QVariantMap settingsBuildInformation()
{
    return settingsBuildInfo().second;
}

namespace {

// Preference keys of the five sandbox switches, written through setPosture. Renaming one leaves
// the value stored under the old name unread, and the switch falls back to its unset state.
const QString kPostureTrust = QStringLiteral("corvel.serveTrustWorkspace");
const QString kPostureMemoryOnly = QStringLiteral("corvel.serveMemoryOnly");
const QString kPostureShell = QStringLiteral("corvel.serveDisableShell");
const QString kPostureWrite = QStringLiteral("corvel.serveDisableWrite");
const QString kPostureSandbox = QStringLiteral("corvel.serveDisableSandbox");
// Read directly here, but written through the model's saveMuseExecutableOverride, which can refuse
// a value.
const QString kSettingsMuseExecutable = QStringLiteral("corvel.museExecutable");
const QString kSettingsToolchain = QStringLiteral("corvel.toolchainExtraDirs");

// Counts one running task of the screen for as long as it lives.
class SettingsWorkCount
{
public:
    // Takes a share of the counter and not a pointer to the view model: a task can be suspended
    // when the view model is destroyed, and the decrement must still have an int to work on.
    explicit SettingsWorkCount(std::shared_ptr<int> count)
        : m_count(std::move(count))
    {
        ++*m_count;
    }
    // Runs on whichever way the coroutine ends, early co_return included, because the object lives
    // in the coroutine's frame.
    ~SettingsWorkCount() { --*m_count; }
    // A copy would decrement a second time for a single increment.
    SettingsWorkCount(const SettingsWorkCount &) = delete;
    SettingsWorkCount &operator=(const SettingsWorkCount &) = delete;

private:
    std::shared_ptr<int> m_count;
};

// Tells whether a path names a file that can be run. The isFile test matters because directories
// usually carry the execute permission too.
bool settingsExecutableAt(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

QString settingsLocalPath(const QString &pathOrUrl)
{
    const QUrl url(pathOrUrl);
    if (url.isLocalFile())
        return url.toLocalFile();
    return pathOrUrl;
}

// Names the tone as a string for the view. A value outside the listed cases also reads as failure.
QString toneName(ReceiptTone tone)
{
    switch (tone) {
    case ReceiptTone::success:
        return QStringLiteral("success");
    case ReceiptTone::warning:
        return QStringLiteral("warning");
    case ReceiptTone::failure:
        break;
    }
    return QStringLiteral("failure");
}

// What a host that was starting when a change was saved came up as.
enum class StartedHost { none, asStored, busy };

// Waits for a host that is starting to come up or give up: its flags were
// fixed when it was launched, which may have been before the change at hand.
// asStored: it runs what is stored now; busy: it does not, and a send that
// waited for it goes ahead on it; none: no host was starting, or it came up
// otherwise with nothing waiting.
template <typename RunsAsStored>
QCoro::Task<StartedHost> settingsStartingHost(QPointer<CorvelModel> model, RunsAsStored runsAsStored)
{
    // The model must exist on entry; it is checked for null only after the first wait. A host that
    // is already connected is not a starting one, and the caller deals with it by itself.
    if (!model->runtimeConnecting() || model->runtimeConnected())
        co_return StartedHost::none;
    // Looked at now and then, not awaited as the model's signal, whose wake
    // is queued on the model and may outlive the wait (see the team board's).
    while (model && model->runtimeConnecting() && !model->runtimeConnected()) {
        // With a host that comes up after 120 ms, the looks at 50 and 100 ms find it still
        // connecting and the one at 150 ms ends the loop. The loop condition tests the model again
        // each time, since it may be destroyed during a pause.
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await pause;
    }
    // Either the model went away or the host gave up; no running host is left holding old
    // settings.
    if (!model || !model->runtimeConnected())
        co_return StartedHost::none;
    if (runsAsStored(*model))
        co_return StartedHost::asStored;
    // An idle host with outdated settings is reported as none, which sends the caller on to its
    // own reconnect. With activity on it a reconnect would disturb that work, so the caller just
    // says the change applies later.
    co_return model->runtimeHasActivity() ? StartedHost::busy : StartedHost::none;
}

// A turn sent a moment ago that the host has not acknowledged yet is running
// as far as the user knows, and a reconnect would be turned down for it.
bool turnUnderway(const CorvelModel &model)
{
    return model.liveTurnId() || model.liveTurnStarting();
}

// One entry of a choice list. An empty value means no setting of one's own, and the setters turn
// it into nullopt.
QVariantMap settingsChoice(const QString &title, const QString &value)
{
    return QVariantMap{ { QStringLiteral("title"), title }, { QStringLiteral("value"), value } };
}

} // namespace

SettingsViewModel::SettingsViewModel(QObject *parent)
    : QObject(parent)
    , m_updates(&UpdateSettingsBridge::shared())
{
    // Gives the screen the default center from the start; an owner may replace it later through
    // the same method.
    setNotifications(&AppNotificationCenter::defaultCenter());
    connect(m_updates, &UpdateSettingsBridge::changed, this, &SettingsViewModel::changed);
    // The checklist sends the person to a terminal to install the CLI and
    // then to Check: nothing of the model changes meanwhile, so each return
    // to the application looks for the CLI again.
    onReturnToApplication(this, [this] {
        if (!m_model)
            return;
        m_detectedPath = CorvelModel::detectedMusePath();
        Q_EMIT changed();
    });
}

SettingsViewModel::SettingsViewModel(CorvelModel &model, QObject *parent)
    : SettingsViewModel(parent)
{
    setModelObject(&model);
}

SettingsViewModel::~SettingsViewModel() = default;

QObject *SettingsViewModel::modelObject() const
{
    return m_model.data();
}

// Moves the screen to another model, or to none when object is null. The content models are built
// on one particular model, so they are deleted and rebuilt and not repointed.
void SettingsViewModel::setModelObject(QObject *object)
{
    const QPointer<CorvelModel> previous = m_model;
    // The listed signals all lead to changed, since the getters read the model afresh. A model
    // property newly shown on this screen needs its signal here, or the screen goes stale. A false
    // result means there is nothing to rebuild.
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::runtimeConnectedChanged, &CorvelModel::runtimeSuspendedForIdleChanged,
                       &CorvelModel::liveTurnIdChanged,
                       &CorvelModel::mcpNoticeChanged, &CorvelModel::providerAuthChanged,
                       &CorvelModel::providerAuthNoteChanged, &CorvelModel::providerLoginRunningChanged,
                       &CorvelModel::cliVersionLineChanged, &CorvelModel::cliInstallCommandChanged,
                       &CorvelModel::museCLIFoundOverrideChanged, &CorvelModel::museUpdateStateChanged,
                       &CorvelModel::projectsChanged, &CorvelModel::selectedIDChanged,
                       &CorvelModel::focusedModeChanged, &CorvelModel::sessionPrefsRevisionChanged,
                       &CorvelModel::storeDirectoryChanged, &CorvelModel::museSchemaFingerprintChanged,
                       &CorvelModel::museSchemaFingerprintOverrideChanged },
                     &SettingsViewModel::changed))
        return;
    // The preference store is a sender of its own, connected by hand below, so the old one has to
    // be let go by hand too. Otherwise its writes would keep redrawing this screen.
    if (previous)
        disconnect(&previous->preferences(), nullptr, this, nullptr);
    delete m_secrets;
    delete m_memory;
    delete m_voiceSettings;
    delete m_diagnostics;
    if (CorvelModel *model = m_model) {
        connect(model, &CorvelModel::connectMuseRequestChanged, this, &SettingsViewModel::connectRequestChanged);
        // Settings are read from the preferences on every read: any stored
        // change redraws.
        connect(&model->preferences(), &PreferenceStore::valueChanged, this, &SettingsViewModel::changed);
        m_secrets = new SecretsSettingsModel(*model, nullptr, this);
        m_memory = new MemorySettingsViewModel(model, this);
        m_voiceSettings = new VoiceSettingsModel(model, this);
        m_diagnostics = new DiagnosticsSheetModel(model, this);
        // Handed over once, when the diagnostics model is built.
        const auto &[version, info] = settingsBuildInfo();
        m_diagnostics->setBuildInfo(version, info);
    }
    Q_EMIT changed();
}

QObject *SettingsViewModel::diagnostics() const
{
    return m_diagnostics.data();
}

// Replaces the values for all settings screens in the process. It emits nothing and does not
// update a diagnostics model that already exists, so call it before a model is set.
void SettingsViewModel::setBuildInfo(const QString &appVersion, const QVariantMap &info)
{
    settingsBuildInfo() = { appVersion, info };
}

QObject *SettingsViewModel::notifications() const
{
    return m_center.data();
}

// Null, or an object of another type, selects the default center. Passing null while the default
// is already in use therefore changes nothing and emits nothing.
void SettingsViewModel::setNotifications(QObject *object)
{
    auto *center = qobject_cast<AppNotificationCenter *>(object);
    if (!center)
        center = &AppNotificationCenter::defaultCenter();
    if (center == m_center)
        return;
    // Without this the screen would go on obeying category requests posted to the center it has
    // left.
    if (m_center)
        disconnect(m_center, nullptr, this, nullptr);
    m_center = center;
    // The command palette asks a screen already on display to change category.
    if (center)
        connect(center, &AppNotificationCenter::showSettingsCategory, this, &SettingsViewModel::showCategory);
    Q_EMIT changed();
}

// Null while no model is set, so callers test the result before using it.
PreferenceStore *SettingsViewModel::preferences() const
{
    return m_model ? &m_model->preferences() : nullptr;
}

// The path the model would run, not the text being typed in the override field. Empty means no
// model or no executable, and the test and sign-out buttons rely on that.
QString SettingsViewModel::effectivePath() const
{
    if (!m_model)
        return {};
    return m_model->effectiveMusePath().value_or(QString());
}

QObject *SettingsViewModel::secretsContent() const
{
    return m_secrets.data();
}

QObject *SettingsViewModel::memoryContent() const
{
    return m_memory.data();
}

QObject *SettingsViewModel::voiceContent() const
{
    return m_voiceSettings.data();
}

// --- Frame -----------------------------------------------------------------------

QVariantList SettingsViewModel::categories() const
{
    QVariantList rows;
    for (const SettingsCategory category : SettingsIA::allCategories())
        rows.append(QVariantMap{ { QStringLiteral("raw"), SettingsIA::rawValue(category) },
                                 { QStringLiteral("title"), SettingsIA::title(category) },
                                 { QStringLiteral("icon"), SettingsIA::icon(category) },
                                 { QStringLiteral("selected"), category == m_selectedCategory } });
    return rows;
}

// Takes the raw name from the view; a name outside the table leaves the selection alone.
void SettingsViewModel::setSelectedCategory(const QString &raw)
{
    if (const auto category = SettingsIA::categoryFromRaw(raw))
        selectCategory(*category);
}

// Changes the selection and remembers it. Without a model there is no store, so the choice then
// lasts only as long as this object.
void SettingsViewModel::selectCategory(SettingsCategory category)
{
    if (category == m_selectedCategory)
        return;
    m_selectedCategory = category;
    if (auto *prefs = preferences())
        prefs->setString(SettingsIA::categoryDefaultsKey, SettingsIA::rawValue(category));
    Q_EMIT changed();
}

void SettingsViewModel::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT changed();
}

// Trims as SettingsIA does, so the header and the section list agree on whether a text of spaces
// is a search.
bool SettingsViewModel::isSearching() const
{
    return !m_searchText.trimmed().isEmpty();
}

QList<SettingsSectionID> SettingsViewModel::visibleSectionIDs() const
{
    return SettingsIA::visibleSections(m_selectedCategory, m_searchText);
}

QStringList SettingsViewModel::visibleSections() const
{
    QStringList raws;
    for (const SettingsSectionID section : visibleSectionIDs())
        raws.append(SettingsIA::rawValue(section));
    return raws;
}

// The category title while browsing, a count or a no-match sentence while searching. The query is
// quoted trimmed, so "  zzz " gives No settings match “zzz”.
QString SettingsViewModel::detailAnnouncement() const
{
    if (!isSearching())
        return SettingsIA::title(m_selectedCategory);
    const qsizetype count = visibleSectionIDs().size();
    const QString trimmed = m_searchText.trimmed();
    if (count == 0)
        return QStringLiteral("No settings match \u201C") + trimmed + QStringLiteral("\u201D.");
    return Plural::count(int(count), QStringLiteral("result")) + QStringLiteral(" for \u201C") + trimmed
            + QStringLiteral("\u201D");
}

QString SettingsViewModel::blurb() const
{
    if (isSearching())
        return {};
    return SettingsIA::blurb(m_selectedCategory).value_or(QString());
}

QString SettingsViewModel::noMatchText() const
{
    if (!isSearching() || !visibleSectionIDs().isEmpty())
        return {};
    // The count is known to be zero here, so this is the no-match sentence, worded in one place.
    return detailAnnouncement();
}

QString SettingsViewModel::searchResultsValue() const
{
    if (!isSearching())
        return {};
    const qsizetype count = visibleSectionIDs().size();
    if (count == 0)
        return QStringLiteral("No matches");
    return QString::number(count) + (count == 1 ? QStringLiteral(" matching section") : QStringLiteral(" matching sections"));
}

// Says where a search result lives, since results come from several categories at once. For
// provider it reads "In Dora VEZ & Account. Your sign-in is shared by every project."; a section
// without a caption stops after the first sentence. Empty outside a search.
QString SettingsViewModel::scopeLine(const QString &rawSection) const
{
    const auto section = SettingsIA::sectionFromRaw(rawSection);
    if (!section || !isSearching())
        return {};
    QString line = QStringLiteral("In ") + SettingsIA::title(SettingsIA::category(*section)) + QLatin1Char('.');
    if (const auto caption = SettingsIA::scopeCaption(*section))
        line += QLatin1Char(' ') + *caption;
    return line;
}

QString SettingsViewModel::sectionTitle(const QString &rawSection) const
{
    const auto section = SettingsIA::sectionFromRaw(rawSection);
    return section ? SettingsIA::title(*section) : QString();
}

// Steps through the table order and stops at the ends: with 11 categories, +1 from index 10 stays
// at 10 and -1 from 0 stays at 0. At an end selectCategory sees no change and does nothing.
bool SettingsViewModel::moveCategory(int offset)
{
    const QList<SettingsCategory> &all = SettingsIA::allCategories();
    const qsizetype index = std::clamp<qsizetype>(all.indexOf(m_selectedCategory) + offset, 0, all.size() - 1);
    selectCategory(all.at(index));
    return true;
}

void SettingsViewModel::showCategory(const QVariant &object)
{
    // The request arrives as a loose QVariant; a payload that is not a string is ignored.
    if (object.typeId() != QMetaType::QString)
        return;
    const auto category = SettingsIA::categoryFromRaw(object.toString());
    if (!category)
        return;
    // The search has to go first. While one is active the visible sections come from the query,
    // and the category asked for would not show.
    setSearchText(QString());
    selectCategory(*category);
}

// Loads what the screen keeps as its own copies: the detected path, the two drafts and the
// category. Drafts are read from the store here, so text left unsaved from an earlier visit is
// replaced.
void SettingsViewModel::appeared()
{
    if (!m_model)
        return;
    m_detectedPath = CorvelModel::detectedMusePath();
    m_overrideDraft = m_model->preferences().string(kSettingsMuseExecutable).value_or(QString());
    m_toolchainDraft = m_model->preferences().string(kSettingsToolchain).value_or(QString());
    m_model->refreshProviderAuth();
    // Straight to the model, not through the secrets pane's draft: the draft
    // would wipe the pane's last result line and hold every secret button
    // disabled while the keyring answers.
    m_model->startViewWork(m_model->refreshSecrets());
    // Assigned directly and not through selectCategory, which would write the same value back and
    // emit early. A stored name that is no longer in the table keeps the current category.
    if (const auto stored = m_model->preferences().string(SettingsIA::categoryDefaultsKey))
        if (const auto category = SettingsIA::categoryFromRaw(*stored))
            m_selectedCategory = *category;
    // A finished checklist is folded away. An unfinished one is left as it stands, folded or not.
    const auto progress = m_model->setupChecklistProgress();
    if (progress.done == progress.total)
        m_setupExpanded = false;
    Q_EMIT changed();
}

// Starts a new generation for both receipts. An override still being applied carries the number it
// began with, so its result can be told apart from what belongs to the next visit.
void SettingsViewModel::disappeared()
{
    m_cliFeedback.renewGeneration();
    m_setupFeedback.renewGeneration();
    Q_EMIT changed();
}

// --- Appearance and keyboard ---------------------------------------------------------

QString SettingsViewModel::appearance() const
{
    // With no store to read, the screen shows the system choice.
    if (!preferences())
        return Appearance::rawValue(CorvelAppearance::system);
    return Appearance::rawValue(Appearance::stored(*preferences()));
}

// A name that is not a known appearance is dropped before it can reach the store.
void SettingsViewModel::setAppearance(const QString &raw)
{
    const auto choice = Appearance::fromRaw(raw);
    if (!choice || !preferences())
        return;
    Appearance::store(*preferences(), *choice);
    Q_EMIT changed();
}

void SettingsViewModel::setKeyboardRows(const QVariantList &rows)
{
    if (rows == m_keyboardRows)
        return;
    m_keyboardRows = rows;
    Q_EMIT changed();
}

QString SettingsViewModel::keyboardNote()
{
    const QString send = spokenShortcut(sendMessageShortcut());
    const QString terminal = spokenShortcut(terminalToggleShortcut());
    return QStringLiteral("Send (") + send + QStringLiteral(") and the terminal toggle (") + terminal
            + QStringLiteral(") live on the workspace itself.");
}

// --- Agent CLI ---------------------------------------------------------------------

QString SettingsViewModel::foundAtText() const
{
    // Shows what detection last found, even when an override is in force.
    return m_detectedPath.value_or(QStringLiteral("Not found on this computer"));
}

void SettingsViewModel::setOverrideDraft(const QString &text)
{
    if (text == m_overrideDraft)
        return;
    m_overrideDraft = text;
    Q_EMIT changed();
}

// Stays enabled after the user empties the field by hand, because the stored override still
// applies until it is cleared.
bool SettingsViewModel::clearEnabled() const
{
    return !m_overrideDraft.isEmpty() || (preferences() && preferences()->string(kSettingsMuseExecutable));
}

bool SettingsViewModel::testEnabled() const
{
    return !m_cliFeedback.testing() && !effectivePath().isEmpty();
}

QString SettingsViewModel::cliReceiptTone() const
{
    return toneName(m_cliFeedback.tone());
}

QString SettingsViewModel::updatesStatusLine() const
{
    return m_model ? VudavMuseUpdateText::statusLine(m_model->museUpdateState()) : QString();
}

// Saves the draft, then lets runApplyOverride bring a running host over to it. An empty draft is
// valid input: it is how clearOverride removes the override.
void SettingsViewModel::applyOverride()
{
    if (!m_model)
        return;
    if (const auto refused = m_model->saveMuseExecutableOverride(m_overrideDraft)) {
        // The draft stays as typed so that it can be corrected, and no reconnect is started.
        m_saveError = refused;
        Q_EMIT changed();
        return;
    }
    m_saveError.reset();
    // Read back from the store, so the field shows what was saved even if that differs from what
    // was typed.
    m_overrideDraft = m_model->preferences().string(kSettingsMuseExecutable).value_or(QString());
    m_detectedPath = CorvelModel::detectedMusePath();
    // Renewed before the new work starts, so that an earlier apply still waiting holds an older
    // number than this one. The setup receipt spoke of the previous executable as well.
    const quint64 generation = m_cliFeedback.renewGeneration();
    m_setupFeedback.renewGeneration();
    Q_EMIT changed();
    // A QCoro task starts at once: runApplyOverride has already run up to its first real wait by
    // the time startViewWork receives it. The fields it reads must be set before this line.
    startViewWork(m_model, runApplyOverride(generation));
}

// Waits out a host that is starting, reconnects an idle one, and otherwise leaves the change for
// the next connect. It then confirms that the settings were written and publishes one receipt.
// After each wait it checks that the screen still exists before touching a member.
QCoro::Task<void> SettingsViewModel::runApplyOverride(quint64 generation)
{
    const SettingsWorkCount counting(m_running);
    QPointer<SettingsViewModel> self(this);
    // Keeps the model the change was saved on. m_model may point to another one by the time a wait
    // ends.
    QPointer<CorvelModel> model = m_model;
    // A host already starting runs the copy it was launched with.
    auto starting = settingsStartingHost(
            model, [](CorvelModel &m) { return m.runtime()->lastHostExecutable() == m.effectiveMusePath(); });
    const StartedHost started = co_await std::move(starting);
    if (!self || !model)
        co_return;
    QString receipt;
    ReceiptTone tone = ReceiptTone::warning;
    if (started == StartedHost::asStored) {
        receipt = QStringLiteral("Saved \u2014 runtime reconnected to the new binary.");
        tone = ReceiptTone::success;
    } else if (started == StartedHost::busy) {
        receipt = QStringLiteral("Saved \u2014 applies on next connect.");
    } else if (model->runtimeConnected() && !turnUnderway(*model)) {
        auto reconnecting = model->reconnectRuntime();
        co_await std::move(reconnecting);
        if (!self || !model)
            co_return;
        const QString notice = model->mcpNotice().value_or(QString());
        // The tone follows the state after the reconnect, not the notice: no connection is a
        // failure, and a live turn a warning. The notice, if there is one, replaces only the
        // wording.
        tone = !model->runtimeConnected() ? ReceiptTone::failure
                : model->liveTurnId()    ? ReceiptTone::warning
                                         : ReceiptTone::success;
        receipt = notice.isEmpty() ? QStringLiteral("Saved \u2014 runtime reconnected to the new binary.") : notice;
    } else {
        receipt = QStringLiteral("Saved \u2014 applies on next connect.");
    }
    // Asked last, so that it covers the waits above as well.
    auto saving = saveFailure(model);
    const std::optional<QString> failure = co_await std::move(saving);
    if (!self)
        co_return;
    // A failed write outranks a good reconnect: the new binary may be running, yet the choice
    // would be lost at the next start. Tone and text switch together.
    m_cliFeedback.publish(failure.value_or(receipt), failure ? ReceiptTone::failure : tone, generation);
    Q_EMIT changed();
}

// Waits for pending preference writes and returns a sentence if they failed, nullopt if they
// succeeded or the model went away. It works on its parameter alone, so it can finish after the
// view model has been destroyed.
QCoro::Task<std::optional<QString>> SettingsViewModel::saveFailure(QPointer<CorvelModel> model)
{
    if (!model)
        co_return std::nullopt;
    // A write that failed is tried again here.
    QFuture<void> written = model->preferences().flush();
    co_await written;
    if (!model)
        co_return std::nullopt;
    // Read after the flush, so it reflects the retry and not only the first attempt.
    if (const std::exception_ptr failure = model->preferences().writeFailure())
        co_return CorvelModel::saveFailureSentence(QStringLiteral("Settings save"), VudavUserMessage::describe(failure));
    co_return std::nullopt;
}

// Applies a chosen file at once, with no separate confirmation. An empty choice is dropped,
// because applying an empty draft would clear the override.
void SettingsViewModel::locate(const QString &pathOrUrl)
{
    if (pathOrUrl.isEmpty())
        return;
    m_overrideDraft = settingsLocalPath(pathOrUrl);
    applyOverride();
}

void SettingsViewModel::clearOverride()
{
    m_overrideDraft.clear();
    applyOverride();
}

// Tests the path in force, not the draft in the field. If beginProbe returns nothing, no test is
// started and the screen stays as it is.
void SettingsViewModel::testEffective()
{
    if (!m_model)
        return;
    const auto probe = m_cliFeedback.beginProbe(effectivePath());
    if (!probe)
        return;
    Q_EMIT changed();
    startViewWork(m_model, runTest(*probe));
}

QCoro::Task<void> SettingsViewModel::runTest(CLISettingsFeedback::Probe probe)
{
    const SettingsWorkCount counting(m_running);
    QPointer<SettingsViewModel> self(this);
    auto testing = m_model->testMuseExecutable(probe.path);
    const QString line = co_await std::move(testing);
    if (!self || !m_model)
        co_return;
    // Passes the path in force now along with the probe, since another executable may have been
    // applied while the test was running.
    m_cliFeedback.finishProbe(probe, line, effectivePath());
    Q_EMIT changed();
}

// --- Account -----------------------------------------------------------------------

bool SettingsViewModel::providerLoggedIn() const
{
    return m_model && m_model->providerAuth().loggedIn;
}

QString SettingsViewModel::providerStatus() const
{
    if (!m_model)
        return {};
    const ProviderAuthState &auth = m_model->providerAuth();
    // An unreadable credential file is kept apart from being signed out, because it does not show
    // whether an account exists.
    if (!auth.loggedIn)
        return auth.unreadableCause ? QStringLiteral("Unknown \u2014 credential file unreadable") : QStringLiteral("Not logged in");
    QString status;
    // The email is preferred, then the name; empty strings count as absent. With neither, the
    // provider is shown in brackets.
    if (auth.email && !auth.email->isEmpty())
        status = QStringLiteral("Logged in as ") + *auth.email;
    else if (auth.name && !auth.name->isEmpty())
        status = QStringLiteral("Logged in as ") + *auth.name;
    else
        status = QStringLiteral("Logged in (") + auth.provider + QLatin1Char(')');
    // Added after any of the three forms above.
    if (MuseAccountKind::from(auth).kind == MuseAccountKind::Kind::apiKey)
        status += QStringLiteral(" (API key)");
    return status;
}

QString SettingsViewModel::billingNote() const
{
    if (!m_model)
        return {};
    return MuseAccountKind::from(m_model->providerAuth()).billingNote().value_or(QString());
}

bool SettingsViewModel::signOutEnabled() const
{
    // providerLoggedIn is false without a model, so testing it first also guards the dereference.
    // Signing out further needs a runnable executable and no login under way.
    return providerLoggedIn() && !m_model->providerLoginRunning() && settingsExecutableAt(effectivePath());
}

// Shown when the account is signed in but nothing runnable is there to sign it out. During a login
// with a working executable both this and signOutEnabled are false.
bool SettingsViewModel::showSignOutWarning() const
{
    return providerLoggedIn() && !settingsExecutableAt(effectivePath());
}

QString SettingsViewModel::providerAuthNote() const
{
    return m_model ? m_model->providerAuthNote().value_or(QString()) : QString();
}

void SettingsViewModel::requestConnect(const QString &step)
{
    if (!m_model)
        return;
    // The window's connect sheet watches the model's request and opens at
    // the step it names (at install while no CLI is found).
    const std::optional<ConnectMuseStep> chosen = step == QLatin1String("install") ? std::optional(ConnectMuseStep::install)
            : step == QLatin1String("signIn")                                    ? std::optional(ConnectMuseStep::signIn)
                                                                                  : std::nullopt;
    m_model->requestConnectMuse(chosen, std::nullopt);
}

// The signal also fires when a request is made; the test for an empty request picks out the end of
// one.
void SettingsViewModel::connectRequestChanged()
{
    // The sheet closed: it may have installed the CLI.
    if (m_model && !m_model->connectMuseRequest()) {
        m_detectedPath = CorvelModel::detectedMusePath();
        Q_EMIT changed();
    }
}

QString SettingsViewModel::manageSubscriptionURL()
{
    return MuseConnectLinks::manageSubscription().toString();
}

// First half of a two-step sign-out: it only raises the flag, and the account is untouched until
// confirmSignOut.
void SettingsViewModel::askSignOut()
{
    m_confirmingSignOut = true;
    Q_EMIT changed();
}

void SettingsViewModel::confirmSignOut()
{
    // Lowered before the logout starts, so the question disappears at once and not when the logout
    // ends.
    m_confirmingSignOut = false;
    Q_EMIT changed();
    if (m_model)
        m_model->startViewWork(m_model->providerLogout(CommandOrigin::Toolbar, Uuid::create(), std::nullopt));
}

void SettingsViewModel::showGuide()
{
    (m_center ? *m_center : AppNotificationCenter::defaultCenter()).post(AppNotification::corvelShowGuide);
}

void SettingsViewModel::cancelSignOut()
{
    m_confirmingSignOut = false;
    Q_EMIT changed();
}

// --- Sandbox -----------------------------------------------------------------------

QString SettingsViewModel::networkMode() const
{
    return m_model ? m_model->serveSandboxNetwork().value_or(QString()) : QString();
}

// The empty value from networkChoices becomes nullopt, which removes the setting and leaves the
// mode to Muse. The change then takes the same path as the switches.
void SettingsViewModel::setNetworkMode(const QString &mode)
{
    if (!m_model)
        return;
    m_model->setServeSandboxNetwork(mode.isEmpty() ? std::nullopt : std::optional(mode));
    postureChanged();
}

// The five getters read the store each time and report false while no model is set.
bool SettingsViewModel::trustWorkspace() const { return preferences() && preferences()->boolValue(kPostureTrust); }
bool SettingsViewModel::memoryOnly() const { return preferences() && preferences()->boolValue(kPostureMemoryOnly); }
// This and the next two are stored as negatives: true takes an ability away.
bool SettingsViewModel::disableShell() const { return preferences() && preferences()->boolValue(kPostureShell); }
bool SettingsViewModel::disableWrite() const { return preferences() && preferences()->boolValue(kPostureWrite); }
bool SettingsViewModel::disableSandbox() const { return preferences() && preferences()->boolValue(kPostureSandbox); }

void SettingsViewModel::setTrustWorkspace(bool on) { setPosture(kPostureTrust, on); }
void SettingsViewModel::setMemoryOnly(bool on) { setPosture(kPostureMemoryOnly, on); }
void SettingsViewModel::setDisableShell(bool on) { setPosture(kPostureShell, on); }
void SettingsViewModel::setDisableWrite(bool on) { setPosture(kPostureWrite, on); }
void SettingsViewModel::setDisableSandbox(bool on) { setPosture(kPostureSandbox, on); }

// Shared by the five switches, so each change is stored first and then offered to the host.
void SettingsViewModel::setPosture(const QString &key, bool on)
{
    if (!preferences())
        return;
    preferences()->setBool(key, on);
    postureChanged();
}

// Needs a model, because runApplyPosture uses it before its first wait; both callers have checked
// for one.
void SettingsViewModel::postureChanged()
{
    // The old notice described the previous change and would mislead while this one is being
    // applied.
    m_postureNotice.reset();
    Q_EMIT changed();
    // The number is raised before the coroutine starts. If one change runs as 4 and the next as 5,
    // the first finds 5 in the member when it ends and leaves the notice to the second.
    startViewWork(m_model, runApplyPosture(++m_postureGeneration));
}

// Follows the same course as runApplyOverride, with launch arguments compared in place of the
// executable, and ends in a notice without a tone.
QCoro::Task<void> SettingsViewModel::runApplyPosture(quint64 generation)
{
    const SettingsWorkCount counting(m_running);
    QPointer<SettingsViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    // A host launched with the old flags would otherwise stay up with them,
    // under a switch that shows the new ones.
    auto starting = settingsStartingHost(model, [](CorvelModel &m) {
        // Compares whole argument lists and not the switch that changed. A switch turned on and
        // off again while the host starts leaves the lists equal, so no reconnect is needed.
        return m.runtime()->runningHostArguments() == m.planHostArguments(m.planMode());
    });
    const StartedHost started = co_await std::move(starting);
    if (!self || !model)
        co_return;
    QString notice;
    // Covers asStored and busy: the first already has the new flags, the second must not be
    // interrupted. Neither gets a reconnect.
    if (started != StartedHost::none) {
        notice = started == StartedHost::asStored
                ? QStringLiteral("Saved \u2014 runtime reconnected with the new posture.")
                : QStringLiteral("Saved \u2014 applies on next connect (a turn is running).");
    } else if (model->runtimeConnected() && !turnUnderway(*model)) {
        // Launch flags cannot change on a running host, so taking up the new ones means connecting
        // again. This is done only with no turn underway.
        auto reconnecting = model->reconnectRuntime();
        co_await std::move(reconnecting);
        if (!self || !model)
            co_return;
        const QString reconnected = model->mcpNotice().value_or(QString());
        // A notice left by the reconnect is more specific than the stock sentence and replaces it.
        notice = reconnected.isEmpty() ? QStringLiteral("Saved \u2014 runtime reconnected with the new posture.") : reconnected;
    } else if (turnUnderway(*model)) {
        // Told apart from the last case so that the user knows what is holding the change back.
        notice = QStringLiteral("Saved \u2014 applies on next connect (a turn is running).");
    } else {
        notice = QStringLiteral("Saved \u2014 applies on next connect.");
    }
    auto saving = saveFailure(model);
    const std::optional<QString> failure = co_await std::move(saving);
    // Changes made one after another while a host starts end in an order of
    // their own: an earlier one's outcome must not stand over the latest's.
    if (!self || generation != m_postureGeneration)
        co_return;
    // As with the override, a failed write replaces the notice about the host.
    m_postureNotice = failure.value_or(notice);
    Q_EMIT changed();
}

// The first entry stores nothing and follows Muse's default; the last stores proxy-only
// explicitly. They are labelled alike but stay separate choices.
QVariantList SettingsViewModel::networkChoices()
{
    return { settingsChoice(QStringLiteral("Muse default (through Muse's proxy)"), QString()),
             settingsChoice(QStringLiteral("Restricted"), QStringLiteral("restricted")),
             settingsChoice(QStringLiteral("Open"), QStringLiteral("enabled")),
             settingsChoice(QStringLiteral("Through Muse's proxy"), QStringLiteral("proxy-only")) };
}

// --- Defaults ----------------------------------------------------------------------

bool SettingsViewModel::focusedMode() const
{
    return m_model && m_model->focusedMode();
}

// Emits nothing itself: the redraw comes from focusedModeChanged, connected in setModelObject.
void SettingsViewModel::setFocusedMode(bool on)
{
    if (m_model)
        m_model->setFocusedMode(on);
}

QString SettingsViewModel::approvalMode() const
{
    return m_model ? m_model->globalApprovalMode().value_or(QString()) : QString();
}

// Stores the global default, with an empty value removing it, then offers it to a live session
// through runSessionPrefs.
void SettingsViewModel::setApprovalMode(const QString &raw)
{
    if (!m_model)
        return;
    m_model->setGlobalApprovalMode(raw.isEmpty() ? std::nullopt : std::optional(raw));
    startViewWork(m_model, runSessionPrefs());
}

QString SettingsViewModel::reasoningEffort() const
{
    return m_model ? m_model->globalReasoningEffort().value_or(QString()) : QString();
}

// Works as setApprovalMode does, for the effort values listed in effortChoices.
void SettingsViewModel::setReasoningEffort(const QString &raw)
{
    if (!m_model)
        return;
    m_model->setGlobalReasoningEffort(raw.isEmpty() ? std::nullopt : std::optional(raw));
    startViewWork(m_model, runSessionPrefs());
}

// Needs a model on entry, which both setters have checked. It touches no member after the wait, so
// it needs no guard on the view model; the work count holds its own share of the counter.
QCoro::Task<void> SettingsViewModel::runSessionPrefs()
{
    const SettingsWorkCount counting(m_running);
    QPointer<CorvelModel> model = m_model;
    auto applying = model->applySessionPrefsIfLive();
    co_await std::move(applying);
}

// The titles are for display and may be reworded; the values are what setApprovalMode stores. The
// empty first value stands for Muse's own default.
QVariantList SettingsViewModel::approvalChoices()
{
    return { settingsChoice(QStringLiteral("Muse default"), QString()),
             settingsChoice(QStringLiteral("Allow all"), QStringLiteral("allowAll")),
             settingsChoice(QStringLiteral("Ask first"), QStringLiteral("promptUnmatched")),
             settingsChoice(QStringLiteral("On request"), QStringLiteral("onRequest")),
             settingsChoice(QStringLiteral("Deny"), QStringLiteral("denyUnmatched")) };
}

// Values run from least to most effort after the empty default. "none" is a stored choice of its
// own, different from the empty value, which removes the setting.
QVariantList SettingsViewModel::effortChoices()
{
    return { settingsChoice(QStringLiteral("Muse default"), QString()),
             settingsChoice(QStringLiteral("None"), QStringLiteral("none")),
             settingsChoice(QStringLiteral("Minimal"), QStringLiteral("minimal")),
             settingsChoice(QStringLiteral("Low"), QStringLiteral("low")),
             settingsChoice(QStringLiteral("Medium"), QStringLiteral("medium")),
             settingsChoice(QStringLiteral("High"), QStringLiteral("high")),
             settingsChoice(QStringLiteral("Extra high"), QStringLiteral("xhigh")),
             settingsChoice(QStringLiteral("Max"), QStringLiteral("max")),
             settingsChoice(QStringLiteral("Ultra"), QStringLiteral("ultra")) };
}

} // namespace corvel
