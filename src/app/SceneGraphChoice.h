#pragma once

#include <QtCore/QString>

namespace corvel::SceneGraphChoice {

// Whether `devices` (the folder of device nodes) holds one that a graphics
// driver draws through and this user may open: a DRM card or render node
// (dri/card*, dri/renderD*), NVIDIA's own (nvidia*), or WSL's (dxg).
bool hasGraphicsDevice(const QString &devices);

// Before the application exists. Without a graphics device, OpenGL can only
// be drawn by the processor, and then it redraws the whole window for each
// keystroke or blink and loads a compiler to do it: there the window draws
// with Qt Quick's own software renderer, which redraws only what changed,
// and the platform is asked not to load OpenGL at all. A renderer asked for
// in the environment (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left to choose.
void prepare(const QString &devices = QStringLiteral("/dev"));

// Once the application exists: takes out of the environment what prepare()
// put there for the platform alone, so that no child process inherits it.
void applicationMade();

} // namespace corvel::SceneGraphChoice
