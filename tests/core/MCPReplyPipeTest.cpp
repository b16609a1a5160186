#include "core/mcp/MCPBridgeWaits.h"
#include "core/mcp/MCPReplyPipe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryFile>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <malloc.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace corvel;
using namespace std::chrono_literals;

namespace {

struct ReplyPipeEnds
{
    int fds[2] = { -1, -1 };
    explicit ReplyPipeEnds(int size = 0)
    {
        (void)::pipe(fds);
        if (size > 0)
            (void)::fcntl(fds[1], F_SETPIPE_SZ, size);
    }
    ~ReplyPipeEnds()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    int reader() const { return fds[0]; }
    int writer() const { return fds[1]; }
    void closeWriter() { ::close(std::exchange(fds[1], -1)); }

    QByteArray read(qsizetype size) const
    {
        QByteArray bytes(size, Qt::Uninitialized);
        qsizetype done = 0;
        while (done < size) {
            const ssize_t n = ::read(fds[0], bytes.data() + done, size_t(size - done));
            if (n <= 0)
                break;
            done += n;
        }
        bytes.truncate(done);
        return bytes;
    }
    QByteArray readAll() const { return read(64 * 1024 * 1024); }
};

} // namespace

// Everything fits in the pipe, so it is all still there, by reference where
// lent, when the writer goes on.
TEST(MCPReplyPipe, LinesReachTheReaderAsWrittenWhateverTheWriterDoesWithItsBytesNext)
{
    ReplyPipeEnds ends(1024 * 1024);
    std::vector<char> foreign(300 * 1024, 'v');
    QByteArray expected;
    {
        MCPReplyPipe output(ends.writer());
        for (char letter : { 'a', 'b' }) {
            QByteArray line(300 * 1024, letter);
            output.writeLine(line);
            expected += line + '\n';
            // Its own bytes, changed in place where nothing else shares them.
            line.fill('#');
        }
        // A view of bytes the pipe does not own.
        output.writeLine(QByteArray::fromRawData(foreign.data(), qsizetype(foreign.size())));
        expected += QByteArray(foreign.data(), qsizetype(foreign.size())) + '\n';
        std::fill(foreign.begin(), foreign.end(), '#');
        output.writeAll("{}\n");
        expected += "{}\n";
    }
    ends.closeWriter();
    const QByteArray received = ends.readAll();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(MCPReplyPipe, HoldsALineUntilItIsReadAndBeyondItsOwnEnd)
{
    // Freed blocks of this size stay in the heap and come out again for the
    // next allocation, as they do in a bridge.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    ReplyPipeEnds ends(1024 * 1024);
    const qsizetype size = 300 * 1024;
    {
        MCPReplyPipe output(ends.writer());
        output.writeLine(QByteArray(size, 'a'));
        EXPECT_EQ(output.linesHeld(), 1);
        EXPECT_EQ(ends.read(size - 10), QByteArray(size - 10, 'a'));
        EXPECT_EQ(output.linesHeld(), 1);
        EXPECT_EQ(ends.read(11), QByteArray(10, 'a') + '\n');
        EXPECT_EQ(output.linesHeld(), 0);

        output.writeLine(QByteArray(size, 'b'));
        EXPECT_EQ(output.linesHeld(), 1);
    }
    // Nothing holds the line here but what the output left behind.
    for (int i = 0; i < 8; ++i)
        QByteArray(size, '#').detach();
    EXPECT_EQ(ends.read(size + 1), QByteArray(size, 'b') + '\n');
}

TEST(MCPReplyPipe, AnOutputThatIsNoPipeIsWrittenAsUsual)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const QByteArray line(400 * 1024, 'f');
    {
        MCPReplyPipe output(file.handle());
        output.writeLine(line);
        output.writeLine(line);
        EXPECT_EQ(output.linesHeld(), 0);
    }
    file.seek(0);
    EXPECT_TRUE(file.readAll() == line + '\n' + line + '\n');
}

namespace {

// The flags of the mapping that holds address, and where it begins and ends.
struct ReplyPipeMapping
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    QList<QByteArray> flags;
};

std::optional<ReplyPipeMapping> replyPipeMappingOf(const void *address)
{
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::optional<ReplyPipeMapping> found;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && line.first(dash).toULongLong(nullptr, 16) > 0) {
            const std::uintptr_t begin = line.first(dash).toULongLong(nullptr, 16);
            const std::uintptr_t end = line.sliced(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            if (found)
                return found;
            if (begin <= at && at < end)
                found = ReplyPipeMapping { begin, end, {} };
        } else if (found && line.startsWith("VmFlags:")) {
            found->flags = line.sliced(8).simplified().split(' ');
        }
    }
    return found;
}

} // namespace

