/*
 * Decides what the projects screen shows around its content: side columns, compact buttons, sheets
 * and the terminal strip, from the bound model and the width the view reports. Model signals are
 * passed on as layoutChanged or selectionChanged, and the getters work out their answer from the
 * model at each read. The terminal's expanded flag has two ways in: restoreTerminalPanel copies
 * what the model remembers for the selected project, while setTerminalExpanded also records the
 * new choice there. A terminal toggle can come from the view, from the notification centre or from
 * a command pending in the model.
 */
#include "ui/task/RidirAravScreenModel.h"

#include "core/command/ShortcutText.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "model/ModelRebind.h"
#include "model/shells/ProjectTerminalSession.h"

#include <QtCore/QScopeGuard>

namespace corvel {

RidirAravScreenModel::RidirAravScreenModel(QObject *parent) : QObject(parent) { }

QObject *RidirAravScreenModel::modelObject() const
{
    return m_model;
}

void RidirAravScreenModel::setModelObject(QObject *object)
{
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::sidebarVisibleChanged, &CorvelModel::inspectorVisibleChanged },
                     &RidirAravScreenModel::layoutChanged))
        return;
    if (m_model) {
        connect(m_model, &CorvelModel::projectsChanged, this, &RidirAravScreenModel::selectionChanged);
        connect(m_model, &CorvelModel::terminalSessionsChanged, this, [this] {
            // Reading panelSession makes the project's session the first
            // time; heard at once, that change would re-evaluate the very
            // binding that is reading it.
            if (m_readingPanelSession)
                QMetaObject::invokeMethod(this, &RidirAravScreenModel::selectionChanged, Qt::QueuedConnection);
            else
                Q_EMIT selectionChanged();
        });
        // The panel flag is restored before selectionChanged goes out. A binding that read
        // panelSession with the former project's flag could create a session for a project whose
        // panel is collapsed.
        connect(m_model, &CorvelModel::selectedIDChanged, this, [this] {
            restoreTerminalPanel();
            Q_EMIT selectionChanged();
        });
        connect(m_model, &CorvelModel::pendingTaskCommandChanged, this, &RidirAravScreenModel::drainTaskCommand);
        // Both ends of these two links are this object, not the model, so a second binding may
        // find them still in place; Qt::UniqueConnection keeps them single.
        connect(this, &RidirAravScreenModel::selectionChanged, this, &RidirAravScreenModel::panelSessionChanged,
                Qt::UniqueConnection);
        connect(this, &RidirAravScreenModel::showTerminalChanged, this, &RidirAravScreenModel::panelSessionChanged,
                Qt::UniqueConnection);
    }
    // Sent for a null model too: the getters then answer false, "idle" or an empty string, and the
    // bindings have to pick that up.
    Q_EMIT modelChanged();
    Q_EMIT layoutChanged();
    Q_EMIT selectionChanged();
}

QObject *RidirAravScreenModel::notificationsObject() const
{
    return m_center;
}

// Null or an object of another type is ignored, and the centre set earlier stays connected.
void RidirAravScreenModel::setNotificationsObject(QObject *object)
{
    if (auto *center = qobject_cast<AppNotificationCenter *>(object))
        listen(*center);
}

void RidirAravScreenModel::listen(AppNotificationCenter &center)
{
    if (m_center == &center)
        return;
    // Without this the former centre's toggleTerminal would still flip the panel here.
    if (m_center)
        disconnect(m_center, nullptr, this, nullptr);
    m_center = &center;
    Q_EMIT modelChanged();
    connect(&center, &AppNotificationCenter::toggleTerminal, this, &RidirAravScreenModel::toggleTerminal);
}

// --- Columns and sheets -------------------------------------------------------

void RidirAravScreenModel::setWidth(qreal width)
{
    if (width == m_width)
        return;
    // Both answers are read from m_width, so they must be taken before it is replaced. Going from
    // 900 to 1100 crosses 1000 and closes the projects sheet only; 1100 to 1300 crosses 1280 and
    // closes the inspector sheet only.
    const bool sidebarFitted = wideForSidebar();
    const bool inspectorFitted = wideForInspector();
    m_width = width;
    // Only a threshold crossed towards wide closes a sheet; narrowing opens nothing.
    if (!sidebarFitted && wideForSidebar())
        setShowCompactProjects(false);
    if (!inspectorFitted && wideForInspector())
        setShowCompactInspector(false);
    Q_EMIT layoutChanged();
}

bool RidirAravScreenModel::showsSidebarColumn() const
{
    return m_model && m_model->sidebarVisible() && wideForSidebar();
}

bool RidirAravScreenModel::showsInspectorColumn() const
{
    return m_model && m_model->inspectorVisible() && wideForInspector();
}

