// Planning turns: the preamble they are sent with, the capture of their
// reply as the pending plan, the planning objective's move to approval, the
// plan's title, and the review marker that lets the next launch say a plan
// under review was lost.

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/json/Json.h"
#include "core/store/ObjectiveStore.h"
#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "core/util/OwnerOnlyFile.h"
#include "core/util/Text.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QPromise>

#include <cerrno>
#include <unistd.h>

namespace corvel {

namespace {

const QString kPendingPlanMarkerFile = QStringLiteral("pending-plan-review.json");
const QString kPlanReviewSave = QStringLiteral("Plan review status save");
const QString kPlanExpirySave = QStringLiteral("Plan expiration save");
const QString kPlanChatHistorySave = QStringLiteral("Chat history save");

struct PendingPlanMarkerRecord
{
    QString projectKey;
    Uuid threadID;
    QString turnId;
};

std::optional<PendingPlanMarkerRecord> readPendingPlanMarker(const QString &path)
{
    try {
        const std::optional<QByteArray> bytes = files::readRegularFileIfPresent(path);
        if (!bytes)
            return std::nullopt;
        const Json j = json::parse(*bytes);
        return PendingPlanMarkerRecord{ json::get<QString>(j, "projectKey"), json::get<Uuid>(j, "threadID"),
                                        json::get<QString>(j, "turnId") };
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Lines of text split at line feeds, without the empty ones.
QStringList planNonEmptyLines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString planTrimmedOf(const QString &text, const QString &characters)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text.at(start)))
        ++start;
    while (end > start && characters.contains(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace

const QString CorvelModel::planPreamble = QStringLiteral(
        "[PLAN MODE \u2014 explore and propose; do not implement]\n"
        "This host cannot write files or run shell commands, so treat every step as read-only exploration.\n"
        "- Inspect files, search the codebase, and reason freely.\n"
        "- Write the result as markdown: goal, key findings (files that matter), proposed changes step by step, risks "
        "and edge cases, and how to verify.\n"
        "- Record the plan's objective with your goal tool, then STOP and wait for approval. Never start implementing.");

QString CorvelModel::planTurnText(const QString &request)
{
    return planPreamble + QStringLiteral("\n\nUser request:\n") + request;
}

std::optional<QString> CorvelModel::planRecoveryPath(const QString &name) const
{
    if (!storeDirectory())
        return std::nullopt;
    return *storeDirectory() + QLatin1Char('/') + name;
}

QString CorvelModel::planTitle(const QString &planText, const QString &request)
{
    const QString spacesAndTabs = QStringLiteral(" \t");
    for (const QString &line : planNonEmptyLines(planText)) {
        if (!planTrimmedOf(line, spacesAndTabs).startsWith(QLatin1Char('#')))
            continue;
        const QString heading = planTrimmedOf(line, QStringLiteral("# "));
        static const QStringList generic{ "goal", "plan", "proposed changes", "implementation plan" };
        if (!heading.isEmpty() && !generic.contains(text::lower(heading)))
            return text::graphemePrefix(heading, 80);
        break;
    }
    const QStringList requestLines = planNonEmptyLines(request);
    if (requestLines.isEmpty())
        return QStringLiteral("Untitled");
    return text::graphemePrefix(requestLines.first(), 80);
}

void CorvelModel::parkPlanCapture(QString turnId, QString request, QString projectKey, std::optional<Uuid> threadID)
{
    // Tracked, not dropped: after the reply it still moves the planning task
    // and reloads objectives, which must not resume into a closed model.
    m_detachedTasks.start(capturePlanReply(std::move(turnId), std::move(request), std::move(projectKey), threadID));
}

QCoro::Task<void> CorvelModel::capturePlanReply(QString turnId, QString request, QString projectKey,
                                                std::optional<Uuid> threadID)
{
    const QPointer<CorvelModel> self(this);
    std::optional<QString> reply;
    if (m_recentlySettledTurnIDs.contains(turnId)) {
        // The turn settled before its acknowledgement was handled: its reply
        // is the one the settle kept for a late waiter, if any.
        const auto settled = lastSettledTurn();
        if (!settled || settled->turnId != turnId)
            co_return;
        reply = settled->text;
    } else {
        auto waiter = makeReplyWaiter();
        const QFuture<std::optional<QString>> replied = waiter->future();
        modifyLiveReplyWaiters([&](ReplyWaiters &all) { all[turnId].append(waiter); });
        // The model's list holds the only reference: when a closing model
        // drops it unanswered, this resumes with no reply and ends within the
        // model's drain instead of keeping the model waiting on itself.
        waiter.reset();
        reply = co_await replied;
    }
    if (!self || !reply || text::trimmed(*reply).isEmpty())
        co_return;
    // A planning turn that was stopped or failed streamed part of a plan at
    // most; offering it for approval would run the steps it never wrote.
    if (m_turnsCutShort.removeAll(turnId) > 0)
        co_return;

    std::optional<Uuid> chat = threadID;
    if (!chat)
        chat = m_stores.conversationStore->activeThreadID(projectKey);
    // A plan that replaces the one under review revises it: the task that
    // was moved on to await that plan's approval is this one's task too.
    std::optional<Uuid> revisedTask;
    if (const auto &replaced = pendingPlan(); replaced && replaced->projectKey == projectKey && m_pendingPlanObjective
                                              && m_pendingPlanObjective->first == replaced->id)
        revisedTask = m_pendingPlanObjective->second;
    const PendingPlan plan{ Uuid::create(), *reply, request, turnId, projectKey, chat, m_clock->now() };
    setPendingPlan(plan);
    setPlanObjectiveID(std::nullopt);
    if (chat)
        savePendingPlanMarker(plan);
    persist(kPlanChatHistorySave, [&] {
        if (chat)
            m_stores.conversationStore->appendToThread(*chat, ChatMessage::Role::Assistant, planReadyNotice, offlineAuthor);
        else
            m_stores.conversationStore->appendToProject(projectKey, ChatMessage::Role::Assistant, planReadyNotice,
                                                        offlineAuthor);
    });
    refreshChat();
    auto offering = offerPlanToPlanningObjective(projectKey, revisedTask);
    co_await std::move(offering);
}

QCoro::Task<void> CorvelModel::offerPlanToPlanningObjective(QString projectKey, std::optional<Uuid> revisedTask)
{
    if (!pendingPlan())
        co_return;
    const auto project = Uuid::parse(projectKey);
    if (!project)
        co_return;
    const Uuid planID = pendingPlan()->id;
    const QPointer<CorvelModel> self(this);
    // Read from the store: the model holds only the selected project's
    // tasks, and the person may have opened another one while the plan was
    // written.
    QList<Objective> tasks;
    try {
        const QFuture<QList<Objective>> reading = m_stores.objectiveStore->objectives(*project);
        tasks = co_await reading;
    } catch (...) {
        co_return;
    }
    if (!self || !pendingPlan() || pendingPlan()->id != planID)
        co_return;
    QList<Uuid> planning;
    for (const Objective &objective : tasks)
        if (objective.projectID == *project && objective.state == ObjectiveState::Planning)
            planning.append(objective.id);
    if (planning.isEmpty() && revisedTask) {
        // Already awaiting approval: the revision takes the binding, and the
        // task stays where it is.
        for (const Objective &objective : tasks)
            if (objective.id == *revisedTask && objective.projectID == *project
                && objective.state == ObjectiveState::AwaitingPlanApproval) {
                m_pendingPlanObjective = std::pair(planID, objective.id);
                setPlanObjectiveID(objective.id);
            }
        co_return;
    }
    if (planning.size() != 1)
        co_return;
    const Uuid id = planning.first();
    m_pendingPlanObjective = std::pair(planID, id);
    setPlanObjectiveID(id);
    try {
        auto moving = transitionObjective(id, ObjectiveState::AwaitingPlanApproval, CommandOrigin::Toolbar, Uuid::create());
        co_await std::move(moving);
    } catch (...) {
        co_return;
    }
    if (!self)
        co_return;
    try {
        auto refreshing = refreshObjectives();
        co_await std::move(refreshing);
    } catch (...) {
    }
}

void CorvelModel::savePendingPlanMarker(const PendingPlan &plan)
{
    const auto path = planRecoveryPath(kPendingPlanMarkerFile);
    if (!path || !plan.threadID)
        return;
    persist(kPlanReviewSave, [&] {
        const Json marker = { { "projectKey", plan.projectKey }, { "threadID", *plan.threadID }, { "turnId", plan.turnId } };
        OwnerOnlyFile::write(QByteArray::fromStdString(marker.dump()), *path);
    });
}

void CorvelModel::removePendingPlanMarker()
{
    const auto path = planRecoveryPath(kPendingPlanMarkerFile);
    if (!path)
        return;
    persist(kPlanReviewSave, [&] {
        removePlanRecoveryFile(*path);
    });
}

void CorvelModel::discardPendingPlan()
{
    setPendingPlan(std::nullopt);
    setPlanObjectiveID(std::nullopt);
    setPlanModeError(std::nullopt);
    removePendingPlanMarker();
}

void CorvelModel::expirePendingPlanFromPreviousLaunch()
{
    if (approvedPlanHandoff()) {
        removePendingPlanMarker();
        return;
    }
    const auto path = planRecoveryPath(kPendingPlanMarkerFile);
    if (!path)
        return;
    const auto marker = readPendingPlanMarker(*path);
    if (!marker)
        return;
    const auto thread = m_stores.conversationStore->thread(marker->threadID);
    if (thread && thread->projectID == marker->projectKey) {
        bool noted = false;
        for (const ChatMessage &message : thread->messages)
            noted = noted || message.text == planExpiredNotice;
        if (!noted) {
            const bool saved = persist(kPlanExpirySave, [&] {
                m_stores.conversationStore->appendToThread(marker->threadID, ChatMessage::Role::Assistant, planExpiredNotice,
                                                           offlineAuthor);
            });
            if (!saved)
                return;
        }
    }
    removePendingPlanMarker();
}

void CorvelModel::expirePendingPlanOnceHistoryRead()
{
    if (!m_pendingPlanExpiryDue || chatHistoryLoading())
        return;
    m_pendingPlanExpiryDue = false;
    // A plan captured while the history was read wrote the marker anew:
    // it is this launch's, not the last one's.
    if (pendingPlanMarkerNamesPendingPlan())
        return;
    expirePendingPlanFromPreviousLaunch();
}

bool CorvelModel::pendingPlanMarkerNamesPendingPlan() const
{
    const auto path = planRecoveryPath(kPendingPlanMarkerFile);
    const auto &plan = pendingPlan();
    if (!path || !plan)
        return false;
    const auto marker = readPendingPlanMarker(*path);
    return marker && marker->turnId == plan->turnId && marker->projectKey == plan->projectKey
           && std::optional(marker->threadID) == plan->threadID;
}

void CorvelModel::removePlanRecoveryFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        throw PosixError(errno, QStringLiteral("unlink ") + path);
}

} // namespace corvel
