#include "agent/HostRegistry.h"
#include "core/json/Json.h"
#include "core/process/ChildProcess.h"
#include "core/process/ChildReaper.h"
#include "core/process/ProcessTable.h"
#include "core/util/Files.h"

#include "AgentTestSupport.h"
#include "support/DiskFaults.h"
#include "support/FailingFlush.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <csignal>
#include <cstdio>

using namespace corvel;
using namespace corvel::test;
using Entry = HostRegistry::Entry;

namespace {

std::shared_ptr<ChildProcess> startHost(const char *script = "exec sleep 30")
{
    SpawnOptions o;
    o.executable = QStringLiteral("/bin/sh");
    o.arguments = { QStringLiteral("-c"), QString::fromLatin1(script) };
    o.environment = { { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin") } };
    o.stdoutMode = o.stderrMode = StreamMode::Null;
    auto child = ChildProcess::spawn(o);
    // Wait for the script's own exec so the recorded executable is the final
    // one: before it the child is still this test binary, then the shell.
    const auto self = HostRegistry::executablePath(::getpid());
    eventually([&] {
        const auto exe = HostRegistry::executablePath(child->pid());
        return !exe || (*exe != QStringLiteral("/usr/bin/dash") && exe != self);
    });
    return child;
}

struct Fixture : ::testing::Test
{
    TempDir data;
    QString url = data.file(QStringLiteral("serve-hosts.json"));
    std::vector<std::shared_ptr<ChildProcess>> children;

    std::shared_ptr<ChildProcess> host(const char *script = "exec sleep 30")
    {
        children.push_back(startHost(script));
        return children.back();
    }
    ~Fixture() override
    {
        for (auto &c : children)
            ChildReaper::terminateSync(*c, 0.5);
    }
};

using HostRegistryTest = Fixture;

} // namespace

TEST_F(HostRegistryTest, RecordAndRemoveKeepOneEntryPerPid)
{
    auto a = host(), b = host();
    HostRegistry::record(a->pid(), url);
    HostRegistry::record(b->pid(), url);
    HostRegistry::record(a->pid(), url); // again: moves to the end
    const auto entries = HostRegistry::load(url);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].pid, b->pid());
    EXPECT_EQ(entries[1], (Entry{ a->pid(), *HostRegistry::startTime(a->pid()), QStringLiteral("/usr/bin/sleep") }));
    // Compact JSON with the three keys in order.
    const Json doc = json::parse(readFile(url));
    EXPECT_EQ(doc[0].begin().key(), "pid");
    EXPECT_EQ(QString::fromUtf8(readFile(url)).count(QLatin1Char('\n')), 0);

    // Removing an unknown pid leaves the file untouched.
    writeFile(url, readFile(url) + " ");
    HostRegistry::remove(999999, url);
    EXPECT_TRUE(readFile(url).endsWith(' '));

    HostRegistry::remove(a->pid(), url);
    EXPECT_EQ(HostRegistry::load(url).size(), 1);
    HostRegistry::remove(b->pid(), url);
    EXPECT_FALSE(QFile::exists(url)); // never an empty file
}

TEST_F(HostRegistryTest, ARecordReplacesTheFileWholeWithoutWaitingForTheDisk)
{
    // A launch records its host before the host is ready; a system crash
    // ends every recorded host anyway, so the write is atomic but not
    // flushed: on a thread whose every flush fails, the record still lands.
    auto a = host();
    withFlushesFailing([&] { HostRegistry::record(a->pid(), url); });
    EXPECT_EQ(HostRegistry::load(url).size(), 1);
    EXPECT_EQ(QDir(data.path()).entryList(QDir::Files | QDir::Hidden), QStringList{ QStringLiteral("serve-hosts.json") });

    // Recorded again over the old file: replaced whole, never written in
    // place, so a write the disk refuses part-way leaves the old list.
    auto b = host();
    const QByteArray before = readFile(url);
    {
        FileSizeLimit full(rlim_t(before.size()));
        HostRegistry::record(b->pid(), url);
    }
    EXPECT_EQ(readFile(url), before);
    EXPECT_EQ(QDir(data.path()).entryList(QDir::Files | QDir::Hidden), QStringList{ QStringLiteral("serve-hosts.json") });
}

TEST_F(HostRegistryTest, NothingIsRecordedForAProcessThatIsGoneOrAnInvalidPid)
{
    auto gone = host("exit 0");
    gone->waitFor(5000);
    HostRegistry::record(gone->pid(), url);
    HostRegistry::record(0, url);
    HostRegistry::record(-5, url);
    EXPECT_FALSE(QFile::exists(url));
}

