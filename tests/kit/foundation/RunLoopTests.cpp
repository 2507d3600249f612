/*
 * Drives the main run loop on a virtual clock, so delayed work and timers fire as the clock is
 * advanced rather than after real sleeps. It checks turn-by-turn ordering of posted work, deadline
 * order of delayed work, and timers that fire and release their captures. It also checks that a
 * serial queue runs off the main thread in order, while its post back to the main queue wakes the
 * loop.
 */
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace kit;

namespace {

class RunLoopTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test binds the main loop to its own thread and gives it a new VirtualClock, so
        // times from one test do not carry into the next.
        loop().adoptCurrentThread();
        clock = std::make_shared<VirtualClock>();
        loop().setClock(clock);
    }
    static RunLoop& loop() { return RunLoop::main(); }

    std::shared_ptr<VirtualClock> clock;
};

}

TEST_F(RunLoopTest, asyncRunsOnALaterTurnInPostingOrder)
{
    std::string trace;
    DispatchQueue::main().async([&] {
        trace += "a";
        DispatchQueue::main().async([&] { trace += "c"; });
        // A zero delay still waits for a later turn, so "d" follows "c", which was posted first; a
        // turn runs only work queued before it began.
        DispatchQueue::main().asyncAfter(DispatchTime::now(), [&] { trace += "d"; });
        trace += "b";
    });
    EXPECT_EQ(trace, "");
    EXPECT_TRUE(loop().runOneTurn());
    EXPECT_EQ(trace, "ab");
    loop().runOneTurn();
    EXPECT_EQ(trace, "abcd");
}

TEST_F(RunLoopTest, virtualTimeFiresDelayedWorkInDeadlineOrderWithoutSleeping)
{
    std::string trace;
    const double start = loop().now();
    DispatchQueue::main().asyncAfter(DispatchTime::now() + 0.3, [&] { trace += "3"; });
    DispatchQueue::main().asyncAfter(DispatchTime::now() + 0.1, [&] { trace += "1"; });
    DispatchQueue::main().asyncAfter(DispatchTime::now() + 0.1, [&] { trace += "2"; });
    loop().runFor(0.05);
    EXPECT_EQ(trace, "");
    loop().runFor(0.1);
    EXPECT_EQ(trace, "12");
    loop().runFor(1);
    EXPECT_EQ(trace, "123");
    // 0.05 + 0.1 + 1 = 1.15 s, so runFor advances the clock by the full span even when nothing is
    // due at its end.
    EXPECT_NEAR(loop().now() - start, 1.15, 1e-9);
}

TEST_F(RunLoopTest, timersFireOnceAndReleaseWhatTheyHoldWhenInvalidated)
{
    int fired = 0;
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    // After owned.reset() the lambda's capture is the last reference, so watch expiring shows the
    // timer dropped its callback once it fired and became invalid.
    auto timer = Timer::create(3.0, [&, owned](Timer& t) { ++fired; EXPECT_EQ(std::any_cast<int>(t.userInfo()), 42); }, 42);
    owned.reset();
    loop().addTimer(timer, RunLoopMode::Common);
    loop().runFor(2.9);
    EXPECT_EQ(fired, 0);
    loop().runFor(0.2);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    EXPECT_TRUE(watch.expired());
    loop().runFor(10);
    EXPECT_EQ(fired, 1);

    auto cancelled = Timer::scheduled(1.0, false, [&](Timer&) { ++fired; });
    cancelled->invalidate();
    loop().runFor(2);
    EXPECT_EQ(fired, 1);

    int ticks = 0;
    // Ticks come at 1, 2 and 3 s of the 10 s run; invalidating inside the third callback stops any
    // more repeats.
    auto repeating = Timer::scheduled(1.0, true, [&](Timer& t) { if (++ticks == 3) t.invalidate(); });
    loop().runFor(10);
    EXPECT_EQ(ticks, 3);
}

TEST_F(RunLoopTest, postsFromOtherThreadsWakeTheLoopAndSerialQueuesKeepOrder)
{
    auto queue = DispatchQueue::makeSerial("test.serial");
    std::string trace;
    std::atomic<bool> onQueue { true };
    for (int i = 0; i < 5; ++i)
        queue->async([&, i] {
            onQueue = onQueue && queue->isCurrent() && !RunLoop::isMainThread();
            trace += std::to_string(i);
        });
    bool delivered = false;
    // delivered is set only on the main thread, so runUntil returning true means the serial queue
    // reached its last job and that job's post woke the main loop.
    queue->async([&] { DispatchQueue::main().async([&] { delivered = RunLoop::isMainThread(); }); });
    EXPECT_TRUE(loop().runUntil([&] { return delivered; }, 5));
    EXPECT_EQ(trace, "01234");
    EXPECT_TRUE(onQueue);
}
