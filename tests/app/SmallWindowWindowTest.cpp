// The window at its least size and beside long names: the real window QML
// under the offscreen platform on the application's own composition, with
// each control a person needs asserted to lie within the window and within
// the column that holds it, where nothing else is drawn over it.

#include "WindowTestSupport.h"

#include "support/TestSupport.h"
#include "ui/shell/MainWindowLayout.h"
#include "ui/shell/VudavShellModel.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "core/util/Uuid.h"
#include "core/records/ScheduledRoutine.h"

#include <qcoro/qcorotask.h>

#include <QtCore/QDir>
#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QUrl>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace corvel;
using namespace corvel::test;

namespace {

struct WindowCase
{
    const char *name;
    QSize size;
};

// Named in test listings by its case rather than by its bytes.
void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}

const WindowCase windowCases[] = {
    { "least", QSize(int(MainWindowLayout::minWidth), int(MainWindowLayout::minHeight)) },
    // Wide enough for the agents screen's wide header and its inspector column.
    { "wide", QSize(1500, 800) },
    // A 1920 x 1080 screen at twice the size, where the window is as large
    // as the screen and shorter than its least size elsewhere.
    { "scaled", QSize(960, 540) },
};

// A window of a given size, and whether its controls lie within it.
class FittingWindow : public CorvelWindowFixture
{
protected:
    FittingWindow(const QString &prefix, QSize size)
        : CorvelWindowFixture([&] {
            WindowFixtureOptions options(prefix);
            options.windowSize = size;
            return options;
        }())
    {
    }

    static QRectF sceneRect(const QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // Whether the item lies wholly within `holder` (none: only the window)
    // and the window; half a pixel of rounding is allowed.
    ::testing::AssertionResult liesWithin(const QString &objectName, const QString &holderName)
    {
        QQuickItem *item = visibleNamed(objectName);
        QQuickItem *holder = holderName.isEmpty() ? window->contentItem() : visibleNamed(holderName);
        if (!item || !holder)
            return ::testing::AssertionFailure() << "not shown: " << (item ? holderName : objectName).toStdString();
        const QRectF r = sceneRect(item).adjusted(0.5, 0.5, -0.5, -0.5);
        const QRectF w(0, 0, window->width(), window->height());
        const QRectF h = holderName.isEmpty() ? w : sceneRect(holder);
        if (h.contains(r) && w.contains(r))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << objectName.toStdString() << " at " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
               << " lies outside " << holderName.toStdString() << " (" << h.x() << "," << h.y() << " " << h.width() << "x"
               << h.height() << ") or the window " << w.width() << "x" << w.height();
    }

    // Waits for the screen to settle (a few frames once a name is shown)
    // with every control within `holderName`, grabs the window as `shot`,
    // and expects each control there.
    void expectControlsWithin(const QStringList &controls, const QString &holderName, const QString &shot)
    {
        const auto allWithin = [&] {
            return std::all_of(controls.begin(), controls.end(),
                               [&](const QString &control) { return bool(liesWithin(control, holderName)); });
        };
        spinEventsUntil(allWithin, 3000);
        shootAsItStands(shot);
        for (const QString &control : controls)
            EXPECT_TRUE(liesWithin(control, holderName));
    }
};

class SmallWindow : public FittingWindow, public testing::WithParamInterface<WindowCase>
{
protected:
    SmallWindow() : FittingWindow(QStringLiteral("corvel-small-window-"), GetParam().size) {}

