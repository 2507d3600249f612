/*
 * Tests a crop view controller shown as a window's root: its ratio buttons, drags on the crop
 * frame, clamping of bad crop rects, and the image it reports on Done for an orientation-tagged
 * picture. Stage builds the cropper with a recording delegate, settles the main loop and lays out,
 * then drives it through window touches and looks controls up by accessibility identifier.
 * Pictures come from quadrants, whose four coloured quarters make a crop's position readable from
 * its pixels. pngWithOrientation wraps one in a PNG with an added eXIf chunk, so the cropper must
 * turn it upright.
 */
#include "kit/graphics/Bitmap.h"
#include "kit/graphics/Image.h"
#include "kit/ui/Button.h"
#include "kit/ui/CropViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kit;

namespace {

// Records every reported crop image and counts cancellations, so tests can check exactly what Done
// and Cancel reported.
struct Answers final : CropViewControllerDelegate {
    std::vector<std::shared_ptr<Image>> crops;
    int cancels { 0 };
    void cropViewControllerDidCrop(CropViewController&, const std::shared_ptr<Image>& image, Rect) override { crops.push_back(image); }
    void cropViewControllerDidCancel(CropViewController&) override { ++cancels; }
};

// A cropper for `image` shown as a window's root, with a delegate recording its answers.
struct Stage {
    explicit Stage(std::shared_ptr<Image> image)
        : cropper(std::make_shared<CropViewController>(std::move(image)))
    {
        cropper->delegate = answers;
        window->setRootViewController(cropper);
        window->makeKeyAndVisible();
        loop.runUntilIdle();
        // Layout runs after the loop settles so cropFrameInView and button frames hold real
        // positions before a test reads them.
        window->layoutIfNeeded();
    }

    // A finger or mouse drag through the window's touch path, in window points.
    void drag(Point from, Point to)
    {
        window->sendTouch(Window::TouchPhase::Began, from);
        // Four Moved touches at quarter steps between Began and Ended; from x 100 to 140 they land
        // at 110, 120, 130 and 140.
        for (int step = 1; step <= 4; ++step)
            window->sendTouch(Window::TouchPhase::Moved, { from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4 });
        window->sendTouch(Window::TouchPhase::Ended, to);
        loop.runUntilIdle();
    }
    void tap(Point point) { drag(point, point); }
    // Looks only two levels down, at the cropper view's subviews and their children; a match that
    // is not a Button comes back as nullptr.
    std::shared_ptr<Button> button(const std::string& identifier) const
    {
        for (const auto& view : cropper->view()->subviews()) {
            if (view->accessibilityIdentifier() == identifier)
                return std::dynamic_pointer_cast<Button>(view);
            for (const auto& inner : view->subviews()) {
                if (inner->accessibilityIdentifier() == identifier)
                    return std::dynamic_pointer_cast<Button>(inner);
            }
        }
        return nullptr;
    }
    void tapButton(const std::string& identifier)
    {
        auto found = button(identifier);
        // A fatal assertion here returns from tapButton only, not from the calling test.
        ASSERT_TRUE(found) << identifier;
        // The bounds are converted with a null target view so the centre can be tapped through the
        // window's touch path.
        const Rect frame = found->convertRectToView(found->bounds(), nullptr);
        tap({ frame.midX(), frame.midY() });
    }

    vexo::test::MainLoop loop;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    std::shared_ptr<CropViewController> cropper;
};

// Each quadrant of its own colour: red top-left, green top-right, blue bottom-left, white
// bottom-right.
Bitmap quadrants(int width, int height)
{
    Bitmap bitmap { width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4) };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = &bitmap.rgba[(static_cast<size_t>(y) * width + x) * 4];
            // Halves split by integer division: for width 1, width / 2 is 0, so the only column
            // counts as right, and a 1 x 1 picture is one white pixel.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            pixel[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
            pixel[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
            pixel[2] = (!right && bottom) || (right && bottom) ? 255 : 0;
            pixel[3] = 255;
        }
    }
    return bitmap;
}

std::shared_ptr<Image> picture(int width, int height)
{
    return Image::fromBitmap(quadrants(width, height));
}

