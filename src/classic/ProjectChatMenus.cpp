/*
 * Turns the state of the model behind a chat screen into titles, rows and flags for QML menus, and
 * a picked row back into a model call. The getters read the model afresh through the screen, so
 * bindings stay current only because setScreenObject() forwards the screen's signals into
 * changed(). In the other direction an empty text becomes no value, and choices that must wait run
 * as coroutines handed to the screen's startDetached(). Those coroutines hold guarded pointers,
 * because the screen may go away while one is suspended.
 */
#include "classic/ProjectChatMenus.h"

#include "agent/MSPModels.h"
#include "core/skills/SkillStore.h"
#include "model/VudavUserMessage.h"

namespace corvel {

namespace {

// The keys are a contract with the QML side: a renamed one still compiles and simply reads as
// undefined there.
QVariantMap projectChatMenuEntry(const QString &title, const QString &value, bool checked)
{
    return QVariantMap{ { QStringLiteral("title"), title },
                        { QStringLiteral("value"), value },
                        { QStringLiteral("checked"), checked } };
}

// Undoes the encoding of the menu rows: the first row carries an empty value, which comes back as
// std::nullopt, while "abc" comes back as itself.
std::optional<QString> projectChatMenuRaw(const QString &value)
{
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

} // namespace

ProjectChatMenus::ProjectChatMenus(QObject *parent) : QObject(parent) { }

ProjectChatMenus::ProjectChatMenus(ProjectChatModel *screen, QObject *parent) : QObject(parent)
{
    setScreenObject(screen);
}

void ProjectChatMenus::setScreenObject(QObject *object)
{
    // The cast yields null for null and for an object of another class alike, so either one
    // detaches the menus from their current screen.
    auto *screen = qobject_cast<ProjectChatModel *>(object);
    if (screen == m_screen)
        return;
    // Without this the old screen would go on firing changed(), and setting it again later would
    // connect it twice.
    if (m_screen)
        disconnect(m_screen, nullptr, this, nullptr);
    m_screen = screen;
    if (m_screen)
        for (const auto signal : { &ProjectChatModel::changed, &ProjectChatModel::modelChanged })
            connect(m_screen, signal, this, &ProjectChatMenus::changed);
    Q_EMIT screenChanged();
    Q_EMIT changed();
}

QString ProjectChatMenus::approvalModeTitle(const std::optional<QString> &raw)
{
    const auto mode = raw ? SessionApprovalModes::fromRawValue(*raw) : std::nullopt;
    return mode ? SessionApprovalModes::label(*mode) : QStringLiteral("Default");
}

QString ProjectChatMenus::effortTitle(const std::optional<QString> &raw)
{
    const auto effort = raw ? SessionReasoningEfforts::fromRawValue(*raw) : std::nullopt;
    return effort ? SessionReasoningEfforts::label(*effort) : QStringLiteral("Default");
}

// --- Permissions ------------------------------------------------------------------

QString ProjectChatMenus::approvalTitle() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    // The title comes from the resolved value, while the suffix is found separately by asking each
    // level in turn, nearest first. With a mode stored for both chat and project the text ends in
    // "chat"; with none stored at any level it has no suffix.
    const ResolvedPref resolved = m->resolvedApprovalModeDetail(m->activeChatID(), m->selectedID());
    QString title = approvalModeTitle(resolved.raw);
    if (m->chatApprovalMode())
        title += QStringLiteral(" \u00B7 chat");
    else if (m->projectApprovalMode())
        title += QStringLiteral(" \u00B7 project");
    else if (m->globalApprovalMode())
        title += QStringLiteral(" \u00B7 global");
    return title;
}

bool ProjectChatMenus::approvalEnabled() const
{
    const CorvelModel *m = model();
    return m && m->activeChatID().has_value();
}

QVariantList ProjectChatMenus::approvalEntries() const
{
    const CorvelModel *m = model();
    // The chat's own value decides the check mark, not the resolved one: a chat that inherits has
    // the first row checked even when the project sets a mode.
    const auto own = m ? m->chatApprovalMode() : std::nullopt;
    QVariantList entries{ projectChatMenuEntry(QStringLiteral("Inherit from project"), QString(), !own) };
    for (const SessionApprovalMode mode : SessionApprovalModes::allCases()) {
        const QString raw = SessionApprovalModes::rawValue(mode);
        // An empty optional equals no text, so an inheriting chat checks no mode row. A stored
        // text that matches no case leaves the first row unchecked as well.
        entries.append(projectChatMenuEntry(SessionApprovalModes::label(mode), raw, own == raw));
    }
    return entries;
}

// --- Model and effort -------------------------------------------------------------

QString ProjectChatMenus::modelEffortTitle() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    // Tested before the model list, because an empty list means "No models" only once a runtime is
    // connected.
    if (!m->runtimeConnected())
        return m->runtimeConnecting() ? QStringLiteral("Connecting\u2026") : QStringLiteral("Offline");
    if (m->runtimeModelIDs().isEmpty())
        return QStringLiteral("No models");
    // The two halves differ in reach: the model is the project's preference, the effort is
    // resolved for the active chat. A preference "m1" with no resolved effort reads "m1 ·
    // Default".
    const QString modelPart = m->preferredModelID().value_or(QStringLiteral("Default"));
    const ResolvedPref effort = m->resolvedReasoningEffortDetail(m->activeChatID(), m->selectedID());
    return modelPart + QStringLiteral(" \u00B7 ") + effortTitle(effort.raw);
}

