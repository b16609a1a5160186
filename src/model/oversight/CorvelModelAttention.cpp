#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"

#include <QtCore/QCryptographicHash>

#include <algorithm>

namespace corvel {

Uuid CorvelModel::liveAttentionID(const QString &kind, const std::optional<QString> &sessionID, const QString &wireID)
{
    const QString text = QStringLiteral("corvel-attention|") + kind + QLatin1Char('|') + sessionID.value_or(QString())
        + QLatin1Char('|') + wireID;
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    // The first sixteen bytes as they are: no version or variant bits.
    return Uuid::fromQUuid(QUuid::fromRfc4122(digest.left(16)));
}

} // namespace corvel

namespace corvel {

QList<AttentionItem> CorvelModel::pendingPlanItems() const
{
    const auto &plan = pendingPlan();
    if (!plan)
        return {};
    const auto project = Uuid::parse(plan->projectKey);
    if (!project)
        return {};
    return { AttentionItem{ plan->id, AttentionItem::Kind::ReadyForReview, *project, plan->threadID, std::nullopt,
                            QStringLiteral("Review plan: ") + plan->request } };
}

QList<AttentionItem> CorvelModel::approvedHandoffItems() const
{
    const auto &handoff = approvedPlanHandoff();
    if (!handoff)
        return {};
    const auto project = Uuid::parse(handoff->projectKey);
    if (!project)
        return {};
    return { AttentionItem{ handoff->id, AttentionItem::Kind::BlockedWork, *project, handoff->threadID,
                            handoff->objectiveID, QStringLiteral("Check approved plan: ") + handoff->title } };
}

QList<AttentionItem> CorvelModel::attentionItems() const
{
    const QList<AttentionItem> plans = pendingPlanItems();
    const QList<AttentionItem> handoffs = approvedHandoffItems();
    const auto &ledger = attentionLedger();
    const auto newestFirst = [&](AttentionItem::Kind kind) {
        QList<AttentionItem> items;
        for (auto it = ledger.crbegin(); it != ledger.crend(); ++it)
            if (it->kind == kind)
                items.append(*it);
        return items;
    };
    using K = AttentionItem::Kind;
    return m_attention.build(pendingApprovalItems(), pendingUserInputItems(), plans, handoffs, newestFirst(K::BlockedWork), newestFirst(K::FailedVerification),
                             newestFirst(K::ReadyForReview), newestFirst(K::FailedWork), newestFirst(K::InterruptedWork),
                             newestFirst(K::CancelledWork), newestFirst(K::CompletedWork));
}

} // namespace corvel

namespace corvel {

std::optional<TaskIdentity> CorvelModel::originOfSession(const std::optional<QString> &sessionID) const
{
    const auto &live = liveTurnOrigin();
    if (live && (!sessionID || *sessionID == live->sessionId))
        return live;
    if (!sessionID || taskSessionsGeneration() != runtimeGeneration())
        return std::nullopt;
    const auto &sessions = taskSessions();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it) {
        if (it.value() != *sessionID)
            continue;
        const auto chat = Uuid::parse(it.key());
        if (!chat)
            continue;
        const auto thread = m_stores.conversationStore->thread(*chat);
        const auto project = thread ? Uuid::parse(thread->projectID) : std::nullopt;
        if (project)
            return TaskIdentity{ *project, *chat, *sessionID };
    }
    return std::nullopt;
}

std::optional<TaskIdentity> CorvelModel::approvalOrigin(const ApprovalRequest &request) const
{
    return originOfSession(request.sessionId);
}

std::optional<TaskIdentity> CorvelModel::userInputOrigin(const UserInputPrompt &prompt) const
{
    return originOfSession(prompt.sessionId);
}

bool CorvelModel::approvalOriginIsLocal(const std::optional<TaskIdentity> &origin) const
{
    // A request nobody can place belongs to whichever chat is on screen.
    if (!origin)
        return true;
    const auto project = selectedID();
    const auto chat = activeChatID();
    return project && *project == origin->projectID && chat && *chat == origin->threadID;
}

