/*
 * Drives a child process through its pipes: a reader thread turns its output into trimmed,
 * non-blank lines on a stream, one redirect can be written to its input, and finishing waits for
 * the exit and gives the last line or throws. Timeouts, output limits and read errors are recorded
 * as a stream failure, of which the first one counts, and lead to stopping the child's session and
 * descendants. Callers, the reader, the timer and background jobs share the state under m_lock,
 * which is released before processes are signalled or timers cancelled. Hidden values should be
 * set before reading starts, and submitting comes before finishing.
 */
#include "agent/MCPHeadlessLogin.h"

#include "agent/MCPAuthChild.h"
#include "core/process/ProcessTable.h"
#include "agent/ProcessTree.h"
#include "agent/StdinFrameWriter.h"
#include "core/process/BlockingPool.h"
#include "core/util/Clock.h"
#include "core/util/Files.h"
#include "core/util/Text.h"

#include "core/process/BlockingPool.h"
#include <QtCore/QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <unistd.h>

namespace corvel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time neither stretches nor cuts a wait.
// With 0 seconds it is false at once, which turns the wait loops below into a single check.
bool loginBefore(SteadyClock::time_point start, double seconds)
{
    return std::chrono::duration<double>(SteadyClock::now() - start).count() < seconds;
}

