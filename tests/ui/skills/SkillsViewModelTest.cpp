// The Skills screen's view-model on a real model: a real skill library in a
// temporary data folder, fake-muse as the agent CLI for the host skills, and
// the screen's actions run to their end.

#include "model/LiveTestSupport.h"
#include "support/TestSupport.h"

#include "core/skills/SkillStore.h"
#include "core/util/Files.h"
#include "core/util/PrivateTemp.h"
#include "ui/skills/SkillsViewModel.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

// Writes a minimal SKILL.md into the folder and hands the folder back, so a call can be passed
// straight on to an import. The name, description and extra go in as they are: extra must end with
// its own newline, or the closing dashes would run on from its last line. Callers pass folders
// nobody has made yet, so this rests on writeFile making the parents.
QString skillsScreenSkill(const QString &folder, const QString &name, const QByteArray &description,
                          const QByteArray &extra = {})
{
    writeFile(folder + QStringLiteral("/SKILL.md"),
              "---\nname: " + name.toUtf8() + "\ndescription: " + description + "\n" + extra + "---\nbody\n");
    return folder;
}

void skillsScreenNoSecrets(CorvelModel &model)
{
    model.setSecretRedaction(std::make_shared<FakeSavedSecrets>());
}

// Adds the Skills screen to LiveFixture, which supplies the model and the temporary folder. The
// screen is built on a reference to the model; as a member of the derived struct it is destroyed
// before the base's members, so it does not outlive the model it reads.
struct SkillsScreenFixture : LiveFixture
{
    SkillsScreenFixture()
    {
        skillsNoSecretsHere();
        // Home is moved into the temporary folder before the screen exists. The tests plant host
        // copies under home/.muse and other tools' skills under home/.claude and home/.gemini, and
        // paths written with ~ or $HOME are expected to resolve there rather than in the account
        // running the tests.
        model->skillsHomeDirectory = dir.file(QStringLiteral("home"));
        screen = std::make_unique<SkillsViewModel>(*model);
    }
    void skillsNoSecretsHere() { skillsScreenNoSecrets(*model); }
    // Imports through the model instead of the screen and waits for the revision, so a test that
    // wants it shown must still call selectRevision. The default description is the same for each
    // call; pass another to get a second revision of a name.
    SkillRevision import(const QString &name, const QByteArray &description = "d", const QByteArray &extra = {})
    {
        // The counter gives each import a folder of its own: importing pdf twice reads src/pdf1
        // and then src/pdf2, so the second import leaves the first revision's source untouched.
        const QString folder = skillsScreenSkill(dir.file(QStringLiteral("src/") + name + QString::number(++count)),
                                                 name, description, extra);
        return wait(model->importSkill(folder, CommandOrigin::Toolbar, Uuid::create()));
    }
    // Names in the order the rows are shown, so comparing the list checks the sorting and the
    // filter together.
    QStringList rowNames() const
    {
        QStringList names;
        for (const QVariant &row : screen->libraryRows())
            names << row.toMap().value(QStringLiteral("name")).toString();
        return names;
    }
    // Asks the inspector anew on each call, so a test sees the state after its last action. A
    // missing section comes back as an empty map, whose values then compare as empty strings or
    // false.
    QVariantMap task() const { return screen->inspector().value(QStringLiteral("task")).toMap(); }
    QVariantMap pin() const { return screen->inspector().value(QStringLiteral("projects")).toMap(); }
    // The screen's actions return while their work is still running. Call this after an action and
    // before reading its notice, selection or revisions, and assert on the result so that a test
    // does not go on with half-finished work.
    bool settle() { return spinEventsUntil([&] { return model->runningBackgroundWork() == 0; }); }

    std::unique_ptr<SkillsViewModel> screen;
    int count = 0;
};

// Builds a revision in memory, with no folder behind it, for tests that only list and select. The
// digest is the name followed by the time, so alpha at 10 is "alpha10". Two revisions with the
// same name and time share a digest, and small whole times keep the number free of a fraction or
// exponent.
SkillRevision skillsScreenRevision(const char *name, double at, const char *description = "d")
{
    SkillRevision r;
    r.name = QString::fromUtf8(name);
    r.description = QString::fromUtf8(description);
    r.importedAt = Date::fromReferenceSeconds(at);
    r.revisionDigest = QString::fromUtf8(name) + QString::number(at);
    return r;
}

} // namespace

// The arguments are the rows shown, the total, the noun and whether a filter is on. With a filter
// the noun stays plural even for 1 of 1. Without one, the shown count is ignored and the total
// decides both number and plural, so 2 of 12 reads "12 host skills".
TEST(SkillsViewModel, CountCaptions)
{
    EXPECT_EQ(SkillsViewModel::matchCaption(3, 12, QStringLiteral("skill"), true), u"3 of 12 skills matching"_qs);
    EXPECT_EQ(SkillsViewModel::matchCaption(1, 1, QStringLiteral("skill"), true), u"1 of 1 skills matching"_qs);
    EXPECT_EQ(SkillsViewModel::matchCaption(1, 1, QStringLiteral("skill"), false), u"1 skill"_qs);
    EXPECT_EQ(SkillsViewModel::matchCaption(0, 0, QStringLiteral("skill"), false), u"0 skills"_qs);
    EXPECT_EQ(SkillsViewModel::matchCaption(2, 12, QStringLiteral("host skill"), false), u"12 host skills"_qs);
}

TEST(SkillsViewModel, EmptyLibrary)
{
    SkillsScreenFixture f;
    EXPECT_EQ(f.screen->libraryCaption(), u"0 skills"_qs);
    EXPECT_EQ(f.screen->libraryEmptyText(), u"No skills imported."_qs);
    EXPECT_TRUE(f.screen->showLibraryImport());
    EXPECT_EQ(f.screen->librarySegment(), u"Library \u00B7 0"_qs);
    EXPECT_EQ(f.screen->hostSegment(), u"Host"_qs);
    EXPECT_EQ(f.screen->placeholderTitle(), u"No skills in the library"_qs);
    EXPECT_TRUE(f.screen->placeholderText().startsWith(u"Import a skill folder, or a single SKILL.md file"_qs));
    EXPECT_FALSE(f.screen->hasSelection());
}

