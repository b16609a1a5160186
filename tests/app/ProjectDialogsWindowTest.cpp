// The window's project dialogs end to end: the sidebar's removal
// confirmation and the shell's own for the menu and the palette, the folder
// panel, the restore banner, the sidebar's rows that call for them, and the
// alert for a link refused inside a sheet. The real window QML under the
// offscreen platform, a real model on a temporary data folder, and the
// user's answers given as mouse clicks and key presses.

#include "WindowTestSupport.h"
#include "app/SheetQuitPolicy.h"
#include "core/conversation/ConversationStore.h"
#include "core/prefs/PreferenceStore.h"
#include "core/records/ProjectRecord.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Clock.h"
#include "core/util/SerialExecutor.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/design/Announcer.h"
#include "ui/shell/ProjectHealthDialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQml/QQmlProperty>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

Q_IMPORT_QML_PLUGIN(Corvel_UiPlugin)

using namespace corvel;
using namespace corvel::test;

namespace {

class ProjectDialogsWindow : public CorvelWindowFixture
{
protected:
    explicit ProjectDialogsWindow(std::function<void(CorvelWindowFixture &)> beforeModel = {})
        : CorvelWindowFixture([&] {
            WindowFixtureOptions options(QStringLiteral("corvel-window-test-"));
            options.fakeMuse = false;
            options.beforeModel = std::move(beforeModel);
            return options;
        }())
    {
        QObject::connect(dialogs.get(), &ProjectHealthDialogs::flowFailed,
                         [this](const QString &title, const QString &sentence) { failures << title + QStringLiteral(": ") + sentence; });
        QObject::connect(dialogs.get(), &ProjectHealthDialogs::flowFinished, [this] { ++finished; });
    }

    // A registered, selected project in a folder of its own.
    ProjectRecord addSelectedProject(const QString &name)
    {
        const QString folder = base + QStringLiteral("/projects/") + name;
        QDir().mkpath(folder);
        const ProjectRecord project = await(model->store()->addProject(name, folder));
        model->setProjects(await(model->store()->allProjects()));
        model->setSelectedID(project.id);
        return project;
    }

    bool stored(const ProjectRecord &p) { return await(model->store()->project(p.id)).has_value(); }

    QObject *named(const char *objectName) { return window->findChild<QObject *>(QLatin1String(objectName)); }

    // The visible button whose `property` reads `value`, in the window or one of its popups.
    QQuickItem *visibleButtonWith(const char *property, const QString &value)
    {
        for (QQuickItem *item : allItems())
            if (item->isVisible() && item->inherits("QQuickAbstractButton") && item->property(property).toString() == value)
                return item;
        return nullptr;
    }

    QQuickItem *visibleButton(const QString &text) { return visibleButtonWith("text", text); }

    // The folder panel's path field and its row for a folder of that name.
    QQuickItem *panelPathField() { return visibleNamed(QStringLiteral("folderPanelPath")); }
    QQuickItem *panelListRow(const QString &folderName) { return visibleNamed(QStringLiteral("folderPanelRow_") + folderName); }

    bool flowEnds(int count) { return spinEventsUntil([&] { return finished >= count; }); }

    void rightClick(QQuickItem *item)
    {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, centre.toPoint());
    }

    // "Remove from Corvel…" of the project's row on the Projects screen.
    void removeFromSidebar(const QString &name)
    {
        shell.setSelectionRaw(QStringLiteral("projects"));
        ASSERT_TRUE(shows(QStringLiteral("projectRow:") + name));
        ASSERT_NO_FATAL_FAILURE(rightClick(visibleNamed(QStringLiteral("projectRow:") + name)));
        ASSERT_TRUE(shows(QStringLiteral("projectMenuRemove")));
        click(visibleNamed(QStringLiteral("projectMenuRemove")));
    }

    static QString accessible(QQuickItem *item, const char *property)
    {
        return item ? QQmlProperty(item, QString::fromLatin1(property), qmlContext(item)).read().toString() : QString();
    }

