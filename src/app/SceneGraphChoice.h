#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace corvel::SceneGraphChoice {

// Whether `devices` (the folder of device nodes) holds one that a graphics
// driver draws through and this user may open: a DRM card or render node
// (dri/card*, dri/renderD*), NVIDIA's own (nvidia*), or WSL's (dxg).
bool hasGraphicsDevice(const QString &devices);

// Which of `names` the X server of `display` offers, in their order; nothing
// when the server cannot be reached.
std::optional<QList<QByteArray>> xExtensions(const QByteArray &display, const QList<QByteArray> &names);

// Whether `display` names a server on this computer (a display number,
// perhaps after "unix" or a socket's path), not one reached over the network.
bool isLocalDisplay(const QByteArray &display);

// Whether a client of the X server of `display` may draw with the graphics
// device itself: a server on this computer that offers DRI3 or DRI2 (Mesa's
// drivers) or NVIDIA's own GLX. Xvfb and most VNC and remote desktop servers
// offer none, and a server across the network cannot: OpenGL there is drawn
// by the processor, as without a device. Nothing when it cannot be reached.
std::optional<bool> xServerRendersDirect(const QByteArray &display);

// Where OpenGL can only be drawn by the processor (no graphics device, or
// an X server that lets no client draw with one), it redraws the whole
// window for each keystroke or blink and loads a compiler to do it: there
// the window draws with Qt Quick's own software renderer, which redraws
// only what changed. A renderer asked for in the environment
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left to choose. Asks the X server
// only where there is a device and Qt will draw on X11.
bool drawsInSoftware(const QString &devices = QStringLiteral("/dev"));

// Before the application exists: where the window draws in software, chooses
// that renderer and asks the platform not to load OpenGL at all.
void prepare(const QString &devices = QStringLiteral("/dev"));

// Once the application exists: takes out of the environment what prepare()
// put there for the platform alone, so that no child process inherits it.
void applicationMade();

} // namespace corvel::SceneGraphChoice
