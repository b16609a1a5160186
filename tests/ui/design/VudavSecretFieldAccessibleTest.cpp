// A field that hides what is typed reads to the accessibility tree as it
// shows on screen: its name, place and state, never the key itself.

#include "ui/design/VudavSecretFieldAccessible.h"

#include "support/QuickWindowSteps.h"

#include <QtGui/QAccessible>
#include <QtQml/QQmlComponent>

using namespace corvel;

namespace {

const char *const kKey = "sk-live-4242-abcd";

// Active before the scene is made, as when a screen reader runs: a field
// made while it is off takes its name only once it is on.
struct ActiveAccessibility
{
    ActiveAccessibility() { QAccessible::setActive(true); }
    ~ActiveAccessibility() { QAccessible::setActive(false); }
};

struct AccessibleScene
{
    AccessibleScene() { VudavSecretFieldAccessible::install(&scene.window); }

    QQuickItem *field(const char *name) const { return scene.root->findChild<QQuickItem *>(QString::fromLatin1(name)); }

    ActiveAccessibility active;
    test::QmlWindowScene scene{ R"(
import QtQuick
import Corvel.Ui
Column {
    objectName: "form"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Keys"
    width: 300
    VudavTextField {
        objectName: "key"; width: 300
        echoMode: TextInput.Password
        text: "sk-live-4242-abcd"
        Accessible.name: "API key"
        Accessible.description: "Stored in the keyring"
    }
    VudavTextField { objectName: "plain"; width: 300; text: "visible name"; Accessible.name: "Name" }
}
)",
                                QStringLiteral("file:///secret-field/Scene.qml"), {}, QSize(300, 120) };
};

} // namespace

TEST(VudavSecretFieldAccessible, AMaskedFieldNeverHandsItsTextToTheAccessibilityTree)
{
    AccessibleScene s;
    ASSERT_TRUE(s.scene.root) << s.scene.warnings.join(u'\n').toStdString();
    QQuickItem *key = s.field("key");
    ASSERT_TRUE(key);
    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(key);
    ASSERT_TRUE(field);

    const QString masked = key->property("displayText").toString();
    ASSERT_EQ(masked.size(), qsizetype(std::strlen(kKey)));
    EXPECT_EQ(field->text(QAccessible::Value), masked);
    QAccessibleTextInterface *text = field->textInterface();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(0, text->characterCount()), masked);
    for (const QString &said : { field->text(QAccessible::Value), field->text(QAccessible::Name),
                                 field->text(QAccessible::Description), text->text(0, text->characterCount()) })
        EXPECT_FALSE(said.contains(QLatin1String("4242"))) << said.toStdString();

    // Otherwise it reads as any field: named, described, a password field, in its place.
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("API key"));
    EXPECT_EQ(field->text(QAccessible::Description), QStringLiteral("Stored in the keyring"));
    EXPECT_TRUE(field->state().passwordEdit);
    EXPECT_TRUE(field->state().editable);
    QAccessibleInterface *form = field->parent();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->text(QAccessible::Name), QStringLiteral("Keys"));
    EXPECT_GE(form->indexOfChild(field), 0);
    EXPECT_EQ(field->rect().size(), QSize(300, int(key->height())));

    // The cursor and the focus work through it.
    text->setCursorPosition(3);
    EXPECT_EQ(key->property("cursorPosition").toInt(), 3);
    text->setSelection(0, 1, 4);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(1, 4));
    field->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    EXPECT_TRUE(key->hasActiveFocus());
    EXPECT_TRUE(field->state().focused);

    // A field made later, as a sheet's is, reads masked too.
    QQmlComponent later(&s.scene.engine);
    later.setData("import QtQuick\nimport Corvel.Ui\nVudavTextField { echoMode: TextInput.Password; text: \"sk-live-4242-later\"; Accessible.name: \"Token\" }",
                  QUrl(QStringLiteral("file:///secret-field/Later.qml")));
    std::unique_ptr<QQuickItem> token(qobject_cast<QQuickItem *>(later.create()));
    ASSERT_TRUE(token) << later.errorString().toStdString();
    token->setParentItem(s.scene.root.get());
    QAccessibleInterface *tokenField = QAccessible::queryAccessibleInterface(token.get());
    ASSERT_TRUE(tokenField);
    EXPECT_EQ(tokenField->text(QAccessible::Name), QStringLiteral("Token"));
    EXPECT_EQ(tokenField->text(QAccessible::Value), token->property("displayText").toString());
    EXPECT_FALSE(tokenField->text(QAccessible::Value).contains(QLatin1String("4242")));

    // A field that shows its text keeps reading it.
    QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(s.field("plain"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text(QAccessible::Value), QStringLiteral("visible name"));
}
