/*
 * Lists, reads, writes and deletes Markdown notes in a personal folder, and keeps one notes file
 * per project key below the store directory. A failed read, write or delete is worded into the
 * single memory error that the model holds, and the return value tells the caller about it.
 * Successful writes and removals clear that error, while successful reads leave it as it is. The
 * "Checked" readers keep a failed read apart from an absent note; the plain readers merge the two.
 */
#include "model/CorvelModel.h"

#include "core/util/Errors.h"
#include "core/util/Files.h"
#include "core/util/Text.h"
#include "model/VudavUserMessage.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvel {

namespace {

// Notes are UTF-8 text; anything else fails as a read.
QString decodeNoteText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy and the conversion runs when it becomes a QString, so hasError()
    // says something only after this line. A note that ends in the middle of a character is an
    // error too, because the decoder is stateless.
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        throw DecodingError(QStringLiteral("The file is not UTF-8 text."));
    return text;
}

QString quotedName(const QString &name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

} // namespace

void CorvelModel::reportMemoryFailure(const QString &prefix, const std::exception &error, const QString &suffix)
{
    // The final full stop goes because callers open a parenthesis in the prefix, as in "Could not
    // read project notes (", and the description stands inside it.
    setMemoryError(prefix + VudavUserMessage::withoutFinalFullStop(VudavUserMessage::describe(error)) + suffix);
}

QString CorvelModel::cliDataHome(const QProcessEnvironment &environment, const QString &homeDirectory)
{
    const QString configured = environment.value(QStringLiteral("XDG_DATA_HOME"));
    // An empty variable counts as unset. With home /home/u the result is then
    // /home/u/.local/share.
    if (!configured.isEmpty())
        return configured;
    return homeDirectory + QStringLiteral("/.local/share");
}

QString CorvelModel::memoryPersonalRoot() const
{
    // An override is the complete folder: nothing is appended to it.
    if (const auto &overridden = memoryPersonalRootOverrideBox())
        return *overridden;
    return cliDataHome(QProcessEnvironment::systemEnvironment(), QDir::homePath())
        + QStringLiteral("/muse/memory/personal");
}

// Accepts a plain file name in one folder: "a.md" passes, while "a.MD", "x/a.md" and ".a.md" do
// not. Every method that takes a personal note's name tests it here before building a path.
bool CorvelModel::isValidMemoryName(const QString &name)
{
    // The system reads a path only up to a NUL: the rest of such a name
    // would be lost and another note written or removed in its place.
    return name.endsWith(QLatin1String(".md")) && name.size() > 3 && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.startsWith(QLatin1Char('.')) && !name.contains(QChar(0));
}

QList<MemoryEntry> CorvelModel::listPersonalMemory() const
{
    const QDir folder(memoryPersonalRoot());
    QList<MemoryEntry> entries;
    for (const QFileInfo &info : folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString name = info.fileName();
        if (name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".md")))
            continue;
        MemoryEntry entry;
        entry.name = name;
        // A folder or other non-file whose name ends in .md stays in the list, with size 0.
        entry.size = info.isFile() ? info.size() : 0;
        if (const QDateTime modified = info.lastModified(); modified.isValid())
            entry.modified = Date::fromQDateTime(modified);
        entries.append(entry);
    }
    // Compares UTF-8 bytes, so the order does not depend on the locale: "B.md" comes before
    // "a.md". Names that are equal after normalisation keep the order in which the folder gave
    // them.
    std::stable_sort(entries.begin(), entries.end(), [](const MemoryEntry &a, const MemoryEntry &b) {
        return text::nfc(a.name).toUtf8() < text::nfc(b.name).toUtf8();
    });
    return entries;
}

MemoryRead CorvelModel::readPersonalMemoryChecked(const QString &name)
{
    if (!isValidMemoryName(name)) {
        setMemoryError(QStringLiteral("Refused memory name ") + quotedName(name)
                       + QStringLiteral(" \u2014 use a plain .md file name."));
        return { std::nullopt, true };
    }
    const QString path = memoryPersonalRoot() + QLatin1Char('/') + name;
    // An absent note is no failure: nothing is reported and the result holds no text.
    if (!files::exists(path))
        return {};
    try {
        return { decodeNoteText(files::readFile(path)), false };
    } catch (const std::exception &error) {
        reportMemoryFailure(QStringLiteral("Could not read memory ") + quotedName(name) + QStringLiteral(" ("), error);
        return { std::nullopt, true };
    }
}