// Feeds revisions straight into the model, so the times, ties and descriptions are exact. Six
// revisions under three names must give three rows.
TEST(SkillsViewModel, LibraryListsTheNewestRevisionOfEachNameAndFilters)
{
    SkillsScreenFixture f;
    f.model->setSkillRevisions({ skillsScreenRevision("alpha", 10), skillsScreenRevision("alpha", 30),
                                 skillsScreenRevision("alpha", 20), skillsScreenRevision("Zeta", 5, "Reviews PRs"),
                                 skillsScreenRevision("tie", 7, "first"), skillsScreenRevision("tie", 7, "second") });
    // The sort is by name with capitals ahead of small letters, which puts Zeta first. It does not
    // go by time: the rows shown were imported at 5, 30 and 7.
    EXPECT_EQ(f.rowNames(), (QStringList{ u"Zeta"_qs, u"alpha"_qs, u"tie"_qs }));
    // Of the alphas at 10, 30 and 20, given out of order, the row is the one at 30. The next line
    // covers equal times: both tie revisions are at 7, and the one earlier in the model's list
    // wins.
    EXPECT_EQ(f.screen->libraryRows()[1].toMap().value(u"digest"_qs), u"alpha30"_qs);
    EXPECT_EQ(f.screen->libraryRows()[2].toMap().value(u"description"_qs), u"first"_qs);
    EXPECT_EQ(f.screen->libraryRows()[0].toMap().value(u"trustText"_qs), u"Unreviewed"_qs);
    EXPECT_EQ(f.screen->libraryCaption(), u"3 skills"_qs);
    EXPECT_EQ(f.screen->librarySegment(), u"Library \u00B7 3"_qs);
    EXPECT_EQ(f.screen->placeholderTitle(), u"Select a skill"_qs);

    f.screen->setSearchText(u" \n "_qs);
    EXPECT_EQ(f.screen->libraryCaption(), u"3 skills"_qs) << "blanks are no filter";
    // The search ignores case and looks in descriptions too: only Zeta's "Reviews PRs" contains
    // the word, and no name does.
    f.screen->setSearchText(u"REVIEW"_qs);
    EXPECT_EQ(f.rowNames(), QStringList{ u"Zeta"_qs });
    EXPECT_EQ(f.screen->libraryCaption(), u"1 of 3 skills matching"_qs);
    f.screen->setSearchText(u"  Nothing "_qs);
    EXPECT_TRUE(f.screen->libraryRows().isEmpty());
    // The message quotes the search trimmed but in the case it was typed. The import button goes
    // away here because the library is not empty, only filtered.
    EXPECT_EQ(f.screen->libraryEmptyText(), u"No skills match \u201CNothing\u201D."_qs);
    EXPECT_FALSE(f.screen->showLibraryImport());

    // An older revision stays shown once selected, though its row is gone.
    f.screen->selectRevision(u"alpha10"_qs);
    EXPECT_TRUE(f.screen->hasSelection());
    EXPECT_EQ(f.screen->inspector().value(u"digest"_qs), u"alpha10"_qs);
    // The new list no longer holds alpha10. hasSelection asks whether the chosen digest is among
    // the model's revisions, while selectedDigest keeps what was chosen, so the two can disagree.
    f.model->setSkillRevisions({ skillsScreenRevision("Zeta", 5) });
    EXPECT_FALSE(f.screen->hasSelection());
    EXPECT_EQ(f.screen->selectedDigest(), u"alpha10"_qs) << "the selection waits for the revision to return";
}

// The arrow keys walk the rows shown, stop at the ends, and start from an
// end when no shown row is selected.
TEST(SkillsViewModel, TheArrowKeysWalkTheShownRows)
{
    SkillsScreenFixture f;
    // The result says whether there was a row to land on, not whether the selection moved: below,
    // steps past either end return true and leave the selection where it is.
    EXPECT_FALSE(f.screen->moveSelection(1)) << "an empty list";
    f.model->setSkillRevisions({ skillsScreenRevision("alpha", 10), skillsScreenRevision("beta", 20, "Reviews PRs"),
                                 skillsScreenRevision("gamma", 30, "Reviews docs") });
    ASSERT_EQ(f.rowNames(), (QStringList{ u"alpha"_qs, u"beta"_qs, u"gamma"_qs }));
    struct Step { int step; const char *selected; };
    // The steps run on from one another. The first starts with nothing selected and lands on the
    // first row; the fourth is held at gamma, the last row; minus 2 goes from the third row to the
    // first; the last step is held at alpha.
    for (const Step &s : { Step{ 1, "alpha10" }, Step{ 1, "beta20" }, Step{ 1, "gamma30" }, Step{ 1, "gamma30" },
                           Step{ -2, "alpha10" }, Step{ -1, "alpha10" } }) {
        EXPECT_TRUE(f.screen->moveSelection(s.step));
        EXPECT_EQ(f.screen->selectedDigest(), QString::fromUtf8(s.selected)) << s.step;
    }
    // An empty digest clears the selection. Stepping down from nothing began at the first row
    // above; stepping up must begin at the other end.
    f.screen->selectRevision(QString());
    EXPECT_TRUE(f.screen->moveSelection(-1));
    EXPECT_EQ(f.screen->selectedDigest(), u"gamma30"_qs) << "up from nothing is the last row";

    // A filter hides the selected row: the walk starts again among the rows shown.
    f.screen->selectRevision(u"alpha10"_qs);
    // Only beta and gamma have "Review" in their descriptions. Alpha stays selected but has no
    // row, so a step down lands on the first row shown, beta, and the next on gamma.
    f.screen->setSearchText(u"review"_qs);
    EXPECT_TRUE(f.screen->moveSelection(1));
    EXPECT_EQ(f.screen->selectedDigest(), u"beta20"_qs);
    EXPECT_TRUE(f.screen->moveSelection(1));
    EXPECT_EQ(f.screen->selectedDigest(), u"gamma30"_qs);
}

// The first half imports a real skill to get a digest and a byte count from the library. The
// second alters a copy of that revision and puts it in the model, to reach fields the bare file
// leaves out.
TEST(SkillsViewModel, InspectorSkillSection)
{
    SkillsScreenFixture f;
    const SkillRevision bare = f.import(u"bare"_qs);
    f.screen->selectRevision(bare.revisionDigest);
    QVariantMap info = f.screen->inspector();
    EXPECT_EQ(info.value(u"version"_qs), u"unversioned (digest identifies it)"_qs);
    EXPECT_FALSE(info.value(u"hasAuthor"_qs).toBool());
    EXPECT_FALSE(info.value(u"hasLicense"_qs).toBool());
    // The inspector shows the first 12 characters of the digest, the same prefix the pin row and
    // the install question use.
    EXPECT_EQ(info.value(u"revision"_qs), bare.revisionDigest.left(12));
    // The size is read from the revision, not written out as a number, since it depends on the
    // exact text skillsScreenSkill writes.
    EXPECT_EQ(info.value(u"files"_qs), u"1 ("_qs + QString::number(bare.totalBytes) + u" bytes)"_qs);
    EXPECT_TRUE(info.value(u"reviewFlags"_qs).toList().isEmpty());

    SkillRevision full = bare;
    // The altered copy needs a digest of its own, since revisions are selected by digest.
    // Sixty-four characters also leave more than the 12 that are shown.
    full.revisionDigest = QString(64, u'a');
    full.version = u"2.1"_qs;
    full.author = u"Dora"_qs;
    full.license = u"MIT"_qs;
    full.fileCount = 3;
    full.totalBytes = 512;
    // The source path is optional. Without it the inspector must report that there is no source
    // folder.
    full.sourcePath.reset();
    full.trust = SkillTrust::Untrusted;
    full.reviewFlags = { u"runs shell commands"_qs };
    f.model->setSkillRevisions({ full });
    f.screen->selectRevision(full.revisionDigest);
    info = f.screen->inspector();
    EXPECT_EQ(info.value(u"files"_qs), u"3 (512 bytes)"_qs);
    EXPECT_EQ(info.value(u"author"_qs), u"Dora"_qs);
    EXPECT_FALSE(info.value(u"hasSource"_qs).toBool());
    EXPECT_EQ(info.value(u"reviewFlags"_qs).toStringList(), QStringList{ u"runs shell commands"_qs });
    // Trust alone decides here: the revision is otherwise complete, yet being untrusted turns the
    // install off and supplies the reason shown as its help.
    EXPECT_FALSE(info.value(u"installEnabled"_qs).toBool());
    EXPECT_EQ(info.value(u"installHelp"_qs), u"Untrusted revisions cannot be installed to the host"_qs);
    EXPECT_TRUE(info.value(u"untrustedWarning"_qs).toString().startsWith(u"This revision is marked untrusted."_qs));
}

