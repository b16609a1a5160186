#include "app/SceneGraphChoice.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtQuick/QQuickWindow>

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace corvel::SceneGraphChoice {

namespace {

constexpr char kGlIntegration[] = "QT_XCB_GL_INTEGRATION";
bool setGlIntegration = false;

bool opensAny(const QDir &folder, const QStringList &patterns)
{
    const QStringList names = folder.entryList(patterns, QDir::System | QDir::Files);
    return std::any_of(names.cbegin(), names.cend(), [&](const QString &name) {
        return ::access(QFile::encodeName(folder.filePath(name)).constData(), R_OK | W_OK) == 0;
    });
}

// Whether the platform Qt will load is X11's: asked for, or chosen by Qt
// where only an X server is there. In a Wayland session Qt's X11 platform
// goes through Xwayland, which offers the device wherever the session has one.
bool drawsOnX11()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return platform.startsWith("xcb");
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

std::optional<QList<QByteArray>> xExtensions(const QByteArray &display, const QList<QByteArray> &names)
{
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return std::nullopt;
    // Asked all at once: one round trip.
    std::vector<xcb_query_extension_cookie_t> asked;
    for (const QByteArray &name : names)
        asked.push_back(xcb_query_extension(connection, uint16_t(name.size()), name.constData()));
    QList<QByteArray> offered;
    for (std::size_t k = 0; k < asked.size(); ++k) {
        // The replies not taken go with the connection.
        xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, asked[k], nullptr);
        if (!reply)
            return std::nullopt;
        if (reply->present)
            offered.append(names[qsizetype(k)]);
        std::free(reply);
    }
    return offered;
}

bool isLocalDisplay(const QByteArray &display)
{
    if (display.startsWith('/'))
        return true;
    QByteArray host = display.left(display.lastIndexOf(':'));
    if (const qsizetype slash = host.indexOf('/'); slash >= 0) {
        const QByteArray protocol = host.left(slash);
        if (protocol != "unix" && protocol != "local")
            return false;
        host = host.mid(slash + 1);
    }
    return host.isEmpty() || host == "unix";
}

std::optional<bool> xServerRendersDirect(const QByteArray &display)
{
    if (!isLocalDisplay(display))
        return false;
    const std::optional<QList<QByteArray>> offered =
            xExtensions(display, { QByteArrayLiteral("DRI3"), QByteArrayLiteral("DRI2"), QByteArrayLiteral("NV-GLX") });
    if (!offered)
        return std::nullopt;
    return !offered->isEmpty();
}

bool hasGraphicsDevice(const QString &devices)
{
    const QDir folder(devices);
    return opensAny(QDir(folder.filePath(QStringLiteral("dri"))), { QStringLiteral("card*"), QStringLiteral("renderD*") })
           || opensAny(folder, { QStringLiteral("nvidia*"), QStringLiteral("dxg") });
}

bool drawsInSoftware(const QString &devices)
{
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return false;
    if (!hasGraphicsDevice(devices))
        return true;
    // A server that cannot be reached is left for the platform to report.
    return drawsOnX11() && !xServerRendersDirect(qgetenv("DISPLAY")).value_or(true);
}

void prepare(const QString &devices)
{
    if (!drawsInSoftware(devices))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The web engine's request for shared contexts stays: the application
    // then fails to make the context (Qt says so in one line), and the
    // engine draws without OpenGL. Asked for later, or not at all, the
    // engine ends the process when its first view opens.
    if (qEnvironmentVariableIsEmpty(kGlIntegration)) {
        qputenv(kGlIntegration, "none");
        setGlIntegration = true;
    }
}

void applicationMade()
{
    if (setGlIntegration)
        qunsetenv(kGlIntegration);
    setGlIntegration = false;
}

} // namespace corvel::SceneGraphChoice
