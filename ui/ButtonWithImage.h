#pragma once

#include "kit/ui/Button.h"

namespace vexo {

// A button whose image keeps to the strip 15 to 60 points from its left edge, with the
// title moved 15 points to the left, whatever the button's width.
class ButtonWithImage : public kit::Button {
public:
    using kit::Button::Button;
    const char* typeName() const override { return "ButtonWithImage"; }

    void layoutSubviews() override;
};

}