QString trimBlanks(const QString &text)
{
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// Bytes that are not valid UTF-8 give no text at all, so callers drop such a line instead of
// passing on replacement characters.
std::optional<QString> decodeStrict(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder; hasError() tells something only after
    // it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Applied only to what follows the last LF when the output ends. A CR inside a line that did end
// in LF does not split that line.
bool isLoginNewline(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool anyOwned(const std::vector<OwnedJob> &jobs)
{
    return std::any_of(jobs.begin(), jobs.end(), [](const OwnedJob &j) { return ProcessTree::isOwned(j); });
}

void signalOwned(const std::vector<OwnedJob> &jobs, int sig)
{
    for (const OwnedJob &job : jobs)
        ProcessTree::signalIfOwned(job, sig);
}

} // namespace

// Lives on the reader thread's stack and so needs no lock. data holds the bytes not yet ended by
// LF; the two totals run over the whole output and are not reset.
struct MCPHeadlessLogin::LineBuffer
{
    QByteArray data;
    qint64 totalBytes = 0;
    qint64 totalLines = 0;
};

// Takes both pipe ends out of the child. A child without an input pipe is refused here; one
// without an output shows up later, in lines(), as a read failure.
std::shared_ptr<MCPHeadlessLogin> MCPHeadlessLogin::create(std::shared_ptr<MCPAuthChild> process, bool awaitsRedirect,
                                                           Clock *clock, Timings timings)
{
    UniqueFd input = process->takeInput();
    if (!input)
        throw MCPAuthError::launchFailed(QStringLiteral("child has no input pipe"));
    UniqueFd output = process->takeOutput();
    // A write to a child that has gone must fail with an error, not end the application.
    ignoreSIGPIPE();
    std::shared_ptr<MCPHeadlessLogin> login(
            new MCPHeadlessLogin(process, std::move(input), std::move(output), clock ? *clock : Clock::system(), timings));
    if (!awaitsRedirect) {
        // Processes the command left in its session are stopped soon after
        // it exits, whether or not anyone calls finish().
        std::weak_ptr<MCPHeadlessLogin> weak = login;
        // The job holds the child strongly but the login weakly: the session is cleaned up even
        // when the login has been dropped, and the job does not keep the login alive while it
        // waits for the exit.
        runBlockingJob([process, weak, timings] {
            while (!process->status())
                std::this_thread::sleep_for(timings.sessionReaperPoll);
            process->cleanupSessionSync();
            // Whatever still holds the output open now escaped the child's
            // session (a tool that made a session of its own and lives on):
            // its end would never come. What the child wrote is read, for a
            // grace period unless the child was stopped on purpose, and the
            // output then ends as if the child had closed it.
            const auto start = SteadyClock::now();
            for (;;) {
                // Locked afresh each round, so that a login its owners have dropped ends the wait
                // at the next round.
                const std::shared_ptr<MCPHeadlessLogin> self = weak.lock();
                if (!self)
                    return;
                {
                    std::lock_guard g(self->m_lock);
                    if (self->m_lineReaderFinished)
                        return;
                    if (self->m_terminated || !loginBefore(start, timings.lineReaderGraceSeconds)) {
                        self->m_outputAbandoned = true;
                        // Without a wake pipe nobody has called lines() yet; the flag set above
                        // stays, and lines() then writes the byte itself.
                        if (self->m_wakeWrite) {
                            const char byte = 1;
                            [[maybe_unused]] auto n = ::write(self->m_wakeWrite.get(), &byte, 1);
                        }
                        return;
                    }
                }
                std::this_thread::sleep_for(timings.lineReaderPoll);
            }
        });
    }
    return login;
}

MCPHeadlessLogin::MCPHeadlessLogin(std::shared_ptr<MCPAuthChild> process, UniqueFd input, UniqueFd output,
                                   Clock &clock, Timings timings)
    : m_process(std::move(process)), m_clock(clock), m_timings(timings), m_stdin(std::move(input)),
      m_stdout(std::move(output))
{
}

MCPHeadlessLogin::~MCPHeadlessLogin()
{
    std::optional<quint64> watchdog;
    {
        std::lock_guard g(m_lock);
        watchdog = std::exchange(m_promptWatchdog, std::nullopt);
    }
    // Cancelled with the lock released, because the timer's callback takes the same lock.
    if (watchdog)
        m_clock.cancel(*watchdog);
    // Closing the wake pipe's write end ends the reader.
    m_wakeWrite.reset();
    if (m_reader.joinable()) {
        // The reader holds a strong reference while it handles a read, so the last one may be
        // dropped on its own thread. A thread that joins itself gets an exception, which would end
        // the application when thrown from a destructor.
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach(); // the reader dropped the last reference; it touches nothing more
        else
            m_reader.join();
    }
}

// Takes one process listing, groups it by parent and walks down from pid with a stack. The process
// itself is not in the result: with 11 a child of 10 and 12 a child of 11, asking for 10 gives 11
// and 12.
std::vector<OwnedJob> MCPHeadlessLogin::ownedDescendants(pid_t pid)
{
    std::map<pid_t, std::vector<ProcessTable::Entry>> children;
    for (const auto &entry : ProcessTable::list())
        children[entry.parent].push_back(entry);
    std::vector<OwnedJob> result;
    std::vector<ProcessTable::Entry> stack = children[pid];
    std::vector<pid_t> seen{ pid };
    while (!stack.empty()) {
        const ProcessTable::Entry e = stack.back();
        stack.pop_back();
        // A listing is not one instant's picture, and reused pids could make it loop; a pid
        // already visited is passed over so that the walk ends.
        if (std::find(seen.begin(), seen.end(), e.pid) != seen.end())
            continue;
        seen.push_back(e.pid);
        // Without a start time a job would rest on its pid alone, which can be reused. Such an
        // entry is left out, but its children are still visited.
        if (e.startTime != 0)
            result.push_back({ e.pid, e.startTime });
        const auto &next = children[e.pid];
        stack.insert(stack.end(), next.begin(), next.end());
    }
    return result;
}

// Meant to be called once, as it moves the output out of the login. A call that finds no output
// records a read failure, which stops the child, and returns a stream that is already finished.
std::shared_ptr<LineStream> MCPHeadlessLogin::lines(std::optional<double> promptTimeoutSeconds,
                                                    std::optional<double> commandTimeoutSeconds)
{
    auto stream = LineStream::create();
    UniqueFd output;
    {
        std::lock_guard g(m_lock);
        m_lineReaderStarted = true;
        output = std::move(m_stdout);
    }
    // One timer is scheduled at most, and the command timeout wins: a prompt timeout of 30 with a
    // command timeout of 120 gives one timer of 120 seconds, reported as commandTimedOut.
    const bool isPrompt = !commandTimeoutSeconds && promptTimeoutSeconds;
    if (const auto timeout = commandTimeoutSeconds ? commandTimeoutSeconds : promptTimeoutSeconds) {
        std::weak_ptr<MCPHeadlessLogin> weak = weak_from_this();
        const auto delay = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(std::max(*timeout, 0.0)));
        // The weak reference keeps a pending timer from holding the login alive; the stream is
        // held strongly, so the callback can finish it.
        const auto id = m_clock.schedule(delay, [weak, isPrompt, stream] {
            if (auto self = weak.lock())
                self->watchdogFired(isPrompt, stream);
        });
        std::lock_guard g(m_lock);
        m_promptWatchdog = id;
    }

    const int flags = output ? ::fcntl(output.get(), F_GETFL) : -1;
    int wake[2];
    // Without O_NONBLOCK a read that finds nothing would block the reader where the wake pipe
    // cannot reach it. O_CLOEXEC keeps the wake pipe out of programs started meanwhile: a copy of
    // its write end there would hold back the hang-up the destructor relies on.
    if (flags < 0 || ::fcntl(output.get(), F_SETFL, flags | O_NONBLOCK) < 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        stopForStreamFailure(MCPAuthError::outputReadFailed());
        finishLineReader();
        stream->finish();
        return stream;
    }
    {
        std::lock_guard g(m_lock);
        m_wakeWrite.reset(wake[1]);
        // Given up on before anyone read it: what is there is still read.
        if (m_outputAbandoned) {
            const char byte = 1;
            [[maybe_unused]] auto n = ::write(m_wakeWrite.get(), &byte, 1);
        }
    }
    // The thread owns the output and the wake pipe's read end, but holds the login weakly. A
    // strong reference would put off the destructor, which is what ends an idle reader, for as
    // long as the output stays open.
    m_reader = std::thread(&MCPHeadlessLogin::readLoop, weak_from_this(), std::move(output), UniqueFd(wake[0]), stream);
    return stream;
}

void MCPHeadlessLogin::watchdogFired(bool isPrompt, const std::shared_ptr<LineStream> &stream)
{
    {
        std::lock_guard g(m_lock);
        // Check and claim happen under one lock, which settles the race with an output ending at
        // the same moment: if the reader finished first, or the awaited prompt was seen, the
        // timeout does nothing.
        if (m_lineReaderFinished || (isPrompt && m_promptObserved))
            return;
        m_lineReaderFinished = true;
        // This timer has fired, so its id is forgotten and nobody cancels it later.
        m_promptWatchdog.reset();
    }
    stopReading();
    stopForStreamFailure(isPrompt ? MCPAuthError::promptTimedOut() : MCPAuthError::commandTimedOut());
    stream->finish();
}

void MCPHeadlessLogin::stopReading()
{
    // The byte is not read back, so the wake pipe stays readable until the reader has left, even
    // if it is busy with a read now.
    const char byte = 1;
    std::lock_guard g(m_lock);
    if (m_wakeWrite)
        [[maybe_unused]] auto n = ::write(m_wakeWrite.get(), &byte, 1);
}

// Waits without a time limit for output or a wake. The login is locked only after the wait, so an
// idle reader does not keep it alive.
void MCPHeadlessLogin::readLoop(std::weak_ptr<MCPHeadlessLogin> weak, UniqueFd output, UniqueFd wake,
                                std::shared_ptr<LineStream> stream)
{
    LineBuffer buffer;
    for (;;) {
        pollfd fds[2] = { { output.get(), POLLIN, 0 }, { wake.get(), POLLIN, 0 } };
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return;
        // The wake is looked at before the output, so a child that writes without pause cannot
        // hold off a stop. A hang-up counts as well: it comes when the destructor closes the other
        // end.
        if (fds[1].revents) {
            if (auto self = weak.lock(); self && self->outputAbandoned())
                self->endAbandonedOutput(output.get(), buffer, stream);
            return;
        }
        auto self = weak.lock();
        if (!self)
            return;
        const bool more = self->handleRead(output.get(), buffer, stream);
        self.reset();
        if (!more)
            return;
    }
}

// Returns true while the reader should go on, and false once the stream has been finished, by the
// end of the output or by a failure. One call can hand over several lines, or none if no LF has
// arrived.
bool MCPHeadlessLogin::handleRead(int fd, LineBuffer &buffer, const std::shared_ptr<LineStream> &stream)
{
    static constexpr size_t kRead = 65536;
    char chunk[kRead];
    const ssize_t n = ::read(fd, chunk, kRead);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return true;
        failReading(MCPAuthError::outputReadFailed(), buffer, stream);
        return false;
    }
    if (n == 0) {
        endOutput(buffer, stream);
        return false;
    }
    // After a failure the bytes are read and dropped, so that a child being stopped does not block
    // on a full pipe. The end of the output is handled above this check and still finishes the
    // stream.
    if (streamFailure())
        return true;
    buffer.totalBytes += n;
    if (buffer.totalBytes > kTotalOutputLimit) {
        failReading(MCPAuthError::outputLimitExceeded(), buffer, stream);
        return false;
    }
    buffer.data.append(chunk, qsizetype(n));
    for (;;) {
        const qsizetype lf = buffer.data.indexOf('\n');
        if (lf < 0) {
            // A line is refused before its LF arrives once it is over the limit. As one read adds
            // at most 65536 bytes, the buffer never holds more than the limit plus that.
            if (buffer.data.size() > kLineLengthLimit) {
                failReading(MCPAuthError::outputLimitExceeded(), buffer, stream);
                return false;
            }
            return true;
        }
        // Counted before the line is decoded or trimmed, so blank and undecodable lines use up the
        // line limit too. A line of exactly the length limit passes; one byte more fails.
        if (++buffer.totalLines > kLineCountLimit || lf > kLineLengthLimit) {
            failReading(MCPAuthError::outputLimitExceeded(), buffer, stream);
            return false;
        }
        const QByteArray line = buffer.data.left(lf);
        buffer.data.remove(0, lf + 1);
        if (!handleLine(line, buffer, stream))
            return true;
    }
}

