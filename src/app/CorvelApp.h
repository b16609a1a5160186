#pragma once

#include <QtCore/QString>

#include <functional>

namespace corvel {
class CorvelModel;
}

namespace corvel::CorvelApp {

// The data folder: $XDG_DATA_HOME/Corvel (else ~/.local/share/Corvel), made
// owner-only (0700) before it is returned. A failure to create or tighten it
// is dropped: the path is returned all the same.
QString storeDirectory();

/**
 * The window application: one Corvel per data folder (a second one says so
 * and leaves with status 1 before touching anything), the application's
 * model, the single window with its menus, and the quit sequence, which the
 * Quit item, closing the window, SIGTERM, SIGINT and the end of the desktop
 * session all run. Returns the process status when the application ends.
 */
int run(int argc, char **argv);

// Test seam: `windowShown` runs once, on the main thread, when the window was
// first shown and the quit sequence has the model.
int runWithHook(int argc, char **argv, std::function<void(CorvelModel &)> windowShown);

} // namespace corvel::CorvelApp
