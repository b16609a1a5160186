/*
 * Runs the launch and quit steps of the window application over a set of hooks and a borrowed
 * QuitOperations pointer. A quit request is answered at once with now, cancel or later; after
 * later, a coroutine started from the event loop saves, stops the shells, then stops the remaining
 * work, and answers by signal. A failed save or a shell that keeps running turns the quit back,
 * while later failures are only reported. Both the delegate and the operations are used across
 * suspensions, but only the delegate is guarded by a QPointer.
 */
#include "app/CorvelAppDelegate.h"

#include "app/CorvelUpdatesManager.h"
#include "app/QuitOperations.h"
#include "core/util/StandardError.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <exception>

namespace corvel {

CorvelAppDelegate::CorvelAppDelegate(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks))
{
    // writeLine() calls this hook without testing it, so it must never stay empty; the other hooks
    // are tested before use.
    if (!m_hooks.writeStandardError)
        m_hooks.writeStandardError = writeStandardError;
}

CorvelAppDelegate::~CorvelAppDelegate() = default;

void CorvelAppDelegate::writeLine(const char *line)
{
    m_hooks.writeStandardError(QByteArray(line) + '\n');
}

void CorvelAppDelegate::applicationDidFinishLaunching()
{
    if (!m_hooks.updatesConfigured || !m_hooks.updatesConfigured() || !m_hooks.makeUpdatesManager)
        return;
    QPointer<CorvelAppDelegate> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_updatesManager = self->m_hooks.makeUpdatesManager();
        // The factory may return null, as CorvelApplication's does when there is no feed URL.
        if (self->m_updatesManager)
            self->m_updatesManager->performSetup();
    });
}

CorvelAppDelegate::TerminateReply CorvelAppDelegate::applicationShouldTerminate()
{
    if (!m_model)
        return TerminateReply::now;
    // A refusal here starts no task, so no signal follows the cancel.
    if (!m_model->beginQuitIfNoPRPublication()) {
        if (m_hooks.presentAlert)
            m_hooks.presentAlert({ QStringLiteral("PR recovery information is still in use"),
                                   m_model->prQuitBlockReason().value_or(
                                       QStringLiteral("Wait for the current operation to finish, then quit again.")),
                                   QuitAlert::Presentation::shortWay });
        return TerminateReply::cancel;
    }
    // Started from the event loop, so the answer always comes after "later" was returned.
    QPointer<CorvelAppDelegate> self(this);
    // Captured now, so a later setModel() does not change which object this quit works on.
    QuitOperations *operations = m_model;
    QTimer::singleShot(0, this, [self, operations] {
        if (self)
            (void)self->runQuitTask(operations);
    });
    return TerminateReply::later;
}

QCoro::Task<void> CorvelAppDelegate::runQuitTask(QuitOperations *operations)
{
    QPointer<CorvelAppDelegate> self(this);

    bool saved = true;
    try {
        co_await operations->flushPRPublicationForQuit();
    } catch (...) {
        saved = false;
    }
    // Checked before either outcome is handled, since both go on to use members.
    if (!self)
        co_return;
    if (!saved) {
        // Quit mode is left before the reply, because CorvelApplication accepts a new quit request
        // as soon as it hears false.
        operations->resumeAfterFailedTerminalQuit();
        Q_EMIT replyToApplicationShouldTerminate(false);
        if (m_hooks.presentAlert)
            m_hooks.presentAlert({ QStringLiteral("PR recovery information could not be saved"),
                                   QStringLiteral("Corvel stayed open. Check free disk space and data-folder access, "
                                                  "then try quitting again."),
                                   QuitAlert::Presentation::shortWay });
        co_return;
    }

    const bool shellsStopped = co_await operations->shutdownTerminalsAndWait(shellStopSeconds);
    if (!self)
        co_return;
    if (!shellsStopped) {
        operations->resumeAfterFailedTerminalQuit();
        writeLine("corvel: quit cancelled because a project shell could not be confirmed stopped.");
        Q_EMIT replyToApplicationShouldTerminate(false);
        if (m_hooks.activate)
            m_hooks.activate();
        if (m_hooks.presentAlert)
            m_hooks.presentAlert({ QStringLiteral("A project shell is still stopping"),
                                   QStringLiteral("Corvel stayed open because it could not confirm that a shell and "
                                                  "its programs stopped. Close the shell in its project and try "
                                                  "quitting again."),
                                   QuitAlert::Presentation::longWay });
        co_return;
    }

    // From here on nothing cancels the quit: results are kept until the end, so one child that
    // will not stop does not skip the remaining steps.
    const bool signInsStopped = co_await operations->cancelAllMCPAuth();
    operations->cancelConnectMuseWork();
    const bool routinesStopped = co_await operations->cancelRunningRoutines();
    operations->endTalk();
    operations->setDictation(false);
    operations->flushForQuit();
    // With the shells' 8 seconds this makes 16; CorvelApplication's destructor adds 14 and waits
    // at most 30 for the reply.
    const bool hostStopped = co_await operations->shutdownRuntimeBounded(hostStopSeconds);
    if (!self)
        co_return;

    if (!hostStopped)
        writeLine("corvel: quit timed out waiting for runtime shutdown; a wedged host may survive (orphan check on "
                  "next launch).");
    if (!routinesStopped)
        writeLine("corvel: a headless routine child survived bounded quit cleanup.");
    if (!signInsStopped)
        writeLine("corvel: an MCP authentication child survived bounded quit cleanup.");
    // Comes last, after the lines are written, since the receiver ends the application on true.
    Q_EMIT replyToApplicationShouldTerminate(true);
}

} // namespace corvel
