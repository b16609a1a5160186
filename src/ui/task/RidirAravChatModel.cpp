/*
 * Keeps the chat view in step with a CorvelModel: a proxy narrows the transcript to its newest
 * messages, a follower decides when to scroll to the end, and getters word the live turn, its
 * steps and its errors. setModelObject() forwards many model signals to changed(), on which the
 * view can reread the getters, and connects others to handlers that compare the model with
 * remembered values to tell news from repetition. Those values belong to one model and are taken
 * anew when it is replaced. Handlers scroll through scrollToBottom(), which respects a person who
 * has scrolled up unless it is forced.
 */
#include "ui/task/RidirAravChatModel.h"

#include "core/util/Clock.h"
#include "core/util/Text.h"
#include "model/CorvelModel.h"
#include "model/ModelRebind.h"
#include "ui/task/VudavStarterCards.h"
#include "ui/task/VudavTurnActivity.h"

#include <algorithm>

namespace corvel {

RidirAravMessageWindow::RidirAravMessageWindow(QObject *parent) : QSortFilterProxyModel(parent) {}

void RidirAravMessageWindow::setSourceModel(QAbstractItemModel *source)
{
    // The window's own connections are kept in a list because the base class knows nothing of
    // them: left in place, the old source would go on calling refilter() after the switch.
    for (const QMetaObject::Connection &connection : std::as_const(m_sourceConnections))
        disconnect(connection);
    m_sourceConnections.clear();
    QSortFilterProxyModel::setSourceModel(source);
    if (!source)
        return;
    // Which rows are the newest depends on their places and the count, so
    // every change of the row set, and every move, moves the window. Connected
    // only now, after the proxy's own handlers: run before them, the window
    // would be worked out from a mapping that does not know the change yet.
    for (const auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        m_sourceConnections.append(connect(source, signal, this, &RidirAravMessageWindow::refilter));
    m_sourceConnections.append(connect(source, &QAbstractItemModel::rowsMoved, this, &RidirAravMessageWindow::refilter));
    m_sourceConnections.append(connect(source, &QAbstractItemModel::modelReset, this, &RidirAravMessageWindow::refilter));
    refilter();
}

void RidirAravMessageWindow::setLimit(int limit)
{
    if (m_limit == limit)
        return;
    m_limit = limit;
    refilter();
}

// With 120 rows and a limit of 50, 120 - 50 = 70, so rows 70 to 119 pass. With 30 rows the bound
// is -20 and all of them pass. As the bound moves with the count, a row accepted once can drop out
// later without having changed itself.
bool RidirAravMessageWindow::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const int count = sourceModel() ? sourceModel()->rowCount() : 0;
    return sourceRow >= count - m_limit;
}

// Takes no arguments, so that signals with different parameter lists can all be connected to it.
void RidirAravMessageWindow::refilter()
{
    invalidateFilter();
}

RidirAravChatModel::RidirAravChatModel(QObject *parent) : QObject(parent), m_window(new RidirAravMessageWindow(this))
{
    // One second, the smallest step the working line shows.
    m_workingTick.setInterval(1000);
    connect(&m_workingTick, &QTimer::timeout, this, &RidirAravChatModel::workingLineChanged);
    // Connected in the constructor, and Qt calls slots in the order of connection: the revision,
    // the announced errors and the input cards are already up to date when listeners connected
    // later hear the same signal.
    connect(this, &RidirAravChatModel::changed, this, [this] {
        ++m_revision;
        announceNewErrors();
        m_userInputCardList.setRows(userInputCards());
    });
}

QObject *RidirAravChatModel::modelObject() const
{
    return m_model;
}

void RidirAravChatModel::setModelObject(QObject *object)
{
    // These signals lead straight to changed(), so a getter that reads something new from the
    // model needs its signal here or in a handler below. thoughtRowsChanged is left out on
    // purpose: noteThoughtRowsChanged() gathers its bursts into one changed().
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::chatMessagesChanged, &CorvelModel::runtimeConnectedChanged,
                       &CorvelModel::runtimeConnectingChanged, &CorvelModel::runtimeSuspendedForIdleChanged,
                       &CorvelModel::museCLIFoundOverrideChanged, &CorvelModel::liveTurnIdChanged,
                       &CorvelModel::liveTurnOriginChanged, &CorvelModel::liveTurnStartedAtChanged,
                       &CorvelModel::liveTurnErrorChanged, &CorvelModel::chatNoticeChanged,
                       &CorvelModel::planModeErrorChanged, &CorvelModel::pendingApprovalsChanged,
                       &CorvelModel::approvalErrorChanged,
                       &CorvelModel::decidingApprovalIdsChanged, &CorvelModel::focusedApprovalIDChanged,
                       &CorvelModel::revealedApprovalIdsChanged, &CorvelModel::pendingUserInputsChanged,
                       &CorvelModel::userInputErrorChanged, &CorvelModel::activeChatIDChanged,
                       &CorvelModel::selectedIDChanged, &CorvelModel::projectsChanged,
                       &CorvelModel::chatThreadsChanged, &CorvelModel::sidebarThreadsChanged,
                       &CorvelModel::taskSessionsChanged,
                       &CorvelModel::sessionPrefsRevisionChanged, &CorvelModel::liveTurnRetryChanged,
                       &CorvelModel::mcpFailureReceiptMessageIDsChanged, &CorvelModel::mcpConnectorsChanged,
                       &CorvelModel::sendAwaitingHostChanged, &CorvelModel::sendAwaitingHostLabelChanged,
                       &CorvelModel::chatHistoryLoadingChanged, &CorvelModel::selectedFolderTurnsChanged },
                     &RidirAravChatModel::changed))
        return;
    // What the model already holds when the chat is first shown is not news.
    m_announcedErrors = announcedErrorTexts();
    m_window->setSourceModel(m_model ? m_model->chatMessagesModel() : nullptr);
    if (m_model) {
        connect(m_model, &CorvelModel::activeChatIDChanged, this, &RidirAravChatModel::noteActiveChatChanged);
        connect(m_model, &CorvelModel::chatMessagesChanged, this, &RidirAravChatModel::noteMessagesChanged);
        connect(m_model, &CorvelModel::thoughtRowsChanged, this, &RidirAravChatModel::noteThoughtRowsChanged);
        connect(m_model, &CorvelModel::pendingApprovalsChanged, this, [this] {
            noteCountChanged(m_lastApprovalCount, m_model->pendingApprovals().size());
            // The keyboard focus follows the cards as requests come and go.
            QStringList ids;
            for (const ApprovalRequest &r : m_model->localPendingApprovals())
                ids << r.approvalId;
            // The signal can also come when the local requests are the same as before; the focus
            // is then left where the person put it. The lists compare by order too, so a
            // reordering counts as a change.
            if (ids != m_lastLocalApprovalIds) {
                m_lastLocalApprovalIds = ids;
                m_model->normalizeApprovalFocus();
            }
        });
        connect(m_model, &CorvelModel::pendingUserInputsChanged, this,
                [this] { noteCountChanged(m_lastUserInputCount, m_model->pendingUserInputs().size()); });
        for (const auto signal : { &CorvelModel::liveTurnIdChanged, &CorvelModel::liveTurnOriginChanged,
                                   &CorvelModel::activeChatIDChanged, &CorvelModel::sendAwaitingHostChanged })
            connect(m_model, signal, this, &RidirAravChatModel::noteLiveTurnChanged);
        connectPlanSignals();
        // Starting values for the handlers: without them the first signal from the new model would
        // be measured against the old one, and messages or requests that were already there would
        // scroll the view as if they had just arrived.
        m_lastChat = m_model->activeChatID();
        m_lastMessageCount = m_model->chatMessages().size();
        m_lastMessageText = m_model->chatMessages().isEmpty() ? MessageText() : m_model->chatMessages().constLast().text;
        m_lastThoughtCount = m_model->liveTurnThoughtRows().size();
        m_lastApprovalCount = m_model->pendingApprovals().size();
        m_lastUserInputCount = m_model->pendingUserInputs().size();
        m_lastLiveHere = liveTurnIsHere();
        // A turn that is already running sends no signal for having begun, so the handler is
        // called by hand to start the tick.
        noteLiveTurnChanged();
    }
    Q_EMIT modelChanged();
    Q_EMIT changed();
    Q_EMIT transcriptChanged();
}

