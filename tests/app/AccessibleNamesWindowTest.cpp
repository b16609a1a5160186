// Every control a screen shows, the window's menu bar among them, read as a
// screen reader reads it: there, named, by the label it shows where it shows
// one, and carrying the identifier the tests know it by. And every text a
// place of the window shows, met on a walk of the tree as a reader walks it.

#include "WindowTestSupport.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtGui/QAccessible>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

struct NamedScreen
{
    const char *destination;
    const char *loaded;
    // Controls read by what they do rather than by a title that changes.
    std::vector<const char *> readByPurpose = {};
    // The settings category shown, or null.
    const char *category = nullptr;
    const char *name = destination;
    // The guide shown over the screen.
    bool guide = false;
};

void PrintTo(const NamedScreen &screen, std::ostream *out)
{
    *out << screen.name;
}

// Shown, with a size, and under no ancestor faded out.
bool drawnOnScreen(QQuickItem *item)
{
    if (!item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return false;
    for (QQuickItem *ancestor = item; ancestor; ancestor = ancestor->parentItem())
        if (ancestor->opacity() <= 0)
            return false;
    return true;
}

class AccessibleNamesWindow : public CorvelWindowFixture, public testing::WithParamInterface<NamedScreen>
{
protected:
    AccessibleNamesWindow()
        : CorvelWindowFixture([] {
            // On before the window is made, as a screen reader that runs
            // when the application starts has it.
            QAccessible::setActive(true);
            WindowFixtureOptions options(QStringLiteral("corvel-accessible-names-"));
            options.windowSize = QSize(1440, 900);
            return options;
        }())
    {
    }
    ~AccessibleNamesWindow() override { QAccessible::setActive(false); }

    static bool isControl(QQuickItem *item)
    {
        if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->inherits("QQuickSlider")
            || item->inherits("QQuickSpinBox"))
            return true;
        if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"))
            return !item->property("readOnly").toBool();
        return false;
    }
};

} // namespace

