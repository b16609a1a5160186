// The design system's menus and help in the real window: a menu, from the
// menu bar or from a view, opens with its items reachable by their names
// and drawn in the theme's colours in the dark, and a view's menu and a
// control's help card are made when first wanted, not with the window.

#include "WindowTestSupport.h"

#include "app/WorkspaceCommands.h"
#include "support/TestSupport.h"
#include "ui/design/Announcer.h"
#include "ui/design/VudavColor.h"

#include <QtCore/QSet>
#include <QtGui/QAccessible>
#include <QtGui/QColor>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace corvel;
using namespace corvel::test;

namespace {

class MenusWindow : public CorvelWindowFixture
{
protected:
    MenusWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-menus-"))) {}

    // The dark appearance, once the menu bar is drawn in it.
    void setDark()
    {
        preferences.setString(QStringLiteral("corvel.appearance"), QStringLiteral("dark"));
        ASSERT_TRUE(spinEventsUntil([&] { return appearance.dark(); }));
        QObject *bar = window->findChild<QObject *>(QStringLiteral("windowMenuBarBackground"));
        ASSERT_TRUE(bar);
        ASSERT_TRUE(spinEventsUntil([&] {
            return bar->property("color").value<QColor>() == VudavColor::named(QStringLiteral("ground2"), ColorScheme::dark);
        })) << "the menu bar keeps the platform's light look";
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }

    // A project's chat on display, with the keyboard in its message field:
    // where a person is when they reach for the Help menu.
    void typeIntoAProjectsDraft(QQuickItem *&draft)
    {
        ASSERT_NO_FATAL_FAILURE(openProjectFolder(QStringLiteral("report")));
        shell.setSelectionRaw(QStringLiteral("projects"));
        ASSERT_TRUE(spinEventsUntil([&] { return (draft = visibleNamed(QStringLiteral("draftField"))) != nullptr; }));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        click(draft);
        ASSERT_TRUE(spinEventsUntil([&] { return draft->hasActiveFocus(); })) << "focus on " << focusedName().toStdString();
    }

    // The card an open menu is drawn on: the background of the open menu
    // holding that item.
    QColor openMenuCard()
    {
        for (QQuickItem *item : allItems())
            if (item->isVisible() && item->objectName() == QStringLiteral("vudavMenuBackground"))
                return item->property("color").value<QColor>();
        return QColor();
    }

    // Reads an item as assistive technology does.
    static QString accessibleName(QQuickItem *item)
    {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        return face ? face->text(QAccessible::Name) : QString();
    }
    static QAccessible::Role accessibleRole(QQuickItem *item)
    {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        return face ? face->role() : QAccessible::NoRole;
    }

    // Objects of that class in the window, its popups and its lists' rows.
    int made(const char *className)
    {
        QSet<QObject *> found;
        for (QObject *object : window->findChildren<QObject *>())
            if (object->inherits(className))
                found.insert(object);
        for (QQuickItem *item : allItems())
            for (QObject *object : item->findChildren<QObject *>())
                if (object->inherits(className))
                    found.insert(object);
        return int(found.size());
    }
};

TEST_F(MenusWindow, AMenuOpensWithItsItemsNamedAndInTheDarkThemesColours)
{
    QAccessible::setActive(true);
    // The menu bar itself is the theme's, not the platform's light bar.
    ASSERT_NO_FATAL_FAILURE(setDark());
    const QColor card = VudavColor::named(QStringLiteral("opaqueCard"), ColorScheme::dark);
    const QColor text = VudavColor::named(QStringLiteral("text"), ColorScheme::dark);

    // A menu of the menu bar.
    click(menuBarItem(QStringLiteral("View")));
    QQuickItem *skills = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (skills = openMenuItem(QStringLiteral("Go to Skills"))) != nullptr; }));
    EXPECT_EQ(accessibleName(skills), QStringLiteral("Go to Skills"));
    EXPECT_EQ(accessibleRole(skills), QAccessible::MenuItem);
    EXPECT_EQ(openMenuCard(), card);
    shoot(QStringLiteral("menus-view-menu-dark"));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return openMenuItem(QStringLiteral("Go to Skills")) == nullptr; }));

    // A view's menu is made when it is first opened: the chat's "…" menu.
    openProjectFolder(QStringLiteral("alpha"));
    ASSERT_TRUE(shows(QStringLiteral("chatActionsButton")));
    EXPECT_EQ(window->findChild<QObject *>(QStringLiteral("chatActionsMenu")), nullptr);
    clickNamed(QStringLiteral("chatActionsButton"));
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("chatActionsMenu")); }));
    QQuickItem *newChat = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (newChat = openMenuItem(QStringLiteral("New chat"))) != nullptr; }));
    EXPECT_EQ(newChat->objectName(), QStringLiteral("newChatAction"));
    EXPECT_EQ(accessibleName(newChat), QStringLiteral("New chat"));
    EXPECT_EQ(openMenuCard(), card);
    // Its titles are written in the theme's text colour, on the dark card.
    bool titled = false;
    for (QQuickItem *child : newChat->property("contentItem").value<QQuickItem *>()->childItems())
        if (child->property("text").toString() == QStringLiteral("New chat")) {
            EXPECT_EQ(child->property("color").value<QColor>(), text);
            titled = true;
        }
    EXPECT_TRUE(titled);
    shoot(QStringLiteral("menus-chat-actions-dark"));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("chatActionsMenu")); }));
}

