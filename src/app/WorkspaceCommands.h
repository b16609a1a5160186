#pragma once

#include "core/command/ShortcutText.h"
#include "model/records/WorkspaceCommandID.h"
#include "ui/shell/VudavRailDestination.h"

#include <QtCore/QFlags>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <optional>
#include <vector>

namespace corvel {

enum class WorkspaceMenuEntryKind { command, separator };

struct WorkspaceMenuEntry
{
    WorkspaceMenuEntryKind kind = WorkspaceMenuEntryKind::separator;
    WorkspaceCommandID id = WorkspaceCommandID::newChat; // only for a command

    static WorkspaceMenuEntry of(WorkspaceCommandID id) { return { WorkspaceMenuEntryKind::command, id }; }
    static WorkspaceMenuEntry separator() { return {}; }
    friend bool operator==(const WorkspaceMenuEntry &a, const WorkspaceMenuEntry &b)
    {
        return a.kind == b.kind && (a.kind == WorkspaceMenuEntryKind::separator || a.id == b.id);
    }
};
using WorkspaceMenuLayout = std::vector<WorkspaceMenuEntry>;

struct ShortcutOwner
{
    QString owner;
    QString canonical;
    friend bool operator==(const ShortcutOwner &, const ShortcutOwner &) = default;
};

struct KeyboardReferenceRow
{
    QString title;
    QString keys;
    friend bool operator==(const KeyboardReferenceRow &, const KeyboardReferenceRow &) = default;
};

/**
 * The registry of the window's commands: titles, shortcuts and their three
 * text forms, the menu layouts, the screen, settings and guide shortcuts, the
 * shortcuts no command may take and the keyboard reference. Pure data over a
 * constant table; it reads no application state.
 */
namespace WorkspaceCommands {

QString title(WorkspaceCommandID id);
// The title of the pin command for a chat whose pin state is known.
QString togglePinTitle(bool pinned);
std::optional<Shortcut> shortcut(WorkspaceCommandID id);
// The display form of the command's shortcut.
std::optional<QString> hintShortcut(WorkspaceCommandID id);

using corvel::canonicalShortcut;
using corvel::displayShortcut;
using corvel::keySequence;
using corvel::spokenShortcut;

// "Approve, Control-Shift-Enter" for a command with a shortcut, else the action text.
QString spokenLabel(const QString &action, WorkspaceCommandID id);
bool isDestructive(WorkspaceCommandID id);

std::optional<Shortcut> screenShortcut(VudavRailDestination destination);
// "Ctrl+1 … Ctrl+7"; empty when no screen has a shortcut.
QString screenShortcutRangeDisplay();
const Shortcut &settingsShortcut();
const Shortcut &guideShortcut();
QString settingsScreenPayload();

std::vector<ShortcutOwner> allShortcuts();
const QSet<QString> &reservedShortcuts();
std::vector<KeyboardReferenceRow> keyboardReference();

const WorkspaceMenuLayout &projectContextMenu();
const WorkspaceMenuLayout &chatContextMenu();
const WorkspaceMenuLayout &changedFileMenu();
const WorkspaceMenuLayout &messageMenu();
const WorkspaceMenuLayout &projectMenu();
const WorkspaceMenuLayout &viewMenu();
const WorkspaceMenuLayout &chatMenu();

QString supportAddress();
// mailto: the support address with the subject and body of an issue report.
std::optional<QUrl> supportMailURL();
// The same, for a given version text (the subject carries it).
std::optional<QUrl> supportMailURL(const QString &versionText);

} // namespace WorkspaceCommands
} // namespace corvel
