/*
 * Checks how attached files are classed as image, text or not sent, first one file at a time and
 * then as a batch. The single reads cover size limits, broken text, folders, pipes and files that
 * yield less than they claim. The batch must answer in the order of its paths and stay within a
 * budget for encoded pictures. The last test carries the same attachments on into the outgoing
 * message, where the text, the names and the image parts have to agree with what was read.
 */
#include "model/ConversationTestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

namespace {

using ReadKind = AttachmentRead::Kind;

// One file to write and the result expected from reading it back.
struct AttachmentCase
{
    // The file's name on disk. Its suffix matters: "small.png" holds plain text and is still read
    // as image/png.
    const char *name;
    QByteArray content;
    ReadKind kind;
    // Compared for images alone; the other rows leave it empty.
    const char *mediaType;
};

// Files exactly at a limit are accepted and one byte more is refused, for images and text alike.
// The suffix is matched whatever its case, as photo.JPG shows.
TEST(AttachmentRead, EachFileIsReadAsImageTextOrNotSentAtItsLimits)
{
    TempDir dir;
    const QByteArray image(CorvelModel::largestImageBytes, '\x89');
    const QByteArray text(CorvelModel::largestTextBytes, 'a');
    // In bad.txt the byte C3 announces a two-byte character, but 28 cannot continue one, so the
    // file is not valid UTF-8 and is refused whole. Empty files are refused under either suffix.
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
        // An image has to come back byte for byte, with nothing decoded or re-encoded on the way.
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
    // The folder is named like a picture, so the suffix alone must not decide.
    QDir().mkpath(dir.file(QStringLiteral("folder.png")));
    EXPECT_EQ(CorvelModel::readAttachment(dir.file(QStringLiteral("folder.png"))).kind, ReadKind::notSent);
    EXPECT_EQ(CorvelModel::readAttachment(dir.file(QStringLiteral("missing.txt"))).kind, ReadKind::notSent);
    const QString fifo = dir.file(QStringLiteral("pipe.txt"));
    // Fatal on failure: without the pipe the next check would read a missing file and pass for the
    // wrong reason.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a pipe for reading normally blocks until someone opens it for writing, so the file's
    // type has to be found out without such an open.
    EXPECT_EQ(CorvelModel::readAttachment(fifo).kind, ReadKind::notSent) << "returns at once: no writer is waited for";
    EXPECT_EQ(CorvelModel::readAttachment(QStringLiteral("/dev/null")).kind, ReadKind::notSent);
}

TEST(AttachmentRead, AReadShorterThanTheFileIsNotSentRatherThanSentCut)
{
    // A kernel settings file claims a size of a whole page and yields a few
    // bytes: the same as a file truncated between its size and its read.
    const QString source = QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled");
    struct stat st {};
    // The file may be absent, for instance on a kernel built without this feature, and then there
    // is nothing to test.
    if (::stat(QFile::encodeName(source).constData(), &st) != 0 || st.st_size <= 0)
        GTEST_SKIP() << "no settings file that reads short";
    TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.txt"));
    // The link lends the settings file a .txt name inside the test's own folder.
    ASSERT_TRUE(QFile::link(source, path));
    EXPECT_EQ(CorvelModel::readAttachment(path).kind, ReadKind::notSent);
}

TEST(AttachmentRead, TheBatchKeepsTheOrderOffTheMainThread)
{
    TempDir dir;
    writeFile(dir.file(QStringLiteral("a.txt")), "alpha");
    writeFile(dir.file(QStringLiteral("b.png")), "png");
    // The missing path keeps its place as a not-sent entry, so results can be matched to paths by
    // index.
    const QList<AttachmentRead> reads = awaitFuture(CorvelModel::readAttachments(
            { dir.file(QStringLiteral("a.txt")), dir.file(QStringLiteral("missing")), dir.file(QStringLiteral("b.png")) },
            CorvelModel::imageBase64Budget));
    ASSERT_EQ(reads.size(), 3);
    EXPECT_EQ(reads[0], AttachmentRead::makeText(QStringLiteral("alpha")));
    EXPECT_EQ(reads[1], AttachmentRead::notSent());
    EXPECT_EQ(reads[2], AttachmentRead::makeImage("png", QStringLiteral("image/png")));
    // An empty batch still has to finish, or the wait would not end normally.
    EXPECT_TRUE(awaitFuture(CorvelModel::readAttachments({}, CorvelModel::imageBase64Budget)).isEmpty());
}

// Three pictures of 3,000,000 bytes: two fit the message, the third does
// not, and a later small one still does. The batch holds no bytes of the one
// that cannot go, so a hundred photos attached at once are not all in memory.
TEST(AttachmentRead, PicturesPastTheMessageLimitAreNotedAndNotHeld)
{
    ConversationFixture f;
    // Base64 turns 3 bytes into 4 characters, so a photo takes 4,000,000. Two make 8,000,000; a
    // third would make 12,000,000, past 10 MiB, which is 10,485,760.
    const QByteArray photo(3'000'000, '\x89');
    QList<QUrl> attached;
    QStringList paths;
    const std::pair<const char *, QByteArray> files[] = {
        { "one.png", photo }, { "two.jpg", photo }, { "three.png", photo }, { "tiny.gif", "GIF89a" }, { "notes.txt", "milk" },
    };
    for (const auto &[name, content] : files) {
        paths.append(f.data->file(QString::fromUtf8(name)));
        writeFile(paths.back(), content);
    }
    paths.append(f.data->file(u"folder"_qs));
    QDir().mkpath(paths.back());
    for (const QString &path : paths)
        attached.append(QUrl::fromLocalFile(path));

    const QList<AttachmentRead> reads = awaitFuture(CorvelModel::readAttachments(paths, CorvelModel::imageBase64Budget));
    ASSERT_EQ(reads.size(), 6);
    EXPECT_EQ(reads[0].data.size(), photo.size());
    EXPECT_EQ(reads[1].data.size(), photo.size());
    // Still an image, with its size but no bytes, so the message can say it was over the limit
    // instead of calling it unreadable.
    EXPECT_EQ(reads[2].kind, ReadKind::image);
    EXPECT_EQ(reads[2].imageBytes, photo.size());
    EXPECT_TRUE(reads[2].data.isEmpty()) << "a picture that cannot go was kept in memory";
    EXPECT_EQ(reads[3].data, QByteArray("GIF89a"));

    const auto dispatch = QCoro::waitFor(f.model->buildTurnDispatch(u"look"_qs, attached));
    // Attachments are mentioned in the order they were given, sent or not. Text files are placed
    // in the message itself.
    EXPECT_EQ(dispatch.text, u"look"
                             "\n\n[image attached: one.png]"
                             "\n\n[image attached: two.jpg]"
                             "\n\n[image three.png not sent \u2014 the attachments together exceed the 10 MiB message limit]"
                             "\n\n[image attached: tiny.gif]"
                             "\n\n--- Attached file notes.txt ---\nmilk"
                             "\n\n[attached folder \u2014 content not sent]"_qs);
    EXPECT_EQ(dispatch.attachmentNames,
              QStringList({ u"one.png"_qs, u"two.jpg"_qs, u"three.png"_qs, u"tiny.gif"_qs, u"notes.txt"_qs, u"folder"_qs }));
    // Parts hold just the pictures that are sent, so their indexes differ from those of the reads:
    // tiny.gif is reads[3] but parts[2].
    ASSERT_EQ(dispatch.parts.size(), 3);
    EXPECT_EQ(dispatch.parts[0].base64Data, QString::fromLatin1(photo.toBase64()));
    EXPECT_EQ(dispatch.parts[1].mediaType, u"image/jpeg"_qs);
    EXPECT_EQ(dispatch.parts[2].base64Data, QString::fromLatin1(QByteArray("GIF89a").toBase64()));
    EXPECT_EQ(dispatch.parts[2].mediaType, u"image/gif"_qs);
}

} // namespace
