#pragma once

#include "kit/ui/View.h"

namespace kit {

// A thin bar that fills from the leading edge with the progress, 0 to 1.
// Nib keys: "progress", "progressTintColor", "trackTintColor".
class ProgressView : public View {
public:
    ProgressView();
    explicit ProgressView(Rect frame);
    const char* typeName() const override { return "ProgressView"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;

    float progress() const { return m_progress; }
    // Clamped to 0...1.
    void setProgress(float progress, bool animated = false);
    std::optional<Color> progressTintColor;
    std::optional<Color> trackTintColor;

    std::optional<double> accessibilityProgress() const override { return m_progress; }
    Size intrinsicContentSize() const override { return { noIntrinsicMetric, 4 }; }
    void drawContent(Painter& painter) const override;

private:
    float m_progress { 0 };
};

}
