// Every screen with nothing in it: the real window QML under the offscreen
// platform on a data folder it has never seen, with a first project whose
// only chat and then the project itself go again, and on a repository that
// has no commit yet.

#include "WindowTestSupport.h"
#include "core/conversation/ConversationStore.h"
#include "core/util/Files.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/task/RidirAravChatModel.h"

#include <QtCore/QDir>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class EmptyStatesWindow : public CorvelWindowFixture
{
protected:
    EmptyStatesWindow()
        : CorvelWindowFixture([] {
            WindowFixtureOptions options(QStringLiteral("corvel-empty-states-"));
            options.windowSize = QSize(1500, 950);
            return options;
        }())
    {
    }

    // What the engine said of a script that failed: a binding reading a
    // row that is not there, a call on nothing.
    QStringList scriptErrors() const
    {
        QStringList errors;
        for (const QString &warning : qmlWarnings)
            if (warning.contains(QLatin1String("TypeError")) || warning.contains(QLatin1String("ReferenceError"))
                || warning.contains(QLatin1String("Unable to assign")) || warning.contains(QLatin1String("RangeError")))
                errors << warning;
        return errors;
    }

    void visit(const QString &screen)
    {
        shell.setSelectionRaw(screen);
        ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == screen; }));
        spinEventsFor(200);
    }

    void visitSettings(const QString &category)
    {
        ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("settings")));
        center.post(AppNotification::corvelShowSettingsCategory, category);
        spinEventsFor(200);
    }

    bool showsText(const QString &text)
    {
        return spinEventsUntil([&] { return visibleWithText(text) != nullptr; });
    }
};

} // namespace

// A data folder never seen: each screen says it has nothing yet, in its own
// words, and no binding of any screen reads something that is not there.
TEST_F(EmptyStatesWindow, EveryScreenOfANewDataFolderSaysItHasNothingYet)
{
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("home")));
    EXPECT_TRUE(showsText(QStringLiteral("No projects yet \u2014 Project \u25B8 Open Project\u2026 adds one.")));
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("projects")));
    EXPECT_TRUE(showsText(QStringLiteral("No projects yet. Open a folder to work in \u2014 importing it runs nothing.")));
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("agents")));
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("routines")));
    EXPECT_TRUE(showsText(QStringLiteral("A routine runs in a project. Add one in Projects first.")));
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("skills")));
    EXPECT_TRUE(showsText(QStringLiteral("No skills in the library")));
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("mcp")));
    for (const char *category : { "all", "integrations", "memoryRules", "agentBehavior", "dataRecovery",
                                  "advancedDiagnostics" })
        ASSERT_NO_FATAL_FAILURE(visitSettings(QString::fromLatin1(category)));
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("projects")));
    EXPECT_TRUE(showsText(QStringLiteral("No project selected.")));

    // With no chat to search, the command bar still comes to its answer.
    QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.commandFocused(); }));
    typeText(QStringLiteral("zqxj"));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.commandText() == QStringLiteral("zqxj"); }));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("paletteNoMatches")) == QStringLiteral("No matches"); }))
            << textOf(QStringLiteral("paletteNoMatches")).toStdString();
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(scriptErrors().isEmpty()) << scriptErrors().join(u'\n').toStdString();
}

