/*
 * Finds skill folders that other tools keep under the home directory and turns a chosen one into a
 * staged copy with a rewritten SKILL.md. scan lists the folders of one tool; stage takes one of
 * those entries, converts its text and copies the remaining files into a fresh temporary folder.
 * Conversion reads the front matter leniently, writes the recognised keys in a fixed form and
 * moves the others into the body. The source folder is only read, and a refusal is thrown as
 * ForeignSkillError.
 */
#include "core/skills/ForeignSkillImport.h"

#include "core/skills/SkillImport.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "core/util/Uuid.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvel {

namespace {

// Covers the tab and the Unicode space separators, such as the no-break space, but no line end;
// those are handled by isForeignLineEnd.
bool isForeignBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimForeignBlanks(const QString &s)
{
    qsizetype b = 0, e = s.size();
    // In a string of blanks alone, b runs up to e, the second loop stops at once and the result is
    // empty.
    while (b < e && isForeignBlank(s[b]))
        ++b;
    while (e > b && isForeignBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Line feed, vertical tab, form feed, carriage return, next line, and the Unicode line and
// paragraph separators.
bool isForeignLineEnd(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QString trimForeignLineEnds(const QString &s)
{
    QList<uint> u = s.toUcs4();
    qsizetype b = 0, e = u.size();
    while (b < e && isForeignLineEnd(u[b]))
        ++b;
    while (e > b && isForeignLineEnd(u[e - 1]))
        --e;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(u.constData() + b), e - b);
}

// Gives nullopt both for a failed read and for bytes that are not valid UTF-8. The callers differ:
// stage refuses such a skill, while scan still lists it, with an empty description.
std::optional<QString> readForeignText(const QString &path)
{
    try {
        const QByteArray bytes = files::readFile(path);
        // Asked of the decoder, not of the text encoded again: that drops a
        // leading byte-order mark, and the file would pass for unreadable.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = utf8.decode(bytes);
        if (utf8.hasError())
            return std::nullopt;
        return text;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Serves as a sort key in scan, where the same name in composed and decomposed form must compare
// equal; the names themselves stay as found on disk.
QString foreignNfc(const QString &s)
{
    return s.normalized(QString::NormalizationForm_C);
}

// One file to copy: path is the source, relative its place below the staged folder.
struct ForeignItem
{
    QString relative;
    QString path;
};

// Collects the files below folder, depth first, without writing anything. items and total are
// passed through the recursion, so both limits hold for the whole tree and not for each folder.
// skillName is used only for the TooLarge error.
void walkForeignFolder(const QString &root, const QString &folder, const QString &skillName, QList<ForeignItem> &items, qint64 &total)
{
    QDir dir(folder);
    // A folder that cannot be listed reads as empty: its files would be left
    // out of the copy without a word.
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        throw ForeignSkillError(ForeignSkillError::Kind::Unreadable, folder);
    ::closedir(listing);
    // System makes Qt list dangling links and special files too, so that they reach the checks
    // below instead of being left out silently.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        // Comes before the link check, so a hidden link is skipped and does not refuse the skill.
        if (name.startsWith(u'.'))
            continue;
        const QString path = folder + u'/' + name;
        struct stat st{};
        // lstat describes the link itself. With stat, a link to a folder would look like a folder
        // and the walk would leave the skill through it.
        const bool statted = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
        if (statted && S_ISLNK(st.st_mode))
            throw ForeignSkillError(ForeignSkillError::Kind::ContainsSymlink, path);
        if (statted && S_ISDIR(st.st_mode)) {
            walkForeignFolder(root, path, skillName, items, total);
            continue;
        }
        if (!path.startsWith(root + u'/'))
            continue;
        // The extra one skips the slash: root "/h/s" and path "/h/s/a/b.txt" give "a/b.txt".
        const QString relative = path.mid(root.size() + 1);
        // stage writes the converted text under this name. Only the top one is left out;
        // "sub/SKILL.md" is copied like any other file.
        if (relative == QStringLiteral("SKILL.md"))
            continue;
        // An entry that cannot be examined counts as zero bytes and stays in the list, which
        // leaves it to copyForeignFile to open it or throw.
        const qint64 size = statted ? qint64(st.st_size) : 0;
        // Checked before adding, so a tree of exactly the permitted size or file count passes. The
        // top SKILL.md counts towards neither.
        if (total + size > SkillImport::maxSkillBytes || items.size() >= SkillImport::maxFiles)
            throw ForeignSkillError(ForeignSkillError::Kind::TooLarge, skillName);
        total += size;
        items.append({ relative, path });
    }
}

// Copies one file without following a link put in its place since the walk.
void copyForeignFile(const QString &from, const QString &to)
{
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a named pipe; the fstat
    // below then refuses whatever is not a regular file. Checking the open descriptor, not the
    // path, means the file checked is the file read.
    const int fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw PosixError(errno, QStringLiteral("open %1").arg(from));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw PosixError(EINVAL, QStringLiteral("copy %1").arg(from));
    }
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            throw PosixError(e, QStringLiteral("read %1").arg(from));
        }
        if (n == 0)
            break;
        bytes.append(chunk, n);
        // The walk's sizes may be out of date by now; this bounds the memory used for a file that
        // has grown since.
        if (bytes.size() > SkillImport::maxSkillBytes)
            break;
    }
    ::close(fd);
    // A script stays executable and a private file private; the umask has
    // its say, as in a copy. The import reads the copy back.
    files::writeAtomically(to, bytes, { .mode = unsigned(st.st_mode & 0777) | 0400u });
}

} // namespace