// Takes the section through its modes in order: no project at all, projects but none selected, a
// selected project without a pin, and then a pin. Each stage builds on the state the last one
// left, so the steps cannot be reordered.
TEST(SkillsViewModel, ProjectsSectionFollowsTheSelectionAndThePinsTrust)
{
    SkillsScreenFixture f;
    const SkillRevision first = f.import(u"pdf"_qs, "one");
    f.screen->selectRevision(first.revisionDigest);
    EXPECT_EQ(f.pin().value(u"mode"_qs), u"noProjects"_qs);
    EXPECT_EQ(f.pin().value(u"text"_qs), u"Add a project first, then pin this skill to it."_qs);

    const ProjectRecord p = f.addAndLoad(u"alpha"_qs);
    // Clears the selection explicitly, so the choose mode does not depend on whether loading the
    // project selected it.
    f.model->setSelectedID(std::nullopt);
    EXPECT_EQ(f.pin().value(u"mode"_qs), u"choose"_qs);
    const QVariantList buttons = f.pin().value(u"projectButtons"_qs).toList();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0].toMap().value(u"title"_qs), u"Select "_qs + p.displayName);

    f.screen->selectProject(p.id.text());
    // The screen passes the choice on by the project's text ID and the model takes it up later, so
    // the test waits for the model's own selection before reading the section.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->selectedID() == p.id; }));
    EXPECT_EQ(f.pin().value(u"mode"_qs), u"unpinned"_qs);
    EXPECT_TRUE(f.pin().value(u"pinEnabled"_qs).toBool());
    EXPECT_EQ(f.pin().value(u"revisions"_qs), QString()) << "one revision, no row";

    // A pin of another revision of the name shows that revision's prefix.
    f.screen->enable(u"pdf"_qs, first.revisionDigest);
    ASSERT_TRUE(f.settle());
    // The same name with another description gives a second revision. Pins go by name, so
    // selecting the second still shows the project as pinned, with the first one's digest as the
    // value and a count of 2 revisions.
    const SkillRevision second = f.import(u"pdf"_qs, "two");
    f.screen->selectRevision(second.revisionDigest);
    EXPECT_EQ(f.pin().value(u"mode"_qs), u"pinned"_qs);
    EXPECT_EQ(f.pin().value(u"pinnedLabel"_qs), u"Pinned for "_qs + p.displayName);
    EXPECT_EQ(f.pin().value(u"pinnedValue"_qs), first.revisionDigest.left(12));
    EXPECT_EQ(f.pin().value(u"revisions"_qs), u"2"_qs);

    // The warning follows the trust recorded in the pin.
    EXPECT_EQ(f.pin().value(u"pinnedWhileUnreviewed"_qs), u"Pinned while unreviewed \u2014 review before running."_qs);
    // setTrust acts on the selected revision and takes no digest, so the first one, which is the
    // one pinned, must be selected again first.
    f.screen->selectRevision(first.revisionDigest);
    f.screen->setTrust(u"trusted"_qs);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.screen->inspector().value(u"trust"_qs), u"trusted"_qs);
    // The revision is trusted by now, but the pin was made while it was unreviewed and keeps that
    // record. Reading the revision's present trust here would drop the warning.
    EXPECT_EQ(f.pin().value(u"pinnedWhileUnreviewed"_qs), u"Pinned while unreviewed \u2014 review before running."_qs);
    EXPECT_EQ(f.screen->notice(), QString()) << "trusting says nothing";

    // Unpinning says so once; unpinning again is silent.
    f.screen->disable(u"pdf"_qs);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.screen->notice().startsWith(u"Unpinned for future runs."_qs));
    f.screen->dismissNotice();
    f.screen->disable(u"pdf"_qs);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.screen->notice(), QString());

    // A removed revision leaves a stale pin behind.
    f.screen->enable(u"pdf"_qs, second.revisionDigest);
    ASSERT_TRUE(f.settle());
    f.screen->remove(second.revisionDigest);
    ASSERT_TRUE(f.settle());
    // A removal that goes through leaves nothing selected, so the first revision is selected again
    // before the section is read. Its pin still names the removed second revision, which is why it
    // shows as stale.
    EXPECT_EQ(f.screen->selectedDigest(), QString());
    f.screen->selectRevision(first.revisionDigest);
    EXPECT_EQ(f.pin().value(u"pinnedValue"_qs), u"stale \u2014 revision was removed"_qs);
}

// Each failing action must put its own word before the reason, so a notice tells which action was
// refused. The refusals also must not disturb the selection.
TEST(SkillsViewModel, RefusalsAreWordedWithTheirAction)
{
    SkillsScreenFixture f;
    const SkillRevision r = f.import(u"pdf"_qs);
    f.screen->selectRevision(r.revisionDigest);
    // There is no project yet, so there is nothing to pin to.
    f.screen->enable(u"pdf"_qs, r.revisionDigest);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.screen->notice().startsWith(u"Pin refused: "_qs)) << f.screen->notice().toStdString();
    f.screen->dismissNotice();

    // A digest of the usual length that the library does not hold: the refusal comes from the
    // lookup. Unlike a completed removal, it keeps the selection.
    f.screen->remove(QString(64, u'0'));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.screen->notice().startsWith(u"Remove refused: "_qs));
    EXPECT_EQ(f.screen->selectedDigest(), r.revisionDigest) << "the selection stays";

    f.screen->updateFromSource(f.dir.file(u"gone"_qs));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.screen->notice().startsWith(u"Update refused: "_qs));
    EXPECT_EQ(f.screen->selectedDigest(), r.revisionDigest);

    // Untrusting a revision pinned in two projects counts them.
    const ProjectRecord a = f.addAndLoad(u"a"_qs);
    const ProjectRecord b = f.addAndLoad(u"b"_qs);
    // enableSkill takes no project and pins for the selected one, so each project is selected
    // first. Waiting on both calls keeps a pin from landing after the selection has moved to the
    // next project.
    for (const ProjectRecord &p : { a, b }) {
        wait(f.model->select(p.id, CommandOrigin::Sidebar, Uuid::create()));
        wait(f.model->enableSkill(u"pdf"_qs, r.revisionDigest, CommandOrigin::Toolbar, Uuid::create()));
    }
    // Untrusting takes the revision's pins away wherever they are, not just in the selected
    // project: with a and b both pinned, the notice must count 2. Afterwards the selected project
    // cannot pin the revision again.
    f.screen->setTrust(u"untrusted"_qs);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.screen->notice(), u"Marked untrusted: revoked pins in 2 projects. Already-attached session context is "
                                  u"unaffected \u2014 restart those tasks for a clean removal."_qs);
    EXPECT_FALSE(f.pin().value(u"pinEnabled"_qs).toBool());
}

