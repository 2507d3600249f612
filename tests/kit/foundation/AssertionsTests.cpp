/*
 * Death tests for RELEASE_ASSERT, ASSERT and the main-thread rule, matching the text each failure
 * prints. The "threadsafe" style runs each death check in a freshly started copy of the test
 * binary.
 */
#include "kit/foundation/Assertions.h"

#include "kit/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <thread>

TEST(AssertionsDeathTest, failedCheckNamesTheExpressionAndWhereItFailed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int answer = 41;
    // The pattern requires the file, a line number and the failed expression, followed by a frame
    // naming TestBody.
    EXPECT_DEATH(RELEASE_ASSERT(answer == 42), "AssertionsTests\\.cpp:[0-9]+: ASSERTION FAILED: answer == 42\n.*in .*TestBody");
    RELEASE_ASSERT(answer == 41);
}

TEST(AssertionsDeathTest, assertChecksOnlyWhenEnabled)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int evaluated = 0;
    // The increment shows whether ASSERT evaluates its expression at all: 1 when enabled, 0 when
    // disabled.
    ASSERT(++evaluated);
    EXPECT_EQ(evaluated, ASSERT_ENABLED ? 1 : 0);
    if (ASSERT_ENABLED) {
        EXPECT_DEATH(ASSERT(evaluated == 0), "ASSERTION FAILED: evaluated == 0");
    }
}

TEST(AssertionsDeathTest, mainThreadRuleStopsWorkOnAnotherThread)
{
    if (!ASSERT_ENABLED)
        GTEST_SKIP() << "ASSERT is off in this build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kit::RunLoop::main().adoptCurrentThread();
    EXPECT_TRUE(kit::isMainThread());
    // Once this thread is adopted as main, running the main loop from any other thread fails the
    // isMainThread() check.
    EXPECT_DEATH(std::thread([] { kit::RunLoop::main().runUntilIdle(); }).join(), "ASSERTION FAILED: isMainThread\\(\\)");
}
