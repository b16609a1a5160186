/*
 * Feeds the verification card: it turns the model's check runs into rows, an excerpt and a prompt,
 * and starts the two actions, a re-run and a request to fix. Reads go straight to the model each
 * time, while progress and errors of the actions are kept in the review session, which is either
 * the shared one or the card's own. Each action takes the review identity on the main path, marks
 * the session busy, then hands a free coroutine to the model. That coroutine holds weak pointers
 * instead of the card, so it can finish after the card is gone, and it compares identities again
 * before it acts.
 */
#include "ui/review/VudavVerificationCardModel.h"

#include "core/review/VudavReviewText.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"
#include "model/chats/ConversationErrors.h"


namespace corvel {

namespace {

// One holder for the whole process, created on first use and empty until the window installs a
// rule, so callers test it before calling it.
VudavVerificationCardModel::RunChecksReason &verificationCardReason()
{
    static VudavVerificationCardModel::RunChecksReason reason;
    return reason;
}

// The session and the model are compared separately because either can move on alone: the session
// may have been bound to another review, or the model may have changed project or chat while the
// session still holds the old identity. A deleted model or session counts as not current.
bool verificationCardStillCurrent(const QPointer<CorvelModel> &model, const QPointer<VudavReviewSession> &session,
                                  const VudavReviewIdentity &identity)
{
    return model && session && session->matches(identity) && VudavReviewIdentity::of(*model) == identity;
}

// Blank by the Unicode space separators and tabs only: a carriage return
// still makes a line worth showing.
bool verificationCardBlank(QStringView line)
{
    // An empty line passes the loop untouched and so counts as blank, as does a line of spaces and
    // tabs. The remainder of a CRLF line, a lone carriage return, is a control character and
    // returns false.
    for (const QChar c : line)
        if (c != u'\t' && c.category() != QChar::Separator_Space)
            return false;
    return true;
}

// The parameters are taken by value so that they live in the coroutine's frame across the wait;
// the weak pointers turn null if the model or the session is deleted meanwhile.
QCoro::Task<void> verificationCardRerun(QPointer<CorvelModel> model, QPointer<VudavReviewSession> session,
                                        VudavReviewIdentity identity)
{
    if (verificationCardStillCurrent(model, session, identity)) {
        // Clears the message of an earlier attempt, so an error shown afterwards belongs to this
        // run.
        model->setChangesError(std::nullopt);
        auto running = catchingFailure(model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 600));
        // The failure arrives as a value, so a failed run still reaches the reset of the working
        // flag below.
        const std::exception_ptr failure = (co_await running).failure;
        // Checked again after the wait: without it a failure of the old review would be shown on
        // the one that replaced it.
        if (failure && verificationCardStillCurrent(model, session, identity))
            model->setChangesError(QStringLiteral("Verification failed: ") + VudavUserMessage::describe(failure));
    }
    // Reset whatever the identity says now, and also when no run was started. rerun() refuses
    // while the flag is set, so a path that skipped this would keep the session's button disabled.
    if (session)
        session->setVerificationWorking(false);
}

// The state is written to the session the ask started from, also when the
// review has moved on: that session is no longer shown.
QCoro::Task<void> verificationCardAsk(QPointer<CorvelModel> model, QPointer<VudavReviewSession> session,
                                      VudavReviewIdentity identity, QString prompt)
{
    // Ends in a failed state, not silently, because askClaude() has already set the session to
    // sending and would refuse further asks until that changes.
    if (!verificationCardStillCurrent(model, session, identity)) {
        if (session)
            session->setAskState(
                    VudavSendState::failed(QStringLiteral("The review changed before this request was sent.")));
        co_return;
    }
    ChatSendOptions options;
    options.origin = CommandOrigin::Composer;
    options.commandID = Uuid::create();
    options.parseSlash = false;
    options.requireLiveTurn = false;
    // Captures copies of the weak pointers and the identity, not the card, because the model may
    // ask this later, while the send is waiting.
    options.mayDispatch = [model, session, identity] {
        return verificationCardStillCurrent(model, session, identity);
    };
    // Ties the send to the chat the ask was made in, so that a switch of the active chat cannot
    // redirect the prompt.
    options.expectedThreadID = identity.chatID;
    auto sending = catchingFailure(model->sendChat(prompt, options));
    const std::exception_ptr failure = (co_await sending).failure;
    // The outcome has no other place than the session. Below, the veto is tested before the
    // general failure because it is a failure too and would otherwise read as a sending problem.
    if (!session)
        co_return;
    // The dispatch check above refused: the review moved on while the send
    // waited for Muse.
    if (failure && ChatSendOriginError::isDispatchVeto(failure))
        session->setAskState(VudavSendState::failed(QStringLiteral("The review changed before this request was sent.")));
    else if (failure)
        session->setAskState(
                VudavSendState::failed(QStringLiteral("Couldn't send: ") + VudavUserMessage::describe(failure)));
    else
        session->setAskState({ VudavSendState::Kind::sent, {} });
}

} // namespace