std::optional<QString> CorvelModel::readPersonalMemory(const QString &name)
{
    // Drops the failure flag, so an absent note and a failed read look alike to the caller.
    return readPersonalMemoryChecked(name).text;
}

bool CorvelModel::writePersonalMemory(const QString &name, const QString &content)
{
    if (!isValidMemoryName(name)) {
        setMemoryError(QStringLiteral("Refused memory name ") + quotedName(name)
                       + QStringLiteral(" \u2014 use a plain .md file name."));
        return false;
    }
    const QString root = memoryPersonalRoot();
    try {
        // The folder may not exist before the first note. Creating it inside the try block lets
        // its failure be reported like that of the write.
        files::makeDirectories(root);
        files::writeAtomically(root + QLatin1Char('/') + name, content.toUtf8());
    } catch (const std::exception &error) {
        reportMemoryFailure(QStringLiteral("Could not write memory ") + quotedName(name) + QStringLiteral(" ("), error);
        return false;
    }
    setMemoryError(std::nullopt);
    return true;
}

bool CorvelModel::deletePersonalMemory(const QString &name)
{
    if (!isValidMemoryName(name)) {
        setMemoryError(QStringLiteral("Refused memory name ") + quotedName(name)
                       + QStringLiteral(" \u2014 use a plain .md file name."));
        return false;
    }
    const QString path = memoryPersonalRoot() + QLatin1Char('/') + name;
    // Removing an absent note succeeds at once and leaves the memory error untouched.
    if (!files::exists(path))
        return true;
    // The encoded name is a temporary that lives until the end of this full expression, long
    // enough for the call; a stored constData() pointer would dangle.
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        reportMemoryFailure(QStringLiteral("Could not delete memory ") + quotedName(name) + QStringLiteral(" ("),
                            PosixError(errno, QStringLiteral("unlink")));
        return false;
    }
    setMemoryError(std::nullopt);
    return true;
}

std::optional<QString> CorvelModel::memoryProjectFile(const QString &projectKey) const
{
    const auto &directory = storeDirectory();
    // Project notes exist only with a store directory. With /s and the key k1 the file is
    // /s/memory/k1.md.
    if (!directory)
        return std::nullopt;
    return *directory + QStringLiteral("/memory/") + projectKey + QStringLiteral(".md");
}

MemoryRead CorvelModel::projectMemoryNotesChecked(const QString &projectKey)
{
    const auto path = memoryProjectFile(projectKey);
    // A missing store directory reads like missing notes and reports nothing;
    // setProjectMemoryNotes is the one that reports it.
    if (!path || !files::exists(*path))
        return {};
    try {
        return { decodeNoteText(files::readFile(*path)), false };
    } catch (const std::exception &error) {
        reportMemoryFailure(QStringLiteral("Could not read project notes ("), error);
        return { std::nullopt, true };
    }
}

QString CorvelModel::projectMemoryNotes(const QString &projectKey)
{
    // Absent notes, empty notes and a failed read all become an empty string. A caller that saves
    // the text back needs the checked variant, or a failed read could end in existing notes being
    // overwritten with nothing.
    return projectMemoryNotesChecked(projectKey).text.value_or(QString());
}

bool CorvelModel::setProjectMemoryNotes(const QString &notes, const QString &projectKey)
{
    const auto path = memoryProjectFile(projectKey);
    if (!path) {
        setMemoryError(QStringLiteral("No store directory \u2014 project notes cannot persist."));
        return false;
    }
    try {
        // Creates the memory folder that holds the file, since the store directory may not have
        // one yet.
        files::makeDirectories(QFileInfo(*path).path());
        files::writeAtomically(*path, notes.toUtf8());
    } catch (const std::exception &error) {
        reportMemoryFailure(QStringLiteral("Could not write project notes ("), error);
        return false;
    }
    setMemoryError(std::nullopt);
    return true;
}

} // namespace corvel
