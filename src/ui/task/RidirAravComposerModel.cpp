/*
 * Holds what the draft field, send button, slash menu and notices show, computed on demand from a
 * CorvelModel that owns the draft text and attachments. Signals of that model come in through
 * follow(), which turns them into changed() and slashRowsChanged() so that views read again. Key
 * presses go through returnPressed(), which either completes a slash command, continues a list or
 * calls send(). Sending, stopping, opening a chat and dropping files run as coroutines, which
 * check after a suspension that the objects they use still exist. Errors and refusals from these
 * paths meet in one chat error, where a later one replaces an earlier one.
 */
#include "ui/task/RidirAravComposerModel.h"

#include "core/process/BlockingPool.h"
#include "ui/design/VudavComposition.h"
#include "ui/task/ComposerSend.h"

#include "core/command/ShortcutText.h"
#include "core/conversation/SlashCommand.h"
#include "model/AppNotifications.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/NextEventLoopTurn.h"
#include "model/VudavUserMessage.h"
#include "model/projects/ProjectHealthErrors.h"
#include "ui/task/VudavStarterCards.h"

#include <algorithm>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QScopedValueRollback>

#include <QCoro/QCoroFuture>

namespace corvel {

namespace {

// Caps slashSuggestions(), which the rows, the arrow keys and completion share, so an index means
// the same row in each of them.
constexpr int composerSlashRowLimit = 8;

// Spaces, tabs and the other space separators; never a line break.
bool composerIsBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// Strips blanks from both ends but keeps line breaks, which QString::trimmed() would remove too.
// Text made only of blanks gives an empty string, since the second loop stops at start.
QString composerTrimBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && composerIsBlank(text.at(start)))
        ++start;
    while (end > start && composerIsBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// The list marker of a line without its indentation, and the item after it.
struct ComposerListItem
{
    // The marker to put on the next line, not always the one that was read: a bullet is repeated,
    // a number is already raised by one. The item keeps its leading blank, which returnAction()
    // trims.
    QString marker;
    QString item;
};

// Reads a line whose indentation is already cut off. "- tea" gives the marker "-" and the item "
// tea"; "7) tea" gives "8)" and " tea". Returns nothing for text that is no list item, which makes
// returnAction() send.
std::optional<ComposerListItem> composerListItem(const QString &rest)
{
    // A bullet counts only when it stands alone or a space follows, so "-5 degrees" or "**bold**"
    // is plain text. Each bullet is one UTF-16 unit, which is why mid(1) cuts it off whole.
    for (const QString &bullet : { QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("•") })
        if (rest == bullet || rest.startsWith(bullet + QLatin1Char(' ')))
            return ComposerListItem{ bullet, rest.mid(1) };

    // Numbered: counted in characters (code points), any script's numbers.
    const QList<uint> points = rest.toUcs4();
    qsizetype digitCount = 0;
    while (digitCount < points.size() && QChar::isNumber(char32_t(points[digitCount])))
        ++digitCount;
    // At least one digit, at most nine, and something after them to be the delimiter. "2024" alone
    // ends here because nothing follows the digits; the limit of nine also keeps the number plus
    // one far inside qint64.
    if (digitCount < 1 || digitCount > 9 || digitCount >= points.size())
        return std::nullopt;
    const uint delimiter = points[digitCount];
    if (delimiter != '.' && delimiter != ')')
        return std::nullopt;
    // After the delimiter comes a space or the end of the line, so "3.5 litres" is not taken for
    // item 3 of a list.
    if (digitCount + 1 < points.size() && points[digitCount + 1] != ' ')
        return std::nullopt;
    // Built from code points, because digitCount counts those: a number outside the basic plane
    // takes two QChars, and cutting the QString by this count would split it.
    const QString digits = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), digitCount);
    bool plain = true;
    for (const QChar c : digits)
        plain = plain && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // Numbers other than 0 to 9 pass the isNumber() test above but are not converted: they count
    // as 1, so the next marker is "2" with the same delimiter. Leading zeros are lost as well,
    // "07." being followed by "8.".
    const qint64 number = plain ? digits.toLongLong() : 1;
    const QString after = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()) + digitCount + 1,
                                            points.size() - digitCount - 1);
    return ComposerListItem{ QString::number(number + 1) + QChar(char16_t(delimiter)), after };
}

} // namespace

