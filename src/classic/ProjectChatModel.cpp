/*
 * Gathers what a project chat screen shows and does: it reads a CorvelModel, adds the screen's own
 * state (error line, prompt, panels, opened approval cards) and passes user actions back to the
 * model. setModelObject() is the hub, dropping the old model's connections and letting follow()
 * make the new ones. Field changes then meet in one deferred changed() signal, which also
 * refreshes the user-input cards. Longer actions are coroutines given to startDetached(); after a
 * wait they test guarded pointers before touching screen or model again. A missing model is a
 * normal state here.
 */
#include "classic/ProjectChatModel.h"

#include "core/command/ShortcutText.h"
#include "core/command/VudavCommandText.h"
#include "model/NextEventLoopTurn.h"
#include "model/shells/ProjectTerminalSession.h"
#include "model/VudavUserMessage.h"
#include "ui/task/ComposerSend.h"
#include "ui/task/RidirArav.h"
#include "ui/task/UserInputCardModel.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace corvel {

namespace {

// There is no default label, so a compiler with switch warnings enabled points here when an
// outcome is added. unknown, and a value outside the enum, reach the return at the end.
QString projectChatOutcomeIcon(ThoughtRow::Outcome outcome)
{
    switch (outcome) {
    case ThoughtRow::Outcome::running:
        return QStringLiteral("circle.dotted");
    case ThoughtRow::Outcome::succeeded:
        return QStringLiteral("checkmark.circle.fill");
    case ThoughtRow::Outcome::failed:
        return QStringLiteral("xmark.circle.fill");
    case ThoughtRow::Outcome::cancelled:
        return QStringLiteral("slash.circle");
    case ThoughtRow::Outcome::interrupted:
        return QStringLiteral("exclamationmark.circle");
    case ThoughtRow::Outcome::unknown:
        break;
    }
    return QStringLiteral("questionmark.circle");
}

// "secondary", "success", "danger" or "warning": the text colour token.
QString projectChatOutcomeTone(ThoughtRow::Outcome outcome)
{
    switch (outcome) {
    case ThoughtRow::Outcome::succeeded:
        return QStringLiteral("success");
    case ThoughtRow::Outcome::failed:
        return QStringLiteral("danger");
    case ThoughtRow::Outcome::cancelled:
    case ThoughtRow::Outcome::interrupted:
        return QStringLiteral("warning");
    // Covers running and unknown, which are neither a good nor a bad result.
    default:
        return QStringLiteral("secondary");
    }
}

// The suffixes begin with a comma because they are appended to a row's label: "Build" becomes
// "Build, done".
QString projectChatOutcomeSuffix(ThoughtRow::Outcome outcome)
{
    switch (outcome) {
    case ThoughtRow::Outcome::running:
        return QStringLiteral(", in progress");
    case ThoughtRow::Outcome::succeeded:
        return QStringLiteral(", done");
    case ThoughtRow::Outcome::failed:
        return QStringLiteral(", failed");
    case ThoughtRow::Outcome::cancelled:
        return QStringLiteral(", cancelled");
    case ThoughtRow::Outcome::interrupted:
        return QStringLiteral(", interrupted");
    case ThoughtRow::Outcome::unknown:
        break;
    }
    return QStringLiteral(", outcome unknown");
}

} // namespace

// Joins project and chat into one text, so that a move of either shows in a single comparison. A
// missing part is written as "-": project P without a chat gives "P/-".
QString ProjectChatModel::rotationKeyNow(const CorvelModel &model)
{
    const auto project = model.selectedID();
    const auto chat = model.activeChatID();
    return (project ? project->text() : QStringLiteral("-")) + QLatin1Char('/')
        + (chat ? chat->text() : QStringLiteral("-"));
}

// bounded() excludes its upper limit, so a bound of 5 gives 0 to 4. The prompt arithmetic relies
// on that.
int ProjectChatModel::systemRandomBelow(int bound)
{
    return int(QRandomGenerator::global()->bounded(bound));
}

ProjectChatModel::ProjectChatModel(QObject *parent) : ProjectChatModel(nullptr, systemRandomBelow, parent) { }

ProjectChatModel::ProjectChatModel(CorvelModel *model, QObject *parent)
    : ProjectChatModel(model, systemRandomBelow, parent)
{
}

// The other constructors end up here. Taking the random source as an argument lets a caller decide
// which prompts are drawn.
ProjectChatModel::ProjectChatModel(CorvelModel *model, RandomBelow randomBelow, QObject *parent)
    : QObject(parent), m_randomBelow(std::move(randomBelow))
{
    // 5 is the number of texts in composerPrompts(). rotatePrompt() depends on it too, with its
    // own 5 and a matching 4, so adding a prompt means changing all of them.
    m_promptIndex = m_randomBelow(5);
    // Connected before the model is set, because setModelObject() emits changed() for a non-null
    // model and that first signal has to fill the card list.
    connect(this, &ProjectChatModel::changed, this, [this] { m_userInputCardList.setRows(userInputCards()); });
    setModelObject(model);
}

