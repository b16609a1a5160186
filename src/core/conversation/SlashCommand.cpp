/*
 * Parses slash commands from typed text, lists the built-in ones, and loads or creates custom
 * commands kept as Markdown files. load() and loadBelow() differ only in how they open the folder
 * and share loadOpened(). createStarter() and createStarterBelow() likewise both end in
 * writeStarterIn(), which works on an open folder descriptor, so a path changed meanwhile can't
 * redirect the new file.
 */
#include "core/conversation/SlashCommand.h"

#include "core/conversation/BoundedFileRead.h"
#include "core/process/UniqueFd.h"
#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "core/util/Text.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringConverter>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

// The code point at i and how many UTF-16 units it takes.
std::pair<char32_t, qsizetype> slashCodePointAt(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return { QChar::surrogateToUcs4(c, text.at(i + 1)), 2 };
    // A lone surrogate comes back as itself with width 1, so a scan still moves forward; it is
    // neither letter nor number and ends a name.
    return { c.unicode(), 1 };
}

} // namespace

// The slash must be the very first character. "/Plan  on " gives the name "plan" and the arguments
// "on", while "/2x" is ordinary text because a name starts with a letter.
std::optional<SlashCommand> SlashCommand::parse(const QString &text)
{
    if (!text.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // This has to come before the look at index 1, which a lone "/" doesn't have.
    if (text.size() == 1)
        return SlashCommand{};
    if (!QChar::isLetter(slashCodePointAt(text, 1).first))
        return std::nullopt;
    qsizetype end = 1;
    while (end < text.size()) {
        const auto [c, width] = slashCodePointAt(text, end);
        if (!(QChar::isLetter(c) || QChar::isNumber(c) || c == U'-'))
            break;
        end += width;
    }
    // Only white space or the end of the text may close a name. In "/usr/bin" the scan stops at
    // index 4 on the second slash, so a pasted path stays ordinary text.
    if (end < text.size() && !QChar::isSpace(slashCodePointAt(text, end).first))
        return std::nullopt;
    return SlashCommand{ text::lower(text.mid(1, end - 1)), text::trimmed(text.mid(end)) };
}

// Upper case is refused, in line with parse(), which lower-cases the names it returns. The
// accepted characters are ASCII, so the size in UTF-16 units is also the number of characters.
bool SlashCommand::isValidCustomName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('-');
    });
}

const QList<SlashSuggestion> &SlashCatalog::builtins()
{
    static const QList<SlashSuggestion> rows = [] {
        const auto row = [](const char *name, const char *arguments, const char *summary) {
            return SlashSuggestion{ QString::fromUtf8(name), QString::fromUtf8(arguments), QString::fromUtf8(summary),
                                    QStringLiteral("Built-in") };
        };
        return QList<SlashSuggestion>{
            row("help", "", "this list"),
            row("plan", "[on|off]", "show or switch plan mode"),
            row("model", "[id]", "show or set this chat's model"),
            row("effort", "[tier|default]", "show or set reasoning effort"),
            row("task", "[title]", "show the open task, or open one"),
            row("fetch", "<url>", "clip a page into your next send"),
            row("search", "<query>", "web search (needs a Brave key in Secrets)"),
            row("checkpoint", "[label]", "save a rewind point"),
            row("checkpoints", "", "list rewind points"),
            row("restore", "<id>", "rewind to a checkpoint"),
            row("skills", "", "skills enabled for this project"),
            row("memory", "", "memory state for this turn"),
            row("conventions", "", "repo convention files in force"),
            row("stage", "<secret>", "share a secret with the next turn"),
        };
    }();
    return rows;
}

