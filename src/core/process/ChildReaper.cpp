/*
 * Waits for a child up to a deadline and, once that passes, ends it in stages on the calling
 * thread. waitSync holds the main loop: it collects the status if it can, blocks until the child
 * ends or time runs out, then hands over to escalate, which sends the signals. The terminate forms
 * are the same wait with a time-out of 0, and the forms returning a future run it as a blocking
 * task. Nothing is kept here between calls; what is known of the child lives in the ChildProcess.
 */
#include "core/process/ChildReaper.h"

#include "core/process/BlockingPool.h"


#include <chrono>
#include <csignal>
#include <thread>

namespace corvel::ChildReaper {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The cap of 1 << 30 keeps the result within int; callers loop on their deadline, so a longer wait
// only takes more passes.
int millisecondsUntil(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // Round up so a wait never wakes just short of its deadline and spins.
    return left <= 0 ? 0 : int(std::min<long long>(left + 1, 1 << 30));
}

SteadyClock::time_point deadlineAfter(double seconds)
{
    seconds = seconds > 0 ? seconds : 0;
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
}

void send(ChildProcess &child, int sig, Target target)
{
    if (target == Target::Group)
        child.signalGroup(sig);
    else
        child.signal(sig);
}

// With a time-out of 5 s and a grace of 2 s, SIGTERM goes out at 5 s, SIGKILL at about 7 s, and a
// child still running at about 9 s gives Survived.
Outcome escalate(ChildProcess &child, double grace, Target target)
{
    for (int sig : { SIGTERM, SIGKILL }) {
        if (child.tryReap() != ChildProcess::ReapResult::Running)
            return Outcome::exited(child.terminationStatus());
        send(child, sig, target);
        const auto graceDeadline = deadlineAfter(grace);
        bool leaderGone = false;
        // The body runs before the deadline is tested, so a grace of 0 still checks the child once
        // after each signal.
        do {
            leaderGone = leaderGone || child.waitFor(millisecondsUntil(graceDeadline));
            // With the group as target the stage lasts until the whole tree is
            // gone: a grandchild that ignored SIGTERM still gets SIGKILL.
            if (leaderGone && (target == Target::Child || !child.groupHasMembers()))
                return Outcome::killed();
            // Once leaderGone is set, waitFor is skipped and no longer paces the loop; without
            // this sleep it would scan for group members nonstop.
            if (leaderGone)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, millisecondsUntil(graceDeadline))));
        } while (SteadyClock::now() < graceDeadline);
        if (leaderGone && sig == SIGKILL)
            return Outcome::killed();
        // The leader obeyed SIGTERM but members of its group outlasted the grace. SIGKILL must go
        // out here, because the next pass would find the leader collected and return before
        // signalling.
        if (leaderGone) {
            child.signalGroup(SIGKILL);
            return Outcome::killed();
        }
    }
    return probe(child) ? Outcome::killed() : Outcome::survived();
}

} // namespace

std::optional<Outcome> probe(ChildProcess &child)
{
    if (child.pid() < 1)
        return Outcome::exited(std::nullopt);
    if (child.tryReap() == ChildProcess::ReapResult::Reaped)
        return Outcome::exited(child.terminationStatus());
    return std::nullopt;
}

Outcome waitSync(ChildProcess &child, double timeoutSeconds, double graceSeconds, Target target)
{
    if (child.pid() < 1)
        return Outcome::exited(std::nullopt);
    const auto deadline = deadlineAfter(timeoutSeconds);
    for (;;) {
        int error = 0;
        switch (child.tryReap(&error)) {
        case ChildProcess::ReapResult::Reaped:
            return Outcome::exited(child.terminationStatus());
        case ChildProcess::ReapResult::Error:
            // ECHILD means there is no such child left to wait for, so its status can't be
            // learned. Other errors fall through to the deadline check.
            if (error == ECHILD)
                return Outcome::exited(std::nullopt);
            break;
        case ChildProcess::ReapResult::Running:
            break;
        }
        if (SteadyClock::now() >= deadline)
            return escalate(child, graceSeconds, target);
        child.waitFor(millisecondsUntil(deadline));
    }
}

Outcome terminateSync(ChildProcess &child, double graceSeconds, Target target)
{
    return waitSync(child, 0, graceSeconds, target);
}

QFuture<Outcome> wait(std::shared_ptr<ChildProcess> child, double timeoutSeconds, double graceSeconds, Target target)
{
    // The task owns a share of the child, so the reference given to waitSync stays valid even if
    // the caller drops its own.
    return runBlockingTask([child = std::move(child), timeoutSeconds, graceSeconds, target] {
        return waitSync(*child, timeoutSeconds, graceSeconds, target);
    });
}

QFuture<Outcome> terminate(std::shared_ptr<ChildProcess> child, double graceSeconds, Target target)
{
    return wait(std::move(child), 0, graceSeconds, target);
}

void stopTree(ChildProcess &child, double graceSeconds)
{
    if (child.isRunning()) {
        terminateSync(child, graceSeconds, Target::Group);
        return;
    }
    // The wait acts only while the leader runs; what it left behind is stopped here.
    for (int sig : { SIGTERM, SIGKILL }) {
        if (!child.groupHasMembers())
            return;
        child.signalGroup(sig);
        const auto deadline = deadlineAfter(graceSeconds);
        while (child.groupHasMembers() && SteadyClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void reapExited(ChildProcess &child)
{
    child.tryReap();
}

} // namespace corvel::ChildReaper