    // The shot is named after the window's size as well.
    void expectAllWithin(const QStringList &controls, const QString &holderName, const QString &shot)
    {
        expectControlsWithin(controls, holderName, shot + QString::fromLatin1(GetParam().name));
    }
};

INSTANTIATE_TEST_SUITE_P(Sizes, SmallWindow, testing::ValuesIn(windowCases),
                         [](const testing::TestParamInfo<WindowCase> &info) { return std::string(info.param.name); });

// A project named at length: the agents screen's header elides the name and
// keeps its buttons in the centre column, neither out of the window nor
// under the inspector beside it.
TEST_P(SmallWindow, AgentsHeaderKeepsItsButtonsBesideALongProjectName)
{
    const QString name = QStringLiteral("a-project-whose-folder-was-named-at-great-length-so-that-its-name-fills-more-than-"
                                        "the-header-has-room-for");
    openProjectFolder(name);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(shows(QStringLiteral("agentsHeader")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("agentsProjectTitle")) == name; }));

    QStringList controls{ QStringLiteral("agentsProjectTitle"), QStringLiteral("agentCountPill"),
                          QStringLiteral("viewModePicker"), QStringLiteral("messageAllButton"),
                          QStringLiteral("stopAllButton") };
    if (visibleNamed(QStringLiteral("inspectorToggleButton")))
        controls << QStringLiteral("inspectorToggleButton");
    expectAllWithin(controls, QStringLiteral("agentsCenter"), QStringLiteral("agents-long-name-"));
    // The whole name stays what assistive technologies read.
    QQuickItem *title = visibleNamed(QStringLiteral("agentsProjectTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), name);
}

// A name that fits beside its dot and the count pill: the agents header
// shows it right after the dot, and whole in the two-row header, where the
// row of buttons below has no say in where the name starts.
TEST_P(SmallWindow, AgentsHeaderShowsANameThatFitsWholeBesideItsDot)
{
    const QString name = QStringLiteral("payments-gateway-service-for-europe");
    openProjectFolder(name);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(shows(QStringLiteral("agentsHeader")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("agentsProjectTitle")) == name; }));
    expectAllWithin({ QStringLiteral("agentsIdentityDot"), QStringLiteral("agentsProjectTitle"),
                      QStringLiteral("agentCountPill") },
                    QStringLiteral("agentsCenter"), QStringLiteral("agents-fitting-name-"));

    QQuickItem *dot = visibleNamed(QStringLiteral("agentsIdentityDot"));
    QQuickItem *title = visibleNamed(QStringLiteral("agentsProjectTitle"));
    ASSERT_TRUE(dot && title);
    const QRectF dotRect = sceneRect(dot);
    const QRectF titleRect = sceneRect(title);
    EXPECT_NEAR(titleRect.left() - dotRect.right(), 8, 1) << "the name starts " << titleRect.left() - dotRect.right()
                                                          << " after its dot";
    // The one-row header of a wide window shares its row with the buttons
    // and may elide it; the two-row header gives the name the whole row.
    if (visibleNamed(QStringLiteral("inspectorToggleButton"))) {
        EXPECT_FALSE(title->property("truncated").toBool())
            << "shown in " << title->width() << " of " << title->property("implicitWidth").toReal();
    }
}

// The same project on the projects screen: the chat header elides the name
// and keeps the chat's title and its actions button in the header.
TEST_P(SmallWindow, TheChatHeaderKeepsItsActionsBesideALongProjectName)
{
    const QString name = QStringLiteral("a-project-whose-folder-was-named-at-great-length-so-that-its-name-fills-more-than-"
                                        "the-header-has-room-for-in-a-small-window");
    openProjectFolder(name);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    ASSERT_TRUE(shows(QStringLiteral("chatActionsButton")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("headerProject")) == name; }));
    const QStringList controls{ QStringLiteral("headerProject"), QStringLiteral("headerChatTitle"),
                                QStringLiteral("chatActionsButton") };
    expectAllWithin(controls, QStringLiteral("chatHeader"), QStringLiteral("chat-long-name-"));
}

// A chat named at length in a git project, where the header also shows the
// branch: the title is elided and the actions button stays in the header.
TEST_P(SmallWindow, TheChatHeaderKeepsItsActionsBesideALongChatTitleAndABranch)
{
    ASSERT_NO_FATAL_FAILURE(
            chooseCommittedRepository(base + QStringLiteral("/work/repo-with-long-branch"), QStringLiteral("a.txt"), "a\n"));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    model->ensureMainThread();
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    const QString title = QStringLiteral("Find out why the nightly build of the installer fails on the older laptops and "
                                         "what the release notes should say about it");
    QCoro::waitFor(model->renameChat(*model->activeChatID(), title, CommandOrigin::Sidebar, Uuid::create()));
    ASSERT_TRUE(shows(QStringLiteral("headerBranch")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("headerChatTitle")) == title; }));
    const QStringList controls{ QStringLiteral("headerProject"), QStringLiteral("headerChatTitle"),
                                QStringLiteral("headerBranch"), QStringLiteral("chatActionsButton") };
    expectAllWithin(controls, QStringLiteral("chatHeader"), QStringLiteral("chat-long-title-"));
    // The title gives way; the project's name, which fits, is shown whole.
    EXPECT_TRUE(visibleNamed(QStringLiteral("headerChatTitle"))->property("truncated").toBool());
    EXPECT_FALSE(visibleNamed(QStringLiteral("headerProject"))->property("truncated").toBool());
}

