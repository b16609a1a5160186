// What a screen reader is told of a control beyond its name: which choice of
// a row is the current one, that a menu bar's titles are menus it can open,
// and which controls lie outside the window, as it is told of the texts
// beside them.

#include "WindowTestSupport.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"
#include "ui/design/QuickAccessibleTree.h"

#include <QtGui/QAccessible>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class AccessibleStatesWindow : public CorvelWindowFixture
{
protected:
    AccessibleStatesWindow()
        : CorvelWindowFixture([] {
            QAccessible::setActive(true);
            WindowFixtureOptions options(QStringLiteral("corvel-accessible-states-"));
            options.windowSize = QSize(1440, 900);
            return options;
        }())
    {
    }
    ~AccessibleStatesWindow() override { QAccessible::setActive(false); }

    // The composer's effort picker of a project just opened, open.
    void openEffortPicker()
    {
        ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("pickers")));
        shell.setSelectionRaw(QStringLiteral("projects"));
        ASSERT_TRUE(spinEventsUntil([&] {
            QQuickItem *button = visibleNamed(QStringLiteral("effortMenu"));
            return button && button->isEnabled();
        }));
        click(visibleNamed(QStringLiteral("effortMenu")));
    }

    static QAccessibleInterface *reading(QQuickItem *item)
    {
        return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    }

    // The appearance choices on the settings screen, as they read.
    void showAppearance()
    {
        shell.setSelectionRaw(QStringLiteral("settings"));
        ASSERT_TRUE(shows(QStringLiteral("settingsView")));
        center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("general"));
        ASSERT_TRUE(shows(QStringLiteral("appearancePicker_system")));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }

    // What Qt Quick's controls do to their Accessible when a reader starts
    // over a window already made, or when one is made with a reader running
    // on the desktop's bus: a button's takes the button's own checked and
    // checkable, a menu bar's title the role of the bar, and a field that
    // hides its text is marked a password edit. Under the offscreen platform
    // no reader ever runs for them.
    void aReaderStarts()
    {
        for (QQuickItem *item : allItems()) {
            QObject *attached = QuickAccessibleTree::accessibleAttached(item);
            if (attached && item->inherits("QQuickTextInput") && item->property("echoMode").toInt() != 0)
                attached->setProperty("passwordEdit", true);
            if (!attached || !item->inherits("QQuickAbstractButton"))
                continue;
            attached->setProperty("checked", item->property("checked"));
            attached->setProperty("checkable", item->property("checkable"));
            if (item->inherits("QQuickMenuBarItem"))
                attached->setProperty("role", int(QAccessible::MenuBar));
        }
    }

    // Which of the appearance choices read checked, and which checkable.
    std::pair<QStringList, QStringList> appearanceReadings()
    {
        QStringList checked;
        QStringList checkable;
        for (const char *value : { "system", "light", "dark" }) {
            QAccessibleInterface *face = reading(visibleNamed(QStringLiteral("appearancePicker_") + QLatin1String(value)));
            if (face && face->state().checked)
                checked << QLatin1String(value);
            if (face && face->state().checkable)
                checkable << QLatin1String(value);
        }
        return { checked, checkable };
    }
};

} // namespace

