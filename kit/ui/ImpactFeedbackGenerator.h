#pragma once

#include "kit/ui/ImpactFeedbackStyle.h"

namespace kit {

// A haptic tap, handed to the backend: the GTK backend plays it where the machine can, the
// headless backend records it so tests and scripts can count them.
class ImpactFeedbackGenerator {
public:
    using Style = ImpactFeedbackStyle;

    explicit ImpactFeedbackGenerator(Style style = Style::Medium)
        : m_style(style)
    {
    }
    void prepare() { }
    void impactOccurred();
    Style style() const { return m_style; }

private:
    Style m_style { Style::Medium };
};

}