// The button stands in for a column that is wanted but does not fit. At width 1100 with both
// columns wanted, the sidebar is a column and the inspector a button.
bool RidirAravScreenModel::showsProjectsButton() const
{
    return m_model && m_model->sidebarVisible() && !wideForSidebar();
}

bool RidirAravScreenModel::showsInspectorButton() const
{
    return m_model && m_model->inspectorVisible() && !wideForInspector();
}

void RidirAravScreenModel::setShowCompactProjects(bool shown)
{
    if (shown == m_showCompactProjects)
        return;
    m_showCompactProjects = shown;
    Q_EMIT sheetsChanged();
}

void RidirAravScreenModel::setShowCompactInspector(bool shown)
{
    if (shown == m_showCompactInspector)
        return;
    m_showCompactInspector = shown;
    Q_EMIT sheetsChanged();
}

// --- Terminal strip --------------------------------------------------------------

bool RidirAravScreenModel::showsTerminalStrip() const
{
    return m_model && m_model->selected().has_value();
}

QString RidirAravScreenModel::terminalTitle() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? QStringLiteral("zsh · ") + project->canonicalRoot : QString();
}

QString RidirAravScreenModel::terminalState() const
{
    const auto id = m_model ? m_model->selectedID() : std::nullopt;
    if (!id)
        return QStringLiteral("idle");
    // Looks the session up without creating one, unlike panelSession; a project that has none yet
    // reads as idle.
    const auto session = m_model->terminalSessions().value(*id);
    return session && session->shellRunning() ? QStringLiteral("running") : QStringLiteral("idle");
}

QObject *RidirAravScreenModel::panelSession()
{
    if (!m_model || !m_showTerminal)
        return nullptr;
    const auto project = m_model->selected();
    if (!project)
        return nullptr;
    // Raised before terminalSession runs, because that call may announce a new session; the guard
    // lowers it on return. The property can be read many times for one session, hence the unique
    // connection below.
    m_readingPanelSession = true;
    const auto doneReading = qScopeGuard([this] { m_readingPanelSession = false; });
    ProjectTerminalSession *session = m_model->terminalSession(*project).get();
    // The strip's running or idle word follows the shell.
    connect(session, &ProjectTerminalSession::stateChanged, this, &RidirAravScreenModel::selectionChanged,
            Qt::UniqueConnection);
    return session;
}

QString RidirAravScreenModel::terminalAccessibleName() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? QStringLiteral("Show terminal for ") + project->displayName : QString();
}

QString RidirAravScreenModel::terminalShortcut() const
{
    return displayShortcut(terminalToggleShortcut());
}

QString RidirAravScreenModel::terminalSequence() const
{
    return keySequence(terminalToggleShortcut());
}

void RidirAravScreenModel::setShowTerminal(bool shown)
{
    if (shown == m_showTerminal)
        return;
    m_showTerminal = shown;
    Q_EMIT showTerminalChanged();
}

// The path for a user's choice: the state is stored for the selected project and
// terminalExpandedByUser is sent even if the flag was already so. restoreTerminalPanel calls
// setShowTerminal directly and does neither.
void RidirAravScreenModel::setTerminalExpanded(bool expanded)
{
    setShowTerminal(expanded);
    if (m_model)
        if (const auto id = m_model->selectedID())
            m_model->recordTerminalExpanded(expanded, *id);
    Q_EMIT terminalExpandedByUser(expanded);
}

void RidirAravScreenModel::closeTerminal()
{
    if (m_model)
        if (const auto id = m_model->selectedID())
            m_model->closeTerminalSession(*id);
    setTerminalExpanded(false);
}

void RidirAravScreenModel::toggleTerminal()
{
    if (m_model && m_model->selectedID())
        setTerminalExpanded(!m_showTerminal);
}

// Without a selection the panel collapses; nothing is recorded in the model.
void RidirAravScreenModel::restoreTerminalPanel()
{
    const auto id = m_model ? m_model->selectedID() : std::nullopt;
    setShowTerminal(id ? m_model->terminalExpanded(*id) : false);
}

void RidirAravScreenModel::drainTaskCommand()
{
    if (!m_model)
        return;
    // Taken even without a selection: a toggle with nothing to toggle is dropped.
    if (m_model->takeTaskCommand({ WorkspaceCommandID::toggleTerminal }))
        toggleTerminal();
}

// The remembered state comes first because a pending toggle flips the current flag. For a project
// remembered as expanded, toggling first would turn the initial false into true instead of
// collapsing the panel.
void RidirAravScreenModel::appear()
{
    restoreTerminalPanel();
    drainTaskCommand();
}

} // namespace corvel