// An approval waiting in a project named at length: Home's card keeps Deny
// and Allow within the home column, where a person can press them.
TEST_P(SmallWindow, HomesApprovalCardKeepsItsButtonsBesideALongProjectName)
{
    hostAsksToRun(QStringLiteral("make test"));
    const QString name = QStringLiteral("a-project-whose-folder-was-named-at-great-length-so-that-its-name-fills-more-than-"
                                        "the-card-has-room-for");
    openProjectFolder(name);
    ASSERT_NO_FATAL_FAILURE(connectHost());
    typeAndSend("Run the tests");
    ASSERT_TRUE(spinEventsUntil([&] { return !model->pendingApprovals().isEmpty(); }));
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(shows(QStringLiteral("homeApprovalAllow")));
    bringIntoView(visibleNamed(QStringLiteral("homeApprovalAllow")));
    const QStringList controls{ QStringLiteral("homeApprovalDeny"), QStringLiteral("homeApprovalAllow") };
    expectAllWithin(controls, QStringLiteral("homeMainColumn"), QStringLiteral("home-approval-long-name-"));
}

// A rewind that would touch many files: the preview lists them, and its
// Restore and Cancel buttons stay in the window, the list scrolling instead.
TEST_P(SmallWindow, TheRestorePreviewOfManyFilesKeepsItsButtonsInTheWindow)
{
    const QString folder = base + QStringLiteral("/work/many");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(folder, QStringLiteral("a.txt"), "a\n"));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    model->ensureMainThread();
    const auto fileName = [&](int i) { return folder + QStringLiteral("/notes-%1.txt").arg(i, 2, 10, QLatin1Char('0')); };
    for (int i = 0; i < 30; ++i)
        writeFile(fileName(i), "kept\n");
    const Checkpoint checkpoint = QCoro::waitFor(model->captureCheckpoint(QStringLiteral("before"), CommandOrigin::Toolbar, Uuid::create()));
    // Changed since, and made since: two groups of paths.
    for (int i = 0; i < 30; ++i) {
        writeFile(fileName(i), "later\n");
        writeFile(folder + QStringLiteral("/made-%1.txt").arg(i, 2, 10, QLatin1Char('0')), "new\n");
    }
    // In a narrow window the inspector, which shows the preview, is a sheet.
    if (QQuickItem *inspector = visibleNamed(QStringLiteral("compactInspectorButton")))
        click(inspector);
    QCoro::waitFor(model->loadRestorePreview(checkpoint.id));
    ASSERT_TRUE(model->restorePreview());
    ASSERT_TRUE(shows(QStringLiteral("restoreButton")));
    const QStringList controls{ QStringLiteral("restoreHeading"), QStringLiteral("restoreCancelButton"),
                                QStringLiteral("restoreButton") };
    expectAllWithin(controls, QString(), QStringLiteral("restore-many-"));
    // The paths the sheet has no room for are scrolled to.
    QQuickItem *last = visibleNamed(QStringLiteral("restoreGroup1"));
    ASSERT_TRUE(last);
    QQuickItem *scroll = visibleNamed(QStringLiteral("restoreGroupsScroll"));
    ASSERT_TRUE(scroll);
    bringIntoView(last);
    EXPECT_TRUE(spinEventsUntil([&] { return sceneRect(scroll).contains(sceneRect(last).topLeft()); }, 3000))
            << "the second group scrolls into sight";
}