// The first project, its only chat deleted, then the project removed: each
// screen follows down to its empty state with no script error on the way.
TEST_F(EmptyStatesWindow, ScreensFollowTheLastChatAndTheLastProjectAway)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("alpha")));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("headerChatTitle")) == QStringLiteral("No chat"); }))
            << textOf(QStringLiteral("headerChatTitle")).toStdString();
    for (const char *screen : { "home", "agents", "routines", "skills", "mcp", "projects" })
        ASSERT_NO_FATAL_FAILURE(visit(QString::fromLatin1(screen)));

    // The empty chat's offers work from there: a starter card fills the
    // composer of a chat it makes, which is chosen and shown.
    ASSERT_TRUE(shows(QStringLiteral("starterCards")));
    const QVariantMap card = RidirAravChatModel::starterCards().first().toMap();
    clickNamed(QStringLiteral("starterCard:") + card.value(QStringLiteral("id")).toString());
    EXPECT_TRUE(spinEventsUntil([&] { return model->composerDraft() == card.value(QStringLiteral("prompt")).toString(); }))
            << model->composerDraft().toStdString();
    ASSERT_TRUE(spinEventsUntil([&] { return model->activeChatID().has_value(); }));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("headerChatTitle")) != QStringLiteral("No chat"); }))
            << textOf(QStringLiteral("headerChatTitle")).toStdString();
    ASSERT_EQ(model->conversationStore()->threads(model->selectedID()->text()).size(), 1);
    for (const char *screen : { "home", "agents", "routines", "skills", "mcp", "projects" })
        ASSERT_NO_FATAL_FAILURE(visit(QString::fromLatin1(screen)));
    ASSERT_NO_FATAL_FAILURE(visitSettings(QStringLiteral("all")));
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("projects")));

    const ChatThread only = model->conversationStore()->threads(model->selectedID()->text()).first();
    QCoro::waitFor(model->deleteChat(only.id, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->activeChatID().has_value(); }));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("headerChatTitle")) == QStringLiteral("No chat"); }))
            << textOf(QStringLiteral("headerChatTitle")).toStdString();
    EXPECT_TRUE(shows(QStringLiteral("starterCards")));

    QCoro::waitFor(model->removeProject(*model->selectedID(), CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return model->projects().isEmpty(); }));
    EXPECT_TRUE(showsText(QStringLiteral("No projects yet. Open a folder to work in \u2014 importing it runs nothing.")));
    for (const char *screen : { "home", "agents", "routines", "skills", "mcp", "projects" })
        ASSERT_NO_FATAL_FAILURE(visit(QString::fromLatin1(screen)));
    ASSERT_NO_FATAL_FAILURE(visitSettings(QStringLiteral("all")));
    EXPECT_TRUE(scriptErrors().isEmpty()) << scriptErrors().join(u'\n').toStdString();
}

// A repository whose branch has no commit yet: the changes card captures its
// files as new, the review lists them and shows one's diff, and a checkpoint
// is taken, each from its own button.
TEST_F(EmptyStatesWindow, ARepositoryWithoutACommitIsCapturedReviewedAndCheckpointed)
{
    const QString folder = base + QStringLiteral("/work/fresh");
    initRepository(folder);
    writeFile(folder + QStringLiteral("/hello.txt"), "hello\n");
    ASSERT_NO_FATAL_FAILURE(chooseProjectFolder(folder));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selected().has_value(); }));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    EXPECT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("changesEmpty")) == QStringLiteral("No snapshot yet \u2014 capture one to review.");
    })) << textOf(QStringLiteral("changesEmpty")).toStdString();
    clickNamed(QStringLiteral("captureChangesButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->currentSnapshot().has_value() || !textOf(QStringLiteral("changesError")).startsWith(u'<'); }));
    EXPECT_EQ(textOf(QStringLiteral("changesError")), QStringLiteral("<absent>"));
    ASSERT_TRUE(model->currentSnapshot());
    EXPECT_TRUE(shows(QStringLiteral("changedFile:hello.txt")));

    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("reviewFile:hello.txt")));
    click(visibleNamed(QStringLiteral("reviewFile:hello.txt")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("diffPath")) == QStringLiteral("hello.txt"); }));
    EXPECT_TRUE(spinEventsUntil([&] { return visibleWithText(QStringLiteral("hello")) != nullptr; }));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !shell.showReview(); }));

    EXPECT_TRUE(spinEventsUntil([&] {
        return textOf(QStringLiteral("checkpointsEmpty")).startsWith(QStringLiteral("No checkpoints yet"));
    })) << textOf(QStringLiteral("checkpointsEmpty")).toStdString();
    clickNamed(QStringLiteral("captureCheckpointButton"));
    EXPECT_TRUE(spinEventsUntil([&] { return !model->checkpoints().isEmpty(); }))
            << textOf(QStringLiteral("checkpointMessage")).toStdString();
    EXPECT_TRUE(scriptErrors().isEmpty()) << scriptErrors().join(u'\n').toStdString();
}

