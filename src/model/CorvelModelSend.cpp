#include "model/CorvelModel.h"

namespace corvel {

// Until the conversation feature lands, every message goes to the live path.
QCoro::Task<QString> CorvelModel::sendChat(QString text, ChatSendOptions options)
{
    auto pending = sendChatLive(std::move(text), std::move(options));
    co_return co_await pending;
}

} // namespace corvel