RidirAravComposerModel::RidirAravComposerModel(QObject *parent) : QObject(parent) { }

RidirAravComposerModel::RidirAravComposerModel(CorvelModel *model, QObject *parent) : QObject(parent)
{
    setModelObject(model);
}

QObject *RidirAravComposerModel::modelObject() const
{
    return m_model;
}

// An object that is not a CorvelModel casts to null, which detaches the composer; the readers
// below then answer with empty or false values.
void RidirAravComposerModel::setModelObject(QObject *object)
{
    auto *model = qobject_cast<CorvelModel *>(object);
    if (model == m_model)
        return;
    // Drops the old model's connections first. The lambdas made in follow() use m_model without a
    // check and count on it being the model that sent the signal.
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    // Set before the two follow calls, which read it. The signals come last, so that whoever
    // listens reads the new model's draft and rows.
    m_model = model;
    follow();
    followDraftHolder();
    Q_EMIT modelChanged();
    Q_EMIT changed();
    Q_EMIT slashRowsChanged();
}

// Every model field a row, a label or an enabling rule reads.
void RidirAravComposerModel::follow()
{
    if (!m_model)
        return;
    // Taken as the starting point for draftMoved below, so that a signal that leaves the text as
    // it was does not reset the highlighted row.
    m_lastDraft = draft();
    // The composer's rules look at the folder at every refresh, a keystroke's
    // included; what this look finds reaches the chat's banner and the
    // sidebar too, so a composer greyed out never goes unexplained.
    const auto refresh = [this] {
        m_model->lookAtSelectedFolder();
        Q_EMIT changed();
    };
    for (const auto signal :
         { &CorvelModel::runtimeSuspendedForIdleChanged, &CorvelModel::runtimeConnectingChanged,
           &CorvelModel::runtimeConnectedChanged, &CorvelModel::liveTurnIdChanged, &CorvelModel::liveTurnOriginChanged,
           &CorvelModel::composerAttachmentsByTaskChanged, &CorvelModel::ephemeralComposerAttachmentsChanged,
           &CorvelModel::selectedIDChanged, &CorvelModel::activeChatIDChanged, &CorvelModel::chatThreadsChanged,
           &CorvelModel::sidebarThreadsChanged, &CorvelModel::projectsChanged, &CorvelModel::museCLIFoundOverrideChanged,
           &CorvelModel::adoptedHostGenerationChanged, &CorvelModel::providerAuthChanged,
           &CorvelModel::voiceConsentNeededChanged, &CorvelModel::talkActiveChanged, &CorvelModel::talkErrorChanged,
           &CorvelModel::dictationActiveChanged, &CorvelModel::dictationErrorChanged,
           &CorvelModel::lastVoiceReceiptChanged, &CorvelModel::talkMutedChanged, &CorvelModel::talkSpeakingChanged,
           &CorvelModel::talkWorkingChanged, &CorvelModel::talkTranscriptChanged,
           &CorvelModel::voiceTranscriptionPathChanged, &CorvelModel::voiceIsDictationChanged,
           &CorvelModel::selectedFolderTurnsChanged })
        connect(m_model, signal, this, refresh);
    // A refusal given because another chat was busy can become outdated when the turn ends or the
    // selection moves, so these signals test it again.
    for (const auto signal : { &CorvelModel::liveTurnIdChanged, &CorvelModel::liveTurnOriginChanged,
                               &CorvelModel::activeChatIDChanged, &CorvelModel::selectedIDChanged })
        connect(m_model, signal, this, &RidirAravComposerModel::dropSettledRefusal);
    // Dictation fills the draft: each new text replaces it while dictating.
    connect(m_model, &CorvelModel::dictationTextChanged, this, [this] {
        // Transcribed text arriving while the voice session is not a dictation must not overwrite
        // what the user typed.
        if (m_model && m_model->voiceIsDictation())
            setDraft(m_model->dictationText());
    });
    // The draft: the highlight starts again at the first row on every change.
    const auto draftMoved = [this] {
        const QString now = draft();
        // The signals below also fire without a change of text, for instance on a switch between
        // two chats with empty drafts. The highlight then stays. The explicit slashRowsChanged()
        // is needed because setSlashIndex(0) emits nothing when the index is already 0.
        if (now != m_lastDraft) {
            m_lastDraft = now;
            setSlashIndex(0);
            Q_EMIT slashRowsChanged();
        }
        m_model->lookAtSelectedFolder();
        Q_EMIT changed();
    };
    for (const auto signal : { &CorvelModel::composerDraftRevisionChanged, &CorvelModel::ephemeralComposerDraftChanged,
                               &CorvelModel::activeChatIDChanged, &CorvelModel::selectedIDChanged })
        connect(m_model, signal, this, draftMoved);
    for (const auto signal : { &CorvelModel::activeChatIDChanged, &CorvelModel::selectedIDChanged })
        connect(m_model, signal, this, &RidirAravComposerModel::followDraftHolder);
    connect(m_model, &CorvelModel::pendingTaskCommandChanged, this, &RidirAravComposerModel::drainTaskCommand);
}