// Handles the bytes after the last LF, decoded as a whole: one invalid byte drops them all. They
// are split at the other line breaks, so "ab\rcd" gives piece(0, 2) "ab" in the loop and piece(3,
// 5) "cd" after it.
void MCPHeadlessLogin::endOutput(LineBuffer &buffer, const std::shared_ptr<LineStream> &stream)
{
    if (!streamFailure() && !buffer.data.isEmpty()) {
        if (const auto text = decodeStrict(buffer.data)) {
            qsizetype start = 0;
            auto piece = [&](qsizetype from, qsizetype to) {
                // Two breaks in a row make an empty piece, which is skipped without being counted.
                // A piece of spaces is counted but not handed on.
                if (to <= from)
                    return true;
                if (++buffer.totalLines > kLineCountLimit) {
                    stopForStreamFailure(MCPAuthError::outputLimitExceeded());
                    return false;
                }
                const QString line = trimBlanks(text->mid(from, to - from));
                if (!line.isEmpty()) {
                    noteLine(line);
                    stream->yield(line);
                }
                return true;
            };
            bool going = true;
            for (qsizetype i = 0; i < text->size() && going; ++i) {
                if (isLoginNewline(text->at(i))) {
                    going = piece(start, i);
                    start = i + 1;
                }
            }
            if (going)
                piece(start, text->size());
        }
    }
    buffer.data.clear();
    // Marked finished before the stream ends, so a consumer that sees the end and calls finish()
    // does not have to wait for the reader.
    finishLineReader();
    stream->finish();
}

