#pragma once

#include "ui/shell/MainWindowLayout.h"

#include <QtCore/QObject>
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

public:
    using QObject::QObject;
    static double minWidth() { return MainWindowLayout::minWidth; }
    static double minHeight() { return MainWindowLayout::minHeight; }
    static double defaultWidth() { return MainWindowLayout::defaultWidth; }
    static double defaultHeight() { return MainWindowLayout::defaultHeight; }
};

} // namespace corvel