// A draft of many lines with the terminal panel open: the message field
// gives way to neither, and the Send button and the terminal's command
// field stay in the window, where a person can reach them.
TEST_P(SmallWindow, SendAndTheTerminalStayInTheWindowBesideALongDraft)
{
    openProjectFolder(QStringLiteral("long-draft"));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    QStringList lines;
    for (int i = 1; i <= 12; ++i)
        lines << QStringLiteral("Line %1 of a message written at length before it is sent.").arg(i);
    model->ensureMainThread();
    model->setComposerDraft(lines.join(u'\n'));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("draftField")).startsWith(QStringLiteral("Line 1")); }));
    expectAllWithin({ QStringLiteral("sendButton"), QStringLiteral("terminalCommandField") },
                    QStringLiteral("centreColumn"), QStringLiteral("long-draft-terminal-"));
}

// A memory saved under a long file name: its row elides the name and keeps
// its Edit button in the settings pane.
TEST_P(SmallWindow, AMemoryWithALongFileNameKeepsItsEditButtonInThePane)
{
    const QString name = QStringLiteral("notes-kept-for-every-project-about-the-house-style-the-reviewers-asked-for-"
                                        "over-the-years-and-the-teams-that-came-after-them-each-with-a-rule-of-its-own.md");
    model->ensureMainThread();
    ASSERT_TRUE(model->writePersonalMemory(name, QStringLiteral("Prefer small commits.")));
    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(shows(QStringLiteral("settingsView")));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    const QString edit = QStringLiteral("editMemory:") + name;
    ASSERT_TRUE(shows(edit));
    bringIntoView(visibleNamed(edit));
    expectAllWithin({ edit, QStringLiteral("memoryRow:") + name }, QStringLiteral("memorySettingsContent"),
                    QStringLiteral("memory-long-name-"));
}

// Settings in a window too narrow for the sections' widest: each section
// ends short of the panel's border and of the scroll bar that shows along
// that edge, neither drawn over the other.
TEST_P(SmallWindow, SettingsSectionsEndShortOfThePanelsEdgeAndItsScrollBar)
{
    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(shows(QStringLiteral("settingsView")));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("all"));
    ASSERT_TRUE(shows(QStringLiteral("settingsSection_appearance")));
    QQuickItem *detail = visibleNamed(QStringLiteral("settingsDetail"));
    QQuickItem *panel = visibleNamed(QStringLiteral("hostedPanel"));
    ASSERT_TRUE(detail && panel);
    QQuickItem *bar = nullptr;
    for (QQuickItem *child : detail->childItems())
        if (QByteArray(child->metaObject()->className()).contains("ScrollBar") && child->height() > child->width())
            bar = child;
    ASSERT_TRUE(bar);
    shootAsItStands(QStringLiteral("settings-sections-") + QString::fromLatin1(GetParam().name));

    const qreal barLeft = sceneRect(bar).left();
    const qreal panelRight = sceneRect(panel).right();
    int checked = 0;
    for (QQuickItem *section : itemsNamedFromTop(QStringLiteral("settingsSection_"))) {
        if (!section->isVisible() || section->height() <= 0)
            continue;
        ++checked;
        const QRectF r = sceneRect(section);
        SCOPED_TRACE(section->objectName().toStdString());
        EXPECT_LE(r.right(), barLeft + 0.5) << "the scroll bar lies over it";
        EXPECT_LT(r.right(), panelRight - 0.5) << "it runs over the panel's border";
    }
    EXPECT_GT(checked, 0);
}

// A project whose folder name has no place to break a line: the memory
// pane's choice to import into that project's notes, which names it, breaks
// within the pane rather than widening the pane's whole column past the
// section, where its switches and its introduction would be cut off.
TEST_P(SmallWindow, TheMemoryPaneKeepsItsSwitchesBesideAnUnbrokenProjectName)
{
    const QString name = QStringLiteral("a_project_folder_named_in_snake_case_at_great_length_so_that_its_name_is_longer_"
                                        "than_any_pane_is_wide");
    openProjectFolder(name);
    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(shows(QStringLiteral("settingsView")));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(shows(QStringLiteral("importIntoProject")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("importIntoProject")).startsWith(name); }));
    expectAllWithin({ QStringLiteral("memoryIntroduction"), QStringLiteral("usePersonalMemory"),
                      QStringLiteral("useProjectNotes") },
                    QStringLiteral("memorySettingsContent"), QStringLiteral("memory-unbroken-project-top-"));
    bringIntoView(visibleNamed(QStringLiteral("importIntoProject")));
    expectAllWithin({ QStringLiteral("importIntoPersonal"), QStringLiteral("importIntoProject") },
                    QStringLiteral("memorySettingsContent"), QStringLiteral("memory-unbroken-project-import-"));
}