void MCPHeadlessLogin::endAbandonedOutput(int fd, LineBuffer &buffer, const std::shared_ptr<LineStream> &stream)
{
    // What is waiting in the pipe now is read, under the usual limits; a
    // writer that goes on is not waited for.
    for (;;) {
        // A zero timeout asks only what is ready now; an empty pipe with a living writer ends the
        // loop.
        pollfd ready = { fd, POLLIN, 0 };
        if (streamFailure() || ::poll(&ready, 1, 0) <= 0 || !(ready.revents & (POLLIN | POLLHUP)))
            break;
        // On false, handleRead() has already finished the stream, and endOutput() is not to run a
        // second time.
        if (!handleRead(fd, buffer, stream))
            return;
    }
    endOutput(buffer, stream);
}

bool MCPHeadlessLogin::outputAbandoned() const
{
    std::lock_guard g(m_lock);
    return m_outputAbandoned;
}

// The stream receives the trimmed line as it came; the filtering and redaction in noteLine()
// affect only the copy kept for lastLine(). Noting comes first, so a consumer that gets the line
// finds it already recorded.
bool MCPHeadlessLogin::handleLine(const QByteArray &bytes, LineBuffer &, const std::shared_ptr<LineStream> &stream)
{
    if (const auto text = decodeStrict(bytes)) {
        const QString line = trimBlanks(*text);
        if (!line.isEmpty()) {
            noteLine(line);
            stream->yield(line);
        }
    }
    return !streamFailure();
}

