#include "ui/task/ComposerSend.h"

#include "core/conversation/SlashCommand.h"
#include "core/util/Text.h"
#include "model/AwaitedFailure.h"
#include "model/CorvelModel.h"
#include "model/NextEventLoopTurn.h"
#include "model/VudavUserMessage.h"
#include "model/chats/ConversationErrors.h"

#include <QtCore/QFileInfo>

namespace corvel {

QString ComposerSend::attachmentName(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return QFileInfo(path).fileName();
}

QString ComposerSend::outgoingMessage(const QString &text, const QList<QUrl> &attachments)
{
    // A command's arguments run to the end of the text, so the attachment
    // lines would become part of them; the files stay in the composer and go
    // with the next message that is not a command.
    if (SlashCommand::parse(text::trimmed(text)))
        return text;
    QString message = text;
    for (const QUrl &url : attachments) {
        if (!message.isEmpty())
            message += QLatin1Char('\n');
        message += QStringLiteral("[Attached: ") + attachmentName(url) + QLatin1Char(']');
    }
    return message;
}

ComposerSend::Start ComposerSend::start(CorvelModel &model)
{
    // A turn elsewhere comes first: the draft stays where it is.
    if (model.liveTurnId() && !model.selectedChatHasLiveTurn())
        return { std::nullopt, QStringLiteral("A turn is already running") + model.liveTurnWhereSuffix()
                                       + QStringLiteral(". Open that chat or wait; your draft is still here.") };
    ComposerSend send;
    send.m_text = model.composerDraft().trimmed();
    send.m_attachments = model.composerAttachments();
    if (send.m_text.isEmpty() && send.m_attachments.isEmpty())
        return {};
    // Until the history is in, no chat is on screen for a message to go to:
    // the model would refuse it once the composer had been emptied, and the
    // remembered chat's own unsent text would keep the words from coming
    // back. A command needs no chat and runs at once.
    if (model.chatHistoryLoading() && !SlashCommand::parse(text::trimmed(send.m_text)))
        return { std::nullopt, QStringLiteral("Chats are still loading. Send again in a moment.") };
    try {
        send.m_threadID = model.ensureActiveChatForSend();
    } catch (const std::exception &error) {
        return { std::nullopt, QStringLiteral("Send refused: ") + VudavUserMessage::describe(error) };
    }
    send.m_message = outgoingMessage(send.m_text, send.m_attachments);
    // Files the message names leave the composer with its text: a second
    // press before this one goes out (a double click, or while the host
    // connects) finds nothing left to send, and a file attached meanwhile
    // waits for the next message.
    if (send.carriesAttachments())
        model.clearComposerAttachments();
    model.startViewWork(model.clearComposerDraft());
    return { std::move(send), std::nullopt };
}

QCoro::Task<std::optional<QString>> ComposerSend::run(QPointer<CorvelModel> model, ComposerSend send)
{
    ChatSendOptions options;
    options.origin = CommandOrigin::Composer;
    options.commandID = Uuid::create();
    options.parseSlash = true;
    if (send.carriesAttachments())
        options.attachments = send.m_attachments;
    // The send runs after the press has returned, as a task of its own.
    co_await NextEventLoopTurn{};
    if (!model)
        co_return std::nullopt;
    auto sending = catchingFailure(model->sendChat(send.m_message, options));
    const std::exception_ptr failure = (co_await sending).failure;
    if (!failure || !model)
        co_return std::nullopt;
    model->restoreUnsentDraft(send.m_text, send.m_attachments, send.m_threadID);
    QString reason = VudavUserMessage::describe(failure);
    // Other senders have no message field: only here are the words given back.
    if (ChatSendOriginError::is(failure, ChatSendOriginError::Kind::hostDidNotConnect))
        reason += QStringLiteral(" It is back in the composer.");
    co_return QStringLiteral("Send refused: ") + reason;
}

} // namespace corvel