// A line of several mebibytes is laid in large pages up to its end, and the
// advice stays inside its own room, so the memory around it is left as it
// was. Looked at in a process of its own, where no memory advised by another
// test can border on the line or be handed out again for it.
TEST(MCPReplyPipe, ReservesALargeLineInLargePagesWithinItsOwnRoom)
{
    if (!QFile::exists(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled")))
        GTEST_SKIP() << "no large pages here";
    const auto advisedAsItShouldBe = [](qsizetype size) -> QByteArray {
        QByteArray line;
        MCPReplyPipe::reserveLendable(line, size);
        if (line.capacity() < size || !line.isEmpty())
            return "room too small";
        line.append(QByteArray(size, 'r'));
        const auto start = reinterpret_cast<std::uintptr_t>(line.constData());
        const std::optional<ReplyPipeMapping> last = replyPipeMappingOf(line.constData() + size - 1);
        if (!last)
            return "no mapping";
        if (!last->flags.contains("hg"))
            return "the line's end is not advised";
        if (last->begin < start || last->end > start + std::uintptr_t(line.capacity()))
            return "the advice reaches beyond the line's room";
        // All but the stretch before the room's first large page.
        if (last->begin > start + 2 * 1024 * 1024)
            return "the advice begins late";
        return {};
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const qsizetype size : { qsizetype(4 * 1024 * 1024), qsizetype(8 * 1024 * 1024) }) {
        EXPECT_EXIT(
                {
                    const QByteArray fault = advisedAsItShouldBe(size);
                    std::fputs(fault.constData(), stderr);
                    std::_Exit(fault.isEmpty() ? 0 : 1);
                },
                testing::ExitedWithCode(0), "")
                << size;
    }
}

// Any line reserved so, small or large, keeps what is appended to it and is
// lent as any other.
TEST(MCPReplyPipe, ALineReservedAsLendableIsLentAsWritten)
{
    for (const qsizetype size : { qsizetype(0), qsizetype(300 * 1024), qsizetype(4 * 1024 * 1024), qsizetype(8 * 1024 * 1024) }) {
        SCOPED_TRACE(size);
        QByteArray line;
        MCPReplyPipe::reserveLendable(line, size);
        EXPECT_GE(line.capacity(), size);
        EXPECT_TRUE(line.isEmpty());
        for (qsizetype at = 0; at < size; at += 64 * 1024)
            line.append(QByteArray(std::min<qsizetype>(64 * 1024, size - at), char('a' + (at / 65536) % 26)));
        ReplyPipeEnds ends(1024 * 1024);
        QByteArray received;
        std::thread reader([&] { received = ends.read(size + 1); });
        {
            MCPReplyPipe output(ends.writer());
            output.writeLine(line);
            reader.join();
        }
        EXPECT_TRUE(received == line + '\n');
    }
}

// A pipe that fills up and empties only later, blocking or not (the agent
// may hand the bridge a non-blocking descriptor): everything still goes, and
// a read waits for what comes late.
TEST(MCPBridgeWaits, WritesAndReadsThatMustWaitStillEnd)
{
    const QByteArray bytes(1024 * 1024, 'w');
    const iovec part { const_cast<char *>(bytes.constData()), size_t(bytes.size()) };
    for (const bool nonBlocking : { false, true }) {
        for (const bool lend : { false, true }) {
            SCOPED_TRACE(std::string(lend ? "lent" : "written") + (nonBlocking ? ", non-blocking" : ""));
            ReplyPipeEnds ends(64 * 1024);
            if (nonBlocking)
                (void)::fcntl(ends.writer(), F_SETFL, O_NONBLOCK);
            QByteArray received;
            std::thread reader([&] {
                std::this_thread::sleep_for(20ms);
                received = ends.readAll();
            });
            const size_t sent = lend ? MCPBridgeWaits::lendAll(ends.writer(), &part, 1).value_or(0)
                                     : MCPBridgeWaits::writeAll(ends.writer(), &part, 1);
            EXPECT_EQ(sent, size_t(bytes.size()));
            ends.closeWriter();
            reader.join();
            EXPECT_TRUE(received == bytes);
        }

        ReplyPipeEnds ends;
        if (nonBlocking)
            (void)::fcntl(ends.reader(), F_SETFL, O_NONBLOCK);
        std::thread writer([&] {
            std::this_thread::sleep_for(20ms);
            (void)::write(ends.writer(), "late", 4);
            ends.closeWriter();
        });
        char buffer[16];
        EXPECT_EQ(MCPBridgeWaits::read(ends.reader(), buffer, sizeof buffer), 4);
        EXPECT_EQ(MCPBridgeWaits::read(ends.reader(), buffer, sizeof buffer), 0);
        writer.join();
    }
}

// A read first watches its pipe for a moment; a bridge left waiting longer
// must then sleep, not keep watching.
TEST(MCPBridgeWaits, AReadThatWaitsLongSleepsThrough)
{
    ReplyPipeEnds ends;
    std::thread writer([&] {
        std::this_thread::sleep_for(300ms);
        (void)::write(ends.writer(), "late", 4);
    });
    char buffer[16];
    const auto before = test::threadCpuTime();
    EXPECT_EQ(MCPBridgeWaits::read(ends.reader(), buffer, sizeof buffer), 4);
    EXPECT_LT(test::threadCpuTime() - before, 30ms);
    writer.join();
}

TEST(MCPBridgeWaits, GivesUpWhereNothingCanGo)
{
    const QByteArray bytes(256 * 1024, 'g');
    const iovec part { const_cast<char *>(bytes.constData()), size_t(bytes.size()) };
    {
        // No reader: nothing goes, and nothing waits for one.
        ReplyPipeEnds ends;
        ::close(std::exchange(ends.fds[0], -1));
        EXPECT_EQ(MCPBridgeWaits::writeAll(ends.writer(), &part, 1), 0u);
        EXPECT_EQ(MCPBridgeWaits::lendAll(ends.writer(), &part, 1), std::optional<size_t>(0));
    }
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    EXPECT_EQ(MCPBridgeWaits::lendAll(file.handle(), &part, 1), std::nullopt);
    EXPECT_EQ(file.size(), 0);
}
