// What a screen reader meets when a dialog of the window opens: the dialog
// named by its title, a confirmation's sentence as its description, and the
// title, the sentence and the buttons inside it by name. Read through the
// accessibility interfaces the platform's bridge reads, in the real window.

#include "WindowTestSupport.h"
#include "model/AppNotifications.h"
#include "model/CorvelModel.h"
#include "support/TestSupport.h"

#include <QtGui/QAccessible>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

using namespace corvel;
using namespace corvel::test;

namespace {

// Opens dialogs by the routes a person takes and checks what the accessibility tree says of them.
// Each NamedDialog row holds a screen, the steps that open the dialog there and the texts
// expected, and the parameterised test runs once per row. It makes a project with a chat, selects
// the screen, runs the steps, waits for the popup to be open, and has read() flatten its
// accessible tree into a DialogReading to compare. A second fixture checks that the secret fields
// in the settings carry names.
struct DialogReading
{
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    // The names of what it holds, in the order a reader walks them.
    QStringList inside;
};

struct NamedDialog
{
    // Also the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char *name;
    // The shell's destination that holds it.
    const char *screen;
    // A person's way to it.
    std::function<void(class DialogNamesWindow &)> open;
    // The popup's objectName. Rows may share it: the delete dialog is reached from the sidebar and
    // from the chat header.
    const char *popup;
    const char *title;
    // The sentence a confirmation reads as its description; empty for a form.
    bool describedByItsSentence;
    // Names that must be found inside, in any order; further names in the dialog do not fail the
    // test.
    std::vector<const char *> inside;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NamedDialog; otherwise a failure would print the struct's raw bytes.
void PrintTo(const NamedDialog &dialog, std::ostream *out)
{
    *out << dialog.name;
}

// The helpers are public because the lambdas in the table of dialogs call them from outside the
// class.
class DialogNamesWindow : public CorvelWindowFixture, public testing::WithParamInterface<NamedDialog>
{
public:
    DialogNamesWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-dialog-names-"))) {}

    // The open popup of that name, wherever its view hangs.
    QObject *openPopup(const QString &objectName)
    {
        // Several popups can carry one name. A Qt Quick Controls popup is "opened" only when no
        // enter or exit transition is running, so one still sliding in is not returned yet.
        for (QObject *popup : objectsNamed(objectName))
            if (popup->property("opened").toBool())
                return popup;
        return nullptr;
    }

    static DialogReading read(QObject *popup)
    {
        DialogReading reading;
        auto *content = popup->property("contentItem").value<QQuickItem *>();
        // A popup is no item itself; the item that speaks for it is the parent of its content
        // item. If either is absent the reading stays empty, and its NoRole fails the test's role
        // check.
        QAccessibleInterface *dialog = content ? QAccessible::queryAccessibleInterface(content->parentItem()) : nullptr;
        if (!dialog)
            return reading;
        reading.role = dialog->role();
        reading.name = dialog->text(QAccessible::Name);
        reading.description = dialog->text(QAccessible::Description);
        // Depth first, each node before its children. Unnamed nodes are left out but still walked
        // through, so a button inside a plain layout is found. The dialog's own name is not added:
        // a title listed in "inside" must come from an element of its own.
        const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface *child = node->child(i);
                if (!child)
                    continue;
                if (!child->text(QAccessible::Name).isEmpty())
                    reading.inside << child->text(QAccessible::Name);
                walk(child);
            }
        };
        walk(dialog);
        return reading;
    }

    // The chat row of the project's chat, which a right click opens the menu of.
    void chatRowMenu(const QString &item)
    {
        QQuickItem *row = nullptr;
        ASSERT_TRUE(spinEventsUntil([&] {
            // The first visible row is taken, and the assignment inside the return both keeps it
            // and ends the wait.
            for (QQuickItem *candidate : allItems())
                if (candidate->isVisible() && candidate->objectName().startsWith(QStringLiteral("chatRow:")))
                    return (row = candidate) != nullptr;
            return false;
        }));
        // The click position is computed from the row's geometry, so the layout has to be settled
        // first.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier,
                          row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        // The menu opens after the click, so its entry is waited for before it is looked up. A
        // failed assertion leaves only this helper; the test stops because it wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(shows(item));
        click(visibleNamed(item));
    }

    void chatActionsMenu(const QString &item)
    {
        ASSERT_TRUE(shows(QStringLiteral("chatActionsButton")));
        clickNamed(QStringLiteral("chatActionsButton"));
        ASSERT_TRUE(shows(item));
        click(visibleNamed(item));
    }
};

} // namespace

