/*
 * Checks two answers the model gives about changed files: whether a path may be opened, and which
 * files of a snapshot the review shows in part. Both tests build a real repository, shape files on
 * disk and compare the model's answer with literals. The open verdict works from the selected
 * project, while the scan goes by the project ID in the snapshot it is given.
 */
#include "model/ReviewTestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

TEST(ChangeFiles, OnlyPlainDocumentsInsideTheSelectedProjectMayBeOpened)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    using Kind = FileOpener::Verdict::Kind;
    EXPECT_EQ(f.model->changeFileOpenVerdict(u"a.txt"_qs).kind, Kind::NotOnDisk) << "no project selected";

    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/notes.md"_qs, "# notes\n");
    ReviewFixture::writeScriptFile(p.canonicalRoot + u"/run.sh"_qs, "echo hi\n");
    writeFile(p.canonicalRoot + u"/script.txt"_qs, "#!/bin/sh\necho renamed\n");
    writeFile(p.canonicalRoot + u"/app.desktop"_qs, "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    writeFile(f.outside + u"/secret.txt"_qs, "outside\n");
    // The link lies inside the root and its target outside, so a verdict made from the path text
    // alone would let it through.
    QFile::link(f.outside + u"/secret.txt"_qs, p.canonicalRoot + u"/escape.txt"_qs);
    QDir().mkpath(p.canonicalRoot + u"/folder"_qs);

    // script.txt has a plain suffix but starts with #!, so its content decides. With the root in
    // folder P, ../shop/../../secret.txt steps to P, P/shop, P and then P's parent, so passing
    // through shop again does not make it an inside path.
    const struct
    {
        QString path;
        Kind kind;
        QString reason;
    } cases[] = {
        { u"notes.md"_qs, Kind::Allowed, {} },
        { u"run.sh"_qs, Kind::Refused, u"run.sh is executable"_qs },
        { u"script.txt"_qs, Kind::Refused, u"script.txt is an executable type"_qs },
        { u"app.desktop"_qs, Kind::Refused, u"app.desktop is a .desktop launcher"_qs },
        { u"folder"_qs, Kind::Refused, u"folder is a folder or bundle"_qs },
        { u"escape.txt"_qs, Kind::OutsideRepository, {} },
        { u"../shop/../../secret.txt"_qs, Kind::OutsideRepository, {} },
        { u"missing.txt"_qs, Kind::NotOnDisk, {} },
        { u"  "_qs, Kind::NotOnDisk, {} },
    };
    for (const auto &c : cases) {
        const FileOpener::Verdict v = f.model->changeFileOpenVerdict(c.path);
        EXPECT_EQ(v.kind, c.kind) << c.path.toStdString();
        EXPECT_EQ(v.reason.toStdString(), c.reason.toStdString()) << c.path.toStdString();
        if (c.kind == Kind::Allowed) {
            EXPECT_EQ(v.path, p.canonicalRoot + u"/"_qs + c.path);
        }
    }
}

TEST(ChangeFiles, TheScanNamesEveryFileTheReviewShowsOnlyInPartAndRemembersItPerSnapshot)
{
    ReviewFixture f;
    const ProjectRecord p = f.addRepository(u"shop"_qs);
    f.selectProject(p);
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "edited\n");
    writeFile(p.canonicalRoot + u"/b.txt"_qs, "two\r\nwith crlf\r\n");
    // The length is given because the NUL bytes would otherwise end the array after four bytes.
    writeFile(p.canonicalRoot + u"/image.bin"_qs, QByteArray("\x89PNG\0\0data", 10));
    writeFile(p.canonicalRoot + u"/big.txt"_qs, QByteArray(CorvelModel::diffMaxBytes + 10, 'x'));
    writeFile(p.canonicalRoot + u"/fresh.txt"_qs, "untracked\n");
    QFile::link(u"a.txt"_qs, p.canonicalRoot + u"/link"_qs);
    const ChangeSnapshot s = f.capture();

    QStringList partial = wait(f.model->partiallyShownChangeFiles(s));
    partial.sort();
    // CRLF line ends in b.txt and the untracked state of fresh.txt do not count as shown in part.
    EXPECT_EQ(partial, QStringList({ u"big.txt"_qs, u"image.bin"_qs, u"link"_qs }));

    // Remembered: a file cut off since is not noticed for this snapshot.
    writeFile(p.canonicalRoot + u"/a.txt"_qs, QByteArray(CorvelModel::diffMaxBytes + 10, 'y'));
    QStringList again = wait(f.model->partiallyShownChangeFiles(s));
    again.sort();
    EXPECT_EQ(again, partial);

    // A scan for a caller that was cancelled is not remembered.
    ChangeSnapshot other = s;
    // A new ID misses the remembered answer, so the scan reads the disk again and finds a.txt over
    // the limit.
    other.id = Uuid::create();
    const TaskHandle cancelled = TaskHandle::create();
    cancelled.cancel();
    EXPECT_TRUE(wait(f.model->partiallyShownChangeFiles(other, cancelled)).contains(u"a.txt"_qs));
    // Had the cancelled scan been kept, a.txt would still be listed after it shrank.
    writeFile(p.canonicalRoot + u"/a.txt"_qs, "edited\n");
    EXPECT_FALSE(wait(f.model->partiallyShownChangeFiles(other)).contains(u"a.txt"_qs));

    ChangeSnapshot stranger = s;
    stranger.id = Uuid::create();
    stranger.projectID = Uuid::create();
    EXPECT_EQ(wait(f.model->partiallyShownChangeFiles(stranger)), QStringList()) << "no registered project";
}
