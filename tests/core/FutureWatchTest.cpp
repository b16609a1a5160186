#include "core/util/FutureWatch.h"
#include "core/util/SerialExecutor.h"
#include "support/TestSupport.h"

#include <QtCore/QPromise>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace corvel;

namespace {

struct Heard
{
    int finished = 0;
    int results = 0;
    int lastResult = 0;
};

void watch(const QFuture<int> &future, QObject *context, Heard &heard)
{
    whenFinished(future, context, [&heard](const QFuture<int> &) { ++heard.finished; });
    whenResult(future, context, [&heard](int value) {
        ++heard.results;
        heard.lastResult = value;
    });
}

} // namespace

// Each way a future can end, before or after it is watched: the end is
// heard once, on a later turn of the loop, and only a result reaches
// whenResult.
TEST(FutureWatch, EachEndIsHeardOnceOnALaterTurnAndOnlyAResultIsHanded)
{
    enum class End { result, error, cancel };
    for (const bool endedFirst : { true, false }) {
        for (const End end : { End::result, End::error, End::cancel }) {
            SCOPED_TRACE(std::to_string(int(end)) + (endedFirst ? " ended first" : " ended later"));
            QObject context;
            QPromise<int> promise;
            promise.start();
            const auto finish = [&] {
                if (end == End::result)
                    promise.addResult(7);
                else if (end == End::error)
                    promise.setException(std::make_exception_ptr(std::runtime_error("no")));
                else
                    promise.future().cancel();
                promise.finish();
            };
            Heard heard;
            if (endedFirst)
                finish();
            watch(promise.future(), &context, heard);
            if (!endedFirst)
                finish();
            EXPECT_EQ(heard.finished, 0) << "heard inside the call that watched or ended it";
            const int results = end == End::result ? 1 : 0;
            ASSERT_TRUE(test::spinEventsUntil([&] { return heard.finished == 1 && heard.results == results; }, 10000));
            test::spinEventsFor(20);
            EXPECT_EQ(heard.finished, 1);
            EXPECT_EQ(heard.results, results);
            if (end == End::result) {
                EXPECT_EQ(heard.lastResult, 7);
            }
        }
    }
}

TEST(FutureWatch, AContextGoneFirstHearsNothing)
{
    QPromise<int> promise;
    promise.start();
    Heard heard;
    {
        QObject context;
        watch(promise.future(), &context, heard);
    }
    promise.addResult(1);
    promise.finish();
    test::spinEventsFor(50);
    EXPECT_EQ(heard.finished, 0);
    EXPECT_EQ(heard.results, 0);
}

// Futures another thread finishes while this one starts watching them, and
// futures unwrapped from a job's own: every one is heard, once, with its
// value. Attaching a continuation to such a future at the moment it ends can
// run the continuation twice.
TEST(FutureWatch, FuturesEndingOnAnotherThreadAsTheyAreWatchedAreEachHeardOnce)
{
    constexpr int count = 2000;
    SerialExecutor executor;
    QObject context;
    std::vector<int> heard(count, 0);
    int total = 0;
    for (int i = 0; i < count; ++i) {
        whenResult(executor.submit([i] { return i; }), &context, [&heard, &total](int value) {
            ++heard[size_t(value)];
            ++total;
        });
    }
    ASSERT_TRUE(test::spinEventsUntil([&] { return total == count; }));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(heard[size_t(i)], 1) << i;

    for (int i = 0; i < count; ++i) {
        QFuture<int> unwrapped = executor.submitUnwrapped([i] { return QtFuture::makeReadyFuture(i); });
        ASSERT_EQ(unwrapped.result(), i);
    }
}
