// The single entry of every user message: refusals, slash commands, the
// connect on send and the offline exchange.

#include "model/CorvelModel.h"

#include "core/git/CancelledError.h"

#include "core/conversation/ConversationStore.h"
#include "core/store/ProjectStore.h"
#include "core/store/RoutineStore.h"
#include "core/util/Clock.h"
#include "core/util/Text.h"
#include "model/chats/ConversationErrors.h"
#include "model/errors/WorkErrors.h"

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

bool sendVetoed(const ChatSendOptions &options)
{
    return options.mayDispatch && !options.mayDispatch();
}

} // namespace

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
    if (promisesConnectOnSend() && !runtimeConnecting()) {
        auto connecting = refreshRuntimeModels();
        co_await connecting;
    }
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

    if (options.approvedPlanHandoffID)
        throw PlanHandoffError(PlanHandoffError::Kind::runtimeUnavailable);
    if (options.requireLiveTurn)
        throw RoutineStore::StoreError(RoutineStore::StoreError::Kind::LiveSendNotAccepted);
    ChatInflightHold hold(*this);
    ConversationStore &chats = *m_stores.conversationStore;
    chats.appendToThread(chat, ChatMessage::Role::User, trimmed, std::nullopt);
    if (options.onDispatchAdmitted)
        options.onDispatchAdmitted();
    auto interpreting = interpretCommand(trimmed, options.origin, options.commandID);
    const QString reply = co_await interpreting;
    chats.appendToThread(chat, ChatMessage::Role::Assistant, reply, offlineAuthor);
    refreshChat();
    co_return reply;
}

} // namespace corvel