    QStringList failures;
    int finished = 0;
};

} // namespace

TEST_F(ProjectDialogsWindow, RemoveFromCorvelInTheSidebarAsksNamingTheTasksAndRemovesOnlyOnRemove)
{
    const ProjectRecord alpha = addSelectedProject(QStringLiteral("alpha"));
    await(model->objectiveStore()->createObjective(alpha.id, QStringLiteral("one"), QString()));
    await(model->objectiveStore()->createObjective(alpha.id, QStringLiteral("two"), QString()));
    // The alert is made when first asked for, not with the window.
    EXPECT_EQ(named("projectRemovalAlert"), nullptr);

    ASSERT_NO_FATAL_FAILURE(removeFromSidebar(QStringLiteral("alpha")));
    QObject *alert = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (alert = named("projectRemovalAlert")) && alert->property("visible").toBool(); }));
    EXPECT_EQ(alert->property("title").toString(), QStringLiteral("Remove \u201Calpha\u201D from Corvel?"));
    EXPECT_EQ(alert->property("detail").toString(),
              QStringLiteral("The project leaves Corvel's list. Its saved chats and checkpoints stay in local data, but "
                             "will no longer appear here. The project folder and its files are not touched. Its 2 tasks "
                             "will be removed too."));
    QQuickItem *remove = visibleNamed(QStringLiteral("alertDestructiveButton"));
    QQuickItem *cancel = visibleNamed(QStringLiteral("alertCancelButton"));
    ASSERT_TRUE(remove && cancel);
    EXPECT_EQ(remove->property("text").toString(), QStringLiteral("Remove"));
    EXPECT_EQ(remove->objectName(), QStringLiteral("alertDestructiveButton"));
    EXPECT_EQ(cancel->property("text").toString(), QStringLiteral("Cancel"));
    // While it is open it is a sheet: a quit now is refused.
    EXPECT_TRUE(SheetQuitPolicy::blockingSheet(sheets.sheets()));

    // Escape answers as Cancel: nothing removed, nothing reported.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !alert->property("visible").toBool(); }));
    QTest::qWait(100);
    EXPECT_TRUE(stored(alpha));
    EXPECT_FALSE(visibleNamed(QStringLiteral("sidebarError")));

    ASSERT_NO_FATAL_FAILURE(removeFromSidebar(QStringLiteral("alpha")));
    ASSERT_TRUE(spinEventsUntil([&] { return alert->property("visible").toBool(); }));
    click(visibleNamed(QStringLiteral("alertCancelButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return !alert->property("visible").toBool(); }));
    EXPECT_TRUE(stored(alpha));

    ASSERT_NO_FATAL_FAILURE(removeFromSidebar(QStringLiteral("alpha")));
    ASSERT_TRUE(spinEventsUntil([&] { return alert->property("visible").toBool(); }));
    click(visibleNamed(QStringLiteral("alertDestructiveButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return !stored(alpha); })) << textOf(QStringLiteral("sidebarError")).toStdString();
    EXPECT_TRUE(await(model->objectiveStore()->objectives(alpha.id)).isEmpty());
    EXPECT_FALSE(SheetQuitPolicy::blockingSheet(sheets.sheets()));
}

// Two answers given at once (a key and a click in one turn of the loop) are
// the first one: the second reaches no wait, neither the one that has ended
// nor the next question's.
TEST_F(ProjectDialogsWindow, TwoAnswersGivenAtOnceAreTakenAsTheFirst)
{
    auto removal = dialogs->confirmRemoval(QStringLiteral("Remove “a”?"), QString());
    dialogs->answerRemoval(true);
    dialogs->answerRemoval(false);
    EXPECT_TRUE(QCoro::waitFor(removal));
    EXPECT_FALSE(dialogs->isAsking());

    auto folder = dialogs->chooseFolder(QStringLiteral("Choose"), QStringLiteral("Use"), std::nullopt);
    dialogs->answerFolder(QUrl::fromLocalFile(base));
    dialogs->answerFolder(QUrl());
    EXPECT_EQ(QCoro::waitFor(folder), std::optional<QString>(base));
    // What is still queued runs here, with no wait left for it.
    spinEventsFor(50);
    EXPECT_FALSE(dialogs->isAsking());
}

TEST_F(ProjectDialogsWindow, ARemovalRefusedAfterTheAnswerIsShownOnTheSidebar)
{
    const ProjectRecord alpha = addSelectedProject(QStringLiteral("alpha"));
    ASSERT_NO_FATAL_FAILURE(removeFromSidebar(QStringLiteral("alpha")));
    QObject *confirm = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (confirm = named("projectRemovalAlert")) && confirm->property("visible").toBool(); }));
    // A task appears while the alert is open: the removal is refused.
    await(model->objectiveStore()->createObjective(alpha.id, QStringLiteral("late"), QString()));
    click(visibleNamed(QStringLiteral("alertDestructiveButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("sidebarError")) != nullptr; }));
    EXPECT_TRUE(textOf(QStringLiteral("sidebarError")).startsWith(QStringLiteral("Could not remove the project: ")))
            << textOf(QStringLiteral("sidebarError")).toStdString();
    EXPECT_TRUE(stored(alpha));
}

TEST_F(ProjectDialogsWindow, LocateFolderOpensThePanelOnTheOldParentAndUsesTheChosenFolder)
{
    const ProjectRecord alpha = addSelectedProject(QStringLiteral("alpha"));
    QDir().mkpath(base + QStringLiteral("/elsewhere/alpha-moved"));
    const QString moved = QFileInfo(base + QStringLiteral("/elsewhere/alpha-moved")).canonicalFilePath();
    // No panel until a folder is asked for.
    EXPECT_FALSE(named("projectFolderPanel"));

    // Cancelled: nothing changes.
    dialogs->locateSelectedProjectFolder();
    QObject *panel = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (panel = named("projectFolderPanel")) && panel->property("visible").toBool(); }));
    EXPECT_EQ(panel->property("title").toString(), QStringLiteral("Choose the folder for \u201Calpha\u201D."));
    EXPECT_EQ(panel->property("acceptLabel").toString(), QStringLiteral("Use This Folder"));
    // It opens on the old folder's parent, which still exists.
    ASSERT_TRUE(panelPathField());
    EXPECT_EQ(panelPathField()->property("text").toString(), QFileInfo(alpha.canonicalRoot).path());
    EXPECT_TRUE(SheetQuitPolicy::blockingSheet(sheets.sheets()));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    ASSERT_TRUE(flowEnds(1));
    EXPECT_EQ(await(model->store()->project(alpha.id))->canonicalRoot, alpha.canonicalRoot);
    EXPECT_FALSE(SheetQuitPolicy::blockingSheet(sheets.sheets()));

    // The parent folder typed into the panel's path field, the folder picked
    // from its list, and the panel's button.
    dialogs->locateSelectedProjectFolder();
    ASSERT_TRUE(spinEventsUntil([&] { return panel->property("opened").toBool(); }));
    QQuickItem *pathField = panelPathField();
    ASSERT_TRUE(pathField);
    ASSERT_TRUE(spinEventsUntil([&] { return pathField->hasActiveFocus(); }));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : QFileInfo(moved).path())
        QTest::keyClick(window, c.toLatin1());
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return panelListRow(QStringLiteral("alpha-moved")) != nullptr; }));
    click(panelListRow(QStringLiteral("alpha-moved")));
    ASSERT_TRUE(spinEventsUntil([&] { return panel->property("highlighted").toString() == QStringLiteral("alpha-moved"); }));
    click(visibleButton(QStringLiteral("Use This Folder")));
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    ASSERT_TRUE(flowEnds(2));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    EXPECT_EQ(await(model->store()->project(alpha.id))->canonicalRoot, moved);
    EXPECT_EQ(model->selectedID(), alpha.id);
}

