/*
 * Holds the state of the review screen: which session is in use, the comments, the layout width
 * and the polling of the approval state. An observation on the model calls noteIdentity, which
 * reports a changed project, snapshot or chat and, once appear has run, lets
 * followSnapshotForPolling start or stop the poll. Polling is a chain: pollApproval starts a
 * coroutine step, and the end of that step starts the single-shot timer for the next. A generation
 * counter breaks the chain when the snapshot changes.
 */
#include "ui/review/VudavReviewScreenModel.h"

#include "core/command/ShortcutText.h"
#include "core/review/VudavReviewText.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "ui/review/VudavApproveCardModel.h"

#include <algorithm>

namespace corvel {

namespace {

// Both pointers are weak because the model or the session can be destroyed while the coroutine is
// suspended, so they are tested again after the first wait.
QCoro::Task<void> reviewScreenRefresh(QPointer<CorvelModel> model, QPointer<VudavReviewSession> session)
{
    if (!model || !model->selected())
        co_return;
    // Taken before the wait, to be compared afterwards with what the model shows by then.
    const VudavReviewIdentity identity = VudavReviewIdentity::of(*model);
    auto refreshing = catchingFailure(model->refreshChanges());
    const std::exception_ptr failure = (co_await refreshing).failure;
    if (!model)
        co_return;
    // The error is written only if session and model still stand for the review that asked.
    // Otherwise a late failure would appear over another project's or snapshot's changes.
    if (failure && session && session->matches(identity) && VudavReviewIdentity::of(*model) == identity)
        model->setChangesError(QStringLiteral("Couldn't refresh changes: ") + VudavUserMessage::describe(failure));
    // The worktree listing runs even if the refresh above failed, and its own failure is dropped
    // without a message.
    try {
        auto listing = model->refreshWorktrees();
        co_await listing;
    } catch (...) {
    }
}

std::optional<Uuid> reviewScreenSnapshotID(const CorvelModel &model)
{
    const auto snapshot = model.currentSnapshot();
    return snapshot ? std::optional<Uuid>(snapshot->id) : std::nullopt;
}

} // namespace

VudavReviewScreenModel::VudavReviewScreenModel(QObject *parent)
    : QObject(parent), m_owned(new VudavReviewSession(this))
{
    // The next refresh is due 2 seconds after the last one ended: started on
    // a fixed beat, a comparison of a large tree that took longer than that
    // ran beside the next ones and kept the processors busy for good.
    m_poll.setInterval(pollMilliseconds);
    // Single-shot, so the timer never fires again by itself; approvalPollStep has to start it
    // after each step.
    m_poll.setSingleShot(true);
    m_poll.setTimerType(Qt::CoarseTimer);
    connect(&m_poll, &QTimer::timeout, this, &VudavReviewScreenModel::pollApproval);
}

void VudavReviewScreenModel::pollApproval()
{
    if (!m_model || !m_model->currentSnapshot()) {
        // Marks the chain as ended, so that followSnapshotForPolling starts a new one even if the
        // same snapshot id comes back.
        m_pollLive = false;
        return;
    }
    // The generation is handed over by value and keeps the number that held when the step began.
    m_model->startViewWork(approvalPollStep(this, m_model, m_pollGeneration));
}

QCoro::Task<void> VudavReviewScreenModel::approvalPollStep(QPointer<VudavReviewScreenModel> self, CorvelModel *model,
                                                          quint64 generation)
{
    try {
        co_await model->refreshApprovalState();
    } catch (...) {
        // The next step asks again.
    }
    // Reached after success and failure alike, so one failed request does not end the polling. If
    // a step began with generation 3 and the snapshot changed meanwhile, the counter is at 4 and
    // this step starts no timer.
    if (self && self->m_pollGeneration == generation)
        self->m_poll.start();
}

VudavReviewScreenModel::~VudavReviewScreenModel() = default;

QObject *VudavReviewScreenModel::modelObject() const
{
    return m_model.data();
}

void VudavReviewScreenModel::setModelObject(QObject *model)
{
    // An object of another type casts to null and is treated as having no model.
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    m_model = next;
    m_observation.cancel();
    if (m_model) {
        // The seen values are filled before observing starts, so the first change is measured
        // against this model and not against the one before.
        m_seenProject = m_model->selectedID();
        m_seenSnapshot = reviewScreenSnapshotID(*m_model);
        m_seenChat = m_model->activeChatID();
        observe();
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

VudavReviewSession *VudavReviewScreenModel::session() const
{
    // Without a shared session the screen uses its own, so callers in this class use the result
    // without a null test.
    return m_shared ? m_shared.data() : m_owned;
}

void VudavReviewScreenModel::setSharedSession(VudavReviewSession *session)
{
    if (session == m_shared)
        return;
    m_shared = session;
    Q_EMIT sessionChanged();
}

void VudavReviewScreenModel::setWidth(double width)
{
    if (width == m_width)
        return;
    // Has to be read before the new width is stored, or the step from narrow to wide could not be
    // noticed.
    const bool wasWide = wide();
    m_width = width;
    // Widening closes the sheet; the same session then shows in the column.
    if (!wasWide && wide())
        session()->setShowCompactActions(false);
    Q_EMIT layoutChanged();
}

void VudavReviewScreenModel::observe()
{
    // The first function reads each value whose change matters; the results are thrown away
    // because only the reading counts. The second runs on a change, and sends the identity signals
    // ahead of changed().
    m_observation.start(
            this,
            [this] {
                (void)m_model->selectedID();
                (void)m_model->activeChatID();
                (void)snapshotLine();
                (void)diffNotice();
                (void)changesError();
            },
            [this] {
                noteIdentity();
                Q_EMIT changed();
            },
            m_model);
}

// Each of the three values that moved tells the window once.
void VudavReviewScreenModel::noteIdentity()
{
    const auto project = m_model->selectedID();
    const auto snapshot = reviewScreenSnapshotID(*m_model);
    const auto chat = m_model->activeChatID();
    // If project and chat differ but the snapshot does not, this gives 1 + 0 + 1 = 2, and
    // identityChanged is sent twice. The seen values are stored before sending, so a handler that
    // leads back here does not count the same move again.
    const int moved = int(project != m_seenProject) + int(snapshot != m_seenSnapshot) + int(chat != m_seenChat);
    m_seenProject = project;
    m_seenSnapshot = snapshot;
    m_seenChat = chat;
    for (int i = 0; i < moved; ++i)
        Q_EMIT identityChanged();
    if (m_appeared)
        followSnapshotForPolling();
}

void VudavReviewScreenModel::followSnapshotForPolling()
{
    const auto snapshot = m_model ? reviewScreenSnapshotID(*m_model) : std::nullopt;
    // Nothing to do if the snapshot is the same and is either being polled or absent. The same
    // snapshot with a chain that has ended goes on and is polled again.
    if (snapshot == m_polledSnapshot && (m_pollLive || !snapshot))
        return;
    m_polledSnapshot = snapshot;
    // A step still running for the snapshot before ends without a next one.
    ++m_pollGeneration;
    // A timer still waiting from the old chain would otherwise fire beside the new one, and two
    // chains would run with the same generation.
    m_poll.stop();
    m_pollLive = snapshot.has_value();
    if (m_pollLive)
        pollApproval();
}

void VudavReviewScreenModel::appear()
{
    m_appeared = true;
    if (m_model)
        m_model->startViewWork(reviewScreenRefresh(m_model, session()));
    followSnapshotForPolling();
}

QString VudavReviewScreenModel::snapshotLine() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    // A digest of a41f9c2e19b4c7d0 gives "snapshot a41f9c2"; without a snapshot the line is empty.
    return snapshot ? QStringLiteral("snapshot ") + snapshot->manifestDigest.left(7) : QString();
}

QVariantList VudavReviewScreenModel::comments() const
{
    QVariantList rows;
    for (const VudavReviewComment &comment : m_comments) {
        QVariantMap row{
            { QStringLiteral("id"), comment.id.text() },
            { QStringLiteral("initials"), comment.initials },
            { QStringLiteral("author"), comment.author },
            { QStringLiteral("age"), comment.age },
            { QStringLiteral("body"), comment.body },
            { QStringLiteral("resolved"), comment.resolved },
        };
        // The key is left out for a comment on the whole file, which commentFromMap reads back as
        // no line.
        if (comment.line)
            row.insert(QStringLiteral("line"), *comment.line);
        rows.append(row);
    }
    return rows;
}

VudavReviewComment VudavReviewScreenModel::commentFromMap(const QVariantMap &map)
{
    VudavReviewComment comment;
    // An id that does not parse becomes a default Uuid here; setComments gives a null id a new
    // value.
    comment.id = Uuid::parse(map.value(QStringLiteral("id")).toString()).value_or(Uuid());
    comment.initials = map.value(QStringLiteral("initials")).toString();
    comment.author = map.value(QStringLiteral("author")).toString();
    // A missing or non-numeric line is a comment on the whole file.
    const QVariant line = map.value(QStringLiteral("line"));
    bool numeric = false;
    const qint64 number = line.toLongLong(&numeric);
    if (line.isValid() && !line.isNull() && numeric)
        comment.line = number;
    comment.age = map.value(QStringLiteral("age")).toString();
    comment.body = map.value(QStringLiteral("body")).toString();
    comment.resolved = map.value(QStringLiteral("resolved")).toBool();
    return comment;
}

void VudavReviewScreenModel::setComments(const QVariantList &comments)
{
    QList<VudavReviewComment> list;
    for (const QVariant &entry : comments) {
        VudavReviewComment comment = commentFromMap(entry.toMap());
        // Each comment needs an id of its own, since setCommentResolved finds its comment by id.
        if (comment.id.isNull())
            comment.id = Uuid::create();
        list.append(comment);
    }
    setCommentList(std::move(list));
}

void VudavReviewScreenModel::setCommentList(QList<VudavReviewComment> comments)
{
    // An equal list sends no signal, so marking a comment with the state it already has stays
    // silent.
    if (comments == m_comments)
        return;
    m_comments = std::move(comments);
    Q_EMIT commentsChanged();
}

int VudavReviewScreenModel::unresolvedComments() const
{
    return int(std::count_if(m_comments.begin(), m_comments.end(),
                             [](const VudavReviewComment &comment) { return !comment.resolved; }));
}

void VudavReviewScreenModel::setCommentResolved(const QString &id, bool resolved)
{
    const auto parsed = Uuid::parse(id);
    if (!parsed)
        return;
    // Changed in a copy, so that setCommentList can still compare the old list with the new one.
    QList<VudavReviewComment> next = m_comments;
    VudavReviewComments::setResolved(*parsed, resolved, next);
    setCommentList(std::move(next));
}

QString VudavReviewScreenModel::diffNotice() const
{
    return m_model ? m_model->diffNotice().value_or(QString()) : QString();
}

QString VudavReviewScreenModel::changesError() const
{
    return m_model ? m_model->changesError().value_or(QString()) : QString();
}

void VudavReviewScreenModel::selectFile(const QString &path)
{
    if (m_model)
        m_model->selectFile(path);
}

QString VudavReviewScreenModel::approveKeys()
{
    return keySequence(VudavApproveCardModel::approveShortcut());
}

QString VudavReviewScreenModel::requestKeys()
{
    return keySequence(VudavApproveCardModel::requestShortcut());
}

QString VudavReviewScreenModel::compactApproveAccessibleName()
{
    return QStringLiteral("Open approval controls, ") + spokenShortcut(VudavApproveCardModel::approveShortcut());
}

QString VudavReviewScreenModel::compactRequestAccessibleName()
{
    return QStringLiteral("Open change request editor, ") + spokenShortcut(VudavApproveCardModel::requestShortcut());
}

void VudavReviewScreenModel::openCompactActions()
{
    session()->setShowCompactActions(true);
}

void VudavReviewScreenModel::openCompactRequest()
{
    // Set before the sheet opens, so the sheet finds the request mode already on when it appears.
    session()->setRequestingChanges(true);
    session()->setShowCompactActions(true);
}

void VudavReviewScreenModel::cancel()
{
    // Works in two stages: with the compact sheet open the first call only closes it, and the next
    // one emits done().
    if (session()->showCompactActions())
        session()->setShowCompactActions(false);
    else
        Q_EMIT done();
}

} // namespace corvel