// This order is also the order of scanAll's groups and the set that skillSourceToolFromRawValue
// searches; a tool left out here is neither scanned nor recognised.
QList<SkillSourceTool> allSkillSourceTools()
{
    return { SkillSourceTool::ClaudeCode, SkillSourceTool::Antigravity, SkillSourceTool::Codex };
}

QString skillSourceToolRawValue(SkillSourceTool tool)
{
    switch (tool) {
    case SkillSourceTool::ClaudeCode: return QStringLiteral("claudeCode");
    case SkillSourceTool::Antigravity: return QStringLiteral("antigravity");
    case SkillSourceTool::Codex: return QStringLiteral("codex");
    }
    return {};
}

// Compares exactly, case included: "codex" is found, "Codex" gives nullopt.
std::optional<SkillSourceTool> skillSourceToolFromRawValue(const QString &raw)
{
    for (SkillSourceTool t : allSkillSourceTools())
        if (skillSourceToolRawValue(t) == raw)
            return t;
    return std::nullopt;
}

QString skillSourceToolTitle(SkillSourceTool tool)
{
    switch (tool) {
    case SkillSourceTool::ClaudeCode: return QStringLiteral("Claude Code");
    case SkillSourceTool::Antigravity: return QStringLiteral("Antigravity");
    case SkillSourceTool::Codex: return QStringLiteral("Codex");
    }
    return {};
}

// Text for display that repeats the folders of skillSourceToolRoots by hand; a change to one needs
// the same change in the other.
QString skillSourceToolSearchDescription(SkillSourceTool tool)
{
    switch (tool) {
    case SkillSourceTool::ClaudeCode: return QStringLiteral("~/.claude/skills");
    case SkillSourceTool::Antigravity: return QStringLiteral("~/.gemini/skills and ~/.gemini/antigravity/skills");
    case SkillSourceTool::Codex: return QStringLiteral("~/.codex/skills");
    }
    return {};
}

// The order matters where a tool has two roots: scan keeps the first folder of a given name, so
// the earlier root hides a namesake in the later one.
QStringList skillSourceToolRoots(SkillSourceTool tool, const QString &home)
{
    switch (tool) {
    case SkillSourceTool::ClaudeCode: return { files::joinPath(home, QStringLiteral(".claude/skills")) };
    case SkillSourceTool::Antigravity:
        return { files::joinPath(home, QStringLiteral(".gemini/skills")), files::joinPath(home, QStringLiteral(".gemini/antigravity/skills")) };
    case SkillSourceTool::Codex: return { files::joinPath(home, QStringLiteral(".codex/skills")) };
    }
    return {};
}

namespace {
// What x holds depends on the kind: a path for Unreadable and ContainsSymlink, the skill's name
// for the others.
QString foreignErrorDescription(ForeignSkillError::Kind kind, const QString &x)
{
    using K = ForeignSkillError::Kind;
    switch (kind) {
    case K::NoSkillFile: return QStringLiteral("\u201C%1\u201D has no SKILL.md").arg(x);
    case K::Unreadable: return QStringLiteral("could not read %1").arg(x);
    case K::TooLarge: return QStringLiteral("\u201C%1\u201D is larger than Corvel imports").arg(x);
    case K::ContainsSymlink: return QStringLiteral("%1 is a symbolic link \u2014 refused, never followed").arg(x);
    case K::NoUsableName: return QStringLiteral("\u201C%1\u201D has no name Muse can use").arg(x);
    }
    return {};
}
} // namespace

