#pragma once

// Refusals of the send entry, the slash commands and chat deletion. Each
// carries the sentence the user reads as its description.

#include "core/util/Errors.h"

namespace corvel {

// A message that cannot be sent now; nothing was stored. The detail is where
// the running turn lives, or why the agent host did not connect.
class ChatSendOriginError : public Error
{
public:
    enum class Kind { runningElsewhere, changedWhileConnecting, voiceSessionEnded, museUpdating, hostDidNotConnect };
    explicit ChatSendOriginError(Kind kind, const QString &detail = QString())
        : Error(sentence(kind, detail)), m_kind(kind) { }
    Kind kind() const noexcept { return m_kind; }
    // Whether the error is this refusal, of that kind.
    static bool is(const std::exception_ptr &error, Kind kind)
    {
        try {
            std::rethrow_exception(error);
        } catch (const ChatSendOriginError &e) {
            return e.kind() == kind;
        } catch (...) {
            return false;
        }
    }
    // Whether the send was refused because its caller's own dispatch check
    // said no: the caller, not this sentence, knows why.
    static bool isDispatchVeto(const std::exception_ptr &error) { return is(error, Kind::voiceSessionEnded); }

private:
    static QString sentence(Kind kind, const QString &detail)
    {
        switch (kind) {
        case Kind::runningElsewhere:
            return QStringLiteral("A turn is already running") + detail
                + QStringLiteral(". Open that chat to stop it or wait for it to finish. Your message was not sent.");
        case Kind::changedWhileConnecting:
            return QStringLiteral("The project or chat changed while Muse was reconnecting. Nothing was sent.");
        case Kind::voiceSessionEnded:
            return QStringLiteral("The voice conversation ended before the spoken turn was sent.");
        case Kind::museUpdating:
            return QStringLiteral("Muse Code is updating. Wait for the update to finish, then send this message. "
                                  "Nothing was sent.");
        case Kind::hostDidNotConnect:
            return QStringLiteral("Muse did not connect")
                + (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')'))
                + QStringLiteral(". Your message was not sent.");
        }
        return QString();
    }
    Kind m_kind;
};

// The chat a slash command was typed in is gone; its result went nowhere.
class SlashCommandOriginError : public Error
{
public:
    SlashCommandOriginError()
        : Error(QStringLiteral("The command's original chat was deleted before its result could be saved. No result "
                               "was added to another chat.")) { }
};

// A pull request is being published from the chat being deleted.
class ChatPRPublishError : public Error
{
public:
    ChatPRPublishError()
        : Error(QStringLiteral("A PR is still being published from this chat. Wait for it to finish and review the "
                               "branch or PR result before deleting the chat.")) { }
};

} // namespace corvel