TEST_P(AccessibleNamesWindow, EveryControlIsNamedByItsLabel)
{
    const NamedScreen &screen = GetParam();
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("names")));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    shell.setSelectionRaw(QString::fromLatin1(screen.destination));
    ASSERT_TRUE(shows(QString::fromLatin1(screen.loaded)));
    if (screen.category)
        center.post(AppNotification::corvelShowSettingsCategory, QString::fromLatin1(screen.category));
    if (screen.guide) {
        shell.setShowingGuide(true);
        // Opened, past the fade in: a control still at no opacity is not drawn.
        ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("VudavGuideSheet")); }));
        ASSERT_TRUE(shows(QStringLiteral("VudavHelpScreen")));
    }
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    QStringList unnamed;
    QStringList noIdentifier;
    QStringList misnamed;
    QStringList readOut;
    for (QQuickItem *item : allItems()) {
        if (!drawnOnScreen(item) || !isControl(item))
            continue;
        // A key typed into a field that hides it is never read out.
        const bool masked = item->inherits("QQuickTextInput") && item->property("echoMode").toInt() != 0;
        if (masked)
            item->setProperty("text", QStringLiteral("sk-typed-4242-key"));
        QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(item);
        if (masked && reading && reading->text(QAccessible::Value).contains(QLatin1String("4242")))
            readOut << item->objectName();
        const QString name = reading ? reading->text(QAccessible::Name) : QString();
        const QString where = item->objectName().isEmpty()
                ? QString::fromUtf8(item->metaObject()->className()) + u'[' + name + u']'
                : item->objectName();
        if (name.isEmpty())
            unnamed << where + u' ' + item->property("text").toString();
        if (item->objectName().isEmpty())
            noIdentifier << where;
        const QString label = item->inherits("QQuickAbstractButton") ? item->property("text").toString() : QString();
        const bool byPurpose = std::any_of(screen.readByPurpose.begin(), screen.readByPurpose.end(),
                                           [&](const char *id) { return item->objectName() == QLatin1String(id); });
        // A label with its shortcut read after it ("Approve, Control-Shift-Enter") still starts with the label.
        if (!label.isEmpty() && !name.isEmpty() && !byPurpose && !name.startsWith(label))
            misnamed << where + QStringLiteral(" shows \"") + label + QStringLiteral("\", read \"") + name + u'"';
    }
    EXPECT_TRUE(unnamed.isEmpty()) << "unnamed: " << unnamed.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(noIdentifier.isEmpty()) << "no objectName: " << noIdentifier.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(misnamed.isEmpty()) << misnamed.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(readOut.isEmpty()) << "read out: " << readOut.join(QStringLiteral(", ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Screens, AccessibleNamesWindow,
                         testing::Values(NamedScreen{ "home", "VudavHomeScreen", { "museUpdateCheck" } },
                                         NamedScreen{ "home", "VudavHomeScreen", { "museUpdateCheck" }, nullptr, "guide", true },
                                         NamedScreen{ "projects", "RidirAravSidebar" },
                                         NamedScreen{ "agents", "agentsFilter" },
                                         NamedScreen{ "routines", "routinesEmptyTitle" },
                                         NamedScreen{ "skills", "skillsView" },
                                         NamedScreen{ "mcp", "mcpAddPreset_github" },
                                         NamedScreen{ "settings", "settingsView", {}, "general", "settings_general" },
                                         NamedScreen{ "settings", "settingsView",
                                                      { "museUpdateCheck", "connectButton", "signOutButton" },
                                                      "modelsAccount", "settings_modelsAccount" },
                                         NamedScreen{ "settings", "settingsView", {}, "agentBehavior", "settings_agentBehavior" },
                                         NamedScreen{ "settings", "settingsView", {}, "privacyPermissions",
                                                      "settings_privacyPermissions" },
                                         NamedScreen{ "settings", "settingsView", {}, "voice", "settings_voice" },
                                         NamedScreen{ "settings", "settingsView", {}, "integrations", "settings_integrations" },
                                         NamedScreen{ "settings", "settingsView", {}, "memoryRules", "settings_memoryRules" },
                                         NamedScreen{ "settings", "settingsView", {}, "dataRecovery", "settings_dataRecovery" },
                                         NamedScreen{ "settings", "settingsView", { "diagnosticsTechnicalDetails" },
                                                      "advancedDiagnostics", "settings_advancedDiagnostics" },
                                         NamedScreen{ "settings", "settingsView",
                                                      { "setupDisclosure", "setupCopyButton", "setupTerminalButton",
                                                        "setupLocateButton", "setupCheckButton", "setupAddButton" },
                                                      "aboutUpdates", "settings_aboutUpdates" }),
                         [](const testing::TestParamInfo<NamedScreen> &info) {
                             return std::string(info.param.name);
                         });

namespace {

// A reader walks the window's tree down from the window, child by child, as
// the platform's bridge does: a text is read where it is met on that walk, or
// inside what holds it (a button by its label, a row by its summary). Qt Quick
// puts a text in the tree only when it carries accessible properties.
class TextReadingWindow : public CorvelWindowFixture
{
public:
    // Qt Quick's attached Accessible object of the item, without making one.
    static const QObject *accessibleOf(const QQuickItem *item)
    {
        for (const QObject *child : item->children())
            if (std::strcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
                return child;
        return nullptr;
    }

    inline static const QSet<QAccessible::Role> readByItsName = {
        QAccessible::Button,   QAccessible::ButtonMenu, QAccessible::CheckBox, QAccessible::RadioButton,
        QAccessible::MenuItem, QAccessible::ListItem,   QAccessible::PageTab,  QAccessible::Link,
        QAccessible::ComboBox,
    };

protected:
    TextReadingWindow()
        : CorvelWindowFixture([] {
            QAccessible::setActive(true);
            WindowFixtureOptions options(QStringLiteral("corvel-text-reading-"));
            options.windowSize = QSize(1440, 900);
            return options;
        }())
    {
    }
    ~TextReadingWindow() override { QAccessible::setActive(false); }

    // Every text drawn inside the item of that name that the walk never reads.
    QStringList unreadTextsIn(const QString &place)
    {
        QQuickItem *within = visibleNamed(place);
        if (!within)
            return { QStringLiteral("<no ") + place + u'>' };
        QSet<QAccessibleInterface *> met;
        const std::function<void(QAccessibleInterface *)> down = [&](QAccessibleInterface *node) {
            if (!node || met.contains(node))
                return;
            met.insert(node);
            for (int i = 0; i < node->childCount(); ++i)
                down(node->child(i));
        };
        down(QAccessible::queryAccessibleInterface(window));

        const auto readsIt = [&](QQuickItem *item, const QString &shown) {
            for (QQuickItem *up = item; up; up = up->parentItem()) {
                QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(up);
                if (!reading || !met.contains(reading) || reading->state().invisible)
                    continue;
                // A control is read by its name, which may say what it does rather than what it shows.
                if (up != item && readByItsName.contains(reading->role()) && !reading->text(QAccessible::Name).isEmpty())
                    return true;
                // So is an element that stands for what it holds, in words of its own.
                if (up != item && reading->role() == QAccessible::StaticText && accessibleOf(up)
                    && !accessibleOf(up)->property("name").toString().isEmpty())
                    return true;
                // A sentence may be read without its full stop.
                const QString words = shown.endsWith(u'.') ? shown.chopped(1) : shown;
                for (QAccessible::Text part : { QAccessible::Name, QAccessible::Description, QAccessible::Value })
                    if (reading->text(part).contains(words))
                        return true;
            }
            return false;
        };
        QStringList unread;
        for (QQuickItem *item : allItems()) {
            if (!item->inherits("QQuickText") && !item->inherits("QQuickTextEdit"))
                continue;
            const QString shown = item->property("text").toString().trimmed();
            // Icons are drawn as a symbol font's text; a reader hears them by their button.
            if (shown.isEmpty() || item->objectName() == QLatin1String("vudavIconView")
                || !drawnOnScreen(item))
                continue;
            // Hidden from the reader on purpose, as a separator drawn between names.
            if (const QObject *attached = accessibleOf(item); attached && attached->property("ignored").toBool())
                continue;
            bool inside = false;
            for (QQuickItem *up = item; up && !inside; up = up->parentItem())
                inside = up == within;
            if (inside && !readsIt(item, shown))
                unread << (item->objectName().isEmpty() ? QStringLiteral("(text)") : item->objectName()) + QStringLiteral(" \"")
                                + shown + u'"';
        }
        return unread;
    }
};

} // namespace

// Both sides of the chat are read: the person's own message in its bubble and
// the line under it, as well as the reply.
TEST_F(TextReadingWindow, TheTranscriptReadsTheUsersMessagesAsWellAsTheReplies)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("reading")));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    ASSERT_NO_FATAL_FAILURE(typeAndSend("Tidy the shop"));
    ASSERT_TRUE(spinEventsUntil([&] {
        followRealTime();
        return transcriptTexts() == QStringList({ QStringLiteral("Tidy the shop"), QStringLiteral("Hello world") })
                && !model->liveTurnId();
    })) << transcriptTexts().join(u'|').toStdString();
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(QStringLiteral("userMessageRow"));
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
}