bool CorvelModel::approvalIsLocal(const ApprovalRequest &request) const
{
    return approvalOriginIsLocal(approvalOrigin(request));
}

bool CorvelModel::userInputIsLocal(const UserInputPrompt &prompt) const
{
    return approvalOriginIsLocal(userInputOrigin(prompt));
}

QList<ApprovalRequest> CorvelModel::localPendingApprovals() const
{
    QList<ApprovalRequest> local = pendingApprovals();
    local.removeIf([this](const ApprovalRequest &request) { return !approvalIsLocal(request); });
    return local;
}

QList<UserInputPrompt> CorvelModel::localPendingUserInputs() const
{
    QList<UserInputPrompt> local = pendingUserInputs();
    local.removeIf([this](const UserInputPrompt &prompt) { return !userInputIsLocal(prompt); });
    return local;
}

QList<AttentionItem> CorvelModel::pendingApprovalItems() const
{
    QList<AttentionItem> items;
    for (const ApprovalRequest &request : pendingApprovals()) {
        const auto origin = approvalOrigin(request);
        if (!origin)
            continue;
        const QString subject = request.subjectSummary ? *request.subjectSummary
                                : request.toolName   ? *request.toolName
                                                     : QStringLiteral("tool call");
        items.append(AttentionItem{ liveAttentionID(QStringLiteral("approval"), request.sessionId, request.approvalId),
                                    AttentionItem::Kind::PendingApproval, origin->projectID, origin->threadID,
                                    std::nullopt, QStringLiteral("Approve: ") + subject });
    }
    return items;
}

QList<AttentionItem> CorvelModel::pendingUserInputItems() const
{
    QList<AttentionItem> items;
    for (const UserInputPrompt &prompt : pendingUserInputs()) {
        const auto origin = userInputOrigin(prompt);
        if (!origin)
            continue;
        items.append(AttentionItem{ liveAttentionID(QStringLiteral("input"), prompt.sessionId, prompt.userInputId),
                                    AttentionItem::Kind::PendingUserInput, origin->projectID, origin->threadID,
                                    std::nullopt,
                                    QStringLiteral("Input needed: ") + prompt.toolName.value_or(QStringLiteral("model question")) });
    }
    return items;
}

} // namespace corvel

// --- The attention ledger: attention.json, items and notifications ------------------------------

#include "core/json/Json.h"
#include "core/platform/UserNotificationCenter.h"
#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "core/util/Text.h"
#include "model/CorvelModelGate.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace corvel {

namespace {

// A notice joins the one already shown on a new line.
void addAttentionNotice(CorvelModel &model, const QString &notice)
{
    const auto shown = model.chatNotice();
    model.setChatNotice(shown && !shown->isEmpty() ? *shown + QLatin1Char('\n') + notice : notice);
}

// Moves a file to a name in the same folder that nothing holds yet; fails
// with EEXIST when something does, so what is there is never replaced.
void moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return;
    // A file system that cannot refuse within the rename still refuses a
    // hard link to a taken name; the old name goes only once the new one holds.
    if (errno != EINVAL && errno != ENOSYS)
        throw PosixError(errno, QStringLiteral("rename"));
    if (::link(source.constData(), target.constData()) != 0)
        throw PosixError(errno, QStringLiteral("rename"));
    if (::unlink(source.constData()) != 0) {
        const int error = errno;
        ::unlink(target.constData());
        throw PosixError(error, QStringLiteral("rename"));
    }
}

