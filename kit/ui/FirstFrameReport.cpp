/*
 * When the environment asks for it, prints one line per process as the first frame is drawn,
 * giving the backend, the monotonic time and the controllers the window shows.
 */
#include "kit/ui/FirstFrameReport.h"

#include "kit/ui/NavigationController.h"
#include "kit/ui/Window.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kit {

bool FirstFrameReport::isRequested()
{
    const char* value = std::getenv("VEXO_REPORT_FIRST_FRAME");
    // Any non-empty value other than "0" turns the report on, so "false" and "00" do too.
    return value && *value && std::strcmp(value, "0");
}

std::string FirstFrameReport::describe(const Window& window)
{
    const auto root = window.rootViewController();
    if (!root)
        return "nothing";
    std::string text = root->typeName();
    // A navigation controller adds its top controller after a slash, or "nothing" when its stack
    // is empty.
    if (const auto navigation = std::dynamic_pointer_cast<NavigationController>(root)) {
        const auto& controllers = navigation->viewControllers();
        text += "/";
        text += controllers.empty() ? "nothing" : controllers.back()->typeName();
    }
    return text;
}

void FirstFrameReport::frameDrawn(const char* backend, const Window& window, std::FILE* output)
{
    static std::atomic<bool> reported { false };
    // The environment is checked first, so without the variable the flag is never set; the atomic
    // exchange lets only the first caller, on any thread, print.
    if (!isRequested() || reported.exchange(true))
        return;
    // Read the clock first: describing the window is not part of the frame.
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds divided by 1000 give microseconds padded to six digits: 12345 s and 678901234 ns
    // print as 12345.678901.
    std::fprintf(output, "vexo: first frame %s %lld.%06ld %s\n", backend, static_cast<long long>(now.tv_sec), now.tv_nsec / 1000, describe(window).c_str());
    // The line is flushed at once, so a reader sees it even if the process stops soon after.
    std::fflush(output);
}

}
