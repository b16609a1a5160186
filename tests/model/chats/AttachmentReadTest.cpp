#include "model/ModelTestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using ReadKind = AttachmentRead::Kind;

struct AttachmentCase
{
    const char *name;
    QByteArray content;
    ReadKind kind;
    const char *mediaType;
};

TEST(AttachmentRead, EachFileIsReadAsImageTextOrNotSentAtItsLimits)
{
    TempDir dir;
    const QByteArray image(CorvelModel::largestImageBytes, '\x89');
    const QByteArray text(CorvelModel::largestTextBytes, 'a');
    const std::vector<AttachmentCase> cases = {
        { "photo.JPG", QByteArray(1'000'000, '\xff'), ReadKind::image, "image/jpeg" },
        { "diagram.webp", image, ReadKind::image, "image/webp" },
        { "diagram-big.webp", image + 'x', ReadKind::notSent, "" },
        { "notes.md", text, ReadKind::text, "" },
        { "notes-big.md", text + 'a', ReadKind::notSent, "" },
        { "small.png", QByteArray("just text"), ReadKind::image, "image/png" },
        { "anim.gif", QByteArray("GIF89a"), ReadKind::image, "image/gif" },
        { "bad.txt", QByteArray("ok \xc3\x28 broken"), ReadKind::notSent, "" },
        { "empty.txt", QByteArray(), ReadKind::notSent, "" },
        { "empty.png", QByteArray(), ReadKind::notSent, "" },
        { "unicode.txt", QByteArray("caf\xc3\xa9 \xf0\x9f\x98\x80"), ReadKind::text, "" },
    };
    for (const AttachmentCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QString::fromUtf8(c.name));
        writeFile(path, c.content);
        const AttachmentRead read = CorvelModel::readAttachment(path);
        EXPECT_EQ(read.kind, c.kind);
        if (c.kind == ReadKind::image) {
            EXPECT_EQ(read.mediaType, QString::fromUtf8(c.mediaType));
            EXPECT_EQ(read.data, c.content);
        }
        if (c.kind == ReadKind::text) {
            EXPECT_EQ(read.text, QString::fromUtf8(c.content));
        }
    }
}

TEST(AttachmentRead, FoldersMissingFilesAndSpecialFilesAreNotSent)
{
    TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("folder.png")));
    EXPECT_EQ(CorvelModel::readAttachment(dir.file(QStringLiteral("folder.png"))).kind, ReadKind::notSent);
    EXPECT_EQ(CorvelModel::readAttachment(dir.file(QStringLiteral("missing.txt"))).kind, ReadKind::notSent);
    const QString fifo = dir.file(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(CorvelModel::readAttachment(fifo).kind, ReadKind::notSent) << "returns at once: no writer is waited for";
    EXPECT_EQ(CorvelModel::readAttachment(QStringLiteral("/dev/null")).kind, ReadKind::notSent);
}

TEST(AttachmentRead, AReadShorterThanTheFileIsNotSentRatherThanSentCut)
{
    // A kernel settings file claims a size of a whole page and yields a few
    // bytes: the same as a file truncated between its size and its read.
    const QString source = QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled");
    struct stat st {};
    if (::stat(QFile::encodeName(source).constData(), &st) != 0 || st.st_size <= 0)
        GTEST_SKIP() << "no settings file that reads short";
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.txt"));
    ASSERT_TRUE(QFile::link(source, path));
    EXPECT_EQ(CorvelModel::readAttachment(path).kind, ReadKind::notSent);
}

TEST(AttachmentRead, TheBatchKeepsTheOrderOffTheMainThread)
{
    TempDir dir;
    writeFile(dir.file(QStringLiteral("a.txt")), "alpha");
    writeFile(dir.file(QStringLiteral("b.png")), "png");
    const QList<AttachmentRead> reads = awaitFuture(CorvelModel::readAttachments(
            { dir.file(QStringLiteral("a.txt")), dir.file(QStringLiteral("missing")), dir.file(QStringLiteral("b.png")) }));
    ASSERT_EQ(reads.size(), 3);
    EXPECT_EQ(reads[0], AttachmentRead::makeText(QStringLiteral("alpha")));
    EXPECT_EQ(reads[1], AttachmentRead::notSent());
    EXPECT_EQ(reads[2], AttachmentRead::makeImage("png", QStringLiteral("image/png")));
    EXPECT_TRUE(awaitFuture(CorvelModel::readAttachments({})).isEmpty());
}

} // namespace
