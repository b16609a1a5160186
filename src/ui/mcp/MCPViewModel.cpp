/*
 * Turns the model's connector state into strings, flags and row maps for a QML screen, and
 * forwards the screen's actions to the model as coroutines. Values derived from the model are
 * computed again on each read and come out empty or false when no model is set. The watched model
 * signals are relayed as changed(), which also refills the row lists the screen keeps its
 * delegates on. The add, switch and remove actions turn an exception into the model's error line
 * and then raise refusalShown(). Coroutines outlive the call that started them, so they hold
 * guarded pointers and test them after a wait.
 */
#include "ui/mcp/MCPViewModel.h"

#include "core/mcp/MCPConnectorWork.h"
#include "core/util/Uuid.h"
#include "model/CorvelModel.h"
#include "model/ModelRebind.h"
#include "model/VudavUserMessage.h"

#include <algorithm>

namespace corvel {

namespace {

// The error line says why the person's own action was refused, and the
// screen, while it is there, is told so that it brings the line into sight.
void showRefusal(const QPointer<MCPViewModel> &screen, CorvelModel &model, const QString &reason)
{
    // Set before the signal, so a handler of refusalShown() already finds the new text in the
    // model. The text is kept even when the screen has gone.
    model.setMcpError(reason);
    if (screen)
        Q_EMIT screen->refusalShown();
}

} // namespace

const QString MCPViewModel::introductionText = QStringLiteral(
        "Add services so Muse can use their tools in chats. You authorize each account; connector settings apply "
        "automatically.");
const QString MCPViewModel::disabledRuntime = QStringLiteral(
        "Connectors are off in this session: muse couldn't read the project's connector settings. Check that the "
        "project folder still exists, then send again.");
const QString MCPViewModel::unverifiedRuntime = QStringLiteral(
        "Connector status is unverified after this change. Start a new chat and make a test request to confirm "
        "access. Existing chats remain available.");
const QString MCPViewModel::unverifiedRuntimeAccessible =
        QStringLiteral("Connector status unverified. Start a new chat and make a test request to confirm access.");
const QString MCPViewModel::otherEmpty = QStringLiteral(
        "Any MCP server Corvel does not know about \u2014 a local stdio command, or a remote URL you have credentials "
        "for.");

// Builds the one row shape that account rows and custom connector rows share. The problem and the
// sign-in note are looked up by connector id and become empty strings when there is none, so a
// delegate can bind to them directly. Only a connector that belongs to no preset is marked
// editable.
QVariantMap MCPViewModel::rowOf(const MCPConnector &c) const
{
    const bool mayHaveOAuth = c.mayHaveMuseOAuth();
    return { { QStringLiteral("id"), c.id },
             { QStringLiteral("name"), c.displayName() },
             { QStringLiteral("summary"), c.summary() },
             { QStringLiteral("enabled"), c.enabled },
             { QStringLiteral("accessibleName"),
               c.displayName() + QStringLiteral(", ") + (c.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")) },
             { QStringLiteral("enableName"), QStringLiteral("Enable ") + c.displayName() },
             { QStringLiteral("problem"), m_model ? m_model->connectorProblem(c.id).value_or(QString()) : QString() },
             { QStringLiteral("editable"), !c.presetService().has_value() },
             { QStringLiteral("mayHaveOAuth"), mayHaveOAuth },
             { QStringLiteral("removeTooltip"), mayHaveOAuth ? QStringLiteral("Signs out of Muse before removing this connector")
                                                             : QStringLiteral("Removes this connector") },
             { QStringLiteral("showSignIn"), c.transport == QLatin1String("streamable_http") || c.isCorvelKeychainBridge() },
             { QStringLiteral("authNote"), m_model ? m_model->mcpAuthNote().value(c.id) : QString() } };
}

MCPViewModel::MCPViewModel(QObject *parent) : QObject(parent)
{
    // One list per preset has to exist before the first refresh: refreshLists() and sections()
    // look them up with at(), which throws for a missing key.
    for (const MCPPreset preset : MCPPresets::all())
        m_accountLists.emplace(MCPPresets::rawValue(preset), std::make_unique<VariantRowList>(QStringLiteral("id")));
    connect(&m_customSheet, &MCPCustomSheet::changed, this, &MCPViewModel::changed);
    connect(&m_customSheet, &MCPCustomSheet::editRefused, this, &MCPViewModel::refusalShown);
    // Connected in the constructor, ahead of outside listeners. Qt runs directly connected slots
    // in connection order, so the lists are already refilled when a later listener handles the
    // same changed().
    connect(this, &MCPViewModel::changed, this, &MCPViewModel::refreshLists);
}

void MCPViewModel::refreshLists()
{
    // Read once, so the account lists and the section list are filled from the same state of the
    // model.
    const QVariantList all = sections();
    // The accounts first: a section's add card hides once its first account
    // has a row to hand the focus to.
    for (const QVariant &section : all) {
        const QVariantMap map = section.toMap();
        m_accountLists.at(map.value(QStringLiteral("preset")).toString())
                ->setRows(map.value(QStringLiteral("accounts")).toList());
    }
    m_sectionList.setRows(all);
    m_otherRowList.setRows(otherRows());
}

// Delegates first, so the account lists and the changed() connections are in place when
// setModelObject() emits.
MCPViewModel::MCPViewModel(CorvelModel &model, QObject *parent) : MCPViewModel(parent)
{
    setModelObject(&model);
}

QObject *MCPViewModel::modelObject() const
{
    return m_model.data();
}

void MCPViewModel::setModelObject(QObject *object)
{
    // These are the model signals whose values the getters below read. A getter that starts to use
    // another model value needs its signal added here, or the screen keeps showing the old value.
    // When the rebind reports false, the sheets are left alone and nothing is emitted.
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::mcpNoticeChanged, &CorvelModel::mcpErrorChanged, &CorvelModel::mcpSkippedChanged,
                       &CorvelModel::mcpMigrationFailedChanged, &CorvelModel::mcpConnectorsChanged,
                       &CorvelModel::mcpStartupReportChanged, &CorvelModel::mcpStartupReportMayLoadLatestChanged,
                       &CorvelModel::liveTurnIdChanged, &CorvelModel::mcpAuthNoteChanged },
                     &MCPViewModel::changed))
        return;
    // Both sheets get the model before changed() goes out, so listeners find the screen and its
    // sheets on the same model.
    m_accountSheet.setModel(m_model);
    m_customSheet.setModel(m_model);
    Q_EMIT changed();
}