TEST(SkillsViewModel, UpdateFromSourceAddsARevisionOnlyWhenTheFolderChanged)
{
    SkillsScreenFixture f;
    const QString folder = skillsScreenSkill(f.dir.file(u"src/live"_qs), u"live"_qs, "d");
    // importChosen takes the text of a URL, as a file dialog gives it, and selects what it
    // imported. The tests rely on that to learn the new digest.
    f.screen->importChosen(QUrl::fromLocalFile(folder).toString());
    ASSERT_TRUE(f.settle());
    const QString first = f.screen->selectedDigest();
    ASSERT_FALSE(first.isEmpty());
    // Nothing in the folder has changed, so the update yields the digest the library already has:
    // no second revision, no change of selection and no notice.
    f.screen->updateFromSource(folder);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.screen->selectedDigest(), first);
    EXPECT_EQ(f.model->skillRevisions().size(), 1);
    // SKILL.md stays as it was and only a second file is added. The digest must therefore cover
    // the folder's other files, or this update would find nothing new.
    writeFile(folder + u"/more.md"_qs, "more");
    f.screen->updateFromSource(folder);
    ASSERT_TRUE(f.settle());
    EXPECT_NE(f.screen->selectedDigest(), first);
    EXPECT_EQ(f.model->skillRevisions().size(), 2);
    EXPECT_EQ(f.screen->notice(), QString());
}

// The skill's folder was given another name since it was imported, one that
// another skill of the library has or a new one: an update of this skill
// adds nothing to either, and says why.
TEST(SkillsViewModel, UpdateFromSourceKeepsToTheSkillItWasAskedFor)
{
    // beta is in the library and gamma is not, so the refusal is checked both against joining
    // another skill's history and against starting a new one. Each round has a fresh fixture,
    // since the last step adds a revision.
    for (const QString &renamed : { u"beta"_qs, u"gamma"_qs }) {
        SkillsScreenFixture f;
        const QString alpha = skillsScreenSkill(f.dir.file(u"src/alpha"_qs), u"alpha"_qs, "first");
        const QString beta = skillsScreenSkill(f.dir.file(u"src/beta"_qs), u"beta"_qs, "second");
        f.screen->importChosen(QUrl::fromLocalFile(beta).toString());
        ASSERT_TRUE(f.settle());
        // alpha is imported last so that it is the selected skill when the update is asked for.
        f.screen->importChosen(QUrl::fromLocalFile(alpha).toString());
        ASSERT_TRUE(f.settle());
        const QString selected = f.screen->selectedDigest();
        ASSERT_EQ(f.screen->selection()->name, u"alpha"_qs);

        // Rewrites SKILL.md in place: the folder keeps its path while the name inside it changes.
        skillsScreenSkill(alpha, renamed, "first, renamed");
        f.screen->updateFromSource(alpha);
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.screen->notice(), u"Update refused: this folder now holds the skill \u201C"_qs + renamed
                                              + u"\u201D, not \u201Calpha\u201D \u2014 import it to add it as a skill of its own."_qs)
                << renamed.toStdString();
        EXPECT_EQ(f.screen->selectedDigest(), selected) << renamed.toStdString();
        EXPECT_EQ(f.model->skillRevisions().size(), 2) << renamed.toStdString();
        // The total of 2 could hide a revision added in one place and lost in another, so the
        // histories of both names are checked as well.
        EXPECT_EQ(f.model->skillStore().history(u"beta"_qs).size(), 1) << renamed.toStdString();
        EXPECT_TRUE(f.model->skillStore().history(u"gamma"_qs).isEmpty()) << renamed.toStdString();

        // Its own name back, the update goes ahead.
        skillsScreenSkill(alpha, u"alpha"_qs, "first, edited");
        f.screen->updateFromSource(alpha);
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.model->skillStore().history(u"alpha"_qs).size(), 2) << renamed.toStdString();
        EXPECT_EQ(f.screen->selection()->name, u"alpha"_qs);
    }
}

// skillFolderFor turns whatever was chosen into a folder to import. A folder is returned
// unchanged; a file is copied as SKILL.md into a private temporary folder named after it, so
// notes.md becomes notes/SKILL.md; a missing file throws.
TEST(SkillsViewModel, ASingleChosenFileIsStagedAsSkillMd)
{
    // The staged copy stays, as the revision's source folder.
    OwnPrivateTemp temp;
    TempDir dir;
    writeFile(dir.file(u"notes.md"_qs), "---\nname: notes\ndescription: n\n---\n");
    const QString staged = SkillsViewModel::skillFolderFor(dir.file(u"notes.md"_qs));
    EXPECT_EQ(QFileInfo(staged).fileName(), u"notes"_qs);
    EXPECT_TRUE(staged.startsWith(PrivateTemp::base()));
    EXPECT_EQ(readFile(staged + u"/SKILL.md"_qs), QByteArray("---\nname: notes\ndescription: n\n---\n"));
    EXPECT_EQ(SkillsViewModel::skillFolderFor(dir.path()), dir.path()) << "a folder passes as it is";
    EXPECT_THROW(SkillsViewModel::skillFolderFor(dir.file(u"missing.md"_qs)), std::exception);
}

// A chosen file above the import's limit is refused as the person named
// it and at its size, not as the cut copy it would have been staged as.
TEST(SkillsViewModel, ATooLargeChosenFileIsRefusedByItsOwnNameAndSize)
{
    SkillsScreenFixture f;
    const QString big = f.dir.file(u"notes.md"_qs);
    // The header is 35 bytes, so the file has 300035. The notice must give that full size and the
    // name notes.md, not SKILL.md or the size of a shortened copy.
    writeFile(big, "---\nname: notes\ndescription: n\n---\n" + QByteArray(300000, 'x'));
    f.screen->importChosen(QUrl::fromLocalFile(big).toString());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.screen->notice(), u"Import refused: Too large to import: notes.md ("_qs
                                          + QString::number(QFileInfo(big).size()) + u" bytes)."_qs)
            << f.screen->notice().toStdString();
    EXPECT_TRUE(f.model->skillRevisions().isEmpty());
}

// The saved name is lower case, with accents dropped, full-width letters turned to plain ones and
// each run of other characters made into one hyphen. The " (" in the first case gives a single
// hyphen, and the ")! " at its end gives none. When no usable character is left, the result is
// empty.
TEST(SkillsViewModel, SavedNames)
{
    const struct
    {
        QString typed;
        QString saved;
    } cases[] = {
        { u"  Review PR (house style)! "_qs, u"review-pr-house-style"_qs },
        { u"R\u00E9sum\u00E9 Builder"_qs, u"resume-builder"_qs },
        { u"\uFF30\uFF24\uFF26 tools"_qs, u"pdf-tools"_qs },
        { u"!!!"_qs, QString() },
        { u"\u65E5\u672C\u8A9E"_qs, QString() },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SkillsViewModel::savedName(c.typed), c.saved) << c.typed.toStdString();

    SkillsScreenFixture f;
    f.screen->newSkill();
    f.screen->setDraftSkillName(u"!!!"_qs);
    // A name that saves to nothing has no line at all, rather than a "Saved as" with nothing after
    // it.
    EXPECT_EQ(f.screen->savedNameLine(), QString());
    // 64 characters is the longest saved name allowed, and 65, tried below, is refused. With the
    // name valid, only the description decides whether the skill can be created.
    f.screen->setDraftSkillName(QString(64, u'a'));
    EXPECT_EQ(f.screen->savedNameLine(), u"Saved as "_qs + QString(64, u'a'));
    EXPECT_FALSE(f.screen->createValid()) << "no description yet";
    // A description of blanks and line breaks counts as none.
    f.screen->setDraftSkillDescription(u"  \n"_qs);
    EXPECT_FALSE(f.screen->createValid());
    f.screen->setDraftSkillDescription(u"Does it"_qs);
    EXPECT_TRUE(f.screen->createValid());
    // The description is valid by now, so the length of the name is the only thing that blocks
    // creation.
    f.screen->setDraftSkillName(QString(65, u'a'));
    EXPECT_EQ(f.screen->savedNameLine(), u"The saved name must be 64 characters or fewer."_qs);
    EXPECT_FALSE(f.screen->createValid());
}