// Replaces the rule for all cards at once. No card emits changed for it; they use the new rule at
// their next read.
void VudavVerificationCardModel::setRunChecksReason(RunChecksReason reason)
{
    verificationCardReason() = std::move(reason);
}

// The card's own session is created here as its child and kept for the card's lifetime, which is
// why session() has something to return even with no shared session.
VudavVerificationCardModel::VudavVerificationCardModel(QObject *parent)
    : QObject(parent), m_owned(new VudavReviewSession(this))
{
    followSession();
}

// The own session starts with the model's present identity, so its actions match the review
// without a shared session being set.
VudavVerificationCardModel::VudavVerificationCardModel(CorvelModel &model, QObject *parent)
    : QObject(parent), m_owned(new VudavReviewSession(VudavReviewIdentity::of(model), this))
{
    followSession();
    setModelObject(&model);
}

VudavVerificationCardModel::~VudavVerificationCardModel() = default;

QObject *VudavVerificationCardModel::modelObject() const
{
    return m_model.data();
}

void VudavVerificationCardModel::setModelObject(QObject *model)
{
    // An object of another type casts to null and therefore unbinds the card, just as passing null
    // does.
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    m_model = next;
    // The old observation ends before a new one starts, so changes of the previous model no longer
    // reach this card. The signals follow also for null, which lets the view empty itself.
    m_observation.cancel();
    if (m_model)
        observe();
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

VudavReviewSession *VudavVerificationCardModel::session() const
{
    // A shared session that has been deleted reads as null here, so the getters fall back to the
    // card's own.
    return m_shared ? m_shared.data() : m_owned;
}

void VudavVerificationCardModel::setSharedSession(VudavReviewSession *session)
{
    if (session == m_shared)
        return;
    m_shared = session;
    // Must come after the assignment, since followSession() asks session() which one to connect
    // to. Passing null returns the card to its own session.
    followSession();
    Q_EMIT sessionChanged();
    Q_EMIT changed();
}

void VudavVerificationCardModel::followSession()
{
    // Drops the connections to the previous session, which would otherwise keep refreshing this
    // card. On the first call the handles are empty and disconnecting them does nothing.
    disconnect(m_sessionWorking);
    disconnect(m_sessionAsk);
    VudavReviewSession *s = session();
    m_sessionWorking = connect(s, &VudavReviewSession::verificationWorkingChanged, this,
                               &VudavVerificationCardModel::changed);
    m_sessionAsk = connect(s, &VudavReviewSession::askStateChanged, this, &VudavVerificationCardModel::changed);
}

void VudavVerificationCardModel::observe()
{
    // The values are read and thrown away: reading them is what tells the observation which
    // changes matter. A property that starts to depend on other model data needs its read added
    // here. Called only with a model set, as the first lambda uses it directly.
    m_observation.start(
            this,
            [this] {
                (void)runs();
                (void)excerpt();
                (void)recipeExecutable();
                (void)recipeArguments();
                (void)rerunTooltip();
                (void)m_model->activeChatID();
            },
            [this] { Q_EMIT changed(); },
            m_model);
}

VudavStatus VudavVerificationCardModel::statusOf(VerificationResult fresh)
{
    // There is no default label, so a compiler with switch warnings can point out a new
    // enumerator. Unknown leaves the switch and shows as not run.
    switch (fresh) {
    case VerificationResult::Passed: return VudavStatus::passed;
    case VerificationResult::Failed: return VudavStatus::failed;
    case VerificationResult::Skipped: return VudavStatus::cancelled;
    case VerificationResult::Interrupted: return VudavStatus::interrupted;
    case VerificationResult::Stale: return VudavStatus::stale;
    case VerificationResult::Unknown: break;
    }
    return VudavStatus::notRun;
}

QString VudavVerificationCardModel::commandText(const VerificationRun &run)
{
    // Joined with single spaces and without quoting, for display and for the prompt: the arguments
    // "a b" and "a", "b" give the same text.
    return (QStringList{ run.executable } + run.argv).join(u' ');
}

// Picks the most telling text in a fixed order: staleness, test summary, a pass, exit code, then a
// plain word. A failed run with exit code 2 and no summary gives "exit 2"; with a summary it gives
// the summary.
QString VudavVerificationCardModel::detailLine(const VerificationRun &run, VerificationResult fresh)
{
    if (fresh == VerificationResult::Stale) {
        // A check that wrote into the tree made its own result stale: said,
        // not left to look like someone else's change.
        if (const auto changed = VudavReviewText::checkChangedTreeLine(run))
            return QStringLiteral("stale \u2014 ") + *changed
                   + QStringLiteral(" (capture again, or list them in .gitignore)");
        return QStringLiteral("stale \u2014 re-run");
    }
    if (run.testSummary)
        return *run.testSummary;
    // A pass is settled before the exit code is looked at, otherwise it would read "exit 0". The
    // other results go on.
    switch (fresh) {
    case VerificationResult::Passed: return QStringLiteral("fresh \u00b7 this snapshot");
    case VerificationResult::Failed:
    case VerificationResult::Skipped:
    case VerificationResult::Interrupted:
    case VerificationResult::Unknown:
    case VerificationResult::Stale: break;
    }
    if (run.exitCode)
        return QStringLiteral("exit ") + QString::number(*run.exitCode);
    // Reached only by a run with neither a summary nor an exit code, for example one that was
    // interrupted early.
    switch (fresh) {
    case VerificationResult::Failed: return QStringLiteral("failed");
    case VerificationResult::Skipped: return QStringLiteral("skipped");
    case VerificationResult::Interrupted: return QStringLiteral("interrupted");
    default: return QStringLiteral("unknown");
    }
}

QString VudavVerificationCardModel::failureExcerpt(const VerificationRun &run)
{
    QStringList kept;
    // Keeps the first three lines that are not blank, in order: output of "A", an empty line, "B",
    // "C", "D" gives "A", "B", "C".
    for (const QString &line : run.output.split(u'\n')) {
        if (verificationCardBlank(line))
            continue;
        kept.append(line);
        if (kept.size() == 3)
            break;
    }
    return kept.join(u'\n');
}

std::optional<VerificationRun> VudavVerificationCardModel::firstFailed() const
{
    if (!m_model)
        return std::nullopt;
    // Two passes, so a failure that holds for the current snapshot wins over an older one. With
    // run A recorded as failed but now stale and run B failed and fresh, B is returned although A
    // comes first; A is returned only when no fresh failure exists.
    const auto &all = m_model->verificationRuns();
    for (const VerificationRun &run : all)
        if (m_model->freshness(run) == VerificationResult::Failed)
            return run;
    for (const VerificationRun &run : all)
        if (run.result == VerificationResult::Failed)
            return run;
    return std::nullopt;
}

QString VudavVerificationCardModel::askPrompt() const
{
    if (const auto failed = firstFailed()) {
        // The test summary is preferred, then the exit code; with neither, the prompt is built
        // without a detail.
        std::optional<QString> detail = failed->testSummary;
        if (!detail && failed->exitCode)
            detail = QStringLiteral("exit ") + QString::number(*failed->exitCode);
        return VudavReviewText::fixVerificationPrompt(commandText(*failed), detail);
    }
    // With no failed run the prompt asks about the snapshot instead, named by the first seven
    // characters of its digest, so "0123456789ab" becomes "0123456".
    const auto snapshot = m_model ? m_model->currentSnapshot() : std::nullopt;
    return VudavReviewText::verificationStatusPrompt(snapshot ? snapshot->manifestDigest.left(7)
                                                              : QStringLiteral("unknown"));
}

QVariantList VudavVerificationCardModel::runs() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const VerificationRun &run : m_model->verificationRuns()) {
        // Computed at each read, not taken from the stored result, since the same run turns stale
        // when the tree changes. Status, detail and label of a row all derive from this one value.
        const VerificationResult fresh = m_model->freshness(run);
        const VudavStatus status = statusOf(fresh);
        const QString command = commandText(run);
        rows.append(QVariantMap{
                { QStringLiteral("id"), run.id.text() },
                { QStringLiteral("status"), VudavStatuses::rawValue(status) },
                { QStringLiteral("command"), command },
                { QStringLiteral("detail"), detailLine(run, fresh) },
                { QStringLiteral("accessibleName"), command + QStringLiteral(": ") + VudavStatuses::label(status) },
        });
    }
    return rows;
}