// A skill whose name takes all the 64 characters a name may have: the
// inspector's heading stays within the pane beside the library, the whole
// name shown there rather than cut off at the pane's edge.
TEST_P(SmallWindow, TheSkillInspectorKeepsALongSkillNameInsideIt)
{
    model->skillsHomeDirectory = base + QStringLiteral("/home");
    const QByteArray name = "reads-the-house-style-guide-and-checks-each-new-page-against-its";
    ASSERT_EQ(name.size(), 64);
    const QString folder = base + QStringLiteral("/work/") + QString::fromLatin1(name);
    writeFile(folder + QStringLiteral("/SKILL.md"), "---\nname: " + name + "\ndescription: Keeps pages in style\n---\nBody\n");
    shell.setSelectionRaw(QStringLiteral("skills"));
    ASSERT_TRUE(shows(QStringLiteral("skillsView")));
    QObject *content = visibleNamed(QStringLiteral("skillsView"))->property("content").value<QObject *>();
    ASSERT_TRUE(content);
    QMetaObject::invokeMethod(content, "importChosen", Q_ARG(QString, QUrl::fromLocalFile(folder).toString()));
    ASSERT_TRUE(shows(QStringLiteral("inspectorTitle")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("inspectorTitle")) == QString::fromLatin1(name); }));
    expectAllWithin({ QStringLiteral("inspectorTitle") }, QStringLiteral("skillsInspector"),
                    QStringLiteral("skill-long-name-"));
    EXPECT_FALSE(visibleNamed(QStringLiteral("inspectorTitle"))->property("truncated").toBool());
}

// A child agent the agent named at length: the sheet that messages it keeps
// its Cancel and Send in the window, the title giving way instead of widening
// the sheet past the window's edges.
TEST_P(SmallWindow, TheMessageSheetOfALongNamedChildKeepsItsButtonsInTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(liveTurnInTheFirstChat(QStringLiteral("alpha"), QStringLiteral("turn-7f3a9c21")));
    const QString label = QStringLiteral("check-every-page-of-the-installer-guide-against-the-release-notes-and-the-"
                                         "screenshots-the-designers-sent-last-week");
    model->setObservedAgents({ ObservedAgent{ QStringLiteral("c-guide"), QStringLiteral("turn-7f3a9c21"),
                                              QStringLiteral("running"), label, clock.now() } });
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(shows(QStringLiteral("agentsHeader")));
    if (!visibleNamed(QStringLiteral("messageAgentButton")) && visibleNamed(QStringLiteral("inspectorToggleButton")))
        clickNamed(QStringLiteral("inspectorToggleButton"));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *button = visibleNamed(QStringLiteral("messageAgentButton"));
        return button && button->isEnabled();
    }));
    clickNamed(QStringLiteral("messageAgentButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("messageSheet")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("messageSheetTitle")) == QStringLiteral("Message ") + label; }));
    expectAllWithin({ QStringLiteral("messageSheetTitle"), QStringLiteral("messageBodyField"),
                      QStringLiteral("messageCancelButton"), QStringLiteral("messageSendButton") },
                    QString(), QStringLiteral("agents-message-long-name-"));
}

// A routine named at length: its run-options sheet, titled with the name,
// keeps Cancel and Save in the window, the title giving way instead.
TEST_P(SmallWindow, TheRunOptionsSheetOfALongNamedRoutineKeepsItsButtonsInTheWindow)
{
    const QString folder = base + QStringLiteral("/work/alpha");
    QDir().mkpath(folder);
    model->ensureMainThread();
    const ProjectRecord project =
            QCoro::waitFor(model->addProject(QStringLiteral("alpha"), folder, CommandOrigin::Sidebar, Uuid::create()));
    const QString name = QStringLiteral("Every morning read the nightly build logs of the installer and the release notes, "
                                        "and say what changed since yesterday");
    auto adding = model->addRoutine(name, QStringLiteral("every morning"), project.id, QStringLiteral("Read the logs."),
                                    false, std::nullopt, std::nullopt, std::nullopt, CommandOrigin::Toolbar, Uuid::create());
    const ScheduledRoutine routine = QCoro::waitFor(std::move(adding));
    shell.setSelectionRaw(QStringLiteral("routines"));
    const QString options = QStringLiteral("routineOptions_") + routine.id.text();
    ASSERT_TRUE(shows(options));
    clickNamed(options);
    ASSERT_TRUE(shows(QStringLiteral("routineOptionsSave")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("routineOptionsTitle")).endsWith(name); }));
    // A frame drawn lays the sheet out as the person sees it.
    window->grabWindow();
    expectAllWithin({ QStringLiteral("routineOptionsTitle"), QStringLiteral("routineHeadless"),
                      QStringLiteral("routineOptionsCancel"), QStringLiteral("routineOptionsSave") },
                    QString(), QStringLiteral("routine-options-long-name-"));
    // Its text as laid out, not only its box, stays in the sheet.
    QQuickItem *title = visibleNamed(QStringLiteral("routineOptionsTitle"));
    ASSERT_TRUE(title);
    EXPECT_LE(title->property("contentWidth").toReal(), title->width() + 0.5);
}