QObject *RidirAravChatModel::notificationsObject() const
{
    return m_center;
}

void RidirAravChatModel::setNotificationsObject(QObject *center)
{
    // An object of another type becomes null, and focusComposer() then posts to the default
    // centre.
    m_center = qobject_cast<AppNotificationCenter *>(center);
    Q_EMIT modelChanged();
}

bool RidirAravChatModel::empty() const
{
    return !m_model || m_model->chatMessages().isEmpty();
}

bool RidirAravChatModel::historyLoading() const
{
    return m_model && m_model->chatHistoryLoading();
}

QVariantList RidirAravChatModel::starterCards()
{
    QVariantList cards;
    for (const VudavStarterCard &card : VudavStarterCard::all())
        cards.append(QVariantMap{ { QStringLiteral("id"), card.id },
                                  { QStringLiteral("icon"), card.icon },
                                  { QStringLiteral("title"), card.title },
                                  { QStringLiteral("detail"), card.detail },
                                  { QStringLiteral("prompt"), card.prompt },
                                  { QStringLiteral("accessibleName"), card.title + QStringLiteral(". ") + card.detail } });
    return cards;
}

QString RidirAravChatModel::starterBlockedReason() const
{
    return m_model ? VudavStarterCard::blockedReason(*m_model).value_or(QString()) : QString();
}

