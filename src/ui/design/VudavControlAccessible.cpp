#include "ui/design/VudavControlAccessible.h"

#include "ui/design/QuickAccessibleTree.h"

#include <QtGui/QAccessible>
#include <QtGui/QAccessibleObject>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <utility>

namespace corvel {

// Named apart from the secret field's helpers, built in the same unit.
namespace controlaccessible {
namespace {

using QuickAccessibleTree::accessibleAttached;

// In the tree as Qt Quick counts it: given an Accessible, and not ignored.
bool inTree(const QQuickItem *item)
{
    const QObject *attached = accessibleAttached(item);
    return attached && !attached->property("ignored").toBool();
}

// The role QML gave the item, else the one its control type stands for: a
// control hands that to its Accessible only once a reader is running.
QAccessible::Role roleOf(const QQuickItem *item)
{
    // A title of the menu bar opens a menu. Qt Quick writes the bar's own
    // role over the one QML gives it once a reader runs, and a reader then
    // finds bars inside the bar and nothing to press.
    if (item->inherits("QQuickMenuBarItem"))
        return QAccessible::MenuItem;
    const QObject *attached = accessibleAttached(item);
    const auto set = attached ? QAccessible::Role(attached->property("role").toInt()) : QAccessible::NoRole;
    if (set != QAccessible::NoRole)
        return set;
    static const std::pair<const char *, QAccessible::Role> byType[] = {
        { "QQuickMenuItem", QAccessible::MenuItem },       { "QQuickMenuBarItem", QAccessible::MenuItem },
        { "QQuickItemDelegate", QAccessible::ListItem },   { "QQuickCheckBox", QAccessible::CheckBox },
        { "QQuickRadioButton", QAccessible::RadioButton }, { "QQuickComboBox", QAccessible::ComboBox },
    };
    for (const auto &[type, role] : byType)
        if (item->inherits(type))
            return role;
    if (item->inherits("QQuickAbstractButton"))
        return item->property("checkable").toBool() ? QAccessible::CheckBox : QAccessible::Button;
    return QAccessible::NoRole;
}

// The controls a person acts on with a press, a toggle or a pick.
bool isPressable(const QQuickItem *item)
{
    if (!inTree(item))
        return false;
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox"))
        return true;
    switch (roleOf(item)) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::MenuItem:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
        return true;
    default:
        return false;
    }
}

// The actions QML may answer, by the signal of the attached object that
// carries each, in the order Qt Quick lists them.
struct AttachedAction
{
    QString name;
    const char *signal;
};

const QList<AttachedAction> &attachedActions()
{
    using A = QAccessibleActionInterface;
    static const QList<AttachedAction> actions = {
        { A::pressAction(), "pressAction" },
        { A::toggleAction(), "toggleAction" },
        { A::increaseAction(), "increaseAction" },
        { A::decreaseAction(), "decreaseAction" },
        { A::scrollUpAction(), "scrollUpAction" },
        { A::scrollDownAction(), "scrollDownAction" },
        { A::scrollLeftAction(), "scrollLeftAction" },
        { A::scrollRightAction(), "scrollRightAction" },
        { A::previousPageAction(), "previousPageAction" },
        { A::nextPageAction(), "nextPageAction" },
    };
    return actions;
}

// Whether QML answers an attached object's signal. QObject keeps the
// question to its subclasses; a pointer to it taken through one is the
// ordinary way to ask it from outside.
struct SignalAsker : QObject
{
    static bool answered(const QObject *attached, const char *signal)
    {
        const QMetaObject *type = attached->metaObject();
        const int index = type->indexOfSignal(QByteArray(signal) + "()");
        if (index < 0)
            return false;
        constexpr auto isConnected = &SignalAsker::isSignalConnected;
        return (attached->*isConnected)(type->method(index));
    }
};

// The accessible descendants that stand as an item's children: each nearest
// one in the tree, below items that are not.
void treeChildren(const QQuickItem *item, QList<QQuickItem *> *into)
{
    for (QQuickItem *child : item->childItems()) {
        if (inTree(child))
            into->append(child);
        else
            treeChildren(child, into);
    }
}

class Control : public QAccessibleObject, public QAccessibleActionInterface
{
public:
    explicit Control(QQuickItem *item) : QAccessibleObject(item) { }

    QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    QWindow *window() const override { return item()->window(); }

    // Where it is drawn; an item given no size stands at its implicit size,
    // else at its parent's, as Qt Quick places it.
    QRect rect() const override
    {
        QQuickWindow *shownIn = item()->window();
        if (!shownIn || !item()->isVisible() || qFuzzyIsNull(item()->opacity()))
            return QRect();
        QSize size(int(item()->width()), int(item()->height()));
        if (size.isEmpty()) {
            size = QSize(int(item()->implicitWidth()), int(item()->implicitHeight()));
            if (size.isEmpty() && item()->parentItem())
                size = QSize(int(item()->parentItem()->width()), int(item()->parentItem()->height()));
        }
        const QPoint scene = item()->mapToScene(QPointF(0, 0)).toPoint();
        return QRect(shownIn->mapToGlobal(scene), size);
    }

    QAccessibleInterface *parent() const override { return QuickAccessibleTree::parentOf(item(), inTree); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QQuickItem *> children = childItems();
        return index >= 0 && index < children.size() ? QAccessible::queryAccessibleInterface(children.at(index)) : nullptr;
    }
    int childCount() const override { return int(childItems().size()); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(childItems().indexOf(qobject_cast<QQuickItem *>(child->object()))) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        if (item()->clip() && !rect().contains(x, y))
            return nullptr;
        const QList<QQuickItem *> children = childItems();
        for (auto at = children.crbegin(); at != children.crend(); ++at) {
            QAccessibleInterface *child = QAccessible::queryAccessibleInterface(*at);
            if (!child)
                continue;
            if (QAccessibleInterface *below = child->childAt(x, y))
                return below;
            if (!child->state().invisible && child->rect().contains(x, y))
                return child;
        }
        return nullptr;
    }