TEST_F(HostRegistryTest, MalformedFilesReadAsEmpty)
{
    const QByteArray files[] = {
        "not json",
        "{\"pid\":1}",
        "[{\"pid\":1,\"startTime\":2}]",
        "[{\"pid\":\"1\",\"startTime\":2,\"executable\":\"/x\"}]",
        "[{\"pid\":1,\"startTime\":-2,\"executable\":\"/x\"}]",
        "[{\"pid\":1,\"startTime\":2,\"executable\":\"/x\"},{\"pid\":1}]",
    };
    for (const auto &content : files) {
        writeFile(url, content);
        EXPECT_TRUE(HostRegistry::load(url).isEmpty()) << content.constData();
    }
    // Keys in another order read fine.
    writeFile(url, "[{\"executable\":\"/x\",\"startTime\":2,\"pid\":1}]");
    EXPECT_EQ(HostRegistry::load(url), (QList<Entry>{ { 1, 2, QStringLiteral("/x") } }));

    // record replaces a broken file with one holding only the new entry.
    writeFile(url, "[{\"pid\":1}]");
    auto a = host();
    HostRegistry::record(a->pid(), url);
    ASSERT_EQ(HostRegistry::load(url).size(), 1);

    writeFile(url, "garbage");
    EXPECT_TRUE(HostRegistry::reapStaleSync(url, 0.2).isEmpty());
    EXPECT_FALSE(QFile::exists(url));
}

TEST_F(HostRegistryTest, ReapStopsMatchingHostsOnly)
{
    auto polite = host();
    auto stubborn = host("trap '' TERM; exec sleep 30");
    auto stranger = host();
    auto renamed = host();
    const quint64 strangerStart = *HostRegistry::startTime(stranger->pid());
    const QList<Entry> entries = {
        { 0, 1, QStringLiteral("/usr/bin/sleep") },
        { -3, 1, QStringLiteral("/usr/bin/sleep") },
        { polite->pid(), *HostRegistry::startTime(polite->pid()), QStringLiteral("/usr/bin/sleep") },
        { stubborn->pid(), *HostRegistry::startTime(stubborn->pid()), QStringLiteral("/usr/bin/sleep") },
        // The pid now belongs to another program: another start time, or another executable.
        { stranger->pid(), strangerStart + 10000, QStringLiteral("/usr/bin/sleep") },
        { renamed->pid(), *HostRegistry::startTime(renamed->pid()), QStringLiteral("/usr/bin/muse") },
    };
    HostRegistry::save(entries, url);

    QList<pid_t> stopped;
    const double elapsed = secondsOf([&] { stopped = HostRegistry::reapStale(url, 0.4).result(); });
    EXPECT_EQ(stopped, (QList<pid_t>{ polite->pid(), stubborn->pid() }));
    // SIGKILL is sent without waiting for its delivery; the end follows at once.
    ASSERT_TRUE(polite->waitFor(2000));
    ASSERT_TRUE(stubborn->waitFor(2000));
    EXPECT_EQ(polite->terminationStatus(), 128 + SIGTERM);
    EXPECT_EQ(stubborn->terminationStatus(), 128 + SIGKILL);
    EXPECT_TRUE(stranger->isRunning());
    EXPECT_TRUE(renamed->isRunning());
    EXPECT_FALSE(QFile::exists(url));
    EXPECT_GT(elapsed, 0.35); // the stubborn host had its grace
    EXPECT_LT(elapsed, longBeforeTheSleepEnds);

    // A grace of 0 kills a still-matching host at once.
    auto stubborn2 = host("trap '' TERM; exec sleep 30");
    HostRegistry::record(stubborn2->pid(), url);
    EXPECT_EQ(HostRegistry::reapStaleSync(url, 0), QList<pid_t>{ stubborn2->pid() });
    EXPECT_TRUE(stubborn2->waitFor(2000));
    EXPECT_EQ(stubborn2->terminationStatus(), 128 + SIGKILL);
}

// A host a crashed run left behind takes the tools it started with it, as
// it does when Corvel stops it: a polite one and one that ignores SIGTERM.
TEST_F(HostRegistryTest, ReapStopsTheToolsOfAHostToo)
{
    for (const char *tool : { "exec sleep 301", "trap '' TERM; exec sleep 301" }) {
        TempDir folder;
        const QString pidFile = folder.file(QStringLiteral("tool.pid"));
        const QByteArray script = "(" + QByteArray(tool) + ") & echo $! > '" + QFile::encodeName(pidFile) + "'; exec sleep 30";
        auto recorded = host(script.constData());
        ASSERT_TRUE(eventually([&] { return readFile(pidFile).trimmed().toInt() > 0; }));
        const pid_t toolPid = pid_t(readFile(pidFile).trimmed().toInt());
        ASSERT_TRUE(eventually([&] { return HostRegistry::executablePath(toolPid) == QStringLiteral("/usr/bin/sleep"); }));
        HostRegistry::record(recorded->pid(), url);

        EXPECT_EQ(HostRegistry::reapStaleSync(url, 0.4), QList<pid_t>{ recorded->pid() });
        EXPECT_TRUE(recorded->waitFor(2000));
        EXPECT_TRUE(eventually([&] { return !ProcessTable::read(toolPid); }, 5)) << "the tool outlived its host: " << tool;
        ::kill(toolPid, SIGKILL);
    }
}

