/*
 * Implements a full-screen crop editor. The crop rectangle is kept in the original image's points,
 * while a downscaled copy is what appears on screen. Layout places the bottom toolbar, the ratio
 * bar and the aspect-fit picture, and records the picture's shown rectangle; every mapping between
 * screen and image points derives from it. An overlay view draws the frame and forwards drags to
 * the controller. Each drag is recomputed from the rectangle at touch start plus the scaled finger
 * offset. Every new rectangle passes through constrained before it is stored, and Done hands the
 * cropped image to the delegate.
 */
#include "kit/ui/CropViewController.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/RunLoop.h"
#include "kit/graphics/Font.h"
#include "kit/graphics/Image.h"
#include "kit/graphics/Painter.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

constexpr double toolbarHeight = 50;
constexpr double ratioBarHeight = 44;
constexpr double contentMargin = 24;
constexpr double cornerLength = 20;
constexpr double cornerThickness = 3;

Color selectedRatioColor()
{
    return Color::rgb(1, 204 / 255.0, 0);
}

// The crop frame over the picture: the dimmed outside, the border, thirds and corner marks,
// and the drags that move and resize it. It covers the controller's view, with the same
// coordinates, but takes only touches near the frame.
class CropFrameView final : public View {
public:
    // The controller is held weakly; every method gives up quietly once the controller is gone.
    explicit CropFrameView(std::weak_ptr<CropViewController> controller)
        : m_controller(std::move(controller))
    {
        setAccessibilityIdentifier("crop.frame");
        setAccessibilityLabel("Crop frame");
    }
    const char* typeName() const override { return "CropFrameView"; }

    // Only touches within half a handle of the frame's edges or inside it are taken by this view.
    bool pointInside(Point point) const override
    {
        auto controller = m_controller.lock();
        if (!controller)
            return false;
        const double reach = CropViewController::handleSide / 2;
        return controller->cropFrameInView().insetBy(-reach, -reach).contains(point);
    }

    // Points are converted from window coordinates; this view shares the controller view's
    // coordinates.
    void touchesBegan(Point point) override
    {
        if (auto controller = m_controller.lock())
            controller->beginFrameDrag(convertPointFromView(point, nullptr));
    }
    void touchesMoved(Point point) override
    {
        if (auto controller = m_controller.lock())
            controller->moveFrameDrag(convertPointFromView(point, nullptr));
    }
    // The final position is applied before the drag ends, so the last movement is not lost.
    void touchesEnded(Point point) override
    {
        if (auto controller = m_controller.lock()) {
            controller->moveFrameDrag(convertPointFromView(point, nullptr));
            controller->endFrameDrag();
        }
    }
    // A cancelled drag keeps the crop as it was at the last move.
    void touchesCancelled() override
    {
        if (auto controller = m_controller.lock())
            controller->endFrameDrag();
    }

    void drawContent(Painter& painter) const override
    {
        auto controller = m_controller.lock();
        if (!controller)
            return;
        const Rect image = controller->shownImageRect();
        const Rect frame = controller->cropFrameInView();
        if (image.isEmpty() || frame.isEmpty())
            return;
        const Color dim = Color::black().withAlphaComponent(0.6);
        // Four strips dim the picture outside the frame: full-width strips above and below, and
        // frame-height strips to the left and right, so no area is dimmed twice.
        painter.fillRect({ image.x(), image.y(), image.width(), frame.y() - image.y() }, dim);
        painter.fillRect({ image.x(), frame.maxY(), image.width(), image.maxY() - frame.maxY() }, dim);
        painter.fillRect({ image.x(), frame.y(), frame.x() - image.x(), frame.height() }, dim);
        painter.fillRect({ frame.maxX(), frame.y(), image.maxX() - frame.maxX(), frame.height() }, dim);

        const Color thirds = Color::whiteColor().withAlphaComponent(0.4);
        for (int step = 1; step < 3; ++step) {
            const double x = frame.x() + frame.width() * step / 3;
            const double y = frame.y() + frame.height() * step / 3;
            painter.fillLine({ x, frame.y() }, { x, frame.maxY() }, 0.5, thirds);
            painter.fillLine({ frame.x(), y }, { frame.maxX(), y }, 0.5, thirds);
        }
        painter.strokeRoundedRectInside(frame, 0, 1, Color::whiteColor());

        // Corner marks are capped at half the frame's side, so opposite marks never cross on a
        // small frame.
        const double length = std::min({ cornerLength, frame.width() / 2, frame.height() / 2 });
        // Marks are drawn on a rectangle grown by their thickness, so they sit just outside the
        // border.
        const Rect outer = frame.insetBy(-cornerThickness, -cornerThickness);
        const Color white = Color::whiteColor();
        for (const bool right : { false, true }) {
            for (const bool bottom : { false, true }) {
                const double x = right ? outer.maxX() - cornerThickness : outer.x();
                const double y = bottom ? outer.maxY() - cornerThickness : outer.y();
                const double horizontalX = right ? outer.maxX() - length - cornerThickness : outer.x();
                const double verticalY = bottom ? outer.maxY() - length - cornerThickness : outer.y();
                // Each corner gets one horizontal and one vertical bar, each length plus thickness
                // long, so they overlap in an L.
                painter.fillRect({ horizontalX, y, length + cornerThickness, cornerThickness }, white);
                painter.fillRect({ x, verticalY, cornerThickness, length + cornerThickness }, white);
            }
        }
    }

private:
    std::weak_ptr<CropViewController> m_controller;
};

