/*
 * Finds memory files that other coding agents keep under a home folder and copies their text into
 * Corvel's own notes. Discovery is static and works from the home path alone: it lists sources by
 * name and existence without opening them, so a listed source can still fail later. An import then
 * goes through readImportBody, which turns a file or a folder into one text, and importMemory,
 * which writes that text to a new personal note or appends it to a project's notes. Failures found
 * here end up in memoryError and a false or empty result.
 */
#include "model/CorvelModel.h"

#include "core/util/Files.h"
#include "core/util/Text.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

#include <algorithm>

namespace corvel {

namespace {

// Both names are normalized first, so an accented letter stored as one code point or as two sorts
// the same. The order is case-sensitive: "Z.md" comes before "a.md".
bool sortsBefore(const QString &a, const QString &b)
{
    // UTF-8 bytes order as Unicode scalar values do.
    return text::nfc(a).toUtf8() < text::nfc(b).toUtf8();
}

void sortByLabel(QList<MemoryImportSource> &sources)
{
    // The sort must be stable because labels can repeat: two Claude project folders that both end
    // in "-app" get the same label and keep the order in which they were listed.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const MemoryImportSource &a, const MemoryImportSource &b) { return sortsBefore(a.label, b.label); });
}

// Visible ".md" entries directly inside a folder, by name.
QStringList markdownNames(const QString &folder)
{
    QStringList names;
    const QDir dir(folder);
    // A folder that does not exist gives an empty list, so callers need no check of their own. The
    // suffix test is case-sensitive and skips "NOTES.MD". System keeps broken links in the list,
    // so a name returned here does not prove that the entry can be read.
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        if (!name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".md")))
            names.append(name);
    std::stable_sort(names.begin(), names.end(), sortsBefore);
    return names;
}

