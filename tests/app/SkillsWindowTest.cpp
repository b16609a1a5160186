// The Skills screen end to end: the real window QML under the offscreen
// platform, a real model on a temporary data folder, fake-muse as the agent
// CLI for the host's skills, and the user's steps given as clicks and keys.

#include "WindowTestSupport.h"
#include "core/json/Json.h"
#include "core/prefs/PreferenceStore.h"
#include "core/skills/SkillStore.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/shell/ProjectHealthDialogs.h"
#include "ui/shell/VudavShellModel.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtQml/QQmlProperty>
#include <QtQml/qqml.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

// Builds a well-formed skill for a test to import and hands the folder back, so a call can serve
// both as the staging step and as the path later compared with what the screen shows. The name
// goes only into the front matter. It does not shape the folder, so callers spell it in both
// places, as in /work/pdf-tools with "pdf-tools".
QString skillsWindowSkill(const QString &folder, const QByteArray &name, const QByteArray &description)
{
    // The text is joined without any quoting, so name and description must each stay on one line.
    // "pdf-tools" and "Reads PDF files" give a block that opens with three hyphens, holds those
    // two fields, closes with three hyphens, and is followed by a one-word body.
    writeFile(folder + QStringLiteral("/SKILL.md"), "---\nname: " + name + "\ndescription: " + description + "\n---\nBody\n");
    return folder;
}

// Where fake-muse logs the host's skills requests.
QString skillsWindowLog(const QString &base)
{
    // One function gives this path because two places need it at different times: the scenario
    // written while the base class is being built, and the log member, which does not exist yet at
    // that point.
    return base + QStringLiteral("/skills.log");
}

// Each test gets its own instance, with its own folder, model and window. The fake agent CLI is
// steered by a scenario file and leaves its requests in a log, so a test can check both what the
// screen shows and what was really asked of the CLI.
class SkillsWindow : public CorvelWindowFixture
{
protected:
    // The base class takes its options as a constructor argument, so they are put together in a
    // lambda that runs on the spot. The body below runs once the base class is complete, which is
    // why the model can be used there.
    SkillsWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-skills-screen-"));
            // The hook works through the fixture it is handed and captures nothing: it is made
            // before any member of SkillsWindow is initialised, so reading log here would read an
            // unconstructed string.
            options.beforeModel = [](CorvelWindowFixture &fixture) {
                // The host's starting state is a single user-scope skill that is switched off. The
                // tests lean on these values: one entry gives "Host · 1" and "1 host skill", the
                // name gives "Turn on review?", and the id is part of the object names, as in
                // hostToggle_review-user. A change here has to be followed through in those tests.
                const Json scenario = { { "skills",
                                          { { "log", skillsWindowLog(fixture.base).toStdString() },
                                            { "listing",
                                              { { "skills",
                                                  Json::array({ Json{ { "id", "review-user" },
                                                                      { "name", "review" },
                                                                      { "description", "Reviews pull requests" },
                                                                      { "scope", "user" },
                                                                      { "path", "~/.muse/skills/review" },
                                                                      { "activation", "off" } } }) } } } } } };
                // The scenario sits beside the fake CLI under the same name plus ".scenario".
                // Tests that need another answer overwrite this whole file, so whatever they leave
                // out, the log entry included, is gone from then on.
                writeFile(fixture.musePath() + QStringLiteral(".scenario"), QByteArray::fromStdString(scenario.dump()));
            };
            return options;
        }())
    {
        // Points the model's idea of home into the temporary folder. Skills staged under
        // base/home/.claude or base/home/.gemini are then the ones found for other tools, and the
        // results do not depend on what the person running the tests has installed.
        model->skillsHomeDirectory = base + QStringLiteral("/home");
    }

    // A person types into a field they have clicked.
    void typeInto(const QString &objectName, const QString &text)
    {
        // A fatal assertion returns only from the function it stands in. Without the wrapper a
        // failed click would be recorded and the typing would still go ahead, into whichever item
        // had the focus.
        ASSERT_NO_FATAL_FAILURE(clickNamed(objectName));
        ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, visibleNamed(objectName), text, options.waitMs));
    }

    // The screen's own view-model, for what only the desktop's file panel
    // would otherwise hand it.
    QObject *screenContent()
    {
        // The result is null when the view is not on screen, and also when its content property
        // holds no object. Tests therefore assert on it before they invoke anything through it.
        QQuickItem *view = visibleNamed(QStringLiteral("skillsView"));
        return view ? view->property("content").value<QObject *>() : nullptr;
    }

    // The danger zone sits at the foot of the inspector.
    void scrollInspectorToEnd()
    {
        QQuickItem *inspector = visibleNamed(QStringLiteral("skillsInspector"));
        ASSERT_TRUE(inspector);
        QObject *flick = inspector;
        // The furthest scroll position is the content's height less the visible height: content
        // 900 high in a view 600 high ends at 300.
        const qreal end = flick->property("contentHeight").toReal() - flick->property("height").toReal();
        // Content shorter than the view would give a negative position, such as 400 - 600 = -200,
        // and the clamp turns that into 0, the top.
        flick->setProperty("contentY", std::max<qreal>(0, end));
        // Lets the event loop run so the view can settle at its new position. The clicks that
        // follow are aimed at where an item is, and a position taken too early could miss it.
        QTest::qWait(50);
    }

    // Reads the file afresh on each call, so it can be polled while the CLI is still writing.
    // Empty parts are dropped, so the newline that ends the log does not count as an entry and the
    // size is the number of lines logged. The confirmation test relies on that when it waits for
    // three: a listing, the change, and the listing after it.
    QStringList logged() const { return QString::fromUtf8(readFile(log)).split(u'\n', Qt::SkipEmptyParts); }

    // Safe to derive from base here, since a default member initialiser runs after the base class
    // has been constructed.
    QString log = skillsWindowLog(base);
    // A created skill's folder, and a single file staged for import, stay
    // as their revisions' source folders.
    OwnPrivateTemp temp;
};

} // namespace

