// The single entry of every user message: refusals, slash commands, the
// connect on send (or the wait for a connect under way) and the offline
// exchange.

#include "model/CorvelModel.h"

#include "agent/RuntimeService.h"
#include "core/git/CancelledError.h"

#include "core/conversation/ConversationStore.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
#include "core/util/Clock.h"
#include "core/util/Text.h"
#include "model/chats/ConversationErrors.h"
#include "model/VudavUserMessage.h"
#include "model/errors/WorkErrors.h"

#include <QCoro/QCoroFuture>
#include <QtCore/QPointer>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace corvel {

namespace {

// Keeps chatInflight raised for one scope, whichever way it is left.
class ChatInflightHold
{
public:
    explicit ChatInflightHold(CorvelModel &model) : m_model(model) { m_model.setChatInflight(m_model.chatInflight() + 1); }
    ~ChatInflightHold() { m_model.setChatInflight(m_model.chatInflight() - 1); }
    ChatInflightHold(const ChatInflightHold &) = delete;
    ChatInflightHold &operator=(const ChatInflightHold &) = delete;

private:
    CorvelModel &m_model;
};

// Names the chat whose send waits for the agent host while it connects, so
// the chat can say so; cleared on every exit unless another send took it over.
class AwaitingHostHold
{
public:
    AwaitingHostHold(CorvelModel &model, const Uuid &chat, const QString &text) : m_model(&model), m_chat(chat)
    {
        m_model->setSendAwaitingHostLabel(CorvelModel::shortTurnLabel(text));
        m_model->setSendAwaitingHost(chat);
    }
    ~AwaitingHostHold()
    {
        if (m_model && m_model->sendAwaitingHost() == m_chat) {
            m_model->setSendAwaitingHost(std::nullopt);
            m_model->setSendAwaitingHostLabel(QString());
        }
    }
    AwaitingHostHold(const AwaitingHostHold &) = delete;
    AwaitingHostHold &operator=(const AwaitingHostHold &) = delete;

private:
    QPointer<CorvelModel> m_model;
    Uuid m_chat;
};

bool sendVetoed(const ChatSendOptions &options)
{
    return options.mayDispatch && !options.mayDispatch();
}

} // namespace

QCoro::Task<void> CorvelModel::forgetDeadHost()
{
    const std::shared_ptr<RuntimeService> service = runtime();
    const quint64 generation = runtimeGeneration();
    const QPointer<CorvelModel> self(this);
    RuntimeService::State state;
    try {
        const QFuture<void> dropping = service->disconnectIfDead();
        co_await dropping;
        const QFuture<RuntimeService::State> asking = service->stateInOrder();
        state = co_await asking;
    } catch (...) {
        co_return;
    }
    // A connect or a loss noticed meanwhile has already put the model right.
    if (!self || runtimeGeneration() != generation || !runtimeConnected() || runtimeConnecting())
        co_return;
    if (state.kind != RuntimeService::State::Kind::Ready)
        invalidateRuntimeConnection(connectionClosedNotice, false);
}

