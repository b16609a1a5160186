/*
 * Fills the menus of the composer's bottom bar from the CorvelModel the attached composer holds,
 * and carries a chosen row back to that model. Setting a composer leads to followModel(), which
 * ties the model's signals to changed(); the getters then compute titles and rows afresh when
 * read. A chosen key passes through pickerKeyValue() to a setter of the model, with effort and
 * approval written at the project or the chat as picksProjectScope() says, followed by
 * applySessionPrefsIfLive(). A setter that throws ends in refuse(), which writes the composer's
 * error line. With no composer or no model the getters return fallback values and the actions
 * change nothing.
 */
#include "ui/task/RidirAravComposerPickers.h"

#include "agent/MSPModels.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "ui/task/RidirAravComposerModel.h"
#include "ui/task/VudavPickerText.h"

#include <QtCore/QVariantMap>

namespace corvel {

namespace {

// Shared by the effort and approval menus, so the row with the empty key reads the same in both.
const QString kInheritTitle = QStringLiteral("Inherit project default");
const QString kInheritSubtitle = QStringLiteral("Follow the project's setting, or the Settings default when it has none.");
// Stands in for the section title of both menus while picksProjectScope() is true, when a choice
// is written to the project.
const QString kProjectScopeSection = QStringLiteral("THIS PROJECT \u00B7 THE NEXT CHAT INHERITS");

// One menu entry; screen readers hear the title without its check mark.
QVariantMap pickerMenuRow(const QString &key, const QString &title, const QString &subtitle, bool selected)
{
    // An empty subtitle leaves out the comma as well: "High" with no subtitle is read as "High",
    // while "Build" with a subtitle is read as "Build, " and then the subtitle.
    return {
        { QStringLiteral("key"), key },
        { QStringLiteral("title"), title },
        { QStringLiteral("subtitle"), subtitle },
        { QStringLiteral("selected"), selected },
        { QStringLiteral("accessibleName"), subtitle.isEmpty() ? title : title + QStringLiteral(", ") + subtitle },
        { QStringLiteral("divider"), false },
    };
}

// The key is empty, as it is for the inherit and default rows, so a menu has to tell a separator
// by its divider flag and not by its key. It carries no title, subtitle or selected entry.
QVariantMap pickerDivider()
{
    return { { QStringLiteral("divider"), true }, { QStringLiteral("key"), QString() } };
}

QString pickerEffortSubtitle(SessionReasoningEffort effort)
{
    // With no default label, a compiler that checks enum switches can warn when a new effort has
    // no case here. A value outside the listed ones falls through to the empty text, and its row
    // is then named by its title alone.
    switch (effort) {
    case SessionReasoningEffort::none: return QStringLiteral("No extra reasoning \u2014 fastest, cheapest");
    case SessionReasoningEffort::minimal: return QStringLiteral("A little thinking before acting");
    case SessionReasoningEffort::low: return QStringLiteral("Light reasoning \u00B7 quick turns");
    case SessionReasoningEffort::medium: return QStringLiteral("The balanced default for everyday work");
    case SessionReasoningEffort::high: return QStringLiteral("Deeper reasoning \u00B7 slower, costs more");
    case SessionReasoningEffort::xhigh: return QStringLiteral("Harder problems \u00B7 noticeably slower");
    case SessionReasoningEffort::max: return QStringLiteral("Maximum reasoning the model offers");
    case SessionReasoningEffort::ultra: return QStringLiteral("Beyond max \u2014 only when nothing else worked");
    }
    return {};
}

// Built like pickerEffortSubtitle(): a mode with no case gets an empty subtitle, not a wrong one.
QString pickerApprovalSubtitle(SessionApprovalMode mode)
{
    switch (mode) {
    case SessionApprovalMode::allowAll: return QStringLiteral("Never asks. Use only in a folder you can throw away");
    case SessionApprovalMode::promptUnmatched:
        return QStringLiteral("Asks before every action your rules don't already allow");
    case SessionApprovalMode::onRequest: return QStringLiteral("Asks only when Muse itself decides to check with you");
    case SessionApprovalMode::denyUnmatched: return QStringLiteral("Refuses every action your rules don't already allow");
    }
    return {};
}

// Turns a row's key into the value the model's setters take: "" becomes nullopt, which removes the
// value at that level, and a key such as "abc" is passed on unchanged. The rows rely on this by
// giving the inherit and default entries an empty key.
std::optional<QString> pickerKeyValue(const QString &key)
{
    return key.isEmpty() ? std::nullopt : std::optional(key);
}

} // namespace

RidirAravComposerPickers::RidirAravComposerPickers(QObject *parent)
    : QObject(parent)
{
}

QObject *RidirAravComposerPickers::composerObject() const
{
    return m_composer;
}

// An object of another type casts to null, so setting one detaches the current composer just as
// setting null does.
void RidirAravComposerPickers::setComposerObject(QObject *composer)
{
    setComposer(qobject_cast<RidirAravComposerModel *>(composer));
}

// Swaps the followed composer. Setting the same one again returns early, with no signal and no
// redraw. Otherwise the old connection goes first, so that a composer no longer shown here cannot
// trigger followModel(), and followModel() runs only after m_composer is replaced because it reads
// the model through it.
void RidirAravComposerPickers::setComposer(RidirAravComposerModel *composer)
{
    if (m_composer == composer)
        return;
    disconnect(m_composerConnection);
    m_composer = composer;
    // The composer says when its model, or what it is told through, is set
    // anew: only a model other than the one followed changes the rows. A
    // window sets both as it is made, and every change redraws every picker.
    if (m_composer)
        m_composerConnection = connect(m_composer, &RidirAravComposerModel::modelChanged, this, [this] {
            // followModel() returns false when the composer announces a change but still holds the
            // same model, for instance after its notification centre was set; the pickers are then
            // not redrawn.
            if (followModel())
                Q_EMIT changed();
        });
    // The result is not needed here: changed() goes out below even if the new composer holds the
    // model already followed.
    followModel();
    Q_EMIT composerChanged();
    Q_EMIT changed();
}

// Moves the signal connections to the composer's current model and tells whether that model
// differs from the one followed before. A null model is valid: the old connections are dropped and
// none are made.
bool RidirAravComposerPickers::followModel()
{
    CorvelModel *m = model();
    if (m == m_followed)
        return false;
    // The old connections must go before new ones are added, or a model left behind would still
    // redraw the pickers. as_const keeps the loop from detaching the Qt list.
    for (const auto &connection : std::as_const(m_modelConnections))
        disconnect(connection);
    m_modelConnections.clear();
    m_followed = m;
    // Signal is connected straight to signal, so a move of a listed field emits changed() for the
    // whole object. A field newly shown by a getter needs its signal in this list, or the pickers
    // keep the old text. The entries must share one member pointer type, since the list's type is
    // deduced from them.
    if (m)
        for (const auto signal : { &CorvelModel::selectedIDChanged, &CorvelModel::activeChatIDChanged,
                                   &CorvelModel::runtimeConnectedChanged, &CorvelModel::runtimeConnectingChanged,
                                   &CorvelModel::runtimeModelEntriesChanged, &CorvelModel::runtimeErrorChanged,
                                   &CorvelModel::sessionPrefsRevisionChanged, &CorvelModel::planModeChanged,
                                   &CorvelModel::planSwitchingChanged })
            m_modelConnections.append(connect(m, signal, this, &RidirAravComposerPickers::changed));
    return true;
}

// Read through the composer at each call and not from m_followed, so getters and actions use the
// model the composer holds now. m_composer is a QPointer, so a destroyed composer gives null here.
CorvelModel *RidirAravComposerPickers::model() const
{
    return m_composer ? m_composer->model() : nullptr;
}

// Decides the level that effort and approval work at: the project while no chat is active,
// otherwise the chat. Section titles, the selected row and the setters all ask this, so the row
// marked is at the level a choice would write to. Having no model counts as project scope.
bool RidirAravComposerPickers::picksProjectScope() const
{
    const CorvelModel *m = model();
    return !m || !m->activeChatID();
}

// --- Model ---------------------------------------------------------------------------------------

QString RidirAravComposerPickers::modelTitle() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    return VudavPickerText::modelLabel(m->runtimeConnected(), m->runtimeConnecting(), m->runtimeModelEntries(),
                                       m->preferredModelID());
}

