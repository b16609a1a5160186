/*
 * Builds the PATH an agent host is started with and explains it to the user. One walk over the
 * candidate folders, in a fixed order, puts each into the searched list or into a skipped list
 * with its reason; childPATH joins the searched list, while diagnose goes on to look up tools in
 * it and render a text. A PATH is searched from the left, so the order of the walk decides which
 * copy of a tool wins. A project's virtual environment has to pass more tests than the user's own
 * folders before it gets in. Only fixed tables and texts are kept between calls, so a change on
 * disk shows at the next call.
 */
#include "agent/ToolchainDiscovery.h"
#include "core/util/Files.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel::ToolchainDiscovery {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A path holding a NUL names nothing: the system would answer for the path
// cut short at it, and a PATH holding one ends there for the child.
bool namesNothing(const QString &path)
{
    return path.contains(QChar(0));
}

// Whether anything exists at the path, following links as a user's shell would.
bool existsAt(const QString &path)
{
    struct stat st;
    return !namesNothing(path) && ::stat(native(path).constData(), &st) == 0;
}

// Stricter than existsAt: a plain file at the path does not count, a link to a folder does.
bool isFolder(const QString &path)
{
    struct stat st;
    return !namesNothing(path) && ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing or unreadable folder gives an empty list, so callers need no check of their own.
// Hidden and System are asked for so that dot files, pipes and broken links are listed too.
QStringList listNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

QString systemLabel(const QString &dir)
{
    return dir.contains(QLatin1String("homebrew")) || dir.contains(QLatin1String("linuxbrew"))
            ? QStringLiteral("Homebrew")
            : QStringLiteral("system");
}

// The first entry for a folder keeps its place and its provenance; a later one could not change
// what a search finds. With "/usr/bin" in the user's setting, the system entry for it is dropped
// and the label stays "user setting". Folders are compared as text, so "/bin" and "/usr/bin" both
// stay even where one links to the other.
void addUnique(QList<ToolchainDir> &pathDirs, const ToolchainDir &entry)
{
    for (const auto &e : pathDirs)
        if (e.dir == entry.dir)
            return;
    pathDirs.append(entry);
}

const QString &colonExclusion()
{
    static const QString text = QStringLiteral(" (excluded: \u201C:\u201D in its path)");
    return text;
}

} // namespace

// PATH has no way to escape its separator: "/a:b" would be read as "/a" and the relative folder
// "b".
bool fitsInPATH(const QString &dir)
{
    return !dir.contains(QLatin1Char(':'));
}

const QList<ToolchainDir> &systemDirs()
{
    static const QList<ToolchainDir> dirs = [] {
        QList<ToolchainDir> d;
        for (const char *p : { "/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin" }) {
            const QString dir = QString::fromLatin1(p);
            // The false here is only a placeholder; searchedFolders sets exists on its own copy of
            // each entry.
            d.append({ dir, systemLabel(dir), false });
        }
        return d;
    }();
    return dirs;
}

const QStringList &knownTools()
{
    static const QStringList tools = { QStringLiteral("node"), QStringLiteral("npm"), QStringLiteral("python3"),
                                       QStringLiteral("python") };
    return tools;
}

// Turns the user's free text into absolute folders, in the order typed and without repeats. With
// home "/home/u", the lines " ~/bin :/opt/x" and "tools" give "/home/u/bin" and "/opt/x"; "tools"
// is dropped as relative. Whether a folder exists is not asked here but in searchedFolders.
QStringList sanitizeUserDirs(const QString &raw, const QString &home)
{
    QStringList result;
    const auto lines = raw.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const auto &line : lines) {
        for (QString piece : line.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            qsizetype start = 0, end = piece.size();
            auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
            while (start < end && blank(piece[start]))
                ++start;
            while (end > start && blank(piece[end - 1]))
                --end;
            piece = piece.mid(start, end - start);
            if (piece.isEmpty())
                continue;
            if (piece == QLatin1String("~"))
                piece = home;
            else if (piece.startsWith(QLatin1String("~/")))
                piece = home + piece.mid(1);
            // Tested after "~" is expanded, so a home that is not absolute is caught as well.
            // "~name/bin" is not expanded and falls out here.
            if (!piece.startsWith(QLatin1Char('/')) || result.contains(piece))
                continue;
            result.append(piece);
        }
    }
    return result;
}

// Missing folders are returned too, marked as such, so that the diagnostics can list where the
// search would have looked.
QList<ToolchainDir> candidateDirs(const QString &home)
{
    static const std::pair<const char *, const char *> candidates[] = {
        { "/.asdf/shims", "asdf shims" },
        { "/.local/share/mise/shims", "mise shims" },
        { "/.pyenv/shims", "pyenv shims" },
        { "/.local/bin", "user local bin" },
    };
    QList<ToolchainDir> result;
    for (const auto &[relative, label] : candidates) {
        const QString dir = home + QString::fromLatin1(relative);
        result.append({ dir, QString::fromLatin1(label), existsAt(dir) });
    }
    return result;
}

