#include "core/util/Sha256.h"
#include "support/TestSupport.h"

#include <QtCore/QCoreApplication>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace corvel;
using namespace corvel::test;

TEST(Sha256, DigestsWholeAndInPiecesAgree)
{
    struct Case
    {
        QByteArray bytes;
        const char *hex;
    };
    const QList<Case> cases = {
        { QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { QByteArray("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { QByteArray(1 << 20, 'a'), "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(Sha256::hex(c.bytes), QString::fromLatin1(c.hex));
        Sha256 pieces;
        for (qsizetype at = 0; at < c.bytes.size(); at += 4099)
            pieces.addData(c.bytes.mid(at, 4099));
        EXPECT_EQ(pieces.result().toHex(), QByteArray(c.hex));
    }
}

// A pool thread that takes a process's first digest may still be alive at
// exit, and be joined only after OpenSSL's own exit handler has run: what
// opening OpenSSL left on that thread must not be left behind for the leak
// check at exit (which, in the sanitized build, fails the process).
TEST(Sha256ExitChild, FirstDigestOnAThreadJoinedAfterExit)
{
    if (!qEnvironmentVariableIsSet("CORVEL_SHA256_EXIT_CHILD"))
        GTEST_SKIP() << "runs as the child of Sha256.AFirstDigestOnAThreadJoinedAfterExitLeavesNothingBehind";
    struct LateThread
    {
        std::mutex lock;
        std::condition_variable changed;
        bool digested = false;
        bool leave = false;
        std::thread thread;
        ~LateThread()
        {
            {
                std::lock_guard hold(lock);
                leave = true;
            }
            changed.notify_all();
            thread.join();
        }
    };
    // Made before OpenSSL registers its exit handler, so ended after it.
    static LateThread late;
    late.thread = std::thread([] {
        const QString digest = Sha256::hex("abc");
        std::unique_lock hold(late.lock);
        std::fprintf(stderr, "digest %s\n", qPrintable(digest));
        late.digested = true;
        late.changed.notify_all();
        late.changed.wait(hold, [] { return late.leave; });
    });
    std::unique_lock hold(late.lock);
    late.changed.wait(hold, [] { return late.digested; });
    hold.unlock();
    std::exit(0);
}

TEST(Sha256, AFirstDigestOnAThreadJoinedAfterExitLeavesNothingBehind)
{
    const auto result = run({ QCoreApplication::applicationFilePath(),
                              QStringLiteral("--gtest_filter=Sha256ExitChild.FirstDigestOnAThreadJoinedAfterExit") },
                            {}, { { QStringLiteral("CORVEL_SHA256_EXIT_CHILD"), QStringLiteral("1") } });
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains("digest ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"))
            << result.err.toStdString();
    EXPECT_FALSE(result.err.contains("LeakSanitizer")) << result.err.toStdString();
}