ProjectChatModel::~ProjectChatModel() = default;

QObject *ProjectChatModel::modelObject() const
{
    return m_model;
}

void ProjectChatModel::setModelObject(QObject *object)
{
    // Null and an object of another class both come out as null, which removes the current model.
    auto *model = qobject_cast<CorvelModel *>(object);
    if (model == m_model)
        return;
    if (m_model) {
        // follow() connects to both the model and its registrar, so both are released. Naming this
        // as the receiver also covers the lambdas, since they were connected with this as their
        // context.
        disconnect(m_model, nullptr, this, nullptr);
        disconnect(&m_model->registrar(), nullptr, this, nullptr);
    }
    m_model = model;
    // The voice part and the connections are switched before the signals go out, so that a reader
    // woken by them finds the new model in both places.
    m_voice.setModel(model);
    follow();
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

// Any field the screen reads may move; one change signal per event-loop turn
// keeps a streaming reply from redrawing the screen for every delta.
void ProjectChatModel::follow()
{
    if (!m_model)
        return;
    // Starting values come from the model as it is now: messages already loaded do not count as
    // new, and an error already present is not announced.
    m_lastMessageCount = m_model->chatMessages().size();
    m_lastPersistenceError = m_model->persistenceError();
    connect(&m_model->registrar(), &ObservationRegistrar::fieldDidChange, this,
            &ProjectChatModel::noteModelFieldChanged);
    connect(m_model, &CorvelModel::chatMessagesChanged, this, &ProjectChatModel::noteMessageCount);
    connect(m_model, &CorvelModel::selectedIDChanged, this, &ProjectChatModel::restoreTerminalPanel);
    // Another project or chat shows another prompt. A project is selected
    // and then its chat: read once the move is over, or two draws could
    // land on the prompt the screen began with.
    m_rotationKey = rotationKeyNow(*m_model);
    // Both signals share one pending check. Going from P/A by way of Q/- to Q/B within one turn
    // compares P/A with Q/B once and draws one prompt; a move that ends where it began draws none.
    for (const auto signal : { &CorvelModel::selectedIDChanged, &CorvelModel::activeChatIDChanged })
        connect(m_model, signal, this, [this] {
            if (m_rotationPending)
                return;
            m_rotationPending = true;
            QTimer::singleShot(0, this, [this] {
                m_rotationPending = false;
                // The model may be gone when the timer fires; the stored key then stands for the
                // current one and the prompt stays.
                const QString key = m_model ? rotationKeyNow(*m_model) : m_rotationKey;
                if (key == m_rotationKey)
                    return;
                m_rotationKey = key;
                rotatePrompt();
            });
        });
    // An unchanged text is not announced again. Clearing the error resets the remembered text, so
    // the same error coming back later is announced once more.
    connect(m_model, &CorvelModel::persistenceErrorChanged, this, [this] {
        const auto current = m_model->persistenceError();
        if (current && current != m_lastPersistenceError)
            Q_EMIT announce(QStringLiteral("Error: ") + *current);
        m_lastPersistenceError = current;
    });
}

void ProjectChatModel::noteModelFieldChanged()
{
    if (m_changePending)
        return;
    m_changePending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before changed() goes out, so that a field altered by a listener schedules
        // another turn instead of being lost. The revision rises first too, so that listeners
        // already see the new number.
        m_changePending = false;
        ++m_revision;
        Q_EMIT changed();
    });
}

// A new count (not a longer last message) brings the newest message into view.
void ProjectChatModel::noteMessageCount()
{
    // A smaller count scrolls as well; a drop to zero does not, as there is nothing to show. The
    // count is stored before that test, so the first message after an emptied chat is still
    // noticed.
    const qsizetype count = m_model->chatMessages().size();
    if (count == m_lastMessageCount)
        return;
    m_lastMessageCount = count;
    if (count > 0)
        Q_EMIT scrollToEnd(!reduceMotion);
}

QObject *ProjectChatModel::notificationsObject() const
{
    return m_center;
}

void ProjectChatModel::setNotificationsObject(QObject *object)
{
    // Null or an object of another class leaves the current centre in place, unlike
    // setModelObject(), where it clears the model.
    if (auto *center = qobject_cast<AppNotificationCenter *>(object))
        listen(*center);
}

AppNotificationCenter &ProjectChatModel::center() const
{
    // This fallback connects nothing: with no centre set, the screen can post to the default one
    // but receives its notifications only after listen().
    return m_center ? *m_center : AppNotificationCenter::defaultCenter();
}