QString RidirAravComposerPickers::modelHelp() const
{
    // A live connection wins over an error the model still holds; the error text is shown only
    // while not connected.
    const CorvelModel *m = model();
    if (m && m->runtimeConnected())
        return QStringLiteral("Model for this project \u2014 the list comes from the runtime.");
    if (m && m->runtimeError())
        return *m->runtimeError();
    return QStringLiteral("The model list comes from the live Muse runtime.");
}

QString RidirAravComposerPickers::modelAccessibleName() const
{
    return QStringLiteral("Model: ") + modelTitle();
}

QVariantList RidirAravComposerPickers::modelRows() const
{
    const CorvelModel *m = model();
    if (!m || m->runtimeModelEntries().isEmpty())
        return {};
    // No preference marks "Muse default". A preferred ID that is missing from the runtime's list
    // marks no row at all, because it is neither empty nor equal to an entry's modelId.
    const std::optional<QString> preferred = m->preferredModelID();
    QVariantList rows{ pickerMenuRow(QString(), QStringLiteral("Muse default"),
                                     QStringLiteral("Let the runtime pick the model it is configured for."), !preferred),
                       pickerDivider() };
    for (const ModelEntry &entry : m->runtimeModelEntries())
        rows.append(pickerMenuRow(entry.modelId, VudavPickerText::modelName(entry), VudavPickerText::modelSubtitle(entry),
                                  preferred == entry.modelId));
    return rows;
}