// One long walk in which each step starts from the state the last one left: one skill with one
// revision, the same skill trusted, a second revision of it, a second skill, and that second skill
// removed. Moving a step changes the counts expected after it.
TEST_F(SkillsWindow, ImportTrustRevisionsAndCreate)
{
    shell.setSelectionRaw(QStringLiteral("skills"));
    ASSERT_TRUE(shows(QStringLiteral("skillsPlaceholderTitle")));
    EXPECT_EQ(textOf(QStringLiteral("skillsPlaceholderTitle")), QStringLiteral("No skills in the library"));
    EXPECT_EQ(textOf(QStringLiteral("skillsLibraryEmpty")), QStringLiteral("No skills imported."));
    shoot(QStringLiteral("skills-empty"));

    // A folder chosen in the import panel lands selected, unreviewed.
    const QString source = skillsWindowSkill(base + QStringLiteral("/work/pdf-tools"), "pdf-tools", "Reads PDF files");
    ASSERT_TRUE(screenContent());
    // The method is looked up by name and argument type at run time, so renaming importChosen or
    // changing its parameter still compiles. The call would then do nothing, and the wait for the
    // row below is what would fail. The folder is passed as a file URL in text form, not as a
    // plain path.
    QMetaObject::invokeMethod(screenContent(), "importChosen", Q_ARG(QString, QUrl::fromLocalFile(source).toString()));
    ASSERT_TRUE(shows(QStringLiteral("skillRow_pdf-tools")));
    ASSERT_TRUE(shows(QStringLiteral("inspectorTitle")));
    EXPECT_EQ(textOf(QStringLiteral("inspectorTitle")), QStringLiteral("pdf-tools"));
    EXPECT_EQ(textOf(QStringLiteral("skillsLibraryCaption")), QStringLiteral("1 skill"));
    ASSERT_EQ(model->skillRevisions().size(), 1);
    // This caption counts revisions, while the library's caption above counts skills. The two part
    // ways once a skill is updated.
    EXPECT_TRUE(spinEventsUntil([&] { return shell.hostedScreen().value(QStringLiteral("sectionCaption")).toString().startsWith(QStringLiteral("1 revisions")); }));
    // Pins down the state before the trust click, so the later wait for Trusted proves that a
    // change took place.
    EXPECT_EQ(model->skillRevisions().first().trust, SkillTrust::Unreviewed);
    shoot(QStringLiteral("skills-inspector"));

    // The source path stays on one line.
    QQuickItem *sourceRow = visibleNamed(QStringLiteral("inspectorSource"));
    ASSERT_TRUE(sourceRow);
    auto *sourceValue = sourceRow->findChild<QQuickItem *>(QStringLiteral("vudavInspectorRowValue"));
    ASSERT_TRUE(sourceValue);
    // A single line alone would not prove the path readable, since a path cut short with an
    // ellipsis also has one line. The truncated check that follows rules that out.
    EXPECT_EQ(sourceValue->property("lineCount").toInt(), 1);
    // With room for it, the whole path shows.
    EXPECT_FALSE(sourceValue->property("truncated").toBool());

    // Trusted through the inspector, as the library file keeps it.
    clickNamed(QStringLiteral("trust_trusted"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->skillRevisions().first().trust == SkillTrust::Trusted; }));
    // Looks at the file on disk, because the model's answer alone would not show that the decision
    // was saved. The quotes are part of the searched text, so a longer word that merely ends in
    // "trusted" would not match.
    EXPECT_TRUE(readFile(base + QStringLiteral("/data/skills.json")).contains("\"trusted\""));

    // An edit at the source becomes a second revision.
    writeFile(source + QStringLiteral("/notes.md"), "more");
    scrollInspectorToEnd();
    clickNamed(QStringLiteral("inspectorUpdate"));
    // The added notes.md leaves SKILL.md as it was. The skill keeps its name and the changed
    // folder becomes another revision of it, not a separate skill, which is why the caption below
    // still reads "1 skill".
    ASSERT_TRUE(spinEventsUntil([&] { return model->skillRevisions().size() == 2; }));
    ASSERT_TRUE(shows(QStringLiteral("inspectorRevisions")));
    EXPECT_EQ(visibleNamed(QStringLiteral("inspectorRevisions"))->property("value").toString(), QStringLiteral("2"));
    EXPECT_EQ(textOf(QStringLiteral("skillsLibraryCaption")), QStringLiteral("1 skill"));

    // A new skill from the header menu, which drops down from its button.
    clickNamed(QStringLiteral("skillsAddButton"));
    ASSERT_TRUE(shows(QStringLiteral("skillsNewSkill")));
    {
        QQuickItem *add = visibleNamed(QStringLiteral("skillsAddButton"));
        // The button's lower left corner, taken in scene coordinates so that it can be compared
        // with the menu entry, which has a different parent. With the button's lower edge at 40,
        // the entry's top must lie from 40 to 52, and its left edge within 8 of the button's.
        const QPointF under = add->mapToScene(QPointF(0, add->height()));
        const QPointF first = visibleNamed(QStringLiteral("skillsNewSkill"))->mapToScene(QPointF(0, 0));
        EXPECT_NEAR(first.x(), under.x(), 8);
        EXPECT_GE(first.y(), under.y());
        EXPECT_LE(first.y(), under.y() + 12);
    }
    clickNamed(QStringLiteral("skillsNewSkill"));
    ASSERT_TRUE(shows(QStringLiteral("skillsDraftName")));
    // The name is typed with capitals and a space on purpose. The sheet turns it into the stored
    // form, house-style, and shows that form before anything is created.
    typeInto(QStringLiteral("skillsDraftName"), QStringLiteral("House Style"));
    ASSERT_TRUE(shows(QStringLiteral("skillsSavedName")));
    EXPECT_EQ(textOf(QStringLiteral("skillsSavedName")), QStringLiteral("Saved as house-style"));
    typeInto(QStringLiteral("skillsDraftDescription"), QStringLiteral("Review against our style"));
    shoot(QStringLiteral("skills-new-skill"));
    clickNamed(QStringLiteral("skillsCreateButton"));
    ASSERT_TRUE(shows(QStringLiteral("skillRow_house-style")));
    // The row can appear while the sheet is still closing, so its departure is awaited separately
    // before the inspector behind it is read and clicked.
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("skillsDraftName")); }));
    EXPECT_EQ(textOf(QStringLiteral("inspectorTitle")), QStringLiteral("house-style"));
    EXPECT_EQ(textOf(QStringLiteral("skillsLibraryCaption")), QStringLiteral("2 skills"));

    // Removing it needs no confirmation and returns to the placeholder.
    scrollInspectorToEnd();
    clickNamed(QStringLiteral("inspectorRemove"));
    ASSERT_TRUE(shows(QStringLiteral("skillsPlaceholderTitle")));
    // The wording differs from the empty library's "No skills in the library" because pdf-tools is
    // still there and merely nothing is selected.
    EXPECT_EQ(textOf(QStringLiteral("skillsPlaceholderTitle")), QStringLiteral("Select a skill"));
    // Counts one entry for each skill. pdf-tools has two revisions by now, so the full revision
    // list would not give 1 here.
    EXPECT_EQ(model->latestSkillRevisions().size(), 1);
}

