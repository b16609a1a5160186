/*
 * Defines the app's fixed shortcuts and writes a shortcut in four forms: canonical for comparing,
 * display for the screen, spoken for accessibility and a key sequence for Qt. The last three share
 * composeShortcut and differ in modifier words, glue and key name. The canonical form is built
 * separately, with its own modifier names and order, so its text is not meant for the screen.
 */
#include "core/command/ShortcutText.h"

#include <QtCore/QStringList>

#include <array>

namespace corvel {

namespace {

using ShortcutModifier = Shortcut::Modifier;

// One row per named key: the name held in Shortcut::key, then the wording for each composed form.
// The send shortcut, for example, becomes "Ctrl+Enter", "Control-Enter" and "Ctrl+Return".
struct ShortcutKeyNames
{
    const char *key;
    const char *display;
    const char *spoken;
    const char *sequence;
};

constexpr std::array<ShortcutKeyNames, 5> kShortcutKeyNames{ {
    { "return", "Enter", "Enter", "Return" },
    { "escape", "Esc", "Escape", "Esc" },
    { "tab", "Tab", "Tab", "Tab" },
    { "space", "Space", "Space", "Space" },
    { "delete", "Delete", "Delete", "Del" },
} };

// The match is exact and case-sensitive. Null means an ordinary key, which callers then write from
// its own character; a returned pointer stays valid because the table is static.
const ShortcutKeyNames *namedKey(const QString &key)
{
    for (const ShortcutKeyNames &k : kShortcutKeyNames)
        if (key == QLatin1String(k.key))
            return &k;
    return nullptr;
}

// Modifier words in this desktop's order (Ctrl, Alt, Shift, Super), joined
// before the key with `glue`.
QString composeShortcut(const Shortcut &s, std::array<const char *, 4> words, const QString &keyText, QChar glue)
{
    QString out;
    // words[i] names order[i], so callers must list their words as command, option, shift,
    // control. A wrong order would still compile and label the wrong keys.
    const std::array<ShortcutModifier, 4> order{ ShortcutModifier::command, ShortcutModifier::option, ShortcutModifier::shift, ShortcutModifier::control };
    for (size_t i = 0; i < order.size(); ++i) {
        if (s.modifiers.testFlag(order[i])) {
            out += QLatin1String(words[i]);
            out += glue;
        }
    }
    return out + keyText;
}

} // namespace

Shortcut terminalToggleShortcut()
{
    return Shortcut{ QStringLiteral("`"), ShortcutModifier::command };
}

Shortcut sendMessageShortcut()
{
    return Shortcut{ QStringLiteral("return"), ShortcutModifier::command };
}

Shortcut stopTurnShortcut()
{
    return Shortcut{ QStringLiteral("."), ShortcutModifier::shift | ShortcutModifier::command };
}

Shortcut talkShortcut()
{
    return Shortcut{ QStringLiteral("space"), ShortcutModifier::shift | ShortcutModifier::command };
}

// Here "ctrl" stands for the control modifier, the Super key, while the Ctrl key appears as "cmd".
// The stop shortcut is thus "shift+cmd+." here but "Ctrl+Shift+." in displayShortcut.
QString canonicalShortcut(const Shortcut &s)
{
    QStringList parts;
    if (s.modifiers.testFlag(ShortcutModifier::control))
        parts << QStringLiteral("ctrl");
    if (s.modifiers.testFlag(ShortcutModifier::option))
        parts << QStringLiteral("opt");
    if (s.modifiers.testFlag(ShortcutModifier::shift))
        parts << QStringLiteral("shift");
    if (s.modifiers.testFlag(ShortcutModifier::command))
        parts << QStringLiteral("cmd");
    // Lowercasing makes a key given as "R" compare equal to "r".
    parts << (namedKey(s.key) ? s.key : s.key.toLower());
    return parts.join(QLatin1Char('+'));
}

QString displayShortcut(const Shortcut &s)
{
    const ShortcutKeyNames *n = namedKey(s.key);
    return composeShortcut(s, { "Ctrl", "Alt", "Shift", "Super" }, n ? QString::fromLatin1(n->display) : s.key.toUpper(),
                   QLatin1Char('+'));
}

QString spokenShortcut(const Shortcut &s)
{
    const ShortcutKeyNames *n = namedKey(s.key);
    return composeShortcut(s, { "Control", "Alt", "Shift", "Super" }, n ? QString::fromLatin1(n->spoken) : s.key.toUpper(),
                   QLatin1Char('-'));
}

QString keySequence(const Shortcut &s)
{
    const ShortcutKeyNames *n = namedKey(s.key);
    // Qt calls the Super key "Meta" in key sequences, hence the one modifier word that differs
    // from displayShortcut.
    return composeShortcut(s, { "Ctrl", "Alt", "Shift", "Meta" }, n ? QString::fromLatin1(n->sequence) : s.key.toUpper(),
                   QLatin1Char('+'));
}

} // namespace corvel