    QAccessible::Role role() const override
    {
        const QAccessible::Role set = roleOf(item());
        return set == QAccessible::NoRole ? QAccessible::Client : set;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (const QObject *attached = accessibleAttached(item())) {
            const auto on = [attached](const char *name) { return attached->property(name).toBool(); };
            s.checkable = on("checkable");
            s.checked = on("checked");
            s.editable = on("editable");
            s.focusable = on("focusable");
            s.focused = on("focused");
            s.multiLine = on("multiLine");
            s.readOnly = on("readOnly");
            s.selected = on("selected");
            s.selectable = on("selectable");
            s.pressed = on("pressed");
            s.checkStateMixed = on("checkStateMixed");
            s.defaultButton = on("defaultButton");
            s.passwordEdit = on("passwordEdit");
            s.selectableText = on("selectableText");
            s.searchEdit = on("searchEdit");
        }
        // Qt Quick writes a button's own checkable over the reader's when a
        // reader starts; one that reads checked can be checked all the same.
        if (s.checked)
            s.checkable = true;
        const QQuickWindow *shownIn = item()->window();
        if (!shownIn || !shownIn->isVisible() || !item()->isVisible() || qFuzzyIsNull(item()->opacity()))
            s.invisible = true;
        // Scrolled out of the window, as Qt Quick tells of its own items: a
        // reader that lists what is on screen would otherwise offer a button
        // far below the texts it reads as gone.
        else if (!QRect(shownIn->mapToGlobal(QPoint(0, 0)), shownIn->size()).intersects(rect()))
            s.offscreen = true;
        if (item()->activeFocusOnTab())
            s.focusable = true;
        if (item()->hasActiveFocus())
            s.focused = true;
        if (!item()->isEnabled()) {
            s.disabled = true;
            s.focusable = false;
        }
        return s;
    }

    QString text(QAccessible::Text t) const override { return QuickAccessibleTree::attachedText(item(), t); }
    void setText(QAccessible::Text, const QString &) override { }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // --- Action ----------------------------------------------------------------------

    QStringList actionNames() const override
    {
        QStringList names;
        switch (role()) {
        case QAccessible::Link:
        case QAccessible::PushButton:
        case QAccessible::MenuItem:
            names << pressAction();
            break;
        case QAccessible::RadioButton:
        case QAccessible::CheckBox:
            names << toggleAction() << pressAction();
            break;
        default:
            break;
        }
        if (state().focusable)
            names << setFocusAction();
        // What QML answers is one of these more often than not (a button's
        // press, a switch's toggle): a reader listed it twice, as two actions.
        if (const QObject *attached = accessibleAttached(item()))
            for (const AttachedAction &action : attachedActions())
                if (!names.contains(action.name) && SignalAsker::answered(attached, action.signal))
                    names << action.name;
        return names;
    }

    // As Qt Quick goes: what QML answers, else the control's own answer to
    // the action, else a button clicks or a check box's check flips. A
    // control that is not enabled takes none.
    void doAction(const QString &actionName) override
    {
        if (!item()->isEnabled())
            return;
        if (actionName == setFocusAction())
            item()->forceActiveFocus();
        if (QObject *attached = accessibleAttached(item())) {
            for (const AttachedAction &action : attachedActions()) {
                if (actionName == action.name && SignalAsker::answered(attached, action.signal)) {
                    QMetaObject::invokeMethod(attached, action.signal);
                    return;
                }
            }
        }
        const QByteArray own = "accessible" + actionName.toLatin1() + "Action";
        if (item()->metaObject()->indexOfMethod(own + "()") != -1) {
            QMetaObject::invokeMethod(item(), own.constData());
            return;
        }
        const QAccessible::Role r = role();
        // Qt Quick answers a button's or a menu item's press with nothing; a
        // reader's press goes as a click does, which chooses a menu item.
        if ((r == QAccessible::Button || r == QAccessible::MenuItem) && actionName == pressAction()
            && item()->inherits("QQuickAbstractButton")) {
            QMetaObject::invokeMethod(item(), "clicked");
            return;
        }
        if ((r == QAccessible::CheckBox || r == QAccessible::RadioButton)
            && (actionName == toggleAction() || actionName == pressAction())) {
            const QVariant checked = item()->property("checked");
            if (checked.isValid())
                item()->setProperty("checked", !checked.toBool());
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QList<QQuickItem *> childItems() const
    {
        QList<QQuickItem *> children;
        treeChildren(item(), &children);
        return children;
    }
};

QAccessibleInterface *controlFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    return item && isPressable(item) ? new Control(item) : nullptr;
}

// Accessibles made before this was installed go, so the next question
// about each is answered by this one.
void replaceMadeAccessibles(QQuickItem *item)
{
    if (isPressable(item)) {
        QAccessibleInterface *made = QAccessible::queryAccessibleInterface(item);
        if (made && !dynamic_cast<Control *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
    for (QQuickItem *child : item->childItems())
        replaceMadeAccessibles(child);
}

} // namespace
} // namespace controlaccessible

void VudavControlAccessible::install(QQuickWindow *window)
{

    if (!window)
        return;
    // Factories are asked newest first, and Qt Quick's is in place once a
    // window exists: this one goes after it, to be asked before it.
    QAccessible::removeFactory(controlaccessible::controlFactory);
    QAccessible::installFactory(controlaccessible::controlFactory);
    controlaccessible::replaceMadeAccessibles(window->contentItem());
}

} // namespace corvel