// A project whose folder name has no place to break a line (snake_case):
// the removal sheet's question, which names it, stays within the sheet,
// its text as well as its box, beside Cancel and Remove.
TEST_P(SmallWindow, TheRemovalSheetKeepsAnUnbrokenProjectNameInside)
{
    const QString name = QStringLiteral("customer_portal_backend_service_v2_migration_archive_2026");
    openProjectFolder(name);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    menus->refresh();
    menus->trigger(QStringLiteral("command:removeProject"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("removalDialog")); }));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("removalTitle")).contains(name); }));
    // A frame drawn lays the sheet out as the person sees it.
    window->grabWindow();
    expectAllWithin({ QStringLiteral("removalTitle"), QStringLiteral("removalCancelButton"),
                      QStringLiteral("removalConfirmButton") },
                    QString(), QStringLiteral("removal-unbroken-name-"));
    QQuickItem *title = visibleNamed(QStringLiteral("removalTitle"));
    ASSERT_TRUE(title);
    EXPECT_LE(title->property("contentWidth").toReal(), title->width() + 0.5);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("removalDialog")); }));
}

// The empty chat of a project whose folder name has no place to break a
// line: the greeting, which names it, keeps its text within the chat.
TEST_P(SmallWindow, TheGreetingKeepsAnUnbrokenProjectNameInsideTheChat)
{
    const QString name = QStringLiteral("customer_portal_backend_service_v2_migration_archive_2026_with_the_old_billing_api");
    openProjectFolder(name);
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    ASSERT_TRUE(shows(QStringLiteral("chatGreeting")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("chatGreeting")).contains(name); }));
    // A frame drawn lays the chat out as the person sees it.
    window->grabWindow();
    shootAsItStands(QStringLiteral("greeting-unbroken-name-") + QString::fromLatin1(GetParam().name));
    // Across the column: the transcript it heads scrolls, so a short window
    // may hold it partly above the column's top.
    QQuickItem *greeting = visibleNamed(QStringLiteral("chatGreeting"));
    QQuickItem *column = visibleNamed(QStringLiteral("centreColumn"));
    ASSERT_TRUE(greeting && column);
    const QRectF box = sceneRect(greeting);
    const QRectF across = sceneRect(column);
    EXPECT_GE(box.left() + 0.5, across.left());
    EXPECT_LE(box.right() - 0.5, across.right());
    EXPECT_LE(greeting->property("contentWidth").toReal(), greeting->width() + 0.5);
}