// A refused folder says what is wrong with it in its own words, and the
// import panel opens at home, then beside the last skill chosen.
// "Import a skill…" from the keyboard, through its menu and the folder
// panel: the button goes once the library has the skill, and the keyboard
// goes to the library, on the skill just imported.
TEST_F(SkillsWindow, AnImportFromTheKeyboardLeavesTheKeyboardInTheLibrary)
{
    shell.setSelectionRaw(QStringLiteral("skills"));
    ASSERT_TRUE(shows(QStringLiteral("skillsImportSkill")));
    const QString source = skillsWindowSkill(base + QStringLiteral("/work/pdf-tools"), "pdf-tools", "Reads PDF files");
    // Focus is given with the Tab reason, so the button is reached as it would be from the
    // keyboard, and the Space below goes to it as a key press with no mouse involved.
    visibleNamed(QStringLiteral("skillsImportSkill"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    // The menu has to be open before the next keys are sent. Sent too early, Down and Return would
    // go to the button and not to the menu's entry.
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("skillsImportFolder")) != nullptr; }));
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    // The lookup finds the panel by name whether or not it is open, so finding it proves nothing
    // about the menu. The wait for its visible property does.
    QObject *panel = window->findChild<QObject *>(QStringLiteral("skillsFolderPanel"));
    ASSERT_TRUE(panel);
    ASSERT_TRUE(spinEventsUntil([&] { return panel->property("visible").toBool(); }));
    // The skill's folder typed into the panel's path field: Return goes
    // there, and a second Return chooses it.
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("folderPanelPath"); })) << focusedName().toStdString();
    // Typing goes to whatever has the keyboard, with no target named, so it depends on the wait
    // for the path field just above.
    typeText(source);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("folderPanelPath")) == source; }));
    QTest::keyClick(window, Qt::Key_Return);
    // The panel's closing marks the choice as made. What follows concerns the library, which can
    // take the keyboard back only after the panel has let go of it.
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));

    ASSERT_TRUE(shows(QStringLiteral("skillRow_pdf-tools")));
    EXPECT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("skillsLibraryList"); }))
            << focusedName().toStdString();
}

