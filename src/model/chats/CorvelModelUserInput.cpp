/*
 * Keeps the list of questions the agent is waiting on and sends the user's replies to them.
 * Prompts come in through noteUserInputPrompt, from the feed or from a reconciled host list, with
 * their texts redacted, and leave when a reply succeeds, when the host no longer has them or when
 * they are settled. Answer, cancel and clarify each check that the prompt's chat is the visible
 * one and then go through sendUserInputReply. Two sets of ids guard the list: one marks replies on
 * their way, the other remembers settled prompts so that a late copy cannot bring them back.
 */
#include "model/CorvelModel.h"
#include "model/live/HostPendingRefresh.h"

#include "agent/MSPClientError.h"
#include "agent/RuntimeService.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"

#include <qcoro/qcorofuture.h>
#include <QtCore/QPointer>

namespace corvel {

namespace {

// The name that opens a refusal about one question; without a header the id is used, so id q2
// gives "Question q2".
QString userInputQuestionLabel(const UserInputQuestion &question)
{
    return question.header.isEmpty() ? QStringLiteral("Question ") + question.id : question.header;
}

// Rethrows the stored failure to learn its type, so the pointer must not be null;
// sendUserInputReply calls this only once it holds one. Exceptions of other types count as
// failures that leave the prompt in place.
bool userInputIsGone(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MSPClientError &e) {
        return e.kind() == MSPClientError::Kind::userInputAlreadySettled
                || e.kind() == MSPClientError::Kind::userInputNotFound;
    } catch (...) {
        return false;
    }
}

} // namespace

std::variant<QList<UserInputAnswer>, QString> CorvelModel::validateUserInput(const UserInputPrompt &prompt,
                                                                             const UserInputDrafts &drafts)
{
    if (!prompt.sessionId)
        return QStringLiteral("This prompt names no session and cannot be answered.");
    if (prompt.questions.isEmpty())
        return QStringLiteral("This prompt has no answerable questions.");
    QList<UserInputAnswer> answers;
    for (const UserInputQuestion &question : prompt.questions) {
        const QString label = userInputQuestionLabel(question);
        // A question without a draft gets an empty one, which then counts as nothing typed or zero
        // options picked.
        const UserInputQuestionDraft draft = drafts.value(question.id);
        UserInputAnswer answer { question.id };
        const QString note = text::trimmed(draft.note);
        if (text::graphemeCount(note) > 500)
            return label + QStringLiteral(": notes cap at 500 characters.");
        if (!note.isEmpty())
            answer.note = note;
        if (question.wantsFreeText()) {
            const QString typed = text::trimmed(draft.freeText);
            if (typed.isEmpty())
                return label + QStringLiteral(": type an answer (or Cancel the prompt).");
            if (text::graphemeCount(typed) > 500)
                return label + QStringLiteral(": answers cap at 500 characters.");
            answer.freeText = typed;
        } else {
            // The options may have changed since the draft was made, so each picked label is
            // looked up among those the prompt offers now.
            for (const QString &picked : draft.selectedLabels) {
                const bool offered = std::any_of(question.options.begin(), question.options.end(),
                                                 [&](const UserInputOption &o) { return o.label == picked; });
                if (!offered)
                    return label + QStringLiteral(": an option is no longer offered — re-check the prompt.");
            }
            const qint64 count = draft.selectedLabels.size();
            if (question.mode == QLatin1String("single")) {
                if (count != 1)
                    return label + QStringLiteral(": pick exactly one option.");
                answer.selectedLabel = draft.selectedLabels.first();
            } else if (question.mode == QLatin1String("multiple")) {
                // Both limits are included: with 1 and 3, one to three picks pass and four are
                // refused. A minimum of 0 lets the question through with none.
                if (count < question.minSelections || count > question.maxSelections)
                    return label + QStringLiteral(": pick between ") + QString::number(question.minSelections)
                            + QStringLiteral(" and ") + QString::number(question.maxSelections) + u'.';
                answer.selectedLabels = draft.selectedLabels;
            } else {
                return label + QStringLiteral(": selection mode \u201C") + question.mode + QStringLiteral("\u201D is not supported.");
            }
        }
        answers.append(std::move(answer));
    }
    return answers;
}

