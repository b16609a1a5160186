/*
 * Puts a view-facing object between a chat composer view and the application model: getters
 * compute their answer from the model on each call, and actions are passed on to the screen, its
 * voice object or the model. Setting the screen subscribes to it, then to the model it holds, and
 * followModel moves those subscriptions whenever the screen swaps models. Most of the model and
 * screen signals end in one changed signal, on which the view reads everything again. What is held
 * here is small: the followed model, the name of the current draft holder and the composing flag.
 * Work that takes time runs as coroutines started through the screen, and these hold guarded
 * pointers across their waits.
 */
#include "classic/ProjectChatComposer.h"

#include "core/command/ShortcutText.h"
#include "model/AwaitedFailure.h"
#include "model/NextEventLoopTurn.h"
#include "model/VudavUserMessage.h"
#include "ui/design/VudavComposition.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaProperty>

#include <algorithm>

namespace corvel {

namespace {

// Both the readable text and the key sequence for talk are built from this one value, so the
// shortcut shown and the shortcut answered cannot drift apart.
Shortcut projectChatTalkShortcut()
{
    return Shortcut{ QStringLiteral("space"), Shortcut::control | Shortcut::shift };
}

} // namespace

ProjectChatComposer::ProjectChatComposer(QObject *parent) : QObject(parent) { }

ProjectChatComposer::ProjectChatComposer(ProjectChatModel *screen, QObject *parent) : QObject(parent)
{
    // Going through the setter makes the same connections as a later assignment. The signals it
    // emits here reach no one, since nothing can be connected to this object yet.
    setScreenObject(screen);
}

void ProjectChatComposer::setScreenObject(QObject *object)
{
    // An object of another type casts to null and so clears the screen, just as passing null does.
    auto *screen = qobject_cast<ProjectChatModel *>(object);
    if (screen == m_screen)
        return;
    // This must run while m_screen still names the old screen. Without it the old screen would
    // keep triggering updates here.
    if (m_screen)
        disconnect(m_screen, nullptr, this, nullptr);
    m_screen = screen;
    if (m_screen) {
        // The screen's change signal is coalesced per turn of the event loop.
        for (const auto signal : { &ProjectChatModel::changed, &ProjectChatModel::promptIndexChanged,
                                   &ProjectChatModel::modelChanged })
            connect(m_screen, signal, this, &ProjectChatComposer::changed);
        // A view may hand the screen its model after the composer, or swap it.
        connect(m_screen, &ProjectChatModel::modelChanged, this, &ProjectChatComposer::followModel);
    }
    // Runs with or without a screen, so that clearing the screen also lets go of the old model. It
    // comes before the signals so that views reading in response find the draft holder up to date.
    followModel();
    Q_EMIT screenChanged();
    Q_EMIT changed();
}

// Moves the model subscriptions from the model followed so far to the one the screen has now.
// Calling it again with the same model does nothing, which keeps connections from doubling up.
void ProjectChatComposer::followModel()
{
    CorvelModel *m = model();
    if (m == m_followed)
        return;
    if (m_followed)
        disconnect(m_followed, nullptr, this, nullptr);
    m_followed = m;
    // Placed before the null check so that losing the model also empties the draft holder and
    // announces it.
    followDraftHolder();
    if (!m)
        return;
    // These connections are made before the ones to changed below. Qt calls slots in the order
    // they were connected, so on a switch of chat or project the holder is updated before views
    // are told to read the draft again.
    for (const auto signal : { &CorvelModel::activeChatIDChanged, &CorvelModel::selectedIDChanged })
        connect(m, signal, this, &ProjectChatComposer::followDraftHolder);
    // The draft is written back at once; the editor must see its own text.
    for (const auto signal : { &CorvelModel::composerDraftRevisionChanged, &CorvelModel::ephemeralComposerDraftChanged,
                               &CorvelModel::activeChatIDChanged, &CorvelModel::selectedIDChanged })
        connect(m, signal, this, &ProjectChatComposer::changed);
    // Dictation writes the whole text it heard into the draft.
    connect(m, &CorvelModel::dictationTextChanged, this, &ProjectChatComposer::takeDictationText);
}

// --- Status rows ----------------------------------------------------------------

bool ProjectChatComposer::showsRunningElsewhere() const
{
    const CorvelModel *m = model();
    // A live turn exists, but not in the selected chat. A turn in the selected chat gives false
    // here and true in showsStop.
    return m && m->liveTurnId() && !m->selectedChatHasLiveTurn();
}

QString ProjectChatComposer::runningElsewhereText() const
{
    const CorvelModel *m = model();
    return m ? QStringLiteral("Muse is working") + m->liveTurnWhereSuffix()
                    + QStringLiteral(". Your draft stays here until that turn finishes.")
             : QString();
}

bool ProjectChatComposer::showsOpenRunningChat() const
{
    // The first test also proves that model() is not null, so the order of the two matters. The
    // origin is needed because it is what openRunningChat opens.
    return showsRunningElsewhere() && model()->liveTurnOrigin().has_value();
}

bool ProjectChatComposer::showsWorking() const
{
    const CorvelModel *m = model();
    // A model is only reachable through m_screen, so a non-null m means m_screen can be used
    // without its own check. The same reasoning holds in the other methods here that test just the
    // model.
    return m && (m->chatInflight() > 0 || m_screen->voice().talkWorking() || m->liveTurnId());
}

QString ProjectChatComposer::workingText() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    // Talk is tested before the live turn, so it wins when both hold. The last text is also what
    // comes back when nothing is running; whether the row appears is up to showsWorking.
    // workingAccessibleName keeps the same order.
    if (m_screen->voice().talkWorking())
        return QStringLiteral("Thinking\u2026");
    if (m->liveTurnId())
        return QStringLiteral("Working (live)\u2026");
    return QStringLiteral("Working\u2026");
}

