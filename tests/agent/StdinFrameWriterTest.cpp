#include "agent/StdinFrameWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace corvel;
using EnqueueError = StdinFrameWriter::EnqueueError;

namespace {

// Draining 40 MB through a pipe took over 10 s on a loaded machine under a
// sanitizer; only a writer that never drains reaches this.
constexpr int drainBoundMs = 120000;

struct PipePair
{
    UniqueFd read, write;
    PipePair()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// Reads the pipe to its end on a thread of its own.
QByteArray drain(int fd)
{
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        all.append(buffer, n);
    }
    return all;
}

std::optional<EnqueueError> refusal(StdinFrameWriter &writer, qint64 size)
{
    try {
        writer.enqueue(QByteArray(size, 'x'));
    } catch (const EnqueueError &e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST(StdinFrameWriter, WritesInOrderAndClosesAfterTheAcceptedFrames)
{
    PipePair pipe;
    QByteArray got;
    std::thread reader([&] { got = drain(pipe.read.get()); });
    {
        StdinFrameWriter writer(std::move(pipe.write));
        QByteArray expected;
        for (int i = 0; i < 200; ++i) {
            const QByteArray frame = QByteArray::number(i) + QByteArray(1000, 'x') + "\n\n";
            writer.enqueue(frame);
            expected += frame;
        }
        writer.close();
        writer.close(); // a second close changes nothing
        EXPECT_EQ(refusal(writer, 1), EnqueueError::closed());
        reader.join(); // ends only when the pipe was closed
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(writer.waitUntilDrained(1000));
        EXPECT_EQ(writer.queuedBytes(), 0);
    }
}

// A frame the pipe takes whole is in it when enqueue returns, with nothing
// left for the writer's thread; one it takes only in part keeps its place
// before the frames that follow, and counts whole until it is done.
TEST(StdinFrameWriter, AFrameGoesAtOnceWhenNothingWaitsAndKeepsItsPlaceOtherwise)
{
    PipePair pipe;
    ASSERT_EQ(::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK), 0);
    StdinFrameWriter writer(std::move(pipe.write));
    writer.enqueue("first\n\n");
    EXPECT_EQ(writer.queuedBytes(), 0);
    char buffer[16];
    EXPECT_EQ(::read(pipe.read.get(), buffer, sizeof buffer), 7);

    const QByteArray large(1 << 20, 'l');
    writer.enqueue(large);
    writer.enqueue("after\n\n");
    EXPECT_EQ(writer.queuedBytes(), large.size() + 7);
    ASSERT_EQ(::fcntl(pipe.read.get(), F_SETFL, 0), 0);
    QByteArray got;
    std::thread reader([&] { got = drain(pipe.read.get()); });
    EXPECT_TRUE(writer.waitUntilDrained(drainBoundMs));
    writer.close();
    reader.join();
    EXPECT_TRUE(got == large + "after\n\n");
}

TEST(StdinFrameWriter, BacklogIsBoundedAndRecovers)
{
    // Nobody reads: the first frame sits in the pipe or the write, the
    // backlog counts it until the writer is destroyed.
    PipePair pipe;
    StdinFrameWriter writer(std::move(pipe.write));
    const qint64 limit = StdinFrameWriter::backlogLimit;
    EXPECT_EQ(refusal(writer, limit + 1), EnqueueError::backlog(0));
    EXPECT_EQ(refusal(writer, limit - 40), std::nullopt);
    EXPECT_EQ(refusal(writer, 41), EnqueueError::backlog(limit - 40));
    EXPECT_EQ(refusal(writer, 40), std::nullopt);
    EXPECT_EQ(writer.queuedBytes(), limit);

    // Once the reader drains the pipe, the backlog empties and frames fit again.
    std::thread reader([&] { drain(pipe.read.get()); });
    EXPECT_TRUE(writer.waitUntilDrained(drainBoundMs));
    EXPECT_EQ(refusal(writer, limit), std::nullopt);
    EXPECT_TRUE(writer.waitUntilDrained(drainBoundMs));
    writer.close();
    reader.join();
}

TEST(StdinFrameWriter, FailedWritesAreReportedAndLeaveTheBacklog)
{
    ignoreSIGPIPE();
    PipePair pipe;
    pipe.read.reset(); // the host is gone
    StdinFrameWriter writer(std::move(pipe.write));
    std::mutex m;
    QStringList failures;
    int reachedPipe = 0;
    for (int i = 0; i < 3; ++i) {
        writer.enqueue("frame\n\n", [&](const Error &e, bool anyByteWritten) {
            std::lock_guard lock(m);
            failures.append(e.description());
            reachedPipe += anyByteWritten;
        });
    }
    EXPECT_TRUE(writer.waitUntilDrained(5000));
    EXPECT_EQ(writer.queuedBytes(), 0);
    std::lock_guard lock(m);
    ASSERT_EQ(failures.size(), 3);
    for (const QString &f : failures)
        EXPECT_TRUE(f.contains(QStringLiteral("Broken pipe"))) << f.toStdString();
    EXPECT_EQ(reachedPipe, 0) << "no byte of a frame can reach a pipe without a reader";
}

TEST(StdinFrameWriter, DestroyingAStuckWriterReportsWhatItAbandoned)
{
    PipePair pipe;
    std::atomic<int> closedReports = 0;
    std::atomic<int> partlyWritten = 0;
    {
        StdinFrameWriter writer(std::move(pipe.write));
        for (int i = 0; i < 4; ++i) {
            writer.enqueue(QByteArray(1 << 20, 'x'), [&](const Error &e, bool anyByteWritten) {
                if (dynamic_cast<const EnqueueError *>(&e))
                    ++closedReports;
                partlyWritten += anyByteWritten;
            });
        }
        // The pipe holds far less than 4 MiB: the writer is stuck in its first frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(closedReports, 4);
    // Only the frame the pipe took a part of may have been seen by the host.
    EXPECT_EQ(partlyWritten, 1);
}
