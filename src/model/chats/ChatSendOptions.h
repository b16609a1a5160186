#pragma once

#include "agent/CancellationToken.h"
#include "core/command/AppCommand.h"
#include "core/util/Uuid.h"

#include <QtCore/QList>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

namespace corvel {

// What a caller of CorvelModel::sendChat asks of one message. The closures run
// on the main thread and must not suspend.
struct ChatSendOptions {
    CommandOrigin origin = CommandOrigin::Composer;
    Uuid commandID = Uuid::create();
    // A leading "/" that parses as a command runs the command.
    bool parseSlash = false;
    // Refused unless the message becomes a live agent turn.
    bool requireLiveTurn = false;
    // The approved plan this message executes.
    std::optional<Uuid> approvedPlanHandoffID;
    // Called once when the message is admitted.
    std::function<void()> onDispatchAdmitted;
    // Called once when the message went into a live turn.
    std::function<void()> onLiveTurnAccepted;
    // Asked at every admission point; false ends the send.
    std::function<bool()> mayDispatch;
    // The chat the caller means; another active chat refuses the send.
    std::optional<Uuid> expectedThreadID;
    // The files this message carries, already taken out of the composer by
    // the caller; absent: the active chat's composer files when it goes out.
    std::optional<QList<QUrl>> attachments;
    // Cancelled by the caller: the send ends with CancelledError at the next
    // point where it may stop, before anything reaches the agent.
    CancellationToken cancel;
};

} // namespace corvel