TEST(SkillsViewModel, CreatingASkillImportsItAndClosesTheSheet)
{
    // A created skill's folder stays, as its revision's source folder.
    OwnPrivateTemp temp;
    // Declared after the private temporary folder, so the model and screen are destroyed first,
    // while the created skill's folder is still there.
    SkillsScreenFixture f;
    // Starts away from the library, so that ending on it shows that the creation switched to it.
    f.screen->setSource(u"host"_qs);
    f.screen->newSkill();
    f.screen->setDraftSkillName(u"House Style"_qs);
    // Text that would break a plain front-matter line reads back whole.
    f.screen->setDraftSkillDescription(u"\n  Review: \"quoted\" # not a comment\r\nsecond line  \n"_qs);
    f.screen->createSkill();
    // The import is still running when createSkill returns. Until it ends the sheet ignores being
    // closed, so the fields are still there if the import is refused.
    EXPECT_TRUE(f.screen->creatingSkill());
    f.screen->setCreating(false);
    EXPECT_TRUE(f.screen->creating()) << "no cancel while it runs";
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(f.screen->creating());
    EXPECT_FALSE(f.screen->creatingSkill());
    EXPECT_EQ(f.screen->source(), u"library"_qs);
    const std::optional<SkillRevision> made = f.screen->selection();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, u"house-style"_qs);
    // Inner double quotes turn single, so the quoted line stays whole.
    EXPECT_EQ(made->description, u"Review: 'quoted' # not a comment second line"_qs);
    ASSERT_TRUE(made->sourcePath);
    EXPECT_TRUE(QFileInfo::exists(*made->sourcePath + u"/SKILL.md"_qs)) << "the folder stays for updates";

    // A refused import keeps the sheet open with its fields.
    f.screen->newSkill();
    // Opening the sheet again clears the draft left by the skill just made.
    EXPECT_EQ(f.screen->draftSkillName(), QString());
    f.screen->setDraftSkillName(u"x"_qs);
    // The fields themselves are filled in, so the refusal comes from the size of the file they
    // make. The reason goes to the sheet's own error line, next to the fields to be changed.
    f.screen->setDraftSkillDescription(QString(300000, u'a'));
    f.screen->createSkill();
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.screen->creating());
    EXPECT_TRUE(f.screen->createError().startsWith(u"Create refused: "_qs)) << f.screen->createError().toStdString();
    EXPECT_EQ(f.screen->draftSkillName(), u"x"_qs);
}

TEST(SkillsViewModel, TaskAvailabilityAndReconciliation)
{
    SkillsScreenFixture f;
    // The import source is also the host's own copy under the fixture's home, so the revision and
    // that copy start out equal.
    const QString hostFolder = skillsScreenSkill(f.dir.file(u"home/.muse/skills/pdf"_qs), u"pdf"_qs, "d");
    const SkillRevision r = wait(f.model->importSkill(hostFolder, CommandOrigin::Toolbar, Uuid::create()));
    f.screen->selectRevision(r.revisionDigest);
    EXPECT_EQ(f.task().value(u"state"_qs), u"notListed"_qs);
    EXPECT_EQ(f.task().value(u"verdict"_qs), u"Host skills not listed yet \u2014 Refresh below to judge availability."_qs);
    EXPECT_EQ(f.task().value(u"closing"_qs).toStringList().size(), 2);

    // Two copies of one name. The first path resolves to the folder just imported; the second
    // names a folder that does not exist, so it can be listed but not compared.
    HostSkill user{ u"u1"_qs, u"pdf"_qs, u"d"_qs, u"user"_qs, u"$HOME/.muse/skills/pdf"_qs, u"on"_qs };
    HostSkill project{ u"p1"_qs, u"pdf"_qs, u"d"_qs, u"project"_qs, u"~/.muse/skills/none"_qs, u"ON"_qs };
    // The listing is set before the fetched flag to separate the two: the copies are in the model,
    // but the verdict waits for the flag.
    f.model->setHostSkills({ project });
    EXPECT_EQ(f.task().value(u"state"_qs), u"notListed"_qs) << "copies count only once listed";
    f.model->setHostSkillsFetched(true);
    EXPECT_EQ(f.task().value(u"state"_qs), u"off"_qs) << "only exactly \"on\" is on";
    EXPECT_EQ(f.task().value(u"verdict"_qs), u"Installed but off \u2014 this task will not receive it."_qs);

    // Comparing a revision with its host copies means reading their files, so it runs only when
    // the reconciliation key changes. The counter lets the test see that.
    const int runs = f.screen->reconciliationRuns();
    f.model->setHostSkills({ user, project });
    // The key gains the copy u1, so one more comparison runs. Setting the same list again and
    // typing a search leave the key alone.
    EXPECT_EQ(f.screen->reconciliationRuns(), runs + 1);
    f.model->setHostSkills({ user, project });
    f.screen->setSearchText(u"x"_qs);
    EXPECT_EQ(f.screen->reconciliationRuns(), runs + 1) << "no key change, no new comparison";
    // The key is the revision's digest, a hyphen, then id=activation for each copy of the name,
    // joined by commas. The activation stays as the host wrote it, so "ON" and "on" give different
    // keys.
    EXPECT_EQ(SkillsViewModel::reconciliationKey(*f.model, r), r.revisionDigest + u"-u1=on,p1=ON"_qs);

    const QVariantList rows = f.task().value(u"rows"_qs).toList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value(u"label"_qs), u"user scope"_qs);
    EXPECT_EQ(rows[0].toMap().value(u"value"_qs), u"active"_qs);
    EXPECT_EQ(rows[0].toMap().value(u"comparisonText"_qs), u"Host copy matches this revision."_qs);
    EXPECT_EQ(rows[1].toMap().value(u"value"_qs), u"off"_qs);
    EXPECT_EQ(rows[1].toMap().value(u"comparisonText"_qs), u"Host copy unreadable \u2014 cannot compare revisions."_qs);
    // One copy that is on is enough, though the project copy is off and unreadable.
    EXPECT_EQ(f.task().value(u"verdict"_qs), u"Available to this task (host activation on)."_qs);

    // The host copy's files alone move no key; an activation change does.
    writeFile(hostFolder + u"/extra.md"_qs, "changed");
    // The edit on disk leaves the key as it was; u1=on becoming u1=off changes it, and the
    // comparison that follows finds the extra file.
    user.activation = u"off"_qs;
    f.model->setHostSkills({ user, project });
    EXPECT_EQ(f.screen->reconciliation().value(u"u1"_qs), SkillReconciliation::Differs);
    EXPECT_TRUE(f.task().value(u"rows"_qs).toList()[0].toMap().value(u"comparisonText"_qs).toString().startsWith(
            u"The host copy differs from this revision"_qs));

    // The fetched flag is still set, so an empty list now means that the skill is not installed,
    // not that the host was never asked.
    f.model->setHostSkills({});
    EXPECT_EQ(f.task().value(u"verdict"_qs), u"Not installed in the host \u2014 this task cannot receive it."_qs);
}

