// The chat's two boards: the agent's approval requests and its questions.
// Requests of the chat on screen are answered here as cards; those waiting
// in other chats are rows that open their chat.

#include "ui/task/RidirAravChatModel.h"

#include "core/command/ShortcutText.h"
#include "core/command/VudavCommandText.h"
#include "core/conversation/ConversationStore.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"
#include "ui/task/UserInputCardModel.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <qcoro/qcorotask.h>

namespace corvel {

namespace {

// The keys of the keyed card; the same keys the workspace's Allow and Deny
// commands carry.
const Shortcut boardAllowShortcut{ QStringLiteral("a"), Shortcut::shift | Shortcut::command };
// The hints, the cards and their key sequences are all built from these two constants, so a key
// changed here changes in each of them. The workspace's commands must be changed along with it to
// stay the same.
const Shortcut boardDenyShortcut{ QStringLiteral("d"), Shortcut::shift | Shortcut::command };

// Knows four raw modes and gives an empty string for others. approvalModeLabel relies on that and
// shows such a mode as the default policy, not as a raw word.
QString boardModeName(const QString &raw)
{
    if (raw == QLatin1String("allowAll"))
        return QStringLiteral("Allow all");
    if (raw == QLatin1String("promptUnmatched"))
        return QStringLiteral("Ask first");
    if (raw == QLatin1String("onRequest"))
        return QStringLiteral("On request");
    if (raw == QLatin1String("denyUnmatched"))
        return QStringLiteral("Deny");
    return QString();
}

} // namespace

// --- Approval board ----------------------------------------------------------------------

bool RidirAravChatModel::approvalBoardVisible() const
{
    // Looks at the pending requests of all chats, so the board also appears when the chat on
    // screen has none and there are just rows for other chats.
    return m_model && !m_model->pendingApprovals().isEmpty();
}

// Goes from the most certain wording to the least: shell command, network access, the agent's own
// summary, and last the tool's name. The first two use fixed sentences, so none of the request's
// text enters those headlines.
QString RidirAravChatModel::approvalTitle(const ApprovalRequest &request)
{
    if (request.subjectKind && *request.subjectKind == QLatin1String("shell"))
        return QStringLiteral("Muse wants to run a command");
    if (request.isNetworkRequest())
        return QStringLiteral("Muse requests network access");
    if (request.subjectSummary && !request.subjectSummary->isEmpty()) {
        // The agent's words go into a headline, so nothing in them may hide
        // or break a line there.
        const QString shown = VudavCommandText::visible(*request.subjectSummary);
        // Measured in graphemes on the summary as it came, so a letter with its accents counts
        // once. A summary of 59 still becomes the headline; one of 60 gives way to the tool's
        // name, and with no name either the sentence ends in "act".
        if (text::graphemeCount(*request.subjectSummary) <= 59)
            return QStringLiteral("Muse wants to ") + shown;
    }
    return QStringLiteral("Muse wants to ") + VudavCommandText::visibleName(request.toolName.value_or(QStringLiteral("act")));
}

QString RidirAravChatModel::approvalModeLabel(const CorvelModel &model, const std::optional<TaskIdentity> &origin)
{
    if (!origin)
        return QStringLiteral("chat unknown");
    const ResolvedPref mode = model.resolvedApprovalModeDetail(origin->threadID, origin->projectID);
    // A mode that is missing and a mode with no name here both leave this empty, and share the
    // label "default policy".
    const QString name = mode.raw ? boardModeName(*mode.raw) : QString();
    if (name.isEmpty())
        return QStringLiteral("default policy");
    // Say where the mode comes from: a project's or the global setting is
    // not this chat's own.
    switch (mode.scope) {
    case PrefScope::chat: return QStringLiteral("this chat: ") + name;
    case PrefScope::project: return QStringLiteral("this project: ") + name;
    case PrefScope::global: return QStringLiteral("all chats: ") + name;
    case PrefScope::host: break;
    }
    // Reached when the mode comes from the host, which is neither the chat's, the project's nor
    // the global setting.
    return QStringLiteral("default policy");
}

// The range stops at 9 because pickApproval takes a single digit: with 12 requests the hint still
// reads 1 to 9, and the rest cannot be picked by number.
QString RidirAravChatModel::approvalPickHint(int count)
{
    // The first arg call fills %1 with the number. The call with two strings then fills the lowest
    // markers left, %2 and %3, in one pass, so a shortcut's text is not searched for markers
    // again.
    return QStringLiteral("Press 1\u2026%1 to choose, then %2 to allow or %3 to deny.")
            .arg(std::min(count, 9))
            .arg(displayShortcut(boardAllowShortcut), displayShortcut(boardDenyShortcut));
}

// The same hint for screen readers, with the keys spelled out by spokenShortcut. Its limit of 9
// has to stay equal to the one in approvalPickHint.
QString RidirAravChatModel::approvalPickHintSpoken(int count)
{
    return QStringLiteral("Press one through %1 to choose an approval, then %2 to allow or %3 to deny.")
            .arg(std::min(count, 9))
            .arg(spokenShortcut(boardAllowShortcut), spokenShortcut(boardDenyShortcut));
}

// Gathers the requests of other chats into one entry per chat, in the order in which each chat
// first appears. Requests from chats A, B and A give A with 2 and B with 1. A request whose origin
// is unknown enters no group, since there would be no chat to open.
QList<RidirAravChatModel::ForeignApprovalGroup> RidirAravChatModel::foreignApprovalGroups(const CorvelModel &model)
{
    QList<ForeignApprovalGroup> groups;
    for (const ApprovalRequest &request : model.pendingApprovals()) {
        const auto origin = model.approvalOrigin(request);
        if (!origin || model.approvalOriginIsLocal(origin))
            continue;
        // Groups are matched by thread alone; the project in the group is the one of its first
        // request.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const ForeignApprovalGroup &g) { return g.origin.threadID == origin->threadID; });
        if (it != groups.end())
            ++it->count;
        else
            groups.append({ *origin, 1 });
    }
    return groups;
}

// Builds the place from whatever can be found. An unknown project becomes "another project", and
// the chat's title follows after an arrow when the store has that thread. Both kinds of foreign
// rows, approvals and questions, use it.
QString RidirAravChatModel::approvalPlace(const CorvelModel &model, const TaskIdentity &origin)
{
    QString place = QStringLiteral("another project");
    for (const ProjectRecord &p : model.projects())
        if (p.id == origin.projectID) {
            place = p.displayName;
            break;
        }
    if (model.conversationStore())
        if (const auto thread = model.conversationStore()->thread(origin.threadID))
            place += QStringLiteral(" \u203A ") + thread->title;
    return place;
}

// Flattens one request into the map its card is drawn from. It reads m_model without a check, so
// the caller must have made sure of it, as approvalCards does. The position counts from 0 among
// the count local requests.
QVariantMap RidirAravChatModel::approvalCardData(const ApprovalRequest &request, int position, int count,
                                                 const std::optional<QString> &keyedID) const
{
    const bool network = request.isNetworkRequest();
    const auto destination = request.networkDestination();
    // Where the request goes and the scope a rule would allow are the host's
    // words: a right-to-left override or a line break would show another place.
    const QString shownDestination = destination ? VudavCommandText::visibleName(*destination) : QString();
    // Two separate facts: revealed says the full command was shown, unlocked is the model's
    // verdict on whether allowing is possible. The buttons follow unlocked, and the folding of the
    // command follows revealed.
    const bool revealed = m_model->revealedApprovalIds().contains(request.approvalId);
    const bool unlocked = m_model->approvalAllowUnlocked(request);
    const bool keyed = keyedID && *keyedID == request.approvalId;
    // 0 stands for no number. A single card needs none; with two or more, position 0 becomes 1, in
    // line with the digits the pick hint asks for.
    const int index = count >= 2 ? position + 1 : 0;
    const QString title = approvalTitle(request);

    // The command preview: a request's command, and also a network request's
    // long summary, which would otherwise stay locked with nothing to reveal.
    const bool commandPreview = request.subjectSummary
            && (!network || (destination && VudavCommandText::needsExpansion(*request.subjectSummary)));
    // Empty when the request has no summary. The values built from it go into the map even without
    // a preview, so the card has to look at commandPreview before it shows them.
    const QString command = request.subjectSummary.value_or(QString());
    const bool expands = commandPreview && VudavCommandText::needsExpansion(command);
    const int lines = VudavCommandText::lineCount(command);

    QString accessible = QStringLiteral("Approval needed: ") + title;
    // A screen reader hears a missing destination named as such, so the reason why the request
    // cannot be allowed is not left to the visible card.
    if (network)
        accessible += QStringLiteral(", destination: ") + (destination ? shownDestination : QStringLiteral("not provided"));
    if (index > 0) {
        accessible += QStringLiteral(", number %1").arg(index);
        if (keyed)
            accessible += QStringLiteral(", selected");
    }

    QVariantList choices;
    QStringList ruleLines;
    // Builds the buttons in the order in which the request lists its choices. That order is kept,
    // and the style, key and tooltip are worked out for each choice on its own.
    for (const ApprovalChoice &choice : request.choices) {
        const bool denial = choice.isDenial();
        // Tells a one-time approval from a lasting one by the decision alone. Other allowing
        // choices are drawn as secondary and get no key, so a lasting rule takes a deliberate
        // press of its button.
        const bool allowOnce = choice.decision == QLatin1String("approved");
        std::optional<Shortcut> shortcut;
        if (keyed && denial)
            shortcut = boardDenyShortcut;
        else if (keyed && allowOnce)
            shortcut = boardAllowShortcut;
        // The rule's scope passes through visibleName before it reaches the tooltip, the spoken
        // name or the rule lines, so all three show the same cleaned text.
        const std::optional<QString> rulePreview =
                choice.rulePreview ? std::optional(VudavCommandText::visibleName(*choice.rulePreview)) : std::nullopt;
        QString tooltip = rulePreview.value_or(choice.label);
        // Denying is possible at any time, so only the other choices explain a lock. Without a
        // network destination the fix is not in the user's hands, and the text says what is
        // missing; otherwise it names the step that unlocks the button.
        if (!denial && !unlocked)
            tooltip = network && !destination ? QStringLiteral("Muse did not provide a network destination")
                                              : QStringLiteral("Show the full command first");
        QString name = choice.label;
        if (shortcut)
            name += QStringLiteral(", ") + spokenShortcut(*shortcut);
        else if (rulePreview)
            name += QStringLiteral(", scope: ") + *rulePreview;
        choices.append(QVariantMap{
                { QStringLiteral("choiceId"), choice.choiceId },
                { QStringLiteral("label"), choice.label },
                { QStringLiteral("kind"),
                  denial ? QStringLiteral("dangerGhost") : allowOnce ? QStringLiteral("primary") : QStringLiteral("secondary") },
                { QStringLiteral("enabled"), denial || unlocked },
                { QStringLiteral("tooltip"), tooltip },
                { QStringLiteral("accessibleName"), name },
                { QStringLiteral("keyHint"), shortcut ? displayShortcut(*shortcut) : QString() },
                { QStringLiteral("sequence"), shortcut ? keySequence(*shortcut) : QString() },
        });
        // For network requests the scope of each allowing choice is also written out on the card,
        // since a tooltip is seen only on hovering.
        if (network && !denial && rulePreview)
            ruleLines << choice.label + QStringLiteral(": ") + *rulePreview;
    }

    // What the two keys decide on the keyed card, by the same rule as the
    // workspace's Allow and Deny commands: the allow-once choice once the
    // request may be allowed, and the first denial. Empty: the key does nothing.
    const auto allowOnce = request.oneShotApprovalChoice();
    const auto denial = request.denialChoice();
    const QString allowKeyChoice = keyed && unlocked && allowOnce ? allowOnce->choiceId : QString();
    const QString denyKeyChoice = keyed && denial ? denial->choiceId : QString();

    // The entries are looked up by name, so a renamed key is not caught by the compiler.
    // "outlined" needs both the key focus and a number: a lone card answers to the keys but gets
    // no outline, as there is nothing to tell it from. The tool's name is filled in only when
    // there is neither a summary nor a network request to show.
    return QVariantMap{
        { QStringLiteral("approvalId"), request.approvalId },
        { QStringLiteral("allowKeyChoice"), allowKeyChoice },
        { QStringLiteral("denyKeyChoice"), denyKeyChoice },
        { QStringLiteral("allowKeys"), keySequence(boardAllowShortcut) },
        { QStringLiteral("denyKeys"), keySequence(boardDenyShortcut) },
        { QStringLiteral("title"), title },
        { QStringLiteral("modeLine"), QStringLiteral("Approval \u00B7 ") + approvalModeLabel(*m_model, m_model->approvalOrigin(request)) },
        { QStringLiteral("index"), index },
        { QStringLiteral("keyed"), keyed },
        { QStringLiteral("outlined"), keyed && index > 0 },
        { QStringLiteral("network"), network },
        { QStringLiteral("destinationText"),
          QStringLiteral("Destination: ")
                  + (destination ? shownDestination : QStringLiteral("Not provided by Muse \u2014 approval unavailable")) },
        { QStringLiteral("destinationKnown"), destination.has_value() },
        { QStringLiteral("commandPreview"), commandPreview },
        { QStringLiteral("visibleCommand"), VudavCommandText::visible(command) },
        { QStringLiteral("hiddenCharacters"), commandPreview && VudavCommandText::hasHiddenCharacters(command) },
        { QStringLiteral("needsExpansion"), expands },
        { QStringLiteral("expandTitle"),
          QStringLiteral("Show full command (%1 line%2)").arg(lines).arg(lines == 1 ? QString() : QStringLiteral("s")) },
        { QStringLiteral("revealed"), revealed },
        // A request replaced under its card loses its reveal: its new command
        // comes folded, so that showing it is what reveals it.
        { QStringLiteral("expanded"), expands && revealed && m_expandedApprovalIds.contains(request.approvalId) },
        { QStringLiteral("toolName"), !request.subjectSummary && !network ? request.toolName.value_or(QString()) : QString() },
        { QStringLiteral("deciding"), m_model->decidingApprovalIds().contains(request.approvalId) },
        { QStringLiteral("unlocked"), unlocked },
        { QStringLiteral("choices"), choices },
        { QStringLiteral("ruleLines"), ruleLines },
        { QStringLiteral("accessibleName"), accessible },
    };
}

// Builds the cards anew on each call, so state that must outlast a rebuild lives in the model or
// in m_expandedApprovalIds.
QVariantList RidirAravChatModel::approvalCards() const
{
    QVariantList cards;
    if (!m_model)
        return cards;
    const QList<ApprovalRequest> local = m_model->localPendingApprovals();
    const auto target = m_model->keyboardApprovalTarget();
    // The focused card is recognised by its request's ID and not by its position, so it stays
    // right when requests before it come or go. With no target, no card carries the keys.
    const std::optional<QString> keyedID = target ? std::optional(target->approvalId) : std::nullopt;
    for (qsizetype i = 0; i < local.size(); ++i)
        cards.append(approvalCardData(local.at(i), int(i), int(local.size()), keyedID));
    return cards;
}

QString RidirAravChatModel::approvalPickHintText() const
{
    const qsizetype n = m_model ? m_model->localPendingApprovals().size() : 0;
    // With fewer than two local requests there is nothing to pick, and the empty text stands for
    // no hint. A missing model counts as no requests.
    return n >= 2 ? approvalPickHint(int(n)) : QString();
}

QString RidirAravChatModel::approvalPickHintSpokenText() const
{
    const qsizetype n = m_model ? m_model->localPendingApprovals().size() : 0;
    return n >= 2 ? approvalPickHintSpoken(int(n)) : QString();
}

// One row for each other chat, not for each request. The threadID goes out as text and comes back
// through openOrigin when the row is pressed.
QVariantList RidirAravChatModel::foreignApprovalRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const ForeignApprovalGroup &group : foreignApprovalGroups(*m_model)) {
        const QString place = approvalPlace(*m_model, group.origin);
        // The number is heard in the accessible name, as in "3 approvals waiting in ...", while
        // the visible text leaves it to the separate count entry.
        const QString count = group.count == 1 ? QStringLiteral("Approval") : QStringLiteral("%1 approvals").arg(group.count);
        rows.append(QVariantMap{ { QStringLiteral("threadID"), group.origin.threadID.text() },
                                 { QStringLiteral("count"), group.count },
                                 { QStringLiteral("text"), QStringLiteral("Waiting in ") + place },
                                 { QStringLiteral("accessibleName"), count + QStringLiteral(" waiting in ") + place } });
    }
    return rows;
}