// The lines under the transcript say what happened to the agent and the turn.
TEST_F(TextReadingWindow, TheChatsNoticeAndTurnErrorLinesAreRead)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("reading")));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    model->setChatNotice(QStringLiteral("Runtime restarted."));
    model->setLiveTurnError(QStringLiteral("The connection to Muse Code was lost."));
    ASSERT_TRUE(shows(QStringLiteral("chatNotice")));
    ASSERT_TRUE(shows(QStringLiteral("liveTurnError")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(QStringLiteral("chatNotice")) + unreadTextsIn(QStringLiteral("liveTurnError"));
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
}

// The chat's header says where the person is: the project, then the chat.
TEST_F(TextReadingWindow, TheChatHeaderReadsTheProjectAndTheChat)
{
    shell.setSelectionRaw(QStringLiteral("projects"));
    if (shows(QStringLiteral("chatHeader"))) {
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        const QStringList unread = unreadTextsIn(QStringLiteral("chatHeader"));
        EXPECT_TRUE(unread.isEmpty()) << "no project: " << unread.join(QStringLiteral(", ")).toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("reading")));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(shows(QStringLiteral("headerChatTitle")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(QStringLiteral("chatHeader"));
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
}

// An empty chat greets the person with a question over its starter prompts.
TEST_F(TextReadingWindow, TheEmptyChatReadsItsGreeting)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("reading")));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(shows(QStringLiteral("chatGreeting")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(QStringLiteral("starterCards"));
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
}

// The home screen opens on a greeting and a line on what needs the person,
// and says of each of its sections when it has nothing to list.
TEST_F(TextReadingWindow, TheHomeScreenReadsItsGreetingAndEmptySections)
{
    shell.setSelectionRaw(QStringLiteral("home"));
    ASSERT_TRUE(shows(QStringLiteral("homeGreeting")));
    ASSERT_TRUE(shows(QStringLiteral("homeNoRoutinesNote")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(QStringLiteral("VudavHomeScreen"));
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
}

// The agents screen says whose agents it shows, how many run, and what to
// expect while there are none.
TEST_F(TextReadingWindow, TheAgentsScreenReadsItsHeadingsAndEmptyState)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("reading")));
    shell.setSelectionRaw(QStringLiteral("agents"));
    ASSERT_TRUE(shows(QStringLiteral("agentsFilter")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(QStringLiteral("detail_agents"));
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
    // The explanation is one element that reads its heading and its sentence.
    QAccessibleInterface *idle = QAccessible::queryAccessibleInterface(visibleNamed(QStringLiteral("idleExplanation")));
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->text(QAccessible::Name), QStringLiteral("No agents running"));
    EXPECT_TRUE(idle->text(QAccessible::Description).startsWith(QStringLiteral("When a turn hands part of its work")))
            << idle->text(QAccessible::Description).toStdString();
}

// With no skill picked, the skills screen's detail pane says what to do.
TEST_F(TextReadingWindow, TheSkillsScreenReadsItsPlaceholder)
{
    shell.setSelectionRaw(QStringLiteral("skills"));
    ASSERT_TRUE(shows(QStringLiteral("skillsPlaceholderTitle")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(QStringLiteral("detail_skills"));
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
}

// A checkpoint's row in the inspector reads what it holds and when it was taken.
TEST_F(TextReadingWindow, TheInspectorsCheckpointRowReadsItsLines)
{
    ASSERT_NO_FATAL_FAILURE(
            chooseCommittedRepository(base + QStringLiteral("/work/shop"), QStringLiteral("app.txt"), "one\n"));
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    const Checkpoint checkpoint =
            QCoro::waitFor(model->captureCheckpoint(QStringLiteral("tidy"), CommandOrigin::Toolbar, Uuid::create()));
    const QString row = QStringLiteral("checkpoint:") + checkpoint.id.text();
    ASSERT_TRUE(shows(row));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(row);
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
}

// The guide reads what it teaches: an opened topic's paragraphs and the
// keyboard card's heading and the line under it.
TEST_F(TextReadingWindow, TheGuideReadsItsTopicsAndItsKeyboardCard)
{
    shell.setShowingGuide(true);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("VudavGuideSheet")); }));
    ASSERT_TRUE(shows(QStringLiteral("keyboardCard")));
    QQuickItem *topic = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] {
        for (QQuickItem *item : allItems())
            if (item->isVisible() && item->objectName().startsWith(QStringLiteral("topicButton_")))
                return (topic = item) != nullptr;
        return false;
    }));
    clickNamed(topic->objectName());
    ASSERT_TRUE(spinEventsUntil([&] {
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(visibleNamed(topic->objectName()));
        return button && button->text(QAccessible::Description) == QStringLiteral("Expanded");
    }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(QStringLiteral("VudavHelpScreen"));
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
}

// The review screen's cards read what they say, the approve card's warning among them.
TEST_F(TextReadingWindow, TheReviewScreenReadsItsCards)
{
    const QString folder = base + QStringLiteral("/work/shop");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(folder, QStringLiteral("app.txt"), "one\ntwo\n"));
    writeFile(folder + QStringLiteral("/app.txt"), "one\ntwo, reviewed\n");
    startViewWork(model.get(), model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(spinEventsUntil([&] { return model->currentSnapshot().has_value(); }));
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("reviewFile:app.txt")));
    click(visibleNamed(QStringLiteral("reviewFile:app.txt")));
    ASSERT_TRUE(spinEventsUntil([&] { return textOf(QStringLiteral("diffPath")) == QStringLiteral("app.txt"); }));
    ASSERT_TRUE(shows(QStringLiteral("approveButton")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    const QStringList unread = unreadTextsIn(QStringLiteral("reviewScreen"));
    EXPECT_TRUE(unread.isEmpty()) << unread.join(QStringLiteral(", ")).toStdString();
}

// A link in the connect sheet opens from a screen reader's press, as from a click.
TEST_F(TextReadingWindow, TheConnectSheetsLinksOpenFromAReadersPress)
{
    recordLinksHandedOn();
    shell.setSelectionRaw(QStringLiteral("settings"));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("modelsAccount"));
    ASSERT_TRUE(shows(QStringLiteral("connectButton")));
    clickNamed(QStringLiteral("connectButton"));
    ASSERT_TRUE(shows(QStringLiteral("ConnectMuseSheet")));
    for (const char *link : { "connectManageSubscription", "connectGetKey" }) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(shows(QString::fromLatin1(link)));
        QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(visibleNamed(QString::fromLatin1(link)));
        ASSERT_TRUE(reading && reading->actionInterface());
        EXPECT_EQ(reading->role(), QAccessible::Link);
        ASSERT_TRUE(reading->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        const qsizetype before = linksHandedOn().size();
        reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(spinEventsUntil([&] { return linksHandedOn().size() > before; })) << "nothing opened";
    }

    // The install step's guide, under its other ways to install.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return visibleNamed(QStringLiteral("ConnectMuseSheet")) == nullptr; }));
    model->requestConnectMuse(ConnectMuseStep::install, std::nullopt);
    ASSERT_TRUE(shows(QStringLiteral("connectFallbackToggle")));
    clickNamed(QStringLiteral("connectFallbackToggle"));
    ASSERT_TRUE(shows(QStringLiteral("connectInstallGuide")));
    QAccessibleInterface *guide = QAccessible::queryAccessibleInterface(visibleNamed(QStringLiteral("connectInstallGuide")));
    ASSERT_TRUE(guide && guide->actionInterface());
    const qsizetype before = linksHandedOn().size();
    guide->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(spinEventsUntil([&] { return linksHandedOn().size() > before; })) << "the guide did not open";
}

