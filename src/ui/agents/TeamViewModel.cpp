#include "ui/agents/TeamViewModel.h"

#include "core/util/Text.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "model/sessions/CLISessionScanner.h"
#include "model/team/TeamErrors.h"
#include "ui/shell/VudavRail.h"

#include <QtCore/QFileInfo>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

namespace corvel {

namespace {

QVariantList teamCollisionRows(const QList<std::pair<QString, QStringList>> &entries, const QString &lead,
                               const QString &tail)
{
    QVariantList rows;
    for (const auto &[file, agents] : entries)
        rows.append(QVariantMap{ { QStringLiteral("file"), file },
                                 { QStringLiteral("detail"), lead + agents.join(QStringLiteral(", ")) + tail } });
    return rows;
}

} // namespace

TeamViewModel::TeamViewModel(QObject *parent) : QObject(parent)
{
    // A board of hundreds of tasks shows its first ones in the next frame
    // and the rest soon after, not all at the cost of one.
    m_taskList.setRowsPerStep(16);
    connect(this, &TeamViewModel::changed, this, [this] { m_taskList.setRows(tasks()); });
}

TeamViewModel::~TeamViewModel()
{
    m_observation.cancel();
}

QObject *TeamViewModel::modelObject() const
{
    return m_model;
}

void TeamViewModel::setModelObject(QObject *model)
{
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    m_model = next;
    m_observation.cancel();
    if (m_model)
        observeModel();
    Q_EMIT modelChanged();
    touch();
}

void TeamViewModel::observeModel()
{
    m_observation.start(
            this,
            [this] {
                (void)hasProject();
                (void)teammates();
                (void)teammatesEmptyText();
                (void)tasks();
                (void)collisions();
                (void)claimOverlaps();
                (void)touches();
                (void)sessions();
            },
            [this] { touch(); },
            m_model);
}

void TeamViewModel::setNote(const QString &text)
{
    if (m_note == text)
        return;
    m_note = text;
    touch();
}

// --- Reading ----------------------------------------------------------------------------

bool TeamViewModel::hasProject() const
{
    return m_model && m_model->selected().has_value();
}

QVariantList TeamViewModel::teammates() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const ObservedAgent &agent : m_model->activeTeammates())
        rows.append(QVariantMap{ { QStringLiteral("id"), agent.id },
                                 { QStringLiteral("label"), agent.label },
                                 { QStringLiteral("status"), agent.status },
                                 { QStringLiteral("acting"), m_model->actingAgentIDs().contains(agent.id) },
                                 { QStringLiteral("accessibleName"), agent.label + QStringLiteral(", ") + agent.status } });
    return rows;
}

QString TeamViewModel::teammatesEmptyText() const
{
    return m_model && m_model->runtimeConnected()
                   ? QStringLiteral("No active teammates \u2014 the model delegates with subagents as work needs them.")
                   : QStringLiteral("Teammates appear when a live turn delegates work.");
}

QString TeamViewModel::taskStatusLabel(TeamTaskStatus status, const std::optional<QString> &claimedBy)
{
    switch (status) {
    case TeamTaskStatus::Todo: return QStringLiteral("todo");
    case TeamTaskStatus::Done: return QStringLiteral("done");
    case TeamTaskStatus::Claimed: break;
    }
    return QStringLiteral("claimed by ") + claimedBy.value_or(QStringLiteral("?"));
}

QString TeamViewModel::taskCountCaption() const
{
    return VudavHostedScreens::taskCountCaption(m_model ? m_model->teamTasks().size() : 0);
}

QVariantList TeamViewModel::tasks() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    QList<TeamTask> sorted = m_model->teamTasks();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TeamTask &a, const TeamTask &b) { return a.createdAt < b.createdAt; });
    QStringList claimers{ QStringLiteral("You") };
    for (const ObservedAgent &agent : m_model->activeTeammates())
        claimers.append(agent.label);
    for (const TeamTask &task : sorted) {
        const QString status = taskStatusLabel(task.status, task.claimedBy);
        rows.append(QVariantMap{ { QStringLiteral("id"), task.id.text() },
                                 { QStringLiteral("title"), task.title },
                                 { QStringLiteral("statusText"), status },
                                 { QStringLiteral("status"), QString::fromLatin1(teamTaskStatusTexts.text(task.status).data(), qsizetype(teamTaskStatusTexts.text(task.status).size())) },
                                 { QStringLiteral("files"), task.files.join(QStringLiteral(", ")) },
                                 { QStringLiteral("claimers"), claimers },
                                 { QStringLiteral("accessibleName"), task.title + QStringLiteral(", ") + status } });
    }
    return rows;
}

void TeamViewModel::setTaskTitle(const QString &text)
{
    if (m_taskTitle == text)
        return;
    m_taskTitle = text;
    touch();
}

void TeamViewModel::setTaskFiles(const QString &text)
{
    if (m_taskFiles == text)
        return;
    m_taskFiles = text;
    touch();
}

bool TeamViewModel::addEnabled() const
{
    return !text::trimmed(m_taskTitle).isEmpty();
}