// The review open on the last project's snapshot when that project goes:
// nothing of the removed project stays on screen.
TEST_F(EmptyStatesWindow, TheReviewOfTheLastProjectRemovedLeavesNothingOfIt)
{
    const QString folder = base + QStringLiteral("/work/shop");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(folder, QStringLiteral("app.txt"), "one\n"));
    writeFile(folder + QStringLiteral("/app.txt"), "one\ntwo\n");
    clickNamed(QStringLiteral("captureChangesButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->currentSnapshot().has_value(); }));
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("reviewFile:app.txt")));
    click(visibleNamed(QStringLiteral("reviewFile:app.txt")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("diffPath")) == QStringLiteral("app.txt"); }));

    QCoro::waitFor(model->removeProject(*model->selectedID(), CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return model->projects().isEmpty(); }));
    spinEventsFor(300);
    EXPECT_EQ(visibleNamed(QStringLiteral("reviewFile:app.txt")), nullptr);
    EXPECT_FALSE(visibleWithText(QStringLiteral("two")));
    if (shell.showReview()) {
        EXPECT_TRUE(showsText(QStringLiteral("Select a project to review its changes.")));
    }
    EXPECT_TRUE(showsText(QStringLiteral("No projects yet. Open a folder to work in \u2014 importing it runs nothing.")));
    EXPECT_TRUE(scriptErrors().isEmpty()) << scriptErrors().join(u'\n').toStdString();
}

// Screens shown while there is no project follow the first one added
// elsewhere: the routines screen offers its templates, the team board and
// the memory notes their project.
TEST_F(EmptyStatesWindow, ScreensShownWithoutAProjectFollowTheFirstOne)
{
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("routines")));
    ASSERT_TRUE(showsText(QStringLiteral("A routine runs in a project. Add one in Projects first.")));
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("agents")));
    ASSERT_NO_FATAL_FAILURE(visitSettings(QStringLiteral("memoryRules")));
    ASSERT_TRUE(shows(QStringLiteral("noProjectsCaption")));
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("home")));

    const QString folder = base + QStringLiteral("/work/alpha");
    QDir().mkpath(folder);
    QCoro::waitFor(model->addProject(QStringLiteral("alpha"), folder, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return model->selected().has_value(); }));
    EXPECT_TRUE(showsText(QStringLiteral("alpha")));

    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("routines")));
    EXPECT_TRUE(shows(QStringLiteral("routineTemplate_bug")));
    EXPECT_FALSE(visibleWithText(QStringLiteral("A routine runs in a project. Add one in Projects first.")));
    ASSERT_NO_FATAL_FAILURE(visitSettings(QStringLiteral("memoryRules")));
    EXPECT_TRUE(shows(QStringLiteral("projectNotesEditor")));
    EXPECT_EQ(visibleNamed(QStringLiteral("noProjectsCaption")), nullptr);
    ASSERT_NO_FATAL_FAILURE(visit(QStringLiteral("agents")));
    EXPECT_TRUE(scriptErrors().isEmpty()) << scriptErrors().join(u'\n').toStdString();
}

// "Write a plan…" in a project without a chat: the plan written there is
// the one the plan card then opens.
TEST_F(EmptyStatesWindow, APlanWrittenInAProjectWithoutAChatIsTheOneItsCardOpens)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("alpha")));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("planButton")) == QStringLiteral("Write a plan\u2026"); }))
            << textOf(QStringLiteral("planButton")).toStdString();
    clickNamed(QStringLiteral("planButton"));
    ASSERT_TRUE(shows(QStringLiteral("planSheetTitle")));
    typeInto(QStringLiteral("planSheetTitle"), QStringLiteral("Tidy the parser"));
    typeInto(QStringLiteral("planSheetEditor"), QStringLiteral("Split the lexer out"));
    clickNamed(QStringLiteral("planSheetSave"));
    ASSERT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("planSheetTitle")); }))
            << textOf(QStringLiteral("planSheetError")).toStdString();
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("planButton")) == QStringLiteral("Open plan\u2026"); }))
            << textOf(QStringLiteral("planButton")).toStdString();
    clickNamed(QStringLiteral("planButton"));
    ASSERT_TRUE(shows(QStringLiteral("planSheetEditor")));
    EXPECT_EQ(textOf(QStringLiteral("planSheetEditor")), QStringLiteral("Split the lexer out"));
    EXPECT_TRUE(scriptErrors().isEmpty()) << scriptErrors().join(u'\n').toStdString();
}