void ProjectChatModel::listen(AppNotificationCenter &center)
{
    // Listening twice to the same centre would double the connections, and one toggle would open
    // the terminal and close it again.
    if (m_center == &center)
        return;
    if (m_center)
        disconnect(m_center, nullptr, this, nullptr);
    m_center = &center;
    Q_EMIT modelChanged();
    connect(&center, &AppNotificationCenter::toggleTerminal, this, [this] {
        // Both the shell session and the stored panel state belong to a project, so without one
        // the toggle does nothing.
        if (m_model && m_model->selectedID())
            setShowTerminal(!m_showTerminal);
    });
    connect(&center, &AppNotificationCenter::sendMessage, this, [this] { send(); });
    connect(&center, &AppNotificationCenter::focusComposer, this, [this] { setComposerFocused(true); });
    connect(&center, &AppNotificationCenter::reviewPlan, this, [this] {
        if (m_model && m_model->pendingPlan())
            setReviewingPlan(true);
    });
}

// --- Screen state -----------------------------------------------------------

void ProjectChatModel::setChatError(const std::optional<QString> &text)
{
    // The same refusal twice in a row is announced once; it is announced again only if the line
    // was cleared or changed in between.
    if (text == m_chatError)
        return;
    m_chatError = text;
    if (text)
        Q_EMIT announce(QStringLiteral("Error: ") + *text);
    Q_EMIT chatErrorChanged();
    Q_EMIT changed();
}

void ProjectChatModel::rotatePrompt()
{
    // With a draw from 0 to 3 the index moves on by 1 to 4 places out of 5, so the new prompt
    // differs from the old one. From index 3, a draw of 2 gives (3 + 1 + 2) % 5 = 1.
    m_promptIndex = (m_promptIndex + 1 + m_randomBelow(4)) % 5;
    Q_EMIT promptIndexChanged();
}

void ProjectChatModel::setShowTerminal(bool shown)
{
    if (shown == m_showTerminal)
        return;
    // Before the change, while the panel that may hold the focus still exists.
    Q_EMIT terminalExpandedByUser(shown);
    m_showTerminal = shown;
    // terminalSession() answers null while the flag is off, so its signal has to follow the
    // change; sent earlier, it would make readers fetch the old answer.
    Q_EMIT terminalSessionChanged();
    // The panel's state is the project's: it comes back on every screen.
    if (m_model)
        if (const auto project = m_model->selectedID())
            m_model->recordTerminalExpanded(shown, *project);
    Q_EMIT showTerminalChanged();
}

void ProjectChatModel::setReviewingPlan(bool reviewing)
{
    if (reviewing == m_reviewingPlan)
        return;
    m_reviewingPlan = reviewing;
    Q_EMIT reviewingPlanChanged();
}

void ProjectChatModel::setComposerFocused(bool focused)
{
    // The equality test ends the round trip when a view answers composerFocusedChanged() by
    // writing its focus state back.
    if (focused == m_composerFocused)
        return;
    m_composerFocused = focused;
    Q_EMIT composerFocusedChanged();
}

void ProjectChatModel::restoreTerminalPanel()
{
    if (!m_model)
        return;
    const auto project = m_model->selectedID();
    // While no project is selected, the panel is left as it was.
    if (!project)
        return;
    const bool stored = m_model->terminalExpanded(*project);
    // Another project's shell, even when the panel stays open.
    Q_EMIT terminalSessionChanged();
    if (stored == m_showTerminal)
        return;
    // Restoring is reading: it writes nothing back.
    m_showTerminal = stored;
    // Sent a second time because terminalSession() also depends on the flag just set; the first
    // signal covered the change of project. terminalExpandedByUser() is left out, since no user
    // moved the panel.
    Q_EMIT terminalSessionChanged();
    Q_EMIT showTerminalChanged();
}

void ProjectChatModel::appeared()
{
    rotatePrompt();
    restoreTerminalPanel();
    if (!m_model)
        return;
    QPointer<CorvelModel> model(m_model);
    // The lambda captures nothing and takes the pointer as a parameter. Parameters are copied into
    // the coroutine frame, whereas captures would die with the lambda object at the end of this
    // statement, while the task may still be waiting.
    startDetached([](QPointer<CorvelModel> model) -> QCoro::Task<void> {
        if (!model)
            co_return;
        auto connecting = model->refreshRuntimeModels();
        co_await connecting;
        // The model can be destroyed during the first wait, and the guarded pointer is then null.
        // The MCP state is read after the runtime refresh has finished, not beside it.
        if (!model)
            co_return;
        auto reading = model->refreshMCP(false);
        co_await reading;
    }(model));
}

void ProjectChatModel::startDetached(QCoro::Task<void> task)
{
    startViewWork(m_model, std::move(task));
}

// --- Send --------------------------------------------------------------------