bool MCPViewModel::needsFreshSession(const CorvelModel &model)
{
    return model.mcpStartupStatusNeedsFreshSession();
}

QString MCPViewModel::noticeText() const
{
    return m_model ? m_model->mcpNotice().value_or(QString()) : QString();
}

// Depends on the wording of the notice: the button shows only while the text contains this phrase.
// The failure notice from runReconnect() does not contain it, so the button goes away once that
// notice is set.
bool MCPViewModel::showReconnect() const
{
    return noticeText().contains(QStringLiteral("didn't restart"));
}

// Reconnecting is held back while a turn is live.
bool MCPViewModel::reconnectEnabled() const
{
    return m_model && !m_model->liveTurnId();
}

QString MCPViewModel::runtimeCard() const
{
    if (!m_model)
        return QString();
    const MCPConnectorList connectors = m_model->mcpConnectors();
    // A session whose connectors were disabled matters only if something is switched on. With
    // every connector off, the "disabled" card is passed over and the fresh-session check decides.
    const bool anyEnabled =
            std::any_of(connectors.cbegin(), connectors.cend(), [](const MCPConnector &c) { return c.enabled; });
    const auto report = m_model->mcpStartupReport();
    if (report && report->disabledReason && anyEnabled)
        return QStringLiteral("disabled");
    if (needsFreshSession(*m_model))
        return QStringLiteral("unverified");
    return QString();
}