void MCPHeadlessLogin::failReading(const MCPAuthError &failure, LineBuffer &buffer,
                                   const std::shared_ptr<LineStream> &stream)
{
    buffer.data.clear();
    // The failure is recorded before the stream finishes, so a consumer that reaches the end can
    // ask streamFailure() for the reason.
    stopForStreamFailure(failure);
    finishLineReader();
    stream->finish();
}

// The order matters. Control characters go first, as one inside a hidden value would keep it from
// matching; redaction comes before the cut, as a value the cut went through would no longer match
// and its start would stay.
void MCPHeadlessLogin::noteLine(const QString &line)
{
    QList<NamedSecret> hidden;
    {
        std::lock_guard g(m_lock);
        hidden = m_hiddenValues;
    }
    QString visible;
    visible.reserve(line.size());
    for (QChar c : line)
        if (c.unicode() >= 32 && c.unicode() != 127)
            visible.append(c);
    visible = SecretReference::redacted(visible, hidden);
    std::lock_guard g(m_lock);
    m_lastLine = text::graphemePrefix(visible, kLastLineLimit);
}

// Applies to lines noted from now on; a last line already stored is not redacted again.
void MCPHeadlessLogin::setHiddenValues(QList<NamedSecret> values)
{
    std::lock_guard g(m_lock);
    m_hiddenValues = std::move(values);
}

// May be called more than once: the exchange leaves no id behind, so the timer is cancelled once
// at most.
void MCPHeadlessLogin::finishLineReader()
{
    std::optional<quint64> watchdog;
    {
        std::lock_guard g(m_lock);
        m_lineReaderFinished = true;
        watchdog = std::exchange(m_promptWatchdog, std::nullopt);
    }
    if (watchdog)
        m_clock.cancel(*watchdog);
}

void MCPHeadlessLogin::confirmPrompt()
{
    std::optional<quint64> watchdog;
    {
        std::lock_guard g(m_lock);
        // The flag is needed besides the cancel: a prompt timer that has already fired and is
        // waiting for the lock then sees it and gives up.
        m_promptObserved = true;
        watchdog = std::exchange(m_promptWatchdog, std::nullopt);
    }
    if (watchdog)
        m_clock.cancel(*watchdog);
}

// The caller holds m_lock. Jobs already recorded are skipped, so repeated stop requests do not
// grow the list.
void MCPHeadlessLogin::mergeJobs(const std::vector<OwnedJob> &jobs)
{
    for (const OwnedJob &job : jobs)
        if (std::find(m_terminationJobs.begin(), m_terminationJobs.end(), job) == m_terminationJobs.end())
            m_terminationJobs.push_back(job);
}

// Once the child is reaped its pid can be given to another process, and a listing made by that pid
// could name a stranger's children. The whole listing is then dropped.
std::vector<OwnedJob> MCPHeadlessLogin::childsDescendants(const std::vector<OwnedJob> &listed) const
{
    // Looked at after the listing: a child not yet collected then was ours
    // while the listing was made.
    if (m_process->isReaped())
        return {};
    return listed;
}

// Descendants are listed before the first signal: when a parent dies its children get a new
// parent, and a walk down from the child would miss them. Sends SIGTERM and returns without
// waiting.
std::vector<OwnedJob> MCPHeadlessLogin::requestTermination()
{
    const auto descendants = childsDescendants(ownedDescendants(m_process->pid()));
    {
        std::lock_guard g(m_lock);
        m_terminated = true;
        mergeJobs(descendants);
    }
    signalOwned(descendants, SIGTERM);
    m_process->signalSession(SIGTERM);
    return descendants;
}

void MCPHeadlessLogin::stopForStreamFailure(const MCPAuthError &failure)
{
    {
        std::lock_guard g(m_lock);
        // The first failure stands. Stopping the child can bring on further ones, such as a read
        // error, which would hide the cause.
        if (m_streamFailure)
            return;
        m_streamFailure = failure;
        m_lastLine = failure.description();
    }
    const auto descendants = requestTermination();
    // requestTermination() has only asked; this job does the waiting and killing away from the
    // reader and timer threads. It holds the login strongly, so the cleanup completes even if the
    // owners let go.
    if (auto self = weak_from_this().lock())
        runBlockingJob([self, descendants] { self->terminateTreeAndWaitSync(descendants); });
}