QString RidirAravChatModel::approvalErrorText() const
{
    return m_model ? m_model->approvalError().value_or(QString()) : QString();
}

void RidirAravChatModel::decideApproval(const QString &approvalId, const QString &choiceId)
{
    // The model keeps the decision single: a second click while this one is
    // on its way sends nothing.
    if (m_model)
        m_model->startViewWork(m_model->decideApproval(approvalId, choiceId));
}

// Marks the request as revealed and leaves the folding alone. setApprovalExpanded does both when
// it opens a command.
void RidirAravChatModel::revealApproval(const QString &approvalId)
{
    if (m_model)
        m_model->setApprovalRevealed(approvalId, true);
}

void RidirAravChatModel::setApprovalExpanded(const QString &approvalId, bool expanded)
{
    // Kept here, not in the card: revealing a request rebuilds every card.
    // Showing the command in full is what reveals it.
    const bool changedNow = expanded ? !m_expandedApprovalIds.contains(approvalId) : m_expandedApprovalIds.remove(approvalId);
    // Stored before the model is told, because the reveal rebuilds the cards and they read this
    // set: the other way round they could be built still folded. Whether anything changes was
    // worked out above, while the set still had its old content.
    if (expanded)
        m_expandedApprovalIds.insert(approvalId);
    // Folding a command again does not take the reveal back, so a request that was unlocked by
    // reading it stays so.
    if (expanded && m_model)
        m_model->setApprovalRevealed(approvalId, true);
    if (changedNow)
        Q_EMIT changed();
}

