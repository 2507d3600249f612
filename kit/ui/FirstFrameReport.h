#pragma once

#include <cstdio>
#include <string>

namespace kit {

class Window;

// For start-up benchmarks: with VEXO_REPORT_FIRST_FRAME set (to anything but empty or "0"),
// the backend in use says once per process when the first frame of a window has been drawn,
// with one line on standard error:
//
//     vexo: first frame gtk 12345.678901 NavigationController/ViewController
//
// the backend, the monotonic clock's reading in seconds (one clock for every process of the
// machine, so whoever started the process can take its own reading from this one), and what
// the window shows: its root view controller and, for a navigation controller, the top one.
// Without the variable nothing is measured or printed and nothing else changes.
class FirstFrameReport {
public:
    static bool isRequested();
    // Writes the line the first time it is called in the process when a report is requested.
    static void frameDrawn(const char* backend, const Window& window, std::FILE* output = stderr);
    // What `window` shows, as the line names it.
    static std::string describe(const Window& window);
};

}