QObject *RidirAravComposerModel::notificationsObject() const
{
    return m_center;
}

// Unlike setModelObject(), a null or foreign object is ignored here and the center already in use
// stays connected.
void RidirAravComposerModel::setNotificationsObject(QObject *object)
{
    if (auto *center = qobject_cast<AppNotificationCenter *>(object))
        listen(*center);
}

void RidirAravComposerModel::listen(AppNotificationCenter &center)
{
    if (m_center == &center)
        return;
    if (m_center)
        disconnect(m_center, nullptr, this, nullptr);
    m_center = &center;
    // A change of center is announced with modelChanged() too; it has no signal of its own here.
    Q_EMIT modelChanged();
    connect(&center, &AppNotificationCenter::focusComposer, this, [this] { setDraftFocused(true); });
    connect(&center, &AppNotificationCenter::sendMessage, this, [this] { send(); });
}

// --- View state -------------------------------------------------------------

void RidirAravComposerModel::setChatError(const std::optional<QString> &text)
{
    if (text == m_chatError)
        return;
    m_chatError = text;
    Q_EMIT chatErrorChanged();
}

// Shows why a send was refused and, if a turn is running in another chat at that moment, remembers
// the text so that dropSettledRefusal() can take it back. Any other refusal stays until another
// error or a clearing replaces it.
void RidirAravComposerModel::showRefusal(const QString &text)
{
    m_refusalWhileRunningElsewhere = showsRunningElsewhere() ? std::optional(text) : std::nullopt;
    setChatError(text);
}

void RidirAravComposerModel::dropSettledRefusal()
{
    if (!m_refusalWhileRunningElsewhere || showsRunningElsewhere())
        return;
    // Clears only the remembered text. If a different error has been shown since, that one stays,
    // and the reset below merely forgets the old refusal.
    if (m_chatError == m_refusalWhileRunningElsewhere)
        setChatError(std::nullopt);
    m_refusalWhileRunningElsewhere.reset();
}

void RidirAravComposerModel::setDraftFocused(bool focused)
{
    // Asked for even when m_draftFocused is already true, so a repeated request, such as the one
    // from chooseSlashRow(), still reaches the view. Only the property's own signal waits for a
    // real change.
    if (focused)
        Q_EMIT focusRequested();
    if (focused == m_draftFocused)
        return;
    m_draftFocused = focused;
    Q_EMIT draftFocusedChanged();
}

void RidirAravComposerModel::setComposing(bool composing)
{
    if (composing == m_composing)
        return;
    m_composing = composing;
    Q_EMIT composingChanged();
}

void RidirAravComposerModel::setCovered(bool covered)
{
    if (covered == m_covered)
        return;
    m_covered = covered;
    Q_EMIT coveredChanged();
}

void RidirAravComposerModel::setSlashIndex(int index)
{
    if (index == m_slashIndex)
        return;
    m_slashIndex = index;
    Q_EMIT slashIndexChanged();
    // The highlight is part of each map built by slashRows(), so the rows have to be read again
    // whenever the index moves.
    Q_EMIT slashRowsChanged();
}

void RidirAravComposerModel::setDropTargeted(bool targeted)
{
    if (targeted == m_dropTargeted)
        return;
    m_dropTargeted = targeted;
    Q_EMIT dropTargetedChanged();
}

// --- What the rows read -----------------------------------------------------