QString ProjectChatComposer::workingAccessibleName() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    if (m_screen->voice().talkWorking())
        return QStringLiteral("Corvel is thinking");
    if (m->liveTurnId())
        return QStringLiteral("Corvel is working on a live turn");
    return QStringLiteral("Corvel is working");
}

// An empty string stands both for no error and for no model; planModeError and dictationError do
// the same.
QString ProjectChatComposer::liveTurnError() const
{
    const CorvelModel *m = model();
    return m ? m->liveTurnError().value_or(QString()) : QString();
}

QString ProjectChatComposer::modeNote() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    // Plan mode hides the restricted note when both apply. modeNoteIcon tests in the same order,
    // and the two must stay in step or the icon would belong to another note.
    if (m->planMode())
        return QStringLiteral("Plan mode \u2014 read-only host. Nothing is written or executed until you approve a plan.");
    if (m->hostRestricted())
        return QStringLiteral("Restricted host (Settings \u2192 Runtime) \u2014 writes and shell are off.");
    return {};
}

QString ProjectChatComposer::modeNoteIcon() const
{
    const CorvelModel *m = model();
    if (!m)
        return {};
    if (m->planMode())
        return QStringLiteral("doc.text.magnifyingglass");
    return m->hostRestricted() ? QStringLiteral("lock.fill") : QString();
}

QString ProjectChatComposer::planModeError() const
{
    const CorvelModel *m = model();
    return m ? m->planModeError().value_or(QString()) : QString();
}

void ProjectChatComposer::openRunningChat()
{
    const CorvelModel *m = model();
    // The origin as the row showed it: a turn that ends meanwhile still opens its chat.
    if (m && m->liveTurnOrigin())
        m_screen->startDetached(runOpenRunningChat(*m->liveTurnOrigin()));
}

QCoro::Task<void> ProjectChatComposer::runOpenRunningChat(TaskIdentity origin)
{
    // Both objects may be destroyed while the coroutine waits, so they are held by guarded
    // pointers. After the wait only these locals are used, never this object. The origin is taken
    // by value so that it lives in the coroutine's own frame.
    QPointer<ProjectChatModel> screen(m_screen);
    QPointer<CorvelModel> m(model());
    auto opening = catchingFailure(m->openTaskWorkspace(origin.projectID, origin.threadID, CommandOrigin::Sidebar));
    // A failure arrives here as a value instead of being thrown, so the lines after the wait run
    // in either case.
    const std::exception_ptr failure = (co_await opening).failure;
    if (!screen)
        co_return;
    // Success clears the error line too, so a message from an earlier attempt does not linger.
    if (failure)
        screen->setChatError(QStringLiteral("Could not open running chat: ") + VudavUserMessage::describe(failure));
    else
        screen->setChatError(std::nullopt);
}

// --- The card ---------------------------------------------------------------------

QString ProjectChatComposer::draft() const
{
    const CorvelModel *m = model();
    return m ? m->composerDraft() : QString();
}

// Caches the holder so that draftHolderChanged fires on a real change of owner, not each time the
// model reports an id change.
void ProjectChatComposer::followDraftHolder()
{
    const CorvelModel *m = model();
    const QString holder = m ? m->composerDraftHolder() : QString();
    if (holder == m_draftHolder)
        return;
    m_draftHolder = holder;
    Q_EMIT draftHolderChanged();
}

void ProjectChatComposer::setDraft(const QString &text)
{
    // Text equal to the model's draft stops here, so an editor echoing back what it was just given
    // does not start another round of updates.
    if (CorvelModel *m = model(); m && text != m->composerDraft())
        m->setComposerDraft(text);
}

