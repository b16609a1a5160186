#include "ui/design/VudavFocus.h"

namespace corvel {

bool VudavFocus::holds(QQuickItem *container, QQuickItem *item) const
{
    return container && item && (container == item || container->isAncestorOf(item));
}

} // namespace corvel