// The base class is initialised before the members, so the description is built from text before
// m_text takes it over.
ForeignSkillError::ForeignSkillError(Kind kind, QString text)
    : Error(foreignErrorDescription(kind, text)), m_kind(kind), m_text(std::move(text))
{
}

namespace ForeignSkillImport {

// Keys that looseFrontmatter puts into values instead of extra. convert writes name and
// description itself and the rest from its own list, so a key added only here would vanish from
// the converted file.
QStringList canonicalKeys()
{
    return { QStringLiteral("name"), QStringLiteral("description"), QStringLiteral("version"),
             QStringLiteral("author"), QStringLiteral("license"), QStringLiteral("allowed-tools") };
}

// Reads simple "key: value" lines between two "---" lines without rejecting what it does not
// understand: such keys go to extra as raw lines. Without an opening or a closing fence the result
// has no values and the whole text as its body.
LooseFrontmatter looseFrontmatter(const QString &text)
{
    const QStringList lines = text.split(u'\n');
    LooseFrontmatter none{ {}, {}, text };
    if (trimForeignBlanks(lines.first()) != QStringLiteral("---"))
        return none;
    const QStringList canonical = canonicalKeys();
    LooseFrontmatter result;
    QString current;
    // Set while the last key went to extra, so that its continuation lines follow it there. For
    // example "allowed-tools:" with nothing after the colon goes to extra, and so does a "- Read"
    // below it.
    bool extraFlag = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const QString trimmed = trimForeignBlanks(line);
        if (trimmed == QStringLiteral("---")) {
            result.body = lines.mid(i + 1).join(u'\n');
            return result;
        }
        if (trimmed.isEmpty())
            continue;
        // An indented line or a list item continues the key above: "description: Draws" followed
        // by "  charts" becomes "Draws charts".
        if (line.startsWith(u' ') || line.startsWith(u'\t') || trimmed.startsWith(QStringLiteral("- "))) {
            if (!current.isEmpty())
                result.values[current] = result.values.value(current) + u' ' + trimmed;
            else if (extraFlag)
                result.extra << line;
            continue;
        }
        // Only the first colon separates, so "description: Use: daily" keeps the value "Use:
        // daily".
        const qsizetype colon = trimmed.indexOf(u':');
        if (colon < 0) {
            result.extra << line;
            current.clear();
            continue;
        }
        const QString key = trimForeignBlanks(trimmed.left(colon));
        const QString value = trimForeignBlanks(trimmed.mid(colon + 1));
        // The first of two equal keys wins; the second is kept in extra instead of overwriting it.
        // Key names are matched with their case.
        if (value.isEmpty() || !canonical.contains(key) || result.values.contains(key)) {
            result.extra << line;
            current.clear();
            extraFlag = true;
            continue;
        }
        result.values.insert(key, value);
        current = key;
        extraFlag = false;
    }
    // The closing fence never came, so what was collected is dropped and the text counts as body
    // only.
    return none;
}

// Tests whole code points, so a character stored as a surrogate pair is judged as one. Tabs and
// line feeds stay whatever the import's check says of them, since the body needs them.
QString stripUnsafe(const QString &text)
{
    QList<uint> kept;
    for (char32_t s : text.toUcs4())
        if (s == u'\t' || s == u'\n' || !SkillImport::hasDisallowedCharacter(s))
            kept << s;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(kept.constData()), kept.size());
}

// Removes one pair of outer quotes, joins the non-empty lines with single spaces and turns double
// quotes into single ones: "Draw "big" charts" in outer quotes becomes Draw 'big' charts.
// foreignFrontmatterValue relies on the result having no double quote and no line break.
QString oneLine(const QString &text)
{
    QString s = text.trimmed();
    // The size check keeps a lone quote character from counting as both ends of a pair.
    if (s.size() >= 2 && ((s.startsWith(u'"') && s.endsWith(u'"')) || (s.startsWith(u'\'') && s.endsWith(u'\''))))
        s = s.mid(1, s.size() - 2);
    QStringList pieces;
    QList<uint> piece;
    auto flush = [&] {
        const QString p = trimForeignBlanks(QString::fromUcs4(reinterpret_cast<const char32_t *>(piece.constData()), piece.size()));
        if (!p.isEmpty())
            pieces << p;
        piece.clear();
    };
    for (char32_t c : s.toUcs4()) {
        if (isForeignLineEnd(c))
            flush();
        else
            piece << c;
    }
    // The last line has no line end after it to trigger the flush.
    flush();
    QString joined = pieces.join(u' ');
    joined.replace(u'"', u'\'');
    return stripUnsafe(joined);
}