QString ProjectChatComposer::placeholder() const
{
    const CorvelModel *m = model();
    if (!m || !m_screen)
        return {};
    if (m_screen->voice().voiceIsDictation())
        return QStringLiteral("Dictation fills the composer\u2026");
    if (!m->runtimeConnected())
        return QStringLiteral("Offline \u2014 open the model menu to reconnect.");
    // C++ remainders keep the sign of the left side, so the index is shifted to land in 0 to 4: 7
    // gives 2, and -1 gives -1, then 4, then 4. The list must hold at least five prompts.
    return ProjectChatModel::composerPrompts().at(((m_screen->promptIndex() % 5) + 5) % 5);
}

QString ProjectChatComposer::rotationKey() const
{
    const CorvelModel *m = model();
    return m ? ProjectChatModel::rotationKeyNow(*m) : QStringLiteral("-/-");
}

bool ProjectChatComposer::dictationActive() const
{
    const CorvelModel *m = model();
    return m && m->dictationActive();
}

QString ProjectChatComposer::dictationPathLine() const
{
    const CorvelModel *m = model();
    const auto caption = m && m_screen ? m_screen->voice().transcriptionCaption() : std::nullopt;
    return caption ? *caption + QStringLiteral(" \u00B7 fills the composer, never sends") : QString();
}

QString ProjectChatComposer::dictationError() const
{
    const CorvelModel *m = model();
    return m ? m->dictationError().value_or(QString()) : QString();
}

QVariantList ProjectChatComposer::attachments() const
{
    QVariantList rows;
    const CorvelModel *m = model();
    if (!m)
        return rows;
    for (const QUrl &url : m->composerAttachments())
        rows.append(QVariantMap{ { QStringLiteral("url"), url },
                                 { QStringLiteral("name"), QFileInfo(url.toLocalFile()).fileName() } });
    return rows;
}

bool ProjectChatComposer::talkActive() const
{
    const CorvelModel *m = model();
    return m && m->talkActive();
}

bool ProjectChatComposer::talkEnabled() const
{
    // Talk and dictation exclude each other: this looks at dictation, and dictateEnabled looks at
    // talk. With no screen it is still true, so requestTalk checks the screen itself.
    return !voiceIsDictation();
}

QString ProjectChatComposer::talkHelp() const
{
    if (voiceIsDictation())
        return QStringLiteral("Talk is unavailable while dictating \u2014 stop dictation first.");
    if (talkActive())
        return QStringLiteral("Turn off the voice conversation (chat history is kept)");
    return QStringLiteral("Talk to Corvel: speak turns, hear replies (") + talkSequence() + QLatin1Char(')');
}

bool ProjectChatComposer::voiceIsDictation() const
{
    return m_screen && m_screen->voice().voiceIsDictation();
}

void ProjectChatComposer::takeDictationText()
{
    // Replaces the whole draft instead of appending. The test keeps a text change that arrives
    // outside dictation from overwriting what the user typed.
    if (CorvelModel *m = model(); m && voiceIsDictation())
        m->setComposerDraft(m_screen->voice().dictationText());
}

bool ProjectChatComposer::dictateEnabled() const
{
    return !talkActive();
}

QString ProjectChatComposer::dictateLabel() const
{
    return dictationActive() ? QStringLiteral("Stop dictation") : QStringLiteral("Dictate");
}

QString ProjectChatComposer::dictateValue() const
{
    // Recording is tested first because it is the narrower state: "on" means the voice mode is
    // dictation while the model does not report dictation as active.
    if (dictationActive())
        return QStringLiteral("recording");
    return voiceIsDictation() ? QStringLiteral("on") : QStringLiteral("off");
}

QString ProjectChatComposer::dictateHelp() const
{
    if (talkActive())
        return QStringLiteral("Dictation is unavailable during a voice conversation \u2014 end the conversation first.");
    if (voiceIsDictation())
        return QStringLiteral("Stop dictation \u2014 keep the text for Send");
    return QStringLiteral("Dictate into the composer (never triggers actions, even for imperative words)");
}

bool ProjectChatComposer::planMode() const
{
    const CorvelModel *m = model();
    return m && m->planMode();
}

bool ProjectChatComposer::modeEnabled() const
{
    const CorvelModel *m = model();
    // False while a switch is under way, so setPlanMode cannot start a second one on top of it.
    return m && !m->planSwitching() && m->runtimeConnected();
}

QString ProjectChatComposer::modeHelp() const
{
    return planMode() ? QStringLiteral("Plan mode: read-only host; turns settle into a plan for review")
                      : QStringLiteral("Build mode. Switch to Plan for read-only planning with review");
}