QString RidirAravComposerPickers::modelStatusLine() const
{
    // Connecting is tested before the error, so an error still held from before does not show
    // while a connection attempt runs.
    const CorvelModel *m = model();
    if (m && m->runtimeConnecting())
        return QStringLiteral("Connecting\u2026");
    if (m && m->runtimeError())
        return *m->runtimeError();
    return QStringLiteral("No runtime connected");
}

// Off while a connection attempt is running, so the button does not offer a second one.
bool RidirAravComposerPickers::reconnectEnabled() const
{
    const CorvelModel *m = model();
    return m && !m->runtimeConnecting();
}

// --- Effort and approvals ------------------------------------------------------------------------

QString RidirAravComposerPickers::effortTitle() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    // The title shows the value resolved from the chat and the project together, whereas
    // effortRows() marks what is set at one level. A chat with nothing of its own can therefore
    // show an effort in the title while "Inherit project default" is the marked row.
    return VudavPickerText::effortLabel(m->resolvedReasoningEffortDetail(m->activeChatID(), m->selectedID()));
}

QString RidirAravComposerPickers::effortHelp() const
{
    const CorvelModel *m = model();
    if (!m || !m->selectedID())
        return QStringLiteral("Open a project to set its reasoning effort.");
    if (picksProjectScope())
        return QStringLiteral("Reasoning effort for this project \u2014 the next chat inherits it.");
    return QStringLiteral("Reasoning effort for this chat.");
}

QString RidirAravComposerPickers::effortAccessibleName() const
{
    // With no effort chosen anywhere the label is the picker's own name,
    // which is not repeated as its value.
    const QString title = effortTitle();
    const QString name = QStringLiteral("Effort");
    return title == name ? name : name + QStringLiteral(": ") + title;
}

QString RidirAravComposerPickers::effortSection() const
{
    return picksProjectScope() ? kProjectScopeSection : QStringLiteral("EFFORT \u00B7 THIS CHAT");
}

