/*
 * Answers questions about window commands from one lazily built table: an id is turned into a
 * position, the row found there gives title and shortcut, and the shortcut is then rendered for
 * display, speech or comparison. Screen shortcuts are not in the table but are computed from the
 * order of the rail destinations, and a few fixed ones, such as settings and guide, stand on their
 * own. The menu functions hold only ids and separators, so their texts come from the table when
 * looked up. The listings near the end combine these sources, and each must be extended by hand
 * when a new kind of shortcut appears.
 */
#include "app/WorkspaceCommands.h"

#include "app/BundleInfo.h"

#include <QtCore/QUrlQuery>

#include <array>

namespace corvel::WorkspaceCommands {

namespace {

using enum WorkspaceCommandID;
using M = Shortcut::Modifier;

// One command's fixed data. An empty shortcut means the registry assigns no key; a key may still
// be handled elsewhere, as for toggleTerminal, which keyboardReference() fills in separately.
struct CommandRow
{
    WorkspaceCommandID id;
    const char *title;
    std::optional<Shortcut> shortcut;
};

Shortcut key(const char *k, Shortcut::Modifiers m)
{
    return Shortcut{ QString::fromUtf8(k), m };
}

// Row order is part of the contract: row() uses the enum value as an index, so each row must stand
// at the position of its id's value. Inserting or moving a row without the same change in the enum
// gives every shifted command another one's title and shortcut.
const std::vector<CommandRow> &table()
{
    static const std::vector<CommandRow> rows{
        { newChat, "New Chat", key("n", M::command) },
        { openProject, "Open Project…", key("o", M::command) },
        { revealProject, "Reveal in the file manager", std::nullopt },
        { openTerminalHere, "Open Terminal Here", std::nullopt },
        { copyProjectPath, "Copy Path", std::nullopt },
        { renameProject, "Rename…", std::nullopt },
        { removeProject, "Remove from Workspace", std::nullopt },
        { openChat, "Open", std::nullopt },
        { togglePinChat, "Pin", std::nullopt },
        { renameChat, "Rename…", std::nullopt },
        { copyTranscript, "Copy transcript", std::nullopt },
        { deleteChat, "Delete Chat…", std::nullopt },
        { openFile, "Open", std::nullopt },
        { revealFile, "Reveal in the file manager", std::nullopt },
        { copyFilePath, "Copy Relative Path", std::nullopt },
        { viewDiff, "View Diff", std::nullopt },
        { copyMessage, "Copy", std::nullopt },
        { copyMessageMarkdown, "Copy as Markdown", std::nullopt },
        { toggleSidebar, "Show/Hide Sidebar", key("s", M::control | M::command) },
        { toggleInspector, "Show/Hide Inspector", key("i", M::option | M::command) },
        { toggleTerminal, "Show/Hide Terminal", std::nullopt },
        { resetLayout, "Reset Workspace Layout", std::nullopt },
        { reviewChanges, "Review Changes…", key("r", M::shift | M::command) },
        { runChecks, "Run Checks", key("t", M::shift | M::command) },
        { nextAttention, "Show Next Attention Item", std::nullopt },
        { allowApproval, "Allow Approval", key("a", M::shift | M::command) },
        { denyApproval, "Deny Approval", key("d", M::shift | M::command) },
        { approveSnapshot, "Approve This Snapshot", key("return", M::shift | M::command) },
        { requestChanges, "Request Changes", key("return", M::option | M::command) },
        { sendMessage, "Send Message", sendMessageShortcut() },
        { stopTurn, "Stop Turn", stopTurnShortcut() },
        { reviewPlan, "Review Pending Plan…", std::nullopt },
        { nextChat, "Next Chat", key("]", M::command) },
        { previousChat, "Previous Chat", key("[", M::command) },
        { focusComposer, "Focus Composer", key("l", M::command) },
        { focusSearch, "Search Workspace", key("f", M::command) },
    };
    return rows;
}

const CommandRow &row(WorkspaceCommandID id)
{
    // Neither the bounds nor the row's own id is checked here. An id with value 2 returns the
    // third row, whatever id that row carries, and a value past the last row is undefined
    // behaviour.
    return table()[size_t(id)];
}

// Builds a menu from ids in display order, with each empty optional becoming a separator.
WorkspaceMenuLayout layout(std::initializer_list<std::optional<WorkspaceCommandID>> entries)
{
    WorkspaceMenuLayout out;
    for (const auto &e : entries)
        out.push_back(e ? WorkspaceMenuEntry::of(*e) : WorkspaceMenuEntry::separator());
    return out;
}

// Lets a separator be written inline among the ids, since it converts to the empty optional that
// layout() expects.
constexpr std::nullopt_t sep = std::nullopt;

} // namespace

QString title(WorkspaceCommandID id)
{
    return QString::fromUtf8(row(id).title);
}

// The table's title for togglePinChat is "Pin" whatever the chat's state, so a pinned chat needs
// its text from here.
QString togglePinTitle(bool pinned)
{
    return pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin");
}

std::optional<Shortcut> shortcut(WorkspaceCommandID id)
{
    return row(id).shortcut;
}

std::optional<QString> hintShortcut(WorkspaceCommandID id)
{
    if (const auto s = shortcut(id))
        return displayShortcut(*s);
    return std::nullopt;
}

// Takes the caller's wording instead of the table title, so a button may say something shorter
// than the menu does.
QString spokenLabel(const QString &action, WorkspaceCommandID id)
{
    const auto s = shortcut(id);
    return s ? action + QStringLiteral(", ") + spokenShortcut(*s) : action;
}

// A fixed pair, not a table column: a newly added command counts as not destructive until it is
// named here.
bool isDestructive(WorkspaceCommandID id)
{
    return id == removeProject || id == deleteChat;
}

std::optional<Shortcut> screenShortcut(VudavRailDestination destination)
{
    const auto &all = allRailDestinations();
    // The digit is the destination's position plus one, so the third destination gets command+3
    // and reordering the rail moves the shortcuts. The limit of nine keeps the key a single digit;
    // a tenth destination gets none.
    for (size_t i = 0; i < all.size() && i < 9; ++i)
        if (all[i] == destination)
            return Shortcut{ QString::number(i + 1), M::command };
    return std::nullopt;
}

QString screenShortcutRangeDisplay()
{
    std::vector<Shortcut> shortcuts;
    for (const auto d : allRailDestinations())
        if (const auto s = screenShortcut(d))
            shortcuts.push_back(*s);
    if (shortcuts.empty())
        return {};
    // Shows only the two ends, which describes the whole range because the digits run without gaps
    // in rail order. With a single screen both ends are the same.
    return displayShortcut(shortcuts.front()) + QStringLiteral(" … ") + displayShortcut(shortcuts.back());
}

const Shortcut &settingsShortcut()
{
    static const Shortcut s{ QStringLiteral(","), M::command };
    return s;
}

const Shortcut &guideShortcut()
{
    static const Shortcut s{ QStringLiteral("?"), M::command };
    return s;
}

QString settingsScreenPayload()
{
    return QStringLiteral("settings");
}

// Lists command shortcuts in table order, then the screens'. Duplicates are kept, so two owners of
// the same canonical text both appear. The settings, guide, command bar and terminal toggle
// shortcuts are not included.
std::vector<ShortcutOwner> allShortcuts()
{
    std::vector<ShortcutOwner> out;
    for (const CommandRow &r : table())
        if (r.shortcut)
            out.push_back({ rawValue(r.id), canonicalShortcut(*r.shortcut) });
    // The prefix keeps a screen's owner name distinct from a command's raw value.
    for (const auto d : allRailDestinations())
        if (const auto s = screenShortcut(d))
            out.push_back({ QStringLiteral("screen.") + rawValue(d), canonicalShortcut(*s) });
    return out;
}

// Matching is by exact text, so look up a canonical form, not a display form. Nothing in the table
// or in allShortcuts() consults this set.
const QSet<QString> &reservedShortcuts()
{
    static const QSet<QString> reserved{
        QStringLiteral("cmd+q"), QStringLiteral("cmd+w"), QStringLiteral("cmd+h"), QStringLiteral("cmd+m"),
        QStringLiteral("cmd+,"), QStringLiteral("cmd+c"), QStringLiteral("cmd+x"), QStringLiteral("cmd+v"),
        QStringLiteral("cmd+z"), QStringLiteral("cmd+a"), QStringLiteral("cmd+s"), QStringLiteral("cmd+p"),
        QStringLiteral("cmd+t"), QStringLiteral("cmd+`"), QStringLiteral("shift+cmd+/"), QStringLiteral("cmd+?"),
        QStringLiteral("cmd+tab"), QStringLiteral("cmd+space"),
    };
    return reserved;
}

std::vector<KeyboardReferenceRow> keyboardReference()
{
    // The size is explicit: an extra id fails to compile, but removing one without lowering the 17
    // leaves a trailing element with enum value zero, listing that command again.
    static const std::array<WorkspaceCommandID, 17> listed{
        newChat,     openProject,     focusSearch,    focusComposer, nextChat,  previousChat,
        sendMessage, stopTurn,        allowApproval,  denyApproval,  reviewChanges, approveSnapshot,
        requestChanges, runChecks,    toggleSidebar,  toggleInspector, toggleTerminal,
    };
    std::vector<KeyboardReferenceRow> rows;
    for (const auto id : listed) {
        // A listed command without a shortcut is left out silently, except toggleTerminal. If the
        // table ever gives that one a key, the table's key is shown instead.
        if (const auto hint = hintShortcut(id))
            rows.push_back({ title(id), *hint });
        else if (id == toggleTerminal) // the key the task screen answers
            rows.push_back({ title(id), displayShortcut(terminalToggleShortcut()) });
        // The command bar has no command id, so its row is placed by hand after search. The same
        // key is spelled out in workspacePaletteCatalog(); change both together.
        if (id == focusSearch)
            rows.push_back({ QStringLiteral("Command Bar"), displayShortcut(Shortcut{ QStringLiteral("k"), M::command }) });
    }
    rows.push_back({ QStringLiteral("Go to Screen (Home … Settings)"), screenShortcutRangeDisplay() });
    rows.push_back({ QStringLiteral("Go to Settings"), displayShortcut(settingsShortcut()) });
    rows.push_back({ QStringLiteral("Open the Guide"), displayShortcut(guideShortcut()) });
    rows.push_back({ QStringLiteral("Select Waiting Approval (board focused)"), QStringLiteral("1 … 9") });
    return rows;
}

const WorkspaceMenuLayout &projectContextMenu()
{
    static const auto l = layout({ newChat, revealProject, openTerminalHere, copyProjectPath, sep, renameProject, sep,
                                   removeProject });
    return l;
}

const WorkspaceMenuLayout &chatContextMenu()
{
    static const auto l = layout({ openChat, togglePinChat, renameChat, copyTranscript, sep, deleteChat });
    return l;
}

const WorkspaceMenuLayout &changedFileMenu()
{
    static const auto l = layout({ openFile, revealFile, copyFilePath, viewDiff });
    return l;
}

const WorkspaceMenuLayout &messageMenu()
{
    static const auto l = layout({ copyMessage, copyMessageMarkdown });
    return l;
}

const WorkspaceMenuLayout &projectMenu()
{
    static const auto l = layout({ openProject, newChat, sep, revealProject, openTerminalHere, copyProjectPath, sep,
                                   removeProject });
    return l;
}

const WorkspaceMenuLayout &viewMenu()
{
    static const auto l = layout({ toggleSidebar, toggleInspector, toggleTerminal, sep, reviewChanges, nextAttention,
                                   sep, resetLayout });
    return l;
}

const WorkspaceMenuLayout &chatMenu()
{
    static const auto l = layout({ sendMessage, stopTurn, sep, nextChat, previousChat, sep, reviewChanges, runChecks,
                                   reviewPlan });
    return l;
}

QString supportAddress()
{
    return QStringLiteral("support@corvel.dev");
}

// The version text goes into the subject, and an invalid result becomes an empty optional, so
// callers must handle having no link.
std::optional<QUrl> supportMailURL(const QString &versionText)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(supportAddress());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Corvel issue (") + versionText + QLatin1Char(')'));
    query.addQueryItem(QStringLiteral("body"),
                       QStringLiteral("What happened, and what did you expect?\n\nIf you exported a diagnostics "
                                      "bundle (Help → Report an Issue…), review it and attach it."));
    url.setQuery(query);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> supportMailURL()
{
    return supportMailURL(BundleInfo::appVersionString());
}

} // namespace corvel::WorkspaceCommands