// The current choice of a row of choices reads checked, also once a reader
// has started over the window; a new choice moves it.
TEST_F(AccessibleStatesWindow, TheCurrentChoiceReadsCheckedAlsoOnceAReaderStarts)
{
    ASSERT_NO_FATAL_FAILURE(showAppearance());
    const QStringList all = { QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark") };
    EXPECT_EQ(appearanceReadings(), std::make_pair(QStringList{ QStringLiteral("system") }, all));

    aReaderStarts();
    EXPECT_EQ(appearanceReadings().first, QStringList{ QStringLiteral("system") });
    EXPECT_TRUE(appearanceReadings().second.contains(QStringLiteral("system")));

    QAccessibleInterface *dark = reading(visibleNamed(QStringLiteral("appearancePicker_dark")));
    ASSERT_TRUE(dark && dark->actionInterface());
    dark->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(spinEventsUntil([&] { return appearanceReadings().first == QStringList{ QStringLiteral("dark") }; }))
            << appearanceReadings().first.join(u',').toStdString();
    EXPECT_EQ(preferences.string(QStringLiteral("corvel.appearance")).value_or(QString()), QStringLiteral("dark"));
}

// Each title of the menu bar reads as a menu item a reader can press, also
// once a reader has started over the window, and the press opens its menu.
TEST_F(AccessibleStatesWindow, TheMenuBarsTitlesReadAsMenusAReaderOpens)
{
    aReaderStarts();
    for (const char *title : { "Corvel", "Project", "View", "Chat", "Help" }) {
        SCOPED_TRACE(title);
        QAccessibleInterface *face = reading(menuBarItem(QString::fromLatin1(title)));
        ASSERT_TRUE(face);
        EXPECT_EQ(face->role(), QAccessible::MenuItem);
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromLatin1(title));
        ASSERT_TRUE(face->actionInterface());
        EXPECT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    reading(menuBarItem(QStringLiteral("View")))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(spinEventsUntil([&] { return openMenuItem(QStringLiteral("Go to Skills")) != nullptr; }));
}

// A button scrolled out of the window reads off screen, as the texts beside
// it do; scrolled into the window it reads on screen.
TEST_F(AccessibleStatesWindow, AButtonOutsideTheWindowReadsOffScreen)
{
    ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("offscreen")));
    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(shows(QStringLiteral("settingsView")));
    // All settings, the last of them far below the window's foot.
    ASSERT_TRUE(shows(QStringLiteral("showOnboardingButton")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const QRect windowRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    const auto outside = [&](QQuickItem *item) {
        const QRect at(window->mapToGlobal(item->mapToScene(QPointF(0, 0)).toPoint()),
                       QSize(int(item->width()), int(item->height())));
        return !at.isEmpty() && !at.intersects(windowRect);
    };

    QQuickItem *far = visibleNamed(QStringLiteral("showOnboardingButton"));
    ASSERT_TRUE(far);
    ASSERT_TRUE(outside(far));
    QAccessibleInterface *farReading = reading(far);
    ASSERT_TRUE(farReading);
    EXPECT_TRUE(farReading->state().offscreen);
    EXPECT_FALSE(farReading->state().invisible);
    QQuickItem *near = visibleNamed(QStringLiteral("appearancePicker_system"));
    ASSERT_TRUE(near && !outside(near));
    ASSERT_TRUE(reading(near));
    EXPECT_FALSE(reading(near)->state().offscreen);

    // Every button down there reads as the texts do.
    QStringList readOnScreen;
    for (QQuickItem *item : allItems()) {
        if (!item->isVisible() || !item->inherits("QQuickAbstractButton") || !outside(item))
            continue;
        if (QAccessibleInterface *face = reading(item); face && !face->state().offscreen)
            readOnScreen << item->objectName();
    }
    EXPECT_TRUE(readOnScreen.isEmpty()) << readOnScreen.join(QStringLiteral(", ")).toStdString();

    bringIntoView(far);
    EXPECT_TRUE(spinEventsUntil([&] { return !outside(far) && !reading(far)->state().offscreen; }));
}

namespace {

// The names a reader hears in the open menu that holds the item, one per
// row it meets, and how many rows are lines drawn between groups.
std::pair<QStringList, int> menuAsRead(QQuickItem *itemInMenu, const char *lineName)
{
    QStringList heard;
    int lines = 0;
    for (QQuickItem *row : itemInMenu->parentItem()->childItems()) {
        if (!row->isVisible() || !row->inherits("QQuickMenuItem"))
            continue;
        if (lineName ? row->objectName().endsWith(QLatin1String(lineName)) : row->property("text").toString().isEmpty())
            ++lines;
        const QObject *attached = QuickAccessibleTree::accessibleAttached(row);
        if (attached && attached->property("ignored").toBool())
            continue;
        QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(row);
        heard << (reading ? reading->text(QAccessible::Name) : QString());
    }
    return { heard, lines };
}

} // namespace

// The lines between a menu's groups are drawn, not read: a reader walking a
// menu of the menu bar, or a composer's picker, meets only named rows.
TEST_F(AccessibleStatesWindow, AMenusLinesBetweenGroupsAreNotReadAsNamelessItems)
{
    click(menuBarItem(QStringLiteral("View")));
    QQuickItem *skills = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (skills = openMenuItem(QStringLiteral("Go to Skills"))) != nullptr; }));
    const auto [viewHeard, viewLines] = menuAsRead(skills, nullptr);
    EXPECT_GT(viewLines, 0);
    EXPECT_TRUE(viewHeard.contains(QStringLiteral("Go to Skills"))) << viewHeard.join(u'|').toStdString();
    EXPECT_FALSE(viewHeard.contains(QString())) << viewHeard.join(u'|').toStdString();
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenuItem(QStringLiteral("Go to Skills")) == nullptr; }));

    ASSERT_NO_FATAL_FAILURE(openEffortPicker());
    QQuickItem *high = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (high = visibleNamed(QStringLiteral("effortMenuRow_high"))) != nullptr; }));
    const auto [pickerHeard, pickerLines] = menuAsRead(high, "Row_divider");
    EXPECT_GT(pickerLines, 0);
    EXPECT_FALSE(pickerHeard.contains(QString())) << pickerHeard.join(u'|').toStdString();
}

// The picker's current row reads selected and checked, also once a reader
// has started over the window.
TEST_F(AccessibleStatesWindow, APickersCurrentRowReadsSelectedAlsoOnceAReaderStarts)
{
    ASSERT_NO_FATAL_FAILURE(openEffortPicker());
    QQuickItem *inherited = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (inherited = visibleNamed(QStringLiteral("effortMenuRow_"))) != nullptr; }));
    ASSERT_TRUE(visibleNamed(QStringLiteral("effortMenuRow_high")));
    aReaderStarts();
    for (const auto &[name, current] : { std::pair{ "effortMenuRow_", true }, std::pair{ "effortMenuRow_high", false } }) {
        SCOPED_TRACE(name);
        QAccessibleInterface *row = reading(visibleNamed(QLatin1String(name)));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->state().selected, current);
        EXPECT_EQ(row->state().checked, current);
    }
}

