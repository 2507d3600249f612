#pragma once

#include "kit/ui/ImpactFeedbackStyle.h"

#include <string>

namespace kit::gtk {

// Haptic taps through feedbackd (libfeedback) where the daemon runs, as on Linux phones.
// Without it every call is a quiet no-op.
class Haptics {
public:
    explicit Haptics(const char* applicationID);
    ~Haptics();
    Haptics(const Haptics&) = delete;
    Haptics& operator=(const Haptics&) = delete;

    void impact(ImpactFeedbackStyle style);

private:
    std::string m_applicationID;
    bool m_tried { false };
    bool m_initialized { false };
};

}