// Makes versions comparable as numbers: "v20.11.1" gives 20, 11, 1. As text, "v9" would sort above
// "v10".
QList<qint64> nvmVersionKey(const QString &name)
{
    QString text = name;
    if (text.startsWith(QLatin1Char('v')))
        text.remove(0, 1);
    QList<qint64> key;
    for (const auto &piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok, 10);
        // A piece that is not a number counts as 0 instead of being left out, so the pieces after
        // it keep their positions.
        key.append(ok ? value : 0);
    }
    return key;
}

// Newest version first, so a tool present in several versions is found in the newest of them. An
// entry without a "bin" folder is not listed at all, so exists can be true for each one returned.
QList<ToolchainDir> nvmBinDirs(const QString &home)
{
    const QString base = home + QStringLiteral("/.nvm/versions/node");
    QStringList names;
    for (const QString &name : listNames(base))
        if (isFolder(base + QLatin1Char('/') + name + QStringLiteral("/bin")))
            names.append(name);
    std::stable_sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const auto ka = nvmVersionKey(a), kb = nvmVersionKey(b);
        if (ka != kb) {
            for (qsizetype i = 0; i < std::min(ka.size(), kb.size()); ++i)
                if (ka[i] != kb[i])
                    return ka[i] > kb[i];
            // One key is the beginning of the other: the longer goes first, so "v20.1" comes
            // before "v20".
            return ka.size() > kb.size();
        }
        // Equal keys, such as those of two names without numbers, still need a fixed order, or the
        // PATH would depend on the listing.
        return a > b;
    });
    QList<ToolchainDir> result;
    for (const QString &name : names)
        result.append({ base + QLatin1Char('/') + name + QStringLiteral("/bin"), QStringLiteral("nvm ") + name, true });
    return result;
}

// Here exists means "may go on the PATH": a folder that is on disk but excluded is false too, and
// its provenance carries the reason. The tests run in order and the first that fails gives the
// reason.
QList<ToolchainDir> projectBinDirs(const QString &workspaceRoot)
{
    QList<ToolchainDir> result;
    for (const char *relative : { ".venv/bin", "venv/bin" }) {
        const QString dir = workspaceRoot + QLatin1Char('/') + QString::fromLatin1(relative);
        // Cuts off "/bin", leaving the environment's root, where pyvenv.cfg lies.
        const QString parent = dir.left(dir.lastIndexOf(QLatin1Char('/')));
        if (!existsAt(dir)) {
            result.append({ dir, QStringLiteral("project venv"), false });
        } else if (!fitsInPATH(dir)) {
            result.append({ dir, QStringLiteral("project venv") + colonExclusion(), false });
        } else if (!existsAt(parent + QStringLiteral("/pyvenv.cfg"))) {
            result.append({ dir, QStringLiteral("project venv (excluded: no pyvenv.cfg)"), false });
        } else if (auto shadowed = venvShadowedSystemTool(dir)) {
            result.append({ dir, QStringLiteral("project venv (excluded: shadows ") + *shadowed + QLatin1Char(')'), false });
        } else {
            result.append({ dir, QStringLiteral("project venv"), true });
        }
    }
    return result;
}

// Looks for a command in the project's folder that would run in place of the system's, since
// project folders come before the system ones. An "ls" there with "/bin/ls" on the system returns
// "/bin/ls", unless the project's file is a script run by that environment's own Python. One such
// name is enough to exclude the whole folder.
std::optional<QString> venvShadowedSystemTool(const QString &binDir)
{
    static const char *const ownPrefixes[] = { "python", "pip", "pydoc", "2to3", "idle", "activate", "deactivate" };
    QStringList names = listNames(binDir);
    // Sorted by plain character order, so the same folder names the same tool each time.
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        const bool own = std::any_of(std::begin(ownPrefixes), std::end(ownPrefixes),
                                     [&](const char *p) { return name.startsWith(QLatin1String(p)); });
        // Names that an environment normally brings itself, matched by their beginning so that
        // "python3.12" and "activate.fish" pass too.
        if (own)
            continue;
        for (const char *system : { "/bin", "/usr/bin", "/usr/sbin", "/sbin" }) {
            const QString candidate = QString::fromLatin1(system) + QLatin1Char('/') + name;
            if (!existsAt(candidate))
                continue;
            if (!isLocalConsoleScript(binDir + QLatin1Char('/') + name, binDir))
                return candidate;
            // The script test does not depend on which system folder held the name, so the
            // remaining ones need no look.
            break;
        }
    }
    return std::nullopt;
}

