#pragma once

#include "core/util/Uuid.h"
#include "model/records/WorkspaceCommandID.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace corvel {

class CorvelModel;

// The approval request the keyboard shortcuts act on, as the rules read it.
struct KeyboardApprovalTarget
{
    QString approvalId;
    bool hasOneShotChoice = false;
    bool hasDenialChoice = false;
    // The model's own rule: text shown, destination known, a long command read in full.
    bool allowUnlocked = false;
};

/**
 * Everything the availability rules read of the application state, taken
 * from the model at one moment. Fields the model does not hold yet keep
 * their empty defaults, which make the commands that need them unavailable.
 */
struct CommandAvailabilityInputs
{
    std::optional<ProjectID> selectedID;
    QSet<ProjectID> registeredProjects;
    // The selected project's record exists.
    bool hasSelectedRecord = false;
    std::optional<Uuid> activeChatID;
    std::function<bool(const Uuid &)> chatExists;

    std::optional<QString> liveTurnId;
    std::optional<ProjectID> liveTurnOriginProject;
    std::optional<Uuid> liveTurnOriginThread;
    bool liveTurnStarting = false;
    std::optional<ProjectID> startingContextProject;
    std::optional<Uuid> startingContextThread;
    bool selectedChatHasLiveTurn = false;

    bool hasCurrentSnapshot = false;
    bool hasNeedsAttentionItems = false;
    std::optional<KeyboardApprovalTarget> approvalTarget;
    QSet<QString> decidingApprovalIds;
    bool hasSendableComposerContent = false;
    bool voiceIsDictation = false;
    bool hasPendingPlan = false;
    bool hasNextChat = false;
    bool hasPreviousChat = false;

    int verificationInFlight = 0;
    bool goalAcceptanceInFlight = false;
    bool checkpointRestoring = false;
    QString recipeExecutable;

    // What the model holds today.
    static CommandAvailabilityInputs from(const CorvelModel &model);
};

struct CommandConfirmation
{
    QString title;
    QString message;
    QString confirm;
    friend bool operator==(const CommandConfirmation &, const CommandConfirmation &) = default;
};

// Whether each command may run now, why checks cannot, and the confirmation
// texts of the two destructive commands. Pure readings of the inputs.
namespace WorkspaceCommands {

bool isAvailable(WorkspaceCommandID id, const CommandAvailabilityInputs &state,
                 const std::optional<ProjectID> &project = std::nullopt, const std::optional<Uuid> &chat = std::nullopt,
                 const std::optional<QString> &file = std::nullopt);
bool turnAllowsProjectRemoval(const CommandAvailabilityInputs &state, const ProjectID &projectID);
bool turnAllowsChatDeletion(const CommandAvailabilityInputs &state, const Uuid &chatID);
std::optional<QString> runChecksUnavailableReason(const CommandAvailabilityInputs &state, bool isStarting);
QString runChecksHelp(const CommandAvailabilityInputs &state, bool isStarting);
std::optional<CommandConfirmation> confirmation(WorkspaceCommandID id, const QString &subject);

} // namespace WorkspaceCommands
} // namespace corvel
