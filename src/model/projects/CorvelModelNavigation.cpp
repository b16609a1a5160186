/*
 * Keeps the open project, chat, destination and panel layout in the preference store and brings
 * them back. restoreNavigation selects the remembered project if the list still holds it and
 * otherwise falls back to the most recently opened one; the chat follows through
 * restoreRememberedChat, which needs the project selected first. The record methods write the keys
 * that the restore reads. Requests for a destination or a task command wait in a single slot each
 * until taken, and unsent composer content is put back only where nothing newer stands.
 */
#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"

#include <algorithm>

namespace corvel {

namespace {

const QString kSidebarVisible = QStringLiteral("corvel.nav.sidebarVisible");
const QString kInspectorVisible = QStringLiteral("corvel.nav.inspectorVisible");
const QString kInspectorCollapsed = QStringLiteral("corvel.nav.inspectorCollapsed");
const QString kTerminalExpanded = QStringLiteral("corvel.nav.terminalExpanded");
const QString kProjectID = QStringLiteral("corvel.nav.projectID");
const QString kProjectName = QStringLiteral("corvel.nav.projectName");
const QString kThreadID = QStringLiteral("corvel.nav.threadID");
const QString kDestination = QStringLiteral("corvel.nav.destination");

// The stored per-project dictionary; any value that is not a Boolean makes
// the whole of it unreadable.
QHash<QString, bool> readTerminalExpanded(const PreferenceStore &prefs)
{
    QHash<QString, bool> result;
    const auto value = prefs.value(kTerminalExpanded);
    if (!value || !value->is_object())
        return {};
    for (const auto &[key, flag] : value->items()) {
        // Entries already read are dropped too: {"a": true, "b": 1} gives an empty map, not one
        // holding "a".
        if (!flag.is_boolean())
            return {};
        result.insert(QString::fromStdString(key), flag.get<bool>());
    }
    return result;
}

} // namespace

QString CorvelModel::navigationRestoreIssueDetail(const NavigationRestoreIssue &issue)
{
    // The name is optional because recordNavigationSelection removes it when the project has no
    // display name.
    const QString subject = issue.name ? QChar(0x201C) + *issue.name + QChar(0x201D)
                                       : QStringLiteral("The previously open project");
    return subject + QStringLiteral(" is no longer in Corvel — it may have ")
        + QStringLiteral("been removed or its data deleted. Re-add the folder to ")
        + QStringLiteral("continue there, or dismiss this notice.");
}

std::optional<SidebarDestination> CorvelModel::rememberedDestination() const
{
    const auto raw = m_preferences->string(kDestination);
    return raw ? sidebarDestinationFromRaw(*raw) : std::nullopt;
}

void CorvelModel::restoreNavigation()
{
    // Set before anything else, so that each early return below also leaves navigation marked as
    // restored.
    setNavigationRestored(true);
    PreferenceStore &prefs = *m_preferences;
    if (const auto destination = rememberedDestination())
        setRestoredDestination(destination);
    if (const auto sections = prefs.stringList(kInspectorCollapsed))
        setRestoredInspectorCollapsed(QSet<QString>(sections->cbegin(), sections->cend()));

    // A selection of a project the stores no longer hold (a removal that
    // failed after the stores had changed) is none: the restore takes over.
    if (m_selectedID && !selected()) {
        clearChangesForProjectNavigation();
        setSelectedID(std::nullopt);
    }
    // The remembered project never replaces a selection made earlier.
    if (m_selectedID)
        return;

    const auto rememberedText = prefs.string(kProjectID);
    // A missing id and one that does not parse are treated alike: the most recent project is
    // selected and no notice is raised. The notice is kept for an id that parses but is not in the
    // list.
    const auto remembered = rememberedText ? Uuid::parse(*rememberedText) : std::nullopt;
    if (!remembered) {
        selectMostRecentProject();
        return;
    }
    const auto found = std::find_if(m_projects.cbegin(), m_projects.cend(),
                                    [&](const ProjectRecord &p) { return p.id == *remembered; });
    if (found != m_projects.cend()) {
        if (m_talkActive && m_selectedID != found->id)
            endTalk();
        // Must come before restoreRememberedChat, which returns at once unless the selected id
        // equals the stored one.
        setSelectedID(found->id);
        // A history still being read restores it once it is taken in.
        if (!chatHistoryLoading())
            restoreRememberedChat();
        return;
    }
    // The stored name is read before the fallback selects another project, since
    // recordNavigationSelection overwrites that key with the name of whatever is selected.
    setNavigationRestoreIssue(NavigationRestoreIssue{ *remembered, prefs.string(kProjectName) });
    selectMostRecentProject();
}

void CorvelModel::restoreRememberedChat()
{
    const auto rememberedText = m_preferences->string(kProjectID);
    // The chat is stored under its own key, apart from the project, so it is restored only while
    // the selected project is still the remembered one.
    if (!rememberedText || !m_selectedID || !m_stores.conversationStore || m_selectedID->text() != *rememberedText)
        return;
    const auto threadText = m_preferences->string(kThreadID);
    const auto threadID = threadText ? Uuid::parse(*threadText) : std::nullopt;
    if (!threadID)
        return;
    const auto thread = m_stores.conversationStore->thread(*threadID);
    // Compared as stored text: a remembered id in another spelling names no chat of it.
    if (thread && thread->projectID == *rememberedText) {
        try {
            m_stores.conversationStore->setActiveThread(*threadID);
        } catch (const std::exception &) {
        }
    }
}

void CorvelModel::selectMostRecentProject()
{
    // Sorts a copy, so the order of m_projects stays as it is. Projects with an opening date come
    // first, latest first, and the undated follow by name: with A opened at 100, B at 200, and D
    // and C never opened, the order is B, A, C, D.
    QList<ProjectRecord> sorted = m_projects;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ProjectRecord &a, const ProjectRecord &b) {
        if (a.lastOpenedAt && !b.lastOpenedAt)
            return true;
        if (a.lastOpenedAt && b.lastOpenedAt)
            return b.lastOpenedAt->referenceSeconds() < a.lastOpenedAt->referenceSeconds();
        if (!a.lastOpenedAt && !b.lastOpenedAt) {
            // By code point: QString's own order compares UTF-16 units, which
            // puts every name beyond the BMP before U+E000..U+FFFF.
            const QList<uint> x = text::nfc(a.displayName).toUcs4(), y = text::nfc(b.displayName).toUcs4();
            // U+1F600 starts with the unit 0xD83D in UTF-16 and would sort before U+E000; compared
            // as code points it sorts after. Normalizing first makes the composed and decomposed
            // spellings of a name equal, and the stable sort then keeps their list order.
            return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
        }
        return false;
    });
    // With no projects the selection is left untouched, and front() below needs at least one
    // element.
    if (sorted.isEmpty())
        return;
    const ProjectRecord &first = sorted.front();
    if (m_talkActive && m_selectedID != first.id)
        endTalk();
    setSelectedID(first.id);
}

