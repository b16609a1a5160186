#include "support/TestSupport.h"

#include "ui/review/QuickLookPreviewModel.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvel;
using namespace corvel::test;

// What the window's own sheet makes of a file. A pipe stands for anything a
// project can hold that is not a plain file: opened as a file it would hold
// the window until something wrote to it.
TEST(QuickLookPreview, ReadsOnlyRegularFilesAndShowsTextOrAnImage)
{
    TempDir dir;
    writeFile(dir.file(u"notes.md"_qs), "# notes\nline, é\n");
    writeFile(dir.file(u"empty.txt"_qs), "");
    writeFile(dir.file(u"blob.bin"_qs), QByteArray("ab\0cd", 5));
    writeFile(dir.file(u"latin.txt"_qs), "caf\xe9\n");
    QImage picture(8, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.file(u"logo.png"_qs)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(u"pipe"_qs)).constData(), 0600), 0);
    QDir().mkpath(dir.file(u"folder"_qs));

    struct Case { QString name; QString kind; QString text; QString note; };
    const std::vector<Case> cases = {
        { u"notes.md"_qs, u"text"_qs, u"# notes\nline, é\n"_qs, {} },
        { u"empty.txt"_qs, u"none"_qs, {}, u"The file is empty."_qs },
        { u"blob.bin"_qs, u"none"_qs, {}, u"No preview for this kind of file."_qs },
        { u"latin.txt"_qs, u"none"_qs, {}, u"No preview for this kind of file."_qs },
        { u"logo.png"_qs, u"image"_qs, {}, {} },
        { u"pipe"_qs, u"none"_qs, {}, u"Only regular files can be previewed."_qs },
        { u"folder"_qs, u"none"_qs, {}, u"Only regular files can be previewed."_qs },
        { u"gone.txt"_qs, u"none"_qs, {}, u"The file could not be read."_qs },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QuickLookPreviewModel preview;
        preview.setPath(dir.file(c.name));
        EXPECT_EQ(preview.title(), c.name);
        EXPECT_EQ(preview.kind(), c.kind);
        EXPECT_EQ(preview.text(), c.text);
        EXPECT_EQ(preview.note(), c.note);
        EXPECT_EQ(preview.imageSource(), c.kind == u"image"_qs ? QUrl::fromLocalFile(dir.file(c.name)) : QUrl());
        // The sheet shows a picture no larger than this.
        EXPECT_EQ(preview.imageSize(), c.kind == u"image"_qs ? QSize(8, 4) : QSize());
    }

    // The sheet names a file as its row does: a right-to-left override shows
    // as its mark, so "photo" U+202E "gnp.sh" does not read as a picture.
    writeFile(dir.file(u"photo\u202Egnp.sh"_qs), "#!/bin/sh\n");
    QuickLookPreviewModel script;
    script.setPath(dir.file(u"photo\u202Egnp.sh"_qs));
    EXPECT_EQ(script.title(), u"photo\u27E8U+202E\u27E9gnp.sh"_qs);
    EXPECT_EQ(script.text(), u"#!/bin/sh\n"_qs);

    // A long text shows its start; a character the cut falls inside is not
    // taken for a file that is not text.
    QByteArray longText(QuickLookPreviewModel::textLimit - 1, 'a');
    longText += "\xc3\xa9 and more";
    writeFile(dir.file(u"long.txt"_qs), longText);
    QuickLookPreviewModel preview;
    preview.setPath(dir.file(u"long.txt"_qs));
    EXPECT_EQ(preview.kind(), u"text"_qs);
    EXPECT_EQ(preview.text().size(), QuickLookPreviewModel::textLimit - 1);
    EXPECT_TRUE(preview.note().startsWith(u"Showing the first "_qs)) << preview.note().toStdString();

    // An image the view cannot decode after all says so.
    preview.setPath(dir.file(u"logo.png"_qs));
    preview.imageFailed();
    EXPECT_EQ(preview.kind(), u"none"_qs);
    EXPECT_EQ(preview.note(), u"No preview for this kind of file."_qs);
    preview.setPath(QString());
    EXPECT_EQ(preview.kind(), u"none"_qs);
    EXPECT_EQ(preview.note(), QString());
}

// The size above the preview, at the edges of its units. A size just under
// a unit reads as that unit does, never as 1024 of the one below it.
TEST(QuickLookPreview, SizeReadsInWholeUnitsAtTheirEdges)
{
    TempDir dir;
    const QLocale locale = QLocale::system();
    struct Case { qint64 bytes; QString shown; };
    const std::vector<Case> cases = {
        { 1, locale.toString(1) + u" byte"_qs },
        { 2, locale.formattedDataSize(2) },
        { 1023, locale.formattedDataSize(1023) },
        { 1024, locale.formattedDataSize(1024) },
        { 1048570, locale.formattedDataSize(1048570) },
        { 1048575, locale.formattedDataSize(1048576) },
        { 1048576, locale.formattedDataSize(1048576) },
        { 1073741823, locale.formattedDataSize(1073741824) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        QFile file(dir.file(u"size.bin"_qs));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_TRUE(file.resize(c.bytes));
        file.close();
        QuickLookPreviewModel preview;
        preview.setPath(file.fileName());
        EXPECT_EQ(preview.detail(), c.shown);
        bool ok = false;
        const double figure = locale.toDouble(preview.detail().section(u' ', 0, 0), &ok);
        EXPECT_TRUE(ok) << preview.detail().toStdString();
        EXPECT_LT(figure, 1024.0) << preview.detail().toStdString();
    }
}