const QStringList &ProjectChatModel::composerPrompts()
{
    static const QStringList prompts{
        QStringLiteral("What would you like to create today?"),
        QStringLiteral("Let's build something \u2014 describe the task."),
        QStringLiteral("What should Corvel work on next?"),
        QStringLiteral("Describe the goal, or type \u201Ccapture\u201D to snapshot edits."),
        QStringLiteral("Ask for changes, planning, or a review."),
    };
    return prompts;
}

void ProjectChatModel::send()
{
    if (!m_model)
        return;
    // The refusal and the prepared send are tested independently, so a start that carries both
    // shows the message and still sends.
    ComposerSend::Start start = ComposerSend::start(*m_model);
    if (start.refusal)
        setChatError(*start.refusal);
    if (start.send)
        startDetached(runSend(std::move(*start.send)));
}

// The coroutine owns send by value, but its this is a plain pointer that keeps nothing alive. self
// tells after the wait whether the screen still exists; if not, the refusal is dropped.
QCoro::Task<void> ProjectChatModel::runSend(ComposerSend send)
{
    QPointer<ProjectChatModel> self(this);
    auto sending = ComposerSend::run(m_model, std::move(send));
    const std::optional<QString> refused = co_await std::move(sending);
    if (self && refused)
        setChatError(*refused);
}

// --- What stacks ---------------------------------------------------------------

bool ProjectChatModel::showsOfflineBanner() const
{
    // Without a model there is no banner at all, rather than an offline one.
    return m_model && !m_model->runtimeConnected();
}

bool ProjectChatModel::showsHistoryBanner() const
{
    return m_model && m_model->chatHistorySalvaged();
}

bool ProjectChatModel::showsThoughtFeed() const
{
    return m_model && !m_model->visibleThoughtRows().isEmpty();
}

bool ProjectChatModel::showsTalkBar() const
{
    return m_model && m_model->talkActive();
}

bool ProjectChatModel::showsApprovalBoard() const
{
    return m_model && !m_model->pendingApprovals().isEmpty();
}

bool ProjectChatModel::showsUserInputBoard() const
{
    return m_model && !m_model->pendingUserInputs().isEmpty();
}

bool ProjectChatModel::showsTerminalStrip() const
{
    // Follows the selected project and not m_showTerminal, so folding the panel does not take the
    // strip away.
    return m_model && m_model->selected().has_value();
}

// The offline banner carries the line while the host is away; with a
// connected host the line stands on its own, or a refused send would go
// unseen.
bool ProjectChatModel::showsStandaloneError() const
{
    return m_chatError && m_model && m_model->runtimeConnected();
}

QObject *ProjectChatModel::terminalSession()
{
    // A folded panel answers null whatever the model holds, which is why each change of
    // m_showTerminal is followed by terminalSessionChanged().
    if (!m_model || !m_showTerminal)
        return nullptr;
    const auto project = m_model->selected();
    return project ? m_model->terminalSession(*project).get() : nullptr;
}

// Control with the grave accent, as the shell panel's own Hide control.
QString ProjectChatModel::terminalShortcutText() const
{
    return displayShortcut(Shortcut{ QStringLiteral("`"), Shortcut::control });
}

QString ProjectChatModel::terminalShortcutSequence() const
{
    // The same key as in terminalShortcutText(), here in the form for binding rather than for
    // reading; change the two together.
    return keySequence(Shortcut{ QStringLiteral("`"), Shortcut::control });
}

void ProjectChatModel::closeTerminal()
{
    // Unlike hiding through setShowTerminal(), this ends the project's session first. The call
    // below then stores the folded state, unless the panel was folded already.
    if (m_model)
        if (const auto project = m_model->selectedID())
            m_model->closeTerminalSession(*project);
    setShowTerminal(false);
}

// --- Offline banner and context bar ---------------------------------------------

QString ProjectChatModel::chatNotice() const
{
    // A missing notice and an empty one look alike to the caller: both give an empty string.
    return m_model ? m_model->chatNotice().value_or(QString()) : QString();
}

QString ProjectChatModel::quitFlushNotice() const
{
    return m_model ? m_model->quitFlushNotice().value_or(QString()) : QString();
}

void ProjectChatModel::consumeChatNotice()
{
    // The notice is cleared in the model and not merely hidden here, so it does not come back when
    // the screen is shown again.
    if (m_model)
        m_model->setChatNotice(std::nullopt);
}

void ProjectChatModel::consumeQuitFlushNotice()
{
    if (m_model)
        m_model->setQuitFlushNotice(std::nullopt);
}

void ProjectChatModel::openSettings()
{
    center().post(AppNotification::corvelShowScreen, QStringLiteral("settings"));
}

bool ProjectChatModel::hasProject() const
{
    return m_model && m_model->selected().has_value();
}

QString ProjectChatModel::projectName() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? project->displayName : QString();
}

QString ProjectChatModel::projectRoot() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project ? project->canonicalRoot : QString();
}