QString RidirAravComposerModel::draft() const
{
    return m_model ? m_model->composerDraft() : QString();
}

// The comparison stops an unchanged text from going back to the model as a new edit. The composer
// keeps no draft of its own to edit: the result comes back through draftMoved.
void RidirAravComposerModel::setDraft(const QString &text)
{
    if (m_model && text != draft())
        m_model->setComposerDraft(text);
}

// Tells views when the draft belongs to another holder, which a comparison of texts would miss
// when both drafts read the same.
void RidirAravComposerModel::followDraftHolder()
{
    const QString holder = m_model ? m_model->composerDraftHolder() : QString();
    if (holder == m_draftHolder)
        return;
    m_draftHolder = holder;
    Q_EMIT draftHolderChanged();
}

QString RidirAravComposerModel::placeholder() const
{
    return m_model && m_model->selectedChatHasLiveTurn() ? QStringLiteral("Steer the running turn — no need to stop it…")
                                                         : QStringLiteral("Message Muse, / for commands…");
}

QString RidirAravComposerModel::hostNotice() const
{
    if (!m_model)
        return {};
    const bool found = m_model->museCLIFound();
    // Tested before the connection, so a host suspended for idling reads "idle" even if it is also
    // disconnected. Without the CLI it falls through and can read "offline". While connecting,
    // neither is shown.
    if (m_model->runtimeSuspendedForIdle() && found)
        return QStringLiteral("idle");
    if (!m_model->runtimeConnected() && !m_model->runtimeConnecting())
        return QStringLiteral("offline");
    return {};
}

QString RidirAravComposerModel::offlineText() const
{
    // A send starts the agent when it can: saying sends stay local would be untrue.
    if (m_model && m_model->promisesConnectOnSend())
        return offlineStartsOnSendText;
    return VudavStarterCard::offlineSentence(m_model && m_model->museCLIFound());
}

bool RidirAravComposerModel::offlineOffersReconnect() const
{
    // A host that ran in this session and was lost (it crashed or was
    // killed) is installed and signed in: starting it again is the way back,
    // not the install and sign-in steps.
    return m_model && m_model->adoptedHostGeneration() != 0 && m_model->promisesConnectOnSend();
}

// True when a turn is live but not in the selected chat. It blocks sendEnabled() and decides
// whether a refusal is remembered, so at most one of this and showsStop() holds.
bool RidirAravComposerModel::showsRunningElsewhere() const
{
    return m_model && m_model->liveTurnId() && !m_model->selectedChatHasLiveTurn();
}

QString RidirAravComposerModel::runningElsewhereText() const
{
    if (!m_model)
        return {};
    return QStringLiteral("Muse is working") + m_model->liveTurnWhereSuffix()
        + QStringLiteral(". Your draft stays here until that turn finishes.");
}

bool RidirAravComposerModel::showsOpenRunningChat() const
{
    return showsRunningElsewhere() && m_model->liveTurnOrigin().has_value();
}

bool RidirAravComposerModel::showsStop() const
{
    return m_model && m_model->selectedChatHasLiveTurn();
}

QString RidirAravComposerModel::sendLabel() const
{
    return showsStop() ? QStringLiteral("Steer") : QStringLiteral("Send");
}

QString RidirAravComposerModel::sendHelp() const
{
    const QString keys = QStringLiteral(" (") + sendShortcut() + QLatin1Char(')');
    return showsStop() ? QStringLiteral("Steer the running turn — it takes this in without stopping") + keys
                       : QStringLiteral("Send this message") + keys;
}

QString RidirAravComposerModel::stopHelp() const
{
    return QStringLiteral("Stop the running turn (") + displayShortcut(stopTurnShortcut()) + QLatin1Char(')');
}

bool RidirAravComposerModel::sendEnabled() const
{
    return m_model && m_model->hasSendableComposerContent() && m_model->selectedID() && !showsRunningElsewhere()
           && !folderMissing();
}

// Asked of the file system on every read, as the chat's banner is: the folder may come back at any time.
bool RidirAravComposerModel::folderMissing() const
{
    // With no project selected there is no folder to miss, so the answer is false and sending is
    // not held back by this rule.
    const auto project = m_model ? m_model->selected() : std::nullopt;
    return project && !folderPresent(project->canonicalRoot);
}