QVariantList TeamViewModel::collisions() const
{
    return m_model ? teamCollisionRows(m_model->teamCollisions(), QStringLiteral("observed: "), QString()) : QVariantList();
}

QVariantList TeamViewModel::claimOverlaps() const
{
    return m_model ? teamCollisionRows(m_model->teamClaimOverlaps(), QStringLiteral("claimed by "), QStringLiteral(" (advisory)"))
                   : QVariantList();
}

QVariantList TeamViewModel::touches() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const AgentFileTouchList &all = m_model->agentFileTouches();
    for (qsizetype i = all.size() - 1; i >= 0 && rows.size() < 15; --i) {
        const AgentFileTouch &touch = all.at(i);
        const QString kind = touch.kind == AgentFileTouch::Kind::write ? QStringLiteral("write") : QStringLiteral("read");
        rows.append(QVariantMap{ { QStringLiteral("id"), touch.id.text() },
                                 { QStringLiteral("name"), QFileInfo(touch.file).fileName() },
                                 { QStringLiteral("file"), touch.file },
                                 { QStringLiteral("caption"), touch.agentLabel + QStringLiteral(" \u00b7 ") + kind },
                                 { QStringLiteral("accessibleName"), touch.file + QStringLiteral(", ") + touch.agentLabel
                                                                             + QStringLiteral(", ") + kind } });
    }
    return rows;
}

bool TeamViewModel::filesEmpty() const
{
    return !m_model
           || (m_model->teamCollisions().isEmpty() && m_model->teamClaimOverlaps().isEmpty()
               && m_model->agentFileTouches().isEmpty());
}

QVariantList TeamViewModel::sessions() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    const QDateTime now = m_model->clock().now().toQDateTime();
    for (const CLISession &session : m_model->cliSessions()) {
        rows.append(QVariantMap{ { QStringLiteral("id"), session.id },
                                 { QStringLiteral("title"), cliSessionDisplayName(session, now) + QStringLiteral(" (")
                                                                    + session.id.left(8) + QLatin1Char(')') } });
    }
    return rows;
}

void TeamViewModel::setMessageTarget(const QString &id)
{
    if (m_messageTarget == id)
        return;
    m_messageTarget = id;
    touch();
}

void TeamViewModel::setMessageText(const QString &text)
{
    if (m_messageText == text)
        return;
    m_messageText = text;
    touch();
}

bool TeamViewModel::sendEnabled() const
{
    return !m_messageTarget.isEmpty() && !text::trimmed(m_messageText).isEmpty();
}

void TeamViewModel::setMessageBody(const QString &text)
{
    if (m_messageBody == text)
        return;
    m_messageBody = text;
    touch();
}

bool TeamViewModel::childSendEnabled() const
{
    return !text::trimmed(m_messageBody).isEmpty();
}

QString TeamViewModel::shareReceipt(int sent, int targets)
{
    if (targets == 0)
        return QStringLiteral("No active teammates to share with.");
    if (sent == 0)
        return QStringLiteral("Board was not shared. Check the Muse connection and retry.");
    if (sent == targets)
        return QStringLiteral("Board shared with %1 teammate%2.").arg(targets).arg(targets == 1 ? QString() : QStringLiteral("s"));
    return QStringLiteral("Board shared with %1 of %2 teammates. Retry the failed messages individually.").arg(sent).arg(targets);
}

// --- Actions --------------------------------------------------------------------------------

void TeamViewModel::appeared()
{
    startViewWork(m_model, appearedTask());
}

QCoro::Task<void> TeamViewModel::appearedTask()
{
    const QPointer<TeamViewModel> self(this);
    const QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    auto scanning = model->refreshCLISessions();
    co_await std::move(scanning);
    // The screen around the board scans as it appears too: a scan started
    // after this one supersedes it, and this one then ends before any list
    // is out. The first session is the one of the scan still running.
    // Looked at now and then rather than awaited as a signal: a signal's
    // wake is queued on the model, and one still queued when the wait ends
    // (by its time-out, or by an emission just before it) resumes a frame
    // that is gone.
    while (self && model && model->cliSessionsScanning()) {
        auto pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await pause;
    }
    if (!self || !model)
        co_return;
    // A target already chosen is never replaced.
    if (m_messageTarget.isEmpty() && !model->cliSessions().isEmpty())
        setMessageTarget(model->cliSessions().first().id);
}

