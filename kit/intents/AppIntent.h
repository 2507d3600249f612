#pragma once

#include <string>

namespace kit {

// What perform() reports: nothing, no value and no dialog.
struct IntentResult {
    static IntentResult result() { return {}; }
};

// An action the app offers to the system, to run from outside the app (the desktop's
// actions, `vexo --intent NAME`, D-Bus).
class AppIntent {
public:
    virtual ~AppIntent() = default;
    virtual std::string title() const = 0;
    // Whether the app's window comes forward before the intent runs.
    virtual bool openAppWhenRun() const { return false; }
    // Runs on the main thread.
    virtual IntentResult perform() = 0;
};

}
