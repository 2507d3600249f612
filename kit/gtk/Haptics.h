#pragma once

#include <string>

namespace kit::gtk {

// Haptic taps through feedbackd (libfeedback) where the daemon runs, as on Linux phones.
// Without it every call is a quiet no-op; the kit records the taps either way.
class Haptics {
public:
    explicit Haptics(const char* applicationID);
    ~Haptics();
    Haptics(const Haptics&) = delete;
    Haptics& operator=(const Haptics&) = delete;

    // Style 1 light, 2 medium, 3 heavy.
    void impact(int style);

private:
    std::string m_applicationID;
    bool m_tried { false };
    bool m_initialized { false };
};

}