// The review's switches and its diff modes read which one is on, also once
// a reader has started over the window.
TEST_F(AccessibleStatesWindow, TheReviewsSwitchesAndDiffModesReadWhichIsOnAlsoOnceAReaderStarts)
{
    const QString repository = base + QStringLiteral("/work/reviewed");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(repository, QStringLiteral("app.txt"), "one\n"));
    writeFile(repository + QStringLiteral("/app.txt"), "one, reviewed\n");
    QCoro::waitFor(model->captureChanges(CommandOrigin::Toolbar, Uuid::create()));
    ASSERT_TRUE(model->currentSnapshot());
    shell.openReviewFromMenu();
    ASSERT_TRUE(shows(QStringLiteral("summaryToggle")));
    ASSERT_TRUE(shows(QStringLiteral("diffModeUnified")));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    aReaderStarts();

    // The ones that read checked, and the ones that read selected.
    const auto readings = [&] {
        QStringList checked;
        QStringList selected;
        for (const char *name : { "summaryToggle", "diffModeUnified", "diffModeSplit" }) {
            QAccessibleInterface *face = reading(visibleNamed(QLatin1String(name)));
            if (face && face->state().checked)
                checked << QLatin1String(name);
            if (face && face->state().selected)
                selected << QLatin1String(name);
        }
        return checked.join(u',') + u'|' + selected.join(u',');
    };
    EXPECT_EQ(readings(), QStringLiteral("summaryToggle,diffModeUnified|summaryToggle,diffModeUnified"));

    click(visibleNamed(QStringLiteral("diffModeSplit")));
    click(visibleNamed(QStringLiteral("summaryToggle")));
    EXPECT_TRUE(spinEventsUntil([&] { return readings() == QStringLiteral("diffModeSplit|diffModeSplit"); }))
            << readings().toStdString();
}

// A field that hides what is typed (a secret's value, the agent's voice key)
// reads the name QML gave it, also once a reader has started over the
// window, and still reads as a password edit that shows only its mask.
TEST_F(AccessibleStatesWindow, AFieldThatHidesItsTextReadsItsNameAlsoOnceAReaderStarts)
{
    const auto readsItsName = [&](const QString &field, const QString &name) {
        SCOPED_TRACE(field.toStdString());
        ASSERT_TRUE(shows(field));
        typeInto(field, QStringLiteral("typed-in-the-clear"));
        aReaderStarts();
        QAccessibleInterface *face = reading(visibleNamed(field));
        ASSERT_TRUE(face);
        EXPECT_EQ(face->text(QAccessible::Name), name);
        EXPECT_TRUE(face->state().passwordEdit);
        ASSERT_TRUE(face->textInterface());
        EXPECT_EQ(face->textInterface()->characterCount(), 18);
        EXPECT_FALSE(face->text(QAccessible::Value).contains(QStringLiteral("clear")));
    };

    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(shows(QStringLiteral("settingsView")));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("secrets"));
    readsItsName(QStringLiteral("secretValue"), QStringLiteral("Secret value"));

    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("voice"));
    ASSERT_TRUE(shows(QStringLiteral("transcriptionServicePicker")));
    visibleNamed(QStringLiteral("transcriptionServicePicker"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Down);
    readsItsName(QStringLiteral("museVoiceKeyField"), QStringLiteral("Meta Model API key"));
}

// A control lists each action a reader can take once: a rail button whose
// press QML answers, and a switch whose press and toggle it answers; the
// press still goes.
TEST_F(AccessibleStatesWindow, AControlListsEachActionOnce)
{
    shell.setSelectionRaw(QStringLiteral("settings"));
    ASSERT_TRUE(shows(QStringLiteral("settingsView")));
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("voice"));
    ASSERT_TRUE(shows(QStringLiteral("keepTranscriptionOnDevice")));
    aReaderStarts();
    for (const QString &name : { QStringLiteral("rail_home"), QStringLiteral("rail_skills"),
                                 QStringLiteral("keepTranscriptionOnDevice") }) {
        SCOPED_TRACE(name.toStdString());
        QAccessibleInterface *face = reading(visibleNamed(name));
        ASSERT_TRUE(face && face->actionInterface());
        const QStringList names = face->actionInterface()->actionNames();
        EXPECT_TRUE(names.contains(QAccessibleActionInterface::pressAction())) << names.join(u',').toStdString();
        EXPECT_EQ(QSet<QString>(names.cbegin(), names.cend()).size(), names.size()) << names.join(u',').toStdString();
    }
    reading(visibleNamed(QStringLiteral("rail_skills")))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(spinEventsUntil([&] { return shell.selectionRaw() == QStringLiteral("skills"); }));
}
