/*
 * Works out whether the current change snapshot can be approved, words the answer for a card, and
 * runs approval, recapture and change requests as coroutines. The review's own state, such as the
 * working flag, the note and the acknowledgement, lives in a session that may be shared, while
 * snapshots and approvals come from the model. Approval, recapture and requests carry the review
 * identity they started with and compare it again around their waits, so a result does not land on
 * another review. Approval and recapture share one working flag, raised before the coroutine
 * starts and lowered when it ends. A new snapshot also starts a scan for files that are only
 * partially shown.
 */
#include "ui/review/VudavApproveCardModel.h"

#include "core/command/ShortcutText.h"
#include "core/review/VudavApproveGate.h"
#include "core/review/VudavDiff.h"
#include "core/review/VudavReviewText.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "model/chats/ConversationErrors.h"

#include <QtCore/QLocale>

#include <algorithm>

namespace corvel {

namespace {

std::optional<Uuid> approveCardSnapshotID(const CorvelModel &model)
{
    const auto snapshot = model.currentSnapshot();
    return snapshot ? std::optional<Uuid>(snapshot->id) : std::nullopt;
}

// The result carries the id of the snapshot it was made for, because the gate receives it together
// with the id under review. No value means that no comparison is available, which is not the same
// as a mismatch.
std::optional<VudavApproveGate::LiveMatch> approveCardLive(const CorvelModel &model)
{
    const auto live = model.currentSnapshotLiveMatches();
    if (!live)
        return std::nullopt;
    return VudavApproveGate::LiveMatch{ live->id, live->matches };
}

// The partially shown files as far as known now: the session's scan of the
// current snapshot, then the selected file when its loaded diff is cut off.
QStringList approveCardPartialPaths(const CorvelModel &model, const VudavReviewSession &session)
{
    const auto snapshot = model.currentSnapshot();
    if (!snapshot)
        return {};
    QStringList paths;
    // A scan of an earlier snapshot is ignored, since its paths say nothing about this one.
    if (const auto &scan = session.partialScan(); scan && scan->snapshotID == snapshot->id)
        paths = scan->paths;
    const auto selected = model.selectedFilePath();
    // The loaded diff may still belong to the previous selection, so it is judged only when it
    // matches the selected file. With a scan listing a, a cut-off selected file b gives a and b,
    // while selecting a adds nothing. The body is examined last because that can mean parsing it.
    if (selected && model.diffTextMatchesSelection() && !paths.contains(*selected)) {
        const bool inSnapshot = std::any_of(snapshot->files.cbegin(), snapshot->files.cend(),
                                            [&](const FileDigest &file) { return file.path == *selected; });
        if (inSnapshot && VudavApproveCardModel::selectedBodyIsPartial(model.loadedDiff().text))
            paths.append(*selected);
    }
    return paths;
}

QSet<QString> approveCardSet(const QStringList &paths)
{
    return QSet<QString>(paths.cbegin(), paths.cend());
}

// Both sides must still agree with the identity recorded at the start: the session may have been
// moved to another review, and the model may have moved on without it. The pointers are tested
// first because the comparisons dereference them.
bool approveCardStillCurrent(const QPointer<CorvelModel> &model, const QPointer<VudavReviewSession> &session,
                             const VudavReviewIdentity &identity)
{
    return model && session && session->matches(identity) && VudavReviewIdentity::of(*model) == identity;
}

// The snapshot, identity and partial paths are those of the moment the person approved, held by
// value across the waits. The checks then run in order: identity, name, scan, identity and name
// again, live tree, acknowledgement. Only after that is the model asked to approve.
QCoro::Task<void> approveCardApprove(QPointer<CorvelModel> model, QPointer<VudavReviewSession> session,
                                     std::optional<ChangeSnapshot> snapshot, VudavReviewIdentity identity,
                                     QStringList partial)
{
    // Every way out of this coroutine has to call this, because approve() has already raised the
    // flag and further approvals and recaptures are turned away while it is up.
    const auto finish = [&session] {
        if (session)
            session->setApprovalWorking(false);
    };
    if (!snapshot || !approveCardStillCurrent(model, session, identity)) {
        finish();
        co_return;
    }
    model->setChangesError(std::nullopt);
    const auto nameless = [&model] {
        // A name of blanks only counts as empty. True means the error has been set and the caller
        // must stop.
        if (!model->reviewerName().trimmed().isEmpty())
            return false;
        model->setChangesError(QStringLiteral("Enter a reviewer name \u2014 the approval records who approved it."));
        return true;
    };
    if (nameless()) {
        finish();
        co_return;
    }
    QSet<QString> paths = approveCardSet(partial);
    const auto &scan = session->partialScan();
    // Scans here only when the session has no result for this snapshot, for example when the
    // person approves before the card's own scan is done.
    if (!scan || scan->snapshotID != snapshot->id) {
        auto scanning = model->partiallyShownChangeFiles(*snapshot);
        const QStringList found = co_await scanning;
        // Stored under the id of the snapshot that was scanned, so it does no harm if the review
        // has moved on: readers compare the id before using the paths.
        if (session)
            session->setPartialScan(VudavPartialScan{ snapshot->id, found });
        // United rather than replaced, because the paths known at the start can include the
        // selected file, which was judged from its loaded diff and not by the scan.
        paths.unite(approveCardSet(found));
    }
    // The scan may have taken a while. Without this second check, the errors and the approval
    // below could apply to a review the person is no longer looking at.
    if (!approveCardStillCurrent(model, session, identity)) {
        finish();
        co_return;
    }
    // The model records the name as it stands when it approves, which the
    // reviewer may have emptied while the scan ran.
    if (nameless()) {
        finish();
        co_return;
    }
    if (VudavApproveGate::liveMismatch(snapshot->id, approveCardLive(*model))) {
        model->setChangesError(QStringLiteral(
                "The working tree differs from this snapshot. Recapture to review and approve what is on disk now."));
        finish();
        co_return;
    }
    // Judged against the whole set, including what the scan has just found. If the person ticked
    // the box for a alone and the scan adds b, the gate is asked about a and b.
    if (!paths.isEmpty() && !VudavApproveGate::acknowledges(snapshot->id, session->acknowledged(), paths)) {
        model->setChangesError(QStringLiteral("Approval needs the partial-view acknowledgement: ")
                               + VudavApproveGate::partialWarning(paths.size()));
        finish();
        co_return;
    }
    // The failure comes back as a value instead of an exception, so the flag is lowered below on
    // refusal as well.
    auto approving = catchingFailure(model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    const std::exception_ptr failure = (co_await approving).failure;
    // A failure is shown only while the same review is open; otherwise the message would appear
    // over an unrelated one.
    if (failure && approveCardStillCurrent(model, session, identity))
        model->setChangesError(QStringLiteral("Approval failed: ") + VudavUserMessage::describe(failure));
    finish();
}

QCoro::Task<void> approveCardRecapture(QPointer<CorvelModel> model, QPointer<VudavReviewSession> session,
                                       VudavReviewIdentity identity)
{
    if (approveCardStillCurrent(model, session, identity)) {
        model->setChangesError(std::nullopt);
        auto capturing = catchingFailure(model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
        const std::exception_ptr failure = (co_await capturing).failure;
        if (failure && approveCardStillCurrent(model, session, identity))
            model->setChangesError(QStringLiteral("Capture failed: ") + VudavUserMessage::describe(failure));
    }
    // Outside the check above, so the flag is lowered also when the review had already changed and
    // no capture was started.
    if (session)
        session->setApprovalWorking(false);
}

// The state is written to the session the request started from, also when
// the review has moved on: that session is no longer shown.
QCoro::Task<void> approveCardSendRequest(QPointer<CorvelModel> model, QPointer<VudavReviewSession> session,
                                         VudavReviewIdentity identity, QString shortDigest, QString note)
{
    if (!approveCardStillCurrent(model, session, identity)) {
        if (session)
            session->setRequestState(VudavSendState::failed(QStringLiteral(
                    "The review changed before the request was sent. Open the current snapshot and try again.")));
        co_return;
    }
    ChatSendOptions options;
    options.origin = CommandOrigin::Composer;
    options.commandID = Uuid::create();
    // The prompt contains the person's free text, so it is sent as written and not read as a slash
    // command.
    options.parseSlash = false;
    options.requireLiveTurn = false;
    // Handed to the model so the review can be checked again right at dispatch. It captures
    // copies, since it may be called after a suspension, and guarded pointers, so it returns false
    // once the model or the session is gone.
    options.mayDispatch = [model, session, identity] { return approveCardStillCurrent(model, session, identity); };
    options.expectedThreadID = identity.chatID;
    auto sending = catchingFailure(model->sendChat(VudavReviewText::changesRequestPrompt(shortDigest, note), options));
    const std::exception_ptr failure = (co_await sending).failure;
    // From here only the session is needed, so the outcome is recorded even if the model has gone.
    if (!session)
        co_return;
    // The dispatch check above refused: the review moved on while the send
    // waited for Muse.
    if (failure && ChatSendOriginError::isDispatchVeto(failure))
        session->setRequestState(VudavSendState::failed(QStringLiteral(
                "The review changed before the request was sent. Open the current snapshot and try again.")));
    else if (failure)
        session->setRequestState(
                VudavSendState::failed(QStringLiteral("Couldn't send: ") + VudavUserMessage::describe(failure)));
    else
        session->setRequestState({ VudavSendState::Kind::sent, {} });
}

QCoro::Task<void> approveCardScan(QPointer<CorvelModel> model, QPointer<VudavReviewSession> session,
                                  ChangeSnapshot snapshot, TaskHandle handle)
{
    auto scanning = model->partiallyShownChangeFiles(snapshot, handle);
    const QStringList found = co_await scanning;
    // The handle is cancelled when a newer scan takes over or the card is destroyed; the result is
    // then dropped.
    if (handle.isCancelled() || !model || !session)
        co_return;
    // The snapshot can also have moved without a cancellation yet, so the id is compared before
    // the result is stored.
    if (approveCardSnapshotID(*model) == snapshot.id)
        session->setPartialScan(VudavPartialScan{ snapshot.id, found });
}

} // namespace

// The card makes a session of its own, as its child, so session() has one to return before a
// shared session is set.
VudavApproveCardModel::VudavApproveCardModel(QObject *parent)
    : QObject(parent), m_owned(new VudavReviewSession(this))
{
    followSession();
}

VudavApproveCardModel::VudavApproveCardModel(CorvelModel &model, bool requestingChanges, const QString &changeNote,
                                             std::optional<QStringList> partialPaths, bool acknowledgedPartial,
                                             QObject *parent)
    : QObject(parent), m_owned(new VudavReviewSession(VudavReviewIdentity::of(model), this))
{
    // The session is filled before followSession() connects to it, so these setters do not cause
    // changed().
    m_owned->setRequestingChanges(requestingChanges);
    m_owned->setChangeNote(changeNote);
    // The scan and the acknowledgement are both tied to a snapshot id, so without a snapshot the
    // given paths and the tick are dropped. An acknowledgement without given paths covers the
    // empty set.
    if (const auto snapshot = approveCardSnapshotID(model)) {
        if (partialPaths)
            m_owned->setPartialScan(VudavPartialScan{ *snapshot, *partialPaths });
        if (acknowledgedPartial)
            m_owned->setAcknowledged(
                    VudavAcknowledgement{ *snapshot, approveCardSet(partialPaths.value_or(QStringList())) });
    }
    followSession();
    // Comes last, because it starts the scan check: with partialPaths already stored for the
    // snapshot, no scan is started.
    setModelObject(&model);
}

VudavApproveCardModel::~VudavApproveCardModel()
{
    // The session may be shared and outlive the card, so a scan still running is told to drop its
    // result.
    if (m_scan)
        m_scan->cancel();
}

QObject *VudavApproveCardModel::modelObject() const
{
    return m_model.data();
}

void VudavApproveCardModel::setModelObject(QObject *model)
{
    // An object of another type casts to null and is treated like clearing the model.
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    m_model = next;
    // The old observation ends before a new one starts, because its callbacks read through
    // m_model, which now points elsewhere or nowhere.
    m_observation.cancel();
    if (m_model)
        observe();
    Q_EMIT modelChanged();
    Q_EMIT changed();
    rescanWhenSnapshotMoves();
}

// A shared session takes precedence and the card's own is the fallback. The methods below go
// through here instead of using either pointer, so they follow a switch.
VudavReviewSession *VudavApproveCardModel::session() const
{
    return m_shared ? m_shared.data() : m_owned;
}

void VudavApproveCardModel::setSharedSession(VudavReviewSession *session)
{
    if (session == m_shared)
        return;
    // Null is accepted and brings the card back to its own session.
    m_shared = session;
    followSession();
    Q_EMIT sessionChanged();
    Q_EMIT changed();
    // A new session has no scan of its own yet.
    m_scanStarted = false;
    rescanWhenSnapshotMoves();
}

void VudavApproveCardModel::followSession()
{
    // The previous session's connections are dropped first, or the card would keep announcing
    // changes of a session it no longer shows.
    for (const auto &c : std::as_const(m_sessionConnections))
        disconnect(c);
    m_sessionConnections.clear();
    VudavReviewSession *s = session();
    // These are the session values the card's properties are computed from; a new one shown on the
    // card needs its signal in this list.
    for (auto signal : { &VudavReviewSession::isActiveChanged, &VudavReviewSession::approvalWorkingChanged,
                         &VudavReviewSession::requestingChangesChanged, &VudavReviewSession::changeNoteChanged,
                         &VudavReviewSession::requestStateChanged, &VudavReviewSession::partialScanChanged,
                         &VudavReviewSession::acknowledgedChanged })
        m_sessionConnections.append(connect(s, signal, this, &VudavApproveCardModel::changed));
}

void VudavApproveCardModel::observe()
{
    // The first callback reads, and throws away, the values the card depends on; the second reacts
    // when they change. A property that starts to depend on something else in the model needs that
    // read added to the first.
    m_observation.start(
            this,
            [this] {
                (void)VudavReviewIdentity::of(*m_model);
                (void)partialPaths();
                (void)approveBlocker();
                (void)approvalLine();
                (void)m_model->currentApproval();
            },
            [this] {
                // Runs before changed(), so a scan of the previous snapshot has been cancelled by
                // the time views read the card again.
                rescanWhenSnapshotMoves();
                Q_EMIT changed();
            },
            m_model);
}

// The scan runs when the card first shows and whenever the snapshot under
// review changes; a newer scan cancels the one before.
void VudavApproveCardModel::rescanWhenSnapshotMoves()
{
    if (!m_model)
        return;
    const auto now = approveCardSnapshotID(*m_model);
    // The flag separates "not looked yet" from "looked, and there was no snapshot", which would
    // both compare as an empty id.
    if (m_scanStarted && now == m_scannedSnapshot)
        return;
    // Recorded before the scan starts, so further model changes during it do not start another for
    // the same snapshot.
    m_scanStarted = true;
    m_scannedSnapshot = now;
    scanPartialFiles();
}

void VudavApproveCardModel::scanPartialFiles()
{
    if (m_scan)
        m_scan->cancel();
    m_scan.reset();
    if (!m_model)
        return;
    const auto snapshot = m_model->currentSnapshot();
    if (!snapshot)
        return;
    // The session may already hold the result, for example from an approval that scanned for
    // itself or from the constructor.
    if (const auto &scan = session()->partialScan(); scan && scan->snapshotID == snapshot->id)
        return;
    // The coroutine gets a copy of the handle, while m_scan stays here so that a later scan or the
    // destructor can cancel it.
    m_scan = TaskHandle::create();
    startViewWork(m_model, approveCardScan(m_model, session(), *snapshot, *m_scan));
}

bool VudavApproveCardModel::hasSnapshot() const
{
    return m_model && m_model->currentSnapshot().has_value();
}

QString VudavApproveCardModel::digestLine() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    return snapshot ? QStringLiteral("sha256 ") + VudavReviewText::hashBookends(snapshot->manifestDigest) : QString();
}

QString VudavApproveCardModel::approvalView() const
{
    if (!m_model)
        return {};
    // An existing approval is looked at first, so an outdated one reads as "stale" even when the
    // working tree differs too. "mismatch" appears only when there is no approval.
    if (m_model->currentApproval())
        return m_model->currentApprovalValid() ? QStringLiteral("approved") : QStringLiteral("stale");
    return liveMismatch() ? QStringLiteral("mismatch") : QString();
}

QString VudavApproveCardModel::approvalLine() const
{
    const QString view = approvalView();
    if (view == QLatin1String("approved")) {
        // Dereferenced without a test, because approvalView() returns "approved" or "stale" only
        // with a model and a current approval.
        const auto approval = *m_model->currentApproval();
        return QStringLiteral("Approved by ") + approval.reviewer + QStringLiteral(" \u00b7 ")
               + QLocale().toString(approval.decidedAt.toQDateTime().toLocalTime(), QLocale::ShortFormat);
    }
    if (view == QLatin1String("stale"))
        return QStringLiteral("Approval is stale \u2014 the tree changed since ") + m_model->currentApproval()->reviewer
               + QStringLiteral(" approved. Recapture to review the current candidate.");
    if (view == QLatin1String("mismatch"))
        return QStringLiteral(
                "The working tree differs from this snapshot. Recapture to review and approve what is on disk now.");
    return {};
}

QString VudavApproveCardModel::reviewerName() const
{
    return m_model ? m_model->reviewerName() : QString();
}

void VudavApproveCardModel::setReviewerName(const QString &name)
{
    if (m_model)
        m_model->setReviewerName(name);
}

QStringList VudavApproveCardModel::partialPaths() const
{
    return m_model ? approveCardPartialPaths(*m_model, *session()) : QStringList();
}

QString VudavApproveCardModel::partialWarningText() const
{
    return VudavApproveGate::partialWarning(partialPaths().size());
}

QString VudavApproveCardModel::partialAcknowledgeText() const
{
    return VudavApproveGate::partialAcknowledgeLabel(partialPaths().size());
}

bool VudavApproveCardModel::partialTicked() const
{
    // The tick is not stored as a flag. It is worked out from the stored acknowledgement, the
    // current snapshot and the current partial files, so it is judged anew when a scan adds a
    // file.
    return acknowledges(approveCardSet(partialPaths()));
}

void VudavApproveCardModel::setPartialTicked(bool ticked)
{
    const auto snapshot = m_model ? approveCardSnapshotID(*m_model) : std::nullopt;
    // Records exactly which files of which snapshot were acknowledged. Unticking, or ticking
    // without a snapshot, clears the record.
    if (ticked && snapshot)
        session()->setAcknowledged(VudavAcknowledgement{ *snapshot, approveCardSet(partialPaths()) });
    else
        session()->setAcknowledged(std::nullopt);
}

bool VudavApproveCardModel::liveMismatch() const
{
    return m_model && VudavApproveGate::liveMismatch(approveCardSnapshotID(*m_model), approveCardLive(*m_model));
}

bool VudavApproveCardModel::acknowledges(const QSet<QString> &paths) const
{
    return m_model && VudavApproveGate::acknowledges(approveCardSnapshotID(*m_model), session()->acknowledged(), paths);
}

bool VudavApproveCardModel::selectedBodyIsPartial(const QString &text)
{
    // The marker settles the matter without parsing, so it is looked for first, whatever the
    // length of the text.
    if (VudavDiffParser::truncationMarker(text))
        return true;
    // Keeps parsing to short bodies, as this runs each time the partial paths are read. A body
    // measuring 4096 is still parsed; at 4097 without a marker it counts as fully shown.
    if (utf8Length(text, 4096) > 4096)
        return false;
    return VudavDiffParser::parse(text).isPartiallyShown();
}

std::optional<QString> VudavApproveCardModel::approveBlocker() const
{
    VudavApproveGate::Inputs in;
    // Without a model the snapshot, name and paths keep their defaults, while the session's part
    // is still filled in. An empty result means nothing stands in the way, which the tooltip and
    // the accessible value below rely on.
    if (m_model) {
        in.currentSnapshot = approveCardSnapshotID(*m_model);
        in.approvalValid = m_model->currentApprovalValid();
        in.live = approveCardLive(*m_model);
        in.reviewerName = m_model->reviewerName();
        in.partialPaths = approveCardSet(partialPaths());
    }
    in.working = session()->approvalWorking();
    in.acknowledged = session()->acknowledged();
    return VudavApproveGate::blocker(in);
}

QString VudavApproveCardModel::blockerLine() const
{
    // Hidden while an approval or recapture runs, so the line does not give a reason for a button
    // the person has just used.
    return session()->approvalWorking() ? QString() : approveBlockerText();
}

QString VudavApproveCardModel::approveTooltip() const
{
    return approveBlocker().value_or(QStringLiteral("Approve exactly this snapshot"));
}

QString VudavApproveCardModel::approveAccessibleValue() const
{
    return approveBlocker().value_or(QStringLiteral("Ready to approve"));
}

bool VudavApproveCardModel::requestEnabled() const
{
    // Also the guard for toggleRequestingChanges(), so the form cannot be opened or closed during
    // an approval, a recapture or a send.
    return hasSnapshot() && !session()->approvalWorking()
           && session()->requestState().kind != VudavSendState::Kind::sending;
}

bool VudavApproveCardModel::working() const
{
    return session()->approvalWorking();
}

bool VudavApproveCardModel::requestingChanges() const
{
    return session()->requestingChanges();
}

QString VudavApproveCardModel::changeNote() const
{
    return session()->changeNote();
}

void VudavApproveCardModel::setChangeNote(const QString &note)
{
    session()->setChangeNote(note);
}

QString VudavApproveCardModel::requestState() const
{
    return session()->requestState().raw();
}

QString VudavApproveCardModel::requestError() const
{
    const auto &state = session()->requestState();
    return state.kind == VudavSendState::Kind::failed ? state.message : QString();
}

const Shortcut &VudavApproveCardModel::approveShortcut()
{
    // Made once and returned by reference. The spoken name, the shown text and the key sequence
    // are all derived from it, so changing the shortcut here changes them together.
    static const Shortcut s{ QStringLiteral("return"), Shortcut::shift | Shortcut::command };
    return s;
}

const Shortcut &VudavApproveCardModel::requestShortcut()
{
    static const Shortcut s{ QStringLiteral("return"), Shortcut::option | Shortcut::command };
    return s;
}

QString VudavApproveCardModel::approveAccessibleName()
{
    return QStringLiteral("Approve this snapshot, ") + spokenShortcut(approveShortcut());
}

QString VudavApproveCardModel::requestAccessibleName()
{
    return QStringLiteral("Request changes, ") + spokenShortcut(requestShortcut());
}

QString VudavApproveCardModel::approveShortcutText()
{
    return displayShortcut(approveShortcut());
}

QString VudavApproveCardModel::requestShortcutText()
{
    return displayShortcut(requestShortcut());
}

QString VudavApproveCardModel::approveKeys()
{
    return keySequence(approveShortcut());
}

QString VudavApproveCardModel::requestKeys()
{
    return keySequence(requestShortcut());
}

void VudavApproveCardModel::approve()
{
    VudavReviewSession *s = session();
    if (!m_model || s->approvalWorking() || !s->isActive())
        return;
    // Raised before the coroutine starts, so a second click is stopped by the check above. The
    // arguments are read now and fix what the person saw; the coroutine makes the name, tree and
    // acknowledgement checks itself.
    s->setApprovalWorking(true);
    startViewWork(m_model, approveCardApprove(m_model, s, m_model->currentSnapshot(), VudavReviewIdentity::of(*m_model),
                                              partialPaths()));
}

void VudavApproveCardModel::recapture()
{
    VudavReviewSession *s = session();
    if (!m_model || s->approvalWorking() || !s->isActive())
        return;
    // The same flag as in approve(), so an approval and a recapture cannot be started on top of
    // each other in one session.
    s->setApprovalWorking(true);
    startViewWork(m_model, approveCardRecapture(m_model, s, VudavReviewIdentity::of(*m_model)));
}

void VudavApproveCardModel::toggleRequestingChanges()
{
    if (requestEnabled())
        session()->setRequestingChanges(!session()->requestingChanges());
}

void VudavApproveCardModel::cancelRequest()
{
    VudavReviewSession *s = session();
    // A request on its way cannot be cancelled: its note and state stay until the outcome is
    // written. In other states the note is discarded along with any failure message.
    if (s->requestState().kind == VudavSendState::Kind::sending)
        return;
    s->setRequestingChanges(false);
    s->setChangeNote(QString());
    s->setRequestState({});
}

void VudavApproveCardModel::sendRequest()
{
    VudavReviewSession *s = session();
    if (s->requestState().kind == VudavSendState::Kind::sending)
        return;
    // Used only before this method returns, so the plain session pointer is enough.
    const auto fail = [s](const QString &message) { s->setRequestState(VudavSendState::failed(message)); };
    if (!m_model || !m_model->selectedID() || !m_model->currentSnapshot()
        || !s->matches(VudavReviewIdentity::of(*m_model))) {
        fail(QStringLiteral("The review changed. Reopen the current snapshot before sending this request."));
        return;
    }
    // A failure text here ends the request before anything is sent.
    if (const auto failure = s->ensureChat(*m_model)) {
        fail(*failure);
        return;
    }
    // Read after ensureChat(), because the send needs the identity with the chat now in place; one
    // taken earlier might lack it.
    const VudavReviewIdentity identity = VudavReviewIdentity::of(*m_model);
    if (!s->matches(identity) || !identity.chatID) {
        fail(QStringLiteral("The review changed. Reopen the current chat."));
        return;
    }
    // The note and digest are copied now, so edits made while the request is on its way do not
    // alter it. The digest is cut to seven characters: "3f9a2c71be" becomes "3f9a2c7".
    const QString note = s->changeNote();
    const QString shortDigest = m_model->currentSnapshot()->manifestDigest.left(7);
    // The session has the last word on whether a request may start; if it declines, nothing is
    // sent and no message is set here.
    if (!s->beginRequest())
        return;
    startViewWork(m_model, approveCardSendRequest(m_model, s, identity, shortDigest, note));
}

} // namespace corvel