std::shared_ptr<Button> makeBarButton(std::string title, std::string identifier)
{
    auto button = Button::make({}, Button::Type::Custom);
    button->setTitle(std::move(title));
    button->setTitleColor(Color::whiteColor());
    button->titleLabel()->setFont(Font::systemFont(17, Font::Weight::Semibold));
    button->setAccessibilityIdentifier(std::move(identifier));
    return button;
}

}

CropViewController::CropViewController(std::shared_ptr<Image> image)
    : m_image(std::move(image))
{
    // A null image is a fatal error; every later step reads its size.
    RELEASE_ASSERT(m_image);
    const Size size = m_image->size();
    const double longer = std::max(size.width, size.height);
    m_shownImage = m_image;
    // A picture whose longer side exceeds maximumShownSide is shown as a copy scaled so that side
    // equals it, each side at least 1. If drawing the copy fails, the full image is shown.
    if (longer > maximumShownSide) {
        const double factor = maximumShownSide / longer;
        if (auto shown = m_image->drawnInto({ std::max(1.0, size.width * factor), std::max(1.0, size.height * factor) }))
            m_shownImage = std::move(shown);
    }
    // The initial crop is the whole picture, passed through constrained like every other
    // rectangle.
    m_cropRect = constrained({ 0, 0, size.width, size.height });
    setModalPresentationStyle(ModalPresentationStyle::FullScreen);
}