void RidirAravChatModel::focusComposer()
{
    (m_center ? *m_center : AppNotificationCenter::defaultCenter()).post(AppNotification::corvelFocusComposer);
}

// Writes over the composer at once only where nothing is lost. Otherwise the proposal waits in
// m_pending, with the chat and the draft it was made against, until confirmDraftReplacement() or
// keepDraft() settles it; a later proposal takes its place. A draft of spaces alone is not empty
// and is asked about too.
void RidirAravChatModel::requestDraftReplacement(const QString &text)
{
    if (!m_model)
        return;
    const QString current = m_model->composerDraft();
    // The same words, however their accents are encoded: a message pasted
    // from elsewhere may spell "é" as "e" and a combining accent.
    if (current.isEmpty() || text::canonicallyEqual(current, text)) {
        m_model->setComposerDraft(text);
        focusComposer();
        return;
    }
    m_pending = DraftReplacement{ m_model->activeChatID(), current, text };
    Q_EMIT changed();
}

void RidirAravChatModel::confirmDraftReplacement()
{
    if (!m_pending || !m_model)
        return;
    // Copied out and cleared before the draft is set, so whatever setComposerDraft() sets off
    // finds no question still open, and a second confirmation does nothing.
    const DraftReplacement proposal = *m_pending;
    m_pending.reset();
    // Only over the very draft the user was asked about, in the same chat.
    if (proposal.threadID == m_model->activeChatID() && text::canonicallyEqual(proposal.originalDraft, m_model->composerDraft())) {
        m_model->setComposerDraft(proposal.proposedDraft);
        focusComposer();
    } else {
        // Said rather than done: the draft the user was asked about is gone.
        m_chatError = QStringLiteral("Draft changed or chat switched; nothing was replaced.");
    }
    Q_EMIT changed();
}

void RidirAravChatModel::keepDraft()
{
    if (!m_pending)
        return;
    m_pending.reset();
    Q_EMIT changed();
}

// --- Transcript window and scroll following --------------------------------------------

QObject *RidirAravChatModel::messageWindow() const
{
    return m_window;
}

// Counts what the window filters out, so it must use the same limit: 120 messages under a limit of
// 50 leave 70 hidden, and 30 messages give -20, which is raised to 0.
int RidirAravChatModel::hiddenMessageCount() const
{
    const qsizetype count = m_model ? m_model->chatMessages().size() : 0;
    return int(std::max<qsizetype>(0, count - m_visibleMessageLimit));
}

QString RidirAravChatModel::showEarlierTitle() const
{
    const int hidden = hiddenMessageCount();
    if (hidden < 1)
        return QString();
    // The number is what the next step will show, not all that is hidden: with a page of 50, 70
    // hidden messages read "Show 50 earlier messages" and 20 read "Show 20 earlier messages". The
    // singular is for one hidden message.
    return QStringLiteral("Show %1 earlier message%2").arg(std::min(hidden, messagePage)).arg(hidden == 1 ? QString() : QStringLiteral("s"));
}

QString RidirAravChatModel::showEarlierTooltip() const
{
    return QStringLiteral("%1 earlier messages in this chat").arg(hiddenMessageCount());
}

