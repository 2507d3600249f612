/*
 * Tests CompletionHandler as a move-only wrapper that must be called exactly once. The tests show
 * that calling or moving a handler empties it, that the captured state is freed when the handler
 * is called or dropped, and that empty handlers carry no obligation. They also pass a handler
 * through the main queue and confirm that a second call, destroying a handler that was never
 * called, or assigning over one that was never called each end the program.
 */
#include "kit/foundation/CompletionHandler.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

using namespace kit;

// Copying is ruled out at compile time, so only one owner can ever make the call; moving is
// required not to throw.
static_assert(!std::is_copy_constructible_v<CompletionHandler<void(int)>>);
static_assert(!std::is_copy_assignable_v<CompletionHandler<void(int)>>);
static_assert(std::is_nothrow_move_constructible_v<CompletionHandler<void(int)>>);

TEST(CompletionHandler, calledOnceGetsTheArgumentsAndEmptiesItself)
{
    std::string seen;
    CompletionHandler<void(std::string, int)> completion = [&](std::string text, int number) { seen = text + std::to_string(number); };
    EXPECT_TRUE(completion);
    completion("a", 1);
    EXPECT_EQ(seen, "a1");
    EXPECT_FALSE(completion);
}

TEST(CompletionHandler, movingHandsOverTheCallAndLeavesTheSourceEmpty)
{
    int calls = 0;
    CompletionHandler<void()> first = [&] { ++calls; };
    CompletionHandler<void()> second = std::move(first);
    EXPECT_FALSE(first);
    CompletionHandler<void()> third;
    third = std::move(second);
    EXPECT_FALSE(second);
    third();
    EXPECT_EQ(calls, 1);
}

TEST(CompletionHandler, holdsMoveOnlyStateAndReleasesItWhenCalledOrDropped)
{
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    int seen = 0;
    // The unique_ptr capture makes this lambda move-only, which std::function cannot hold. The
    // expired weak pointer shows that the call itself frees the captured state, before the handler
    // is destroyed.
    CompletionHandler<void()> called = [&seen, state = std::make_unique<std::shared_ptr<int>>(std::move(owned))] { seen = **state; };
    called();
    EXPECT_EQ(seen, 7);
    EXPECT_TRUE(watch.expired());

    auto kept = std::make_shared<int>(8);
    watch = kept;
    CompletionHandler<void()> dropped = [kept = std::move(kept), &seen] { seen = *kept; };
    // drop() empties the handler and frees its captures without calling it, so seen keeps the 7
    // from the earlier call.
    dropped.drop();
    EXPECT_FALSE(dropped);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(seen, 7);
}

TEST(CompletionHandler, emptyHandlersNeedNoCall)
{
    CompletionHandler<void(bool)> none;
    CompletionHandler<void(bool)> fromNull = nullptr;
    // An empty std::function converts to an empty handler, so destroying it does not trip the
    // !m_function check.
    CompletionHandler<void(bool)> fromEmptyFunction = std::function<void(bool)>();
    EXPECT_FALSE(none);
    EXPECT_FALSE(fromNull);
    EXPECT_FALSE(fromEmptyFunction);
}

TEST(CompletionHandler, travelsThroughTheMainQueue)
{
    // Resetting and then adopting makes this thread the main thread, so runUntilIdle here runs the
    // posted block. The block is mutable because calling the handler changes it.
    RunLoop::main().resetForTesting();
    RunLoop::main().adoptCurrentThread();
    bool result = false;
    CompletionHandler<void(bool)> completion = [&](bool value) { result = value; };
    DispatchQueue::main().async([completion = std::move(completion)]() mutable { completion(true); });
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(result);
}

TEST(CompletionHandlerDeathTest, misuseStopsTheProgramWhereItHappens)
{
    if (!ASSERT_ENABLED)
        GTEST_SKIP() << "ASSERT is off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Covers three misuses in turn: a second call, destruction without a call, and assignment over
    // a handler that was never called.
    EXPECT_DEATH(
        {
            CompletionHandler<void()> completion = [] { };
            completion();
            completion();
        },
        "ASSERTION FAILED");
    EXPECT_DEATH(
        {
            CompletionHandler<void()> completion = [] { };
        },
        "ASSERTION FAILED: !m_function");
    EXPECT_DEATH(
        {
            CompletionHandler<void()> completion = [] { };
            completion = CompletionHandler<void()>([] { });
        },
        "ASSERTION FAILED: !m_function");
}