// Open Project asked for while a project's own flow waits for its folder
// leaves the panel to that flow: taken over, the flow would wait for good,
// and every later removal question and folder search would answer itself as
// cancelled. Its shortcut does not reach through the panel at all; asked for
// otherwise, the shell's request finds the panel taken.
TEST_F(ProjectDialogsWindow, OpenProjectPressedWhileAFolderIsLocatedLeavesThePanelToTheFlow)
{
    addSelectedProject(QStringLiteral("alpha"));
    dialogs->locateSelectedProjectFolder();
    QObject *panel = openedFolderPanel();
    ASSERT_TRUE(panel);
    QSignalSpy asked(&shell, &VudavShellModel::folderPanelRequested);
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(asked.count(), 0) << "the shortcut reached the shell through the panel";
    center.post(AppNotification::corvelOpenProject);
    ASSERT_EQ(asked.count(), 1) << "the request reached the shell";
    EXPECT_EQ(panel->property("title").toString(), QStringLiteral("Choose the folder for \u201Calpha\u201D."));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    ASSERT_TRUE(flowEnds(1));
    EXPECT_FALSE(dialogs->isAsking());
}

namespace {

// The folder panel with a home of the test's own, so "~" names a folder it made.
class FolderPanelWindow : public ProjectDialogsWindow
{
protected:
    FolderPanelWindow()
        : ProjectDialogsWindow([](CorvelWindowFixture &fixture) {
            QDir().mkpath(fixture.base + QStringLiteral("/home/code/api"));
            fixture.setEnvironment("HOME", QFile::encodeName(fixture.base + QStringLiteral("/home")));
        })
    {
    }
};

} // namespace