TEST_P(DialogNamesWindow, IsReadByItsTitleWithItsTextAndButtons)
{
    const NamedDialog &dialog = GetParam();
    // Qt Quick Controls fill in part of their accessible properties only while accessibility is
    // active, so it is switched on before the dialog opens.
    QAccessible::setActive(true);
    // A git project, as only one offers a task worktree to make.
    const QString folder = base + QStringLiteral("/work/names");
    ASSERT_NO_FATAL_FAILURE(chooseCommittedRepository(folder, QStringLiteral("a.txt"), "a\n"));
    // The rows that start from a chat's menu need a chat to exist; waitFor runs the event loop
    // until it has been made.
    QCoro::waitFor(model->newChat(CommandOrigin::Toolbar, Uuid::create()));
    shell.setSelectionRaw(QString::fromLatin1(dialog.screen));
    ASSERT_NO_FATAL_FAILURE(dialog.open(*this));

    QObject *popup = nullptr;
    ASSERT_TRUE(spinEventsUntil([&] { return (popup = openPopup(QString::fromLatin1(dialog.popup))) != nullptr; }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    const DialogReading reading = read(popup);
    EXPECT_EQ(reading.role, QAccessible::Dialog);
    EXPECT_EQ(reading.name, QString::fromUtf8(dialog.title));
    if (dialog.describedByItsSentence) {
        QQuickItem *sentence = visibleNamed(QStringLiteral("confirmationMessage"));
        ASSERT_TRUE(sentence);
        // Checked first, since an empty sentence would equal an empty description and the
        // comparison below would pass on nothing.
        EXPECT_FALSE(sentence->property("text").toString().isEmpty());
        EXPECT_EQ(reading.description, sentence->property("text").toString());
        EXPECT_TRUE(reading.inside.contains(reading.description)) << reading.inside.join(u'|').toStdString();
    }
    for (const char *expected : dialog.inside)
        EXPECT_TRUE(reading.inside.contains(QString::fromUtf8(expected)))
                << expected << " among " << reading.inside.join(u'|').toStdString();

    // Escape has to close the dialog whichever way it was opened.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(spinEventsUntil([&] { return openPopup(QString::fromLatin1(dialog.popup)) == nullptr; }));
}

INSTANTIATE_TEST_SUITE_P(
        Dialogs, DialogNamesWindow,
        testing::Values(
                NamedDialog{ "sidebarDeleteChat", "projects",
                             [](DialogNamesWindow &f) { f.chatRowMenu(QStringLiteral("chatMenuDelete")); },
                             "deleteChatDialog", "Delete this chat?", true, { "Delete this chat?", "Cancel", "Delete Chat" } },
                NamedDialog{ "chatHeaderDeleteChat", "projects",
                             [](DialogNamesWindow &f) { f.chatActionsMenu(QStringLiteral("deleteChatAction")); },
                             "deleteChatDialog", "Delete this chat?", true, { "Delete this chat?", "Cancel", "Delete Chat" } },
                NamedDialog{ "settingsSignOut", "settings",
                             [](DialogNamesWindow &f) { f.clickNamed(QStringLiteral("signOutButton")); },
                             "signOutDialog", "Sign out of Muse Code?", true,
                             { "Sign out of Muse Code?", "Cancel", "Sign Out" } },
                NamedDialog{ "chatHeaderRename", "projects",
                             [](DialogNamesWindow &f) { f.chatActionsMenu(QStringLiteral("renameChatAction")); },
                             "renameChatSheet", "Rename chat", false, { "Cancel", "Rename" } },
                NamedDialog{ "sidebarRename", "projects",
                             [](DialogNamesWindow &f) { f.chatRowMenu(QStringLiteral("chatMenuRename")); },
                             "renameSheet", "Rename chat", false, { "Name", "Cancel", "Rename" } },
                NamedDialog{ "newTaskWorktree", "agents",
                             [](DialogNamesWindow &f) { f.clickNamed(QStringLiteral("newWorktreeButton")); },
                             "newWorktreeSheet", "New task worktree", false, { "Cancel", "Create task worktree" } }),
        [](const testing::TestParamInfo<NamedDialog> &info) { return std::string(info.param.name); });

class SecretFieldsWindow : public CorvelWindowFixture
{
protected:
    SecretFieldsWindow() : CorvelWindowFixture(WindowFixtureOptions(QStringLiteral("corvel-secret-fields-"))) {}
};

// The secret's value is typed unseen; its field still says what it is for.
TEST_F(SecretFieldsWindow, TheSecretValueFieldIsNamed)
{
    QAccessible::setActive(true);
    shell.setSelectionRaw(QStringLiteral("settings"));
    // The category is posted after the settings screen is selected, and the field is then waited
    // for, as neither step shows it at once.
    center.post(AppNotification::corvelShowSettingsCategory, QStringLiteral("secrets"));
    ASSERT_TRUE(shows(QStringLiteral("secretValue")));
    for (const char *field : { "secretName", "secretValue" }) {
        SCOPED_TRACE(field);
        QAccessibleInterface *reading = QAccessible::queryAccessibleInterface(visibleNamed(QString::fromUtf8(field)));
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->role(), QAccessible::EditableText);
        EXPECT_FALSE(reading->text(QAccessible::Name).isEmpty());
    }
    // The loop asks only for some name; the value field's is pinned to its exact words.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(visibleNamed(QStringLiteral("secretValue")))->text(QAccessible::Name),
              QStringLiteral("Secret value"));
}