// Without a mail app (or anything to hand a mailto: address to) the Help
// menu's support mail is said, with its address offered, like any link the
// desktop cannot open.
TEST_F(MenusWindow, SupportMailTheDesktopCannotSendIsSaidAndItsAddressOffered)
{
    ASSERT_TRUE(recordLinksHandedOn(false));
    const auto mail = WorkspaceCommands::supportMailURL();
    ASSERT_TRUE(mail);
    click(menuBarItem(QStringLiteral("Help")));
    QQuickItem *item = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (item = openMenuItem(QStringLiteral("Email Support\u2026"))) != nullptr; }));
    click(item);
    ASSERT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("linkFailureAlert")); }))
            << "nothing happened and nothing was said";
    EXPECT_EQ(textOf(QStringLiteral("alertTitle")), QStringLiteral("Link not opened"));
    EXPECT_TRUE(textOf(QStringLiteral("alertInformativeText"))
                        .endsWith(QStringLiteral(" \u2014 this computer has no app for email links. Copy the address to open it elsewhere.")))
            << textOf(QStringLiteral("alertInformativeText")).toStdString();
    // The address the desktop was asked to open.
    EXPECT_EQ(textOf(QStringLiteral("alertInformativeText")), VudavLinkPolicy::openFailure(*mail));
    EXPECT_EQ(textOf(QStringLiteral("alertActionButton")), QStringLiteral("Copy Address"));
}

// Help's Report an Issue reviews the bundle over the screen the person is
// on: the screen stays, Escape cancels with the keyboard back where it was,
// and the outcome is said to assistive technology, as no screen shows it.
TEST_F(MenusWindow, ReportAnIssueReviewsTheBundleOverTheScreenOnDisplay)
{
    QQuickItem *draft = nullptr;
    ASSERT_NO_FATAL_FAILURE(typeIntoAProjectsDraft(draft));
    auto *announcer = engine.singletonInstance<Announcer *>(qmlTypeId("Corvel.Ui", 1, 0, "Announcer"));
    ASSERT_TRUE(announcer);

    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(QStringLiteral("Help"), QStringLiteral("Report an Issue\u2026")));
    ASSERT_TRUE(spinEventsUntil([&] {
        QQuickItem *preview = visibleNamed(QStringLiteral("diagnosticsPreview"));
        return preview && preview->property("text").toString().contains(QStringLiteral("context.json"));
    })) << "on " << shell.selectionRaw().toStdString();
    EXPECT_TRUE(popupOpen(QStringLiteral("diagnosticsSheet")));
    EXPECT_EQ(shell.selectionRaw(), QStringLiteral("projects"));
    EXPECT_EQ(visibleNamed(QStringLiteral("draftField")), draft);
    EXPECT_FALSE(visibleNamed(QStringLiteral("settingsView")));

    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("diagnosticsSheet")); })) << "still open";
    EXPECT_FALSE(shell.showingDiagnostics());
    EXPECT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == draft; }))
            << "focus on " << focusedName().toStdString();
    const QString line = QStringLiteral("Diagnostics export cancelled.");
    EXPECT_EQ(announcer->lastAnnouncement(), line);
    for (QQuickItem *item : allItems())
        EXPECT_FALSE(item->isVisible() && item->property("text").toString() == line) << qPrintable(item->objectName());
    EXPECT_EQ(shell.selectionRaw(), QStringLiteral("projects"));

    // Asked again, the review opens again over the same screen.
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu(QStringLiteral("Help"), QStringLiteral("Report an Issue\u2026")));
    EXPECT_TRUE(spinEventsUntil([&] { return popupOpen(QStringLiteral("diagnosticsSheet")); }));
    EXPECT_EQ(shell.selectionRaw(), QStringLiteral("projects"));
}