// A goal titled without a place to break a line, and error lines that name
// a long path: the task inspector's cards keep their text within the column,
// broken where it must be, rather than running past the window's edge.
TEST_P(SmallWindow, TheTaskInspectorKeepsUnbrokenGoalsAndPathsInsideItsCards)
{
    openProjectFolder(QStringLiteral("unbroken-goal"));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    const QString title = QStringLiteral("customer_portal_backend_service_v2_migration_archive_2026");
    QCoro::waitFor(model->draftObjective(title, QStringLiteral("do it"), CommandOrigin::Toolbar, Uuid::create()));
    const QString path = QStringLiteral("/home/someone/work/customer_portal_backend_service_v2_migration_archive_2026/"
                                        "src/billing/legacy_invoice_export_adapter.cc");
    model->setChangesError(QStringLiteral("Capture failed: ") + path);
    model->setCheckpointError(QStringLiteral("Checkpoint failed: ") + path);
    model->setAgentError(QStringLiteral("Observe refused: ") + path);
    // In a narrow window the inspector is a sheet.
    if (QQuickItem *compact = visibleNamed(QStringLiteral("compactInspectorButton")))
        click(compact);
    ASSERT_TRUE(shows(QStringLiteral("goalTitleButton")));
    ASSERT_TRUE(shows(QStringLiteral("agentError")));
    // A frame drawn lays the column out as the person sees it.
    window->grabWindow();
    const QStringList lines{ QStringLiteral("goalTitleText"), QStringLiteral("changesError"),
                             QStringLiteral("checkpointMessage"), QStringLiteral("agentError") };
    shootAsItStands(QStringLiteral("inspector-unbroken-") + QString::fromLatin1(GetParam().name));
    // Across the column: the panel scrolls, so a short window holds the
    // lower cards below its bottom.
    QQuickItem *column = visibleNamed(QStringLiteral("RidirAravInspector"));
    ASSERT_TRUE(column);
    const QRectF across = sceneRect(column);
    for (const QString &name : lines) {
        SCOPED_TRACE(name.toStdString());
        QQuickItem *line = visibleNamed(name);
        ASSERT_TRUE(line);
        const QRectF box = sceneRect(line);
        EXPECT_GE(box.left() + 0.5, across.left());
        EXPECT_LE(box.right() - 0.5, across.right());
        EXPECT_LE(line->property("contentWidth").toReal(), line->width() + 0.5);
    }
}

// A checkpoint labelled without a place to break a line, and an earlier
// error naming a long path: the restore preview's heading and error line
// break where they must and stay within the sheet and the window.
TEST_P(SmallWindow, TheRestorePreviewKeepsAnUnbrokenLabelAndPathInside)
{
    const QString folder = base + QStringLiteral("/work/unbroken");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(folder, QStringLiteral("a.txt"), "a\n"));
    ASSERT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("projects"); }));
    model->ensureMainThread();
    writeFile(folder + QStringLiteral("/notes.txt"), "kept\n");
    const QString label = QStringLiteral("before_customer_portal_backend_service_v2_migration_archive_2026_cleanup");
    const Checkpoint checkpoint = QCoro::waitFor(model->captureCheckpoint(label, CommandOrigin::Toolbar, Uuid::create()));
    writeFile(folder + QStringLiteral("/notes.txt"), "later\n");
    if (QQuickItem *compact = visibleNamed(QStringLiteral("compactInspectorButton")))
        click(compact);
    QCoro::waitFor(model->loadRestorePreview(checkpoint.id));
    ASSERT_TRUE(model->restorePreview());
    model->setCheckpointError(QStringLiteral("Checkpoint failed: /home/someone/work/customer_portal_backend_service_v2_"
                                             "migration_archive_2026/src/billing/legacy_invoice_export_adapter.cc"));
    ASSERT_TRUE(shows(QStringLiteral("restoreError")));
    window->grabWindow();
    expectAllWithin({ QStringLiteral("restoreHeading"), QStringLiteral("restoreError"), QStringLiteral("restoreButton") },
                    QString(), QStringLiteral("restore-unbroken-"));
    for (const char *name : { "restoreHeading", "restoreError" }) {
        SCOPED_TRACE(name);
        QQuickItem *line = visibleNamed(QString::fromLatin1(name));
        ASSERT_TRUE(line);
        EXPECT_LE(line->property("contentWidth").toReal(), line->width() + 0.5);
    }
}