// What a person types into the panel's prefilled path field is the folder
// it goes to: typing at once replaces the folder shown, as typing over a
// selection does, so an absolute path is never appended to it.
TEST_F(FolderPanelWindow, WhatIsTypedIsTheFolderOpened)
{
    const QString home = QDir::homePath();
    ASSERT_EQ(home, base + QStringLiteral("/home"));
    QDir().mkpath(base + QStringLiteral("/elsewhere/target"));
    const QString elsewhere = base + QStringLiteral("/elsewhere/target");
    QObject *panel = nullptr;
    auto shown = [&] { return panel->property("panel").value<QObject *>()->property("folder").toString(); };

    enum class First { Nothing, SelectAll, GoUp };
    struct Case
    {
        const char *what;
        First first;
        QString typed;
        QString reached;
    };
    const Case cases[] = {
        { "an absolute path typed at once", First::Nothing, elsewhere, elsewhere },
        { "an absolute path typed over Ctrl+A", First::SelectAll, elsewhere, elsewhere },
        { "a path under home", First::Nothing, QStringLiteral("~/code"), home + QStringLiteral("/code") },
        { "a path relative to the folder shown", First::Nothing, QStringLiteral("code/api"), home + QStringLiteral("/code/api") },
        { "a path typed after a click on Up", First::GoUp, QStringLiteral("home/code"), home + QStringLiteral("/code") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
        panel = openedFolderPanel();
        ASSERT_TRUE(panel);
        QQuickItem *pathField = panelPathField();
        ASSERT_TRUE(pathField);
        ASSERT_TRUE(spinEventsUntil([&] { return pathField->hasActiveFocus(); }));
        EXPECT_EQ(pathField->property("text").toString().toStdString(), home.toStdString());
        if (c.first == First::SelectAll)
            QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        if (c.first == First::GoUp) {
            click(visibleNamed(QStringLiteral("folderPanelUp")));
            ASSERT_TRUE(spinEventsUntil([&] { return shown() == base; }));
        }
        typeText(c.typed);
        EXPECT_EQ(pathField->property("text").toString().toStdString(), c.typed.toStdString());
        QTest::keyClick(window, Qt::Key_Return);
        ASSERT_TRUE(spinEventsUntil([&] { return shown() == c.reached; }))
                << shown().toStdString() << " | " << textOf(QStringLiteral("folderPanelError")).toStdString();
        EXPECT_EQ(pathField->property("text").toString().toStdString(), c.reached.toStdString());
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    }

    // From the folder gone to, a name typed is under it, and a second Return
    // opens it as the project.
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return panel->property("opened").toBool(); }));
    typeText(QStringLiteral("~/code"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return shown() == home + QStringLiteral("/code"); }));
    typeText(QStringLiteral("api"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return shown() == home + QStringLiteral("/code/api"); }));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selected() && model->runningBackgroundWork() == 0; }));
    EXPECT_EQ(model->selected()->canonicalRoot.toStdString(), QFileInfo(home + QStringLiteral("/code/api")).canonicalFilePath().toStdString());
}

