#pragma once

#include "core/util/Clock.h"
#include "ui/design/VudavFont.h"
#include "ui/shell/VudavShellModel.h"

#include <QtCore/QPointer>

#include <future>
#include <memory>

class QQmlApplicationEngine;
class QQmlComponent;
class QQuickWindow;

namespace corvel {

class AccessibilitySettings;
class AppearanceController;
class AppMenus;
class CorvelModel;
class ProjectHealthDialogs;
class WindowSheets;

// What the window gives its shell: the command registry's texts and
// availability for the palette, the file manager and the model's operations
// the menu commands run.
VudavShellModel::Services windowShellServices(CorvelModel &model);

// The palette's texts and availability, from the command registry.
VudavPalette::Catalog workspacePaletteCatalog(const CorvelModel &model);

// What the window's QML is given, each owned by the caller and alive as long
// as the engine.
struct MainWindowObjects
{
    AppMenus *appMenus = nullptr;
    AppearanceController *appearance = nullptr;
    AccessibilitySettings *accessibility = nullptr;
    WindowSheets *sheets = nullptr;
    VudavShellModel *shell = nullptr;
    ProjectHealthDialogs *projectDialogs = nullptr;
};

// Readies the engine for the main window (the plain style, the window's
// module on its import path) and starts compiling the window's own types on
// the engine's loader thread, which the returned component holds until the
// window is loaded. Made before the model, the compile runs while the model
// opens its data folder instead of while the window waits for it.
std::unique_ptr<QQmlComponent> startMainWindowCompile(QQmlApplicationEngine &engine);

// Waits, in an event loop, for that compile and for the launch the shell
// began to have read the projects and restored the selection (or failed), so
// that the window is made on them and its first frame shows them, not an
// empty Home or sidebar for the turns of the loop they would take after it.
// The loop answers the loader thread's calls into this one, and takes in the
// stores' reads meanwhile. A data folder that takes longer than `readBound`
// (on the model's clock) to read comes into a window already shown. Input
// waits for the application's own loop; sockets too, where the event
// dispatcher holds them back, but Qt's GLib dispatcher serves them here all
// the same: a quit a signal asks for meanwhile finds no window to clean up
// after and ends the application, which then makes no window. Once the
// design system's fonts are in (`fontsAdded`), the wait makes their engines
// (`fonts`) a font at a time, so that it answers the loader thread between
// them and ends as soon as the rest is ready, warm or not.
void awaitMainWindowPrerequisites(QQmlComponent &compile, CorvelModel &model, const std::future<void> &fontsAdded,
                                  VudavFont::EngineWarmUp &fonts,
                                  Clock::Duration readBound = std::chrono::seconds(1));

// Adds the design system's fonts on a thread of its own, begun beside that
// compile. On the main thread, the fonts' first use of the font database
// (reading the system's font configuration) kept it from answering the
// loader thread, which waits on the main thread once per plugin it imports,
// so the compile stood still until the fonts were in. loadMainWindow waits
// for them, if they are not in yet, only once the compile has ended.
std::future<void> startAddingDesignFonts();

// Loads the window's QML into an engine readied by startMainWindowCompile,
// over those objects: the one way the application and its window tests make
// the window. The window, or null when it did not load (the engine has
// reported why).
QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine, const MainWindowObjects &objects);

// Says the text through the window's announcer (the shell's `announce`);
// nothing while the window's engine is not there.
void announceInWindow(const QPointer<QQmlApplicationEngine> &engine, const QString &text);

} // namespace corvel