std::string_view CropViewController::titleForAspectRatio(CropAspectRatio ratio)
{
    switch (ratio) {
    case CropAspectRatio::Free:
        return "Free";
    case CropAspectRatio::Original:
        return "Original";
    case CropAspectRatio::Square:
        return "Square";
    case CropAspectRatio::FourByThree:
        return "4:3";
    case CropAspectRatio::ThreeByFour:
        return "3:4";
    case CropAspectRatio::SixteenByNine:
        return "16:9";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

double CropViewController::ratioValue(CropAspectRatio ratio) const
{
    switch (ratio) {
    case CropAspectRatio::Free:
        return 0;
    case CropAspectRatio::Original:
        // Original uses the picture's own width-to-height ratio, or 1 when its height is zero.
        return m_image->size().height > 0 ? m_image->size().width / m_image->size().height : 1;
    case CropAspectRatio::Square:
        return 1;
    case CropAspectRatio::FourByThree:
        return 4.0 / 3.0;
    case CropAspectRatio::ThreeByFour:
        return 3.0 / 4.0;
    case CropAspectRatio::SixteenByNine:
        return 16.0 / 9.0;
    }
    return 0;
}

void CropViewController::loadView()
{
    // The starting size is a placeholder; viewDidLayoutSubviews reruns layoutControls with the
    // real bounds.
    auto root = View::make({ 0, 0, 390, 844 });
    root->setBackgroundColor(Color::black());
    root->setAccessibilityIdentifier("crop.view");

    m_imageView = std::make_shared<ImageView>(m_shownImage);
    // Scale-to-fill does not distort, because layoutControls gives the view the picture's exact
    // aspect ratio.
    m_imageView->setContentMode(ContentMode::ScaleToFill);
    m_imageView->setAccessibilityIdentifier("crop.image");
    root->addSubview(m_imageView);

    m_frameView = std::make_shared<CropFrameView>(weakAs<CropViewController>());
    root->addSubview(m_frameView);

    m_ratioBar = View::make();
    m_ratioBar->setAccessibilityIdentifier("crop.ratios");
    for (size_t index = 0; index < aspectRatioChoices.size(); ++index) {
        const auto ratio = aspectRatioChoices[index];
        auto button = makeBarButton(std::string(titleForAspectRatio(ratio)), "crop.ratio." + std::to_string(index));
        button->titleLabel()->setFont(Font::systemFont(15, Font::Weight::Medium));
        // The closures capture the controller weakly, avoiding a cycle through the buttons the
        // controller's view holds.
        button->addTarget([weakSelf = weakAs<CropViewController>(), ratio](const std::shared_ptr<Object>&) {
            if (auto self = weakSelf.lock())
                self->setAspectRatio(ratio);
        }, ControlEvents::TouchUpInside);
        m_ratioButtons[index] = button;
        m_ratioBar->addSubview(button);
    }
    root->addSubview(m_ratioBar);

    m_cancelButton = makeBarButton("Cancel", "crop.cancel");
    m_cancelButton->addTarget([weakSelf = weakAs<CropViewController>()](const std::shared_ptr<Object>&) {
        if (auto self = weakSelf.lock())
            self->cancel();
    }, ControlEvents::TouchUpInside);
    m_resetButton = makeBarButton("Reset", "crop.reset");
    m_resetButton->addTarget([weakSelf = weakAs<CropViewController>()](const std::shared_ptr<Object>&) {
        if (auto self = weakSelf.lock())
            self->reset();
    }, ControlEvents::TouchUpInside);
    m_doneButton = makeBarButton("Done", "crop.done");
    m_doneButton->setTitleColor(selectedRatioColor());
    m_doneButton->addTarget([weakSelf = weakAs<CropViewController>()](const std::shared_ptr<Object>&) {
        if (auto self = weakSelf.lock())
            self->done();
    }, ControlEvents::TouchUpInside);
    root->addSubview(m_cancelButton);
    root->addSubview(m_resetButton);
    root->addSubview(m_doneButton);

    setView(root);
    // Layout runs first; the update then colours the selected ratio button.
    layoutControls();
    updateControls();
}

void CropViewController::viewDidLayoutSubviews()
{
    ViewController::viewDidLayoutSubviews();
    layoutControls();
}

void CropViewController::layoutControls()
{
    // Does nothing before the view is loaded, because the subviews do not exist yet.
    auto root = isViewLoaded() ? view() : nullptr;
    if (!root)
        return;
    const Rect bounds = root->bounds();
    const EdgeInsets safe = root->safeAreaInsets();
    const double width = bounds.width();
    const double toolbarY = bounds.height() - safe.bottom - toolbarHeight;
    // The three toolbar buttons share the width minus 16-point side margins: at 390 wide, each is
    // (390 - 32) / 3 ≈ 119.3.
    const double buttonWidth = std::max(0.0, (width - 32) / 3);
    m_cancelButton->setFrame({ 16, toolbarY, buttonWidth, toolbarHeight });
    m_resetButton->setFrame({ 16 + buttonWidth, toolbarY, buttonWidth, toolbarHeight });
    m_doneButton->setFrame({ 16 + 2 * buttonWidth, toolbarY, buttonWidth, toolbarHeight });

    const double ratioY = toolbarY - ratioBarHeight;
    m_ratioBar->setFrame({ 0, ratioY, width, ratioBarHeight });
    // Ratio buttons split the width minus 8-point margins equally, starting at x = 8.
    const double ratioWidth = std::max(0.0, (width - 16) / static_cast<double>(m_ratioButtons.size()));
    for (size_t index = 0; index < m_ratioButtons.size(); ++index)
        m_ratioButtons[index]->setFrame({ 8 + ratioWidth * static_cast<double>(index), 0, ratioWidth, ratioBarHeight });

    // The picture, aspect-fit in what is left, with room around it for the handles.
    const Rect area { contentMargin, safe.top + contentMargin, std::max(0.0, width - 2 * contentMargin), std::max(0.0, ratioY - safe.top - 2 * contentMargin) };
    const Size size = m_image->size();
    Rect shown;
    if (size.width > 0 && size.height > 0 && !area.isEmpty()) {
        // Aspect-fit factor. Example: 390×844 bounds with no safe insets gives toolbarY 794,
        // ratioY 750 and area {24, 24, 342, 702}. A 4000×3000 picture then gets factor min(0.0855,
        // 0.234) and is shown at 342×256.5, with y 246.75.
        const double factor = std::min(area.width() / size.width, area.height() / size.height);
        const double shownWidth = size.width * factor;
        const double shownHeight = size.height * factor;
        shown = { area.x() + (area.width() - shownWidth) / 2, area.y() + (area.height() - shownHeight) / 2, shownWidth, shownHeight };
    }
    // Every point conversion between the crop and the screen reads this rectangle.
    m_shownImageRect = shown;
    m_imageView->setFrame(shown);
    // The overlay covers the whole root view so its coordinates match the controller's.
    m_frameView->setFrame({ 0, 0, width, bounds.height() });
    m_frameView->setNeedsDisplay();
}

void CropViewController::updateControls()
{
    for (size_t index = 0; index < m_ratioButtons.size(); ++index) {
        const bool selected = aspectRatioChoices[index] == m_aspectRatio;
        // Exactly one button shows as selected, in the highlight colour; the rest are white.
        m_ratioButtons[index]->setSelected(selected);
        m_ratioButtons[index]->setTitleColor(selected ? selectedRatioColor() : Color::whiteColor());
    }
    if (m_frameView)
        m_frameView->setNeedsDisplay();
}

double CropViewController::imagePointsPerShownPoint() const
{
    // Uses the original image's width, not the shown copy's, so crops stay in original image
    // points. The 4000-wide example gives 4000 / 342 ≈ 11.7. Before layout, the ratio is 1.
    if (m_shownImageRect.isEmpty() || m_image->size().width <= 0)
        return 1;
    return m_image->size().width / m_shownImageRect.width();
}

double CropViewController::minimumSide() const
{
    const Size size = m_image->size();
    const double pixel = 1 / m_image->scale();
    // The on-screen minimum side is converted to image points, capped by the picture's sides and
    // floored at one pixel.
    const double wanted = minimumFrameSide * imagePointsPerShownPoint();
    return std::max(pixel, std::min({ wanted, size.width, size.height }));
}

Rect CropViewController::constrained(Rect rect) const
{
    const Size size = m_image->size();
    const double scale = m_image->scale();
    const double pixel = 1 / scale;
    const double minimum = minimumSide();
    // A rectangle with any non-finite part is replaced by the whole picture.
    if (!std::isfinite(rect.x()) || !std::isfinite(rect.y()) || !std::isfinite(rect.width()) || !std::isfinite(rect.height()))
        rect = { 0, 0, size.width, size.height };
    // Whole pixels: round the edges, then keep the size within [minimum, picture].
    const auto snap = [scale](double value) { return std::round(value * scale) / scale; };
    // abs() turns a negative size positive. The lower bound uses min with the picture side, so the
    // clamp range stays valid for tiny pictures.
    double width = std::clamp(snap(std::abs(rect.width())), std::min(minimum, size.width), size.width);
    double height = std::clamp(snap(std::abs(rect.height())), std::min(minimum, size.height), size.height);
    width = std::max(width, pixel);
    height = std::max(height, pixel);
    // The origin is clamped last, so the sized rectangle lies wholly inside the picture.
    const double x = std::clamp(snap(rect.minX()), 0.0, std::max(0.0, size.width - width));
    const double y = std::clamp(snap(rect.minY()), 0.0, std::max(0.0, size.height - height));
    return { x, y, width, height };
}

void CropViewController::setCropRect(Rect rect)
{
    m_cropRect = constrained(rect);
    if (m_frameView)
        m_frameView->setNeedsDisplay();
}

void CropViewController::setAspectRatio(CropAspectRatio ratio)
{
    m_aspectRatio = ratio;
    const double value = ratioValue(ratio);
    if (value > 0) {
        const Size size = m_image->size();
        // Takes the largest rectangle of the ratio that fits the picture, centred on the current
        // crop; constrained then shifts it inside. Square on 4000×3000 gives 3000×3000.
        const double width = std::min(size.width, size.height * value);
        const double height = width / value;
        const Point center { m_cropRect.midX(), m_cropRect.midY() };
        setCropRect({ center.x - width / 2, center.y - height / 2, width, height });
    }
    updateControls();
}

void CropViewController::reset()
{
    m_aspectRatio = CropAspectRatio::Free;
    setCropRect({ 0, 0, m_image->size().width, m_image->size().height });
    updateControls();
}

std::shared_ptr<Image> CropViewController::croppedImage() const
{
    const Size size = m_image->size();
    // Cropping to the whole picture returns the original image instead of a cropped copy.
    if (m_cropRect == Rect { 0, 0, size.width, size.height })
        return m_image;
    return m_image->cropped(m_cropRect);
}

void CropViewController::done()
{
    auto image = croppedImage();
    // If cropping fails or gives an empty image, the delegate is not called and the editor stays
    // open.
    if (!image || image->isEmpty())
        return;
    if (auto target = delegate.lock())
        target->cropViewControllerDidCrop(*this, image, m_cropRect);
}

void CropViewController::cancel()
{
    if (auto target = delegate.lock())
        target->cropViewControllerDidCancel(*this);
}

Rect CropViewController::cropFrameInView() const
{
    // The inverse of the image-per-shown-point ratio maps the crop onto the shown picture.
    const double factor = 1 / imagePointsPerShownPoint();
    return { m_shownImageRect.x() + m_cropRect.x() * factor, m_shownImageRect.y() + m_cropRect.y() * factor, m_cropRect.width() * factor, m_cropRect.height() * factor };
}

CropViewController::DragRegion CropViewController::regionAt(Point point) const
{
    const Rect frame = cropFrameInView();
    const double reach = handleSide / 2;
    // Touches outside the reach give None, which makes moveFrameDrag ignore the drag.
    if (!frame.insetBy(-reach, -reach).contains(point))
        return DragRegion::None;
    const bool nearLeft = std::abs(point.x - frame.minX()) <= reach;
    const bool nearRight = std::abs(point.x - frame.maxX()) <= reach;
    const bool nearTop = std::abs(point.y - frame.minY()) <= reach;
    const bool nearBottom = std::abs(point.y - frame.maxY()) <= reach;
    // On a small frame the zones overlap: the closer edge wins.
    const bool left = nearLeft && (!nearRight || std::abs(point.x - frame.minX()) <= std::abs(point.x - frame.maxX()));
    const bool right = nearRight && !left;
    const bool top = nearTop && (!nearBottom || std::abs(point.y - frame.minY()) <= std::abs(point.y - frame.maxY()));
    const bool bottom = nearBottom && !top;
    if (top && left)
        return DragRegion::TopLeft;
    if (top && right)
        return DragRegion::TopRight;
    if (bottom && left)
        return DragRegion::BottomLeft;
    if (bottom && right)
        return DragRegion::BottomRight;
    // An edge's handle is 44 points across the edge, along all of it between the corners.
    if (left)
        return DragRegion::Left;
    if (right)
        return DragRegion::Right;
    if (top)
        return DragRegion::Top;
    if (bottom)
        return DragRegion::Bottom;
    // Inside the frame and away from every edge, a drag moves the whole rectangle.
    return DragRegion::Move;
}

Rect CropViewController::resized(Rect start, DragRegion region, Size delta) const
{
    const Size size = m_image->size();
    const double minimum = minimumSide();
    double left = start.minX(), top = start.minY(), right = start.maxX(), bottom = start.maxY();
    if (region == DragRegion::Move) {
        // A move clamps the offset so the rectangle stays inside the picture at the same size:
        // with left at 100, a delta of -150 becomes -100.
        const double dx = std::clamp(delta.width, -left, size.width - right);
        const double dy = std::clamp(delta.height, -top, size.height - bottom);
        return { left + dx, top + dy, start.width(), start.height() };
    }
    const bool movesLeft = region == DragRegion::Left || region == DragRegion::TopLeft || region == DragRegion::BottomLeft;
    const bool movesRight = region == DragRegion::Right || region == DragRegion::TopRight || region == DragRegion::BottomRight;
    const bool movesTop = region == DragRegion::Top || region == DragRegion::TopLeft || region == DragRegion::TopRight;
    const bool movesBottom = region == DragRegion::Bottom || region == DragRegion::BottomLeft || region == DragRegion::BottomRight;
    // Each moving edge stays inside the picture and at least minimumSide from the opposite edge.
    if (movesLeft)
        left = std::clamp(left + delta.width, 0.0, right - minimum);
    if (movesRight)
        right = std::clamp(right + delta.width, left + minimum, size.width);
    if (movesTop)
        top = std::clamp(top + delta.height, 0.0, bottom - minimum);
    if (movesBottom)
        bottom = std::clamp(bottom + delta.height, top + minimum, size.height);

    const double ratio = ratioValue(m_aspectRatio);
    // Free ratio: the edges are used as dragged.
    if (ratio <= 0)
        return { left, top, right - left, bottom - top };

    // A locked ratio: the dragged side decides, the other follows, anchored at the opposite
    // corner (an edge drag keeps the other axis centred), and both shrink to fit the picture.
    const bool horizontal = movesLeft || movesRight;
    const bool vertical = movesTop || movesBottom;
    double width = right - left;
    double height = bottom - top;
    if (horizontal && vertical) {
        // Corners follow whichever axis moved further.
        if (std::abs(delta.width) >= std::abs(delta.height) * ratio)
            height = width / ratio;
        else
            width = height * ratio;
    } else if (horizontal) {
        height = width / ratio;
    } else {
        width = height * ratio;
    }
    // The anchor is the edge opposite the dragged one, or the centre on an axis that is not
    // dragged.
    const double anchorX = movesLeft ? start.maxX() : (movesRight ? start.minX() : start.midX());
    const double anchorY = movesTop ? start.maxY() : (movesBottom ? start.minY() : start.midY());
    // Room is the distance from the anchor to the picture's edge in the growth direction, or the
    // full side on a centred axis; the clamp below keeps the result inside.
    const double roomX = movesLeft ? anchorX : (movesRight ? size.width - anchorX : size.width);
    const double roomY = movesTop ? anchorY : (movesBottom ? size.height - anchorY : size.height);
    width = std::min({ width, roomX, roomY * ratio });
    // A minimum side is enforced on both axes, but never beyond the room available, so it cannot
    // push the frame outside the picture.
    width = std::max(width, std::min({ std::max(minimum, minimum * ratio), roomX, roomY * ratio }));
    height = width / ratio;
    double x = movesLeft ? anchorX - width : (movesRight ? anchorX : anchorX - width / 2);
    double y = movesTop ? anchorY - height : (movesBottom ? anchorY : anchorY - height / 2);
    // A centred axis can overflow the picture, so the origin is clamped back inside.
    x = std::clamp(x, 0.0, std::max(0.0, size.width - width));
    y = std::clamp(y, 0.0, std::max(0.0, size.height - height));
    return { x, y, width, height };
}

void CropViewController::beginFrameDrag(Point point)
{
    // The region is chosen once at touch start, so the drag keeps its handle even if the finger
    // crosses into another zone.
    m_dragRegion = regionAt(point);
    m_dragStart = point;
    // Each move is computed from this start rectangle, so rounding in constrained does not build
    // up across moves.
    m_dragStartRect = m_cropRect;
}

void CropViewController::moveFrameDrag(Point point)
{
    if (m_dragRegion == DragRegion::None)
        return;
    const double factor = imagePointsPerShownPoint();
    // The finger's offset from the start is converted to image points: 10 points at a ratio of
    // 11.7 is 117 image points.
    const Size delta { (point.x - m_dragStart.x) * factor, (point.y - m_dragStart.y) * factor };
    setCropRect(resized(m_dragStartRect, m_dragRegion, delta));
}

void CropViewController::endFrameDrag()
{
    // After None, moves are ignored until the next touch begins.
    m_dragRegion = DragRegion::None;
}

}