QString ProjectChatMenus::modelEffortHelp() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    if (m->runtimeConnected())
        return QStringLiteral("Model (this project) and effort (this chat). Applies to the live session immediately.");
    return m->runtimeError().value_or(QStringLiteral(
            "The model list comes from the live Muse runtime. Nothing is selectable until it connects."));
}

bool ProjectChatMenus::hasModels() const
{
    const CorvelModel *m = model();
    return m && !m->runtimeModelIDs().isEmpty();
}

QVariantList ProjectChatMenus::modelEntries() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    // A preferred ID that the runtime does not list leaves all rows unchecked, since it is neither
    // absent nor equal to a listed one.
    const auto preferred = m->preferredModelID();
    QVariantList entries{ projectChatMenuEntry(QStringLiteral("Project default"), QString(), !preferred) };
    for (const QString &id : m->runtimeModelIDs())
        entries.append(projectChatMenuEntry(id, id, preferred == id));
    return entries;
}

QVariantList ProjectChatMenus::effortEntries() const
{
    const CorvelModel *m = model();
    const auto own = m ? m->chatReasoningEffort() : std::nullopt;
    QVariantList entries{ projectChatMenuEntry(QStringLiteral("Inherit from project"), QString(), !own) };
    for (const SessionReasoningEffort effort : SessionReasoningEfforts::allCases()) {
        const QString raw = SessionReasoningEfforts::rawValue(effort);
        entries.append(projectChatMenuEntry(SessionReasoningEfforts::label(effort), raw, own == raw));
    }
    return entries;
}

QString ProjectChatMenus::runtimeStatusLine() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    // A running attempt takes precedence over an error text the model may still hold.
    if (m->runtimeConnecting())
        return QStringLiteral("Connecting\u2026");
    return m->runtimeError().value_or(QStringLiteral("No runtime connected"));
}

bool ProjectChatMenus::reconnectEnabled() const
{
    const CorvelModel *m = model();
    return m && !m->runtimeConnecting();
}

// --- Connectors ---------------------------------------------------------------------

QString ProjectChatMenus::mcpText() const
{
    const CorvelModel *m = model();
    // Counts the entries without looking at their state: three give "3 MCP".
    const qsizetype count = m ? m->mcpConnectors().size() : 0;
    return count > 0 ? QString::number(count) + QStringLiteral(" MCP") : QStringLiteral("MCP unavailable");
}

QString ProjectChatMenus::mcpIcon() const
{
    const CorvelModel *m = model();
    // The same condition as in mcpText() and mcpHelp(), so that icon, text and help agree; change
    // all three together.
    return m && !m->mcpConnectors().isEmpty() ? QStringLiteral("cable.connector")
                                              : QStringLiteral("cable.connector.slash");
}

QString ProjectChatMenus::mcpHelp() const
{
    const CorvelModel *m = model();
    return m && !m->mcpConnectors().isEmpty()
        ? QStringLiteral("MCP connectors apply when saved (the idle runtime reconnects) \u2014 Log in per connector in MCP.")
        : QStringLiteral("No MCP connectors configured \u2014 add Linear, GitHub, or custom connectors in MCP.");
}

// --- Skills -------------------------------------------------------------------------