void CorvelModel::removeUserInput(const QString &userInputId)
{
    QList<UserInputPrompt> remaining = pendingUserInputs();
    // The list is written back only when something was removed, so an unknown id causes no change.
    if (remaining.removeIf([&](const UserInputPrompt &p) { return p.userInputId == userInputId; }) > 0)
        setPendingUserInputs(remaining);
}

// The shared course of the three replies: the visible-chat check, one send
// at a time per prompt, and what the host's answer does to the prompt.
#define CORVEL_USER_INPUT_GUARD(prompt)                                                                   \
    if (!userInputIsLocal(prompt)) {                                                                      \
        setUserInputError(QStringLiteral("Open the chat where this input is needed."));                  \
        co_return;                                                                                        \
    }

namespace {

template <typename Model>
void userInputMarkSending(Model &model, const QString &id, bool sending)
{
    TextSet ids = model.answeringUserInputIds();
    if (sending)
        ids.insert(id);
    else
        ids.remove(id);
    model.setAnsweringUserInputIds(ids);
}

} // namespace

QCoro::Task<void> CorvelModel::answerUserInput(UserInputPrompt prompt, UserInputDrafts drafts)
{
    CORVEL_USER_INPUT_GUARD(prompt)
    if (answeringUserInputIds().contains(prompt.userInputId))
        co_return;
    // Validation comes after the check for a reply under way, so a second press during sending
    // cannot replace userInputError with a refusal.
    auto validated = validateUserInput(prompt, drafts);
    if (auto *refusal = std::get_if<QString>(&validated)) {
        setUserInputError(*refusal);
        co_return;
    }
    const QList<UserInputAnswer> answers = std::get<QList<UserInputAnswer>>(std::move(validated));
    auto sending = sendUserInputReply(
            prompt, [this, prompt, answers] { return runtime()->answerUserInput(prompt, answers); },
            QStringLiteral("Answer refused: "));
    co_await sending;
}

QCoro::Task<void> CorvelModel::cancelUserInput(UserInputPrompt prompt, std::optional<QString> reason)
{
    // No check for a reply under way is needed here, since sendUserInputReply makes it before it
    // calls the callback.
    CORVEL_USER_INPUT_GUARD(prompt)
    auto sending = sendUserInputReply(
            prompt, [this, prompt, reason] { return runtime()->cancelUserInput(prompt, reason); },
            QStringLiteral("Cancel refused: "));
    co_await sending;
}

QCoro::Task<void> CorvelModel::clarifyUserInput(UserInputPrompt prompt, QString clarification)
{
    CORVEL_USER_INPUT_GUARD(prompt)
    const QString trimmed = text::trimmed(clarification);
    if (trimmed.isEmpty()) {
        setUserInputError(QStringLiteral("Type a clarification first (or Cancel the prompt)."));
        co_return;
    }
    auto sending = sendUserInputReply(
            prompt, [this, prompt, trimmed] { return runtime()->clarifyUserInput(prompt, trimmed); },
            QStringLiteral("Clarify refused: "));
    co_await sending;
}

#undef CORVEL_USER_INPUT_GUARD

QCoro::Task<void> CorvelModel::sendUserInputReply(UserInputPrompt prompt, std::function<QFuture<UserInputAck>()> send,
                                                  QString lead)
{
    // No suspension lies between this check and the marking below, so on one thread two replies to
    // a prompt cannot both get through.
    if (answeringUserInputIds().contains(prompt.userInputId))
        co_return;
    userInputMarkSending(*this, prompt.userInputId, true);
    std::exception_ptr failure;
    try {
        // The call itself is inside the try, so a request that throws before it returns a future
        // is handled like one that fails later.
        const QFuture<UserInputAck> sending = send();
        co_await sending;
    } catch (...) {
        // C++ allows no co_await in a catch block, and the redaction further down needs one, so
        // the failure is only stored here.
        failure = std::current_exception();
    }
    if (!failure) {
        // Only success clears an earlier error; when the prompt is gone, the text in
        // userInputError stays as it was.
        setUserInputError(std::nullopt);
        removeUserInput(prompt.userInputId);
    } else if (userInputIsGone(failure)) {
        removeUserInput(prompt.userInputId);
    } else {
        auto redacting = redactedWithSnapshot(VudavUserMessage::describe(failure));
        const QString sentence = co_await redacting;
        setUserInputError(lead + sentence);
    }
    // Unmarked last, so the prompt counts as being answered until its outcome has been applied.
    userInputMarkSending(*this, prompt.userInputId, false);
}

} // namespace corvel

