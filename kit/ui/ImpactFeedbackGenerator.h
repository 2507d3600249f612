#pragma once

#include <cstddef>
#include <vector>

namespace kit {

// A haptic tap. Every tap is recorded, so tests can count them, and handed to the backend,
// which plays it where the machine can.
class ImpactFeedbackGenerator {
public:
    enum class Style { Light = 1, Medium = 2, Heavy = 3 };

    explicit ImpactFeedbackGenerator(Style style = Style::Medium)
        : m_style(style)
    {
    }
    void prepare() { }
    void impactOccurred();
    Style style() const { return m_style; }

    // The taps played since the last reset, in order.
    static const std::vector<Style>& recordedImpacts();
    static size_t count(Style style);
    static void resetRecordedImpacts();

private:
    Style m_style { Style::Medium };
};

}