QCoro::Task<QString> CorvelModel::sendChat(QString text, ChatSendOptions options)
{
    using Kind = ChatSendOriginError::Kind;
    if (goalAcceptanceInFlight())
        throw GoalAcceptanceError();
    const auto project = selectedID();
    if (!project)
        throw ProjectStore::StoreError(ProjectStore::StoreError::Kind::UnknownProject, QStringLiteral("none-selected"));
    ensureProjectNotBeingRemoved(*project);
    if (options.expectedThreadID && options.expectedThreadID != activeChatID())
        throw ChatSendOriginError(Kind::changedWhileConnecting);
    const QString trimmed = text::trimmed(text);
    if (trimmed.isEmpty())
        co_return QString();
    if (museUpdateState().isUpdating())
        throw ChatSendOriginError(Kind::museUpdating);
    if (liveTurnId() && !selectedChatHasLiveTurn())
        throw ChatSendOriginError(Kind::runningElsewhere, liveTurnWhereSuffix());

    if (options.parseSlash) {
        if (const auto command = SlashCommand::parse(trimmed)) {
            if (sendVetoed(options))
                throw ChatSendOriginError(Kind::voiceSessionEnded);
            ChatInflightHold hold(*this);
            if (options.onDispatchAdmitted)
                options.onDispatchAdmitted();
            auto running = runSlashCommand(*command, trimmed, options.origin, options.commandID);
            co_return co_await running;
        }
    }

    requireSelectedFolder();
    const Uuid chat = ensureActiveChatForSend();
    if (options.expectedThreadID && *options.expectedThreadID != chat)
        throw ChatSendOriginError(Kind::changedWhileConnecting);
    setLastRuntimeActivity(clock().now());

    while (runtimeIdleSuspending()) {
        if (sendVetoed(options))
            throw ChatSendOriginError(Kind::voiceSessionEnded);
        if (options.cancel.isCancelled())
            throw CancelledError();
        // The model's own sleep: it ends when the model closes.
        auto sleeping = m_realTimeSleeps->sleep(0.02);
        if (!co_await std::move(sleeping))
            throw CancelledError();
    }
    // A host that died since it was last heard from is replaced, not written to.
    if (runtimeConnected() && !runtimeConnecting()) {
        auto checking = forgetDeadHost();
        co_await std::move(checking);
    }
    // While a host is being connected the message waits for it, whoever
    // began the connect: the offline interpreter answers only when no host
    // is coming. A plan-mode switch is such a connect, and the message goes
    // out in the mode it switches to.
    bool connectAwaited = false;
    std::optional<AwaitingHostHold> awaiting;
    for (;;) {
        if (runtimeConnecting() || planSwitching()) {
            if (sendVetoed(options))
                throw ChatSendOriginError(Kind::voiceSessionEnded);
            if (options.cancel.isCancelled())
                throw CancelledError();
            connectAwaited = true;
            if (!awaiting)
                awaiting.emplace(*this, chat, trimmed);
            auto sleeping = m_realTimeSleeps->sleep(0.02);
            if (!co_await std::move(sleeping))
                throw CancelledError();
            continue;
        }
        // One attempt per send: a connect that failed is reported, not
        // tried again behind the person's back.
        if (!connectAwaited && promisesConnectOnSend()) {
            connectAwaited = true;
            if (!awaiting)
                awaiting.emplace(*this, chat, trimmed);
            auto connecting = refreshRuntimeModels();
            co_await connecting;
            continue;
        }
        break;
    }
    awaiting.reset();
    if (options.cancel.isCancelled())
        throw CancelledError();

    // Everything above may have changed while the send waited.
    if (museUpdateState().isUpdating())
        throw ChatSendOriginError(Kind::museUpdating);
    if (sendVetoed(options))
        throw ChatSendOriginError(Kind::voiceSessionEnded);
    if (selectedID() != project || activeChatID() != chat)
        throw ChatSendOriginError(Kind::changedWhileConnecting);
    ensureProjectNotBeingRemoved(*project);
    if (goalAcceptanceInFlight())
        throw GoalAcceptanceError();

    if (runtimeConnected()) {
        auto live = sendChatLive(trimmed, std::move(options));
        co_return co_await live;
    }
    if (connectAwaited)
        throw ChatSendOriginError(Kind::hostDidNotConnect,
                                  VudavUserMessage::withoutFinalFullStop(runtimeError().value_or(QString())));

    if (options.approvedPlanHandoffID)
        throw PlanHandoffError(PlanHandoffError::Kind::runtimeUnavailable);
    if (options.requireLiveTurn)
        throw RoutineStore::StoreError(RoutineStore::StoreError::Kind::LiveSendNotAccepted);
    ChatInflightHold hold(*this);
    ConversationStore &chats = *m_stores.conversationStore;
    chats.appendToThread(chat, ChatMessage::Role::User, trimmed, std::nullopt);
    // A message that names the composer's files at its end took them along,
    // as a live turn does: they are not offered again with the next message.
    // The interpreter reads only what the person wrote: a file attached as
    // capture.png is no request to capture, nor part of an objective's title.
    QString request = trimmed;
    if (const QList<QUrl> attached = options.attachments ? *options.attachments : composerAttachments();
        !attached.isEmpty()) {
        request = unsentDraftText(trimmed, attached);
        if (request != trimmed && !options.attachments)
            setComposerAttachments({});
    }
    if (options.onDispatchAdmitted)
        options.onDispatchAdmitted();
    auto interpreting = interpretCommand(request, options.origin, options.commandID);
    const QString reply = co_await interpreting;
    chats.appendToThread(chat, ChatMessage::Role::Assistant, reply, offlineAuthor);
    refreshChat();
    co_return reply;
}

} // namespace corvel