void quarantineAttentionFile(CorvelModel &model, const QString &path)
{
    const QString stamp =
            QDateTime::fromSecsSinceEpoch(qint64(model.clock().now().unixSeconds()), Qt::UTC).toString(Qt::ISODate).replace(
                    QLatin1Char(':'), QLatin1Char('-'));
    const QString name = QStringLiteral("attention.json.corrupt-") + stamp;
    const QString target = files::joinPath(QFileInfo(path).path(), name);
    // A file moved aside earlier under the same stamp is as much the only
    // copy of its items as this one: it is never replaced.
    std::exception_ptr error;
    try {
        moveWithoutReplacing(path, target);
        addAttentionNotice(model, QStringLiteral("The attention queue file was unreadable — kept as ") + name
                                          + QStringLiteral("; starting an empty queue."));
        return;
    } catch (const PosixError &) {
        error = std::current_exception();
    }
    addAttentionNotice(model, QStringLiteral("The attention queue file is unreadable (")
                                      + VudavUserMessage::withoutFinalFullStop(
                                              VudavUserMessage::describe(error))
                                      + QStringLiteral(") — it was left in place; new items will not be saved over it."));
    // The corrupt file is the only copy of what it held: never write over it.
    model.setAttentionLedgerUnwritable(true);
}

} // namespace

std::optional<QString> CorvelModel::attentionLedgerPath() const
{
    const auto folder = storeDirectory();
    if (!folder || folder->isEmpty())
        return std::nullopt;
    return files::joinPath(*folder, QStringLiteral("attention.json"));
}

void CorvelModel::loadAttentionLedger()
{
    // After a failed save the file is older than memory: it gets memory's
    // items first, and is not read over them while it still cannot. Items
    // added while the file could not be read join its items on that save.
    if (attentionLedgerUnsaved()) {
        saveAttentionLedger();
        if (attentionLedgerUnsaved())
            return;
    }
    readAttentionLedgerFile();
}

void CorvelModel::readAttentionLedgerFile()
{
    setAttentionLedgerPreserved({});
    setAttentionLedgerRead(true);
    const auto path = attentionLedgerPath();
    if (!path) {
        setAttentionLedger({});
        return;
    }
    std::optional<QByteArray> bytes;
    try {
        bytes = files::readRegularFileIfPresent(*path);
    } catch (const std::exception &) {
        // A ledger that cannot be read starts empty, as a missing one does,
        // but its file still holds the only copy of its items: it counts as
        // unread, so the next save reads it first and never writes over it
        // unread.
        setAttentionLedger({});
        setAttentionLedgerRead(false);
        return;
    }
    if (!bytes) {
        setAttentionLedger({});
        return;
    }
    Json document(Json::value_t::discarded);
    try {
        document = json::parse(*bytes);
    } catch (const DecodingError &) {
    }
    if (document.is_discarded() || !document.is_array()) {
        setAttentionLedger({});
        quarantineAttentionFile(*this, *path);
        return;
    }
    AttentionItemList items;
    ByteBufferList preserved;
    for (const Json &element : document) {
        const std::string text = element.dump();
        try {
            items.append(AttentionItem::fromJson(Json::parse(text)));
        } catch (const std::exception &) {
            preserved.append(QByteArray::fromStdString(text));
        }
    }
    trimAttentionLedger(items);
    setAttentionLedgerPreserved(preserved);
    setAttentionLedger(items);
}

void CorvelModel::takeUpUnreadAttentionLedger()
{
    // Until the file is read, memory holds only what this run added: the
    // file's items come first, as they are older, and nothing of either is
    // lost.
    const AttentionItemList added = attentionLedger();
    readAttentionLedgerFile();
    if (added.isEmpty())
        return;
    modifyAttentionLedger([&](AttentionItemList &ledger) {
        ledger.append(added);
        trimAttentionLedger(ledger);
    });
}

