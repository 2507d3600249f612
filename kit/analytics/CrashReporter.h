#pragma once

#include <string>

namespace kit {

// The analytics and crash-report client: one configuration call at launch installs a handler
// that writes a report into the app's data folder when the process crashes.
class CrashReporter {
public:
    static void configure();
    static bool isConfigured();
    // Where reports go: <app home>/CrashReports/.
    static std::string reportsFolder();
};

}