QVariantList MCPViewModel::sections() const
{
    QVariantList out;
    if (!m_model)
        return out;
    // A preset without accounts still gets a section, with an empty row list, so the screen has a
    // place for its add card.
    for (const MCPPreset preset : MCPPresets::all()) {
        const MCPConnectorList accounts = m_model->connectors(preset);
        const QString title = MCPPresets::title(preset);
        QVariantList rows;
        for (const MCPConnector &c : accounts)
            rows.append(rowOf(c));
        // The caption counts only from two accounts up: one account gives an empty caption, two
        // give "2 accounts". The accountList entry is a plain pointer to a list that
        // m_accountLists owns, so it must not be used after this object is gone.
        out.append(QVariantMap{
                { QStringLiteral("preset"), MCPPresets::rawValue(preset) },
                { QStringLiteral("title"), title },
                { QStringLiteral("caption"),
                  accounts.size() >= 2 ? QString::number(accounts.size()) + QStringLiteral(" accounts") : QString() },
                { QStringLiteral("endpoint"), MCPPresets::endpoint(preset) },
                { QStringLiteral("credentialHint"), MCPPresets::credentialHint(preset) },
                { QStringLiteral("accounts"), rows },
                { QStringLiteral("accountList"),
                  QVariant::fromValue<QObject *>(m_accountLists.at(MCPPresets::rawValue(preset)).get()) },
                { QStringLiteral("addAnotherTitle"), QStringLiteral("Add another ") + title + QStringLiteral(" account\u2026") },
                { QStringLiteral("addAnotherHelp"),
                  QStringLiteral("Sign in to a second ") + title + QStringLiteral(" workspace alongside the first") },
        });
    }
    return out;
}

QString MCPViewModel::otherCaption() const
{
    const qsizetype n = m_model ? m_model->customConnectors().size() : 0;
    return n == 0 ? QString() : QString::number(n);
}

QVariantList MCPViewModel::otherRows() const
{
    QVariantList rows;
    if (m_model) {
        for (const MCPConnector &c : m_model->customConnectors())
            rows.append(rowOf(c));
    }
    return rows;
}

QString MCPViewModel::skippedText() const
{
    if (!m_model || m_model->mcpSkipped().isEmpty())
        return QString();
    // Sorts a copy, so the sentence reads the same whatever order the model holds the ids in, and
    // the model's own list keeps its order.
    QStringList ids = m_model->mcpSkipped();
    ids.sort();
    return QStringLiteral("Skipped unsupported entries: ") + ids.join(QStringLiteral(", "))
            + QStringLiteral(". They stay in the file untouched \u2014 edit or remove them by hand.");
}

QString MCPViewModel::errorText() const
{
    return m_model ? m_model->mcpError().value_or(QString()) : QString();
}

// Needs both an error line and a failed migration, so an ordinary refusal does not by itself offer
// a retry.
bool MCPViewModel::showRetry() const
{
    return m_model && m_model->mcpError() && m_model->mcpMigrationFailed();
}

void MCPViewModel::shown()
{
    startViewWork(m_model, runShown());
}

QCoro::Task<void> MCPViewModel::runShown()
{
    // Kept in the coroutine's frame, because after the wait below this object may be gone and
    // m_model with it. From here on only the local pointer is used.
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto checking = model->refreshMCP(false);
    co_await std::move(checking);
    // The model may have been destroyed, or the chat closed, while the check ran. The report is
    // requested only for a session that is loaded for the active chat.
    if (!model || !model->activeChatID())
        co_return;
    if (const auto session = model->loadedTaskSession(model->activeChatID()->text()))
        model->refreshMCPStartupReport(*session);
}

void MCPViewModel::dismissNotice()
{
    if (m_model)
        m_model->setMcpNotice(std::nullopt);
}

// Repeats the check made by runShown(), without asking for the startup report afterwards.
void MCPViewModel::retryCheck()
{
    if (m_model)
        m_model->startViewWork(m_model->refreshMCP(false));
}

void MCPViewModel::reconnect()
{
    if (m_model)
        m_model->startViewWork(runReconnect());
}

