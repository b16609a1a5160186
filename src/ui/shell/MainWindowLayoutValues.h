#pragma once

#include "ui/shell/MainWindowLayout.h"

#include <QtCore/QObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtQml/qqmlregistration.h>

namespace corvel {

// The window's layout constants as QML reads them.
class MainWindowLayoutValues : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /** @brief Least window content width. */
    Q_PROPERTY(double minWidth READ minWidth CONSTANT)
    /** @brief Least window content height. */
    Q_PROPERTY(double minHeight READ minHeight CONSTANT)
    /** @brief Window width on first opening. */
    Q_PROPERTY(double defaultWidth READ defaultWidth CONSTANT)
    /** @brief Window height on first opening. */
    Q_PROPERTY(double defaultHeight READ defaultHeight CONSTANT)
    /** @brief Width the window opens at: the default, fitted to the screen's free area. */
    Q_PROPERTY(double openingWidth READ openingWidth CONSTANT)
    /** @brief Height the window opens at: the default, fitted to the screen's free area. */
    Q_PROPERTY(double openingHeight READ openingHeight CONSTANT)
    /** @brief Least width the window opens with: the least size, fitted to the screen's free area. */
    Q_PROPERTY(double leastWidth READ leastWidth CONSTANT)
    /** @brief Least height the window opens with: the least size, fitted to the screen's free area. */
    Q_PROPERTY(double leastHeight READ leastHeight CONSTANT)

public:
    using QObject::QObject;
    static double minWidth() { return MainWindowLayout::minWidth; }
    static double minHeight() { return MainWindowLayout::minHeight; }
    static double defaultWidth() { return MainWindowLayout::defaultWidth; }
    static double defaultHeight() { return MainWindowLayout::defaultHeight; }
    static double openingWidth() { return openingSize().width; }
    static double openingHeight() { return openingSize().height; }
    static double leastWidth() { return leastSize().width; }
    static double leastHeight() { return leastSize().height; }

private:
    static MainWindowLayout::Size openingSize()
    {
        const QSize free = freeArea();
        return MainWindowLayout::openingSize(free.width(), free.height());
    }
    static MainWindowLayout::Size leastSize()
    {
        const QSize free = freeArea();
        return MainWindowLayout::leastSize(free.width(), free.height());
    }
    // The primary screen's, where the window opens; with no screen, room
    // for the default size, so that the window keeps its usual sizes.
    static QSize freeArea()
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry().size()
                      : QSize(int(MainWindowLayout::defaultWidth), int(MainWindowLayout::defaultHeight));
    }
};

} // namespace corvel
