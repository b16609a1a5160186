/*
 * These tests write convention files into temporary folders and check what the reader returns for
 * them, first as a list of files and then as one joined block of text. The first two work on the
 * list: where a long file is cut, and which entries are passed over. The last one works on the
 * block, which has a size budget of its own on top of the limit for a single file.
 */
#include "core/conversation/ProjectConventionReader.h"

#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvel;
using corvel::test::TempDir;
using corvel::test::writeFile;

namespace {

QStringList conventionNamesOf(const QList<ProjectConventionReader::ConventionFile> &files)
{
    QStringList names;
    for (const auto &f : files)
        names.append(f.name);
    return names;
}

} // namespace

TEST(ProjectConventionReader, FilesAreCutOnWholeCharactersAtTheByteLimit)
{
    const qint64 limit = ProjectConventionReader::largestFileBytes;
    struct Case
    {
        QByteArray content;
        QByteArray expectedBytes;
        bool truncated;
    };
    // "é" is two bytes; placed so that it straddles the limit.
    QByteArray straddling = QByteArray(limit - 1, 'a') + "\xC3\xA9" + "tail";
    // The third content is limit + 5 bytes long. A cut at exactly the limit would keep the first
    // byte of "é" alone, so the whole character goes and limit - 1 bytes stay. A file of exactly
    // the limit is not marked as truncated.
    const Case cases[] = {
        { QByteArray(limit, 'a'), QByteArray(limit, 'a'), false },
        { QByteArray(limit + 1, 'a'), QByteArray(limit, 'a'), true },
        { straddling, QByteArray(limit - 1, 'a'), true },
    };
    for (const Case &c : cases) {
        TempDir dir;
        writeFile(dir.file(QStringLiteral("CORVEL.md")), c.content);
        const auto files = ProjectConventionReader::files(dir.path());
        ASSERT_EQ(files.size(), 1);
        // The note comes on top of the limit; it takes no bytes away from the content.
        const QString expected = QString::fromUtf8(c.expectedBytes)
            + (c.truncated ? QStringLiteral("\n\u2026(file truncated)") : QString());
        EXPECT_EQ(files.first().body, expected);
    }
}

TEST(ProjectConventionReader, LinksFoldersBlankAndNonUtf8FilesAreSkipped)
{
    TempDir dir;
    writeFile(dir.file(QStringLiteral("inside.md")), "inside rules");
    // The target is relative to the link's own folder, so this link leads to a readable file. It
    // is skipped for being a link, not for being broken.
    ASSERT_EQ(::symlink("inside.md", QFile::encodeName(dir.file(QStringLiteral("CORVEL.md"))).constData()), 0);
    writeFile(dir.file(QStringLiteral("AGENTS.md")), "  be kind  \n");
    QDir(dir.path()).mkpath(QStringLiteral("CLAUDE.md"));
    auto files = ProjectConventionReader::files(dir.path());
    EXPECT_EQ(conventionNamesOf(files), QStringList{ QStringLiteral("AGENTS.md") });
    // The blanks around the text are still there: a file of nothing but blanks is skipped, but a
    // body that is kept is not trimmed.
    EXPECT_EQ(files.first().body, QStringLiteral("  be kind  \n"));

    TempDir other;
    writeFile(other.file(QStringLiteral("CORVEL.md")), "\n\n  \n");
    writeFile(other.file(QStringLiteral("AGENTS.md")), "\xFF\xFE bad");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. A reader
    // that opened it that way would hang instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(other.file(QStringLiteral("CLAUDE.md"))).constData(), 0600), 0);
    EXPECT_TRUE(ProjectConventionReader::files(other.path()).isEmpty());
    EXPECT_TRUE(ProjectConventionReader::block(other.path()).isEmpty());
    EXPECT_TRUE(ProjectConventionReader::files(other.file(QStringLiteral("missing"))).isEmpty());
}

TEST(ProjectConventionReader, BlockJoinsSectionsUnderTheHeaderAndKeepsItsBudget)
{
    TempDir dir;
    writeFile(dir.file(QStringLiteral("CORVEL.md")), "one");
    writeFile(dir.file(QStringLiteral("AGENTS.md")), "two");
    EXPECT_EQ(ProjectConventionReader::block(dir.path()),
              ProjectConventionReader::header + QStringLiteral("## CORVEL.md\none\n\n## AGENTS.md\ntwo"));

    // These 9000 characters outgrow the budget of 8000 by themselves, whatever the header and the
    // two short sections take.
    writeFile(dir.file(QStringLiteral("CLAUDE.md")), QByteArray(9000, 'z'));
    const QString block = ProjectConventionReader::block(dir.path());
    const QString note = QStringLiteral("\n\u2026(conventions truncated to 8000 chars)");
    ASSERT_TRUE(block.endsWith(note));
    // The header counts towards the 8000, the note does not.
    EXPECT_EQ(block.size() - note.size(), 8000);
}