QString VudavVerificationCardModel::emptyText()
{
    return QStringLiteral("No verification runs for this snapshot yet.");
}

QString VudavVerificationCardModel::excerpt() const
{
    const auto failed = firstFailed();
    // A failed run without output gives "" as well, so the view cannot tell it from having no
    // failure.
    return failed && !failed->output.isEmpty() ? failureExcerpt(*failed) : QString();
}

QString VudavVerificationCardModel::recipeExecutable() const
{
    return m_model ? m_model->recipeExecutable() : QString();
}

void VudavVerificationCardModel::setRecipeExecutable(const QString &value)
{
    // An unchanged value is not written back, which keeps a bound text field from setting off
    // another round of changes. The card emits nothing itself; the observation reports the new
    // value.
    if (m_model && m_model->recipeExecutable() != value)
        m_model->setRecipeExecutable(value);
}

QString VudavVerificationCardModel::recipeArguments() const
{
    return m_model ? m_model->recipeArguments() : QString();
}

void VudavVerificationCardModel::setRecipeArguments(const QString &value)
{
    if (m_model && m_model->recipeArguments() != value)
        m_model->setRecipeArguments(value);
}

std::optional<QString> VudavVerificationCardModel::unavailableReason() const
{
    // The flag is passed to the installed rule so it can word the running case itself. Without a
    // rule or a model, running checks are the only reason known here.
    const bool starting = session()->verificationWorking();
    if (m_model && verificationCardReason())
        return verificationCardReason()(*m_model, starting);
    if (starting)
        return QStringLiteral("Checks are running; wait for the result");
    return std::nullopt;
}