// A folder in the folder panel is picked by a reader's press, as by a click.
TEST_F(TextReadingWindow, TheFolderPanelsRowsArePickedByAReadersPress)
{
    QDir().mkpath(base + QStringLiteral("/work/alpha"));
    QDir().mkpath(base + QStringLiteral("/work/beta"));
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("openProjectButton")));
    clickNamed(QStringLiteral("openProjectButton"));
    QObject *panel = openedFolderPanel();
    ASSERT_TRUE(panel);
    QQuickItem *path = visibleNamed(QStringLiteral("folderPanelPath"));
    ASSERT_TRUE(path);
    ASSERT_TRUE(spinEventsUntil([&] { return path->hasActiveFocus(); }));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    typeText(base + QStringLiteral("/work"));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(shows(QStringLiteral("folderPanelRow_beta")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));

    QAccessibleInterface *row = QAccessible::queryAccessibleInterface(visibleNamed(QStringLiteral("folderPanelRow_beta")));
    ASSERT_TRUE(row && row->actionInterface());
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("beta"));
    ASSERT_TRUE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(spinEventsUntil([&] { return panel->property("highlighted").toString() == QStringLiteral("beta"); }, 2000))
            << panel->property("highlighted").toString().toStdString();
    EXPECT_TRUE(row->state().selected);
    QTest::keyClick(window, Qt::Key_Escape);
}