void RidirAravChatModel::showEarlier()
{
    // This limit and the window's must change together: the hidden count is worked out from the
    // one, the rows shown from the other. A limit beyond the number of messages simply shows them
    // all.
    m_visibleMessageLimit += messagePage;
    m_window->setLimit(m_visibleMessageLimit);
    Q_EMIT transcriptChanged();
}

void RidirAravChatModel::viewportGeometry(double contentHeight, double contentY, double visibleHeight)
{
    // What lies under the visible part: a content height of 2000 seen from 1400 through a view of
    // 500 leaves 100 below. It is negative when the content is shorter than the view, which counts
    // as being at the bottom.
    const double belowView = contentHeight - contentY - visibleHeight;
    const bool atBottom = belowView < bottomTolerance;
    const bool resized = visibleHeight != m_lastVisibleHeight || contentHeight != m_lastContentHeight;
    m_lastVisibleHeight = visibleHeight;
    m_lastContentHeight = contentHeight;
    // A banner or a taller composer takes height from the transcript, and a
    // row laid out anew (a reply settling, a row measured once made) adds to
    // its content: the end it was following stays in view instead of sliding
    // under them. Even a few points count: the tolerance is for the person's
    // own scrolling, and a last line cut in half is no end in view.
    if (resized && belowView >= 1 && m_followingLatest && !m_userScrollActive)
        Q_EMIT scrollToEnd(false);
    if (atBottom == m_viewportAtBottom)
        return;
    m_viewportAtBottom = atBottom;
    // Only the person's own scrolling changes whether the end is followed. When a new row pushes
    // the end out of view, m_viewportAtBottom turns false but following stays on, so the view can
    // still catch up.
    if (m_userScrollActive)
        m_followingLatest = atBottom;
    Q_EMIT transcriptChanged();
}

void RidirAravChatModel::userScrollPhase(bool interacting)
{
    if (interacting) {
        m_userScrollActive = true;
        m_followingLatest = m_viewportAtBottom;
    } else {
        // An end without a beginning is ignored: it would otherwise set following from wherever
        // the view stands, and could switch it off although nobody had scrolled.
        if (!m_userScrollActive)
            return;
        m_userScrollActive = false;
        m_followingLatest = m_viewportAtBottom;
    }
    Q_EMIT transcriptChanged();
}

void RidirAravChatModel::jumpToLatest()
{
    // Scrolling alone would not be enough: with following still off, the next message would leave
    // the view behind again.
    m_followingLatest = true;
    Q_EMIT transcriptChanged();
    scrollToBottom(false, true);
}

// Does not change m_followingLatest: a caller that forces a scroll and wants the view to stay at
// the end must set that first, as the callers here do.
void RidirAravChatModel::scrollToBottom(bool animated, bool force)
{
    if (force || m_followingLatest)
        Q_EMIT scrollToEnd(animated);
}

void RidirAravChatModel::noteActiveChatChanged()
{
    // The signal may come with the same chat still active; going on would fold away earlier
    // messages the person had opened and pull the view to the end.
    if (!m_model || m_model->activeChatID() == m_lastChat)
        return;
    m_lastChat = m_model->activeChatID();
    m_visibleMessageLimit = messagePage;
    m_window->setLimit(m_visibleMessageLimit);
    m_followingLatest = true;
    Q_EMIT transcriptChanged();
    scrollToBottom(false, true);
}

