#pragma once

#include "core/process/ChildProcess.h"

#include <QtCore/QFuture>

#include <memory>
#include <optional>

namespace corvel {

// Bounded waiting for a launched child: wait up to a time-out, then SIGTERM,
// a grace period, SIGKILL and a second grace period.
namespace ChildReaper {

class Outcome
{
public:
    enum class Kind { Exited, Killed, Survived };

    static Outcome exited(std::optional<int> status) { return Outcome(Kind::Exited, status); }
    static Outcome killed() { return Outcome(Kind::Killed, std::nullopt); }
    static Outcome survived() { return Outcome(Kind::Survived, std::nullopt); }

    Kind kind() const { return m_kind; }
    // The child's status when it was found ended outside a grace period.
    std::optional<int> status() const { return m_status; }
    bool timedOut() const { return m_kind != Kind::Exited; }

    friend bool operator==(const Outcome &, const Outcome &) = default;

private:
    Outcome(Kind k, std::optional<int> s) : m_kind(k), m_status(s) { }
    Kind m_kind;
    std::optional<int> m_status;
};

// Whether the signal stages reach only the child or its whole process group.
enum class Target { Child, Group };

// Blocking forms: occupy the calling thread for up to timeout + 2 × grace.
// Negative time-outs and graces count as 0.
Outcome waitSync(ChildProcess &child, double timeoutSeconds, double graceSeconds, Target target = Target::Child);
Outcome terminateSync(ChildProcess &child, double graceSeconds, Target target = Target::Child);

// Asynchronous forms run on the shared executor for blocking waits.
QFuture<Outcome> wait(std::shared_ptr<ChildProcess> child, double timeoutSeconds, double graceSeconds,
                      Target target = Target::Child);
QFuture<Outcome> terminate(std::shared_ptr<ChildProcess> child, double graceSeconds, Target target = Target::Child);

// Stops a child that leads its own process group together with everything it
// started: SIGTERM to the group, a grace period, SIGKILL, a second grace
// period. Also when the child itself has already ended and only members it
// left behind (a background job holding a pipe) remain. Blocks meanwhile.
void stopTree(ChildProcess &child, double graceSeconds);

// One non-blocking wait, so an ended child leaves no zombie.
void reapExited(ChildProcess &child);

// The outcome if the child has ended, else absent.
std::optional<Outcome> probe(ChildProcess &child);

} // namespace ChildReaper
} // namespace corvel