QCoro::Task<void> MCPViewModel::runReconnect()
{
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // The button is offered where a restart left no host at all, and the
    // model's reconnect only restarts a host that is up: here it connects
    // one with the saved settings, as the next message would.
    if (model->runtimeConnected()) {
        auto reconnecting = model->reconnectRuntime();
        co_await std::move(reconnecting);
        co_return;
    }
    auto connecting = model->refreshRuntimeModels();
    co_await std::move(connecting);
    if (!model)
        co_return;
    // Success is judged by whether the runtime is connected now. Only this path writes the notice
    // here; the restart path above leaves it to the model.
    if (model->runtimeConnected())
        model->setMcpNotice(std::nullopt);
    else
        model->setMcpNotice(QStringLiteral("Reconnect failed \u2014 settings are saved; reopen the project chat to retry."));
}

void MCPViewModel::addPreset(const QString &rawPreset)
{
    if (m_model)
        m_model->startViewWork(runAddPreset(rawPreset));
}

// The text is taken by value because a coroutine copies its parameters into its frame; a reference
// could dangle once the caller returns at the first suspension.
QCoro::Task<void> MCPViewModel::runAddPreset(QString raw)
{
    QPointer<MCPViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    // An unknown preset name ends the action quietly, without a refusal line.
    const std::optional<MCPPreset> preset = MCPPresets::fromRawValue(raw);
    if (!model || !preset)
        co_return;
    try {
        auto adding = model->addPreset(*preset, std::nullopt, CommandOrigin::Sidebar, Uuid::create());
        co_await std::move(adding);
    } catch (...) {
        // Both pointers are tested separately: the error belongs to the model and is written even
        // if the screen closed during the wait. The exception must be described inside the
        // handler, where current_exception() still refers to it.
        if (model)
            showRefusal(self, *model, QStringLiteral("Add refused: ") + VudavUserMessage::describe(std::current_exception()));
    }
}

void MCPViewModel::setEnabled(const QString &id, bool enabled)
{
    if (m_model)
        m_model->startViewWork(runSetEnabled(id, enabled));
}

QCoro::Task<void> MCPViewModel::runSetEnabled(QString id, bool enabled)
{
    QPointer<MCPViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    try {
        auto switching = model->setConnectorEnabled(id, enabled, CommandOrigin::Sidebar, Uuid::create());
        co_await std::move(switching);
    } catch (...) {
        if (model)
            showRefusal(self, *model, QStringLiteral("Toggle refused: ") + VudavUserMessage::describe(std::current_exception()));
    }
}

// Only remembers the id and lets the screen ask; nothing is removed yet. Asking for another
// connector replaces the id that was waiting.
void MCPViewModel::askRemoveLocally(const QString &id)
{
    m_pendingLocalRemovalID = id;
    Q_EMIT changed();
}

void MCPViewModel::cancelRemoveLocally()
{
    m_pendingLocalRemovalID.reset();
    Q_EMIT changed();
}

void MCPViewModel::confirmRemoveLocally()
{
    // Takes the id and clears it in one step, so a second confirmation finds nothing to remove.
    // The confirmation closes before the removal starts and stays closed if that is refused.
    const std::optional<QString> id = std::exchange(m_pendingLocalRemovalID, std::nullopt);
    Q_EMIT changed();
    // The local removal leaves the sign-in alone: false means no OAuth revocation is asked for.
    if (id)
        removeConnector(*id, false);
}

void MCPViewModel::removeConnector(const QString &id, bool revokeOAuth)
{
    if (m_model)
        m_model->startViewWork(runRemove(id, revokeOAuth));
}

void MCPViewModel::addCustomConnector()
{
    m_customSheet.openForAdd();
}

QCoro::Task<void> MCPViewModel::runRemove(QString id, bool revokeOAuth)
{
    QPointer<MCPViewModel> self(this);
    QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    try {
        auto removing = model->removeConnector(id, CommandOrigin::Sidebar, Uuid::create(), revokeOAuth);
        co_await std::move(removing);
    } catch (...) {
        if (model)
            showRefusal(self, *model, QStringLiteral("Remove refused: ") + VudavUserMessage::describe(std::current_exception()));
    }
}

} // namespace corvel
