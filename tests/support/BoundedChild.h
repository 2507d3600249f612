#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace vexo::test {

struct ChildOutcome {
    // The child returned from `work` (it was not killed, nor did it run out of memory and abort).
    bool finished { false };
    int value { 0 };
    // How far the child's resident high-water mark (VmHWM) rose while `work` ran.
    double peakMiB { 0 };
};

// Runs `work` in a forked child and reports how it ended and how much memory it took. The
// child's address space is capped at `limitMiB` above what it had when it started, so a runaway
// allocation fails there instead of exhausting the machine (not under AddressSanitizer, whose
// shadow reservations do not fit an address-space cap: there only the high-water mark tells).
// Use it from a test without other threads running picture work; a hang is left to the test
// runner's timeout.
ChildOutcome runBounded(size_t limitMiB, const std::function<int()>& work);

}