// True when the file's opening lines name a Python inside binDir. Whatever cannot be opened, read
// or decoded, and a compiled program, which has no "#!", gives false; the caller then treats the
// name as shadowing.
bool isLocalConsoleScript(const QString &path, const QString &binDir)
{
    // Opened without waiting, and read only when it is a regular file: the
    // folder is the project's, and a pipe, a terminal or a link to one there
    // would otherwise hold the caller (often the main thread) until a writer
    // came.
    const UniqueFd fd = files::openRegularFile(path);
    if (!fd)
        return false;
    char buffer[1024];
    const qsizetype n = files::readAt(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(buffer, n));
    if (decoder.hasError() || !text.startsWith(QLatin1String("#!")))
        return false;
    // Two lines, because installers write a "#!/bin/sh" line and put the interpreter on the second
    // one when its path is too long or has a space.
    const QString header = text.split(QLatin1Char('\n')).mid(0, 2).join(QLatin1Char('\n'));
    if (header.contains(binDir + QStringLiteral("/python")))
        return true;
    char resolved[PATH_MAX];
    // The script may name the folder by its real path while binDir goes through a link, so both
    // spellings are tried.
    if (::realpath(native(binDir).constData(), resolved))
        return header.contains(QFile::decodeName(resolved) + QStringLiteral("/python"));
    return false;
}

namespace {

// The folders of the PATH, present and missing, in the order they are searched.
ToolchainDiagnostics searchedFolders(const QString &exeDir, const QString &home, const QStringList &userDirs,
                                     const std::optional<QString> &workspaceRoot)
{
    // Both lists are filled in one pass: pathDirs is the PATH itself, and missingDirs takes
    // whatever is left out, be it absent or excluded.
    ToolchainDiagnostics d;
    const auto onPath = [&d](const ToolchainDir &entry) {
        // A folder that is not absolute (from a HOME that is not, or the
        // folder of an executable named without one) is looked up by the
        // child from wherever it stands, the project it works in: what sits
        // at that place there would run in the place of the real tool.
        if (!entry.dir.startsWith(QLatin1Char('/')))
            d.missingDirs.append({ entry.dir, entry.provenance + QStringLiteral(" (excluded: not an absolute path)"), false });
        else if (fitsInPATH(entry.dir))
            addUnique(d.pathDirs, entry);
        else
            d.missingDirs.append({ entry.dir, entry.provenance + colonExclusion(), false });
    };
    // Goes first and without a look at the disk, so tools beside the executable win over those in
    // later folders.
    onPath({ exeDir, QStringLiteral("muse install"), true });
    for (const QString &folder : userDirs) {
        if (existsAt(folder))
            onPath({ folder, QStringLiteral("user setting"), true });
        else
            d.missingDirs.append({ folder, QStringLiteral("user setting"), false });
    }
    if (workspaceRoot) {
        for (const auto &entry : projectBinDirs(*workspaceRoot)) {
            if (entry.exists)
                onPath(entry);
            else
                d.missingDirs.append(entry);
        }
    }
    for (const auto &entry : nvmBinDirs(home))
        onPath(entry);
    for (const auto &entry : candidateDirs(home)) {
        if (entry.exists)
            onPath(entry);
        else
            d.missingDirs.append(entry);
    }
    // Copied, because the list behind systemDirs is shared and constant. A missing system folder
    // stays on the PATH with exists false, unlike a missing user or shim folder.
    for (ToolchainDir entry : systemDirs()) {
        entry.exists = existsAt(entry.dir);
        onPath(entry);
    }
    return d;
}

} // namespace

// Finds each tool as the child would, by taking the first executable along pathDirs. The preview
// comes last because it prints what the earlier steps filled in.
ToolchainDiagnostics diagnose(const QString &exeDir, const QString &home, const QStringList &userDirs,
                              const std::optional<QString> &workspaceRoot, const QStringList &tools)
{
    ToolchainDiagnostics d = searchedFolders(exeDir, home, userDirs, workspaceRoot);
    for (const QString &tool : tools) {
        bool found = false;
        for (const auto &entry : d.pathDirs) {
            const QString candidate = files::joinPath(entry.dir, tool);
            if (files::isExecutableFile(candidate)) {
                d.resolvedTools.insert(tool, candidate);
                found = true;
                break;
            }
        }
        if (!found)
            d.missingTools.append(tool);
    }
    // The version is read from the path alone, no tool is run; a tool outside nvm gets none.
    for (auto it = d.resolvedTools.cbegin(); it != d.resolvedTools.cend(); ++it)
        if (auto version = nvmVersion(it.value()))
            d.toolVersions.insert(it.key(), *version);
    d.preview = renderPreview(d.pathDirs, d.missingDirs, d.resolvedTools, d.missingTools, d.toolVersions, tools);
    return d;
}