namespace {

// The shell's removal, as the Project menu and the palette reach it.
class VudavShellMenu : public ProjectDialogsWindow
{
};

} // namespace

// One dialog, the shell's, for the menu and the palette: Escape and Cancel
// keep the project, a refusal lands in the shell's banner, Remove removes.
TEST_F(VudavShellMenu, RemovalAsksFirstAndEscapeKeepsTheProject)
{
    const ProjectRecord alpha = addSelectedProject(QStringLiteral("alpha"));
    await(model->objectiveStore()->createObjective(alpha.id, QStringLiteral("one"), QString()));
    menus->refresh();
    ASSERT_TRUE(menus->isEnabled(QStringLiteral("command:removeProject")));

    menus->trigger(QStringLiteral("command:removeProject"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("removalDialog")); }));
    EXPECT_EQ(textOf(QStringLiteral("removalTitle")), QStringLiteral("Remove \u201Calpha\u201D from the workspace?"));
    EXPECT_EQ(textOf(QStringLiteral("removalMessage")),
              QStringLiteral("Corvel forgets the project and its chat list. Files, Git history and worktrees on disk are "
                             "not touched \u2014 add the folder again to return."));
    EXPECT_EQ(textOf(QStringLiteral("removalConfirmButton")), QStringLiteral("Remove"));
    shoot(QStringLiteral("shell-removal"));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("removalDialog")); }));
    EXPECT_FALSE(model->pendingProjectRemoval());
    EXPECT_FALSE(popupOpen(QStringLiteral("projectRemovalAlert"))) << "no second prompt";
    EXPECT_TRUE(stored(alpha));

    // The palette's command asks the same way; Cancel keeps it too.
    click(visibleNamed(QStringLiteral("collapsedSearchButton")));
    ASSERT_TRUE(shows(QStringLiteral("commandBarField")));
    click(visibleNamed(QStringLiteral("commandBarField")));
    typeText(QStringLiteral("Remove from"));
    ASSERT_TRUE(spinEventsUntil([&] {
        const QVariantList rows = shell.paletteRows();
        return !rows.isEmpty() && rows.first().toMap().value(QStringLiteral("title")) == QStringLiteral("Remove from Workspace");
    })) << shell.commandText().toStdString() << " | "
        << QJsonDocument::fromVariant(shell.paletteRows()).toJson(QJsonDocument::Compact).toStdString();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("removalDialog")); }));
    click(visibleNamed(QStringLiteral("removalCancelButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("removalDialog")); }));
    EXPECT_TRUE(stored(alpha));

    // A project with a task is refused by the model, in the shell's words.
    menus->trigger(QStringLiteral("command:removeProject"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("removalDialog")); }));
    click(visibleNamed(QStringLiteral("removalConfirmButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return shows(QStringLiteral("errorBannerText")); }));
    EXPECT_EQ(textOf(QStringLiteral("errorBannerText")),
              QStringLiteral("Cannot remove alpha: This project still has open objectives \u2014 resolve or delete them first."));
    EXPECT_TRUE(stored(alpha));
    EXPECT_FALSE(popupOpen(QStringLiteral("projectRemovalAlert")));

    const ProjectRecord beta = addSelectedProject(QStringLiteral("beta"));
    menus->trigger(QStringLiteral("command:removeProject"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("removalDialog")); }));
    EXPECT_EQ(textOf(QStringLiteral("removalTitle")), QStringLiteral("Remove \u201Cbeta\u201D from the workspace?"));
    click(visibleNamed(QStringLiteral("removalConfirmButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return !stored(beta); }));
    EXPECT_TRUE(stored(alpha));
}

// The banner for a remembered project that is gone: its buttons say what
// they do, "Add folder…" opens the folder panel, "Dismiss" ends the notice.
TEST_F(ProjectDialogsWindow, TheRestoreBannersButtonsCarryTheirHelpAndAct)
{
    model->setNavigationRestoreIssue(NavigationRestoreIssue{ ProjectID::create(), QStringLiteral("gone") });
    ASSERT_TRUE(shows(QStringLiteral("navigationRestoreBanner")));
    struct Case { const char *button; const char *help; };
    const Case cases[] = {
        { "restoreAddFolderButton", "Re-add the project folder" },
        { "restoreDismissButton", "Dismiss this notice and keep working in the current project" },
    };
    for (const Case &c : cases) {
        QQuickItem *button = visibleNamed(QString::fromLatin1(c.button));
        ASSERT_TRUE(button) << c.button;
        EXPECT_EQ(accessible(button, "Accessible.description"), QString::fromUtf8(c.help));
        QObject *tip = button->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly);
        ASSERT_TRUE(tip) << c.button;
        EXPECT_EQ(tip->property("text").toString(), QString::fromUtf8(c.help));
    }
    shoot(QStringLiteral("shell-restore-banner"));

    click(visibleNamed(QStringLiteral("restoreAddFolderButton")));
    QObject *panel = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (panel = named("projectFolderPanel")) && panel->property("visible").toBool(); }));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !panel->property("visible").toBool(); }));
    EXPECT_TRUE(model->navigationRestoreIssue()) << "adding the folder does not end the notice";

    click(visibleNamed(QStringLiteral("restoreDismissButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->navigationRestoreIssue(); }));
    EXPECT_FALSE(visibleNamed(QStringLiteral("navigationRestoreBanner")));
}

// A link refused inside a modal sheet would be reported behind it: the window
// announces it and shows it in an alert over the sheet instead.
TEST_F(ProjectDialogsWindow, ALinkRefusedInsideASheetIsAnnouncedAndShownOverIt)
{
    shell.setShowingOnboarding(true);
    // The terms line is on the walkthrough's last page.
    for (int page = 0; page < 3; ++page) {
        ASSERT_TRUE(shows(QStringLiteral("onboardingContinue")));
        click(visibleNamed(QStringLiteral("onboardingContinue")));
    }
    ASSERT_TRUE(shows(QStringLiteral("onboardingTerms")));
    const QString link = QStringLiteral("file:///etc/passwd");
    // The terms line reports a click on a link in its text.
    ASSERT_TRUE(QMetaObject::invokeMethod(visibleNamed(QStringLiteral("onboardingTerms")), "linkActivated",
                                          Q_ARG(QString, link)));
    const QString sentence = QStringLiteral("Blocked a file: link (file:///etc/passwd). Corvel opens only web and email "
                                            "links \u2014 the address was copied to the clipboard.");
    QObject *alert = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (alert = named("linkRefusalAlert")) && alert->property("visible").toBool(); }));
    EXPECT_EQ(alert->property("title").toString(), QStringLiteral("Link not opened"));
    EXPECT_EQ(alert->property("detail").toString(), sentence);
    auto *announcer = engine.singletonInstance<Announcer *>(qmlTypeId("Corvel.Ui", 1, 0, "Announcer"));
    ASSERT_TRUE(announcer);
    EXPECT_EQ(announcer->lastAnnouncement(), sentence);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
    EXPECT_EQ(shell.errorMessageText(), QString()) << "not in the banner behind the sheet";
    shoot(QStringLiteral("link-refused-in-sheet"));

    // The text and the button keep the sheet's padding from every edge.
    auto *frame = alert->property("background").value<QQuickItem *>();
    ASSERT_TRUE(frame);
    const QRectF box = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
    for (const char *name : { "alertInformativeText", "alertOkButton" }) {
        SCOPED_TRACE(name);
        QQuickItem *inside = visibleNamed(QString::fromLatin1(name));
        ASSERT_TRUE(inside);
        const QRectF r = inside->mapRectToScene(QRectF(0, 0, inside->width(), inside->height()));
        EXPECT_GE(r.left() - box.left(), 20);
        EXPECT_GE(box.right() - r.right(), 20);
        EXPECT_GE(r.top() - box.top(), 20);
        EXPECT_GE(box.bottom() - r.bottom(), 20);
    }

    click(visibleNamed(QStringLiteral("alertOkButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return !alert->property("visible").toBool(); }));
    EXPECT_TRUE(shell.showingOnboarding()) << "the sheet stays";
}

// The projects sidebar: a pinned chat says so, and a project whose folder is
// gone carries a mark whose help says what to do.
TEST_F(ProjectDialogsWindow, ThePinnedRowAndTheMissingFolderMarkExplainThemselves)
{
    const ProjectRecord alpha = addSelectedProject(QStringLiteral("alpha"));
    const ChatThread thread = model->conversationStore()->newThread(alpha.id.text(), QStringLiteral("Release notes"));
    QCoro::waitFor(model->setChatPin(thread.id, true, CommandOrigin::Sidebar, Uuid::create()));
    const ProjectRecord beta = addSelectedProject(QStringLiteral("beta"));
    QDir(beta.canonicalRoot).removeRecursively();
    shell.setSelectionRaw(QStringLiteral("projects"));

    ASSERT_TRUE(shows(QStringLiteral("pinnedRow:") + thread.id.text()));
    EXPECT_EQ(accessible(visibleNamed(QStringLiteral("pinnedRow:") + thread.id.text()), "Accessible.name"),
              QStringLiteral("Pinned chat Release notes in alpha"));

    // Rows are built when the model moves; a folder gone is seen at the next.
    model->setProjects(await(model->store()->allProjects()));
    QQuickItem *mark = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        mark = visibleItemNamedIn(visibleNamed(QStringLiteral("projectRow:beta")), QStringLiteral("projectFolderMissingMark"));
        return mark != nullptr;
    }));
    EXPECT_TRUE(accessible(visibleNamed(QStringLiteral("projectRow:beta")), "Accessible.name").endsWith(QStringLiteral(", folder missing")));
    QObject *tip = mark->findChild<QObject *>(QStringLiteral("vudavToolTip"), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(tip);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::mouseMove(window, mark->mapToScene(QPointF(mark->width() / 2, mark->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return tip->property("showing").toBool(); }));
    EXPECT_EQ(tip->property("text").toString(),
              QStringLiteral("This project's folder is missing. Right-click to locate or remove it."));
    shoot(QStringLiteral("sidebar-missing-folder"));
    QTest::mouseMove(window, QPoint(2, window->height() - 2));
}

