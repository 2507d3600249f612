#pragma once

#include "kit/graphics/Geometry.h"
#include "kit/ui/ViewController.h"

#include <array>
#include <memory>
#include <string_view>

namespace kit {

class Button;
class CropViewController;
class Image;
class ImageView;
class View;

// What a cropper tells the screen that opened it. The cropper does not dismiss itself.
class CropViewControllerDelegate {
public:
    virtual ~CropViewControllerDelegate() = default;
    // "Done": the picture cut to `cropRect` (the picture's points, whole pixels, never empty).
    virtual void cropViewControllerDidCrop(CropViewController& controller, const std::shared_ptr<Image>& image, Rect cropRect) = 0;
    // "Cancel".
    virtual void cropViewControllerDidCancel(CropViewController& controller) = 0;
};

// The ratios the cropper offers, always shown under the picture; Free is the state before a
// choice and after "Reset".
enum class CropAspectRatio { Free, Original, Square, FourByThree, ThreeByFour, SixteenByNine };

// Crops a picture: the picture aspect-fit (a downscaled copy of a large one is shown), a crop
// frame moved by dragging inside it and resized by its corners and edges, whose handles are
// 44 points wide whatever the frame's size, the ratio choices, and "Cancel", "Reset" and
// "Done". The crop is cut from the full-resolution upright picture.
class CropViewController : public ViewController {
public:
    explicit CropViewController(std::shared_ptr<Image> image);
    const char* typeName() const override { return "CropViewController"; }

    // Not owned.
    std::weak_ptr<CropViewControllerDelegate> delegate;

    const std::shared_ptr<Image>& image() const { return m_image; }
    // The picture shown: the picture itself when it is small, else a copy drawn at most
    // maximumShownSide points on its longer side.
    const std::shared_ptr<Image>& shownImage() const { return m_shownImage; }
    static constexpr double maximumShownSide = 1600;

    // In the picture's points; always inside the picture, on whole pixels and at least one
    // pixel (and, where the picture allows, minimumFrameSide shown points) on each side.
    Rect cropRect() const { return m_cropRect; }
    void setCropRect(Rect rect);
    CropAspectRatio aspectRatio() const { return m_aspectRatio; }
    // Locks the frame to the ratio: the largest frame of that ratio inside the picture,
    // around the present frame's centre. Free unlocks without moving the frame.
    void setAspectRatio(CropAspectRatio ratio);
    // The whole picture, no ratio.
    void reset();
    // The full-resolution crop now chosen.
    std::shared_ptr<Image> croppedImage() const;

    // The buttons' work, also for code: tells the delegate.
    void done();
    void cancel();

    // The ratio choices in the order shown, with their titles.
    static constexpr std::array<CropAspectRatio, 5> aspectRatioChoices { CropAspectRatio::Original, CropAspectRatio::Square, CropAspectRatio::FourByThree, CropAspectRatio::ThreeByFour, CropAspectRatio::SixteenByNine };
    static std::string_view titleForAspectRatio(CropAspectRatio ratio);

    // Where things are on screen, in the controller's view's coordinates.
    Rect shownImageRect() const { return m_shownImageRect; }
    Rect cropFrameInView() const;
    static constexpr double handleSide = 44;
    static constexpr double minimumFrameSide = 44;

    // Drags on the frame, in the controller's view's coordinates (the frame's view calls these).
    void beginFrameDrag(Point point);
    void moveFrameDrag(Point point);
    void endFrameDrag();

    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    enum class DragRegion { None, Move, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
    DragRegion regionAt(Point point) const;
    // Width over height of a locked ratio; 0 for Free.
    double ratioValue(CropAspectRatio ratio) const;
    // Points of the picture per shown point.
    double imagePointsPerShownPoint() const;
    double minimumSide() const;
    // The rectangle made valid: inside the picture, on whole pixels, at least minimumSide().
    Rect constrained(Rect rect) const;
    Rect resized(Rect start, DragRegion region, Size delta) const;
    void layoutControls();
    void updateControls();

    std::shared_ptr<Image> m_image;
    std::shared_ptr<Image> m_shownImage;
    Rect m_cropRect;
    CropAspectRatio m_aspectRatio { CropAspectRatio::Free };
    Rect m_shownImageRect;

    std::shared_ptr<ImageView> m_imageView;
    std::shared_ptr<View> m_frameView;
    std::shared_ptr<View> m_ratioBar;
    std::array<std::shared_ptr<Button>, aspectRatioChoices.size()> m_ratioButtons;
    std::shared_ptr<Button> m_cancelButton;
    std::shared_ptr<Button> m_resetButton;
    std::shared_ptr<Button> m_doneButton;

    DragRegion m_dragRegion { DragRegion::None };
    Point m_dragStart;
    Rect m_dragStartRect;
};

}
