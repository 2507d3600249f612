/*
 * Tests what FirstFrameReport writes about a window. describe names the root controller's type,
 * "nothing" when there is none, or the navigation controller's type and its top controller joined
 * by a slash. frameDrawn writes to the stream it is given, and here it writes only when
 * VEXO_REPORT_FIRST_FRAME is set to something other than empty or "0". The helpers read the
 * monotonic clock so the printed time can be bracketed, and read back everything written to a
 * temporary file.
 */
#include "kit/ui/FirstFrameReport.h"

#include "kit/ui/NavigationController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace kit;

namespace {

// Seconds on CLOCK_MONOTONIC as a double, so a reading taken before a call and one taken after can
// bound the time the report prints.
double monotonicNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 12 seconds and 500000000 nanoseconds give 12.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A controller whose type name is "Top", so describe's output shows which controller it named.
class Top final : public ViewController {
public:
    const char* typeName() const override { return "Top"; }
};

// Flushes first so buffered writes reach the file, and rewinds so reading starts at byte 0.
// Reading leaves the position at the end of the file.
std::string written(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text.push_back(static_cast<char>(c));
    return text;
}

}

TEST(FirstFrameReport, namesTheRootAndTheTopOfANavigationStack)
{
    vexo::test::MainLoop loop;
    Window window(Rect { 0, 0, 390, 844 });
    EXPECT_EQ(FirstFrameReport::describe(window), "nothing");
    window.setRootViewController(std::make_shared<Top>());
    EXPECT_EQ(FirstFrameReport::describe(window), "Top");
    // The navigation controller's bottom controller is a plain ViewController, and Top is pushed
    // over it. Only the top of the stack is named after the navigation type.
    auto navigation = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    navigation->pushViewController(std::make_shared<Top>(), false);
    window.setRootViewController(navigation);
    EXPECT_EQ(FirstFrameReport::describe(window), "NavigationController/Top");
}

// Only with the variable set, and only once per process: the line carries the clock's reading
// at the call, which a benchmark compares with its own reading at the start.
TEST(FirstFrameReport, writesOneLineWithTheMonotonicClockOnlyWhenAsked)
{
    vexo::test::MainLoop loop;
    Window window(Rect { 0, 0, 390, 844 });
    window.setRootViewController(std::make_shared<NavigationController>(std::make_shared<Top>()));
    std::FILE* output = std::tmpfile();
    ASSERT_TRUE(output);

    // An empty value and "0" both count as not requested, so frameDrawn must write nothing for
    // either.
    for (const char* value : { "", "0" }) {
        ::setenv("VEXO_REPORT_FIRST_FRAME", value, 1);
        EXPECT_FALSE(FirstFrameReport::isRequested()) << value;
        FirstFrameReport::frameDrawn("headless", window, output);
    }
    ::unsetenv("VEXO_REPORT_FIRST_FRAME");
    FirstFrameReport::frameDrawn("headless", window, output);
    EXPECT_EQ(written(output), "");

    ::setenv("VEXO_REPORT_FIRST_FRAME", "1", 1);
    // The pair of readings brackets the first reporting call, so the time it prints must fall
    // between them.
    const double before = monotonicNow();
    FirstFrameReport::frameDrawn("gtk", window, output);
    const double after = monotonicNow();
    // A second call while the variable is still set must add nothing, which the consumed count
    // below checks.
    FirstFrameReport::frameDrawn("gtk", window, output);
    ::unsetenv("VEXO_REPORT_FIRST_FRAME");

    const auto text = written(output);
    std::fclose(output);
    // Each buffer is one byte longer than its %15s or %63s width, to leave room for the
    // terminator.
    char backend[16] {};
    char showing[64] {};
    double at = 0;
    int consumed = 0;
    // %n stores how many characters the pattern consumed, including the trailing newline, and is
    // not counted in the return value. A return of 3 means all three fields were parsed.
    ASSERT_EQ(std::sscanf(text.c_str(), "vexo: first frame %15s %lf %63s\n%n", backend, &at, showing, &consumed), 3) << text;
    EXPECT_EQ(static_cast<size_t>(consumed), text.size()) << "one line only: " << text;
    EXPECT_STREQ(backend, "gtk");
    EXPECT_STREQ(showing, "NavigationController/Top");
    // Printed to the microsecond.
    EXPECT_GE(at, before - 1e-6);
    // The 1e-6 slack covers rounding to microseconds.
    EXPECT_LE(at, after + 1e-6);
}
