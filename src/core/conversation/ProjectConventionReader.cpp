/*
 * Collects a project's convention files and joins them under one header. block() builds on
 * files(), which reads the names in list order through one opened folder and drops a file it can't
 * use without stopping. Two limits apply in turn: bytes for each file, then characters for the
 * joined block.
 */
#include "core/conversation/ProjectConventionReader.h"

#include "core/conversation/BoundedFileRead.h"
#include "core/util/Text.h"

#include <QtCore/QStringConverter>

#include <optional>

namespace corvel::ProjectConventionReader {

namespace {

// Stateless makes a character cut off at the end an error instead of a remainder kept for a next
// call, so files() can tell a bad cut by the empty result.
std::optional<QString> conventionUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

const QString header = QStringLiteral(
        "[Corvel repo conventions \u2014 standing project instructions. Follow these unless the current turn "
        "overrides them.]\n");

const QStringList &names()
{
    static const QStringList list{ QStringLiteral("CORVEL.md"), QStringLiteral("AGENTS.md"), QStringLiteral("CLAUDE.md") };
    return list;
}

QList<ConventionFile> files(const QString &root)
{
    QList<ConventionFile> result;
    const BoundedFolder folder(root);
    if (!folder.isOpen())
        return result;
    for (const QString &name : names()) {
        const auto read = folder.read(name, largestFileBytes);
        if (!read)
            continue;
        std::optional<QString> text;
        // A UTF-8 character has at most four bytes, so a cut leaves at most three of them behind.
        // If a three-byte character starts at offset 65534, prefixes of 65536 and 65535 bytes fail
        // and 65534 decodes.
        if (read->overLimit) {
            // The longest prefix that ends on a whole character.
            for (qint64 keep = largestFileBytes; keep >= largestFileBytes - 3 && !text; --keep)
                text = conventionUtf8(read->bytes.left(qsizetype(keep)));
            if (!text)
                text = conventionUtf8(read->bytes.left(qsizetype(largestFileBytes - 4)));
        } else {
            text = conventionUtf8(read->bytes);
        }
        if (!text || text::trimmed(*text).isEmpty())
            continue;
        QString body = *text;
        if (read->overLimit)
            body += QStringLiteral("\n\u2026(file truncated)");
        result.append(ConventionFile{ name, body });
    }
    return result;
}

QString block(const QString &root)
{
    const QList<ConventionFile> found = files(root);
    if (found.isEmpty())
        return QString();
    QStringList sections;
    for (const ConventionFile &file : found)
        sections.append(QStringLiteral("## ") + file.name + QLatin1Char('\n') + file.body);
    const QString whole = header + sections.join(QStringLiteral("\n\n"));
    // The budget covers the header too, and the cut takes from the end, so the files last in
    // names() lose text first. The note comes on top of the budget.
    if (text::graphemeCount(whole) <= injectionBudget)
        return whole;
    return text::graphemePrefix(whole, injectionBudget)
        + QStringLiteral("\n\u2026(conventions truncated to %1 chars)").arg(injectionBudget);
}

} // namespace corvel::ProjectConventionReader