// Bitwise CRC-32 as used for PNG chunks; 0u - (crc & 1u) is all ones only when the low bit is set,
// so the polynomial is XORed in just then. Callers invert the result.
uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0xffffffffu)
{
    for (size_t index = 0; index < length; ++index) {
        crc ^= data[index];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// The PNG of `bitmap` with an eXIf chunk giving the orientation, after the header chunk.
std::vector<uint8_t> pngWithOrientation(const Bitmap& bitmap, int orientation)
{
    auto png = *Image::fromBitmap(bitmap)->pngData();
    const std::vector<uint8_t> tiff { 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0 };
    // Only the lowest byte of the four-byte big-endian length is filled, which holds the TIFF
    // block's size.
    std::vector<uint8_t> chunk { 0, 0, 0, static_cast<uint8_t>(tiff.size()), 'e', 'X', 'I', 'f' };
    chunk.insert(chunk.end(), tiff.begin(), tiff.end());
    // The CRC covers the chunk type and data but not the length, hence the 4-byte skip, and is
    // appended big-endian.
    const uint32_t crc = ~crc32(chunk.data() + 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back(static_cast<uint8_t>(crc >> shift));
    // PNG signature (8) plus the header chunk's length and type (8), its 13 data bytes and its CRC
    // (4): 33 bytes, so the new chunk follows the header chunk directly.
    const size_t afterHeader = 8 + 8 + 13 + 4;
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(afterHeader), chunk.begin(), chunk.end());
    return png;
}

std::array<uint8_t, 4> pixelAt(const Image& image, int x, int y)
{
    const auto bitmap = image.bitmap();
    std::array<uint8_t, 4> pixel {};
    // Row-major RGBA with no bounds check: (799, 1599) in an 800-wide bitmap starts at byte (1599
    // * 800 + 799) * 4.
    std::memcpy(pixel.data(), &bitmap->rgba[(static_cast<size_t>(y) * bitmap->width + x) * 4], 4);
    return pixel;
}

}

TEST(CropViewController, theRatioChoicesLockTheLargestFrameAroundTheCentreAndResetFreesIt)
{
    Stage stage(picture(400, 300));
    for (const auto* title : { "Original", "Square", "4:3", "3:4", "16:9", "Cancel", "Reset", "Done" }) {
        bool shown = false;
        for (const auto& view : stage.cropper->view()->subviews()) {
            for (const auto& candidate : view->subviews())
                shown = shown || candidate->displayedText() == title;
            shown = shown || view->displayedText() == title;
        }
        EXPECT_TRUE(shown) << title;
    }
    struct Case {
        size_t button;
        CropAspectRatio ratio;
        Rect expected;
    };
    // For 400 x 300, Square keeps height 300, so width 300 at x = (400 - 300) / 2 = 50; 3:4 gives
    // 225 x 300 at x 87.5 and 16:9 gives 400 x 225 at y 37.5, expected as 88 and 38. 4:3 matches
    // the picture, so like Original it fills it.
    const Case cases[] = {
        { 1, CropAspectRatio::Square, { 50, 0, 300, 300 } },
        { 3, CropAspectRatio::ThreeByFour, { 88, 0, 225, 300 } },
        { 4, CropAspectRatio::SixteenByNine, { 0, 38, 400, 225 } },
        { 2, CropAspectRatio::FourByThree, { 0, 0, 400, 300 } },
        { 0, CropAspectRatio::Original, { 0, 0, 400, 300 } },
    };
    for (const auto& c : cases) {
        stage.tapButton("crop.ratio." + std::to_string(c.button));
        EXPECT_EQ(stage.cropper->aspectRatio(), c.ratio) << c.button;
        EXPECT_EQ(stage.cropper->cropRect(), c.expected) << c.button;
        EXPECT_TRUE(stage.button("crop.ratio." + std::to_string(c.button))->isSelected());
    }

    // A locked square stays square while its corner is dragged.
    stage.tapButton("crop.ratio.1");
    const Rect frame = stage.cropper->cropFrameInView();
    // The corner moves 60 across but only 20 up, so equal width and height show the square lock
    // holding.
    stage.drag({ frame.maxX(), frame.maxY() }, { frame.maxX() - 60, frame.maxY() - 20 });
    const Rect square = stage.cropper->cropRect();
    EXPECT_LT(square.width(), 300);
    EXPECT_NEAR(square.width(), square.height(), 1);

    stage.tapButton("crop.reset");
    EXPECT_EQ(stage.cropper->aspectRatio(), CropAspectRatio::Free);
    EXPECT_EQ(stage.cropper->cropRect(), (Rect { 0, 0, 400, 300 }));
}

TEST(CropViewController, dragsMoveAndResizeTheFrameFromHandlesAFingerWide)
{
    Stage stage(picture(400, 300));
    // Picture pixels per view point, turning drag distances in points into expected crop changes.
    const double perPoint = 400 / stage.cropper->shownImageRect().width();
    Rect frame = stage.cropper->cropFrameInView();

    // The bottom-right corner, grabbed 20 points outside the frame, pulled in by 50 points.
    stage.drag({ frame.maxX() + 20, frame.maxY() + 20 }, { frame.maxX() - 30, frame.maxY() - 30 });
    Rect crop = stage.cropper->cropRect();
    EXPECT_EQ(crop.x(), 0);
    EXPECT_NEAR(crop.width(), 400 - 50 * perPoint, 1);
    EXPECT_NEAR(crop.height(), 300 - 50 * perPoint, 1);

    // The left edge, grabbed halfway down, pulled right by 30 points.
    frame = stage.cropper->cropFrameInView();
    stage.drag({ frame.minX() - 15, frame.midY() }, { frame.minX() + 15, frame.midY() });
    const Rect afterEdge = stage.cropper->cropRect();
    EXPECT_NEAR(afterEdge.x(), 30 * perPoint, 1);
    EXPECT_EQ(afterEdge.maxX(), crop.maxX());
    EXPECT_EQ(afterEdge.height(), crop.height());

    // Dragged from inside, the frame moves and stops at the picture's edges.
    frame = stage.cropper->cropFrameInView();
    // The 500-point push goes far past the picture, so the frame stops with its far edges at 400
    // and 300 and its size unchanged.
    stage.drag({ frame.midX(), frame.midY() }, { frame.midX() + 500, frame.midY() + 500 });
    crop = stage.cropper->cropRect();
    EXPECT_EQ(crop.size, afterEdge.size);
    EXPECT_EQ(crop.maxX(), 400);
    EXPECT_EQ(crop.maxY(), 300);

    // A touch far from the frame leaves it alone.
    stage.drag({ 5, 5 }, { 100, 100 });
    EXPECT_EQ(stage.cropper->cropRect(), crop);
}

TEST(CropViewController, theFrameNeverBecomesEmpty)
{
    Stage stage(picture(400, 300));
    const Rect frame = stage.cropper->cropFrameInView();
    // The top-left corner dragged past the bottom-right one, then the right edge past the left.
    stage.drag({ frame.minX(), frame.minY() }, { frame.maxX() + 200, frame.maxY() + 200 });
    Rect crop = stage.cropper->cropRect();
    EXPECT_GE(crop.width(), 1);
    EXPECT_GE(crop.height(), 1);
    EXPECT_LE(crop.maxX(), 400);
    EXPECT_LE(crop.maxY(), 300);
    // The shown frame keeps its finger-sized minimum.
    EXPECT_GE(stage.cropper->cropFrameInView().width(), CropViewController::minimumFrameSide - 1);

    // Empty, wholly outside, negative size and NaN origin: each must be clamped to at least one
    // pixel with its origin inside the picture, and still crop to a non-empty image.
    for (const Rect rect : { Rect { 0, 0, 0, 0 }, Rect { 500, 500, 10, 10 }, Rect { 10, 10, -5, -5 }, Rect { std::nan(""), 0, 10, 10 } }) {
        stage.cropper->setCropRect(rect);
        crop = stage.cropper->cropRect();
        EXPECT_GE(crop.width(), 1);
        EXPECT_GE(crop.height(), 1);
        EXPECT_TRUE(Rect(0, 0, 400, 300).contains(crop.origin));
        auto image = stage.cropper->croppedImage();
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->isEmpty());
    }

    // A one-pixel picture still crops to one pixel.
    Stage tiny(picture(1, 1));
    tiny.cropper->setCropRect({ 0, 0, 0, 0 });
    EXPECT_EQ(tiny.cropper->cropRect(), (Rect { 0, 0, 1, 1 }));
}