// None of these imports succeeds, and still the panels' folder moves on from home. It follows the
// folder last chosen, whether or not the skill in it was accepted.
TEST_F(SkillsWindow, ARefusedImportSaysWhyAndThePanelStartsAtHomeThenTheLastFolder)
{
    shell.setSelectionRaw(QStringLiteral("skills"));
    ASSERT_TRUE(shows(QStringLiteral("skillsPlaceholderTitle")));
    // A missing panel gives the text "no panel", so a failed comparison says what is wrong where a
    // null pointer would have crashed the test.
    const auto panelFolder = [&](const QString &name) {
        QObject *panel = window->findChild<QObject *>(name);
        return panel ? QUrl(panel->property("currentFolder").toUrl()).toLocalFile() : QStringLiteral("no panel");
    };
    QDir().mkpath(base + QStringLiteral("/home"));
    EXPECT_EQ(panelFolder(QStringLiteral("skillsFolderPanel")), base + QStringLiteral("/home"));
    EXPECT_EQ(panelFolder(QStringLiteral("skillsFilePanel")), base + QStringLiteral("/home"));

    // Each row passes the checks of the rows before it and breaks the next one: no opening line,
    // no closing line, no name, then a name with capitals and a space. The sentences are compared
    // whole, so a change of wording in the import code must be made here too.
    const struct
    {
        const char *folder;
        QByteArray skillFile;
        QString sentence;
    } cases[] = {
        { "plain", "Just some notes\n",
          QStringLiteral("Import refused: SKILL.md has no front matter: it must begin with a line of three hyphens (---).") },
        { "open", "---\nname: open\ndescription: d\n",
          QStringLiteral("Import refused: SKILL.md's front matter is not closed: a line of three hyphens (---) must end it.") },
        { "nameless", "---\ndescription: d\n---\n", QStringLiteral("Import refused: SKILL.md's front matter has no name.") },
        { "Bad Name", "---\nname: Bad Name\ndescription: d\n---\n",
          QStringLiteral("Import refused: \u201CBad Name\u201D is not a valid skill name: use lower-case letters, digits and "
                         "hyphens, at most 64.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const QString folder = base + QStringLiteral("/work/") + QString::fromUtf8(c.folder);
        writeFile(folder + QStringLiteral("/SKILL.md"), c.skillFile);
        ASSERT_TRUE(screenContent());
        QMetaObject::invokeMethod(screenContent(), "importChosen", Q_ARG(QString, QUrl::fromLocalFile(folder).toString()));
        ASSERT_TRUE(shows(QStringLiteral("skillsNoticeText")));
        // The text itself is polled, since a visible notice shows only that there is some message,
        // not that it is the one for this row.
        ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("skillsNoticeText")) == c.sentence; }))
                << textOf(QStringLiteral("skillsNoticeText")).toStdString();
        // The folder is a plain character pointer. Making one side a std::string compares the
        // letters, where two pointers would compare addresses.
        if (c.folder == std::string("plain"))
            shoot(QStringLiteral("skills-import-refused"));
        clickNamed(QStringLiteral("skillsNoticeOK"));
        // The notice has to be gone before the next round. One left over would satisfy the next
        // wait for a visible notice before the new import had answered.
        ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("skillsNoticeText")); }));
    }
    // Four refusals must leave nothing behind, not even a partly recorded revision.
    EXPECT_TRUE(model->skillRevisions().isEmpty());
    // The start is the parent of the last choice: base/work/Bad Name gives base/work. The file
    // panel is never used here and moves as well, so the two panels share one remembered folder.
    EXPECT_EQ(panelFolder(QStringLiteral("skillsFolderPanel")), base + QStringLiteral("/work"));
    EXPECT_EQ(panelFolder(QStringLiteral("skillsFilePanel")), base + QStringLiteral("/work"));
}

