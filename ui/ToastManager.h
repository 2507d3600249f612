#pragma once

#include "ui/ToastPosition.h"
#include "ui/ToastStyle.h"

namespace vexo {

// The settings every toast reads. There is one instance, made on first use from any thread
// and kept for the life of the process; after that it is read on the main thread only.
class ToastManager final {
public:
    static ToastManager& shared();

    ToastManager(const ToastManager&) = delete;
    ToastManager& operator=(const ToastManager&) = delete;

    // Passed by the callers with each request; the fade duration, the padding to the safe
    // area and the whole activity bubble are taken from here.
    ToastStyle style {};
    bool isTapToDismissEnabled { true };
    bool isQueueEnabled { false };
    // Seconds on screen after the fade-in, passed by the callers with each request.
    double duration { 3.0 };
    ToastPosition position { ToastPosition::bottom };

private:
    ToastManager() = default;
};

}