bool RidirAravComposerModel::attachEnabled() const
{
    return m_model && m_model->selectedID().has_value();
}

QVariantList RidirAravComposerModel::attachments() const
{
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const QUrl &url : m_model->composerAttachments())
        rows.append(QVariantMap{ { QStringLiteral("url"), url }, { QStringLiteral("name"), ComposerSend::attachmentName(url) } });
    return rows;
}

QList<SlashSuggestion> RidirAravComposerModel::slashSuggestions() const
{
    if (!m_model)
        return {};
    return m_model->slashSuggestions(draft()).mid(0, composerSlashRowLimit);
}

// Tells returnPressed() to send instead of completing. Takes the draft after its first character,
// in lower case, and matches it against row names as they are. A command with arguments is never
// an exact match, because Return should first complete it and leave room for them.
bool RidirAravComposerModel::exactSlashMatch() const
{
    const QString typed = draft().mid(1).toLower();
    for (const SlashSuggestion &row : slashSuggestions())
        if (row.name == typed && row.arguments.isEmpty())
            return true;
    return false;
}

QVariantList RidirAravComposerModel::slashRows() const
{
    QVariantList rows;
    const QList<SlashSuggestion> suggestions = slashSuggestions();
    for (int i = 0; i < suggestions.size(); ++i) {
        const SlashSuggestion &s = suggestions.at(i);
        rows.append(QVariantMap{
                { QStringLiteral("name"), s.name },
                { QStringLiteral("arguments"), s.arguments },
                { QStringLiteral("summary"), s.summary },
                { QStringLiteral("source"), s.source == QStringLiteral("Built-in") ? QString() : s.source },
                { QStringLiteral("highlighted"), i == m_slashIndex },
                { QStringLiteral("accessibleName"), QLatin1Char('/') + s.name + QStringLiteral(", ") + s.summary },
        });
    }
    return rows;
}

bool RidirAravComposerModel::voiceConsentNeeded() const
{
    return m_model && m_model->voiceConsentNeeded();
}

bool RidirAravComposerModel::showsTalkStatus() const
{
    return m_model && (m_model->talkActive() || m_model->talkError() || unsentVoiceNotice());
}

QString RidirAravComposerModel::talkError() const
{
    return m_model ? m_model->talkError().value_or(QString()) : QString();
}

// A receipt describes voice input already over, so nothing is shown while talk is active; the
// static overload then picks the count out of the text.
std::optional<QString> RidirAravComposerModel::unsentVoiceNotice() const
{
    if (!m_model || m_model->talkActive())
        return std::nullopt;
    return unsentVoiceNotice(m_model->lastVoiceReceipt());
}

bool RidirAravComposerModel::dictationActive() const
{
    return m_model && m_model->dictationActive();
}

QString RidirAravComposerModel::dictationError() const
{
    return m_model ? m_model->dictationError().value_or(QString()) : QString();
}

QString RidirAravComposerModel::sendShortcut() const
{
    return displayShortcut(sendMessageShortcut());
}

QString RidirAravComposerModel::sendSequence() const
{
    return keySequence(sendMessageShortcut());
}

QString RidirAravComposerModel::talkSequence() const
{
    return keySequence(talkShortcut());
}

// --- Pure decisions -----------------------------------------------------------

