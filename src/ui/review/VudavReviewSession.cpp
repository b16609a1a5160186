/*
 * Ties the state of one review to the project, snapshot and chat it began under.
 * VudavReviewIdentity::of reads that identity from the model, and
 * VudavReviewSessionStore::reconcile compares it with the current session: a match keeps the
 * session, any difference retires it and installs a fresh one. Work that waited can call matches
 * on the session it holds, which fails once the session is retired. Setters store first and signal
 * afterwards, so a handler reads the new value.
 */
#include "ui/review/VudavReviewSession.h"

#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"

namespace corvel {

// Reads all six fields with no early return, so an observing caller is registered for each of
// them. Without a snapshot the id stays empty while its generation is still filled in. Going from
// chat A to B and back to A gives an unequal identity if the generation moved, even though the ids
// agree.
VudavReviewIdentity VudavReviewIdentity::of(const CorvelModel &model)
{
    VudavReviewIdentity identity;
    identity.projectID = model.selectedID();
    identity.projectGeneration = model.projectSelectionGeneration();
    if (const auto snapshot = model.currentSnapshot())
        identity.snapshotID = snapshot->id;
    identity.snapshotGeneration = model.snapshotSelectionGeneration();
    identity.chatID = model.activeChatID();
    identity.chatGeneration = model.chatSelectionGeneration();
    return identity;
}

QString VudavSendState::raw() const
{
    switch (kind) {
    case Kind::idle: return QStringLiteral("idle");
    case Kind::sending: return QStringLiteral("sending");
    case Kind::sent: return QStringLiteral("sent");
    case Kind::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

VudavReviewSession::VudavReviewSession(QObject *parent) : QObject(parent) { }

VudavReviewSession::VudavReviewSession(const VudavReviewIdentity &identity, QObject *parent)
    : QObject(parent), m_identity(identity)
{
}

bool VudavReviewSession::matches(const VudavReviewIdentity &identity) const
{
    return m_isActive && m_identity == identity;
}

bool VudavReviewSession::bindFirstChat(const Uuid &chat, quint64 generation)
{
    if (!m_isActive || m_identity.chatID)
        return false;
    // The identity changes in place so that a later reconcile with the model's new chat and
    // generation still matches. Otherwise the review's own first message would count as a switch
    // and cost the reviewer this session's state.
    m_identity.chatID = chat;
    m_identity.chatGeneration = generation;
    Q_EMIT chatChanged();
    return true;
}

std::optional<QString> VudavReviewSession::ensureChat(CorvelModel &model)
{
    if (chatID())
        return std::nullopt;
    Uuid chat;
    try {
        chat = model.ensureActiveChatForSend();
    } catch (...) {
        return QStringLiteral("Couldn't start a chat: ") + VudavUserMessage::describe(std::current_exception());
    }
    model.refreshChat();
    // The chat just made must still be the active one before it is adopted; the comparison comes
    // first, so a different chat is never bound. A session retired in the meantime ends here too,
    // because bindFirstChat refuses it.
    if (model.activeChatID() != chat || !bindFirstChat(chat, model.chatSelectionGeneration()))
        return QStringLiteral("The chat changed before this request was sent.");
    return std::nullopt;
}

bool VudavReviewSession::beginRequest()
{
    if (!m_isActive || m_requestState.kind == VudavSendState::Kind::sending)
        return false;
    // The empty message also drops the sentence of an earlier failure, so a retry goes from failed
    // with text to sending with none.
    setRequestState({ VudavSendState::Kind::sending, {} });
    return true;
}

void VudavReviewSession::retire()
{
    if (!m_isActive)
        return;
    m_isActive = false;
    Q_EMIT isActiveChanged();
}

// One setter shape for every observed field: store, and notify only when the
// value really changed.
#define CORVEL_REVIEW_SESSION_SETTER(Name, Type, member, signal)                                                     \
    void VudavReviewSession::set##Name(Type value)                                                                    \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }

// Send states compare by kind and message: failing twice with the same sentence signals once,
// failing with a different sentence signals again.
CORVEL_REVIEW_SESSION_SETTER(ShowCompactActions, bool, m_showCompactActions, showCompactActionsChanged)
CORVEL_REVIEW_SESSION_SETTER(ApprovalWorking, bool, m_approvalWorking, approvalWorkingChanged)
CORVEL_REVIEW_SESSION_SETTER(RequestingChanges, bool, m_requestingChanges, requestingChangesChanged)
CORVEL_REVIEW_SESSION_SETTER(ChangeNote, const QString &, m_changeNote, changeNoteChanged)
CORVEL_REVIEW_SESSION_SETTER(RequestState, const VudavSendState &, m_requestState, requestStateChanged)
CORVEL_REVIEW_SESSION_SETTER(PartialScan, const std::optional<VudavPartialScan> &, m_partialScan, partialScanChanged)
CORVEL_REVIEW_SESSION_SETTER(Acknowledged, const std::optional<VudavAcknowledgement> &, m_acknowledged,
                             acknowledgedChanged)
CORVEL_REVIEW_SESSION_SETTER(VerificationWorking, bool, m_verificationWorking, verificationWorkingChanged)
CORVEL_REVIEW_SESSION_SETTER(AskState, const VudavSendState &, m_askState, askStateChanged)
CORVEL_REVIEW_SESSION_SETTER(ShipWorking, bool, m_shipWorking, shipWorkingChanged)

#undef CORVEL_REVIEW_SESSION_SETTER

VudavReviewSessionStore::VudavReviewSessionStore(QObject *parent)
    : QObject(parent), m_session(new VudavReviewSession(this))
{
}

namespace {

// Counts only work that is still running. An open change note or compact sheet does not keep a
// retired session alive.
bool reviewSessionBusy(const VudavReviewSession &session)
{
    return session.approvalWorking() || session.verificationWorking() || session.shipWorking()
           || session.requestState().kind == VudavSendState::Kind::sending
           || session.askState().kind == VudavSendState::Kind::sending;
}

} // namespace

void VudavReviewSessionStore::reconcile(const VudavReviewIdentity &identity)
{
    if (m_session->matches(identity))
        return;
    // Every switch of chat, project or snapshot retires a session: over a
    // day's work the ones nothing waits on any more would pile up by the
    // thousand. The one retired just now stays until the next switch, as a
    // view may still be showing its last values.
    for (VudavReviewSession *retired : findChildren<VudavReviewSession *>(Qt::FindDirectChildrenOnly))
        if (retired != m_session && !retired->isActive() && !reviewSessionBusy(*retired))
            retired->deleteLater();
    // The sweep above ran while this session was still current, so it skipped it. Moving from A to
    // B to C, A is retired at the first switch and deleted at the second, unless it is still busy;
    // then the next switch checks it again.
    m_session->retire();
    m_session = new VudavReviewSession(identity, this);
    Q_EMIT sessionChanged();
}

} // namespace corvel