// Shares its walk with diagnose, so the preview shows the PATH a launch gets from the same
// arguments. The system folders go in unconditionally, so the result is never empty.
QString childPATH(const QString &exeDir, const QString &home, const QStringList &userDirs,
                  const std::optional<QString> &workspaceRoot)
{
    // The folders alone: finding the tools in them and the preview are for
    // the diagnostics, and a launch has no use for either.
    QStringList dirs;
    for (const auto &entry : searchedFolders(exeDir, home, userDirs, workspaceRoot).pathDirs)
        dirs.append(entry.dir);
    return dirs.join(QLatin1Char(':'));
}

std::optional<QString> nvmVersion(const QString &path)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // In "/home/u/.nvm/versions/node/v20.11.1/bin/node" the match is at i = 4: ".nvm" and
    // "versions" before it, "bin" at 6, and piece 5, "v20.11.1", is returned. Starting at 2 and
    // stopping while i + 2 is in range keeps all four lookups inside the list.
    for (qsizetype i = 2; i + 2 < pieces.size(); ++i) {
        if (pieces[i] == QLatin1String("node") && pieces[i - 1] == QLatin1String("versions")
            && pieces[i - 2] == QLatin1String(".nvm") && pieces[i + 2] == QLatin1String("bin"))
            return pieces[i + 1];
    }
    return std::nullopt;
}

QString renderPreview(const QList<ToolchainDir> &pathDirs, const QList<ToolchainDir> &missingDirs,
                      const QMap<QString, QString> &resolvedTools, const QStringList &missingTools,
                      const QMap<QString, QString> &toolVersions, const QStringList &tools)
{
    QStringList lines;
    lines.append(QStringLiteral("Effective child PATH (%1 dirs):").arg(pathDirs.size()));
    for (const auto &entry : pathDirs)
        lines.append(QStringLiteral("  ") + entry.dir + QStringLiteral(" (") + entry.provenance + QLatin1Char(')'));
    lines.append(QStringLiteral("Tools:"));
    // Follows the caller's order of tools, not the map's order by name.
    for (const QString &tool : tools) {
        const auto it = resolvedTools.constFind(tool);
        if (it == resolvedTools.cend()) {
            lines.append(QStringLiteral("  ") + tool + QStringLiteral(": NOT FOUND"));
            continue;
        }
        QString line = QStringLiteral("  ") + tool + QStringLiteral(" -> ") + it.value();
        if (const auto v = toolVersions.constFind(tool); v != toolVersions.cend())
            line += QStringLiteral(" (") + v.value() + QLatin1Char(')');
        lines.append(line);
    }
    // One hint only, for the first missing tool in the order asked.
    if (!missingTools.isEmpty())
        lines.append(QStringLiteral("Fix: ") + installHint(missingTools.first()));
    if (!missingDirs.isEmpty()) {
        lines.append(QStringLiteral("Skipped (missing on disk):"));
        for (const auto &entry : missingDirs)
            lines.append(QStringLiteral("  ") + entry.dir + QStringLiteral(" (") + entry.provenance + QLatin1Char(')'));
    }
    return lines.join(QLatin1Char('\n'));
}

QString installHint(const QString &tool)
{
    static const QStringList node = { QStringLiteral("node"), QStringLiteral("npm"), QStringLiteral("npx") };
    static const QStringList python = { QStringLiteral("python"), QStringLiteral("python3"), QStringLiteral("pip"),
                                        QStringLiteral("pip3") };
    if (node.contains(tool))
        return QStringLiteral("Install Node via nvm (`nvm install --lts`) or Homebrew (`brew install node`).");
    if (python.contains(tool))
        return QStringLiteral("Install Python via python.org, Homebrew (`brew install python`), or pyenv.");
    return QStringLiteral("Install `") + tool + QStringLiteral("` or locate its bin folder.");
}

// The number shown counts the folders searched; skipped ones are left out of it and appear in the
// preview.
QString commandNotFoundGuidance(const QString &command, const ToolchainDiagnostics &diagnostics)
{
    return QStringLiteral("'") + command + QStringLiteral("' was not found on Corvel's agent PATH ") + QLatin1Char('(')
           + QString::number(diagnostics.pathDirs.size()) + QStringLiteral(" locations checked \u2014 see ")
           + QStringLiteral("Settings \u2192 Toolchain \u2192 Preview). ") + installHint(command)
           + QStringLiteral(" Or add its folder under ") + QStringLiteral("Settings \u2192 Toolchain \u2192 Extra PATH entries, then ")
           + QStringLiteral("Reconnect so the agent picks it up.");
}

} // namespace corvel::ToolchainDiscovery