RidirAravComposerModel::ReturnAction RidirAravComposerModel::returnAction(const QString &text)
{
    // Only the last line decides, wherever the cursor is. split() returns at least one element
    // even for an empty draft, so last() has a value; an empty draft has no marker and leads to
    // sending.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QString last = lines.last();
    qsizetype indentLength = 0;
    while (indentLength < last.size()
           && (last.at(indentLength) == QLatin1Char(' ') || last.at(indentLength) == QLatin1Char('\t')))
        ++indentLength;
    const QString indent = last.left(indentLength);
    const auto listItem = composerListItem(last.mid(indentLength));
    if (!listItem)
        return ReturnAction::sending();

    QString body = composerTrimBlanks(listItem->item);
    bool checkBox = false;
    for (const QString &box : { QStringLiteral("[ ]"), QStringLiteral("[x]"), QStringLiteral("[X]") }) {
        if (!body.startsWith(box))
            continue;
        const QString tail = body.mid(3);
        // A box needs a space or the end of the line behind it. "- [x]done" is therefore not read
        // as a checklist item, and Return sends the draft.
        if (!tail.isEmpty() && !tail.startsWith(QLatin1Char(' ')))
            return ReturnAction::sending();
        body = composerTrimBlanks(tail);
        checkBox = true;
        // Takes off one box only. Without the break, "- [ ] [x] tea" would lose its second box as
        // well, although that belongs to the item's text.
        break;
    }

    // The item has text, so the list goes on: "- [x] tea" gains a new line "- [ ] ", unticked
    // whatever the box before it was, and "  2. tea" gains "  3. " with the same indentation.
    if (!body.isEmpty())
        return ReturnAction::replacingDraft(text + QLatin1Char('\n') + indent + listItem->marker + QLatin1Char(' ')
                                           + (checkBox ? QStringLiteral("[ ] ") : QString()));
    // A bare marker ends the list: the marker goes, the indentation stays.
    const QString previous = lines.mid(0, lines.size() - 1).join(QLatin1Char('\n'));
    // For "- tea" followed by a bare "- ", the draft becomes "- tea" and an empty line. When
    // nothing precedes the marker no line break is added, and only the indentation remains.
    return ReturnAction::replacingDraft(previous.isEmpty() ? indent : previous + QLatin1Char('\n') + indent);
}

// Finds the first matching phrase anywhere in the receipt: "2 queued spoken turns were not sent"
// gives "2 spoken turns were not sent. Repeat them or type them." Other receipts give no notice.
std::optional<QString> RidirAravComposerModel::unsentVoiceNotice(const QString &receipt)
{
    static const QRegularExpression pattern(QStringLiteral("\\d+ queued spoken turns? (?:was|were) not sent"));
    const QRegularExpressionMatch match = pattern.match(receipt);
    if (!match.hasMatch())
        return std::nullopt;
    const QString matched = match.captured();
    QString digits;
    for (const QChar c : matched) {
        if (!c.isDigit())
            break;
        digits.append(c);
    }
    // The pattern sets no limit on digits, so a number too large for int fails here and yields no
    // notice, as does a count of 0.
    bool ok = false;
    const int count = digits.toInt(&ok);
    if (!ok || count < 1)
        return std::nullopt;
    if (count == 1)
        return QStringLiteral("One spoken turn was not sent. Repeat it or type it.");
    return QString::number(count) + QStringLiteral(" spoken turns were not sent. Repeat them or type them.");
}


// --- Keys of the draft field --------------------------------------------------

bool RidirAravComposerModel::returnPressed()
{
    // Returns true, as every path here does, so the key is taken and adds no line break by itself.
    // When finishComposition() reports false, nothing is completed or sent.
    if (!m_model || !finishComposition(m_composing))
        return true;
    const QList<SlashSuggestion> rows = slashSuggestions();
    if (!rows.isEmpty() && !exactSlashMatch()) {
        // A command typed in full is the one meant, whichever row is highlighted.
        const QString typed = draft().mid(1).toLower();
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).name == typed) {
                setSlashIndex(i);
                break;
            }
        completeSlash();
        return true;
    }
    const ReturnAction action = returnAction(draft());
    if (action.send)
        send();
    else
        rewriteDraft(action.replacement);
    return true;
}

bool RidirAravComposerModel::tabPressed()
{
    if (slashSuggestions().isEmpty())
        return false;
    completeSlash();
    return true;
}

// Wraps at both ends: with 8 rows, up from row 0 gives (0 + 8 - 1) % 8 = 7, and down from row 7
// gives 0. Adding n keeps the left side from going negative. False means there is no menu and the
// key was not used.
bool RidirAravComposerModel::arrowPressed(bool down)
{
    const qsizetype n = slashSuggestions().size();
    if (n == 0)
        return false;
    setSlashIndex(int(down ? (m_slashIndex + 1) % n : (m_slashIndex + n - 1) % n));
    return true;
}