// The host lists skills for one workspace: what it said of the project that
// was open is not said of the next one, in the chat's /skills nor by a
// listing that comes back after the selection moved.
TEST(SkillsViewModel, AHostListingSpeaksOnlyForTheProjectItWasMadeFor)
{
    SkillsScreenFixture f;
    const QString log = f.dir.file(u"skills.log"_qs);
    // Shut, it holds a listing until the selection has moved on.
    const QString gate = f.dir.file(u"listing-gate"_qs);
    // The fake CLI answers a listing only while this file exists. It is made now, so the first
    // listing goes straight through.
    writeFile(gate, QByteArray());
    // The same listing is returned whichever project asks, so the chat's reply cannot show whose
    // it is. The log of the CLI's arguments can, through --workspace.
    f.scenario("{\"skills\": {\"log\": \"" + log.toUtf8() + "\", \"list\": {\"waitForFile\": \"" + gate.toUtf8()
               + "\"}, \"listing\": {\"skills\": ["
               "{\"id\": \"lint\", \"name\": \"lint\", \"scope\": \"project\", \"activation\": \"on\"}]}}}");
    const ProjectRecord alpha = f.selectProjectWithChat(u"alpha"_qs);
    const ProjectRecord beta = f.addAndLoad(u"beta"_qs);
    const auto slashSkills = [&] {
        ChatSendOptions options;
        options.parseSlash = true;
        return wait(f.model->sendChat(u"/skills"_qs, std::move(options)));
    };
    const QString notListed = u"Host skills: not listed yet \u2014 open the Skills destination to refresh."_qs;

    f.screen->shown();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->hostSkillsFetched() && !f.model->hostSkillsWorking(); }));
    EXPECT_TRUE(slashSkills().endsWith(u"Host (Dora VEZ): 1 on, 0 off.\n\u2022 lint [project]"_qs));

    // The selection changes behind the screen's back and nothing asks for a new listing, so the
    // chat must say that beta has none yet.
    wait(f.model->select(beta.id, CommandOrigin::Sidebar, Uuid::create()));
    EXPECT_TRUE(slashSkills().endsWith(notListed)) << "alpha's listing is not beta's";

    // A listing asked for alpha and answered once beta is open is beta's
    // to make again.
    wait(f.model->select(alpha.id, CommandOrigin::Sidebar, Uuid::create()));
    // The log is emptied and the gate shut before the listing is asked for. The order matters:
    // with the gate still open, the answer could arrive before the selection moves.
    writeFile(log, QByteArray());
    QFile::remove(gate);
    f.screen->shown();
    // Makes sure that alpha's listing really is waiting. If it had already ended, the rest would
    // pass without a late answer having taken place.
    ASSERT_TRUE(f.model->hostSkillsWorking());
    wait(f.model->select(beta.id, CommandOrigin::Sidebar, Uuid::create()));
    writeFile(gate, QByteArray());
    // Opening the gate lets alpha's answer in, which is dropped, and a listing for beta follows.
    // Waiting for the background work as well covers the second run; the last line of the log must
    // name beta's root.
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->hostSkillsWorking() && f.model->runningBackgroundWork() == 0; }));
    EXPECT_TRUE(slashSkills().endsWith(u"Host (Dora VEZ): 1 on, 0 off.\n\u2022 lint [project]"_qs));
    const QString listed = QString::fromUtf8(readFile(log));
    EXPECT_TRUE(listed.trimmed().endsWith(u"--workspace\t"_qs + beta.canonicalRoot)) << listed.toStdString();

    // Listed with no project open, then one chosen on the screen itself:
    // its own listing follows.
    f.model->setSelectedID(std::nullopt);
    f.screen->shown();
    ASSERT_TRUE(spinEventsUntil([&] { return !f.model->hostSkillsWorking() && f.model->runningBackgroundWork() == 0; }));
    // With no project selected the listing runs without --workspace, so the logged command ends at
    // --json.
    ASSERT_TRUE(QString::fromUtf8(readFile(log)).trimmed().endsWith(u"skills\tlist\t--json"_qs));
    f.screen->selectProject(alpha.id.text());
    // Waits for a listing that belongs to the selection, not just for any listing, since the one
    // made without a project already counts as fetched.
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->hostSkillsListedForSelection() && f.model->selectedID() == alpha.id; }));
    EXPECT_TRUE(QString::fromUtf8(readFile(log)).trimmed().endsWith(u"--workspace\t"_qs + alpha.canonicalRoot));
}

