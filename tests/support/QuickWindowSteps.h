#pragma once

// The waits and the user's steps every test that drives a QML window shares:
// a step waits for what a person would see before acting (the control drawn
// where the layout puts it, the field holding the keyboard), never for a
// fixed time. Header only: each window suite links Qt Quick itself.

#include "support/TestSupport.h"
#include "ui/design/VudavTextInView.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtGui/QImage>
#include <QtGui/QInputMethodEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickTextDocument>
#include <QtQuick/QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace corvel::test {

// A one-pixel PNG, for a loopback server to answer image requests with.
inline QByteArray onePixelPng()
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(1, 1, QImage::Format_ARGB32).save(&buffer, "PNG");
    return png;
}

// The document a text edit holds, or null.
inline QTextDocument *textDocumentOf(QQuickItem *edit)
{
    auto *holder = edit ? edit->property("textDocument").value<QQuickTextDocument *>() : nullptr;
    return holder ? holder->textDocument() : nullptr;
}

// Whether a text edit holds a long line as at least `pieces` blocks, none
// longer than a piece, and draws only those in view. A piece of a message
// may run on by up to a row, to where the line wraps.
inline bool drawnInPieces(QQuickItem *edit, int pieces)
{
    const QTextDocument *document = textDocumentOf(edit);
    if (!document || document->blockCount() < pieces || !edit->flags().testFlag(QQuickItem::ItemObservesViewport))
        return false;
    constexpr int aRow = 200;
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next())
        if (b.length() > VudavTextInView::linePieceLength + 1 + aRow)
            return false;
    return true;
}

// What an input method sends while the person composes: the text shown
// under the cursor, not yet the field's.
inline void startComposition(QQuickItem *field, const QString &preedit)
{
    QInputMethodEvent event(preedit, {});
    QCoreApplication::sendEvent(field, &event);
}

// And once the person picks the characters. A click elsewhere (on Send)
// leaves the composition with the field it was made in.
inline void commitComposition(QQuickItem *field, const QString &text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(field, &event);
}

// `root` and every item below it, in the order they are drawn. The visual
// tree, not QObject children: rows a Repeater makes have no QObject parent.
inline void collectWindowItems(QQuickItem *root, QList<QQuickItem *> &out)
{
    if (!root)
        return;
    out.append(root);
    for (QQuickItem *child : root->childItems())
        collectWindowItems(child, out);
}

// How wide a field's edge is: 2 marks the keyboard's focus, 1 or 0 none;
// -1 when it has no such surface. The surface is a plain rectangle of its
// own, or the design system's material, whose edge is a child.
inline qreal fieldEdgeWidth(QQuickItem *field)
{
    auto *surface = field ? field->property("background").value<QQuickItem *>() : nullptr;
    if (!surface)
        return -1;
    auto *edge = surface->property("border").value<QObject *>();
    if (edge)
        return edge->property("width").toReal();
    for (QQuickItem *child : surface->childItems())
        if (child->objectName() == QLatin1String("vudavBackgroundBorder"))
            return child->isVisible() ? child->property("border").value<QObject *>()->property("width").toReal() : 0;
    return -1;
}

// The first visible item of that name at or below `root` (a row, a card),
// or null; null too when there is no root yet.
inline QQuickItem *visibleItemNamedIn(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> items;
    collectWindowItems(root, items);
    for (QQuickItem *item : items)
        if (item->isVisible() && item->objectName() == objectName)
            return item;
    return nullptr;
}