// Takes the digit as pressed, counted from 1. Anything outside 1 to 9, or a missing model, gives
// false without moving the focus; otherwise the answer is the model's.
bool RidirAravChatModel::pickApproval(int digit)
{
    if (!m_model || digit < 1 || digit > 9)
        return false;
    return m_model->focusApproval(digit);
}

void RidirAravChatModel::normalizeApprovalFocus()
{
    if (m_model)
        m_model->normalizeApprovalFocus();
}

// Finds the full identity behind a row's text by searching what is still pending, approvals first
// and then questions. If the last request of that chat was answered before the press arrives, the
// result is empty and openOrigin does nothing.
std::optional<TaskIdentity> RidirAravChatModel::originForThread(const QString &threadID) const
{
    if (!m_model)
        return std::nullopt;
    for (const ApprovalRequest &request : m_model->pendingApprovals())
        if (const auto origin = m_model->approvalOrigin(request); origin && origin->threadID.text() == threadID)
            return origin;
    for (const UserInputPrompt &prompt : m_model->pendingUserInputs())
        if (const auto origin = m_model->userInputOrigin(prompt); origin && origin->threadID.text() == threadID)
            return origin;
    return std::nullopt;
}

void RidirAravChatModel::openOrigin(const QString &threadID)
{
    if (const auto origin = originForThread(threadID))
        openOriginIdentity(*origin);
}