void RidirAravComposerModel::completeSlash()
{
    const QList<SlashSuggestion> rows = slashSuggestions();
    if (rows.isEmpty())
        return;
    // The index can be past the end if the list has become shorter, so it is held to the last row.
    // The row refers into the local copy of the list, which stays as it is while the draft changes
    // below.
    const SlashSuggestion &row = rows.at(std::min<qsizetype>(m_slashIndex, rows.size() - 1));
    rewriteDraft(QLatin1Char('/') + row.name + (row.arguments.isEmpty() ? QString() : QStringLiteral(" ")));
    // Needed besides the reset in draftMoved, which does nothing when the completed text equals
    // the draft that was there.
    setSlashIndex(0);
}

// Keeps m_rewritingDraft true for the duration of the model call, so code that the change triggers
// can tell it from typing; the rollback restores the earlier value on return. The caller must have
// made sure there is a model, as completeSlash() does through its empty list.
void RidirAravComposerModel::rewriteDraft(const QString &text)
{
    const QScopedValueRollback<bool> rewriting(m_rewritingDraft, true);
    m_model->setComposerDraft(text);
}

void RidirAravComposerModel::chooseSlashRow(int index)
{
    setSlashIndex(index);
    completeSlash();
    setDraftFocused(true);
}

// --- Send and stop --------------------------------------------------------------

void RidirAravComposerModel::startTask(QCoro::Task<void> task)
{
    startViewWork(m_model, std::move(task));
}

void RidirAravComposerModel::send()
{
    if (!m_model || !finishComposition(m_composing))
        return;
    // The start may carry a refusal, a send, or neither. Without a send nothing is launched and
    // the draft is left to the model; with one, the last error is cleared before the work begins.
    ComposerSend::Start start = ComposerSend::start(*m_model);
    if (start.refusal)
        showRefusal(*start.refusal);
    if (!start.send)
        return;
    setChatError(std::nullopt);
    startTask(runSend(std::move(*start.send)));
}

// Takes the send by value, since the local it comes from in send() is gone once this coroutine
// suspends. A refusal can still arrive after the wait, and is shown only if the composer is still
// there.
QCoro::Task<void> RidirAravComposerModel::runSend(ComposerSend send)
{
    QPointer<RidirAravComposerModel> self(this);
    auto sending = ComposerSend::run(m_model, std::move(send));
    const std::optional<QString> refused = co_await std::move(sending);
    if (self && refused)
        showRefusal(*refused);
}

void RidirAravComposerModel::stop()
{
    if (!m_model || !m_model->selectedChatHasLiveTurn())
        return;
    // The ID is noted now and passed along, so that runStop() can tell the turn the user meant
    // from a later one.
    const auto turnID = m_model->liveTurnId();
    if (!turnID)
        return;
    startTask(runStop(*turnID));
}

QCoro::Task<void> RidirAravComposerModel::runStop(QString turnID)
{
    QPointer<CorvelModel> model(m_model);
    co_await NextEventLoopTurn{};
    // A turn that ended or was replaced before this ran is left alone.
    if (!model || !model->selectedChatHasLiveTurn() || model->liveTurnId() != turnID)
        co_return;
    auto interrupting = model->interruptLiveTurn();
    co_await interrupting;
}

// --- Notices and hooks ------------------------------------------------------------

void RidirAravComposerModel::openRunningChat()
{
    if (!m_model || !m_model->liveTurnOrigin())
        return;
    startTask(runOpenRunningChat());
}

QCoro::Task<void> RidirAravComposerModel::runOpenRunningChat()
{
    QPointer<RidirAravComposerModel> self(this);
    // Read before the first suspension. A QCoro task runs at once up to that point, so the origin
    // openRunningChat() has just checked is still set; the copy then outlasts a turn that ends
    // during the opening.
    const TaskIdentity origin = *m_model->liveTurnOrigin();
    auto opening =
            catchingFailure(m_model->openTaskWorkspace(origin.projectID, origin.threadID, CommandOrigin::Sidebar));
    const std::exception_ptr failure = (co_await opening).failure;
    if (!self)
        co_return;
    if (failure)
        setChatError(QStringLiteral("Could not open running chat: ") + VudavUserMessage::describe(failure));
    else
        setChatError(std::nullopt);
}

void RidirAravComposerModel::reconnect()
{
    if (m_model)
        startTask(m_model->refreshRuntimeModels());
}

void RidirAravComposerModel::setUp()
{
    if (m_model)
        m_model->requestConnectMuse();
}