// Builds a name of lower-case ASCII letters, digits and single hyphens: "Data_Viz 2.0" gives
// "data-viz-2-0". Other letters are dropped without ending the word, so "Café Tools" with a
// composed é gives "caf-tools". Text with no ASCII letter or digit gives nullopt.
std::optional<QString> slugName(const QString &text)
{
    QStringList words;
    QString word;
    for (char32_t c : text.toLower().toUcs4()) {
        if (QChar::isLetterOrNumber(c)) {
            if (c < 0x80)
                word += QChar(char16_t(c));
        } else {
            if (!word.isEmpty())
                words << word;
            word.clear();
        }
    }
    if (!word.isEmpty())
        words << word;
    // The cut can fall just after a hyphen: a 63-letter word followed by another leaves 63 letters
    // and "-", and the loop below removes that hyphen.
    QString slug = words.join(u'-').left(64);
    while (slug.startsWith(u'-'))
        slug.remove(0, 1);
    while (slug.endsWith(u'-'))
        slug.chop(1);
    if (slug.isEmpty())
        return std::nullopt;
    return slug;
}

// convert writes this without foreignFrontmatterValue; it holds no hash or quote as long as name
// is a slug.
QString fallbackDescription(const QString &name, SkillSourceTool tool)
{
    return QStringLiteral("Imported from ") + skillSourceToolTitle(tool) + QStringLiteral("; ") + name
         + QStringLiteral(" carried no description \u2014 edit this revision to say what it is for.");
}

namespace {
// A one-line value as the strict reader will read it back. Where it would
// not (a hash after a blank, a leading hash, outer quotes), the value goes
// in double quotes, which the reader removes and inside which nothing is a
// comment; a one-line value holds no double quote that could end them.
QString foreignFrontmatterValue(const QString &value)
{
    // Asks the import's own parser rather than copying its rules, so the quoting follows that
    // parser if it changes.
    const SkillFrontmatter back = SkillImport::parseFrontmatter(QStringLiteral("---\nv: ") + value + QStringLiteral("\n---\n"));
    if (back.fields.value(QStringLiteral("v")) == value)
        return value;
    return u'"' + value + u'"';
}
} // namespace

// Builds the new SKILL.md: strict front matter, a line naming the source, the unrecognised keys as
// a section, then the cleaned body. Gives nullopt when neither the declared name nor the folder
// name yields a slug.
std::optional<QString> convert(const QString &text, SkillSourceTool tool, const QString &folderName, const QString &sourcePath)
{
    const LooseFrontmatter fm = looseFrontmatter(text);
    // A declared name is tried first; one without usable characters falls back to the folder name
    // below.
    std::optional<QString> name = slugName(fm.values.contains(QStringLiteral("name")) ? fm.values.value(QStringLiteral("name")) : folderName);
    if (!name)
        name = slugName(folderName);
    if (!name)
        return std::nullopt;
    const QString title = skillSourceToolTitle(tool);
    QStringList lines;
    lines << QStringLiteral("---") << QStringLiteral("name: ") + *name;
    const QString description = oneLine(fm.values.value(QStringLiteral("description")));
    lines << QStringLiteral("description: ") + (description.isEmpty() ? fallbackDescription(*name, tool) : foreignFrontmatterValue(description));
    for (const char *key : { "version", "author", "license", "allowed-tools" }) {
        const QString k = QString::fromLatin1(key);
        if (!fm.values.contains(k))
            continue;
        const QString v = oneLine(fm.values.value(k));
        // A value can be empty only after cleaning: version: "" holds two quotes when read and
        // nothing after oneLine, so the key is left out.
        if (!v.isEmpty())
            lines << k + QStringLiteral(": ") + foreignFrontmatterValue(v);
    }
    lines << QStringLiteral("---") << QString();
    lines << QStringLiteral("> Imported into Corvel from ") + title + QStringLiteral(" (") + sourcePath + QStringLiteral(").");
    if (!fm.extra.isEmpty()) {
        lines << QString() << QStringLiteral("## Source metadata") << QString();
        lines << QStringLiteral("Kept verbatim from ") + title + QStringLiteral("'s own front matter. ")
                     + QStringLiteral("Muse does not read these keys; they are here so nothing ") + QStringLiteral("was lost in the conversion.");
        lines << QString() << QStringLiteral("```yaml");
        for (const QString &e : fm.extra)
            lines << stripUnsafe(e);
        lines << QStringLiteral("```");
    }
    // Trimming the body's outer line ends leaves one blank line before it, and the empty last
    // element makes the joined text end in a line feed.
    lines << QString() << trimForeignLineEnds(stripUnsafe(fm.body)) << QString();
    return lines.join(u'\n');
}