// A window on a 1366 x 768 laptop screen at one and a half times the size,
// under a desktop panel and its own title bar: shorter than some sheets.
class ShortWindow : public FittingWindow
{
protected:
    ShortWindow() : FittingWindow(QStringLiteral("corvel-short-window-"), QSize(910, 440)) {}

    void expectInWindow(const QStringList &controls, const QString &shot) { expectControlsWithin(controls, QString(), shot); }
};

// The connect sheet and the diagnostics sheet, which only their own buttons
// close, and the guide keep their heads and buttons in the window; what they
// hold scrolls instead.
TEST_F(ShortWindow, SheetsKeepTheirButtonsInTheWindow)
{
    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(shows(QStringLiteral("settingsView")));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("modelsAccount"));
    ASSERT_TRUE(shows(QStringLiteral("connectButton")));
    clickNamed(QStringLiteral("connectButton"));
    ASSERT_TRUE(shows(QStringLiteral("connectPrimary")));
    expectInWindow({ QStringLiteral("connectTitle"), QStringLiteral("connectLeading"), QStringLiteral("connectPrimary") },
                   QStringLiteral("short-connect"));
    clickNamed(QStringLiteral("connectLeading"));
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("ConnectMuseSheet")) == nullptr; }));

    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("advancedDiagnostics"));
    ASSERT_TRUE(shows(QStringLiteral("diagnosticsExportButton")));
    clickNamed(QStringLiteral("diagnosticsExportButton"));
    ASSERT_TRUE(shows(QStringLiteral("diagnosticsCancel")));
    expectInWindow({ QStringLiteral("diagnosticsTitle"), QStringLiteral("diagnosticsCancel"),
                     QStringLiteral("diagnosticsSave") },
                   QStringLiteral("short-diagnostics"));
    clickNamed(QStringLiteral("diagnosticsCancel"));
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("diagnosticsSheet")); }));

    shell.setShowingGuide(true);
    ASSERT_TRUE(shows(QStringLiteral("guideDoneButton")));
    expectInWindow({ QStringLiteral("guideDoneButton") }, QStringLiteral("short-guide"));
}

// The project's terminal opened in the short window: its panel gives way
// rather than push its command field below the window's edge.
TEST_F(ShortWindow, TheTerminalsCommandFieldStaysInTheWindow)
{
    openProjectFolder(QStringLiteral("short-terminal"));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    expectInWindow({ QStringLiteral("sendButton"), QStringLiteral("terminalCommandField") }, QStringLiteral("short-terminal"));
}

// A window at its least size with the project's terminal open: the transcript
// keeps room for a few lines beside the panel, whose lines give theirs first,
// and the terminal's command field stays in the window.
class LeastWindow : public FittingWindow
{
protected:
    LeastWindow()
        : FittingWindow(QStringLiteral("corvel-least-window-"),
                        QSize(int(MainWindowLayout::minWidth), int(MainWindowLayout::minHeight)))
    {
    }
};

TEST_F(LeastWindow, TheTranscriptKeepsRoomBesideAnOpenTerminal)
{
    openProjectFolder(QStringLiteral("least-terminal"));
    ASSERT_TRUE(shows(QStringLiteral("terminalStripButton")));
    QTest::keyClick(window, Qt::Key_QuoteLeft, Qt::ControlModifier);
    ASSERT_TRUE(shows(QStringLiteral("terminalCommandField")));
    expectControlsWithin({ QStringLiteral("sendButton"), QStringLiteral("terminalCommandField") }, QString(),
                         QStringLiteral("least-terminal"));
    QQuickItem *transcript = visibleNamed(QStringLiteral("chatTranscript"));
    ASSERT_TRUE(transcript);
    const auto roomy = [&] { return transcript->height() >= 96; };
    EXPECT_TRUE(spinEventsUntil(roomy, 3000)) << "the transcript has " << transcript->height() << " of the window's height";
}

} // namespace