void RidirAravChatModel::openOriginIdentity(TaskIdentity origin)
{
    // Opening a chat can outlast this object, so the coroutine holds guarded pointers, which turn
    // null when their object is destroyed.
    QPointer<RidirAravChatModel> self(this);
    QPointer<CorvelModel> model(m_model);
    // Captures nothing and takes its values as parameters by value: parameters are copied into the
    // coroutine's frame, while captures would be gone with the lambda when this function returns.
    auto opening = [](QPointer<RidirAravChatModel> self, QPointer<CorvelModel> model, TaskIdentity origin) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            QCoro::Task<void> open = model->openTaskWorkspace(origin.projectID, origin.threadID, CommandOrigin::Sidebar);
            co_await std::move(open);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure is reported only while this object still exists; otherwise there is no view
        // left to show it. Success needs no signal here, since nothing in this object changed.
        if (failure && self) {
            self->m_chatError = QStringLiteral("Could not open the chat: ") + VudavUserMessage::describe(failure);
            Q_EMIT self->changed();
        }
    };
    if (model) {
        model->startViewWork(opening(self, model, origin));
    }
}

// --- Chat actions ----------------------------------------------------------------------

void RidirAravChatModel::retryLatest()
{
    // The send may wait seconds for the agent host to come back first: a
    // second press meanwhile would store and send the request once more.
    if (!m_model || m_retrying)
        return;
    const QList<ChatMessage> &messages = m_model->chatMessages();
    // Searches from the end, so the agent's replies after the request are passed over: in user,
    // agent, user, agent it finds the third message.
    const auto last = std::find_if(messages.rbegin(), messages.rend(),
                                   [](const ChatMessage &m) { return m.role == ChatMessage::Role::User; });
    // Leaves before the flag below is set. Set without a send to clear it, the flag would block
    // each later retry.
    if (last == messages.rend())
        return;
    m_chatError.reset();
    // Set before the work starts, so that a second press finds it, and announced at once so that
    // the view can show it. The coroutine clears it after both success and failure.
    m_retrying = true;
    Q_EMIT changed();
    // The text is handed over by value, because the message list may change while the send is
    // waiting.
    auto retrying = [](QPointer<RidirAravChatModel> self, QPointer<CorvelModel> model, QString text) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            ChatSendOptions options;
            options.origin = CommandOrigin::Composer;
            options.parseSlash = true;
            // The request goes again as it was; files waiting in the
            // composer are for the message being written there.
            options.attachments = QList<QUrl>();
            QCoro::Task<QString> sending = model->sendChat(text, std::move(options));
            co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        // Nothing of this object may be touched after the wait until this check has passed.
        if (!self)
            co_return;
        // Cleared before the signal, so that a view reading the state on changed() already finds
        // the retry ended, together with its error if there was one.
        self->m_retrying = false;
        if (failure)
            self->m_chatError = QStringLiteral("Retry refused: ") + VudavUserMessage::describe(failure);
        Q_EMIT self->changed();
    };
    // The notes under a request that took files or staged secrets tell of
    // that turn: sent again they would claim, to the agent and in the new
    // row, files and values this turn does not carry. What is staged now
    // goes, and is noted, anew.
    m_model->startViewWork(retrying(QPointer(this), m_model, CorvelModel::typedRequest(last->text.toString())));
}