void CorvelModel::saveAttentionLedger()
{
    const auto path = attentionLedgerPath();
    if (!path)
        return;
    // A reload that failed before reaching the ledger left the file unread:
    // writing memory over it would wipe the inbox.
    if (!attentionLedgerRead())
        takeUpUnreadAttentionLedger();
    if (attentionLedgerUnwritable())
        return;
    try {
        if (!attentionLedgerRead()) {
            // Still unreadable: the read's own error is the reason the save fails.
            (void)files::readRegularFileIfPresent(*path);
            takeUpUnreadAttentionLedger();
            if (!attentionLedgerRead())
                throw PosixError(EIO, QStringLiteral("read ") + *path);
        }
        Json array = Json::array();
        for (const AttentionItem &item : attentionLedger())
            array.push_back(Json(item));
        for (const QByteArray &kept : attentionLedgerPreserved()) {
            const Json element = Json::parse(kept.constData(), kept.constData() + kept.size(), nullptr, false);
            if (!element.is_discarded())
                array.push_back(element);
        }
        files::writeAtomically(*path, QByteArray::fromStdString(array.dump()));
    } catch (...) {
        setAttentionLedgerUnsaved(true);
        setPersistenceError(QStringLiteral("Attention ledger save failed: ")
                            + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(std::current_exception()))
                            + QStringLiteral(" — reads continue from memory; free space or fix permissions, then retry the action."));
        return;
    }
    setAttentionLedgerUnsaved(false);
    setPersistenceError(std::nullopt);
}

QString CorvelModel::attentionTitle(const QString &text) const
{
    return m_secretRedaction->redactFromAvailableSnapshot(text).value_or(attentionFallbackTitle);
}

void CorvelModel::trimAttentionLedger(AttentionItemList &ledger)
{
    // Work that ended without the person goes first: a run of quick turns
    // never pushes out something that still needs them.
    const auto finished = [](const AttentionItem &item) {
        return item.kind == AttentionItem::Kind::CompletedWork || item.kind == AttentionItem::Kind::CancelledWork;
    };
    while (ledger.size() > attentionLedgerCap) {
        const auto oldestFinished = std::find_if(ledger.begin(), ledger.end(), finished);
        ledger.erase(oldestFinished != ledger.end() ? oldestFinished : ledger.begin());
    }
}

void CorvelModel::appendAttentionItem(const AttentionItem &item, bool notify)
{
    modifyAttentionLedger([&](AttentionItemList &ledger) {
        ledger.append(item);
        trimAttentionLedger(ledger);
    });
    saveAttentionLedger();
    if (notify)
        notifyAttention(item);
}

AttentionItem CorvelModel::emitAttention(AttentionItem::Kind kind, const ProjectID &projectID,
                                         const std::optional<Uuid> &objectiveID, const QString &title, bool notify)
{
    const AttentionItem item{ Uuid::create(), kind, projectID, std::nullopt, objectiveID, attentionTitle(title) };
    appendAttentionItem(item, notify);
    return item;
}

void CorvelModel::emitTurnCompletion(const ProjectID &projectID, const std::optional<Uuid> &threadID, const QString &request,
                                     const std::optional<QString> &terminal, std::optional<qint64> durationMs)
{
    // Redacted before it is shortened, as the running turn's label is.
    const QString label = shortTurnLabel(m_secretRedaction->redactFromAvailableSnapshot(request).value_or(QString()));
    const ThoughtRow::Outcome outcome = outcomeFromWireStatus(terminal);
    AttentionItem::Kind kind;
    QString text;
    bool notify = true;
    // Every spelling of success is a finished turn, as the receipt treats it.
    if (!terminal || outcome == ThoughtRow::Outcome::succeeded) {
        // Every finished turn is recent activity; only a long one is worth a
        // notification.
        notify = durationMs && *durationMs >= completionNoticeThresholdMs;
        kind = AttentionItem::Kind::CompletedWork;
        if (!durationMs) {
            text = QStringLiteral("Turn finished: ") + label;
        } else {
            const double minutes = double(*durationMs) / 60000.0;
            const QString duration = minutes >= 1.0     ? QString::asprintf("%.1fm", minutes)
                                   : *durationMs < 1000 ? QStringLiteral("under 1s")
                                                        : QString::number(*durationMs / 1000) + QLatin1Char('s');
            text = QStringLiteral("Turn finished (") + duration + QStringLiteral("): ") + label;
        }
    } else {
        kind = outcome == ThoughtRow::Outcome::cancelled     ? AttentionItem::Kind::CancelledWork
             : outcome == ThoughtRow::Outcome::interrupted ? AttentionItem::Kind::InterruptedWork
                                                           : AttentionItem::Kind::FailedWork;
        text = QStringLiteral("Turn ") + *terminal + QStringLiteral(": ") + label;
    }
    appendAttentionItem(AttentionItem{ Uuid::create(), kind, projectID, threadID, std::nullopt, attentionTitle(text) }, notify);
}