QVariantList ProjectChatMenus::skillEntries() const
{
    QVariantList entries;
    CorvelModel *m = model();
    if (!m)
        return entries;
    const auto project = m->selected();
    for (const SkillRevision &revision : m->latestSkillRevisions()) {
        // A pin belongs to a project, so with none selected the rows read as unpinned. What counts
        // is that some revision is pinned, not that it is the one listed here.
        const bool pinned = project && m->skillStore().pinnedRevision(project->id.text(), revision.name).has_value();
        // The title names the action and not the state: a pinned skill "lint" reads "Unpin lint".
        entries.append(QVariantMap{ { QStringLiteral("name"), revision.name },
                                    { QStringLiteral("title"),
                                      (pinned ? QStringLiteral("Unpin ") : QStringLiteral("Pin ")) + revision.name },
                                    { QStringLiteral("pinned"), pinned } });
    }
    return entries;
}

QString ProjectChatMenus::skillsEmptyText() const
{
    return QStringLiteral("No skills imported \u2014 see the Skills destination.");
}

// --- Choices ------------------------------------------------------------------------

void ProjectChatMenus::setChatApproval(const QString &raw)
{
    // A QCoro task starts running inside the call that creates it, so the model just tested is
    // still there when the coroutine first uses it.
    if (m_screen && model())
        m_screen->startDetached(runSessionPref(true, projectChatMenuRaw(raw)));
}

void ProjectChatMenus::setChatEffort(const QString &raw)
{
    if (m_screen && model())
        m_screen->startDetached(runSessionPref(false, projectChatMenuRaw(raw)));
}

// Serves both session choices; approval picks the setter and the wording of the error. raw is
// taken by value because the coroutine frame must own it after the caller has returned.
QCoro::Task<void> ProjectChatMenus::runSessionPref(bool approval, std::optional<QString> raw)
{
    QPointer<ProjectChatModel> screen(m_screen);
    QPointer<CorvelModel> m(model());
    // Storing the choice comes first. A refusal ends the coroutine, so a choice the model rejected
    // does not go on to the live session.
    try {
        if (approval)
            m->setChatApprovalMode(raw);
        else
            m->setChatReasoningEffort(raw);
    } catch (const std::exception &error) {
        if (screen)
            screen->setChatError((approval ? QStringLiteral("Permissions refused: ") : QStringLiteral("Effort refused: "))
                                 + VudavUserMessage::describe(error));
        co_return;
    }
    // A choice equal to the stored one is applied again all the same.
    auto applying = m->applySessionPrefsIfLive();
    co_await applying;
}

void ProjectChatMenus::setModel(const QString &id)
{
    CorvelModel *m = model();
    if (!m)
        return;
    try {
        m->setPreferredModelID(projectChatMenuRaw(id));
    } catch (const std::exception &error) {
        m_screen->setChatError(QStringLiteral("Model preference refused: ") + VudavUserMessage::describe(error));
    }
}

void ProjectChatMenus::reconnect()
{
    // Tested again here because QML can call this whatever its button shows, and a refresh must
    // not start during a connection attempt. A non-null model also proves m_screen is set, since
    // model() reads through it.
    if (CorvelModel *m = model(); m && reconnectEnabled())
        m_screen->startDetached(m->refreshRuntimeModels());
}

void ProjectChatMenus::pinSkill(const QString &name)
{
    if (m_screen && model())
        m_screen->startDetached(runPin(name, true));
}

void ProjectChatMenus::unpinSkill(const QString &name)
{
    if (m_screen && model())
        m_screen->startDetached(runPin(name, false));
}

// name is copied into the coroutine frame; a reference to the caller's text could dangle once the
// first wait suspends and pinSkill() returns.
QCoro::Task<void> ProjectChatMenus::runPin(QString name, bool pin)
{
    QPointer<ProjectChatModel> screen(m_screen);
    QPointer<CorvelModel> m(model());
    std::exception_ptr failure;
    try {
        if (pin) {
            auto pinning = m->enableSkill(name, std::nullopt, CommandOrigin::Composer, Uuid::create());
            co_await pinning;
        } else {
            auto unpinning = m->disableSkill(name, CommandOrigin::Composer, Uuid::create());
            co_await unpinning;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // An exception from the awaited task comes out at its co_await, so it is caught above as well.
    // The screen may have been destroyed during the wait, and the failure is then dropped.
    if (failure && screen)
        screen->setChatError((pin ? QStringLiteral("Pin refused: ") : QStringLiteral("Unpin refused: "))
                             + VudavUserMessage::describe(failure));
}

} // namespace corvel