TEST_F(HostRegistryTest, AHostRecordedDuringTheCleanupStaysRecorded)
{
    // The stale host leaves a mark when it is asked to stop, and stays.
    const QString asked = data.file(QStringLiteral("asked-to-stop"));
    const QString ready = data.file(QStringLiteral("trap-set"));
    const QByteArray script = "exec /bin/bash -c \"trap 'touch " + QFile::encodeName(asked) + "' TERM; touch "
                              + QFile::encodeName(ready) + "; while :; do sleep 0.05; done\"";
    auto stale = host(script.constData());
    // A signal that arrives before the trap is set would simply end it.
    ASSERT_TRUE(eventually([&] { return QFile::exists(ready); }));
    HostRegistry::record(stale->pid(), url);
    auto reaping = HostRegistry::reapStale(url, 1.0);
    // A new host is launched and recorded while the cleanup waits out its grace.
    ASSERT_TRUE(eventually([&] { return QFile::exists(asked); }));
    auto fresh = host();
    HostRegistry::record(fresh->pid(), url);
    EXPECT_EQ(reaping.result(), QList<pid_t>{ stale->pid() });
    const auto left = HostRegistry::load(url);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].pid, fresh->pid());
    EXPECT_TRUE(fresh->isRunning());
}

TEST_F(HostRegistryTest, AHostWhoseExecutableWasReplacedMeanwhileIsStillItsOwn)
{
    // An installed CLI, run, then updated by putting a new file in its place.
    const QString muse = data.file(QStringLiteral("muse"));
    const QString update = data.file(QStringLiteral("muse.new"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), muse));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), update));
    ::chmod(QFile::encodeName(muse).constData(), 0755);
    const QByteArray script = "exec " + QFile::encodeName(muse) + " 30";
    auto recorded = host(script.constData());
    auto otherPath = host(script.constData());
    auto otherStart = host(script.constData());
    ASSERT_EQ(HostRegistry::executablePath(recorded->pid()), muse);
    ASSERT_EQ(::rename(QFile::encodeName(update).constData(), QFile::encodeName(muse).constData()), 0);
    ASSERT_EQ(HostRegistry::executablePath(recorded->pid()), muse + QStringLiteral(" (deleted)"));

    // The replaced file leaves pid and start time to tell; neither is waived.
    HostRegistry::save({ { recorded->pid(), *HostRegistry::startTime(recorded->pid()), muse },
                         { otherPath->pid(), *HostRegistry::startTime(otherPath->pid()), data.file(QStringLiteral("other")) },
                         { otherStart->pid(), *HostRegistry::startTime(otherStart->pid()) + 10000, muse } },
                       url);
    EXPECT_EQ(HostRegistry::reapStaleSync(url, 0.4), QList<pid_t>{ recorded->pid() });
    ASSERT_TRUE(recorded->waitFor(2000));
    EXPECT_EQ(recorded->terminationStatus(), 128 + SIGTERM);
    EXPECT_TRUE(otherPath->isRunning());
    EXPECT_TRUE(otherStart->isRunning());
    EXPECT_FALSE(QFile::exists(url));
}

TEST_F(HostRegistryTest, AHostRecordedBeforeTheClockWasSteppedIsStillItsOwn)
{
    // The launch that recorded the host read the system's boot time before
    // the clock was stepped (as it is after a wake from sleep), so the start
    // time it wrote lies whole seconds off the one read now. A start a tick
    // apart, or far apart, is another process.
    struct Case
    {
        const char *what;
        qint64 offsetMicroseconds;
        bool stopped;
    };
    const Case cases[] = {
        { "a second later", 1000000, true },
        { "three seconds earlier", -3000000, true },
        { "half a minute later", 30000000, true },
        { "a tick later", 10000, false },
        { "a second and a tick earlier", -1010000, false },
        { "an hour earlier", -3600000000LL, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto recorded = host();
        const quint64 start = *HostRegistry::startTime(recorded->pid());
        HostRegistry::save({ { recorded->pid(), quint64(qint64(start) + c.offsetMicroseconds), QStringLiteral("/usr/bin/sleep") } },
                           url);
        EXPECT_EQ(HostRegistry::reapStaleSync(url, 0.4), c.stopped ? QList<pid_t>{ recorded->pid() } : QList<pid_t>{});
        if (c.stopped) {
            ASSERT_TRUE(recorded->waitFor(2000));
            EXPECT_EQ(recorded->terminationStatus(), 128 + SIGTERM);
        } else {
            EXPECT_TRUE(recorded->isRunning());
        }
        EXPECT_FALSE(QFile::exists(url));
    }
}