// The project row's context menu, top to bottom, as the user reads it; the
// desktop's own names stand where another platform would name its own.
TEST_F(ProjectDialogsWindow, TheProjectMenuReadsItsItemsInOrder)
{
    addSelectedProject(QStringLiteral("alpha"));
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("projectRow:alpha")));
    ASSERT_NO_FATAL_FAILURE(rightClick(visibleNamed(QStringLiteral("projectRow:alpha"))));
    ASSERT_TRUE(shows(QStringLiteral("projectMenuRemove")));

    const std::pair<const char *, QString> items[] = {
        { "projectMenuNewChat", QStringLiteral("New Chat") },
        { "projectMenuShowInFileManager", QStringLiteral("Show in the file manager") },
        { "projectMenuOpenTerminal", QStringLiteral("Open Terminal Here") },
        { "projectMenuCopyPath", QStringLiteral("Copy Path") },
        { "projectMenuRename", QStringLiteral("Rename\u2026") },
        { "projectMenuMemory", QStringLiteral("Project memory\u2026") },
        { "projectMenuLocateFolder", QStringLiteral("Locate Folder\u2026") },
        { "projectMenuEmojiTitle", QStringLiteral("Emoji") },
        { "projectMenuColourTitle", QStringLiteral("Colour") },
        { "projectMenuRemove", QStringLiteral("Remove from Corvel\u2026") },
    };
    for (const auto &[objectName, text] : items) {
        QQuickItem *item = visibleNamed(QString::fromLatin1(objectName));
        ASSERT_TRUE(item) << objectName;
        EXPECT_EQ(item->property("text").toString(), text) << objectName;
        EXPECT_EQ(accessible(item, "Accessible.name"), text) << objectName;
        // Only the removal is shown as the choice that cannot be taken back.
        EXPECT_EQ(item->property("destructive").toBool(), QByteArray(objectName) == "projectMenuRemove") << objectName;
    }
    QTest::keyClick(window, Qt::Key_Escape);
}

