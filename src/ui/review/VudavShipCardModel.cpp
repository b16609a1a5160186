/*
 * Decides whether the selected project's worktree may be pushed and opened as a pull request, and
 * runs that publication. The card's lines are worked out from the model at each read, while the
 * answer of the asynchronous origin check is kept. A click goes through ship(), which tests the
 * blockers, marks the session as working and starts a coroutine that tests them again through a
 * gate. A receipt of an unfinished publication feeds the retry, which ends in the same ship(). The
 * working flag lives in the session, so cards sharing one session are locked together.
 */
#include "ui/review/VudavShipCardModel.h"

#include "core/command/VudavCommandText.h"
#include "core/git/GhClient.h"
#include "core/git/SnapshotService.h"
#include "core/process/BlockingPool.h"
#include "core/review/VudavReviewText.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"

#include <QCoro/QCoroFuture>

#include <QtCore/QDir>
#include <QtCore/QProcessEnvironment>

#include <variant>

namespace corvel {

namespace {

// Both the session and the model must still stand for the identity taken at the click. The null
// tests come first because either object may be destroyed while a publication is awaited.
bool shipCardStillCurrent(const QPointer<CorvelModel> &model, const QPointer<VudavReviewSession> &session,
                          const VudavReviewIdentity &identity)
{
    return model && session && session->matches(identity) && VudavReviewIdentity::of(*model) == identity;
}

std::optional<QString> shipCardRoot(const CorvelModel &model)
{
    const auto project = model.selectedID() ? model.selected() : std::nullopt;
    return project ? std::optional<QString>(project->canonicalRoot) : std::nullopt;
}

std::optional<TaskWorktree> shipCardWorktree(const CorvelModel &model)
{
    const auto root = shipCardRoot(model);
    if (!root)
        return std::nullopt;
    // Both paths go through the same standardization before they are compared, and the first
    // worktree that matches is taken.
    const QString wanted = WorktreeService::standardized(*root);
    for (const TaskWorktree &candidate : model.worktrees())
        if (WorktreeService::standardized(candidate.path) == wanted)
            return candidate;
    return std::nullopt;
}

// A snapshot keeps every run ever made for it, newest first. Counting them
// all would let a run made with an earlier command, or one that failed
// before a pass on the same tree, block the push for good, though the card
// asks for a re-run; the newest run alone says where the checks stand, as
// it does for accepting a goal.
QList<VerificationResult> shipCardRunResults(const CorvelModel &model)
{
    const auto &runs = model.verificationRuns();
    if (runs.isEmpty())
        return {};
    return { model.freshness(runs.front()) };
}

bool shipCardHasGh(const std::optional<VudavShipCardModel::Environment> &ghEnvironment)
{
    // A given environment is used instead of the process's own, not merged with it. Nothing is
    // remembered between calls, so each one resolves the executable again.
    VudavShipCardModel::Environment env;
    if (ghEnvironment) {
        env = *ghEnvironment;
    } else {
        const auto system = QProcessEnvironment::systemEnvironment();
        for (const QString &key : system.keys())
            env.insert(key, system.value(key));
    }
    return GhClient::resolveExecutable(env).has_value();
}

// The gate holds what the card knew at the click, not the card: leaving the
// review while the branch is pushed must not stop the pull request.
QCoro::Task<void> shipCardPublish(QPointer<CorvelModel> model, QPointer<VudavReviewSession> session,
                                  VudavShipCardModel::RemoteStatus remote,
                                  std::optional<VudavShipCardModel::Environment> ghEnvironment,
                                  VudavReviewIdentity identity, QString path, QString title, QString body,
                                  std::optional<QString> expectedBranch)
{
    // Runs on both ways out of the coroutine; a flag left set would make every later ship() on
    // this session return early. The reference is to the coroutine's own parameter, which lives as
    // long as its frame.
    const auto finish = [&session] {
        if (session)
            session->setShipWorking(false);
    };
    if (!shipCardStillCurrent(model, session, identity)) {
        finish();
        co_return;
    }
    // Asked by the model at each of its decision points, the last time right
    // before it pushes and opens the pull request. The model's own block
    // reason is its own to check.
    std::function<bool()> gate = [model, session, remote, ghEnvironment, identity, title] {
        // The identity test must stay first, as it also proves that the model still exists before
        // it is dereferenced. Approval, runs and worktree are read anew at each call, while the
        // remote status is the copy from the click.
        return shipCardStillCurrent(model, session, identity)
               && VudavShipCardModel::gateBlockers(*model, remote, ghEnvironment, title).isEmpty();
    };
    std::exception_ptr failure;
    try {
        auto publishing = model->openPullRequest(path, title, body, expectedBranch, CommandOrigin::Toolbar,
                                                 Uuid::create(), gate);
        co_await publishing;
    } catch (...) {
        // Held rather than rethrown, so that a failed publication still reaches finish().
        failure = std::current_exception();
    }
    // The model may be gone or show another project after the await; then the sentence is dropped
    // instead of appearing on the wrong card.
    if (failure && shipCardStillCurrent(model, session, identity))
        model->setWorktreeError(QStringLiteral("Couldn't ship: ") + VudavUserMessage::describe(failure));
    finish();
}

QCoro::Task<void> shipCardRetrySave(QPointer<CorvelModel> model)
{
    // retrySavingDetails() passes its pointer on unchecked, so null is handled here.
    if (!model)
        co_return;
    auto saving = model->retrySavingPRDetails();
    co_await saving;
}

} // namespace

VudavShipCardModel::VudavShipCardModel(QObject *parent) : QObject(parent), m_owned(new VudavReviewSession(this))
{
    // Comes after the card's own session is made, because session() returns that one until another
    // is shared.
    followSession();
}

VudavShipCardModel::VudavShipCardModel(CorvelModel &model, QObject *parent)
    : QObject(parent), m_owned(new VudavReviewSession(VudavReviewIdentity::of(model), this))
{
    followSession();
    // Comes last, because it starts the observation and the origin check and emits changed().
    setModelObject(&model);
}

QObject *VudavShipCardModel::modelObject() const
{
    return m_model.data();
}

void VudavShipCardModel::setModelObject(QObject *model)
{
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    // Must be replaced before observe(), whose getters read m_model; the old observation is
    // cancelled so that the former model no longer triggers this card.
    m_model = next;
    m_observation.cancel();
    if (m_model)
        observe();
    Q_EMIT modelChanged();
    Q_EMIT changed();
    recheckWhenProjectMoves();
}

VudavReviewSession *VudavShipCardModel::session() const
{
    // Falls back to the card's own session while none is shared, so callers need no null test.
    return m_shared ? m_shared.data() : m_owned;
}

void VudavShipCardModel::setSharedSession(VudavReviewSession *session)
{
    if (session == m_shared)
        return;
    // Set before followSession(), which connects to whatever session() returns at that moment.
    m_shared = session;
    followSession();
    Q_EMIT sessionChanged();
    Q_EMIT changed();
}

void VudavShipCardModel::followSession()
{
    // Without this, a session the card has left would go on emitting changed() through it.
    disconnect(m_sessionConnection);
    m_sessionConnection = connect(session(), &VudavReviewSession::shipWorkingChanged, this, &VudavShipCardModel::changed);
}

void VudavShipCardModel::observe()
{
    // The first function calls the getters only for what they read from the model. A new property
    // that depends on other model data needs its getter here, or the view will not hear of its
    // changes. blockerCaption() already covers the blockers behind shipEnabled().
    m_observation.start(
            this,
            [this] {
                (void)VudavReviewIdentity::of(*m_model);
                (void)worktreeLine();
                (void)baseLine();
                (void)blockerCaption();
                (void)publicationText();
                (void)retryEnabled();
                (void)persistenceError();
                (void)retrySaveEnabled();
                (void)worktreeError();
                (void)editorDisabled();
                (void)prBody();
                (void)draftHolder();
            },
            [this] {
                // Done before changed(), so that after a project switch the view reads the status
                // of the new check and not the previous project's answer.
                recheckWhenProjectMoves();
                Q_EMIT changed();
            },
            m_model);
}

std::optional<QString> VudavShipCardModel::selectedRoot() const
{
    return m_model ? shipCardRoot(*m_model) : std::nullopt;
}

// The remote is checked when the card first shows and whenever the selected
// project's folder changes.
void VudavShipCardModel::recheckWhenProjectMoves()
{
    if (!m_model)
        return;
    const auto root = selectedRoot();
    // The flag is needed beside the comparison: with no project selected the root is empty and
    // could equal an m_checkedRoot that no check has set yet.
    if (m_remoteChecked && root == m_checkedRoot)
        return;
    m_remoteChecked = true;
    checkRemote();
}

void VudavShipCardModel::setRemoteStatus(RemoteStatus status)
{
    if (m_remoteStatus == status)
        return;
    m_remoteStatus = status;
    Q_EMIT changed();
}

void VudavShipCardModel::checkRemote()
{
    const auto root = selectedRoot();
    m_checkedRoot = root;
    // Numbers the checks so that only the latest may answer. If check 1 is still running when the
    // project moves and check 2 starts, the answer to 1 finds m_remoteRequest at 2 and is dropped.
    // The number also rises when there is no root, which retires a check still under way.
    const quint64 request = ++m_remoteRequest;
    if (!root) {
        setRemoteStatus(RemoteStatus::missing);
        return;
    }
    setRemoteStatus(RemoteStatus::checking);
    QPointer<VudavShipCardModel> self(this);
    // The lambda captures nothing and takes its values as parameters, because they are copied into
    // the coroutine's frame. Captures would die with this local lambda when checkRemote() returns,
    // while the coroutine is still suspended.
    auto check = [](QPointer<VudavShipCardModel> self, QString root, quint64 request) -> QCoro::Task<void> {
        // The work gets its own copy of the root and does not touch the card, which may be
        // destroyed before git answers.
        QFuture<RemoteStatus> asking = runBlockingTask([root] {
            SnapshotService git;
            git.timeoutSeconds = 30;
            try {
                return git.hasRemote(root, QStringLiteral("origin")) ? RemoteStatus::present : RemoteStatus::missing;
            } catch (...) {
                // A check that throws is kept apart from a repository without origin: the card
                // then says that it could not check, not that there is no remote. Both block
                // shipping.
                return RemoteStatus::unavailable;
            }
        });
        const RemoteStatus status = co_await asking;
        // An answer about a project no longer selected, or at another
        // folder, must not decide whether this one may ship.
        if (!self || self->m_remoteRequest != request || self->selectedRoot() != root)
            co_return;
        self->setRemoteStatus(status);
    };
    check(self, *root, request);
}

std::optional<TaskWorktree> VudavShipCardModel::worktree() const
{
    return m_model ? shipCardWorktree(*m_model) : std::nullopt;
}

QList<VerificationResult> VudavShipCardModel::runResults() const
{
    return m_model ? shipCardRunResults(*m_model) : QList<VerificationResult>();
}

bool VudavShipCardModel::hasGh() const
{
    return shipCardHasGh(ghEnvironment);
}

QStringList VudavShipCardModel::gateBlockers(const QString &title) const
{
    if (!m_model)
        return { QString() };
    return gateBlockers(*m_model, m_remoteStatus, ghEnvironment, title);
}

QStringList VudavShipCardModel::gateBlockers(const CorvelModel &model, RemoteStatus remote,
                                             const std::optional<Environment> &ghEnvironment, const QString &title)
{
    // Static and fed by its arguments, so the gate can call it after the card is gone. A title of
    // three spaces trims to nothing and counts as missing. Only RemoteStatus::present counts as a
    // remote, so a check still running blocks too.
    return VudavShipGate::blockers(model.currentApprovalValid(), shipCardRunResults(model), !title.trimmed().isEmpty(),
                                   shipCardWorktree(model).has_value(), remote == RemoteStatus::present,
                                   shipCardHasGh(ghEnvironment));
}

QStringList VudavShipCardModel::blockers(const QString &title) const
{
    if (!m_model)
        return {};
    QStringList list = gateBlockers(title);
    // Added for the card's caption and buttons only; the gate handed to the model uses
    // gateBlockers(), which leaves this reason out.
    if (const auto reason = m_model->prPublicationBlockReason())
        list.append(*reason);
    return list;
}

QString VudavShipCardModel::worktreeLine() const
{
    const auto tree = worktree();
    // The agent may name the branch: a right-to-left override in it would
    // show the line as another branch's.
    return tree ? VudavCommandText::visibleName(tree->branch) : QStringLiteral("\u2014");
}

QString VudavShipCardModel::baseLine() const
{
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    if (!snapshot)
        return QStringLiteral("\u2014");
    // A snapshot without a baseline commit is described as the working tree. Otherwise seven
    // characters are shown: "0123456789ab" becomes "baseline 0123456".
    if (snapshot->baselineCommit.isEmpty())
        return QStringLiteral("working tree");
    return QStringLiteral("baseline ") + snapshot->baselineCommit.left(7);
}

QString VudavShipCardModel::remoteLine() const
{
    switch (m_remoteStatus) {
    case RemoteStatus::checking: return QStringLiteral("Checking origin\u2026");
    case RemoteStatus::missing: return QStringLiteral("No origin remote");
    case RemoteStatus::unavailable: return QStringLiteral("Could not check origin");
    case RemoteStatus::present:
        return QStringLiteral("origin \u00b7 gh ") + (hasGh() ? QStringLiteral("available") : QStringLiteral("missing"));
    }
    return {};
}

bool VudavShipCardModel::remoteReady() const
{
    return m_remoteStatus == RemoteStatus::present && hasGh();
}

QString VudavShipCardModel::prTitle() const
{
    return m_model ? m_model->prTitleDraft() : QString();
}

void VudavShipCardModel::setPrTitle(const QString &title)
{
    // Writing only a differing title keeps an editor that hands back the text it was just given
    // from setting the draft again.
    if (m_model && title != m_model->prTitleDraft())
        m_model->setPrTitleDraft(title);
}

QString VudavShipCardModel::prBody() const
{
    return m_model ? m_model->prBodyDraft() : QString();
}

QString VudavShipCardModel::draftHolder() const
{
    return m_model ? m_model->composerDraftHolder() : QString();
}

void VudavShipCardModel::setPrBody(const QString &body)
{
    if (m_model && body != m_model->prBodyDraft())
        m_model->setPrBodyDraft(body);
}

bool VudavShipCardModel::editorDisabled() const
{
    return !m_model || m_model->prEditorDisabled();
}

bool VudavShipCardModel::shipEnabled() const
{
    // The model is tested first because blockers() returns an empty list without one, which alone
    // would read as ready.
    return m_model && blockers(prTitle()).isEmpty() && !session()->shipWorking();
}

bool VudavShipCardModel::working() const
{
    return session()->shipWorking();
}

QString VudavShipCardModel::blockerCaption() const
{
    const QStringList list = blockers(prTitle());
    if (!list.isEmpty())
        return list.join(QLatin1Char(' '));
    const auto tree = worktree();
    return QStringLiteral("Ready \u2014 pushes ") + (tree ? VudavCommandText::visibleName(tree->branch) : QStringLiteral("the branch"))
           + QStringLiteral(" and opens a PR.");
}

QString VudavShipCardModel::publicationView() const
{
    if (!m_model)
        return {};
    // A receipt for the current worktree's path wins over a notice. Callers rely on "receipt"
    // meaning that the model, the worktree and its receipt all exist, and dereference them without
    // further tests.
    if (const auto tree = worktree(); tree && m_model->prPublishReceipt(tree->path))
        return QStringLiteral("receipt");
    return m_model->worktreeNotice() ? QStringLiteral("notice") : QString();
}

QString VudavShipCardModel::publicationText() const
{
    const QString view = publicationView();
    if (view == QLatin1String("receipt"))
        return CorvelModel::receiptMessage(*m_model->prPublishReceipt(worktree()->path));
    if (view == QLatin1String("notice"))
        return *m_model->worktreeNotice();
    return {};
}

bool VudavShipCardModel::publicationConfirmed() const
{
    // A notice counts as confirmed and an empty view does not. A receipt is confirmed only when
    // its pull request is open and no request is pending, so an open one with a pending request
    // still offers the retry.
    if (publicationView() != QLatin1String("receipt"))
        return publicationView() == QLatin1String("notice");
    const auto receipt = *m_model->prPublishReceipt(worktree()->path);
    return std::holds_alternative<PRPublishPhase::PullRequestOpen>(receipt.phase.value) && !receipt.pendingRequest;
}

bool VudavShipCardModel::showsRetry() const
{
    return publicationView() == QLatin1String("receipt") && !publicationConfirmed();
}

std::optional<VudavShipCardModel::RetryRequest> VudavShipCardModel::retryRequest() const
{
    if (!showsRetry())
        return std::nullopt;
    const auto receipt = *m_model->prPublishReceipt(worktree()->path);
    // A pending request's title and body take precedence over those the receipt itself holds; the
    // branch comes from the receipt either way.
    if (receipt.pendingRequest)
        return RetryRequest{ receipt.branch, receipt.pendingRequest->title, receipt.pendingRequest->body };
    return RetryRequest{ receipt.branch, receipt.title, receipt.body };
}

bool VudavShipCardModel::retryHere() const
{
    const auto request = retryRequest();
    const auto tree = worktree();
    // The project may since have moved to another branch, and the saved title and body belong to
    // the receipt's branch.
    return request && tree && tree->branch == request->branch;
}

bool VudavShipCardModel::retryEnabled() const
{
    const auto request = retryRequest();
    // Tests the saved title, not the draft, so an empty title field does not block a retry.
    return request && blockers(request->title).isEmpty() && !session()->shipWorking();
}

QString VudavShipCardModel::retryTooltip() const
{
    const auto request = retryRequest();
    return request ? QStringLiteral("Uses saved title: ") + request->title : QString();
}

QString VudavShipCardModel::retryElsewhereLine() const
{
    const auto request = retryRequest();
    // The branch the receipt names may be the agent's choice, as the
    // worktree's own is.
    return request ? QStringLiteral("Retry this PR after switching back to ") + VudavCommandText::visibleName(request->branch)
                           + QStringLiteral(".")
                   : QString();
}

QString VudavShipCardModel::persistenceError() const
{
    return m_model ? m_model->prPersistenceError().value_or(QString()) : QString();
}

bool VudavShipCardModel::showsRetrySave() const
{
    // Offered only for an error in saving: not when the saved details failed to load, nor while
    // erasures are pending.
    return m_model && m_model->prPersistenceError() && !m_model->prPublicationLoadFailed()
           && m_model->prPendingErasures().isEmpty();
}

bool VudavShipCardModel::retrySaveEnabled() const
{
    return m_model && m_model->canRetrySavingPRDetails();
}

QString VudavShipCardModel::worktreeError() const
{
    return m_model ? m_model->worktreeError().value_or(QString()) : QString();
}

void VudavShipCardModel::ship(std::optional<QString> title, std::optional<QString> body,
                              std::optional<QString> expectedBranch)
{
    VudavReviewSession *s = session();
    // The working flag makes a second click do nothing while the first is still publishing.
    if (!m_model || s->shipWorking() || !s->isActive())
        return;
    // An absent title or body means the current draft, while a given one, even if empty, is used
    // as it is. The blockers are then tested against the title that will really be sent.
    const QString resolvedTitle = title.value_or(m_model->prTitleDraft());
    const QString resolvedBody = body.value_or(m_model->prBodyDraft());
    if (!blockers(resolvedTitle).isEmpty())
        return;
    const auto tree = worktree();
    if (!tree)
        return;
    const VudavReviewIdentity identity = VudavReviewIdentity::of(*m_model);
    // Set before the coroutine is created, because a QCoro task starts running at the call. If it
    // ended at once, setting the flag afterwards would leave the session working for good.
    s->setShipWorking(true);
    startViewWork(m_model,
                  shipCardPublish(m_model, s, m_remoteStatus, ghEnvironment, identity, tree->path, resolvedTitle,
                                  resolvedBody, expectedBranch));
}

void VudavShipCardModel::retrySaved()
{
    // Passes the receipt's branch as the expected one, so the publication is told which branch the
    // saved request was made for.
    if (const auto request = retryRequest(); request && retryHere())
        ship(request->title, request->body, request->branch);
}

void VudavShipCardModel::retrySavingDetails()
{
    startViewWork(m_model, shipCardRetrySave(m_model));
}

} // namespace corvel