// Whether a text item draws `text` whole, as written: a tag laid out as
// markup would be gone from it, and the item narrower than a plain text
// item beside it holding the same text in the same font.
inline testing::AssertionResult drawnAsWritten(QQuickItem *item, const QString &text)
{
    if (!item)
        return testing::AssertionFailure() << "no such item";
    if (item->property("text").toString() != text)
        return testing::AssertionFailure() << "holds " << item->property("text").toString().toStdString();
    QQmlComponent component(qmlEngine(item));
    component.setData("import QtQuick\nText { textFormat: Text.PlainText }", QUrl());
    std::unique_ptr<QQuickItem> plain(qobject_cast<QQuickItem *>(component.create()));
    if (!plain)
        return testing::AssertionFailure() << component.errorString().toStdString();
    plain->setParentItem(item->parentItem());
    plain->setVisible(false);
    plain->setProperty("renderType", item->property("renderType"));
    plain->setProperty("font", item->property("font"));
    plain->setProperty("text", text);
    if (item->implicitWidth() < plain->implicitWidth() - 1)
        return testing::AssertionFailure() << "drawn " << item->implicitWidth() << " points wide, the text takes "
                                           << plain->implicitWidth() << " (format " << item->property("textFormat").toInt() << ")";
    return testing::AssertionSuccess();
}

// Whether the item and every item above it is visible and not faded out.
inline bool itemShown(const QQuickItem *item)
{
    for (const QQuickItem *i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0)
            return false;
    return item != nullptr;
}

// The first item of that name in the window's content, shown or not.
inline QQuickItem *windowItemNamed(QQuickWindow *window, const QString &objectName)
{
    QList<QQuickItem *> items;
    collectWindowItems(window ? window->contentItem() : nullptr, items);
    for (QQuickItem *item : items)
        if (item->objectName() == objectName)
            return item;
    return nullptr;
}

// The first shown item of that name in the window's content, or null.
inline QQuickItem *shownWindowItemNamed(QQuickWindow *window, const QString &objectName)
{
    QList<QQuickItem *> items;
    collectWindowItems(window ? window->contentItem() : nullptr, items);
    for (QQuickItem *item : items)
        if (item->objectName() == objectName && itemShown(item))
            return item;
    return nullptr;
}

// Whether the keyboard's focus is on `item` or inside it (a sheet's field).
inline bool holdsActiveFocus(QQuickWindow *window, const QQuickItem *item)
{
    if (!window || !item)
        return false;
    for (const QQuickItem *i = window->activeFocusItem(); i; i = i->parentItem())
        if (i == item)
            return true;
    return false;
}

// A left click at the middle of `item`, once the window is laid out: a
// control that has just been shown is where its layout puts it only after the
// next polish, which a busy machine reaches late.
inline void clickWindowItem(QQuickWindow *window, QQuickItem *item, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    ASSERT_TRUE(item);
    // Waiting runs events, which may replace the control the caller looked up.
    const QPointer<QQuickItem> alive(item);
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    ASSERT_TRUE(alive) << "the control was replaced while the window laid out";
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, modifiers, centre.toPoint());
}

// Key presses for each character of `text`; a newline presses Return.
inline void typeIntoWindow(QQuickWindow *window, const QString &text)
{
    for (const QChar c : text) {
        if (c == u'\n')
            QTest::keyClick(window, Qt::Key_Return);
        else
            QTest::keyClick(window, c.toLatin1());
    }
}

// Types once `field` holds the keyboard, as a person waits for the caret: a
// sheet gives its field the focus as it opens, a moment after it shows.
inline void typeOnceFocused(QQuickWindow *window, QQuickItem *field, const QString &text, int ms = 15000)
{
    ASSERT_TRUE(field);
    ASSERT_TRUE(spinEventsUntil([&] { return holdsActiveFocus(window, field); }, ms))
            << field->objectName().toStdString() << " never took the keyboard";
    typeIntoWindow(window, text);
}

// A window with a scene of QML made in it, the design system's module on
// the engine's import path, and every warning the engine reported.
struct QmlWindowScene
{
    QmlWindowScene(const char *qml, const QString &url, const QVariantMap &initial = {}, QSize size = QSize(400, 300))
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError> &list) {
            for (const QQmlError &e : list)
                warnings << e.toString();
        });
        window.resize(size);
        window.show();
        window.requestActivate();
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(url));
        for (const QQmlError &e : component.errors())
            warnings << e.toString();
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(initial)));
        if (root)
            root->setParentItem(window.contentItem());
    }

    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QStringList warnings;
};

} // namespace corvel::test