TEST_F(SkillsWindow, HostSkillsAreSwitchedOnlyAfterConfirmation)
{
    shell.setSelectionRaw(QStringLiteral("skills"));
    ASSERT_TRUE(shows(QStringLiteral("skillsSource_host")));
    // The screen lists the host's skills as it appears.
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("skillsSource_host")) == QStringLiteral("Host \u00B7 1"); }));
    clickNamed(QStringLiteral("skillsSource_host"));
    ASSERT_TRUE(shows(QStringLiteral("hostSkill_review-user")));
    EXPECT_EQ(textOf(QStringLiteral("hostActivation_review-user")), QStringLiteral("off"));
    EXPECT_EQ(textOf(QStringLiteral("hostSkillsState")), QStringLiteral("1 host skill"));

    clickNamed(QStringLiteral("hostToggle_review-user"));
    ASSERT_TRUE(shows(QStringLiteral("skillsHostChangeTitle")));
    EXPECT_EQ(textOf(QStringLiteral("skillsHostChangeTitle")), QStringLiteral("Turn on review?"));
    EXPECT_TRUE(textOf(QStringLiteral("skillsHostChangeMessage")).startsWith(QStringLiteral("Sessions will receive this skill. User scope")));
    shoot(QStringLiteral("skills-host-confirm"));

    // Cancel runs nothing.
    clickNamed(QStringLiteral("skillsHostChangeCancel"));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("skillsHostChangeTitle")); }));
    // The lines are joined first so that "enable" is searched for as a part of any line. Asking
    // the list itself would find only a line that is exactly that word.
    EXPECT_FALSE(logged().join(u'|').contains(QStringLiteral("enable")));

    clickNamed(QStringLiteral("hostToggle_review-user"));
    clickNamed(QStringLiteral("skillsHostChangeConfirm"));
    // Here a whole line must match, fields separated by tabs. The id and the scope are those of
    // the listed entry, so this also shows that the change is aimed at the right skill in the
    // right scope.
    ASSERT_TRUE(spinEventsUntil([&] { return logged().contains(QStringLiteral("skills\tenable\treview-user\t--scope\tuser")); }))
            << logged().join(u'|').toStdString();
    // The model lists again after the change.
    ASSERT_TRUE(spinEventsUntil([&] { return logged().size() >= 3 && !model->hostSkillsWorking(); }));
    shoot(QStringLiteral("skills-host"));
}

TEST_F(SkillsWindow, OtherToolsImportIntoTheLibrary)
{
    // Staged before the screen is opened, in the place under the model's home directory where
    // Claude Code's skills are looked for.
    skillsWindowSkill(base + QStringLiteral("/home/.claude/skills/pdf-tools"), "pdf-tools", "Reads PDF files");
    shell.setSelectionRaw(QStringLiteral("skills"));
    clickNamed(QStringLiteral("skillsAddButton"));
    clickNamed(QStringLiteral("skillsImportOtherTool"));
    ASSERT_TRUE(shows(QStringLiteral("foreignSkill_pdf-tools")));
    EXPECT_EQ(textOf(QStringLiteral("foreignCaption")), QStringLiteral("1 skill"));
    shoot(QStringLiteral("skills-other-tools"));
    clickNamed(QStringLiteral("foreignImport_pdf-tools"));
    ASSERT_TRUE(shows(QStringLiteral("skillsNoticeText")));
    EXPECT_TRUE(textOf(QStringLiteral("skillsNoticeText")).startsWith(QStringLiteral("Imported \u201Cpdf-tools\u201D from Claude Code")));
    clickNamed(QStringLiteral("skillsNoticeOK"));
    ASSERT_TRUE(shows(QStringLiteral("skillRow_pdf-tools")));
    EXPECT_EQ(model->skillRevisions().size(), 1);
}