QString ProjectChatModel::branch() const
{
    // The repository's own name for it, which whoever made the repository chose.
    return m_model ? VudavCommandText::visibleName(m_model->selectedBranch().value_or(QString())) : QString();
}

std::optional<ChatThread> ProjectChatModel::activeThread() const
{
    if (!m_model || !m_model->activeChatID())
        return std::nullopt;
    // An active ID that is not in the list gives no thread, just as having no active chat does.
    // The result is a copy, so a caller may keep it after the list changes.
    for (const ChatThread &thread : m_model->chatThreads())
        if (thread.id == *m_model->activeChatID())
            return thread;
    return std::nullopt;
}

QString ProjectChatModel::activeThreadTitle() const
{
    const auto thread = activeThread();
    return thread ? thread->title : QString();
}

QString ProjectChatModel::lastActivityText() const
{
    const auto thread = activeThread();
    // The age is worked out at the moment of the call, so the text moves on only when it is read
    // again.
    return thread ? QStringLiteral("\u00B7 last activity ") + RidirArav::relativeLastActivity(thread->updatedAt, now())
                  : QString();
}

QString ProjectChatModel::breadcrumbLabel() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    if (!project)
        return {};
    // Absent parts are left out together with their separators: project Demo on branch main with
    // no active chat gives "Demo, on branch main".
    QString label = project->displayName;
    if (const auto branch = m_model->selectedBranch())
        label += QStringLiteral(", on branch ") + *branch;
    if (const auto thread = activeThread())
        label += QStringLiteral(", ") + thread->title + QStringLiteral(", last activity ")
            + RidirArav::relativeLastActivity(thread->updatedAt, now());
    return label;
}

QString ProjectChatModel::persistenceError() const
{
    return m_model ? m_model->persistenceError().value_or(QString()) : QString();
}

// --- Voice-consent question --------------------------------------------------------

bool ProjectChatModel::voiceConsentNeeded() const
{
    return m_model && m_model->voiceConsentNeeded();
}

QString ProjectChatModel::voiceConsentMessage() const
{
    // False without a model, which selects the wording about this computer.
    // voiceConsentServersButton() makes the same test, so that the question and its button speak
    // of the same service.
    const bool muse = m_model && m_model->voiceProvider() == CorvelModel::VoiceProvider::museVoice;
    return QStringLiteral("Talk automatically sends completed speech and flags any turn it cannot send; Dictation fills "
                          "the composer for your review. With servers enabled, ")
        + (muse ? QStringLiteral("Meta Muse Voice transcribes microphone audio.")
                : QStringLiteral("microphone audio is still transcribed on this computer."))
        + QStringLiteral(" Keep On-Device uses on-device speech (PocketSphinx) on this computer.");
}

QString ProjectChatModel::voiceConsentServersButton() const
{
    const bool muse = m_model && m_model->voiceProvider() == CorvelModel::VoiceProvider::museVoice;
    return muse ? QStringLiteral("Use Muse Voice") : QStringLiteral("Allow Remote Services");
}

void ProjectChatModel::confirmVoiceChoice(bool useServers)
{
    m_voice.confirmChoice(useServers);
}

void ProjectChatModel::cancelVoiceConsent()
{
    m_voice.cancelChoice();
}

// --- Message list, thought feed, empty state -------------------------------------

QObject *ProjectChatModel::messages() const
{
    return m_model ? m_model->chatMessagesModel() : nullptr;
}

bool ProjectChatModel::messagesEmpty() const
{
    return !m_model || m_model->chatMessages().isEmpty();
}

QString ProjectChatModel::emptyQuestion() const
{
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return QStringLiteral("What should we build today in ")
        + (project ? project->displayName : QStringLiteral("this project")) + QLatin1Char('?');
}

QVariantList ProjectChatModel::thoughtRows() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const ThoughtRow &row : m_model->visibleThoughtRows()) {
        const QString duration = row.durationMs ? CorvelModel::formatThoughtDuration(*row.durationMs) : QString();
        // Says in words what the icon and the colour show: the label, the outcome and, if known,
        // the duration. A failed "Build" without a duration is spoken as "Build, failed".
        QString spoken = row.label + projectChatOutcomeSuffix(row.outcome);
        if (row.durationMs)
            spoken += QStringLiteral(", ") + duration;
        // The spinner needs a running outcome and no duration; once a duration is known, its text
        // is there to show instead. The help text falls back to the label when a row has no
        // detail.
        rows.append(QVariantMap{
                { QStringLiteral("label"), row.label },
                { QStringLiteral("icon"), projectChatOutcomeIcon(row.outcome) },
                { QStringLiteral("tone"), projectChatOutcomeTone(row.outcome) },
                { QStringLiteral("durationText"), duration },
                { QStringLiteral("spinner"), !row.durationMs && row.outcome == ThoughtRow::Outcome::running },
                { QStringLiteral("accessibleName"), spoken },
                { QStringLiteral("help"), row.detail.value_or(row.label) },
        });
    }
    return rows;
}

