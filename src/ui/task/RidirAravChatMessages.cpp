// What a message row shows beside the message's text, and the row's copy
// and resend actions.

#include "ui/task/RidirAravChatModel.h"

#include "ui/task/RidirArav.h"
#include "ui/task/VudavPickerText.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

namespace corvel {

namespace {

// Also the key by which messageRow() recognises such a message: the whole text is compared, so a
// stored message that differs by one character gets no note.
const QString olderPlanReceiptText = QStringLiteral("Plan ready for review \u2014 open it from the plan banner.");

} // namespace

// True only for a reply with nothing after it. In user, A, user the newest reply is A, but the
// last message is not, so the answer is false; once a reply B ends the list, B is the latest and A
// is not.
bool RidirAravChatModel::isLatestReply(const QList<ChatMessage> &messages, const Uuid &id)
{
    if (messages.isEmpty() || messages.constLast().id != id)
        return false;
    const auto reply = std::find_if(messages.rbegin(), messages.rend(),
                                    [](const ChatMessage &m) { return m.role == ChatMessage::Role::Assistant; });
    return reply != messages.rend() && reply->id == id;
}

QString RidirAravChatModel::authorName(const std::optional<QString> &author)
{
    if (!author || author->isEmpty())
        return QStringLiteral("Assistant");
    // A hyphen and no space is taken for a model id: "a-b" is prettified, while "a-b c" is shown
    // as it stands.
    if (author->contains(QLatin1Char('-')) && !author->contains(QLatin1Char(' ')))
        return VudavPickerText::prettyModelID(*author);
    return *author;
}

// The pointer leads into the model's own list, so use it at once and do not keep it past a change
// of the messages. Null without a model, for an id that does not parse and for one not in the
// list.
const ChatMessage *RidirAravChatModel::messageByID(const QString &messageId) const
{
    const std::optional<Uuid> id = m_model ? Uuid::parse(messageId) : std::nullopt;
    if (!id)
        return nullptr;
    // Every shown message asks at every streamed delta, and the transcript
    // shows the latest: from the end, without writing each id out as text,
    // a long chat costs what a short one does.
    const ChatMessageList &messages = m_model->chatMessages();
    for (qsizetype k = messages.size(); k-- > 0;)
        if (messages[k].id == *id)
            return &messages[k];
    return nullptr;
}

// A found message also proves that m_model is set, so the lines below use it without a test. An
// unknown id gives an empty map, with no keys at all, so the reader of a row must cope with
// missing values.
QVariantMap RidirAravChatModel::messageRow(const QString &messageId) const
{
    const auto message = messageByID(messageId);
    if (!message)
        return {};
    const bool latest = isLatestReply(m_model->chatMessages(), message->id);
    const bool reply = message->role != ChatMessage::Role::User;
    return QVariantMap{
        { QStringLiteral("latestReply"), latest },
        { QStringLiteral("author"), authorName(message->author) },
        { QStringLiteral("time"), RidirArav::shortTime(message->createdAt) },
        // Any live turn, in any chat, holds the retry back.
        { QStringLiteral("retry"), latest && !m_model->liveTurnId() },
        { QStringLiteral("working"), latest && liveTurnIsHere() },
        { QStringLiteral("olderPlanNote"), reply && message->text == olderPlanReceiptText },
        { QStringLiteral("mcpRepair"), messageNeedsRepair(message->id) },
        // The row makes its folded steps card only when the turn had steps.
        { QStringLiteral("activitySteps"), int(m_model->turnActivity(*message).first.size()) },
    };
}

bool RidirAravChatModel::messageNeedsRepair(const Uuid &id) const
{
    return m_model && m_model->mcpFailureReceiptMessageIDs().contains(id);
}

bool RidirAravChatModel::repairConnectorsEnabled() const
{
    if (!m_model)
        return false;
    const MCPConnectorList &connectors = m_model->mcpConnectors();
    return std::any_of(connectors.begin(), connectors.end(), [](const MCPConnector &c) { return c.enabled; });
}

void RidirAravChatModel::repairLeavePlanMode()
{
    if (m_model)
        m_model->startViewWork(m_model->switchPlanMode(false));
}

// Tests again that some connector is enabled, since the last one may have been switched off after
// the action was offered; then no command is sent.
void RidirAravChatModel::repairDisableConnectors()
{
    if (m_model && repairConnectorsEnabled())
        m_model->startViewWork(m_model->disableAllConnectors(CommandOrigin::Sidebar));
}

void RidirAravChatModel::repairOpenConnectors()
{
    if (m_model)
        m_model->requestDestination(SidebarDestination::mcp);
}

void RidirAravChatModel::copyPlainText(const QString &text) const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

// An unknown id leaves the clipboard as it was, because copyPlainText() clears it only once there
// is a message to copy.
void RidirAravChatModel::copyMessage(const QString &messageId, bool asMarkdown)
{
    if (const auto message = messageByID(messageId))
        copyPlainText(asMarkdown ? CorvelModel::messageCopyBlock(*message) : message->text.toString());
}

// Sends nothing itself: the text goes to requestDraftReplacement(), which fills an empty composer
// at once and otherwise asks before replacing a draft. Replies are ignored, as only the person's
// own messages can be edited.
void RidirAravChatModel::editAndResend(const QString &messageId)
{
    if (const auto message = messageByID(messageId); message && message->role == ChatMessage::Role::User)
        requestDraftReplacement(message->text.toString());
}

} // namespace corvel