// Each change is started as the model's view work, so a window closed while
// one is in flight lets it end before the model goes.
QCoro::Task<void> TeamViewModel::changeTask(QString prefix, std::function<QCoro::Task<void>(CorvelModel &)> change)
{
    const QPointer<TeamViewModel> self(this);
    const QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    std::exception_ptr failure;
    try {
        auto changing = change(*model);
        co_await changing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    // A stored change whose reload failed is not a refusal of the change.
    try {
        std::rethrow_exception(failure);
    } catch (const TeamBoardReloadError &reload) {
        setNote(reload.description());
    } catch (...) {
        setNote(prefix + VudavUserMessage::describe(failure));
    }
}

void TeamViewModel::addTask()
{
    if (text::trimmed(m_taskTitle).isEmpty())
        return;
    QStringList files;
    for (const QString &piece : m_taskFiles.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString trimmed = text::trimmed(piece);
        if (!trimmed.isEmpty())
            files.append(trimmed);
    }
    const QString title = m_taskTitle;
    m_taskTitle.clear();
    m_taskFiles.clear();
    touch();
    startViewWork(m_model,
                  changeTask(QStringLiteral("Add refused: "), [title, files](CorvelModel &model) -> QCoro::Task<void> {
                      auto adding = model.addTeamTask(title, files, CommandOrigin::Sidebar, Uuid::create());
                      co_await adding;
                  }));
}

void TeamViewModel::claim(const QString &taskID, const QString &by)
{
    const auto id = Uuid::parse(taskID);
    if (!id)
        return;
    startViewWork(m_model,
                  changeTask(QStringLiteral("Claim refused: "), [id = *id, by](CorvelModel &model) -> QCoro::Task<void> {
                      auto claiming = model.claimTeamTask(id, by, CommandOrigin::Sidebar, Uuid::create());
                      co_await claiming;
                  }));
}

void TeamViewModel::move(const QString &taskID, const QString &status)
{
    const auto id = Uuid::parse(taskID);
    const std::string raw = status.toStdString();
    const auto to = teamTaskStatusTexts.value(raw);
    if (!id || !to)
        return;
    startViewWork(m_model,
                  changeTask(QStringLiteral("Move refused: "), [id = *id, to = *to](CorvelModel &model) -> QCoro::Task<void> {
                      auto moving = model.moveTeamTask(id, to, CommandOrigin::Sidebar, Uuid::create());
                      co_await moving;
                  }));
}

void TeamViewModel::remove(const QString &taskID)
{
    const auto id = Uuid::parse(taskID);
    if (!id)
        return;
    startViewWork(m_model,
                  changeTask(QStringLiteral("Remove refused: "), [id = *id](CorvelModel &model) -> QCoro::Task<void> {
                      auto removing = model.removeTeamTask(id, CommandOrigin::Sidebar, Uuid::create());
                      co_await removing;
                  }));
}

void TeamViewModel::share()
{
    startViewWork(m_model, shareTask());
}

QCoro::Task<void> TeamViewModel::shareTask()
{
    const QPointer<TeamViewModel> self(this);
    const QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    const int targets = int(model->activeTeammates().size());
    auto sharing = model->shareWithTeam();
    const int sent = co_await sharing;
    if (self)
        setNote(shareReceipt(sent, targets));
}

void TeamViewModel::openMessage(const QString &agentID)
{
    m_messagingID = agentID;
    m_messageBody.clear();
    touch();
}

void TeamViewModel::closeMessage()
{
    if (!m_messagingID)
        return;
    m_messagingID.reset();
    touch();
}

void TeamViewModel::sendChildMessage()
{
    if (!m_messagingID || !m_model)
        return;
    if (text::trimmed(m_messageBody).isEmpty())
        return;
    const QString id = *m_messagingID;
    m_messagingID.reset();
    touch();
    m_model->startViewWork(m_model->sendAgentMessage(id, m_messageBody));
}

void TeamViewModel::sendMessage()
{
    if (text::trimmed(m_messageText).isEmpty())
        return;
    QString target;
    try {
        target = CorvelModel::sessionMessageTarget(m_messageTarget);
    } catch (const std::exception &refusal) {
        setNote(VudavUserMessage::describe(refusal));
        return;
    }
    const QString text = m_messageText;
    setMessageText(QString());
    startViewWork(m_model, sendMessageTask(target, text));
}

QCoro::Task<void> TeamViewModel::sendMessageTask(QString target, QString text)
{
    const QPointer<TeamViewModel> self(this);
    const QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    std::exception_ptr failure;
    QString receipt;
    try {
        auto sending = model->sendSessionMessage(target, text, CommandOrigin::Sidebar, Uuid::create());
        receipt = co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setNote(QStringLiteral("Send failed: ") + VudavUserMessage::describe(failure));
    else
        setNote(receipt.isEmpty() ? QStringLiteral("Sent.") : QStringLiteral("Sent: ") + receipt);
}

void TeamViewModel::refreshInbox()
{
    startViewWork(m_model, refreshInboxTask());
}

QCoro::Task<void> TeamViewModel::refreshInboxTask()
{
    const QPointer<TeamViewModel> self(this);
    const QPointer<CorvelModel> model = m_model;
    if (!model)
        co_return;
    // Each press starts a read of its own: only the last one speaks for the
    // inbox, so an earlier read ending first neither ends the busy state of
    // the later one nor, ending late, shows its older listing.
    const quint64 read = ++m_inboxRead;
    m_inboxWorking = true;
    touch();
    auto reading = model->cliInbox();
    const QString text = co_await reading;
    if (!self || read != m_inboxRead)
        co_return;
    m_inbox = text;
    m_inboxWorking = false;
    touch();
}

} // namespace corvel