void RidirAravChatModel::copyTranscript()
{
    if (!m_model || !m_model->activeChatID())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        // Reached only with an active chat, so a press without one leaves the clipboard's content
        // as it was.
        clipboard->clear();
        clipboard->setText(m_model->chatTranscriptText(*m_model->activeChatID()));
    }
}

// --- User-input board ----------------------------------------------------------------

bool RidirAravChatModel::userInputBoardVisible() const
{
    // Like the approval board, this counts the prompts of all chats, so it can be visible with
    // rows alone.
    return m_model && !m_model->pendingUserInputs().isEmpty();
}

// Unlike the approval cards, these are kept between calls in m_userInputCards, which is handed on
// for updating. The method is const for its readers, and the cast passes this object on as one
// that may be changed.
QVariantList RidirAravChatModel::userInputCards() const
{
    if (!m_model)
        return {};
    // Cards of prompts that went go with them; a prompt waiting in another
    // chat keeps its card, hidden, for when that chat is back on screen.
    return UserInputCardModel::cardsFor(m_model, m_model->localPendingUserInputs(), m_userInputCards,
                                        const_cast<RidirAravChatModel *>(this));
}

// One row for each prompt, with no grouping by chat: two questions waiting in the same chat give
// two rows with the same threadID, told apart by userInputId. Prompts of the chat on screen are
// left out, as they have cards.
QVariantList RidirAravChatModel::foreignUserInputRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const UserInputPrompt &prompt : m_model->pendingUserInputs()) {
        const auto origin = m_model->userInputOrigin(prompt);
        if (!origin || m_model->userInputIsLocal(prompt))
            continue;
        rows.append(QVariantMap{ { QStringLiteral("userInputId"), prompt.userInputId },
                                 { QStringLiteral("threadID"), origin->threadID.text() },
                                 { QStringLiteral("text"),
                                   QStringLiteral("Input needed in ") + approvalPlace(*m_model, *origin) } });
    }
    return rows;
}

// The error belongs beside a card, so it is held back while the chat on screen has no prompt, even
// if the model still has one stored.
QString RidirAravChatModel::userInputErrorText() const
{
    if (!m_model || m_model->localPendingUserInputs().isEmpty())
        return QString();
    return m_model->userInputError().value_or(QString());
}

} // namespace corvel