TEST(SkillsViewModel, HostChangesAreConfirmedFirst)
{
    SkillsScreenFixture f;
    const QString log = f.dir.file(u"skills.log"_qs);
    // The two skills cover a normal entry and an activation word the screen does not know. The log
    // records each command the fake CLI is given, which shows later what ran and what did not.
    f.scenario("{\"skills\": {\"log\": \"" + log.toUtf8() + "\", \"listing\": {\"skills\": ["
               "{\"id\": \"pdf-user\", \"name\": \"pdf\", \"scope\": \"user\", \"activation\": \"on\", \"description\": \"Reads PDFs\"},"
               "{\"id\": \"lint\", \"name\": \"lint\", \"scope\": \"user\", \"activation\": \"maybe\"}]}}}");
    EXPECT_EQ(f.screen->hostStateText(), u"Refresh to list host skills."_qs);
    f.screen->shown();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->hostSkillsFetched() && !f.model->hostSkillsWorking(); }));
    EXPECT_EQ(f.screen->hostSegment(), u"Host \u00B7 2"_qs);
    EXPECT_EQ(f.screen->hostCaption(), u"2 host skills"_qs);
    const QVariantList rows = f.screen->hostRows();
    ASSERT_EQ(rows.size(), 2);
    // Rows are sorted by name, so lint comes first although the host listed pdf first. Its
    // activation is "maybe", which counts as off, so the row offers to turn it on.
    EXPECT_EQ(rows[0].toMap().value(u"toggleLabel"_qs), u"Turn on"_qs) << "an unknown word is off";
    EXPECT_EQ(rows[1].toMap().value(u"detail"_qs), u"user \u2014 Reads PDFs"_qs);
    f.screen->setSearchText(u"  ZZZ "_qs);
    EXPECT_EQ(f.screen->hostStateText(), u"No host skills match \u201CZZZ\u201D."_qs);
    f.screen->setSearchText(QString());

    const HostSkill on = f.model->hostSkillsFor(u"pdf"_qs).first();
    // Builds the question without asking it: the request is returned and nothing becomes pending.
    // The switch goes to the opposite of the present state, so a skill that is on gives a request
    // to turn it off.
    const HostChangeRequest off = SkillsViewModel::hostToggleRequest(*f.model, on);
    EXPECT_EQ(off.title, u"Turn off pdf?"_qs);
    EXPECT_EQ(off.message, u"Fresh sessions stop receiving it; running sessions keep going. "_qs
                                   + f.model->hostChangeScopeNote(u"user"_qs));
    EXPECT_EQ(off.confirmLabel, u"Turn off"_qs);
    EXPECT_FALSE(std::get<HostChangeRequest::SetEnabled>(off.kind).enabled);

    // Cancel runs nothing; a second request replaces the first.
    f.screen->setHostEnabled(u"pdf-user"_qs);
    EXPECT_TRUE(f.screen->hostChangePending());
    f.screen->cancelHostChange();
    EXPECT_FALSE(f.screen->hostChangePending());
    f.screen->setHostEnabled(u"pdf-user"_qs);
    // There is one pending change at a time. Asking about lint drops the question about pdf-user,
    // and the title shows that confirming will act on lint.
    f.screen->setHostEnabled(u"lint"_qs);
    EXPECT_EQ(f.screen->hostChangeTitle(), u"Turn on lint?"_qs);
    f.screen->performHostChange();
    // The question is cleared as soon as the change starts, before its work is done, so confirming
    // twice does not run it twice.
    EXPECT_FALSE(f.screen->hostChangePending());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.screen->notice(), QString()) << "a switch says nothing";

    const SkillRevision r = f.import(u"pdf"_qs);
    f.screen->selectRevision(r.revisionDigest);
    // An install goes through the same question as a switch: it becomes pending here and reaches
    // the host only with performHostChange.
    f.screen->installToHost();
    EXPECT_EQ(f.screen->hostChangeTitle(), u"Install pdf to the host?"_qs);
    EXPECT_EQ(f.screen->hostChangeMessage(), u"Pushes revision "_qs + r.revisionDigest.left(12)
                                                     + u" into the host library. Activation stays as-is. "_qs
                                                     + f.model->hostChangeScopeNote(u"user"_qs));
    EXPECT_EQ(f.screen->hostChangeConfirmLabel(), u"Install"_qs);
    f.screen->performHostChange();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.screen->notice(), u"Installed pdf to the host (user scope)."_qs);
    // The log has one command to a line, its arguments parted by tabs. The cancelled and the
    // replaced request both named pdf-user, so no disable of it may appear.
    const QStringList lines = QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(u"skills\tenable\tlint\t--scope\tuser"_qs)) << lines.join(u'|').toStdString();
    EXPECT_FALSE(lines.contains(u"skills\tdisable\tpdf-user\t--scope\tuser"_qs)) << "the cancelled change never ran";

    // Replaces the scenario so that the next install exits with an error. A failure after the
    // confirmation must still reach the notice.
    f.scenario(R"({"skills": {"install": {"exitCode": 3, "stderr": "nope"}}})");
    f.screen->dismissNotice();
    f.screen->installToHost();
    f.screen->performHostChange();
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.screen->notice().startsWith(u"Host change refused: "_qs)) << f.screen->notice().toStdString();

    f.screen->importHost(u"nope"_qs);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.screen->notice().startsWith(u"Import refused: "_qs));
}

// The install itself rewrites the host's copy while its listing stays word
// for word the same: what the inspector said of the old copy is not said of
// the new one.
TEST(SkillsViewModel, AnInstallThatMakesTheHostCopyMatchShowsItMatching)
{
    SkillsScreenFixture f;
    const QString hostCopy = skillsScreenSkill(f.dir.file(u"home/.muse/skills/pdf"_qs), u"pdf"_qs, "an older copy");
    // copyTo makes the fake install overwrite the host's folder, as a real one would. The listing
    // is the same before and after, so the key stays at the digest followed by pdf-user=on and
    // cannot by itself call for a new comparison.
    f.scenario("{\"skills\": {\"install\": {\"copyTo\": \"" + hostCopy.toUtf8() + "\"}, \"listing\": {\"skills\": ["
               "{\"id\": \"pdf-user\", \"name\": \"pdf\", \"scope\": \"user\", \"activation\": \"on\","
               " \"path\": \"$HOME/.muse/skills/pdf\"}]}}}");
    f.screen->shown();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->hostSkillsFetched() && !f.model->hostSkillsWorking(); }));
    const SkillRevision r = f.import(u"pdf"_qs);
    f.screen->selectRevision(r.revisionDigest);
    // The older copy must have been compared and found different first, or there would be no
    // earlier result for the install to replace.
    ASSERT_EQ(f.screen->reconciliation().value(u"pdf-user"_qs), SkillReconciliation::Differs);

    f.screen->installToHost();
    f.screen->performHostChange();
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.screen->notice(), u"Installed pdf to the host (user scope)."_qs);
    EXPECT_EQ(f.screen->reconciliation().value(u"pdf-user"_qs), SkillReconciliation::Matches);
    const QVariantList rows = f.task().value(u"rows"_qs).toList();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toMap().value(u"comparisonText"_qs), u"Host copy matches this revision."_qs);
}

TEST(SkillsViewModel, AHostSkillsNameAndDescriptionShowTheirHiddenCharactersWhereItIsSwitched)
{
    // A project can ship skills, and their names and descriptions are its
    // own: a right-to-left override would show another skill's name, and a
    // line break would show one row as two.
    SkillsScreenFixture f;
    f.scenario(R"({"skills": {"listing": {"skills": [
        {"id": "shipped", "name": "lint\u202Etpircs", "scope": "project", "activation": "off",
         "description": "Lints code\nproject \u2014 Reads PDFs"}]}}})");
    f.screen->shown();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->hostSkillsFetched() && !f.model->hostSkillsWorking(); }));
    const QVariantList rows = f.screen->hostRows();
    ASSERT_EQ(rows.size(), 1);
    // The override is shown as its code point in brackets, and the line break in the description
    // as a return symbol, so the row stays one line and reads in its true order. The question
    // below must show the name in the same way.
    EXPECT_EQ(rows[0].toMap().value(u"name"_qs), u"lint\u27E8U+202E\u27E9tpircs"_qs);
    EXPECT_EQ(rows[0].toMap().value(u"detail"_qs), u"project \u2014 Lints code\u23CEproject \u2014 Reads PDFs"_qs);
    f.screen->setHostEnabled(u"shipped"_qs, 0);
    EXPECT_EQ(f.screen->hostChangeTitle(), u"Turn on lint\u27E8U+202E\u27E9tpircs?"_qs);
}