void MCPHeadlessLogin::terminate()
{
    requestTermination();
}

// SIGTERM, session cleanup, a pause, then SIGKILL and a bounded wait. True needs both a clean
// session and no job left; after false the call can be repeated, since the recorded jobs are kept.
bool MCPHeadlessLogin::terminateTreeAndWaitSync(std::optional<std::vector<OwnedJob>> capturedJobs)
{
    {
        std::lock_guard g(m_lock);
        m_terminated = true;
    }
    // Jobs the caller captured before signalling replace a new listing, which by now might miss
    // processes whose parent has gone.
    std::vector<OwnedJob> jobs =
            capturedJobs ? *capturedJobs : childsDescendants(ProcessTree::liveDescendantJobsSync(m_process->pid()));
    {
        std::lock_guard g(m_lock);
        // Jobs recorded by earlier stop requests are added for the same reason.
        for (const OwnedJob &job : m_terminationJobs)
            if (std::find(jobs.begin(), jobs.end(), job) == jobs.end())
                jobs.push_back(job);
    }
    signalOwned(jobs, SIGTERM);
    const bool sessionClean = m_process->cleanupSessionSync();
    std::this_thread::sleep_for(std::chrono::duration<double>(m_timings.treePauseSeconds));
    signalOwned(jobs, SIGKILL);
    const auto start = SteadyClock::now();
    while (loginBefore(start, m_timings.treeKillWaitSeconds) && anyOwned(jobs))
        std::this_thread::sleep_for(m_timings.treePoll);
    if (sessionClean && !anyOwned(jobs)) {
        std::lock_guard g(m_lock);
        m_terminationCleanupComplete = true;
        return true;
    }
    return false;
}

QFuture<bool> MCPHeadlessLogin::terminateTreeAndWait(std::optional<std::vector<OwnedJob>> capturedJobs)
{
    // The task holds the login strongly until the cleanup is over.
    return runBlockingTask([self = shared_from_this(), capturedJobs = std::move(capturedJobs)] {
        return self->terminateTreeAndWaitSync(capturedJobs);
    });
}

void MCPHeadlessLogin::closeInput()
{
    // Declared before the guard and so destroyed after it: the pipe is closed once the lock is
    // released. A later submit() finds no input and throws.
    UniqueFd input;
    std::lock_guard g(m_lock);
    input = std::move(m_stdin);
}

// Works once, because it takes the input and closes it; a second call fails with the text for
// EBADF. A blank redirect counts as cancelled and leaves the input open for another try.
void MCPHeadlessLogin::submit(const QString &redirect)
{
    UniqueFd input;
    {
        std::lock_guard g(m_lock);
        if (m_streamFailure)
            throw *m_streamFailure;
    }
    const QString trimmed = redirect.trimmed();
    if (trimmed.isEmpty())
        throw MCPAuthError::cancelled();
    {
        std::lock_guard g(m_lock);
        input = std::move(m_stdin);
    }
    if (!input)
        throw MCPAuthError::launchFailed(QString::fromLocal8Bit(std::strerror(EBADF)));
    const QByteArray bytes = trimmed.toUtf8() + '\n';
    if (const int error = files::writeAll(input.get(), bytes))
        throw MCPAuthError::launchFailed(QString::fromLocal8Bit(std::strerror(error)));
    // Closed by hand so that an error can be reported; release() keeps UniqueFd from closing it
    // again. After EINTR Linux has already freed the descriptor, so that is no failure.
    if (::close(input.release()) != 0 && errno != EINTR)
        throw MCPAuthError::launchFailed(QString::fromLocal8Bit(std::strerror(errno)));
    std::lock_guard g(m_lock);
    // Set once the whole line is written and the pipe closed. finishSync() then gives processes
    // left in the session time to end.
    m_redirectSubmitted = true;
}