// As the window's send command: a project, something to send, no dictation
// feeding the draft, and no turn running in another chat.
bool ProjectChatComposer::sendEnabled() const
{
    const CorvelModel *m = model();
    return m && m->selected() && m->hasSendableComposerContent() && !voiceIsDictation()
        && (!m->liveTurnId() || m->selectedChatHasLiveTurn());
}

QString ProjectChatComposer::sendHelp() const
{
    // Dictation also makes sendEnabled false, so it is tested first to give its own reason instead
    // of the general one at the end.
    if (voiceIsDictation())
        return QStringLiteral("Sending is disabled while dictating \u2014 the mic stops itself when you pause.");
    if (sendEnabled())
        return QStringLiteral("Send as a chat command (") + sendSequence() + QLatin1Char(')');
    return QStringLiteral("Send is disabled \u2014 type a message or attach a file first.");
}

bool ProjectChatComposer::showsStop() const
{
    const CorvelModel *m = model();
    return m && m->selectedChatHasLiveTurn();
}

bool ProjectChatComposer::showsStopSpeaking() const
{
    return m_screen && m_screen->voice().talkSpeaking();
}

QString ProjectChatComposer::sendSequence() const
{
    return displayShortcut(sendMessageShortcut());
}

QString ProjectChatComposer::talkSequence() const
{
    return displayShortcut(projectChatTalkShortcut());
}

// The written forms name keys as a person reads them ("Enter", "Super"),
// which a key sequence reads as other keys or not at all.
QString ProjectChatComposer::sendKeySequence() const
{
    return keySequence(sendMessageShortcut());
}

QString ProjectChatComposer::talkKeySequence() const
{
    return keySequence(projectChatTalkShortcut());
}

QString ProjectChatComposer::composerHelp() const
{
    return QStringLiteral("Multiline composer \u2014 Return inserts a newline, ") + sendSequence()
        + QStringLiteral(" sends.");
}

double ProjectChatComposer::editorHeight(double wanted) const
{
    // Wanted heights of 20, 90 and 500 give 36, 90 and 200.
    return std::clamp(wanted, 36.0, 200.0);
}

void ProjectChatComposer::setComposing(bool composing)
{
    if (composing == m_composing)
        return;
    m_composing = composing;
    Q_EMIT composingChanged();
}

void ProjectChatComposer::send()
{
    // The composition is dealt with first, whatever the other tests would say, and a false result
    // ends the send. sendEnabled is asked again here because a caller can invoke this without
    // looking at the button's state.
    if (finishComposition(m_composing) && m_screen && sendEnabled())
        m_screen->send();
}

void ProjectChatComposer::stop()
{
    const CorvelModel *m = model();
    if (!m)
        return;
    // The id is taken at the moment of the tap, so that runStop can tell this turn from one that
    // starts later.
    const auto turnID = m->liveTurnId();
    if (turnID)
        m_screen->startDetached(runStop(*turnID));
}

QCoro::Task<void> ProjectChatComposer::runStop(QString turnID)
{
    // The model is guarded because it may be gone after the wait, and the id is a by-value
    // parameter so that it outlives the caller. Nothing of this object is used once the wait is
    // over.
    QPointer<CorvelModel> m(model());
    co_await NextEventLoopTurn{};
    // A turn that ended or was replaced since the tap is left alone.
    if (!m || !m->selectedChatHasLiveTurn() || m->liveTurnId() != turnID)
        co_return;
    auto interrupting = m->interruptLiveTurn();
    co_await interrupting;
}

void ProjectChatComposer::stopSpeaking()
{
    if (m_screen)
        m_screen->voice().stopSpeaking();
}

void ProjectChatComposer::setPlanMode(bool on)
{
    CorvelModel *m = model();
    if (!m || !modeEnabled())
        return;
    // No mode is stored here: planMode keeps reporting what the model says, so the control follows
    // the model and not the request.
    m_screen->startDetached(m->switchPlanMode(on));
}

void ProjectChatComposer::requestTalk()
{
    if (m_screen && talkEnabled())
        m_screen->voice().requestTalk();
}

void ProjectChatComposer::requestDictation()
{
    // The check is repeated here, as in requestTalk, because a call can come without the button,
    // for instance from a key.
    if (m_screen && dictateEnabled())
        m_screen->voice().requestDictation();
}

void ProjectChatComposer::attachUrls(const QList<QUrl> &urls)
{
    if (CorvelModel *m = model(); m && !urls.isEmpty())
        m->addComposerAttachments(urls);
}

void ProjectChatComposer::removeAttachment(const QUrl &url)
{
    if (CorvelModel *m = model())
        m->removeComposerAttachment(url);
}

} // namespace corvel