// --- Intake from the live feed and the host's list -------------------------------------

namespace corvel {

namespace {

// The questions are the agent's text, shown on the question card: a saved
// value in them is replaced before the prompt is kept. The option labels stay
// as sent, since the answer names the chosen option by its label.
UserInputPrompt shownUserInput(UserInputPrompt prompt, SecretRedactionSource &secrets)
{
    // When no snapshot is available, the whole text gives way to a fixed sentence, so the raw text
    // is not kept.
    const auto redacted = [&secrets](const QString &text) {
        return secrets.redactFromAvailableSnapshot(text).value_or(
                QStringLiteral("Hidden until credentials are available."));
    };
    for (UserInputQuestion &question : prompt.questions) {
        // An empty header must stay empty: the fixed sentence in its place would stop
        // userInputQuestionLabel from falling back to the id.
        if (!question.header.isEmpty())
            question.header = redacted(question.header);
        if (!question.question.isEmpty())
            question.question = redacted(question.question);
        for (UserInputOption &option : question.options) {
            if (option.description)
                option.description = redacted(*option.description);
            if (option.previewContent)
                option.previewContent = redacted(*option.previewContent);
        }
    }
    return prompt;
}

void upsertUserInput(UserInputPromptList &list, const UserInputPrompt &prompt)
{
    for (UserInputPrompt &existing : list)
        if (existing.userInputId == prompt.userInputId) {
            existing = prompt;
            return;
        }
    list.append(prompt);
}

} // namespace

void CorvelModel::noteUserInputPrompt(const UserInputPrompt &prompt)
{
    // A prompt can be delivered after its settlement was noted; without this check it would appear
    // again.
    if (settledUserInputIds().contains(prompt.userInputId))
        return;
    const UserInputPrompt shown = shownUserInput(prompt, *m_secretRedaction);
    modifyPendingUserInputs([&](UserInputPromptList &list) { upsertUserInput(list, shown); });
}

void CorvelModel::noteUserInputSettled(const UserInputSettled &settled)
{
    TextSet ids = settledUserInputIds();
    // The id is recorded even when no such prompt is pending, which covers a settlement that
    // arrives before its prompt.
    ids.insert(settled.userInputId);
    setSettledUserInputIds(ids);
    removeUserInput(settled.userInputId);
}

void CorvelModel::reconcileUserInputs(const QString &sessionId, const QList<UserInputPrompt> &fresh)
{
    TextSet ids;
    for (const UserInputPrompt &prompt : fresh)
        ids.insert(prompt.userInputId);
    modifyPendingUserInputs([&](UserInputPromptList &list) {
        // Only this session's prompts are dropped. If it has a and b and the host lists b and c, a
        // goes here, then b is replaced and c appended below, unless they are already settled.
        list.removeIf([&](const UserInputPrompt &p) { return p.sessionId == sessionId && !ids.contains(p.userInputId); });
    });
    for (const UserInputPrompt &prompt : fresh)
        noteUserInputPrompt(prompt);
}

QCoro::Task<void> CorvelModel::refreshUserInputs(QString sessionId)
{
    auto refreshing = refreshHostPending(
            this, [this, sessionId] { return runtime()->pendingUserInputs(sessionId); },
            [this, sessionId](const QList<UserInputPrompt> &fresh) { reconcileUserInputs(sessionId, fresh); },
            [this](const QString &detail) { setUserInputError(QStringLiteral("Prompts refresh refused: ") + detail); });
    co_await std::move(refreshing);
}

} // namespace corvel