void RidirAravChatModel::noteMessagesChanged()
{
    if (!m_model)
        return;
    const QList<ChatMessage> &messages = m_model->chatMessages();
    const MessageText lastText = messages.isEmpty() ? MessageText() : messages.constLast().text;
    const qsizetype count = messages.size();
    const bool countChanged = count != m_lastMessageCount;
    // While a reply is streamed the count stays the same and just the last row's text grows, so
    // the text is compared as well.
    const bool textChanged = !lastText.sameBytes(m_lastMessageText);
    // The person's own new message: what they sent, and the reply to come,
    // is where they look, however far up they had scrolled. It is known by
    // the newest of their rows, not the last row: the reply's live row may
    // be shown before the message it answers is stored ahead of it. A newest
    // own row that went (a rewind) leaves an older one newest, which is not
    // new.
    const auto newestOwn = std::find_if(messages.crbegin(), messages.crend(),
                                        [](const ChatMessage &m) { return m.role == ChatMessage::Role::User; });
    const std::optional<Uuid> newestOwnID =
            newestOwn == messages.crend() ? std::nullopt : std::optional(newestOwn->id);
    bool ownNewMessage = false;
    if (newestOwnID && newestOwnID != m_lastOwnMessageID) {
        const bool lastStillThere =
                m_lastOwnMessageID
                && std::any_of(messages.cbegin(), messages.cend(),
                               [&](const ChatMessage &m) { return m.id == *m_lastOwnMessageID; });
        // The first own message counts as new. With own rows 1 and 2 known, a newest 3 is new
        // because 2 is still in the list. After a switch to another chat the remembered id is
        // usually missing from its list, so that chat's older messages are not taken for something
        // just sent.
        ownNewMessage = !m_lastOwnMessageID || lastStillThere;
    }
    // All three are remembered before any branch returns, or the next signal would find the same
    // message new once more.
    m_lastOwnMessageID = newestOwnID;
    m_lastMessageCount = count;
    m_lastMessageText = lastText;
    // A person who is scrolling at this moment is not pulled away. If the end is already followed,
    // the ordinary path below does the scrolling.
    if (ownNewMessage && !m_followingLatest && !m_userScrollActive) {
        m_followingLatest = true;
        Q_EMIT transcriptChanged();
        scrollToBottom(true, true);
        return;
    }
    Q_EMIT transcriptChanged();
    // A row added or removed moves the view with animation, text growing in the last row without;
    // neither is forced, so a person reading further up stays where they are.
    if (countChanged)
        scrollToBottom(true, false);
    else if (textChanged)
        scrollToBottom(false, false);
}

// `last` is the caller's own member and is updated here. A fall in the count asks for a scroll as
// a rise does, since cards that go away also change where the end lies.
void RidirAravChatModel::noteCountChanged(qsizetype &last, qsizetype now)
{
    if (last == now)
        return;
    last = now;
    scrollToBottom(true, false);
}

void RidirAravChatModel::noteThoughtRowsChanged()
{
    // An agent reports a burst of tool steps in one read: told once a step,
    // the view would rebuild the card and reread every row hundreds of times
    // before it could draw again. The getters read the model, so only the
    // telling waits for the end of the burst.
    if (m_thoughtRowsPending)
        return;
    // Signals that arrive while this is set are dropped, as the queued call reads the state of the
    // model when it runs: 200 steps reported in one go lead to one changed().
    m_thoughtRowsPending = true;
    QMetaObject::invokeMethod(
            this,
            [this] {
                // Lowered before the work, so that a change reported while it runs queues another
                // call instead of being lost. The model is tested afresh, because it may have been
                // taken away since the call was queued.
                m_thoughtRowsPending = false;
                if (!m_model)
                    return;
                noteCountChanged(m_lastThoughtCount, m_model->liveTurnThoughtRows().size());
                noteLiveTurnChanged();
                Q_EMIT changed();
            },
            Qt::QueuedConnection);
}

void RidirAravChatModel::noteLiveTurnChanged()
{
    if (!m_model)
        return;
    const bool here = liveTurnIsHere() || awaitingHostHere();
    // Scrolls just at the moment a turn or a waiting send appears in this chat; repeated signals
    // during the turn do not scroll again.
    if (here != m_lastLiveHere) {
        m_lastLiveHere = here;
        if (here)
            scrollToBottom(true, false);
    }
    // The clock runs only while the pending row is shown: the first reported step replaces that
    // row and stops it. A running timer is not started again, because start() begins its interval
    // anew and frequent signals could put the tick off without end.
    const bool ticking = showPendingRow();
    if (ticking && !m_workingTick.isActive())
        m_workingTick.start();
    else if (!ticking)
        m_workingTick.stop();
    Q_EMIT workingLineChanged();
}

// Fractions are cut off: 59.9 seconds read "59s", 60 read "1m 0s" and 125 read "2m 5s". There are
// no hours, so 3725 seconds read "62m 5s". Under one second, or with a start later than `now`, the
// word stands alone.
QString RidirAravChatModel::workingLine(const std::optional<Date> &since, const Date &now)
{
    const QString word = QStringLiteral("Working\u2026");
    if (!since)
        return word;
    const double elapsed = now.secondsSince(*since);
    if (elapsed < 1)
        return word;
    const qint64 s = qint64(elapsed);
    if (s <= 59)
        return word + QStringLiteral(" %1s").arg(s);
    return word + QStringLiteral(" %1m %2s").arg(s / 60).arg(s % 60);
}