// The first memory saved fills the preview of what Corvel knows; deleting
// it, the last, brings back each empty line of the section.
TEST_F(EmptyStatesWindow, TheLastMemoryDeletedEmptiesThePreviewAgain)
{
    ASSERT_NO_FATAL_FAILURE(visitSettings(QStringLiteral("memoryRules")));
    ASSERT_TRUE(shows(QStringLiteral("knownEmptyCaption")));
    ASSERT_TRUE(shows(QStringLiteral("noMemoriesCaption")));
    typeInto(QStringLiteral("newMemoryName"), QStringLiteral("style"));
    clickNamed(QStringLiteral("addMemory"));
    ASSERT_TRUE(shows(QStringLiteral("memoryEditor")));
    EXPECT_EQ(visibleNamed(QStringLiteral("noMemoriesCaption")), nullptr);
    typeText(QStringLiteral("Prefer small commits."));
    clickNamed(QStringLiteral("saveMemory"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->readPersonalMemory(QStringLiteral("style.md")).has_value()
                                             && !model->readPersonalMemory(QStringLiteral("style.md"))->isEmpty(); }));
    EXPECT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("knownText")).contains(QStringLiteral("Prefer small commits.")); }))
            << textOf(QStringLiteral("knownText")).toStdString();
    EXPECT_TRUE(shows(QStringLiteral("copyAllMemory")));

    clickNamed(QStringLiteral("editMemory:style.md"));
    ASSERT_TRUE(shows(QStringLiteral("deleteMemory")));
    clickNamed(QStringLiteral("deleteMemory"));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->readPersonalMemory(QStringLiteral("style.md")); }));
    EXPECT_TRUE(shows(QStringLiteral("noMemoriesCaption")));
    EXPECT_TRUE(shows(QStringLiteral("knownEmptyCaption")));
    EXPECT_EQ(visibleNamed(QStringLiteral("copyAllMemory")), nullptr);
    EXPECT_EQ(visibleNamed(QStringLiteral("memoryEditor")), nullptr);
    // No number stands for none.
    const QString count = textOf(QStringLiteral("memoryCount"));
    EXPECT_TRUE(count.isEmpty() || count == QStringLiteral("<absent>")) << count.toStdString();
    EXPECT_TRUE(scriptErrors().isEmpty()) << scriptErrors().join(u'\n').toStdString();
}

// A secret staged for the next turn, then removed: nothing is left staged.
// The session's keyring is shared with the window tests running beside
// this one, so the test keeps to its own row, found by its name.
TEST_F(EmptyStatesWindow, ASecretRemovedWhileStagedLeavesNothingStaged)
{
    const QString name = QStringLiteral("empty-states-") + Uuid::create().text().left(8).toLower();
    ASSERT_NO_FATAL_FAILURE(visitSettings(QStringLiteral("integrations")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->secretListLoaded(); }));
    typeInto(QStringLiteral("secretName"), name);
    typeInto(QStringLiteral("secretValue"), QStringLiteral("value-of-") + name);
    clickNamed(QStringLiteral("secretSave"));
    ASSERT_TRUE(spinEventsUntil([&] { return model->secretNames().contains(name); }));
    const auto ownRow = [&]() -> QQuickItem * {
        for (QQuickItem *item : allItems())
            if (item->objectName() == QStringLiteral("secretRow") && item->isVisible()) {
                QQuickItem *reference = visibleItemNamedIn(item, QStringLiteral("secretReference"));
                if (reference && reference->property("text").toString().contains(name))
                    return item;
            }
        return nullptr;
    };
    ASSERT_TRUE(spinEventsUntil([&] { return ownRow() != nullptr; }));
    click(visibleItemNamedIn(ownRow(), QStringLiteral("secretUseInNextTurn")));
    ASSERT_TRUE(spinEventsUntil([&] { return model->stagedSecretNames() == QStringList{ name }; }))
            << model->stagedSecretNames().join(u',').toStdString();
    ASSERT_TRUE(shows(QStringLiteral("secretsClearStaged")));

    click(visibleItemNamedIn(ownRow(), QStringLiteral("secretRemove")));
    ASSERT_TRUE(spinEventsUntil([&] { return !model->secretNames().contains(name); }));
    EXPECT_TRUE(spinEventsUntil([&] { return model->stagedSecretNames().isEmpty(); }))
            << model->stagedSecretNames().join(u',').toStdString();
    EXPECT_TRUE(spinEventsUntil([&] { return !visibleNamed(QStringLiteral("secretsClearStaged")); }));
    EXPECT_TRUE(spinEventsUntil([&] { return ownRow() == nullptr; }));
    EXPECT_TRUE(scriptErrors().isEmpty()) << scriptErrors().join(u'\n').toStdString();
}