QString ProjectChatModel::voiceReceipt() const
{
    return m_model ? m_model->lastVoiceReceipt() : QString();
}

QString ProjectChatModel::messageWarning(const QString &text) const
{
    // The whole text has to equal the receipt; a longer message that quotes it gets no warning.
    return text == CorvelModel::legacyPlanReceipt
        ? QStringLiteral("This older plan review is no longer available. Ask Muse to make a fresh plan before approving work.")
        : QString();
}

bool ProjectChatModel::messageNeedsMcpRepair(const QString &messageID) const
{
    // A text that does not parse as an ID answers false, as a message without a failure does.
    const auto id = Uuid::parse(messageID);
    return m_model && id && m_model->mcpFailureReceiptMessageIDs().contains(*id);
}

void ProjectChatModel::openMcpSettings()
{
    if (m_model)
        m_model->requestDestination(SidebarDestination::mcp);
}

void ProjectChatModel::copyMessage(const QString &messageID, bool asMarkdown)
{
    if (!m_model)
        return;
    for (const ChatMessage &message : m_model->chatMessages()) {
        // The second comparison ignores letter case, so an ID in capitals on one side and small
        // letters on the other still matches. The first match is copied and ends the search; with
        // no match the clipboard keeps its content.
        if (message.id.text() != messageID && message.id.text().toLower() != messageID.toLower())
            continue;
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(asMarkdown ? CorvelModel::messageCopyBlock(message) : message.text.toString());
        return;
    }
}

// --- Talk bar -------------------------------------------------------------------------

QString ProjectChatModel::talkStateTitle() const
{
    if (!m_model)
        return {};
    // The order of the tests sets the priority: while a reply is spoken with the microphone muted,
    // the title is "Muted". talkStateIcon() follows the same order, and the two have to change
    // together.
    if (m_voice.talkMuted())
        return QStringLiteral("Muted");
    if (m_voice.talkSpeaking())
        return QStringLiteral("Speaking");
    if (m_voice.talkWorking())
        return QStringLiteral("Thinking");
    return QStringLiteral("Listening");
}

QString ProjectChatModel::talkStateIcon() const
{
    if (!m_model)
        return {};
    if (m_voice.talkMuted())
        return QStringLiteral("mic.slash");
    if (m_voice.talkSpeaking())
        return QStringLiteral("speaker.wave.2.fill");
    if (m_voice.talkWorking())
        return QStringLiteral("ellipsis.bubble");
    return QStringLiteral("waveform");
}

bool ProjectChatModel::talkStateAccent() const
{
    return m_model && m_voice.talkSpeaking();
}

bool ProjectChatModel::talkMuted() const
{
    return m_model && m_voice.talkMuted();
}

QString ProjectChatModel::talkPathLine() const
{
    // Without a caption the whole line is empty; its fixed second half does not appear alone.
    const auto caption = m_voice.transcriptionCaption();
    return caption ? *caption + QStringLiteral(" \u00B7 speech auto-sends; unsent turns are flagged") : QString();
}

QString ProjectChatModel::talkTranscript() const
{
    return m_voice.talkTranscript();
}

QString ProjectChatModel::talkError() const
{
    return m_model ? m_model->talkError().value_or(QString()) : QString();
}

QString ProjectChatModel::talkTranscriptTitle() const
{
    const qsizetype count = m_voice.transcript().size();
    return QStringLiteral("Transcript (") + QString::number(count) + QStringLiteral(" turns)");
}

QVariantList ProjectChatModel::talkTurns() const
{
    QVariantList rows;
    for (const auto &[who, text] : m_voice.transcript())
        rows.append(QVariantMap{ { QStringLiteral("who"), who }, { QStringLiteral("text"), text } });
    return rows;
}

void ProjectChatModel::toggleMute()
{
    if (!m_model)
        return;
    QPointer<ProjectChatModel> self(this);
    // The pointer goes in as a parameter for the same reason as in appeared(). Since each task
    // reads the flag when it runs, two quick presses flip it twice and end where they began.
    startDetached([](QPointer<ProjectChatModel> self) -> QCoro::Task<void> {
        co_await NextEventLoopTurn{};
        // The flag is read when the task runs, not when the button was pressed.
        if (self)
            self->m_voice.setMuted(!self->m_voice.talkMuted());
    }(self));
}

void ProjectChatModel::stopSpeaking()
{
    m_voice.stopSpeaking();
}

// --- Plan banner and sheet -------------------------------------------------------------