QString CorvelModel::shortTurnLabel(const QString &request)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\n\r\u2028\u2029\u0085\u000B\u000C]"));
    const QString first = text::trimmed(request.section(lineBreak, 0, 0));
    if (first.isEmpty())
        return QStringLiteral("Live turn");
    return QStringLiteral("\u201C") + text::graphemePrefix(first, 80) + QStringLiteral("\u201D");
}

std::optional<QString> CorvelModel::redactedLiveTurnLabel() const
{
    // Redacted before it is shortened: a saved value the cut went through
    // would otherwise keep its first part.
    const std::optional<QString> request = m_secretRedaction->redactFromAvailableSnapshot(liveTurnRequest());
    if (!request)
        return std::nullopt;
    return m_secretRedaction->redactFromAvailableSnapshot(shortTurnLabel(*request));
}

std::pair<QString, QString> CorvelModel::notificationContent(const AttentionItem &item)
{
    using K = AttentionItem::Kind;
    QString title;
    switch (item.kind) {
    case K::PendingApproval: title = QStringLiteral("Approval requested"); break;
    case K::PendingUserInput: title = QStringLiteral("Input requested"); break;
    case K::BlockedWork: title = QStringLiteral("Work blocked"); break;
    case K::FailedVerification: title = QStringLiteral("Verification failed"); break;
    case K::ReadyForReview: title = QStringLiteral("Ready for review"); break;
    case K::CompletedWork: title = QStringLiteral("Corvel finished"); break;
    case K::FailedWork: title = QStringLiteral("Corvel needs you"); break;
    case K::CancelledWork: title = QStringLiteral("Turn cancelled"); break;
    case K::InterruptedWork: title = QStringLiteral("Turn interrupted"); break;
    }
    return attentionHeadline(title, item.title);
}

std::pair<QString, QString> CorvelModel::attentionHeadline(const QString &kindHeading, const QString &itemTitle)
{
    if (kindHeading.isEmpty() || !itemTitle.startsWith(kindHeading))
        return { kindHeading, itemTitle };
    const qsizetype colon = itemTitle.indexOf(QStringLiteral(": "), kindHeading.size());
    if (colon < 0 || colon + 2 >= itemTitle.size())
        return { kindHeading, itemTitle };
    return { itemTitle.left(colon), itemTitle.mid(colon + 2) };
}

void CorvelModel::notifyAttention(const AttentionItem &item)
{
    if (!m_notificationCenter)
        return;
    const auto [title, body] = notificationContent(item);
    m_notificationCenter->post(UserNotificationRequest{ title, body, notificationUserInfo(item) });
}

QCoro::Task<void> CorvelModel::dismissAttention(Uuid id, CommandOrigin origin, Uuid commandID)
{
    auto pending = gated<void>(action::DismissAttention{ id }, origin, commandID, [this, id]() -> QCoro::Task<void> {
        modifyAttentionLedger([&](AttentionItemList &ledger) { ledger.removeIf([&](const AttentionItem &i) { return i.id == id; }); });
        saveAttentionLedger();
        co_return;
    });
    co_await pending;
}

} // namespace corvel
