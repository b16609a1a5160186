#pragma once

#include <QtCore/QString>

#include <optional>

// How a command the agent asks to run is shown before the user allows it,
// and the one rule by which a long command must be read in full first. The
// model's unlock check, the Allow command and every approval card use it.
namespace corvel::VudavCommandText {

// Lines a long command shows while folded.
inline constexpr int collapsedLines = 3;
// The longest visible line a command may have and still be allowed unread.
inline constexpr int collapsedLineLength = 96;

// Tab, carriage return and line feed become ⇥, ␍ and ⏎ (the line feed still
// breaks the line); every other invisible, separator, control, format,
// private-use, surrogate or unassigned scalar becomes ⟨U+XXXX⟩. The plain
// space stays as it is.
QString visible(const QString &command);
// A name someone else chose (a file in a downloaded project, a branch), in
// the visible form on one line: the line feed is its mark alone. A
// right-to-left override or a line break in a file's name would otherwise
// show it as another file ("photo<U+202E>gnp.sh" reads as "photohs.png").
QString visibleName(const QString &name);
// True when the visible form writes anything but a line feed or a plain
// space in a substituted form.
bool hasHiddenCharacters(const QString &command);
// Lines of the command as sent. A CR LF pair is one line break, like a lone
// line feed, so the count matches what the folded preview shows.
int lineCount(const QString &command);
// 4 or more visible lines (empty ones count), or a visible line longer than
// collapsedLineLength characters; a line that ended in a line feed carries
// its ⏎ mark.
bool needsExpansion(const QString &command);
// An absent command, a revealed one, or one short enough to read at a glance.
bool allowUnlocked(const std::optional<QString> &command, bool revealed);

} // namespace corvel::VudavCommandText
