/*
 * Reads the model once into a plain struct of inputs, and the rules then answer from that struct
 * whether a command may run, why checks cannot, and what to ask before a removal. Project and chat
 * commands take an explicit target or fall back to the selection, and removing or deleting also
 * requires that no live or starting turn belongs to the target. The rules never reach for the
 * model itself, so inputs taken before a change keep giving the earlier answer. The exception is
 * the chat lookup, which asks the conversation store at the moment a rule runs.
 */
#include "app/CommandAvailability.h"

#include "core/util/Text.h"
#include "core/records/ProjectRecord.h"
#include "core/conversation/ConversationStore.h"
#include "model/CorvelModel.h"

namespace corvel {

CommandAvailabilityInputs CommandAvailabilityInputs::from(const CorvelModel &model)
{
    CommandAvailabilityInputs s;
    s.selectedID = model.selectedID();
    for (const ProjectRecord &record : model.projects()) {
        s.registeredProjects.insert(record.id);
        // A selected ID with no matching record leaves the flag false, so the selection alone does
        // not prove that a project is open.
        if (record.id == s.selectedID)
            s.hasSelectedRecord = true;
    }
    s.activeChatID = model.activeChatID();
    s.liveTurnId = model.liveTurnId();
    // Without an origin both fields stay empty, and an empty optional equals no ID, so the live
    // turn then holds back neither a removal nor a deletion.
    if (const auto &origin = model.liveTurnOrigin()) {
        s.liveTurnOriginProject = origin->projectID;
        s.liveTurnOriginThread = origin->threadID;
    }
    s.liveTurnStarting = model.liveTurnStarting();
    if (const auto &context = model.liveTurnStartingContext()) {
        s.startingContextProject = context->projectID;
        s.startingContextThread = context->threadID;
    }
    s.selectedChatHasLiveTurn = model.selectedChatHasLiveTurn();
    // The lambda owns a share of the store, which therefore lives as long as these inputs or any
    // copy of them. Without a store the function stays empty.
    if (const std::shared_ptr<ConversationStore> store = model.conversationStore())
        s.chatExists = [store](const Uuid &id) { return store->thread(id).has_value(); };
    s.hasNextChat = model.adjacentChatID(1).has_value();
    s.hasPreviousChat = model.adjacentChatID(-1).has_value();
    s.hasNeedsAttentionItems = !model.needsAttentionItems().isEmpty();
    if (const auto target = model.keyboardApprovalTarget()) {
        KeyboardApprovalTarget t;
        t.approvalId = target->approvalId;
        t.hasOneShotChoice = target->oneShotApprovalChoice().has_value();
        t.hasDenialChoice = target->denialChoice().has_value();
        t.allowUnlocked = model.approvalAllowUnlocked(*target);
        s.approvalTarget = std::move(t);
    }
    s.hasSendableComposerContent = model.hasSendableComposerContent();
    s.voiceIsDictation = model.voiceIsDictation();
    s.decidingApprovalIds = model.decidingApprovalIds();
    s.hasPendingPlan = model.pendingPlan().has_value();
    s.checkpointRestoring = model.checkpointRestoring();
    // What the "Run checks" rule reads; without them checks were never available.
    s.hasCurrentSnapshot = model.currentSnapshot().has_value();
    s.verificationInFlight = int(model.verificationInFlight());
    s.goalAcceptanceInFlight = model.goalAcceptanceInFlight();
    s.recipeExecutable = model.recipeExecutable();
    return s;
}

namespace WorkspaceCommands {

namespace {

using enum WorkspaceCommandID;

// An explicit project wins over the selection even when it is not registered: there is no second
// try with the selected one.
bool projectRegistered(const CommandAvailabilityInputs &s, const std::optional<ProjectID> &project)
{
    const auto target = project ? project : s.selectedID;
    return target && s.registeredProjects.contains(*target);
}

std::optional<ProjectID> targetProject(const CommandAvailabilityInputs &s, const std::optional<ProjectID> &project)
{
    return project ? project : s.selectedID;
}

// The function is tested before it is called, because calling an empty std::function throws.
bool chatPresent(const CommandAvailabilityInputs &s, const std::optional<Uuid> &chat)
{
    const auto target = chat ? chat : s.activeChatID;
    return target && s.chatExists && s.chatExists(*target);
}

// Allowing needs one condition more than denying, allowUnlocked, so a request can be deniable
// while it cannot be allowed yet. An approval whose decision is under way is closed to both, so a
// repeated key press finds the command unavailable.
bool allowApprovalAvailable(const CommandAvailabilityInputs &s)
{
    const auto &t = s.approvalTarget;
    return t && t->hasOneShotChoice && t->allowUnlocked && !s.decidingApprovalIds.contains(t->approvalId);
}

bool denyApprovalAvailable(const CommandAvailabilityInputs &s)
{
    const auto &t = s.approvalTarget;
    return t && t->hasDenialChoice && !s.decidingApprovalIds.contains(t->approvalId);
}

bool sendMessageAvailable(const CommandAvailabilityInputs &s)
{
    if (!s.selectedID || !s.hasSendableComposerContent || s.voiceIsDictation)
        return false;
    // A live turn of another chat blocks sending.
    return !s.liveTurnId || s.selectedChatHasLiveTurn;
}

} // namespace

// Project and chat may be left out and then mean the selected ones; a file has no such fallback,
// so the file commands need it passed. The switch has no default, which lets the compiler warn
// when a new command lacks a case.
bool isAvailable(WorkspaceCommandID id, const CommandAvailabilityInputs &s, const std::optional<ProjectID> &project,
                 const std::optional<Uuid> &chat, const std::optional<QString> &file)
{
    switch (id) {
    case newChat: return s.selectedID.has_value();
    case openProject: return true;
    case revealProject:
    case openTerminalHere:
    case copyProjectPath:
    case renameProject: return projectRegistered(s, project);
    case removeProject:
        // The order matters: projectRegistered is true only when there is a target, so the
        // dereference after it always finds one.
        return projectRegistered(s, project) && turnAllowsProjectRemoval(s, *targetProject(s, project));
    case openChat:
    case togglePinChat:
    case renameChat:
    case copyTranscript: return chatPresent(s, chat);
    // With no chat argument, chatPresent has already shown that activeChatID is set before it is
    // dereferenced here.
    case deleteChat: return chatPresent(s, chat) && turnAllowsChatDeletion(s, chat ? *chat : *s.activeChatID);
    case openFile:
    case revealFile:
    case copyFilePath:
    case viewDiff: return file.has_value() && s.hasSelectedRecord;
    case copyMessage:
    case copyMessageMarkdown:
    case toggleSidebar:
    case toggleInspector: return true;
    case toggleTerminal: return s.selectedID.has_value();
    case resetLayout: return true;
    case reviewChanges: return s.hasCurrentSnapshot;
    // The inputs do not say whether a run is just being started, so false is passed; a caller that
    // knows asks runChecksUnavailableReason itself.
    case runChecks: return !runChecksUnavailableReason(s, false).has_value();
    case nextAttention: return s.hasNeedsAttentionItems;
    case allowApproval: return allowApprovalAvailable(s);
    case denyApproval: return denyApprovalAvailable(s);
    case approveSnapshot:
    case requestChanges: return s.hasCurrentSnapshot;
    case sendMessage: return sendMessageAvailable(s);
    case stopTurn: return s.selectedChatHasLiveTurn;
    case reviewPlan: return s.hasPendingPlan;
    case nextChat: return s.hasNextChat;
    case previousChat: return s.hasPreviousChat;
    case focusComposer: return s.hasSelectedRecord;
    case focusSearch: return true;
    }
    return false;
}

// A turn holds its project in two phases, while it is starting and once it has an ID, and each
// phase has its own project field. An origin counts only while its phase is on.
bool turnAllowsProjectRemoval(const CommandAvailabilityInputs &s, const ProjectID &projectID)
{
    if (s.liveTurnId && s.liveTurnOriginProject == projectID)
        return false;
    if (s.liveTurnStarting && s.startingContextProject == projectID)
        return false;
    return true;
}

bool turnAllowsChatDeletion(const CommandAvailabilityInputs &s, const Uuid &chatID)
{
    if (s.liveTurnId && s.liveTurnOriginThread == chatID)
        return false;
    if (s.liveTurnStarting && s.startingContextThread == chatID)
        return false;
    return true;
}

// The first reason that applies is the one given, so the order decides what the user is told. With
// no project and no snapshot the text asks for a project; once one is open, it asks to capture
// changes.
std::optional<QString> runChecksUnavailableReason(const CommandAvailabilityInputs &s, bool isStarting)
{
    if (isStarting || s.verificationInFlight >= 1)
        return QStringLiteral("Checks are running; wait for the result");
    if (s.goalAcceptanceInFlight)
        return QStringLiteral("Wait for goal acceptance to finish before running checks");
    if (s.checkpointRestoring)
        return QStringLiteral("Wait for checkpoint restore to finish before running checks");
    if (!s.hasSelectedRecord)
        return QStringLiteral("Open a project before running checks");
    if (!s.hasCurrentSnapshot)
        return QStringLiteral("Capture changes in Review before running checks");
    // A command made only of white space counts as not set.
    if (text::trimmed(s.recipeExecutable).isEmpty())
        return QStringLiteral("Set a check command in Review → Verification first");
    return std::nullopt;
}

QString runChecksHelp(const CommandAvailabilityInputs &s, bool isStarting)
{
    return runChecksUnavailableReason(s, isStarting).value_or(QStringLiteral("Run the saved verification recipe"));
}

// No value means the command has no question to ask. A new command that destroys something needs
// its own case here, or it falls to the default and gets no confirmation text.
std::optional<CommandConfirmation> confirmation(WorkspaceCommandID id, const QString &subject)
{
    switch (id) {
    case removeProject:
        return CommandConfirmation{ QStringLiteral("Remove “") + subject + QStringLiteral("” from the workspace?"),
                                    QStringLiteral("Corvel forgets the project and its chat list. Files, Git history "
                                                   "and worktrees on disk are not touched — add the folder again to "
                                                   "return."),
                                    QStringLiteral("Remove") };
    case deleteChat:
        return CommandConfirmation{ QStringLiteral("Delete “") + subject + QStringLiteral("”?"),
                                    QStringLiteral("The chat and its messages are deleted from Corvel. This can't be "
                                                   "undone."),
                                    QStringLiteral("Delete") };
    default: return std::nullopt;
    }
}

} // namespace WorkspaceCommands
} // namespace corvel