// Lists a tool's skills by folder name, without judging whether they can be imported; stage does
// that. A root that does not exist contributes nothing.
QList<ForeignSkill> scan(SkillSourceTool tool, const QString &homeDirectory)
{
    QList<ForeignSkill> found;
    QStringList seen;
    for (const QString &root : skillSourceToolRoots(tool, homeDirectory)) {
        const QStringList entries = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
        for (const QString &entry : entries) {
            if (entry.startsWith(u'.'))
                continue;
            const QString folder = root + u'/' + entry;
            const QString skillFile = folder + QStringLiteral("/SKILL.md");
            if (!QFileInfo::exists(skillFile) || seen.contains(entry))
                continue;
            // Recorded only once a SKILL.md was found, so a folder without one does not hide a
            // namesake in the next root.
            seen << entry;
            const QString text = readForeignText(skillFile).value_or(QString());
            found.append({ tool, entry, oneLine(looseFrontmatter(text).values.value(QStringLiteral("description"))), folder });
        }
    }
    // Orders by code point, not by locale: "Zeta" comes before "alpha". Names equal after
    // normalization keep the order in which they were found.
    std::stable_sort(found.begin(), found.end(), [](const ForeignSkill &a, const ForeignSkill &b) {
        const QList<uint> ua = foreignNfc(a.name).toUcs4(), ub = foreignNfc(b.name).toUcs4();
        return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
    });
    return found;
}

// Keeps an entry for each tool, with an empty list where nothing was found.
QList<std::pair<SkillSourceTool, QList<ForeignSkill>>> scanAll(const QString &homeDirectory)
{
    QList<std::pair<SkillSourceTool, QList<ForeignSkill>>> all;
    for (SkillSourceTool t : allSkillSourceTools())
        all.append({ t, scan(t, homeDirectory) });
    return all;
}

// Returns the staged skill folder, which lies inside a staging root of its own. After success
// nothing here removes that root, so the cleanup falls to the caller. The text is read and
// converted before any folder is made, so a refusal up to that point leaves nothing on disk.
QString stage(const ForeignSkill &skill)
{
    const auto text = readForeignText(skill.path + QStringLiteral("/SKILL.md"));
    if (!text)
        throw ForeignSkillError(ForeignSkillError::Kind::NoSkillFile, skill.name);
    const auto converted = convert(*text, skill.tool, skill.name, skill.path);
    if (!converted)
        throw ForeignSkillError(ForeignSkillError::Kind::NoUsableName, skill.name);
    // Here the folder name comes first, the reverse of convert: a folder "charts" declaring "Chart
    // Maker" is staged as "charts" while its SKILL.md says chart-maker.
    std::optional<QString> folderName = slugName(skill.name);
    if (!folderName)
        folderName = slugName(looseFrontmatter(*text).values.value(QStringLiteral("name")));
    if (!folderName)
        throw ForeignSkillError(ForeignSkillError::Kind::NoUsableName, skill.name);
    const QString stagingRoot = files::joinPath(PrivateTemp::base(), QStringLiteral("corvel-foreign-") + Uuid::create().text());
    const QString staged = files::joinPath(stagingRoot, *folderName);
    files::makeDirectories(staged);
    // A refused or failed copy has no caller to remove it: take it away here.
    try {
        QList<ForeignItem> items;
        qint64 total = 0;
        // The walk finishes before the first file is written, so a link or an excess of size is
        // refused before anything is copied.
        walkForeignFolder(skill.path, skill.path, skill.name, items, total);
        files::writeAtomically(files::joinPath(staged, QStringLiteral("SKILL.md")), converted->toUtf8());
        for (const ForeignItem &item : items)
            copyForeignFile(item.path, files::joinPath(staged, item.relative));
    } catch (...) {
        // Removes the root and not just staged, which would leave the empty parent behind; the
        // original exception then goes on to the caller.
        files::removeAll(stagingRoot);
        throw;
    }
    return staged;
}

} // namespace ForeignSkillImport

} // namespace corvel
