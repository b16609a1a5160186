// The window's removal confirmation and folder panel, end to end: the real
// window QML under the offscreen platform, a real model on a temporary data
// folder, and the user's answers given as mouse clicks and key presses.

#include "WindowTestSupport.h"
#include "app/SheetQuitPolicy.h"
#include "core/prefs/PreferenceStore.h"
#include "core/records/ProjectRecord.h"
#include "core/store/ObjectiveStore.h"
#include "core/store/ProjectStore.h"
#include "core/util/Clock.h"
#include "core/util/SerialExecutor.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/ProjectHealthDialogs.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>

Q_IMPORT_QML_PLUGIN(Corvel_UiPlugin)

using namespace corvel;
using namespace corvel::test;

namespace {

class ProjectDialogsWindow : public CorvelWindowFixture
{
protected:
    ProjectDialogsWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-window-test-"));
            options.fakeMuse = false;
            options.keyringsInMemory = false;
            options.noSavedSecrets = false;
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

    bool flowEnds(int count) { return windowSpinUntil([&] { return finished >= count; }); }

    QStringList failures;
    int finished = 0;
};

} // namespace

TEST_F(ProjectDialogsWindow, RemoveFromWorkspaceAsksNamingTheTasksAndRemovesOnlyOnRemove)
{
    const ProjectRecord alpha = addSelectedProject(QStringLiteral("alpha"));
    await(model->objectiveStore()->createObjective(alpha.id, QStringLiteral("one"), QString()));
    await(model->objectiveStore()->createObjective(alpha.id, QStringLiteral("two"), QString()));
    QObject *alert = named("projectRemovalAlert");
    ASSERT_TRUE(alert);

    // The Project menu's item, as a click on it would trigger it.
    menus->refresh();
    ASSERT_TRUE(menus->isEnabled(QStringLiteral("command:removeProject")));
    menus->trigger(QStringLiteral("command:removeProject"));
    ASSERT_TRUE(windowSpinUntil([&] { return alert->property("visible").toBool(); }));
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
    ASSERT_TRUE(flowEnds(1));
    EXPECT_FALSE(alert->property("visible").toBool());
    EXPECT_TRUE(stored(alpha));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();

    menus->trigger(QStringLiteral("command:removeProject"));
    ASSERT_TRUE(windowSpinUntil([&] { return alert->property("visible").toBool(); }));
    click(visibleNamed(QStringLiteral("alertCancelButton")));
    ASSERT_TRUE(flowEnds(2));
    EXPECT_TRUE(stored(alpha));

    menus->trigger(QStringLiteral("command:removeProject"));
    ASSERT_TRUE(windowSpinUntil([&] { return alert->property("visible").toBool(); }));
    click(visibleNamed(QStringLiteral("alertDestructiveButton")));
    ASSERT_TRUE(flowEnds(3));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    EXPECT_FALSE(stored(alpha));
    EXPECT_TRUE(await(model->objectiveStore()->objectives(alpha.id)).isEmpty());
    EXPECT_FALSE(SheetQuitPolicy::blockingSheet(sheets.sheets()));
}

TEST_F(ProjectDialogsWindow, ARefusedRemovalIsShownInTheWindowsAlert)
{
    const ProjectRecord alpha = addSelectedProject(QStringLiteral("alpha"));
    QObject *confirm = named("projectRemovalAlert");
    ASSERT_TRUE(confirm);
    menus->refresh();
    menus->trigger(QStringLiteral("command:removeProject"));
    ASSERT_TRUE(windowSpinUntil([&] { return confirm->property("visible").toBool(); }));
    // A task appears while the alert is open: the removal is refused.
    await(model->objectiveStore()->createObjective(alpha.id, QStringLiteral("late"), QString()));
    click(visibleNamed(QStringLiteral("alertDestructiveButton")));
    ASSERT_TRUE(flowEnds(1));
    EXPECT_TRUE(stored(alpha));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Could not remove the project: "))) << failures[0].toStdString();
    QQuickItem *ok = visibleButton(QStringLiteral("OK"));
    ASSERT_TRUE(ok) << "the failure is shown in an alert";
    click(ok);
    EXPECT_TRUE(windowSpinUntil([&] { return !visibleButton(QStringLiteral("OK")); }));
}

TEST_F(ProjectDialogsWindow, LocateFolderOpensThePanelOnTheOldParentAndUsesTheChosenFolder)
{
    const ProjectRecord alpha = addSelectedProject(QStringLiteral("alpha"));
    QDir().mkpath(base + QStringLiteral("/elsewhere/alpha-moved"));
    const QString moved = QFileInfo(base + QStringLiteral("/elsewhere/alpha-moved")).canonicalFilePath();
    QObject *panel = named("projectFolderPanel");
    ASSERT_TRUE(panel);

    // Cancelled: nothing changes.
    dialogs->locateSelectedProjectFolder();
    ASSERT_TRUE(windowSpinUntil([&] { return panel->property("visible").toBool(); }));
    EXPECT_EQ(panel->property("title").toString(), QStringLiteral("Choose the folder for \u201Calpha\u201D."));
    EXPECT_EQ(panel->property("acceptLabel").toString(), QStringLiteral("Use This Folder"));
    // It opens on the old folder's parent, which still exists.
    ASSERT_TRUE(panelPathField());
    EXPECT_EQ(panelPathField()->property("text").toString(), QFileInfo(alpha.canonicalRoot).path());
    EXPECT_TRUE(SheetQuitPolicy::blockingSheet(sheets.sheets()));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(flowEnds(1));
    EXPECT_EQ(await(model->store()->project(alpha.id))->canonicalRoot, alpha.canonicalRoot);
    EXPECT_FALSE(SheetQuitPolicy::blockingSheet(sheets.sheets()));

    // The parent folder typed into the panel's path field, the folder picked
    // from its list, and the panel's button.
    dialogs->locateSelectedProjectFolder();
    ASSERT_TRUE(windowSpinUntil([&] { return panel->property("opened").toBool(); }));
    QQuickItem *pathField = panelPathField();
    ASSERT_TRUE(pathField);
    ASSERT_TRUE(windowSpinUntil([&] { return pathField->hasActiveFocus(); }));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : QFileInfo(moved).path())
        QTest::keyClick(window, c.toLatin1());
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(windowSpinUntil([&] { return panelListRow(QStringLiteral("alpha-moved")) != nullptr; }));
    click(panelListRow(QStringLiteral("alpha-moved")));
    ASSERT_TRUE(windowSpinUntil([&] { return panel->property("highlighted").toString() == QStringLiteral("alpha-moved"); }));
    click(visibleButton(QStringLiteral("Use This Folder")));
    ASSERT_TRUE(flowEnds(2));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    EXPECT_EQ(await(model->store()->project(alpha.id))->canonicalRoot, moved);
    EXPECT_EQ(model->selectedID(), alpha.id);
}
