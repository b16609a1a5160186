#include "model/CorvelModel.h"

namespace corvel {

// Until the live turn engine lands, nothing reaches the host.
QCoro::Task<QString> CorvelModel::sendChatLive(QString text, ChatSendOptions options)
{
    Q_UNUSED(text);
    Q_UNUSED(options);
    co_return QString();
}

} // namespace corvel