// The new-skill sheet from the keyboard: Return in the name field creates
// the skill once both fields say enough, and does nothing before that.
TEST_F(SkillsWindow, ReturnInTheNameFieldCreatesTheSkill)
{
    shell.setSelectionRaw(QStringLiteral("skills"));
    clickNamed(QStringLiteral("skillsAddButton"));
    clickNamed(QStringLiteral("skillsNewSkill"));
    ASSERT_TRUE(shows(QStringLiteral("skillsDraftName")));
    typeInto(QStringLiteral("skillsDraftName"), QStringLiteral("house-style"));
    // Only the name is filled in at this point, and the missing description must hold the creation
    // back.
    QTest::keyClick(window, Qt::Key_Return);
    // There is no event to wait for when nothing is meant to happen. The fixed pause gives a
    // wrongly created skill time to show up before the checks below.
    QTest::qWait(100);
    ASSERT_TRUE(visibleNamed(QStringLiteral("skillsDraftName")));
    EXPECT_TRUE(model->skillRevisions().isEmpty());

    typeInto(QStringLiteral("skillsDraftDescription"), QStringLiteral("Review against our style"));
    // Typing the description left the keyboard in that field, so the name field has to be focused
    // again for Return to be tested there.
    clickNamed(QStringLiteral("skillsDraftName"));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("skillsDraftName"); })) << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(shows(QStringLiteral("skillRow_house-style")));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("skillsDraftName")); }));
    ASSERT_EQ(model->skillRevisions().size(), 1);
    EXPECT_EQ(model->skillRevisions().first().name, QStringLiteral("house-style"));
}

// The screen's notice is an alert with one button: Return answers it, as
// it does every other alert of the window, and Escape closes it too.
TEST_F(SkillsWindow, ReturnOrEscapeClosesTheNotice)
{
    skillsWindowSkill(base + QStringLiteral("/home/.claude/skills/pdf-tools"), "pdf-tools", "Reads PDF files");
    skillsWindowSkill(base + QStringLiteral("/home/.claude/skills/csv-tools"), "csv-tools", "Reads CSV files");
    shell.setSelectionRaw(QStringLiteral("skills"));
    // Each key gets a skill of its own, so both rounds go through a first import and end in the
    // same kind of notice, and the total at the end can tell whether both went through.
    for (const auto &[name, key] : { std::pair{ "pdf-tools", Qt::Key_Return }, std::pair{ "csv-tools", Qt::Key_Escape } }) {
        SCOPED_TRACE(name);
        clickNamed(QStringLiteral("skillsAddButton"));
        clickNamed(QStringLiteral("skillsImportOtherTool"));
        ASSERT_TRUE(shows(QStringLiteral("foreignImport_") + QLatin1String(name)));
        clickNamed(QStringLiteral("foreignImport_") + QLatin1String(name));
        ASSERT_TRUE(shows(QStringLiteral("skillsNoticeOK")));
        // The key is sent to the window and lands on whatever has the focus, so the button must
        // hold it first.
        ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("skillsNoticeOK"); })) << focusedName().toStdString();
        QTest::keyClick(window, key);
        ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("skillsNoticeOK")); }));
    }
    // The import is done by the time the notice shows. Escape closes the message and does not take
    // the skill back, so both remain.
    EXPECT_EQ(model->skillRevisions().size(), 2);
}

// Where a listed skill lives shows as the row's help: Antigravity lists two
// folders, and the row alone does not say which one a skill came from.
TEST_F(SkillsWindow, AnOtherToolsRowShowsItsFolderWhereThePointerRests)
{
    const QString folder = skillsWindowSkill(base + QStringLiteral("/home/.gemini/antigravity/skills/pdf-tools"), "pdf-tools", "Reads PDF files");
    shell.setSelectionRaw(QStringLiteral("skills"));
    clickNamed(QStringLiteral("skillsAddButton"));
    clickNamed(QStringLiteral("skillsImportOtherTool"));
    clickNamed(QStringLiteral("foreignTool_antigravity"));
    ASSERT_TRUE(shows(QStringLiteral("foreignSkill_pdf-tools")));
    QQuickItem *row = visibleNamed(QStringLiteral("foreignSkill_pdf-tools"));
    // Accessible is an attached property, which a plain property() call by this name does not
    // find. QQmlProperty resolves it, and needs the row's QML context to know what the name
    // Accessible refers to.
    EXPECT_EQ(QQmlProperty(row, QStringLiteral("Accessible.description"), qmlContext(row)).read().toString(), folder);
    // The search stays with the row's direct children, so the tooltip of a control nested deeper
    // in the row cannot be taken for the row's own.
    QObject *help = row->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->property("text").toString(), folder);

    // Pending layout work is finished first, because the pointer's target is computed once from
    // the row's position. If the row moved afterwards, the pointer would rest somewhere else.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    // A point 8 in from the left edge at half height: for a row 40 high that is (8, 20) within the
    // row, then mapped to the window.
    QTest::mouseMove(window, row->mapToScene(QPointF(8, row->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return help->property("showing").toBool(); }));
    shoot(QStringLiteral("skills-other-tools-folder"));
    // Moves to the lower left corner of the window, away from the row, so that the tooltip has
    // cause to close.
    QTest::mouseMove(window, QPoint(2, window->height() - 2));
    ASSERT_TRUE(spinEventsUntil([&] { return !help->property("showing").toBool(); }));
}

