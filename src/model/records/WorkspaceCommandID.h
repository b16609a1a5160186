#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace corvel {

// Identifier of a window command; its raw text is the case name.
enum class WorkspaceCommandID {
    newChat, openProject, revealProject, openTerminalHere, copyProjectPath, renameProject, removeProject,
    openChat, togglePinChat, renameChat, copyTranscript, deleteChat,
    openFile, revealFile, copyFilePath, viewDiff, copyMessage, copyMessageMarkdown,
    toggleSidebar, toggleInspector, toggleTerminal, resetLayout, reviewChanges, runChecks, nextAttention,
    allowApproval, denyApproval, approveSnapshot, requestChanges,
    sendMessage, stopTurn, reviewPlan, nextChat, previousChat, focusComposer, focusSearch,
};

// Every case, in table order.
const std::vector<WorkspaceCommandID> &allWorkspaceCommands();
QString rawValue(WorkspaceCommandID id);
// The case whose name matches exactly; nothing for any other text.
std::optional<WorkspaceCommandID> workspaceCommandFromRaw(const QString &raw);

} // namespace corvel