bool VudavVerificationCardModel::rerunEnabled() const
{
    // The working flag is tested on its own because the installed rule is free to give no reason
    // while checks start.
    return m_model && !session()->verificationWorking() && !unavailableReason();
}

QString VudavVerificationCardModel::rerunTooltip() const
{
    return unavailableReason().value_or(QStringLiteral("Run the saved verification recipe"));
}

bool VudavVerificationCardModel::working() const
{
    return session()->verificationWorking();
}

QString VudavVerificationCardModel::askState() const
{
    return session()->askState().raw();
}

QString VudavVerificationCardModel::askError() const
{
    const auto &state = session()->askState();
    return state.kind == VudavSendState::Kind::failed ? state.message : QString();
}

bool VudavVerificationCardModel::askEnabled() const
{
    // Only a send under way disables the button; after "sent" or "failed" the user may ask again.
    return session()->askState().kind != VudavSendState::Kind::sending;
}

void VudavVerificationCardModel::rerun()
{
    VudavReviewSession *s = session();
    if (!m_model || s->verificationWorking() || !s->isActive())
        return;
    const VudavReviewIdentity identity = VudavReviewIdentity::of(*m_model);
    // Set before the work starts, so a second press in the meantime stops at the guard above.
    // verificationCardRerun() clears it.
    s->setVerificationWorking(true);
    m_model->startViewWork(verificationCardRerun(m_model, s, identity));
}

void VudavVerificationCardModel::askClaude()
{
    // The session has to match the model before anything is created, because ensureChat() below
    // acts on the model as it is now.
    VudavReviewSession *s = session();
    if (!m_model || s->askState().kind == VudavSendState::Kind::sending || !s->isActive()
        || !s->matches(VudavReviewIdentity::of(*m_model)))
        return;
    // Captures the raw session pointer, which is fine as long as it is called only within this
    // function and not after a wait.
    const auto fail = [s](const QString &message) { s->setAskState(VudavSendState::failed(message)); };
    if (const auto failure = s->ensureChat(*m_model)) {
        fail(*failure);
        return;
    }
    // Taken after ensureChat(), since a chat made there changes the identity; one taken earlier
    // would fail each later comparison.
    const VudavReviewIdentity identity = VudavReviewIdentity::of(*m_model);
    if (!s->matches(identity) || !identity.chatID)
        return;
    // Built now, so it describes the runs the user saw when pressing, even if the list changes
    // before the send goes out.
    const QString prompt = askPrompt();
    s->setAskState({ VudavSendState::Kind::sending, {} });
    m_model->startViewWork(verificationCardAsk(m_model, s, identity, prompt));
}

} // namespace corvel