// Gives none both for a file that cannot be read and for one that is not valid UTF-8, so text with
// replacement characters never gets into a note.
std::optional<QString> readUtf8(const QString &path)
{
    try {
        const QByteArray bytes = files::readFile(path);
        // Stateless means no bytes are held back for a later call: a file that ends in the middle
        // of a character counts as an error.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(bytes);
        if (utf8.hasError())
            return std::nullopt;
        return text;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

MemoryImportSource fileSource(MemoryImportTool tool, const QString &label, const QString &path)
{
    // The count stays 0 for a file; detail() reads it only for a folder.
    return { tool, label, path, MemoryImportSource::Kind::file, 0 };
}

} // namespace

QString MemoryImportSource::detail() const
{
    if (kind == Kind::file)
        return url;
    return QString::number(count) + (count == 1 ? QStringLiteral(" note") : QStringLiteral(" notes"))
        + QStringLiteral(" \u2014 ") + url;
}

// This order is also the order of the groups in memoryImportSources(home). A tool left out of the
// list would be missing there and could not be found by memoryImportTool.
const QList<MemoryImportTool> CorvelModel::allMemoryImportTools = { MemoryImportTool::codex,
                                                                    MemoryImportTool::claudeCode,
                                                                    MemoryImportTool::antigravity };

QString CorvelModel::title(MemoryImportTool tool)
{
    switch (tool) {
    case MemoryImportTool::codex:
        return QStringLiteral("Codex");
    case MemoryImportTool::claudeCode:
        return QStringLiteral("Claude Code");
    case MemoryImportTool::antigravity:
        return QStringLiteral("Antigravity");
    }
    return {};
}

// memoryImportTool compares against these spellings exactly, so "codex" is found and "Codex" is
// not.
QString CorvelModel::rawValue(MemoryImportTool tool)
{
    switch (tool) {
    case MemoryImportTool::codex:
        return QStringLiteral("codex");
    case MemoryImportTool::claudeCode:
        return QStringLiteral("claudeCode");
    case MemoryImportTool::antigravity:
        return QStringLiteral("antigravity");
    }
    return {};
}

std::optional<MemoryImportTool> CorvelModel::memoryImportTool(const QString &raw)
{
    for (MemoryImportTool tool : allMemoryImportTools)
        if (rawValue(tool) == raw)
            return tool;
    return std::nullopt;
}

// Written by hand, not derived from the paths in memoryImportSources: a change to the places
// searched there has to be made here too.
QString CorvelModel::searchDescription(MemoryImportTool tool)
{
    switch (tool) {
    case MemoryImportTool::codex:
        return QStringLiteral("~/.codex/memories and ~/.codex/AGENTS.md");
    case MemoryImportTool::claudeCode:
        return QStringLiteral("~/.claude/CLAUDE.md and each project's ~/.claude/projects/\u2026/memory");
    case MemoryImportTool::antigravity:
        return QStringLiteral("~/.gemini/GEMINI.md and ~/.gemini/config/rules");
    }
    return {};
}

QStringList CorvelModel::markdownFiles(const QString &folder)
{
    QStringList paths;
    for (const QString &name : markdownNames(folder))
        paths.append(folder + QLatin1Char('/') + name);
    return paths;
}

// Takes the last non-empty piece between dashes: "-home-ann-app" gives "app", but
// "-home-ann-my-app" also gives "app", so the result is a label and not a unique key. A name made
// only of dashes is returned whole.
QString CorvelModel::claudeProjectName(const QString &folder)
{
    const QString last = QFileInfo(folder).fileName();
    const QStringList pieces = last.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? last : pieces.last();
}

QList<MemoryImportSource> CorvelModel::memoryImportSources(MemoryImportTool tool, const QString &home)
{
    QList<MemoryImportSource> sources;
    switch (tool) {
    case MemoryImportTool::codex: {
        const QString memories = home + QStringLiteral("/.codex/memories");
        for (const QString &name : markdownNames(memories))
            sources.append(fileSource(tool, QStringLiteral("Codex ") + name, memories + QLatin1Char('/') + name));
        const QString agents = home + QStringLiteral("/.codex/AGENTS.md");
        if (files::exists(agents))
            sources.append(fileSource(tool, QStringLiteral("Codex AGENTS.md"), agents));
        break;
    }
    case MemoryImportTool::claudeCode: {
        const QString user = home + QStringLiteral("/.claude/CLAUDE.md");
        if (files::exists(user))
            sources.append(fileSource(tool, QStringLiteral("Claude user memory"), user));
        const QDir projects(home + QStringLiteral("/.claude/projects"));
        // Plain files among the entries need no filter: they have no "memory" folder below them,
        // so their count is 0 and they are dropped.
        for (const QString &entry : projects.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            if (entry.startsWith(QLatin1Char('.')))
                continue;
            const QString memory = projects.filePath(entry) + QStringLiteral("/memory");
            const int count = int(markdownNames(memory).size());
            // The count is of names, not of usable notes. readImportBody skips blank or unreadable
            // ones, so a source shown with 3 notes may import only 2.
            if (count > 0)
                sources.append({ tool, QStringLiteral("Claude Code \u2014 ") + claudeProjectName(entry), memory,
                                 MemoryImportSource::Kind::folder, count });
        }
        break;
    }
    case MemoryImportTool::antigravity: {
        const QString gemini = home + QStringLiteral("/.gemini/GEMINI.md");
        if (files::exists(gemini))
            sources.append(fileSource(tool, QStringLiteral("Antigravity GEMINI.md"), gemini));
        const QString rules = home + QStringLiteral("/.gemini/config/rules");
        for (const QString &name : markdownNames(rules))
            sources.append(fileSource(tool, QStringLiteral("Antigravity rule ") + name, rules + QLatin1Char('/') + name));
        break;
    }
    }
    // Replaces the order of discovery above: "Codex AGENTS.md" was appended last but sorts before
    // "Codex notes.md", since "A" precedes "n".
    sortByLabel(sources);
    return sources;
}

QList<std::pair<MemoryImportTool, QList<MemoryImportSource>>> CorvelModel::memoryImportSources(const QString &home)
{
    QList<std::pair<MemoryImportTool, QList<MemoryImportSource>>> all;
    // A tool with no sources still gets its pair, with an empty list.
    for (MemoryImportTool tool : allMemoryImportTools)
        all.append({ tool, memoryImportSources(tool, home) });
    return all;
}

// A narrower set than memoryImportSources: Codex files and the Claude user file, without Claude
// project folders or Antigravity. Each pair is a label and a path, the two arguments importMemory
// takes first.
QList<std::pair<QString, QString>> CorvelModel::legacyMemoryImportCandidates(const QString &home)
{
    QList<std::pair<QString, QString>> candidates;
    const QString memories = home + QStringLiteral("/.codex/memories");
    for (const QString &name : markdownNames(memories))
        candidates.append({ QStringLiteral("Codex ") + name, memories + QLatin1Char('/') + name });
    const QString agents = home + QStringLiteral("/.codex/AGENTS.md");
    if (files::exists(agents))
        candidates.append({ QStringLiteral("Codex AGENTS.md"), agents });
    const QString user = home + QStringLiteral("/.claude/CLAUDE.md");
    if (files::exists(user))
        candidates.append({ QStringLiteral("Claude user memory"), user });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto &a, const auto &b) { return sortsBefore(a.first, b.first); });
    return candidates;
}