// A person who once went into the review with Tab and left it with Escape
// finds Escape working the next time too, before they press anything else.
TEST_F(MenusWindow, ReportAnIssueOpenedAgainTakesEscapeAtOnce)
{
    QQuickItem *draft = nullptr;
    ASSERT_NO_FATAL_FAILURE(typeIntoAProjectsDraft(draft));
    const auto openReview = [&] {
        ASSERT_NO_FATAL_FAILURE(chooseFromMenu(QStringLiteral("Help"), QStringLiteral("Report an Issue\u2026")));
        ASSERT_TRUE(spinEventsUntil([&] {
            QQuickItem *preview = visibleNamed(QStringLiteral("diagnosticsPreview"));
            return popupOpen(QStringLiteral("diagnosticsSheet")) && preview
                   && preview->property("text").toString().contains(QStringLiteral("context.json"));
        }));
    };

    ASSERT_NO_FATAL_FAILURE(openReview());
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(spinEventsUntil([&] { return focusedName() == QStringLiteral("diagnosticsRedactToggle"); }))
            << "focus on " << focusedName().toStdString();
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("diagnosticsSheet")); })) << "still open";
    ASSERT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == draft; }))
            << "focus on " << focusedName().toStdString();

    ASSERT_NO_FATAL_FAILURE(openReview());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(spinEventsUntil([&] { return !popupOpen(QStringLiteral("diagnosticsSheet")); }))
            << "still open, focus on " << focusedName().toStdString();
    EXPECT_TRUE(spinEventsUntil([&] { return window->activeFocusItem() == draft; }))
            << "focus on " << focusedName().toStdString();
}

TEST_F(MenusWindow, HelpCardsAreMadeOnTheFirstHoverOfTheirControl)
{
    // The window starts without one help card, however many controls carry help.
    EXPECT_EQ(made("QQuickToolTip"), 0);

    QQuickItem *settings = visibleNamed(QStringLiteral("rail_settings"));
    ASSERT_TRUE(settings);
    QObject *help = nullptr;
    for (QQuickItem *item : allItems())
        if (item->objectName() == QStringLiteral("railToolTip_settings"))
            help = item;
    ASSERT_TRUE(help);
    EXPECT_EQ(help->property("tip").value<QObject *>(), nullptr);
    EXPECT_FALSE(help->property("showing").toBool());

    QTest::mouseMove(window, settings->mapToScene(QPointF(settings->width() / 2, settings->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return help->property("showing").toBool(); }));
    EXPECT_EQ(made("QQuickToolTip"), 1) << "only the hovered control's card is made";
    QObject *tip = help->property("tip").value<QObject *>();
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->property("text").toString(), help->property("text").toString());
    EXPECT_FALSE(tip->property("text").toString().isEmpty());

    // It goes with the pointer and is kept for the next hover.
    QTest::mouseMove(window, QPoint(window->width() - 2, window->height() - 2));
    ASSERT_TRUE(spinEventsUntil([&] { return !help->property("showing").toBool(); }));
    QTest::mouseMove(window, settings->mapToScene(QPointF(settings->width() / 2, settings->height() / 2)).toPoint());
    ASSERT_TRUE(spinEventsUntil([&] { return help->property("showing").toBool(); }));
    EXPECT_EQ(help->property("tip").value<QObject *>(), tip);
}

} // namespace