QVariantList RidirAravComposerPickers::effortRows() const
{
    const CorvelModel *m = model();
    // Own value at the current level, as raw text. nullopt marks the inherit row; a value such as
    // "x" that equals no case's raw value marks nothing, since an empty optional and a differing
    // string both compare unequal.
    const std::optional<QString> own =
            !m ? std::nullopt : (picksProjectScope() ? m->projectReasoningEffort() : m->chatReasoningEffort());
    QVariantList rows{ pickerMenuRow(QString(), kInheritTitle, kInheritSubtitle, !own), pickerDivider() };
    for (const SessionReasoningEffort effort : SessionReasoningEfforts::allCases()) {
        const QString raw = SessionReasoningEfforts::rawValue(effort);
        rows.append(pickerMenuRow(raw, SessionReasoningEfforts::label(effort), pickerEffortSubtitle(effort), own == raw));
    }
    return rows;
}

QString RidirAravComposerPickers::approvalTitle() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    return VudavPickerText::approvalLabel(m->resolvedApprovalModeDetail(m->activeChatID(), m->selectedID()));
}

QString RidirAravComposerPickers::approvalHelp() const
{
    const CorvelModel *m = model();
    if (!m || !m->selectedID())
        return QStringLiteral("Open a project to set its permissions.");
    if (picksProjectScope())
        return QStringLiteral("Permissions for this project \u2014 the next chat inherits them.");
    // This compares the displayed label, so it depends on the exact wording that
    // VudavPickerText::approvalLabel() returns; a changed wording there needs the same change
    // here. It is reached only in chat scope, as project scope has already returned.
    if (approvalTitle() == QLatin1String("Default access"))
        return QStringLiteral("Muse's default lets it edit project files and run routine commands. Its sandbox also "
                              "permits temporary scratch files. Review actions and diffs; choose Ask first for more "
                              "approvals.");
    return QStringLiteral("Permissions for this chat \u2014 which tool actions need approval.");
}

QString RidirAravComposerPickers::approvalAccessibleName() const
{
    return QStringLiteral("Approvals: ") + approvalTitle();
}

QString RidirAravComposerPickers::approvalSection() const
{
    return picksProjectScope() ? kProjectScopeSection : QStringLiteral("APPROVALS \u00B7 THIS CHAT");
}

QVariantList RidirAravComposerPickers::approvalRows() const
{
    const CorvelModel *m = model();
    // Same rule as in effortRows(): the mark shows what is set at this level, not the resolved
    // mode that approvalTitle() shows.
    const std::optional<QString> own =
            !m ? std::nullopt : (picksProjectScope() ? m->projectApprovalMode() : m->chatApprovalMode());
    QVariantList rows{ pickerMenuRow(QString(), kInheritTitle, kInheritSubtitle, !own), pickerDivider() };
    for (const SessionApprovalMode mode : SessionApprovalModes::allCases()) {
        const QString raw = SessionApprovalModes::rawValue(mode);
        rows.append(pickerMenuRow(raw, SessionApprovalModes::label(mode), pickerApprovalSubtitle(mode), own == raw));
    }
    return rows;
}

// --- Plan mode -----------------------------------------------------------------------------------

QString RidirAravComposerPickers::planTitle() const
{
    // A running switch hides both mode names, so the title does not claim a mode that is still
    // changing. Without a model it reads "Build".
    const CorvelModel *m = model();
    if (m && m->planSwitching())
        return QStringLiteral("Switching\u2026");
    return m && m->planMode() ? QStringLiteral("Plan") : QStringLiteral("Build");
}

QString RidirAravComposerPickers::planHelp() const
{
    const CorvelModel *m = model();
    if (m && m->planSwitching())
        return QStringLiteral("Switching\u2026");
    return QStringLiteral("Plan runs read-only and settles into a plan for review.");
}

QString RidirAravComposerPickers::planAccessibleName() const
{
    return QStringLiteral("Plan mode: ") + planTitle();
}