TEST(CropViewController, doneCropsTheUprightFullResolutionPictureWhileShowingASmallerOne)
{
    // Stored 3200 x 1600, turned a quarter clockwise by its orientation (6): upright it is
    // 1600 x 3200 with the stored top-left (red) quarter at the top right.
    auto image = Image::fromData(pngWithOrientation(quadrants(3200, 1600), 6));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), (Size { 1600, 3200 }));
    Stage stage(image);
    EXPECT_LE(std::max(stage.cropper->shownImage()->size().width, stage.cropper->shownImage()->size().height), CropViewController::maximumShownSide);

    // In upright coordinates this is the top-right quarter, which holds the stored red quarter, so
    // corners and centre must all read opaque red.
    stage.cropper->setCropRect({ 800, 0, 800, 1600 });
    stage.tapButton("crop.done");
    ASSERT_EQ(stage.answers->crops.size(), 1u);
    const auto& crop = stage.answers->crops.front();
    EXPECT_EQ(crop->size(), (Size { 800, 1600 }));
    // A bitmap 800 pixels wide shows the crop was cut from the full picture, not from the smaller
    // shown one.
    EXPECT_EQ(crop->bitmap()->width, 800);
    for (const auto& point : { Point { 0, 0 }, Point { 799, 1599 }, Point { 400, 800 } })
        EXPECT_EQ(pixelAt(*crop, static_cast<int>(point.x), static_cast<int>(point.y)), (std::array<uint8_t, 4> { 255, 0, 0, 255 })) << point.x << "," << point.y;

    stage.tapButton("crop.cancel");
    EXPECT_EQ(stage.answers->cancels, 1);
    EXPECT_EQ(stage.answers->crops.size(), 1u);
}