// --- The live turn -------------------------------------------------------------------

bool RidirAravChatModel::liveTurnIsHere() const
{
    if (!m_model || !m_model->liveTurnId())
        return false;
    const auto &origin = m_model->liveTurnOrigin();
    // A live turn that names no origin is taken to belong to the chat in view, so its progress is
    // shown rather than hidden.
    if (!origin)
        return true;
    const auto chat = m_model->activeChatID();
    return chat && *chat == origin->threadID;
}

// Unlike liveTurnIsHere() it does not ask for a live turn: an error can still be shown once its
// turn has ended, in the chat the turn came from.
bool RidirAravChatModel::liveTurnErrorIsHere() const
{
    if (!m_model)
        return false;
    const auto &origin = m_model->liveTurnOrigin();
    if (!origin)
        return true;
    const auto chat = m_model->activeChatID();
    return chat && *chat == origin->threadID;
}

QString RidirAravChatModel::awaitingHostLine(const QString &label)
{
    return QStringLiteral("Waiting for Muse to connect \u2014 ") + (label.isEmpty() ? QStringLiteral("your message") : label)
           + QStringLiteral(" goes as soon as it does.");
}

bool RidirAravChatModel::awaitingHostHere() const
{
    // The test for an empty value matters: two empty optionals compare equal, so with no active
    // chat and no waiting send the comparison below would be true.
    if (!m_model || !m_model->sendAwaitingHost())
        return false;
    return m_model->activeChatID() == m_model->sendAwaitingHost();
}

bool RidirAravChatModel::showPendingRow() const
{
    // liveTurnIsHere() is false without a model, so m_model is used only when it is set. The order
    // of the two tests must stay.
    return (liveTurnIsHere() && m_model->liveTurnThoughtRows().isEmpty()) || awaitingHostHere();
}

QString RidirAravChatModel::workingLineText() const
{
    if (!m_model)
        return workingLine(std::nullopt, Date());
    // A turn running here comes before a waiting send: its elapsed time is shown even if a message
    // is also waiting for the host.
    if (!liveTurnIsHere() && awaitingHostHere())
        return awaitingHostLine(m_model->sendAwaitingHostLabel());
    return workingLine(m_model->liveTurnStartedAt(), m_model->clock().now());
}

QString RidirAravChatModel::pendingRetryLine() const
{
    const auto &retry = m_model ? m_model->liveTurnRetry() : std::nullopt;
    return retry ? retry->line() : QString();
}

QString RidirAravChatModel::liveTurnErrorText() const
{
    return m_model && liveTurnErrorIsHere() ? m_model->liveTurnError().value_or(QString()) : QString();
}

QString RidirAravChatModel::chatNotice() const
{
    return m_model ? m_model->chatNotice().value_or(QString()) : QString();
}

bool RidirAravChatModel::showLiveActivity() const
{
    return liveTurnIsHere() && !m_model->liveTurnThoughtRows().isEmpty();
}

// An empty id stands for the live turn. An id that finds no message gives no rows and no duration,
// not an error.
QVariantMap RidirAravChatModel::activity(const QString &messageId, bool expanded) const
{
    if (!m_model)
        return {};
    const bool live = messageId.isEmpty();
    QList<ThoughtRow> rows;
    std::optional<qint64> duration;
    if (live) {
        rows = m_model->liveTurnThoughtRows();
    } else if (const ChatMessage *message = messageByID(messageId)) {
        std::tie(rows, duration) = m_model->turnActivity(*message);
    }
    const auto &retry = m_model->liveTurnRetry();
    // "total" counts all the steps while "rows" holds what shownRows() picked, so the view can
    // tell how many are folded away. The retry line belongs to the live turn and stays empty for a
    // stored message.
    return QVariantMap{
        { QStringLiteral("summary"), VudavTurnActivity::summary(rows, live, duration, m_model->clock().now()) },
        { QStringLiteral("rows"), VudavTurnActivity::rowData(VudavTurnActivity::shownRows(rows, live, expanded)) },
        { QStringLiteral("total"), int(rows.size()) },
        { QStringLiteral("live"), live },
        { QStringLiteral("retry"), live && retry ? retry->line() : QString() },
    };
}

QString RidirAravChatModel::planModeError() const
{
    return m_model ? m_model->planModeError().value_or(QString()) : QString();
}

} // namespace corvel