// A listing the agent CLI refuses with a page of usage text: the line under
// the source switch gives the sentence and the CLI's first line, and the
// whole text stays in its tooltip and accessible name.
TEST_F(SkillsWindow, ARefusedListingShowsItsSentenceAndKeepsTheDetailBehindIt)
{
    const QByteArray usage = "error: unrecognized subcommand 'skills'\n\nUsage: muse [OPTIONS] <COMMAND>\n\nCommands:\n"
                             "  serve  Run the agent host\n  login  Sign in\n";
    // Replaces the fixture's scenario as a whole, so this run has neither a listing nor a log. The
    // request to list fails with exit code 2 and the usage text on the error stream. It must be
    // written before the Skills screen is selected, since the screen asks for the listing as it
    // appears.
    const Json scenario = { { "skills", { { "list", { { "stderr", usage.toStdString() }, { "exitCode", 2 } } } } } };
    writeFile(musePath() + QStringLiteral(".scenario"), QByteArray::fromStdString(scenario.dump()));
    shell.setSelectionRaw(QStringLiteral("skills"));
    ASSERT_TRUE(shows(QStringLiteral("hostSkillsError")));
    // With no error set, this gives an empty string, and the assertion below then fails in the
    // ordinary way.
    const QString full = model->hostSkillsError().value_or(QString());
    ASSERT_TRUE(full.contains(QStringLiteral("Usage: muse"))) << full.toStdString();
    // Of the seven lines of usage text only the first is quoted, and the ellipsis stands for the
    // rest. The full text is checked separately through the accessible name.
    EXPECT_EQ(textOf(QStringLiteral("hostSkillsError")),
              QStringLiteral("Could not list host skills (Muse skills failed: error: unrecognized subcommand 'skills' \u2026)."));
    QQuickItem *line = visibleNamed(QStringLiteral("hostSkillsError"));
    EXPECT_EQ(QQmlProperty(line, QStringLiteral("Accessible.name"), qmlContext(line)).read().toString(),
              QStringLiteral("Host skills error: ") + full);
    shoot(QStringLiteral("skills-listing-refused"));
}

