/*
 * Implements a control that shows an optional title label and image view side by side, centred
 * within the content insets. Each content setter stores its value, passes it to the matching child
 * view and marks layout and intrinsic size stale. The inset setters only request layout, and only
 * when the value changes. The child views are created in the constructor but are added as subviews
 * only by the first layoutSubviews, which also refreshes colours through updateAppearance. The
 * key-value setter maps named keys onto these setters, and a tap can open the attached menu
 * instead of sending the button's actions.
 */
#include "kit/ui/Button.h"

#include "kit/graphics/Image.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/KeyValue.h"
#include "kit/ui/Label.h"
#include "kit/ui/Menu.h"

#include <algorithm>

namespace kit {

namespace {

// How much of its colour a disabled button's title and picture keep.
constexpr double disabledAlpha = 0.35;

}

Button::Button(Type type)
    : Button(Rect {}, type)
{
}

Button::Button(Rect frame, Type type)
    : Control(frame)
    , m_type(type)
    , m_titleLabel(std::make_shared<Label>())
    , m_imageView(std::make_shared<ImageView>())
{
    m_titleLabel->setFont(Font::systemFont(15));
    m_titleLabel->setTextAlignment(TextAlignment::Center);
    // Aspect-fit keeps the picture's proportions inside whatever frame layoutSubviews assigns,
    // including the shrunken or inset frames.
    m_imageView->setContentMode(ContentMode::ScaleAspectFit);
}

std::optional<std::string> Button::displayedText() const
{
    // Reports the stored title rather than the label's text, so it is empty when no title was ever
    // set.
    return m_title;
}

void Button::setTitle(std::optional<std::string> title)
{
    m_title = std::move(title);
    // The label gets the new text at once, so later measuring in layoutSubviews and sizeThatFits
    // sees it.
    m_titleLabel->setText(m_title);
    setNeedsLayout();
    // sizeThatFits adds the title's width, so a new title changes the intrinsic size.
    invalidateIntrinsicContentSize();
    notifyChange(ViewChange::Content);
}

void Button::setImage(std::shared_ptr<Image> image)
{
    m_image = std::move(image);
    m_imageView->setImage(m_image);
    setNeedsLayout();
    invalidateIntrinsicContentSize();
    notifyChange(ViewChange::Content);
}

void Button::setTitleColor(std::optional<Color> color)
{
    // Colour does not affect size, so only the colours are refreshed and no layout is requested.
    m_titleColor = color;
    updateAppearance();
}

void Button::setContentEdgeInsets(EdgeInsets insets)
{
    // An unchanged value returns early, so repeated identical calls cause no relayout.
    if (m_contentEdgeInsets == insets)
        return;
    m_contentEdgeInsets = insets;
    setNeedsLayout();
}

void Button::setImageEdgeInsets(EdgeInsets insets)
{
    if (m_imageEdgeInsets == insets)
        return;
    m_imageEdgeInsets = insets;
    setNeedsLayout();
}

void Button::setTitleEdgeInsets(EdgeInsets insets)
{
    if (m_titleEdgeInsets == insets)
        return;
    m_titleEdgeInsets = insets;
    setNeedsLayout();
}

void Button::setEnabled(bool enabled)
{
    // The base class stores the flag and notifies observers; the button then recolours, because a
    // disabled button dims both title and picture.
    Control::setEnabled(enabled);
    updateAppearance();
}

void Button::updateAppearance()
{
    // An explicit title colour wins; otherwise a System button uses the tint colour and a Custom
    // button uses white. When disabled, the alpha is multiplied by 0.35, so an opaque colour ends
    // at alpha 0.35.
    Color color = m_titleColor.value_or(m_type == Type::System ? tintColor() : Color::whiteColor());
    if (!isEnabled())
        color = color.withAlphaComponent(color.alpha * disabledAlpha);
    m_titleLabel->setTextColor(color);
    // The picture dims with the title, so a picture-only button shows it cannot be used.
    const double imageAlpha = isEnabled() ? 1 : disabledAlpha;
    // The alpha is written only when it differs, avoiding a redundant update on every layout pass.
    if (m_imageView->alpha() != imageAlpha)
        m_imageView->setAlpha(imageAlpha);
}

void Button::layoutSubviews()
{
    // The flag ensures the child views are added once, even though layout runs many times.
    if (!m_subviewsAdded) {
        m_subviewsAdded = true;
        addSubview(m_imageView);
        addSubview(m_titleLabel);
    }
    updateAppearance();
    // The content rectangle is the bounds minus the content insets. Insets wider than the bounds
    // give it a negative size.
    const Rect content { m_contentEdgeInsets.left, m_contentEdgeInsets.top,
        bounds().width() - m_contentEdgeInsets.left - m_contentEdgeInsets.right,
        bounds().height() - m_contentEdgeInsets.top - m_contentEdgeInsets.bottom };
    // An empty image or an empty string counts as absent: that part is hidden and takes no width.
    const bool hasImage = m_image && !m_image->isEmpty();
    const bool hasTitle = m_title && !m_title->empty();
    Size imageSize = hasImage ? m_image->size() : Size {};
    // A picture taller than the content is scaled down, keeping its aspect ratio; a shorter one is
    // never enlarged. Example: a 40×20 image in content 10 high uses scale 0.5 and becomes 20×10.
    if (imageSize.height > content.height() && imageSize.height > 0) {
        const double scale = content.height() / imageSize.height;
        imageSize = { imageSize.width * scale, imageSize.height * scale };
    }
    // The title is measured against the width left beside the image. The next step clamps the
    // result, in case the label reports more than it was offered.
    Size titleSize = hasTitle ? m_titleLabel->sizeThatFits({ std::max(0.0, content.width() - imageSize.width), 0 }) : Size {};
    titleSize.width = std::min(titleSize.width, std::max(0.0, content.width() - imageSize.width));
    // Image and title side by side, centred together. Non-zero image insets instead give the
    // image the content rectangle inset by them, and title insets move the title.
    const double totalWidth = imageSize.width + titleSize.width;
    // Centres the image and title as one block. Example: content x 0 and width 100, a 20-wide
    // image and a 40-wide title give startX 20. The image sits at 20 and the title at 40.
    const double startX = content.x() + (content.width() - totalWidth) / 2;
    Rect imageFrame { startX, content.y() + (content.height() - imageSize.height) / 2, imageSize.width, imageSize.height };
    // With image insets set, the picture is fitted into the inset region instead. It is only
    // shrunk (scale at most 1) and centred there. The title is still placed after imageSize.width
    // from startX.
    if (!(m_imageEdgeInsets == EdgeInsets {}) && hasImage) {
        const Rect region { content.x() + m_imageEdgeInsets.left, content.y() + m_imageEdgeInsets.top,
            std::max(0.0, content.width() - m_imageEdgeInsets.left - m_imageEdgeInsets.right),
            std::max(0.0, content.height() - m_imageEdgeInsets.top - m_imageEdgeInsets.bottom) };
        const Size natural = m_image->size();
        // A picture with a zero side gets scale 0 and therefore a zero-sized frame.
        const double scale = natural.width > 0 && natural.height > 0 ? std::min({ 1.0, region.width() / natural.width, region.height() / natural.height }) : 0;
        const Size fitted { natural.width * scale, natural.height * scale };
        imageFrame = { region.x() + (region.width() - fitted.width) / 2, region.y() + (region.height() - fitted.height) / 2, fitted.width, fitted.height };
    }
    m_imageView->setHidden(!hasImage);
    m_imageView->setFrame(imageFrame);
    m_titleLabel->setHidden(!hasTitle);
    // Title insets shift the label rather than shrinking it: left minus right horizontally, top
    // minus bottom vertically. Example: left 4, right 0 moves it 4 points right.
    m_titleLabel->setFrame({ startX + imageSize.width + m_titleEdgeInsets.left - m_titleEdgeInsets.right,
        content.y() + (content.height() - titleSize.height) / 2 + m_titleEdgeInsets.top - m_titleEdgeInsets.bottom,
        titleSize.width, titleSize.height });
}

// The proposed size is ignored. The picture counts at its natural size and the title is measured
// unconstrained. Only presence is checked, so an empty title string is still measured here, unlike
// in layout.
Size Button::sizeThatFits(Size) const
{
    const Size image = m_image ? m_image->size() : Size {};
    const Size title = m_title ? m_titleLabel->sizeThatFits({ 0, 0 }) : Size {};
    return { image.width + title.width + m_contentEdgeInsets.left + m_contentEdgeInsets.right,
        std::max(image.height, title.height) + m_contentEdgeInsets.top + m_contentEdgeInsets.bottom };
}

Size Button::intrinsicContentSize() const
{
    // The intrinsic size is the same unconstrained measurement that sizeThatFits returns.
    return sizeThatFits({});
}

// Each key converts the value with its helper, and setKeyValue applies it through the setter.
// Unrecognised keys fall through to Control. "font" goes straight to the label without
// invalidating the intrinsic size.
KeyValueResult Button::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "title")
        return setKeyValue(stringKeyValue(value), [&](std::string title) { setTitle(std::move(title)); });
    if (key == "image")
        return setKeyValue(imageKeyValue(value), [&](std::shared_ptr<Image> image) { setImage(std::move(image)); });
    if (key == "titleColor")
        return setKeyValue(optionalColorKeyValue(value), [&](auto color) { setTitleColor(color); });
    if (key == "font")
        return setKeyValue(fontKeyValue(value), [&](Font font) { titleLabel()->setFont(std::move(font)); });
    if (key == "contentEdgeInsets")
        return setKeyValue(insetsKeyValue(value), [&](EdgeInsets insets) { setContentEdgeInsets(insets); });
    if (key == "imageEdgeInsets")
        return setKeyValue(insetsKeyValue(value), [&](EdgeInsets insets) { setImageEdgeInsets(insets); });
    if (key == "titleEdgeInsets")
        return setKeyValue(insetsKeyValue(value), [&](EdgeInsets insets) { setTitleEdgeInsets(insets); });
    return Control::setValueForKey(key, value);
}

// The menu opens only when a menu is set and the flag is on. Returning true makes Control skip the
// tap's actions. The button is passed as the anchor through shared_from_this, so the button must
// be owned by a shared_ptr.
bool Button::performPrimaryAction()
{
    if (!m_menu || !m_showsMenuAsPrimaryAction)
        return false;
    m_menu->present(std::static_pointer_cast<View>(shared_from_this()));
    return true;
}

}