QVariantList RidirAravComposerPickers::planRows() const
{
    // The mark follows planMode() even during a switch. The keys are names for the rows;
    // choosePlanMode() takes a bool, so the caller maps "plan" to true and "build" to false.
    const bool on = model() && model()->planMode();
    return { pickerMenuRow(QStringLiteral("build"), QStringLiteral("Build"),
                           QStringLiteral("Muse can edit files and run commands, subject to approvals."), !on),
             pickerMenuRow(QStringLiteral("plan"), QStringLiteral("Plan"),
                           QStringLiteral("Read-only: Muse investigates and drafts a plan, writing nothing."), on) };
}

// A selected project is enough, with or without an active chat, because picksProjectScope() sends
// the choice to the project when there is no chat.
bool RidirAravComposerPickers::scopedPickersEnabled() const
{
    const CorvelModel *m = model();
    return m && m->selectedID();
}

bool RidirAravComposerPickers::planEnabled() const
{
    const CorvelModel *m = model();
    return m && m->selectedID() && !m->planSwitching();
}

// --- Actions -------------------------------------------------------------------------------------

void RidirAravComposerPickers::refuse(const QString &lead, const std::exception &error)
{
    if (m_composer)
        m_composer->setChatError(lead + QStringLiteral(": ") + VudavUserMessage::describe(error));
}

void RidirAravComposerPickers::startTask(QCoro::Task<void> task)
{
    startViewWork(model(), std::move(task));
}

void RidirAravComposerPickers::chooseModel(const QString &key)
{
    CorvelModel *m = model();
    if (!m)
        return;
    // The preference reaches the host with the next turn; a running session keeps its model.
    try {
        m->setPreferredModelID(pickerKeyValue(key));
    } catch (const std::exception &e) {
        refuse(QStringLiteral("Model preference refused"), e);
    }
}

// A QCoro task runs from the call until its first suspension, so the value is already written or
// refused by the time startTask() receives the task.
void RidirAravComposerPickers::chooseEffort(const QString &key)
{
    startTask(setEffort(pickerKeyValue(key)));
}

void RidirAravComposerPickers::chooseApproval(const QString &key)
{
    startTask(setApproval(pickerKeyValue(key)));
}

// Writes the value, then has the model apply it. raw is taken by value because a coroutine keeps
// its parameters in its own frame, where a reference could outlive the caller's temporary.
QCoro::Task<void> RidirAravComposerPickers::setEffort(std::optional<QString> raw)
{
    const QPointer<CorvelModel> m = model();
    if (!m)
        co_return;
    try {
        // The scope is read right before the write, with no suspension between, so the choice goes
        // to the chat or project that is current at that moment.
        if (picksProjectScope())
            m->setProjectReasoningEffort(raw);
        else
            m->setChatReasoningEffort(raw);
    } catch (const std::exception &e) {
        refuse(QStringLiteral("Effort refused"), e);
        // A refused value stops here, so nothing is applied for it.
        co_return;
    }
    // Outside the try block: an exception from applying is not reported as a refused effort but
    // travels with the returned task. Neither m nor this object is used after the wait, during
    // which either may be destroyed; code added below the co_await would have to check for that.
    auto applying = m->applySessionPrefsIfLive();
    co_await std::move(applying);
}

// Follows the same order as setEffort(): pick the level, write, leave on refusal, then apply. A
// change to one usually belongs in the other.
QCoro::Task<void> RidirAravComposerPickers::setApproval(std::optional<QString> raw)
{
    const QPointer<CorvelModel> m = model();
    if (!m)
        co_return;
    try {
        if (picksProjectScope())
            m->setProjectApprovalMode(raw);
        else
            m->setChatApprovalMode(raw);
    } catch (const std::exception &e) {
        refuse(QStringLiteral("Permissions refused"), e);
        co_return;
    }
    auto applying = m->applySessionPrefsIfLive();
    co_await std::move(applying);
}

void RidirAravComposerPickers::choosePlanMode(bool on)
{
    // Plan mode reports its own refusals.
    if (CorvelModel *m = model())
        startTask(m->switchPlanMode(on));
}

void RidirAravComposerPickers::reconnect()
{
    if (CorvelModel *m = model())
        startTask(m->refreshRuntimeModels());
}

} // namespace corvel
