#include "ui/design/VudavSecretFieldAccessible.h"

#include "ui/design/QuickAccessibleTree.h"

#include <QtGui/QAccessible>
#include <QtGui/QAccessibleObject>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>


namespace corvel {

namespace {

// TextInput's class and its attached Accessible object are not public API:
// both are known by name, and read through their properties.
bool isTextInput(const QObject *object)
{
    return object && object->inherits("QQuickTextInput");
}

bool hidesItsText(const QObject *object)
{
    // TextInput.Normal is 0; Password, NoEcho and PasswordEchoOnEdit all mask.
    return isTextInput(object) && object->property("echoMode").toInt() != 0;
}

using QuickAccessibleTree::accessibleAttached;

bool hasAccessible(const QQuickItem *item)
{
    return accessibleAttached(item) != nullptr;
}

class SecretField : public QAccessibleObject, public QAccessibleTextInterface, public QAccessibleActionInterface
{
public:
    explicit SecretField(QQuickItem *item) : QAccessibleObject(item) { }

    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    QWindow *window() const override { return item()->window(); }

    QRect rect() const override
    {
        QQuickWindow *shownIn = item()->window();
        if (!shownIn)
            return QRect();
        const QRectF scene = item()->mapRectToScene(QRectF(0, 0, item()->width(), item()->height()));
        return QRect(shownIn->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }

    QAccessibleInterface *parent() const override { return QuickAccessibleTree::parentOf(item(), hasAccessible); }

    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QAccessible::Role role() const override { return QAccessible::EditableText; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.focused = item()->hasActiveFocus();
        s.passwordEdit = true;
        s.readOnly = item()->property("readOnly").toBool();
        s.editable = !s.readOnly;
        s.disabled = !item()->isEnabled();
        s.invisible = !item()->isVisible();
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Value ? shown() : QuickAccessibleTree::attachedText(item(), t);
    }
    void setText(QAccessible::Text, const QString &) override { }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // --- Text: as the field shows it ---------------------------------------------------

    QString text(int startOffset, int endOffset) const override
    {
        return shown().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(shown().size()); }
    int cursorPosition() const override { return item()->property("cursorPosition").toInt(); }
    void setCursorPosition(int position) override { item()->setProperty("cursorPosition", position); }
    int selectionCount() const override { return selectionStart() < selectionEnd() ? 1 : 0; }
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        const bool any = selectionIndex == 0 && selectionCount() == 1;
        *startOffset = any ? selectionStart() : 0;
        *endOffset = any ? selectionEnd() : 0;
    }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { QMetaObject::invokeMethod(item(), "deselect"); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        QMetaObject::invokeMethod(item(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
    }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        return QString();
    }

    // --- Action: the focus, as for any field ---------------------------------------

    QStringList actionNames() const override { return { QAccessibleActionInterface::setFocusAction() }; }
    void doAction(const QString &actionName) override
    {
        if (actionName == QAccessibleActionInterface::setFocusAction())
            item()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QString shown() const { return item()->property("displayText").toString(); }
    int selectionStart() const { return item()->property("selectionStart").toInt(); }
    int selectionEnd() const { return item()->property("selectionEnd").toInt(); }
};

// A field in the accessibility tree that hides its text.
QQuickItem *secretField(QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    return item && hidesItsText(item) && accessibleAttached(item) ? item : nullptr;
}

// The accessible a field was given goes when it starts or stops hiding its
// text, so the next question about it is answered by the right one. A field
// is often made accessible before its echo mode is set.
void replaceMadeAccessible(QQuickItem *item)
{
    QAccessibleInterface *made = QAccessible::queryAccessibleInterface(item);
    if (made && bool(dynamic_cast<SecretField *>(made)) != bool(secretField(item)))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

// Qt Quick's Accessible reads no name at all for an item it marks a password
// edit, and marks a field that hides its text so once a reader runs (or its
// echo mode changes under one): a reader then met a nameless field, told
// only its placeholder. The field's own accessible says it is a password
// edit, so the mark is taken down again and the name QML gave it reads.
void unmarkPasswordEdit(QQuickItem *item)
{
    QObject *attached = accessibleAttached(item);
    if (attached && hidesItsText(item) && attached->property("passwordEdit").toBool())
        attached->setProperty("passwordEdit", false);
}

class EchoModeWatch : public QObject
{
    Q_OBJECT

public:
    static EchoModeWatch &instance()
    {
        static EchoModeWatch *const watch = new EchoModeWatch;
        return *watch;
    }

    void watch(QQuickItem *item)
    {
        follow(item, "echoMode", "echoModeChanged()");
        if (QObject *attached = accessibleAttached(item))
            follow(attached, "passwordEdit", "passwordEditChanged()");
        unmarkPasswordEdit(item);
    }

public Q_SLOTS:
    void echoModeChanged()
    {
        if (auto *item = qobject_cast<QQuickItem *>(sender())) {
            replaceMadeAccessible(item);
            unmarkPasswordEdit(item);
        }
    }

    void passwordEditChanged()
    {
        if (QObject *attached = sender())
            if (auto *item = qobject_cast<QQuickItem *>(attached->parent()))
                unmarkPasswordEdit(item);
    }

private:
    void follow(QObject *from, const char *property, const char *slotSignature)
    {
        const QMetaObject *type = from->metaObject();
        const QMetaMethod changed = type->property(type->indexOfProperty(property)).notifySignal();
        const QMetaMethod slot = staticMetaObject.method(staticMetaObject.indexOfSlot(slotSignature));
        if (changed.isValid())
            QObject::connect(from, changed, this, slot, Qt::UniqueConnection);
    }
};

QAccessibleInterface *secretFieldFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !isTextInput(item) || !accessibleAttached(item))
        return nullptr;
    EchoModeWatch::instance().watch(item);
    return secretField(item) ? new SecretField(item) : nullptr;
}

void replaceMadeAccessibles(QQuickItem *item)
{
    if (isTextInput(item) && accessibleAttached(item)) {
        EchoModeWatch::instance().watch(item);
        replaceMadeAccessible(item);
    }
    for (QQuickItem *child : item->childItems())
        replaceMadeAccessibles(child);
}

} // namespace

void VudavSecretFieldAccessible::install(QQuickWindow *window)
{
    if (!window)
        return;
    // Factories are asked newest first, and Qt Quick's is in place once a
    // window exists: this one goes after it, to be asked before it.
    QAccessible::removeFactory(secretFieldFactory);
    QAccessible::installFactory(secretFieldFactory);
    replaceMadeAccessibles(window->contentItem());
}

} // namespace corvel

#include "VudavSecretFieldAccessible.moc"