bool ProjectChatModel::showsPlanBanner() const
{
    if (!m_model)
        return false;
    const auto plan = m_model->pendingPlan();
    const auto project = m_model->selectedID();
    // A plan made for another project stays pending in the model but is not offered here.
    if (!plan || !project || plan->projectKey != project->text())
        return false;
    // A plan without a thread shows in any chat of its project; one with a thread shows while that
    // chat is active. With no active chat the comparison is false for a plan that has a thread.
    return !plan->threadID || plan->threadID == m_model->activeChatID();
}

bool ProjectChatModel::hasPendingPlan() const
{
    // Wider than showsPlanBanner(): a pending plan of another project or chat counts too.
    return m_model && m_model->pendingPlan().has_value();
}

QString ProjectChatModel::planRequestLine() const
{
    const auto plan = m_model ? m_model->pendingPlan() : std::nullopt;
    return plan ? QStringLiteral("From: ") + plan->request : QString();
}

QString ProjectChatModel::planText() const
{
    const auto plan = m_model ? m_model->pendingPlan() : std::nullopt;
    return plan ? plan->text : QString();
}

QList<Objective> ProjectChatModel::projectObjectives() const
{
    // Keeps the model's order. objectiveChoices(), objectiveIndex() and chooseObjective() all
    // count positions in this list, so a filter or sort added to one of them alone would make a
    // row select the wrong objective.
    QList<Objective> list;
    if (!m_model || !m_model->selectedID())
        return list;
    for (const Objective &objective : m_model->objectives())
        if (objective.projectID == *m_model->selectedID())
            list.append(objective);
    return list;
}

QVariantList ProjectChatModel::objectiveChoices() const
{
    // Row 0 is fixed and has an empty ID, which shifts the objectives by one: list position 0 is
    // row 1.
    QVariantList choices{ QVariantMap{ { QStringLiteral("id"), QString() },
                                       { QStringLiteral("title"), QStringLiteral("New objective") } } };
    for (const Objective &objective : projectObjectives())
        choices.append(QVariantMap{
                { QStringLiteral("id"), objective.id.text() },
                { QStringLiteral("title"),
                  objective.title + QStringLiteral(" (")
                          + QString::fromUtf8(objectiveStateTexts.text(objective.state).data()) + QLatin1Char(')') },
        });
    return choices;
}

int ProjectChatModel::objectiveIndex() const
{
    if (!m_model || !m_model->planObjectiveID())
        return 0;
    const QList<Objective> list = projectObjectives();
    // Translates a list position into a row, so position 2 answers 3. A chosen objective that is
    // not among the selected project's falls through to row 0.
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).id == *m_model->planObjectiveID())
            return i + 1;
    return 0;
}

void ProjectChatModel::chooseObjective(int index)
{
    if (!m_model)
        return;
    const QList<Objective> list = projectObjectives();
    // The inverse of objectiveIndex(): row 3 takes list position 2, while row 0 and rows out of
    // range store no objective. The upper test is > and not >= because the objective rows run from
    // 1 to size().
    if (index <= 0 || index > list.size())
        m_model->setPlanObjectiveID(std::nullopt);
    else
        m_model->setPlanObjectiveID(list.at(index - 1).id);
}

QString ProjectChatModel::planModeError() const
{
    return m_model ? m_model->planModeError().value_or(QString()) : QString();
}

bool ProjectChatModel::approveEnabled() const
{
    return m_model && !m_model->planSwitching();
}

void ProjectChatModel::approvePlan()
{
    // The condition of approveEnabled() is tested again, because a call can arrive while a switch
    // is under way and a second approval must not start.
    if (m_model && !m_model->planSwitching())
        startDetached(runApprovePlan());
}

QCoro::Task<void> ProjectChatModel::runApprovePlan()
{
    QPointer<ProjectChatModel> self(this);
    // approvePlan() has just found the model present and the body starts at once, so the first use
    // needs no test. After the wait neither object is certain to exist, hence the two guarded
    // pointers.
    QPointer<CorvelModel> model(m_model);
    auto approving = model->approvePendingPlan();
    co_await approving;
    // A refused approval keeps the sheet open with the model's reason.
    if (self && model && !model->pendingPlan())
        self->setReviewingPlan(false);
}

void ProjectChatModel::revisePlan()
{
    // Closes the sheet alone. The plan stays pending, so it can be opened again from the banner.
    setReviewingPlan(false);
}

void ProjectChatModel::discardPlanFromSheet()
{
    if (m_model)
        m_model->discardPendingPlan();
    setReviewingPlan(false);
}

void ProjectChatModel::discardPlanFromBanner()
{
    if (m_model)
        m_model->discardPendingPlan();
}

// --- Boards -----------------------------------------------------------------------------

QString ProjectChatModel::approvalDescription(const ApprovalRequest &request)
{
    // The agent's text: nothing in it may hide, reverse or break a line
    // unseen on the card the user allows from.
    if (request.subjectSummary)
        return VudavCommandText::visible(*request.subjectSummary);
    // Second choice, for a request without a summary; the fixed text below serves when the tool's
    // name is missing too.
    if (request.toolName)
        return *request.toolName;
    return QStringLiteral("Unknown action");
}