// The deadline covers the wait for the child's exit and is read from the injected clock; the grace
// periods after it have limits of their own on the steady clock.
QString MCPHeadlessLogin::finishSync(std::optional<SteadyClock::time_point> deadline, CancellationToken cancel)
{
    // Always throws; the QString return type just lets callers write it as a return statement.
    auto stopAndThrow = [&](const MCPAuthError &error) -> QString {
        terminate();
        terminateTreeAndWaitSync();
        throw error;
    };
    while (!m_process->status()) {
        if (deadline && m_clock.monotonic() >= *deadline)
            return stopAndThrow(MCPAuthError::commandTimedOut());
        if (cancel.isCancelled())
            return stopAndThrow(MCPAuthError::cancelled());
        std::this_thread::sleep_for(m_timings.exitPoll);
    }
    bool submitted;
    {
        std::lock_guard g(m_lock);
        submitted = m_redirectSubmitted;
    }
    if (submitted) {
        const auto start = SteadyClock::now();
        // The child may exit while a process it left in the session is still handling the
        // redirect, so the session gets a grace period before it is cleaned up. Status -1 below
        // stands for a failure that is not the child's own exit status.
        while (!m_process->sessionJobs().empty() && loginBefore(start, m_timings.redirectGraceSeconds)) {
            if (cancel.isCancelled())
                return stopAndThrow(MCPAuthError::cancelled());
            std::this_thread::sleep_for(m_timings.redirectPoll);
        }
        if (!m_process->sessionJobs().empty()) {
            m_process->cleanupSessionSync();
            throw MCPAuthError::exited(-1, QStringLiteral("redirect worker did not finish"));
        }
    }
    {
        std::lock_guard g(m_lock);
        // Asked before m_terminated, because a stream failure sets both: the other way round, a
        // timeout would be reported as cancelled.
        if (m_streamFailure)
            throw *m_streamFailure;
        if (m_terminated)
            throw MCPAuthError::cancelled();
    }
    const std::optional<int> status = m_process->status();
    // A surviving process outweighs the exit status: even a child that exited with 0 then fails.
    if (!m_process->cleanupSessionSync())
        throw MCPAuthError::exited(-1, QStringLiteral("child process survived cleanup"));
    const auto start = SteadyClock::now();
    for (;;) {
        {
            std::lock_guard g(m_lock);
            // The exit can be seen before the reader has taken in the last output. Without a
            // reader there is nothing to wait for; when the grace runs out, the last line noted so
            // far is used.
            if (!m_lineReaderStarted || m_lineReaderFinished)
                break;
        }
        if (!loginBefore(start, m_timings.lineReaderGraceSeconds))
            break;
        std::this_thread::sleep_for(m_timings.lineReaderPoll);
    }
    const QString last = lastLine();
    // Status 0 with no output returns "done"; status 2 after the line "bad token" throws "exited
    // with status 2: bad token". An unknown status is not equal to 0 and is thrown as -1.
    if (status == 0)
        return last.isEmpty() ? QStringLiteral("done") : last;
    throw MCPAuthError::exited(status.value_or(-1), last);
}

QFuture<QString> MCPHeadlessLogin::finish(std::optional<SteadyClock::time_point> deadline, CancellationToken cancel)
{
    return runBlockingTask([self = shared_from_this(), deadline, cancel] {
        return self->finishSync(deadline, cancel);
    });
}

bool MCPHeadlessLogin::isTerminated() const
{
    std::lock_guard g(m_lock);
    return m_terminated;
}

// False before a cleanup has succeeded, which covers both none tried and one that left a process
// behind.
bool MCPHeadlessLogin::terminationCleanupComplete() const
{
    std::lock_guard g(m_lock);
    return m_terminationCleanupComplete;
}

std::vector<OwnedJob> MCPHeadlessLogin::terminationJobs() const
{
    std::lock_guard g(m_lock);
    return m_terminationJobs;
}

std::optional<MCPAuthError> MCPHeadlessLogin::streamFailure() const
{
    std::lock_guard g(m_lock);
    return m_streamFailure;
}

// After a stream failure this is set to the failure's description in place of the child's output.
QString MCPHeadlessLogin::lastLine() const
{
    std::lock_guard g(m_lock);
    return m_lastLine;
}

bool MCPHeadlessLogin::trackedCleanupPending() const
{
    std::lock_guard g(m_lock);
    return m_trackedCleanupPending;
}

// The login just stores this flag for its callers; the methods defined here do not act on it.
void MCPHeadlessLogin::setTrackedCleanupPending(bool pending)
{
    std::lock_guard g(m_lock);
    m_trackedCleanupPending = pending;
}

} // namespace corvel
