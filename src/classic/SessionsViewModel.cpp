/*
 * Presents the model's recorded sessions as rows and starts the work a user asks for on one of
 * them. Actions take a session id, look it up in the model's current list and do nothing when it
 * is gone. Resume and export run as detached coroutines that end by writing the note. Inspection
 * keeps a copy of the session and hands the controller a trace to run, whose text returns through
 * the controller's report signal. Coroutines can outlive the view or the controller, so they check
 * a guarded pointer after waiting and before touching either.
 */
#include "classic/SessionsViewModel.h"

#include "model/sessions/CLISessionScanner.h"
#include "model/ModelRebind.h"
#include "model/NextEventLoopTurn.h"
#include "model/VudavUserMessage.h"
#include "ui/task/RidirArav.h"

namespace corvel {

// --- Inspect controller -------------------------------------------------------------

SessionsInspectController::SessionsInspectController(QObject *parent) : QObject(parent) { }

void SessionsInspectController::setReport(const QString &text)
{
    if (text == m_report)
        return;
    m_report = text;
    Q_EMIT reportChanged();
}

void SessionsInspectController::setWorking(bool working)
{
    if (working == m_working)
        return;
    m_working = working;
    Q_EMIT workingChanged();
}

void SessionsInspectController::start(Work work)
{
    // Retires the previous run, so a replaced run makes the working flag go false and then true
    // again.
    cancel();
    const Uuid generation = Uuid::create();
    m_generation = generation;
    CancellationToken token;
    m_cancel = token;
    // Set before the run begins: a QCoro task executes at once up to its first suspension, so work
    // that finishes without waiting would clear the flag first and leave it stuck on.
    setWorking(true);
    QCoro::connect(run(std::move(work), generation, token), this, [] {});
}

// The work is taken by value so that it lives in this coroutine's frame. A lambda coroutine reads
// its captures from the closure object, which must therefore last until the awaited task ends.
QCoro::Task<void> SessionsInspectController::run(Work work, Uuid generation, CancellationToken cancel)
{
    QPointer<SessionsInspectController> self(this);
    auto working = work(cancel);
    const QString text = co_await working;
    // A cancelled run, or one a newer run replaced, drops its text.
    if (!self || cancel.isCancelled() || self->m_generation != generation)
        co_return;
    self->m_cancel.reset();
    self->setReport(text);
    self->setWorking(false);
}

void SessionsInspectController::cancel()
{
    // The generation changes before the token is cancelled, so a run that resumes during the
    // cancellation already finds itself outdated.
    m_generation = Uuid::create();
    if (m_cancel) {
        m_cancel->cancel();
        m_cancel.reset();
    }
    setWorking(false);
}

// --- The view -------------------------------------------------------------------------

SessionsViewModel::SessionsViewModel(QObject *parent)
    : QObject(parent), m_controller(new SessionsInspectController(this))
{
    connect(m_controller, &SessionsInspectController::reportChanged, this, &SessionsViewModel::reportTextChanged);
}

SessionsViewModel::SessionsViewModel(CorvelModel *model, QObject *parent) : SessionsViewModel(parent)
{
    setModelObject(model);
}

void SessionsViewModel::setModelObject(QObject *object)
{
    if (!rebindModel(this, m_model, object,
                     { &CorvelModel::cliSessionsChanged },
                     &SessionsViewModel::sessionsChanged))
        return;
    Q_EMIT modelChanged();
    Q_EMIT sessionsChanged();
}

// An id "0123456789ab" shows as "01234567"; a shorter id shows whole.
QString SessionsViewModel::caption(const CLISession &session) const
{
    return session.datePath + QStringLiteral(" \u00B7 ") + session.id.left(8) + QStringLiteral(" \u00B7 updated ")
        + RidirArav::relativeLastActivity(session.updatedAt, now());
}

// Rows are built anew on each read, so the relative times are those of the last read and do not
// advance by themselves.
QVariantList SessionsViewModel::sessions() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const CLISession &session : m_model->cliSessions()) {
        const QString name = cliSessionDisplayName(session);
        rows.append(QVariantMap{ { QStringLiteral("id"), session.id },
                                 { QStringLiteral("displayName"), name },
                                 { QStringLiteral("caption"), caption(session) },
                                 { QStringLiteral("accessibleName"), name + QStringLiteral(", ") + session.datePath } });
    }
    return rows;
}

// Signals even when the text is unchanged, so a second export with the same outcome is announced
// again.
void SessionsViewModel::setNote(const QString &text)
{
    m_note = text;
    Q_EMIT noteChanged();
}

void SessionsViewModel::setRedacted(bool redacted)
{
    if (redacted == m_redacted)
        return;
    m_redacted = redacted;
    Q_EMIT redactedChanged();
}

void SessionsViewModel::setRenderMode(const QString &mode)
{
    if (mode == m_renderMode)
        return;
    m_renderMode = mode;
    Q_EMIT renderModeChanged();
    // The report on screen stays until the new run replaces it.
    if (m_inspecting)
        startReport(*m_inspecting);
}

