// A project registered at a folder inside a repository: its review, its
// approval and its rewinds see exactly the files beneath that folder, named
// from it, and never the neighbours' work elsewhere in the repository.

#include "model/ReviewTestSupport.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

struct SubfolderFixture : ReviewFixture
{
    ProjectRecord project;
    QString top;
    QString root;

    SubfolderFixture()
    {
        outside = PrivateTemp::makeFolder(u"corvel-subfolder-test-"_qs);
        top = outside + u"/mono"_qs;
        initRepository(top);
        // The same names at the top and in the project.
        writeFile(top + u"/a.txt"_qs, "top one\n");
        writeFile(top + u"/b.txt"_qs, "top b\n");
        writeFile(top + u"/app/a.txt"_qs, "app one\n");
        writeFile(top + u"/app/b.txt"_qs, "app b\n");
        commitAll(top, u"first"_qs);
        project = await(model->store()->addProject(u"app"_qs, top + u"/app"_qs));
        loadProjects();
        root = project.canonicalRoot;
        selectProject(project);
    }

    QString file(const QString &name) const { return root + u"/"_qs + name; }
    QString topFile(const QString &name) const { return top + u"/"_qs + name; }
};

} // namespace

TEST(SubfolderProject, ReviewsApprovesAndRewindsOnlyItsOwnFiles)
{
    SubfolderFixture f;
    ASSERT_EQ(f.project.gitRoot, QFileInfo(f.top).canonicalFilePath());
    ASSERT_NE(f.project.gitRoot, f.root);

    // The project's change, and a neighbour's under the same name.
    writeFile(f.file(u"a.txt"_qs), "app two\n");
    writeFile(f.topFile(u"a.txt"_qs), "top two\n");
    writeFile(f.topFile(u"top-only.txt"_qs), "top\n");
    const ChangeSnapshot s = f.capture();
    ASSERT_EQ(s.files.size(), 1);
    EXPECT_EQ(s.files.front().path, u"a.txt"_qs);
    EXPECT_EQ(s.files.front().digest, sha256Hex("app two\n"));
    EXPECT_TRUE(f.model->diffText().contains(u"-app one\n+app two"_qs)) << f.model->diffText().toStdString();

    wait(f.model->approveCurrentSnapshot(CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_TRUE(f.model->currentApprovalValid());
    writeFile(f.topFile(u"a.txt"_qs), "top three\n");
    wait(f.model->refreshApprovalState());
    EXPECT_TRUE(f.model->currentApprovalValid()) << "the neighbour's edit is not the project's";
    writeFile(f.file(u"a.txt"_qs), "app edited after approval\n");
    wait(f.model->refreshApprovalState());
    EXPECT_FALSE(f.model->currentApprovalValid());
    writeFile(f.file(u"a.txt"_qs), "app two\n");

    const Checkpoint c = wait(f.model->captureCheckpoint(u"reviewed"_qs, CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_EQ(c.files.size(), 1);
    EXPECT_EQ(c.files.front().path, u"a.txt"_qs);

    // Later work in the project and around it; the rewind touches only the project's.
    writeFile(f.file(u"a.txt"_qs), "app three\n");
    writeFile(f.file(u"b.txt"_qs), "app b changed\n");
    writeFile(f.file(u"new.txt"_qs), "new\n");
    writeFile(f.topFile(u"b.txt"_qs), "top b changed\n");
    const CheckpointStore::RestoreReport report = wait(f.model->restoreCheckpoint(c.id, CommandOrigin::Toolbar, Uuid::create()));
    EXPECT_EQ(report.restored, QStringList({ u"a.txt"_qs, u"b.txt"_qs }));
    EXPECT_EQ(report.baselineRestored, QStringList{ u"b.txt"_qs });
    EXPECT_EQ(report.movedAside, QStringList{ u"new.txt"_qs });
    EXPECT_TRUE(report.missing.isEmpty()) << report.missing.join(u' ').toStdString();
    EXPECT_EQ(readFile(f.file(u"a.txt"_qs)), "app two\n");
    EXPECT_EQ(readFile(f.file(u"b.txt"_qs)), "app b\n");
    EXPECT_FALSE(QFile::exists(f.file(u"new.txt"_qs)));
    EXPECT_EQ(readFile(f.topFile(u"a.txt"_qs)), "top three\n");
    EXPECT_EQ(readFile(f.topFile(u"b.txt"_qs)), "top b changed\n");
    EXPECT_EQ(readFile(f.topFile(u"top-only.txt"_qs)), "top\n");
}

// What a check run moves is told from the project's own files: a file
// written elsewhere in the repository while it ran leaves its result
// standing, and one written in the project is named as the project names it.
TEST(SubfolderProject, AChecksChangesAreTheProjectsOwnAndNamedFromIt)
{
    SubfolderFixture f;
    writeFile(f.file(u"a.txt"_qs), "app two\n");
    f.capture();
    const auto check = [&](const QString &script) {
        f.model->setRecipeExecutable(u"sh"_qs);
        f.model->setRecipeArguments(u"-c '"_qs + script + u"'"_qs);
        EXPECT_FALSE(failureOf(f.model->runVerification(CommandOrigin::Toolbar, Uuid::create(), 60)));
        return f.model->verificationRuns().front();
    };

    const VerificationRun beside = check(u"echo x > ../beside.txt"_qs);
    EXPECT_EQ(readFile(f.topFile(u"beside.txt"_qs)), "x\n");
    EXPECT_FALSE(beside.treeChangedDuringRun);
    EXPECT_EQ(f.model->freshness(beside), VerificationResult::Passed);

    const VerificationRun inside = check(u"echo y > made.txt"_qs);
    EXPECT_TRUE(inside.treeChangedDuringRun);
    EXPECT_EQ(inside.changedFiles, QStringList{ u"made.txt"_qs });
}
