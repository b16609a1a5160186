#include "ui/design/VudavPageKeys.h"

#include <QtCore/QMetaMethod>
#include <QtQuick/QQuickItem>

#include <algorithm>

namespace corvel {

int VudavPageKeys::pages(int key, int modifiers)
{
    if (modifiers & ~int(Qt::KeypadModifier))
        return 0;
    if (key == Qt::Key_PageDown)
        return 1;
    if (key == Qt::Key_PageUp)
        return -1;
    return 0;
}

double VudavPageKeys::pagedPosition(double position, double shown, double least, double most, int pages)
{
    const double step = std::max(shown - kept, shown / 2);
    return std::clamp(position + pages * step, least, std::max(least, most));
}

bool VudavPageKeys::scroll(QQuickItem *flickable, int pages)
{
    if (!flickable || pages == 0)
        return false;
    const double shown = flickable->height();
    const double content = flickable->property("contentHeight").toDouble();
    if (content <= shown)
        return false;
    const double least = flickable->property("originY").toDouble();
    const double most = least + content - shown;
    const double position = pagedPosition(flickable->property("contentY").toDouble(), shown, least, most, pages);
    // A list knows its ends only once it has laid out the rows there: its
    // origin moves as rows of a guessed height are made, and a position
    // worked out before would stop short of them.
    const char *end = position <= least ? "positionViewAtBeginning()" : position >= most ? "positionViewAtEnd()" : nullptr;
    if (const int method = end ? flickable->metaObject()->indexOfMethod(end) : -1; method >= 0) {
        flickable->metaObject()->method(method).invoke(flickable);
        return true;
    }
    flickable->setProperty("contentY", position);
    return true;
}

} // namespace corvel