// A chat row's menu shows its Delete… as the one choice that cannot be
// taken back, as the chat's own menu does.
TEST_F(ProjectDialogsWindow, TheChatRowMenuShowsDeleteAsTheDestructiveChoice)
{
    addSelectedProject(QStringLiteral("alpha"));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    QCoro::waitFor(model->renameChat(*model->activeChatID(), QStringLiteral("Notes"), CommandOrigin::Sidebar, Uuid::create()));
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("chatRow:Notes")));
    ASSERT_NO_FATAL_FAILURE(rightClick(visibleNamed(QStringLiteral("chatRow:Notes"))));
    ASSERT_TRUE(shows(QStringLiteral("chatMenuDelete")));
    for (const char *item : { "chatMenuOpen", "chatMenuPin", "chatMenuRename", "chatMenuCopyTranscript" })
        EXPECT_FALSE(visibleNamed(QLatin1String(item))->property("destructive").toBool()) << item;
    EXPECT_TRUE(visibleNamed(QStringLiteral("chatMenuDelete"))->property("destructive").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
}

// The project's menu belongs to its whole row, the "+" beside the name
// included, and acts on that row's project, whichever row it is.
TEST_F(ProjectDialogsWindow, TheProjectMenuOpensFromTheNewChatButtonForItsOwnRow)
{
    addSelectedProject(QStringLiteral("alpha"));
    addSelectedProject(QStringLiteral("beta"));
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("newChatButton:alpha")));

    ASSERT_NO_FATAL_FAILURE(rightClick(visibleNamed(QStringLiteral("newChatButton:alpha"))));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("projectMenuRename")) != nullptr; }))
            << "a secondary click on the row's + opens no menu";
    click(visibleNamed(QStringLiteral("projectMenuRename")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("renameSheet")); }));
    EXPECT_EQ(textOf(QStringLiteral("renameField")), QStringLiteral("alpha"));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("renameSheet")); }));

    // From the keyboard too, on the button that has the focus.
    QQuickItem *plus = visibleNamed(QStringLiteral("newChatButton:beta"));
    ASSERT_TRUE(plus);
    plus->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinEventsUntil([&] { return plus->hasActiveFocus(); }));
    QTest::keyClick(window, Qt::Key_Menu);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("projectMenuRename")) != nullptr; }))
            << "the menu key on the row's + opens no menu";
    click(visibleNamed(QStringLiteral("projectMenuRename")));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("renameSheet")); }));
    EXPECT_EQ(textOf(QStringLiteral("renameField")), QStringLiteral("beta"));
    QTest::keyClick(window, Qt::Key_Escape);
}
