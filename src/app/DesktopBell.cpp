#include "app/DesktopBell.h"

#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace corvel {

void ringDesktopBell()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    // The server's own volume for the bell: the desktop's setting decides.
    xcb_bell(x11->connection(), 0);
    xcb_flush(x11->connection());
}

} // namespace corvel
