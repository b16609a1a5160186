#pragma once

#include <QtCore/QString>

#include <memory>
#include <optional>

class QGuiApplication;

namespace corvel {
class CorvelApplication;
class InstanceDoor;
class InstanceLock;
}

namespace corvel::CorvelApp {

// The data folder: $XDG_DATA_HOME/Corvel (else ~/.local/share/Corvel), made
// owner-only (0700) before it is returned. A failure to create or tighten it
// is dropped: the path is returned all the same.
QString storeDirectory();

/**
 * The window application: one Corvel per data folder (a second one brings
 * the first one's window forward and leaves with status 0, or says the
 * folder is taken and leaves with status 1, before touching anything), the
 * application as
 * CorvelApplication composes it, and the quit sequence, which the Quit item,
 * closing the window, SIGTERM, SIGINT, SIGHUP and the end of the desktop
 * session all run. Returns the process status when the application ends.
 */
int run(int argc, char **argv);

/**
 * The process around the window application, in the steps run() takes:
 * the GUI application, then the lock and the composition, then the event
 * loop with the quit signals watched. A caller between compose() and exec()
 * (the window suite's real-process scenarios) reaches the application that
 * will run.
 */
class WindowProcess
{
public:
    WindowProcess(int &argc, char **argv);
    ~WindowProcess();

    // Locks the data folder and composes the application; the status to
    // leave with when that could not be done.
    std::optional<int> compose();
    CorvelApplication &application() { return *m_application; }
    // Shows the window and runs until the application ends; the status.
    // An application that ended while its window was loading returns at
    // once, without running the event loop.
    int exec();

private:
    std::unique_ptr<QGuiApplication> m_app;
    std::unique_ptr<InstanceLock> m_lock;
    std::unique_ptr<CorvelApplication> m_application;
    std::unique_ptr<InstanceDoor> m_door;
};

} // namespace corvel::CorvelApp
