#include "core/git/ProcessTree.h"

#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace corvel {

void stopProcessTree(ChildProcess &child, double graceSeconds)
{
    if (child.isRunning()) {
        ChildReaper::terminateSync(child, graceSeconds, ChildReaper::Target::Group);
        return;
    }
    // The reaper acts only while the leader runs; what it left behind is ours to stop.
    for (int sig : { SIGTERM, SIGKILL }) {
        if (!child.groupHasMembers())
            return;
        child.signalGroup(sig);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
        while (child.groupHasMembers() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace corvel