// Pressed through the accessibility tree, as a screen reader presses, a
// switch or a choice does what a click does: one that is off changes
// nothing, one that is on changes its setting along with what it shows.
// One that is off reads disabled, and offers no focus.
TEST_F(TextReadingWindow, AnAccessiblePressOnASwitchOrAChoiceDoesWhatAClickDoes)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("names")));
    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(shows(QStringLiteral("settingsView")));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("memoryRules"));
    ASSERT_TRUE(shows(QStringLiteral("useRepoConventions")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const struct {
        const char *name;
        bool enabled;
        std::function<bool()> setting;
    } switches[] = {
        // Off until the project's own skills and rules are loaded.
        { "useRepoConventions", false, [&] { return model->repoConventionsEnabled(); } },
        { "useProjectNotes", true, [&] { return model->memoryProjectEnabled(); } },
        { "importIntoProject", true, [&] {
              QObject *memory = visibleNamed(QStringLiteral("memorySettingsContent"))->property("viewModel").value<QObject *>();
              return memory->property("importToProject").toBool();
          } },
    };
    for (const auto &each : switches) {
        SCOPED_TRACE(each.name);
        QQuickItem *control = visibleNamed(QString::fromUtf8(each.name));
        ASSERT_TRUE(control);
        ASSERT_EQ(control->isEnabled(), each.enabled);
        QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(reading && reading->actionInterface());
        EXPECT_EQ(reading->state().disabled, !each.enabled);
        EXPECT_EQ(reading->state().focusable, each.enabled);
        EXPECT_FALSE(reading->text(QAccessible::Name).isEmpty());
        const bool checked = control->property("checked").toBool();
        const bool setting = each.setting();
        QSignalSpy toggled(control, SIGNAL(toggled()));
        QSignalSpy clicked(control, SIGNAL(clicked()));
        reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCoreApplication::processEvents();
        EXPECT_EQ(toggled.count(), each.enabled ? 1 : 0);
        EXPECT_EQ(clicked.count(), each.enabled ? 1 : 0);
        EXPECT_EQ(control->property("checked").toBool(), each.enabled ? !checked : checked);
        EXPECT_EQ(each.setting(), each.enabled ? !setting : setting);
    }
}

// Send with nothing to send reads disabled and takes no press; once there
// is a message it reads available, and a reader's press sends it.
TEST_F(TextReadingWindow, SendReadsDisabledWithNothingToSendAndAReadersPressSendsOnceThereIs)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("sendstate")));
    ASSERT_NO_FATAL_FAILURE(connectHost());
    shell.setSelectionRaw(QStringLiteral("projects"));
    ASSERT_TRUE(shows(QStringLiteral("draftField")));
    QQuickItem *send = visibleNamed(QStringLiteral("sendButton"));
    ASSERT_TRUE(send);
    ASSERT_FALSE(send->isEnabled());
    QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(send);
    ASSERT_TRUE(reading && reading->actionInterface());
    EXPECT_EQ(reading->role(), QAccessible::Button);
    EXPECT_FALSE(reading->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(reading->state().disabled);
    EXPECT_FALSE(reading->state().focusable);
    EXPECT_FALSE(reading->actionInterface()->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->chatMessages().empty());

    QQuickItem *draft = visibleNamed(QStringLiteral("draftField"));
    click(draft);
    ASSERT_NO_FATAL_FAILURE(typeOnceFocused(window, draft, QStringLiteral("Tidy the readme"), options.waitMs));
    ASSERT_TRUE(spinEventsUntil([&] { return send->isEnabled(); }));
    reading = QAccessible::queryAccessibleInterface(send);
    ASSERT_TRUE(reading && reading->actionInterface());
    EXPECT_FALSE(reading->state().disabled);
    EXPECT_TRUE(reading->state().focusable);
    reading->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(spinEventsUntil([&] { return model->chatMessages().size() == 2 && model->liveTurnId() == std::nullopt; }));
}