QList<std::pair<QString, QString>> CorvelModel::memoryImportCandidates(const QString &home)
{
    return legacyMemoryImportCandidates(home);
}

// A folder becomes one text with a heading for each note, as in "### a.md", its text, a blank
// line, "### b.md" and its text. A single file is returned as it is, without a heading.
std::optional<QString> CorvelModel::readImportBody(const QString &label, const QString &from)
{
    std::optional<QString> body;
    const QFileInfo info(from);
    if (info.isDir()) {
        QStringList sections;
        for (const QString &path : markdownFiles(from)) {
            const auto text = readUtf8(path);
            // One bad or blank note does not stop a folder import; it is left out without a
            // message, and the import fails only when no section remains. Trimming serves the test
            // alone: the text is kept with its own white space.
            if (!text || text::trimmed(*text).isEmpty())
                continue;
            sections.append(QStringLiteral("### ") + QFileInfo(path).fileName() + QLatin1Char('\n') + *text);
        }
        if (!sections.isEmpty())
            body = sections.join(QStringLiteral("\n\n"));
    } else if (info.exists()) {
        const auto text = readUtf8(from);
        if (text && !text::trimmed(*text).isEmpty())
            body = text;
    }
    // The one message covers every cause, including text that is not valid UTF-8.
    if (!body)
        setMemoryError(QStringLiteral("Could not read \u201C") + label + QStringLiteral("\u201D \u2014 missing or empty."));
    return body;
}

// Joins the runs of letters and digits with dashes: "Codex AGENTS.md" gives
// "imported-codex-agents-md.md". Labels that differ only in case or punctuation get the same name,
// and importMemory then refuses the second one.
QString CorvelModel::importedNoteName(const QString &label)
{
    const QString lowered = text::lower(label);
    QStringList runs;
    QString run;
    // Walks whole code points, because a letter outside the basic plane is two UTF-16 units and
    // neither half counts as a letter.
    for (const uint code : lowered.toUcs4()) {
        const bool wordy = QChar::isLetterOrNumber(char32_t(code));
        if (wordy) {
            run += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else if (!run.isEmpty()) {
            runs.append(run);
            run.clear();
        }
    }
    // The loop stores a run only when a separator follows it, so a label that ends in a letter or
    // digit still has its last run open here.
    if (!run.isEmpty())
        runs.append(run);
    return QStringLiteral("imported-") + runs.join(QLatin1Char('-')) + QStringLiteral(".md");
}

bool CorvelModel::importMemory(const QString &label, const QString &from, const MemoryImportDestination &into)
{
    // The source is read before the destination is touched, so a failed read changes no note.
    const auto body = readImportBody(label, from);
    if (!body)
        return false;

    if (!into.projectKey) {
        const QString name = importedNoteName(label);
        // A personal import never overwrites: importing the same label twice is refused until the
        // first note is deleted. A project import has no such check and adds another section each
        // time.
        if (files::exists(memoryPersonalRoot() + QLatin1Char('/') + name)) {
            setMemoryError(QStringLiteral("\u201C") + name
                           + QStringLiteral("\u201D already exists \u2014 delete it first to re-import."));
            return false;
        }
        return writePersonalMemory(name, QStringLiteral("> Imported from ") + from + QStringLiteral(" (") + label
                                             + QStringLiteral(").\n\n") + *body);
    }

    // Notes that exist but cannot be read are never replaced by the import
    // alone: the read has already said why, and the file stays as it is.
    const MemoryRead existing = projectMemoryNotesChecked(*into.projectKey);
    if (existing.failed)
        return false;
    // Missing notes count as empty, and the section then stands alone. Trimming the old text
    // leaves exactly one blank line between it and the new heading.
    const QString kept = text::trimmed(existing.text.value_or(QString()));
    const QString section = QStringLiteral("## Imported from ") + label + QStringLiteral("\n> Source: ") + from
        + QStringLiteral("\n\n") + *body;
    return setProjectMemoryNotes(kept.isEmpty() ? section : kept + QStringLiteral("\n\n") + section, *into.projectKey);
}

bool CorvelModel::importMemory(const QString &label, const QString &from)
{
    return importMemory(label, from, MemoryImportDestination::personal());
}

} // namespace corvel
