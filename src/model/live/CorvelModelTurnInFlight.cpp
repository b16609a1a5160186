// Interrupted turns: the mark a running turn leaves in the preferences, the
// note a quit leaves in its chat, the next launch's account of a turn cut off
// because Corvel stopped under it, and the end of a chat's interruptions once
// a turn of it goes through.

#include "model/CorvelModel.h"

#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"

namespace corvel {

namespace {

const QString kTurnInFlightKey = QStringLiteral("corvel.liveTurnInFlight");
const QString kChatSave = QStringLiteral("Chat history save");

} // namespace

void CorvelModel::markTurnInFlight()
{
    const auto &origin = liveTurnOrigin();
    if (!liveTurnId() || !origin) {
        m_preferences->remove(kTurnInFlightKey);
        return;
    }
    // Only what the next launch needs to place the turn and name it; the
    // label is redacted now, while the secrets can be read, and left out
    // when they cannot.
    const QString label = redactedLiveTurnLabel().value_or(QString());
    m_preferences->setValue(kTurnInFlightKey, Json{ { "project", origin->projectID.text().toStdString() },
                                                    { "thread", origin->threadID.text().toStdString() },
                                                    { "label", label.toStdString() } });
}

void CorvelModel::takeTurnCutByLastStop()
{
    if (const auto mark = m_preferences->value(kTurnInFlightKey); mark && mark->is_object())
        setTurnCutByLastStop(QString::fromStdString(mark->dump()));
}

void CorvelModel::settleTurnForQuit()
{
    const auto turn = liveTurnId();
    if (!turn) {
        // A message the host has not taken up yet: once the host is gone its
        // start fails, and that would read as a send that went wrong.
        const auto &starting = liveTurnStartingContext();
        if (liveTurnStarting() && starting) {
            setLiveTurnStartEndedByQuit(liveTurnStartSerial());
            if (starting->threadID)
                postChatNote(*starting->threadID, quitDuringTurnText);
        }
        return;
    }
    const std::optional<TaskIdentity> origin = liveTurnOrigin();
    const std::optional<Date> startedAt = liveTurnStartedAt();
    const std::optional<Uuid> firstReply = firstLiveReplyMessage();
    // An approved plan's execution turn keeps its receipt without an
    // outcome: how it ended is not known here, and the next launch says so
    // and holds the task for the person to inspect.
    flushPendingLiveRows();
    // Whatever the host still says about this turn is not taken up again.
    setLastFeedLostTurnId(*turn);
    setLiveTurnId(std::nullopt);
    forgetLiveReplies();
    finishThoughtTurn(*turn, ThoughtRow::Outcome::interrupted, QStringLiteral("Corvel quit"));
    resumeLiveWaiters(*turn, QString());
    // The person chose to quit: the chat says what became of the turn, and
    // nothing is raised for their attention.
    if (origin) {
        closeUnsettledTurnInChat(*turn, origin->threadID, quitDuringTurnText, firstReply, startedAt);
    }
    setLiveTurnOrigin(std::nullopt);
    setLiveTurnRequest(QString());
}

void CorvelModel::recoverTurnCutByLastStop()
{
    // Both the history and the attention ledger must be read first: a note
    // appended to a history still loading would be lost, and an item added
    // to a ledger not yet read would be saved over the ledger on disk.
    if (!turnCutByLastStop() || chatHistoryLoading() || !attentionLedgerRead())
        return;
    const Json mark = Json::parse(turnCutByLastStop()->toStdString(), nullptr, false);
    setTurnCutByLastStop(std::nullopt);
    // The mark on disk is this launch's from now on, or nobody's.
    if (!liveTurnId())
        m_preferences->remove(kTurnInFlightKey);
    if (!mark.is_object())
        return;
    // Another version of Corvel may have left the mark: a field that is not
    // text counts as missing, rather than failing the launch.
    const auto text = [&mark](const char *key) {
        const auto it = mark.find(key);
        return it != mark.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const auto project = Uuid::parse(text("project"));
    const auto thread = Uuid::parse(text("thread"));
    if (!project || !thread)
        return;
    const auto stored = m_stores.conversationStore->thread(*thread);
    if (!stored || stored->projectID != project->text())
        return;
    postChatNote(*thread, cutByStopText);
    QString label = text("label");
    if (label.isEmpty())
        label = shortTurnLabel(QString());
    appendAttentionItem(AttentionItem{ Uuid::create(), AttentionItem::Kind::InterruptedWork, *project, *thread,
                                       std::nullopt, QStringLiteral("Turn interrupted (Corvel stopped): ") + label },
                        false);
}

void CorvelModel::postChatNote(const Uuid &threadID, const QString &text)
{
    persist(kChatSave, [&] {
        m_stores.conversationStore->appendToThread(threadID, ChatMessage::Role::Assistant, text, offlineAuthor);
    });
    if (activeChatID() == threadID)
        refreshChat();
}

void CorvelModel::retireInterruptedWorkOf(const Uuid &threadID)
{
    const auto ofThisChat = [&](const AttentionItem &item) {
        return item.kind == AttentionItem::Kind::InterruptedWork && item.threadID == threadID;
    };
    const AttentionItemList &ledger = attentionLedger();
    if (std::none_of(ledger.cbegin(), ledger.cend(), ofThisChat))
        return;
    modifyAttentionLedger([&](AttentionItemList &items) { items.removeIf(ofThisChat); });
    saveAttentionLedger();
}

} // namespace corvel
