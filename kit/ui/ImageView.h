#pragma once

#include "kit/ui/View.h"

namespace kit {

class Image;

enum class ContentMode { ScaleToFill = 0, ScaleAspectFit = 1, ScaleAspectFill = 2, Redraw = 3, Center = 4 };

// Shows a picture, scaled by its content mode. It takes no touches unless told to.
class ImageView : public View {
public:
    ImageView();
    explicit ImageView(Rect frame);
    explicit ImageView(std::shared_ptr<Image> image);
    static std::shared_ptr<ImageView> make(Rect frame = {}) { return std::make_shared<ImageView>(frame); }
    const char* typeName() const override { return "ImageView"; }
    KeyValueResult setValueForKey(std::string_view key, const std::any& value) override;
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::Image; }

    const std::shared_ptr<Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<Image> image);
    ContentMode contentMode() const { return m_contentMode; }
    void setContentMode(ContentMode mode);
    // The rectangle the picture takes inside the bounds under the content mode.
    Rect imageRect() const;

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void drawContent(Painter& painter) const override;

private:
    std::shared_ptr<Image> m_image;
    ContentMode m_contentMode { ContentMode::ScaleToFill };
};

}
