/*
 * Turns a review comment into a chat prompt and tracks the sending of it. ask() moves the state to
 * sending and hands the coroutine to the model as view work, and the coroutine writes sent or
 * failed back through setState(). Either result makes askEnabled() true again. The prompt is
 * composed before the coroutine starts, so later changes to the file, line or body do not alter a
 * send already under way.
 */
#include "ui/review/VudavReviewCommentCardModel.h"

#include "core/review/VudavReviewText.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/VudavUserMessage.h"

namespace corvel {

VudavReviewCommentCardModel::VudavReviewCommentCardModel(QObject *parent) : QObject(parent) { }

VudavReviewCommentCardModel::~VudavReviewCommentCardModel() = default;

QObject *VudavReviewCommentCardModel::modelObject() const
{
    return m_model.data();
}

void VudavReviewCommentCardModel::setModelObject(QObject *model)
{
    auto *next = qobject_cast<CorvelModel *>(model);
    if (next == m_model)
        return;
    m_model = next;
    Q_EMIT inputsChanged();
}

QString VudavReviewCommentCardModel::failureText() const
{
    return m_state.kind == VudavSendState::Kind::failed ? m_state.message : QString();
}

QString VudavReviewCommentCardModel::prompt() const
{
    bool numeric = false;
    const qint64 number = m_line.toLongLong(&numeric);
    const std::optional<qint64> line = m_line.isValid() && !m_line.isNull() && numeric ? std::optional(number) : std::nullopt;
    return VudavReviewText::addressCommentPrompt(m_file.isEmpty() ? QStringLiteral("the selected file") : m_file, line,
                                                 m_body);
}

void VudavReviewCommentCardModel::setState(VudavSendState state)
{
    if (state == m_state)
        return;
    m_state = std::move(state);
    Q_EMIT sendStateChanged();
}

void VudavReviewCommentCardModel::ask()
{
    if (!askEnabled() || !m_model)
        return;
    // Set before the work starts, since a send that finishes at once would otherwise have its
    // result overwritten by sending.
    setState({ VudavSendState::Kind::sending, {} });
    m_model->startViewWork(send(m_model, this, prompt()));
}

// No review identity is checked: the message goes wherever the model routes
// it now, and a card that has gone records nothing.
QCoro::Task<void> VudavReviewCommentCardModel::send(QPointer<CorvelModel> model,
                                                     QPointer<VudavReviewCommentCardModel> card, QString text)
{
    ChatSendOptions options;
    options.origin = CommandOrigin::Composer;
    options.commandID = Uuid::create();
    options.parseSlash = false;
    options.requireLiveTurn = false;
    auto sending = catchingFailure(model->sendChat(text, options));
    const std::exception_ptr failure = (co_await sending).failure;
    // Tested after the await, because the card can be destroyed while the send runs.
    if (!card)
        co_return;
    if (failure)
        card->setState(VudavSendState::failed(QStringLiteral("Couldn't send: ") + VudavUserMessage::describe(failure)));
    else
        card->setState({ VudavSendState::Kind::sent, {} });
}

} // namespace corvel
