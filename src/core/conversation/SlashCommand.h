#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace corvel {

// A line the user sent that names a command: "/name arguments".
struct SlashCommand
{
    // Lower-cased, without the "/"; empty for the line "/" alone.
    QString name;
    // Everything after the name, trimmed at both ends.
    QString arguments;

    // The command a line stands for; none when the line is ordinary text.
    static std::optional<SlashCommand> parse(const QString &text);
    // 1 to 64 characters of "a"-"z", "0"-"9" and "-".
    static bool isValidCustomName(const QString &name);

    friend bool operator==(const SlashCommand &, const SlashCommand &) = default;
};

// One row of the composer's slash menu; its identity is its name.
struct SlashSuggestion
{
    QString name;
    QString arguments;
    QString summary;
    // "Built-in", "Project" or "Yours".
    QString source;

    friend bool operator==(const SlashSuggestion &, const SlashSuggestion &) = default;
};

namespace SlashCatalog {
// The built-in commands in the order help lists them.
const QList<SlashSuggestion> &builtins();
} // namespace SlashCatalog

// A prompt template kept as a Markdown file: "review.md" is "/review".
struct CustomCommand
{
    QString name;
    QString description;
    QString templateText;
    // "user" or "project".
    QString source;

    friend bool operator==(const CustomCommand &, const CustomCommand &) = default;
};

namespace CustomCommands {

// Largest command file read; longer files are left out.
constexpr qint64 largestFileBytes = 65536;
// Characters of the first line kept as the description.
constexpr qsizetype descriptionLength = 80;

// The commands of one folder, sorted by file name. Files are opened relative
// to the folder, never through a link unless followLinks (the user's own
// folder, whose links the user made), and only when they are regular files
// of at most largestFileBytes; anything else is left out. Never fails.
QList<CustomCommand> load(const QString &folder, const QString &source, bool followLinks = false);
// The same for the folder reached from root through the folders named in
// below, none of which may be a link: a repository's own folder.
QList<CustomCommand> loadBelow(const QString &root, const QStringList &below, const QString &source);
// The description of a template: its first non-blank line, trimmed of spaces
// and tabs, cut to descriptionLength characters and "…".
QString describe(const QString &templateText);
// "$XDG_CONFIG_HOME/corvel/commands" when set and not empty, else
// "<home>/.config/corvel/commands".
QString userRoot(const QString &xdgConfigHome, const QString &homeDirectory);
// "<folder>/new-command.md", or "-2", "-3"… when anything holds the name;
// creates the folder and the file exclusively, never through a link.
// Throws PosixError.
QString createStarter(const QString &folder);
// The same in the folder reached from root through the folders named in
// below, each made when missing; a link at any step refuses with ELOOP or
// ENOTDIR, so nothing is written outside root.
QString createStarterBelow(const QString &root, const QStringList &below);
extern const QString starterText;

} // namespace CustomCommands

} // namespace corvel
