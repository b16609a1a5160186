/*
 * Keeps one table of window commands and their texts, and derives the list of commands and both
 * conversions from it. A command missing from the table would therefore be absent from the list,
 * have an empty text and not be found by name.
 */
#include "model/records/WorkspaceCommandID.h"

#include <array>

namespace corvel {

namespace {

using enum WorkspaceCommandID;

// The order here is the order callers of allWorkspaceCommands see. The size has to grow with each
// new entry; if it is larger than the list, the rest is filled with newChat and a null text.
constexpr std::array<std::pair<WorkspaceCommandID, const char *>, 36> kCommands{ {
    { newChat, "newChat" }, { openProject, "openProject" }, { revealProject, "revealProject" },
    { openTerminalHere, "openTerminalHere" }, { copyProjectPath, "copyProjectPath" },
    { renameProject, "renameProject" }, { removeProject, "removeProject" }, { openChat, "openChat" },
    { togglePinChat, "togglePinChat" }, { renameChat, "renameChat" }, { copyTranscript, "copyTranscript" },
    { deleteChat, "deleteChat" }, { openFile, "openFile" }, { revealFile, "revealFile" },
    { copyFilePath, "copyFilePath" }, { viewDiff, "viewDiff" }, { copyMessage, "copyMessage" },
    { copyMessageMarkdown, "copyMessageMarkdown" }, { toggleSidebar, "toggleSidebar" },
    { toggleInspector, "toggleInspector" }, { toggleTerminal, "toggleTerminal" }, { resetLayout, "resetLayout" },
    { reviewChanges, "reviewChanges" }, { runChecks, "runChecks" }, { nextAttention, "nextAttention" },
    { allowApproval, "allowApproval" }, { denyApproval, "denyApproval" }, { approveSnapshot, "approveSnapshot" },
    { requestChanges, "requestChanges" }, { sendMessage, "sendMessage" }, { stopTurn, "stopTurn" },
    { reviewPlan, "reviewPlan" }, { nextChat, "nextChat" }, { previousChat, "previousChat" },
    { focusComposer, "focusComposer" }, { focusSearch, "focusSearch" },
} };

} // namespace

const std::vector<WorkspaceCommandID> &allWorkspaceCommands()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls do no work.
    static const std::vector<WorkspaceCommandID> all = [] {
        std::vector<WorkspaceCommandID> v;
        for (const auto &[id, raw] : kCommands)
            v.push_back(id);
        return v;
    }();
    return all;
}

QString rawValue(WorkspaceCommandID id)
{
    for (const auto &[c, raw] : kCommands)
        if (c == id)
            return QString::fromLatin1(raw);
    return {};
}

// Undoes rawValue: "openFile" gives openFile, while "openfile" matches no entry.
std::optional<WorkspaceCommandID> workspaceCommandFromRaw(const QString &raw)
{
    for (const auto &[c, text] : kCommands)
        if (raw == QLatin1String(text))
            return c;
    return std::nullopt;
}

} // namespace corvel