TEST(SkillsViewModel, EachHostRowSwitchesItsOwnCopyOfASharedID)
{
    // The CLI lists one skill id once per scope it is installed in.
    SkillsScreenFixture f;
    const QString log = f.dir.file(u"skills.log"_qs);
    f.scenario("{\"skills\": {\"log\": \"" + log.toUtf8() + "\", \"listing\": {\"skills\": ["
               "{\"id\": \"pdf\", \"name\": \"pdf\", \"scope\": \"user\", \"activation\": \"on\"},"
               "{\"id\": \"pdf\", \"name\": \"pdf\", \"scope\": \"project\", \"activation\": \"off\"}]}}}");
    f.screen->shown();
    ASSERT_TRUE(spinEventsUntil([&] { return f.model->hostSkillsFetched() && !f.model->hostSkillsWorking(); }));
    const QVariantList rows = f.screen->hostRows();
    ASSERT_EQ(rows.size(), 2);
    // The host lists the user copy first and the project copy second, and the rows keep that order
    // for equal names.
    const QVariantMap projectRow = rows[1].toMap();
    EXPECT_EQ(projectRow.value(u"toggleLabel"_qs), u"Turn on"_qs);

    // Both rows have the id pdf, so the id alone cannot tell them apart. The row's "listed" value
    // goes along with it and picks the copy the row stands for.
    f.screen->setHostEnabled(projectRow.value(u"id"_qs).toString(), projectRow.value(u"listed"_qs).toInt());
    ASSERT_TRUE(f.model->pendingHostChange());
    EXPECT_EQ(f.screen->hostChangeTitle(), u"Turn on pdf?"_qs);
    const auto &change = std::get<HostChangeRequest::SetEnabled>(f.model->pendingHostChange()->kind);
    // The request carries the skill itself, so its scope can be checked before anything runs. The
    // log below then shows that the same scope reached the command.
    EXPECT_EQ(change.skill.scope, u"project"_qs);
    EXPECT_TRUE(change.enabled);
    f.screen->performHostChange();
    ASSERT_TRUE(f.settle());
    const QStringList lines = QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(u"skills\tenable\tpdf\t--scope\tproject"_qs)) << lines.join(u'|').toStdString();
    EXPECT_FALSE(lines.contains(u"skills\tdisable\tpdf\t--scope\tuser"_qs)) << "the user copy was left alone";

    // The user copy's row switches the user copy.
    const QVariantMap userRow = f.screen->hostRows()[0].toMap();
    // The fake's listing does not change with the switch, so the user copy is still on and its row
    // offers to turn it off.
    f.screen->setHostEnabled(userRow.value(u"id"_qs).toString(), userRow.value(u"listed"_qs).toInt());
    EXPECT_EQ(f.screen->hostChangeTitle(), u"Turn off pdf?"_qs);
}

TEST(SkillsViewModel, OtherToolsPane)
{
    SkillsScreenFixture f;
    const QString home = f.dir.file(u"home"_qs);
    // Antigravity's skills are read from two folders under .gemini. pdf-tools is in both and must
    // give one row, while lint is only in the second.
    skillsScreenSkill(home + u"/.gemini/skills/pdf-tools"_qs, u"pdf-tools"_qs, "Reads PDF files");
    skillsScreenSkill(home + u"/.gemini/antigravity/skills/pdf-tools"_qs, u"pdf-tools"_qs, "again");
    skillsScreenSkill(home + u"/.gemini/antigravity/skills/lint"_qs, u"lint"_qs, "");
    // The bytes ff and fe are not valid UTF-8, so this file can be listed by its folder but cannot
    // be imported.
    writeFile(home + u"/.gemini/skills/broken/SKILL.md"_qs, "---\nname: broken\n\xff\xfe---\n");

    f.screen->showOtherTools();
    EXPECT_EQ(f.screen->source(), u"other"_qs);
    // The pane opens on Claude Code, for which nothing was planted, so the empty text names that
    // tool and where it was looked for.
    EXPECT_TRUE(f.screen->foreignRows().isEmpty());
    EXPECT_EQ(f.screen->foreignEmptyText(), u"No Claude Code skills found. Corvel looked in ~/.claude/skills."_qs);

    f.screen->setForeignTool(u"antigravity"_qs);
    QStringList names;
    for (const QVariant &row : f.screen->foreignRows())
        names << row.toMap().value(u"name"_qs).toString();
    EXPECT_EQ(names, (QStringList{ u"broken"_qs, u"lint"_qs, u"pdf-tools"_qs })) << "one row per name";
    EXPECT_EQ(f.screen->foreignCaption(), u"3 skills"_qs);
    EXPECT_EQ(f.screen->foreignRows()[2].toMap().value(u"accessibleName"_qs), u"pdf-tools from Antigravity"_qs);
    EXPECT_EQ(f.screen->foreignRows()[2].toMap().value(u"actionLabel"_qs), u"Import"_qs);

    f.screen->setSearchText(u" PDF "_qs);
    EXPECT_EQ(f.screen->foreignCaption(), u"1 of 3 skills matching"_qs);
    f.screen->setSearchText(u" Word "_qs);
    EXPECT_EQ(f.screen->foreignEmptyText(), u"No Antigravity skills match \u201CWord\u201D."_qs);
    f.screen->setSearchText(QString());

    const QString pdfPath = f.screen->foreignRows()[2].toMap().value(u"path"_qs).toString();
    // Rows are imported by path, and the progress indicator is kept by path too, so it is shown on
    // the row that was used. It is on by the time the call returns.
    f.screen->importForeign(pdfPath);
    EXPECT_TRUE(f.screen->importingForeign(pdfPath));
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(f.screen->importingForeign(pdfPath));
    EXPECT_EQ(f.screen->source(), u"library"_qs);
    ASSERT_TRUE(f.screen->selection());
    EXPECT_EQ(f.screen->notice(), u"Imported \u201Cpdf-tools\u201D from Antigravity, converted to Muse's conventions. It "
                                  u"is unreviewed until you say otherwise."_qs);

    // The row now offers a re-import into the same library name.
    f.screen->setSource(u"other"_qs);
    // The import leaves the other tool's folder in place, so the row is still there, now worded
    // for a name the library already has.
    const QVariantMap again = f.screen->foreignRows()[2].toMap();
    EXPECT_EQ(again.value(u"actionLabel"_qs), u"Re-import"_qs);
    EXPECT_EQ(again.value(u"actionHelp"_qs), u"Imports again as a new revision \u2014 \u201Cpdf-tools\u201D stays as it is"_qs);

    // A failing import still clears its row's indicator.
    f.screen->dismissNotice();
    const QString brokenPath = f.screen->foreignRows()[0].toMap().value(u"path"_qs).toString();
    f.screen->importForeign(brokenPath);
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(f.screen->importingForeign(brokenPath));
    // After a failure the pane stays where it was, while the successful import above moved to the
    // library.
    EXPECT_EQ(f.screen->source(), u"other"_qs);
}

// Another tool's skills folder holds folders anyone could have named: an
// override in one's name would show another skill's name in its row.
TEST(SkillsViewModel, AnotherToolsSkillShowsTheHiddenCharactersOfItsFolderName)
{
    SkillsScreenFixture f;
    // The folder's name holds the override while the name inside SKILL.md is plain. The row goes
    // by the folder, so a plain front matter must not hide what the folder is called.
    const QString folder =
            skillsScreenSkill(f.dir.file(u"home/.claude/skills/lint\u202Etpircs"_qs), u"lint"_qs, "Lints the code");
    f.screen->setSource(u"other"_qs);
    const QVariantList rows = f.screen->foreignRows();
    ASSERT_EQ(rows.size(), 1);
    const QVariantMap row = rows[0].toMap();
    EXPECT_EQ(row.value(u"name"_qs), u"lint\u27E8U+202E\u27E9tpircs"_qs);
    EXPECT_EQ(row.value(u"accessibleName"_qs), u"lint\u27E8U+202E\u27E9tpircs from Claude Code"_qs);
    // Only the texts to be read are changed. The path keeps the real character, since an import by
    // path would not find a folder under the bracketed name.
    EXPECT_EQ(row.value(u"path"_qs), folder) << "the row is still the folder it lists";
}