void CorvelModel::recordNavigationSelection()
{
    PreferenceStore &prefs = *m_preferences;
    if (!m_selectedID) {
        prefs.remove(kProjectID);
        prefs.remove(kProjectName);
    } else {
        prefs.setString(kProjectID, m_selectedID->text());
        const auto project = selected();
        // Id and name are kept as a pair: a nameless project removes the old name, which would
        // otherwise appear in a restore notice about a different project.
        if (project && !project->displayName.isEmpty())
            prefs.setString(kProjectName, project->displayName);
        else
            prefs.remove(kProjectName);
    }
    if (m_activeChatID)
        prefs.setString(kThreadID, m_activeChatID->text());
    else if (!chatHistoryLoading())
        prefs.remove(kThreadID); // kept while the history is read, to restore it then
}

void CorvelModel::recordNavigationDestination(SidebarDestination destination)
{
    m_preferences->setString(kDestination, corvel::rawValue(destination));
}

void CorvelModel::recordInspectorCollapsed(const QSet<QString> &sections)
{
    // A set has no fixed order, so the stored list may differ between runs for equal sets;
    // restoreNavigation turns it back into a set.
    m_preferences->setStringList(kInspectorCollapsed, QStringList(sections.cbegin(), sections.cend()));
}

bool CorvelModel::terminalExpanded(const ProjectID &project) const
{
    return readTerminalExpanded(*m_preferences).value(project.text(), false);
}

