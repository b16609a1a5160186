#pragma once

namespace corvel {

class ChildProcess;

// Stops a child that leads its own process group together with everything it
// started: SIGTERM to the group, a grace period, SIGKILL, a second grace
// period. Also when the child itself has already ended and only members it
// left behind (a background job holding a pipe) remain. Blocks meanwhile.
void stopProcessTree(ChildProcess &child, double graceSeconds);

} // namespace corvel
