/*
 * Keeps the picture an image view shows and works out where it lands inside the bounds under each
 * content mode. The picture and content-mode setters report a content change. The picture setter
 * also invalidates the intrinsic size, because that size is the picture's own. setValueForKey
 * reads the storyboard keys "image" and "contentMode" through the KeyValue readers and passes
 * every other key to View.
 */
#include "kit/ui/ImageView.h"

#include "kit/graphics/Image.h"
#include "kit/ui/KeyValue.h"

#include <algorithm>

namespace kit {

ImageView::ImageView()
    : ImageView(Rect {})
{
}

ImageView::ImageView(Rect frame)
    : View(frame)
{
    // An image view ignores touches by default, so they reach the views behind it.
    setUserInteractionEnabled(false);
}

ImageView::ImageView(std::shared_ptr<Image> image)
    : ImageView(Rect {})
{
    // Like the platform, a view made for a picture takes the picture's size.
    if (image)
        setFrame({ 0, 0, image->size().width, image->size().height });
    // The picture is assigned directly rather than through setImage, so constructing the view
    // raises no content change.
    m_image = std::move(image);
}

void ImageView::setImage(std::shared_ptr<Image> image)
{
    m_image = std::move(image);
    invalidateIntrinsicContentSize();
    notifyChange(ViewChange::Content);
}

void ImageView::setContentMode(ContentMode mode)
{
    m_contentMode = mode;
    notifyChange(ViewChange::Content);
}

Rect ImageView::imageRect() const
{
    const Rect area = bounds();
    // With no picture, or an empty one, the picture simply takes the whole bounds.
    if (!m_image || m_image->isEmpty())
        return area;
    const Size size = m_image->size();
    if (size.width <= 0 || size.height <= 0)
        return area;
    switch (m_contentMode) {
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        // Example with bounds 200×100 and a 400×400 picture: sx is 0.5 and sy is 0.25. Fit takes
        // 0.25, giving a 100×100 rect offset 50 to the right. Fill takes 0.5, giving 200×200
        // offset 50 upward, so the picture overflows the top and bottom.
        const double sx = area.width() / size.width, sy = area.height() / size.height;
        const double s = m_contentMode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const double w = size.width * s, h = size.height * s;
        return { area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h };
    }
    case ContentMode::Center:
        // Center keeps the picture's natural size; a picture larger than the bounds gets negative
        // offsets and overflows on both sides.
        return { area.x() + (area.width() - size.width) / 2, area.y() + (area.height() - size.height) / 2, size.width, size.height };
    // ScaleToFill and Redraw stretch the picture over the whole bounds.
    default:
        return area;
    }
}

Size ImageView::intrinsicContentSize() const
{
    if (!m_image)
        return { noIntrinsicMetric, noIntrinsicMetric };
    return m_image->size();
}

Size ImageView::sizeThatFits(Size) const
{
    // The offered size is ignored: the fit is the picture's size, or zero with no picture.
    return m_image ? m_image->size() : Size {};
}

KeyValueResult ImageView::setValueForKey(std::string_view key, const std::any& value)
{
    if (key == "image")
        return setKeyValue(imageKeyValue(value), [&](std::shared_ptr<Image> image) { setImage(std::move(image)); });
    if (key == "contentMode") {
        // The names are the ones a storyboard writes; enumKeyValue also accepts a ContentMode held
        // directly.
        const auto mode = enumKeyValue<ContentMode>(value, {
            { "scaleToFill", ContentMode::ScaleToFill },
            { "scaleAspectFit", ContentMode::ScaleAspectFit },
            { "scaleAspectFill", ContentMode::ScaleAspectFill },
            { "redraw", ContentMode::Redraw },
            { "center", ContentMode::Center },
        });
        return setKeyValue(mode, [&](ContentMode mode) { setContentMode(mode); });
    }
    return View::setValueForKey(key, value);
}

}
