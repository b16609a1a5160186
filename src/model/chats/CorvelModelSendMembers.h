// Members of CorvelModel for sending a chat message. Included once, inside the
// class body of CorvelModel (public section).

// The single entry of every user message: runs a slash command, starts or
// steers a live agent turn, or answers offline. Returns the text for the
// caller (a receipt, the offline reply, a note that nothing was sent); throws
// only a refusal that stored nothing.
QCoro::Task<QString> sendChat(QString text, ChatSendOptions options = {});
// The second half of a send once the agent host is connected: stores the
// user's row and starts or steers the turn. Throws only when nothing was stored.
QCoro::Task<QString> sendChatLive(QString text, ChatSendOptions options);
// Tells the model that the host it holds as connected has died, when it has:
// the connection is invalidated so that the send connects a new host.
QCoro::Task<void> forgetDeadHost();