namespace CustomCommands {

const QString starterText = QStringLiteral(
        "Review $ARGUMENTS for bugs and explain each one you find.\n\n"
        "<!-- The first line is the description shown in the / menu.\n"
        "     Rename this file to choose the command's name: review.md \u2192 /review.\n"
        "     $ARGUMENTS is replaced with whatever you type after the name. -->");

// Empty when every line is blank. A line of 80 characters is returned whole; one of 81 becomes its
// first 80 and the ellipsis.
QString describe(const QString &templateText)
{
    // The pair "\r\n" stands before the single characters so that it counts as one break, not two.
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|[\n\r\u000B\u000C\u0085\u2028\u2029]"));
    for (const QString &raw : templateText.split(lineBreaks)) {
        qsizetype start = 0;
        qsizetype end = raw.size();
        const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (start < end && blank(raw.at(start)))
            ++start;
        while (end > start && blank(raw.at(end - 1)))
            --end;
        if (start == end)
            continue;
        const QString line = raw.mid(start, end - start);
        if (text::graphemeCount(line) > descriptionLength)
            return text::graphemePrefix(line, descriptionLength) + QChar(0x2026);
        return line;
    }
    return QString();
}

namespace {

// A folder that didn't open gives an empty list, and a file that fails a check is skipped while
// the others still load.
QList<CustomCommand> loadOpened(const BoundedFolder &opened, const QString &source)
{
    QList<CustomCommand> commands;
    if (!opened.isOpen())
        return commands;
    QStringList names = opened.entryNames();
    // The names are sorted with their ending still on, so "a-b.md" comes before "a.md", as "-"
    // sorts before ".".
    std::sort(names.begin(), names.end());
    for (const QString &file : names) {
        // The comparison is case-sensitive: "review.MD" is not taken as a command.
        if (file.startsWith(QLatin1Char('.')) || !file.endsWith(QLatin1String(".md")))
            continue;
        const QString name = file.chopped(3);
        if (!SlashCommand::isValidCustomName(name))
            continue;
        // Read through the open folder: a link (unless followed), a FIFO or
        // an oversized file in a cloned repository is left out instead of
        // followed or waited on.
        const auto read = opened.read(file, largestFileBytes);
        if (!read || read->overLimit)
            continue;
        // One malformed byte leaves the whole file out, so no replacement characters end up in a
        // template.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString text = decoder(read->bytes);
        if (decoder.hasError() || text::trimmed(text).isEmpty())
            continue;
        commands.append(CustomCommand{ name, describe(text), text, source });
    }
    return commands;
}

} // namespace

QList<CustomCommand> load(const QString &folder, const QString &source, bool followLinks)
{
    return loadOpened(BoundedFolder(folder, followLinks), source);
}

QList<CustomCommand> loadBelow(const QString &root, const QStringList &below, const QString &source)
{
    return loadOpened(BoundedFolder(root, below), source);
}

QString userRoot(const QString &xdgConfigHome, const QString &homeDirectory)
{
    const QString base = xdgConfigHome.isEmpty() ? files::joinPath(homeDirectory, QStringLiteral(".config")) : xdgConfigHome;
    return files::joinPath(base, QStringLiteral("corvel/commands"));
}

namespace {

// Creates the file only where no entry of that name exists, never through
// a link: the exclusive creation is itself the claim, so a file, folder or
// link that is there, or appears at any moment before, keeps its name.
// Returns false for a taken name; throws for other failures, leaving no
// partial file behind.
bool writeStarterExclusively(int folder, const QString &fileName, const QString &path, const QByteArray &bytes)
{
    const QByteArray name = QFile::encodeName(fileName);
    // With O_CREAT, O_EXCL fails with EEXIST on a link too, even one that points nowhere. The
    // umask narrows the mode 0666.
    UniqueFd fd(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
        if (errno == EEXIST)
            return false;
        throw PosixError(errno, QStringLiteral("open ") + path);
    }
    // A write may take fewer bytes than offered, so each round goes on from what was written; an
    // interrupted call is simply repeated.
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The error is saved first because closing and unlinking can overwrite errno. A write
            // that returns 0 sets no errno, so EIO stands in for it.
            const int error = n < 0 ? errno : EIO;
            fd.reset();
            ::unlinkat(folder, name.constData(), 0);
            throw PosixError(error, QStringLiteral("write ") + path);
        }
        written += n;
    }
    return true;
}

// There is no look before the write: whatever holds a name moves the
// starter on to the next one instead of being replaced.
QString writeStarterIn(int folderFd, const QString &folder)
{
    // Only a taken name leads to another round: "new-command.md", then "new-command-2.md". Other
    // failures leave the loop as an exception.
    for (int n = 1;; ++n) {
        const QString fileName = n == 1 ? QStringLiteral("new-command.md") : QStringLiteral("new-command-%1.md").arg(n);
        const QString path = files::joinPath(folder, fileName);
        if (writeStarterExclusively(folderFd, fileName, path, starterText.toUtf8()))
            return path;
    }
}

} // namespace

QString createStarter(const QString &folder)
{
    files::makeDirectories(folder);
    // Without O_NOFOLLOW, a link in place of the folder is followed here, unlike in
    // createStarterBelow().
    UniqueFd opened(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened)
        throw PosixError(errno, QStringLiteral("open ") + folder);
    return writeStarterIn(opened.get(), folder);
}

// Walks down one folder at a time, each made and opened relative to the descriptor of the one
// before. For below = {"a", "b"}, "a" is made in root and "b" in the opened "a". The names in
// below must be single steps, since O_NOFOLLOW checks just the last part of a path.
QString createStarterBelow(const QString &root, const QStringList &below)
{
    UniqueFd current(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!current)
        throw PosixError(errno, QStringLiteral("open ") + root);
    // This path serves error texts and the returned value; no call opens it.
    QString folder = root;
    for (const QString &step : below) {
        folder = files::joinPath(folder, step);
        const QByteArray name = QFile::encodeName(step);
        // EEXIST doesn't say what holds the name. The open that follows decides, as O_DIRECTORY
        // and O_NOFOLLOW refuse a file or a link.
        if (::mkdirat(current.get(), name.constData(), 0777) != 0 && errno != EEXIST)
            throw PosixError(errno, QStringLiteral("mkdir ") + folder);
        UniqueFd next(::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            throw PosixError(errno, QStringLiteral("open ") + folder);
        current = std::move(next);
    }
    return writeStarterIn(current.get(), folder);
}

} // namespace CustomCommands

} // namespace corvel