QString SessionsViewModel::inspectTitle() const
{
    return m_inspecting ? QStringLiteral("Trace \u00B7 ") + cliSessionDisplayName(*m_inspecting) : QString();
}

QString SessionsViewModel::reportText() const
{
    return m_controller->report().isEmpty() ? QStringLiteral("(no report yet)") : m_controller->report();
}

QString SessionsViewModel::suggestedExportName(const QString &id)
{
    return QStringLiteral("trajectory-") + id.left(8) + QStringLiteral(".json");
}

QString SessionsViewModel::exportFileName(const QString &id) const
{
    return suggestedExportName(id);
}

QString SessionsViewModel::exportMessage(const QString &id) const
{
    const auto session = sessionFor(id);
    return session ? QStringLiteral("Export ") + cliSessionDisplayName(*session) + QStringLiteral("'s transcript (")
                    + session->id + QLatin1Char(')')
                   : QString();
}

// Returns a copy, which stays valid when a rescan replaces the model's list during a resume or an
// export.
std::optional<CLISession> SessionsViewModel::sessionFor(const QString &id) const
{
    if (!m_model)
        return std::nullopt;
    for (const CLISession &session : m_model->cliSessions())
        if (session.id == id)
            return session;
    return std::nullopt;
}

void SessionsViewModel::startDetached(QCoro::Task<void> task)
{
    startViewWork(m_model, std::move(task));
}

void SessionsViewModel::refresh()
{
    if (m_model)
        startDetached(m_model->refreshCLISessions());
}

void SessionsViewModel::resume(const QString &id)
{
    if (const auto session = sessionFor(id))
        startDetached(runResume(*session));
}

// The model is used without a check because the caller just found the session in it, and nothing
// suspends before the call.
QCoro::Task<void> SessionsViewModel::runResume(CLISession session)
{
    QPointer<SessionsViewModel> self(this);
    auto resuming = m_model->resumeSessionInTerminal(session.id, CommandOrigin::Sidebar);
    const bool opened = co_await resuming;
    if (!self)
        co_return;
    const QString name = cliSessionDisplayName(session);
    self->setNote(opened ? QStringLiteral("Opened the terminal to resume ") + name + QLatin1Char('.')
                         : QStringLiteral("Could not open the terminal for ") + name + QLatin1Char('.'));
}

void SessionsViewModel::exportTo(const QString &id, const QUrl &file)
{
    const auto session = sessionFor(id);
    if (!session || !file.isValid() || file.isEmpty())
        return;
    // The redaction choice is passed as a value, so toggling the box later does not affect an
    // export already under way.
    startDetached(runExport(*session, file.isLocalFile() ? file.toLocalFile() : file.toString(), m_redacted));
}

QCoro::Task<void> SessionsViewModel::runExport(CLISession session, QString path, bool redacted)
{
    QPointer<SessionsViewModel> self(this);
    QString outcome;
    try {
        auto exporting = m_model->exportCLISession(session.id, path, redacted, CommandOrigin::Sidebar, Uuid::create());
        outcome = QStringLiteral("Exported: ") + co_await exporting;
    } catch (const std::exception &error) {
        outcome = QStringLiteral("Export failed: ") + VudavUserMessage::describe(error);
    }
    // The outcome is built in a local first, so success and failure share this one check that the
    // view still exists.
    if (self)
        self->setNote(outcome);
}

void SessionsViewModel::inspect(const QString &id)
{
    const auto session = sessionFor(id);
    if (!session)
        return;
    m_inspecting = session;
    Q_EMIT inspectingChanged();
    // Clears the previous session's report, which would otherwise stand under the new title until
    // its trace ends. A change of render mode skips this step because the session stays the same.
    m_controller->setReport(QString());
    startReport(*session);
}

void SessionsViewModel::startReport(const CLISession &session)
{
    // The work captures a guarded model pointer and copies of the mode and log path, never the
    // view, so later changes to the view's state do not reach a running trace. A model that is
    // already gone gives an empty report.
    QPointer<CorvelModel> model(m_model);
    const QString mode = m_renderMode;
    const QString log = session.logURL.isLocalFile() ? session.logURL.toLocalFile() : session.logURL.toString();
    m_controller->start([model, mode, log](CancellationToken cancel) -> QCoro::Task<QString> {
        if (!model)
            co_return QString();
        auto tracing = model->traceCLISession(log, mode, CommandOrigin::Sidebar, std::nullopt, 30.0, cancel);
        co_return co_await tracing;
    });
}

void SessionsViewModel::closeInspect()
{
    // Cancels even when no session is under inspection. The report text is left in place; the next
    // inspect clears it.
    m_controller->cancel();
    if (!m_inspecting)
        return;
    m_inspecting.reset();
    Q_EMIT inspectingChanged();
}

Date SessionsViewModel::now() const
{
    return CorvelModel::clockOf(m_model).now();
}

} // namespace corvel