// From the keyboard: the arrow keys walk the library list, the picked row
// edged while the list has the keyboard; a host skill switched after its
// confirmation keeps its button, and the keyboard on it.
TEST_F(SkillsWindow, TheKeyboardWalksTheLibraryAndSwitchesAHostSkill)
{
    shell.setSelectionRaw(QStringLiteral("skills"));
    ASSERT_TRUE(shows(QStringLiteral("skillsLibraryEmpty")));
    ASSERT_TRUE(screenContent());
    // The order matters: each import selects its skill, so pdf-tools, imported last, is the one
    // the walk starts from.
    for (const auto &[name, description] : { std::pair{ "house-style", "Keeps the house style" }, std::pair{ "pdf-tools", "Reads PDF files" } }) {
        const QString source = skillsWindowSkill(base + QStringLiteral("/work/") + QLatin1String(name), name, description);
        QMetaObject::invokeMethod(screenContent(), "importChosen", Q_ARG(QString, QUrl::fromLocalFile(source).toString()));
        ASSERT_TRUE(shows(QStringLiteral("skillRow_") + QLatin1String(name)));
    }
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("inspectorTitle")) == QStringLiteral("pdf-tools"); }));
    // Border is a grouped property, so its width is read through the object it returns. A row that
    // is not visible gives -1, which cannot be mistaken for 0, the width of a row without an edge.
    const auto edge = [&](const char *name) {
        QQuickItem *row = visibleNamed(QStringLiteral("skillRow_") + QLatin1String(name));
        return row ? row->property("border").value<QObject *>()->property("width").toReal() : -1;
    };
    // pdf-tools is selected but the list does not have the keyboard yet, so there is no edge. The
    // same row must show 2 once the list is focused.
    EXPECT_EQ(edge("pdf-tools"), 0);
    QQuickItem *list = visibleNamed(QStringLiteral("skillsLibraryList"));
    list->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return edge("pdf-tools") == 2; }));
    QTest::keyClick(window, Qt::Key_Up);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("inspectorTitle")) == QStringLiteral("house-style"); }));
    EXPECT_EQ(edge("house-style"), 2);
    EXPECT_EQ(edge("pdf-tools"), 0);
    // house-style is the top row, so this Up has nowhere to go, and the Down after it must still
    // reach pdf-tools.
    QTest::keyClick(window, Qt::Key_Up);
    QTest::keyClick(window, Qt::Key_Down);
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("inspectorTitle")) == QStringLiteral("pdf-tools"); }));
    EXPECT_TRUE(list->hasActiveFocus());

    clickNamed(QStringLiteral("skillsSource_host"));
    ASSERT_TRUE(shows(QStringLiteral("hostToggle_review-user")));
    // The pointer is kept to compare identities later. After the switch the list is read again,
    // and the row must be updated in place: a rebuilt row would have a new button, and the
    // keyboard focus would be lost with the old one.
    QQuickItem *toggle = visibleNamed(QStringLiteral("hostToggle_review-user"));
    toggle->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(shows(QStringLiteral("skillsHostChangeConfirm")));
    // From now on the CLI lists the skill as on.
    const Json switchedOn = { { "skills",
                                { { "log", log.toStdString() },
                                  { "listing",
                                    { { "skills", Json::array({ Json{ { "id", "review-user" },
                                                                      { "name", "review" },
                                                                      { "description", "Reviews pull requests" },
                                                                      { "scope", "user" },
                                                                      { "path", "~/.muse/skills/review" },
                                                                      { "activation", "on" } } }) } } } } } };
    // Written while the confirmation is open, before the change is confirmed, so the listing that
    // follows the change reads the new state. The log path is repeated in it because the file is
    // replaced as a whole.
    writeFile(musePath() + QStringLiteral(".scenario"), QByteArray::fromStdString(switchedOn.dump()));
    visibleNamed(QStringLiteral("skillsHostChangeConfirm"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return logged().contains(QStringLiteral("skills\tenable\treview-user\t--scope\tuser")); }))
            << logged().join(u'|').toStdString();
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("hostActivation_review-user")) == QStringLiteral("on"); }));
    // Compares the item itself and not just its name, since a rebuilt button would carry the same
    // name.
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == toggle; }))
            << focusedName().toStdString();
    EXPECT_EQ(visibleNamed(QStringLiteral("hostToggle_review-user")), toggle);
    EXPECT_EQ(toggle->property("text").toString(), QStringLiteral("Turn off"));
}

// The project pin from the keyboard: Pin and Unpin stand in for each other
// as the pin comes and goes, and the keyboard goes with them, through the
// notice an unpin shows.
TEST_F(SkillsWindow, PinAndUnpinHandTheKeyboardToEachOther)
{
    // Pinning needs a project, so one is opened first. The wrapper ends the test if that fails,
    // before the later steps fail for a less obvious reason.
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("pinned")));
    shell.setSelectionRaw(QStringLiteral("skills"));
    ASSERT_TRUE(shows(QStringLiteral("skillsLibraryEmpty")));
    ASSERT_TRUE(screenContent());
    const QString source = skillsWindowSkill(base + QStringLiteral("/work/pdf-tools"), "pdf-tools", "Reads PDF files");
    QMetaObject::invokeMethod(screenContent(), "importChosen", Q_ARG(QString, QUrl::fromLocalFile(source).toString()));
    ASSERT_TRUE(shows(QStringLiteral("inspectorPin")));

    visibleNamed(QStringLiteral("inspectorPin"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(shows(QStringLiteral("inspectorUnpin")));
    // Pin leaves the screen when its work is done, so the focus must move to its replacement. The
    // next Space is sent without focusing anything, and so depends on this.
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("inspectorUnpin"); })) << focusedName().toStdString();

    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(shows(QStringLiteral("skillsNoticeOK")));
    EXPECT_TRUE(textOf(QStringLiteral("skillsNoticeText")).startsWith(QStringLiteral("Unpinned for future runs.")));
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("skillsNoticeOK"); })) << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("skillsNoticeOK")); }));
    // The notice was opened by Unpin, which no longer exists when the notice closes. The keyboard
    // therefore cannot simply return to where it came from and has to land on Pin.
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("inspectorPin"); })) << focusedName().toStdString();

    // Pinned again, it is Unpin's turn once more.
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("inspectorUnpin"); })) << focusedName().toStdString();
}