void RidirAravComposerModel::drainTaskCommand()
{
    if (!m_model)
        return;
    const auto command = m_model->takeTaskCommand({ WorkspaceCommandID::sendMessage, WorkspaceCommandID::focusComposer });
    // Under the review the window's keys would send the draft unseen, or
    // take the keyboard out of the review into a composer it cannot reach:
    // taken, so they do not wait to act once the review closes.
    if (m_covered)
        return;
    if (command == WorkspaceCommandID::sendMessage)
        send();
    else if (command == WorkspaceCommandID::focusComposer)
        setDraftFocused(true);
}

// --- Attachments ------------------------------------------------------------------

void RidirAravComposerModel::attachUrls(const QList<QUrl> &urls)
{
    if (m_model && !urls.isEmpty())
        m_model->addComposerAttachments(urls);
}

void RidirAravComposerModel::removeAttachment(const QUrl &url)
{
    if (m_model)
        m_model->removeComposerAttachment(url);
}

// One local file is enough to accept a mixed drag; dropAttachments() passes over the other URLs.
bool RidirAravComposerModel::dragEntered(const QList<QUrl> &urls)
{
    const bool files = std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
    setDropTargeted(files);
    return files;
}

void RidirAravComposerModel::drop(const QList<QUrl> &urls)
{
    setDropTargeted(false);
    startTask(dropAttachments(urls));
}

QCoro::Task<void> RidirAravComposerModel::dropAttachments(QList<QUrl> urls)
{
    QPointer<RidirAravComposerModel> self(this);
    QPointer<CorvelModel> model(m_model);
    if (!model)
        co_return;
    // Files go to the chat the drop was made on, even when the user switches
    // chats while they load.
    const std::optional<Uuid> chat = model->activeChatID();
    bool folderSeen = false;
    bool fileAttached = false;
    bool loadFailed = false;
    for (const QUrl &dropped : urls) {
        if (!dropped.isLocalFile())
            continue;
        // For a URL with a host, toLocalFile() puts the host in front of the path. It would then
        // never equal the URL's bare path, so the byte comparison below is left out for such
        // names.
        const QString path = dropped.toLocalFile();
        // A name whose bytes are not UTF-8 (from an older system's files)
        // comes through as a different name, which names nothing: the file
        // exists but cannot be read from here.
        const bool nameReadable = !dropped.host().isEmpty()
                                  || QFile::encodeName(path)
                                             == QByteArray::fromPercentEncoding(dropped.path(QUrl::FullyEncoded).toLatin1());
        if (path.isEmpty() || !nameReadable) {
            loadFailed = true;
            continue;
        }
        // Spelled as every other route spells a file: file managers escape
        // characters Qt leaves as they are, and the same file under two
        // spellings would be attached, and sent, twice.
        const QUrl url = QUrl::fromLocalFile(path);
        // The file system is asked off the main thread: a slow mount stalls nothing.
        QFuture<int> looking = runBlockingTask([path] {
            const QFileInfo info(path);
            return !info.exists() ? 0 : info.isDir() ? 1 : 2;
        });
        // Files are looked at one after another, which keeps the drop order. The chat, model or
        // composer may change or go away during each wait, hence the checks that follow. 0 means
        // no such file, 1 a folder, 2 a file.
        const int kind = co_await looking;
        if (!model || !self)
            co_return;
        if (kind == 0)
            continue;
        if (kind == 1) {
            folderSeen = true;
            continue;
        }
        // The user has moved to another chat meanwhile, so the file is written under the first
        // chat's key. This bypasses addComposerAttachments(), which is why duplicates are checked
        // here.
        if (chat && model->activeChatID() != chat) {
            const QString key = chat->text();
            model->modifyComposerAttachmentsByTask([&](TaskAttachments &map) {
                QList<QUrl> &list = map[key];
                if (!list.contains(url))
                    list.append(url);
            });
        } else {
            model->addComposerAttachments({ url });
        }
        fileAttached = true;
    }
    // One attached file silences the messages about the rest, so a file dropped together with a
    // folder attaches without complaint. If none was attached, the folder message goes before the
    // loading one.
    if (fileAttached)
        co_return;
    if (folderSeen)
        setChatError(QStringLiteral("Folders can't attach — drop files instead."));
    else if (loadFailed)
        setChatError(QStringLiteral("Could not attach the dropped files."));
}

} // namespace corvel
