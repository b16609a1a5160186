#pragma once

#include <QtCore/QFlags>
#include <QtCore/QString>

namespace corvel {

// A key with its modifiers. The key is one character or one of the named
// keys "return", "escape", "tab", "space" and "delete". The modifiers keep
// the names the command table uses everywhere (command, option, control,
// shift); on this desktop command is the Ctrl key, option is Alt and control
// is the Super key, so no two of them fall on one key.
struct Shortcut
{
    enum Modifier : unsigned { control = 1, option = 2, shift = 4, command = 8 };
    Q_DECLARE_FLAGS(Modifiers, Modifier)

    QString key;
    Modifiers modifiers;

    friend bool operator==(const Shortcut &, const Shortcut &) = default;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(Shortcut::Modifiers)

// Ctrl with the grave-accent key: the task screen's terminal key, as code
// editors on this desktop have it (Super with it belongs to the desktop).
Shortcut terminalToggleShortcut();
// The window's send-message and stop-turn commands, which the composer's
// Send and Stop also name in their help.
Shortcut sendMessageShortcut();
Shortcut stopTurnShortcut();
// The composer's Talk button; Ctrl rather than Super, whose Shift+Space the
// desktop keeps for switching input sources.
Shortcut talkShortcut();

// "ctrl+opt+shift+cmd+<key>": the stable form used to compare shortcuts.
QString canonicalShortcut(const Shortcut &shortcut);
// As this desktop names keys: "Ctrl+Shift+R", "Ctrl+Alt+Enter", "Super+Ctrl+S".
QString displayShortcut(const Shortcut &shortcut);
// For accessibility labels: "Control-Shift-R".
QString spokenShortcut(const Shortcut &shortcut);
// The form QKeySequence reads, independent of the translation in use.
QString keySequence(const Shortcut &shortcut);

} // namespace corvel