bool ProjectChatModel::isRefusingDecision(const QString &decision)
{
    // An exact match that respects letter case. Any other text counts as not refusing, so a
    // further refusing decision has to be added here to be marked as one on the cards.
    return decision == QStringLiteral("denied") || decision == QStringLiteral("deniedPolicyAmendment")
        || decision == QStringLiteral("abort");
}

QVariantList ProjectChatModel::approvalCards() const
{
    QVariantList cards;
    if (!m_model)
        return cards;
    for (const ApprovalRequest &request : m_model->pendingApprovals()) {
        QVariantList choices;
        for (const ApprovalChoice &choice : request.choices)
            choices.append(QVariantMap{
                    { QStringLiteral("choiceId"), choice.choiceId },
                    { QStringLiteral("label"), choice.label },
                    { QStringLiteral("refusing"), isRefusingDecision(choice.decision) },
                    // The scope is the host's text, read where it is allowed.
                    { QStringLiteral("help"),
                      choice.rulePreview ? VudavCommandText::visibleName(*choice.rulePreview) : choice.label },
            });
        // "expanded" comes from approvalOpen() and not from the set of opened cards alone, so a
        // withdrawn reveal folds the card on the next read. "needsExpansion" is false without a
        // summary, as the card then shows a tool name or the fixed text.
        cards.append(QVariantMap{
                { QStringLiteral("approvalId"), request.approvalId },
                { QStringLiteral("icon"),
                  request.subjectKind == QStringLiteral("shell") ? QStringLiteral("terminal.fill")
                                                                 : QStringLiteral("questionmark.circle") },
                { QStringLiteral("description"), approvalDescription(request) },
                { QStringLiteral("expanded"), approvalOpen(request.approvalId) },
                // Allow waits for the whole of such a request to have been open,
                // even where two lines happen to hold it.
                { QStringLiteral("needsExpansion"),
                  request.subjectSummary && VudavCommandText::needsExpansion(*request.subjectSummary) },
                { QStringLiteral("deciding"), m_model->decidingApprovalIds().contains(request.approvalId) },
                { QStringLiteral("choices"), choices },
        });
    }
    return cards;
}

QString ProjectChatModel::approvalError() const
{
    return m_model ? m_model->approvalError().value_or(QString()) : QString();
}

void ProjectChatModel::decideApproval(const QString &approvalId, const QString &choiceId)
{
    if (m_model)
        startDetached(m_model->decideApproval(approvalId, choiceId));
}

bool ProjectChatModel::approvalOpen(const QString &approvalId) const
{
    // A request replaced under its open card loses its reveal: its new
    // command comes folded, so that opening it is what reveals it.
    return m_expandedApprovals.contains(approvalId) && m_model && m_model->approvalRevealed(approvalId);
}

void ProjectChatModel::setApprovalExpanded(const QString &approvalId, bool expanded)
{
    // Compared with what the card really shows: one whose reveal was withdrawn counts as closed
    // although its ID is still in the set, so it can be opened anew and is revealed again.
    const bool was = approvalOpen(approvalId);
    if (was == expanded)
        return;
    // Opened, the whole request is on screen: that is the reveal the model
    // asks for before a long command may be allowed.
    if (expanded && m_model)
        m_model->setApprovalRevealed(approvalId, true);
    // Folding a card takes back its open state but not its reveal, which stays recorded in the
    // model.
    if (expanded)
        m_expandedApprovals.insert(approvalId);
    else
        m_expandedApprovals.remove(approvalId);
    // The set of opened cards belongs to this screen and not to the model, so no registrar signal
    // reports it. The signal is therefore sent from here, and at once instead of on the next turn.
    ++m_revision;
    Q_EMIT changed();
}

// Runs on each changed() through the constructor's connection. cardsFor() is given
// m_userInputCards along with the pending prompts, so that existing cards can be found again; the
// cast hands it a non-const pointer to this screen although the getter is const.
QVariantList ProjectChatModel::userInputCards() const
{
    if (!m_model)
        return {};
    // A card goes with its prompt; the others keep what was typed into them.
    return UserInputCardModel::cardsFor(m_model, m_model->pendingUserInputs(), m_userInputCards,
                                        const_cast<ProjectChatModel *>(this));
}

QString ProjectChatModel::userInputError() const
{
    return m_model ? m_model->userInputError().value_or(QString()) : QString();
}

Date ProjectChatModel::now() const
{
    // The ages in lastActivityText() and breadcrumbLabel() are measured by the model's clock
    // instead of reading the system time here, so a model with a fixed clock gives repeatable
    // texts.
    return CorvelModel::clockOf(m_model).now();
}

} // namespace corvel