void CorvelModel::recordTerminalExpanded(bool expanded, const ProjectID &project)
{
    // The dictionary is stored as one value, so it is read, changed in one entry and written back
    // whole; writing only this entry would lose the state of the other projects.
    QHash<QString, bool> map = readTerminalExpanded(*m_preferences);
    map.insert(project.text(), expanded);
    Json object = Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[it.key().toStdString()] = it.value();
    m_preferences->setValue(kTerminalExpanded, object);
}

void CorvelModel::toggleSidebarVisible()
{
    modifySidebarVisible([](bool &v) { v = !v; });
}

void CorvelModel::toggleInspectorVisible()
{
    modifyInspectorVisible([](bool &v) { v = !v; });
}

void CorvelModel::resetWorkspaceLayout()
{
    setSidebarVisible(true);
    setInspectorVisible(true);
    recordInspectorCollapsed(defaultInspectorCollapsed);
    // Without the dictionary terminalExpanded answers false for every project.
    m_preferences->remove(kTerminalExpanded);
}

void CorvelModel::requestDestination(SidebarDestination destination)
{
    setPendingDestinationRequest(destination);
}

bool CorvelModel::isTaskScreenCommand(WorkspaceCommandID command)
{
    return command == WorkspaceCommandID::toggleTerminal || command == WorkspaceCommandID::sendMessage
        || command == WorkspaceCommandID::focusComposer;
}

void CorvelModel::requestTaskCommand(WorkspaceCommandID command)
{
    if (!isTaskScreenCommand(command))
        return;
    // Put in place before the destination is requested, so the command is already waiting when the
    // projects screen responds. A second command replaces one not yet taken.
    setPendingTaskCommand(command);
    requestDestination(SidebarDestination::projects);
}

std::optional<WorkspaceCommandID> CorvelModel::takeTaskCommand(const QSet<WorkspaceCommandID> &accepted)
{
    const auto pending = pendingTaskCommand(); // observed, so a view re-renders on a new command
    // A command the caller does not accept stays pending for another taker.
    if (!pending || !accepted.contains(*pending))
        return std::nullopt;
    // The slot is emptied before the command is returned, so it is handed out once; pending is a
    // copy and keeps its value.
    setPendingTaskCommand(std::nullopt);
    return pending;
}

void CorvelModel::dismissNavigationRestoreIssue()
{
    setNavigationRestoreIssue(std::nullopt);
}

void CorvelModel::restoreUnsentDraft(const QString &text, const QList<QUrl> &attachments, const Uuid &threadID)
{
    // If the chat is gone, text and attachments are both dropped.
    if (!m_stores.conversationStore || !m_stores.conversationStore->thread(threadID))
        return;
    // A draft already in the chat wins; the restored text is neither merged nor appended.
    if (!text.isEmpty() && m_stores.conversationStore->draft(threadID).isEmpty()) {
        try {
            m_stores.conversationStore->setDraft(threadID, text);
            setPersistenceError(std::nullopt);
        } catch (const std::exception &e) {
            setPersistenceError(QStringLiteral("Composer draft save") + QStringLiteral(" failed: ")
                                + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(e))
                                + QStringLiteral(" — ") + QStringLiteral("reads continue from memory; free space or fix ")
                                + QStringLiteral("permissions, then retry the action."));
        }
        // The composer shows the restored words at once, not at the next
        // unrelated draft change; also when the folder refused the save, as
        // the words are back in memory all the same and the next keystroke
        // would otherwise replace what the composer never showed.
        setComposerDraftRevision(composerDraftRevision() + 1);
    }
    if (!attachments.isEmpty()) {
        const QString key = threadID.text();
        // Attachments are judged apart from the text: they can return to a chat whose newer draft
        // was kept, but they do not replace attachments already there.
        if (m_composerAttachmentsByTask.value(key).isEmpty())
            modifyComposerAttachmentsByTask([&](TaskAttachments &map) { map.insert(key, attachments); });
    }
}

} // namespace corvel
