/*
 * Tests that the headless renderer turns a view tree into an RGBA bitmap or a PNG composed as the
 * platform composes it, by probing single pixels for alpha over a subtree, hidden views, rounded
 * clipping, bounds origins, transforms, borders and drawing order. Other tests check output size
 * at a scale factor, compare whole PNGs with reference images kept in the source tree, and follow
 * animations and a spinner as the main loop's clock moves. Each test builds its views inside a
 * vexo::test::MainLoop, and animated states are reached by running that loop for a set time before
 * rendering.
 */
#include "kit/headless/HeadlessRenderer.h"

#include "kit/graphics/Image.h"
#include "kit/graphics/Painter.h"
#include "kit/ui/ActivityIndicatorView.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"
#include "tests/support/Snapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>

using namespace kit;
using vexo::test::Snapshot;

namespace {

using Pixel = std::array<int, 4>;

Pixel pixelAt(const Bitmap& bitmap, int x, int y)
{
    // Rows are width pixels of four bytes each, so in a 40-wide bitmap (5, 2) starts at byte (2 *
    // 40 + 5) * 4 = 340; callers keep x and y inside the bitmap.
    const uint8_t* p = &bitmap.rgba[(static_cast<size_t>(y) * bitmap.width + x) * 4];
    return { p[0], p[1], p[2], p[3] };
}

::testing::AssertionResult near(const Pixel& actual, const Pixel& expected, int tolerance = 1)
{
    // Every channel must lie within the tolerance; the default of 1 absorbs rounding, as when half
    // alpha gives 127.5 and lands on 127 or 128.
    for (size_t i = 0; i < 4; ++i) {
        if (std::abs(actual[i] - expected[i]) > tolerance) {
            // Both pixels are printed in full so a failing probe shows every channel at once.
            return ::testing::AssertionFailure() << "pixel (" << actual[0] << ", " << actual[1] << ", " << actual[2] << ", " << actual[3]
                                                 << ") is not (" << expected[0] << ", " << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

std::string reference(const std::string& name)
{
    // Resolving against VEXO_SOURCE_DIR finds the references whatever folder the tests run from.
    return (std::filesystem::path(VEXO_SOURCE_DIR) / "tests/kit/headless/references" / name).string();
}

// Container cases pass std::nullopt, and the probes then expect clear wherever no subview covers
// the container.
std::shared_ptr<View> box(Rect frame, std::optional<Color> color)
{
    auto view = View::make(frame);
    view->setBackgroundColor(color);
    return view;
}

// The root made in each case has no background, so uncovered pixels stay fully transparent.
constexpr Pixel clear { 0, 0, 0, 0 };
constexpr Pixel red { 255, 0, 0, 255 };
constexpr Pixel white { 255, 255, 255, 255 };
constexpr Pixel blue { 0, 0, 255, 255 };

// A 40 x 20 picture: red left half, blue right half.
std::shared_ptr<Image> halvesPicture()
{
    // The bytes start at zero and the loop sets only red, blue and alpha, so green stays 0
    // throughout.
    Bitmap bitmap { 40, 20, std::vector<uint8_t>(40 * 20 * 4) };
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            uint8_t* p = &bitmap.rgba[(static_cast<size_t>(y) * 40 + x) * 4];
            p[0] = x < 20 ? 255 : 0;
            p[2] = x < 20 ? 0 : 255;
            p[3] = 255;
        }
    }
    return Image::fromBitmap(std::move(bitmap));
}

}

TEST(HeadlessRenderer, composesTheTreeAsThePlatformDoes)
{
    // A name for failure messages, a builder that fills the 40 x 40 root, and the points to probe
    // with the pixel expected at each.
    struct Case {
        const char* name;
        std::function<void(View& root)> build;
        std::vector<std::pair<Point, Pixel>> probes;
    };
    const std::vector<Case> cases = {
        { "alpha applies to the subtree as a whole", [](View& root) {
             // The two red boxes overlap exactly; with half alpha on the group as a whole the
             // probe sees alpha 0.5 * 255, about 128, where alpha on each box alone would stack to
             // a more opaque result.
             auto group = box({ 0, 0, 40, 40 }, std::nullopt);
             group->setAlpha(0.5);
             group->addSubview(box({ 0, 0, 20, 20 }, Color::red_()));
             group->addSubview(box({ 0, 0, 20, 20 }, Color::red_()));
             root.addSubview(group);
         },
            { { { 10, 10 }, { 255, 0, 0, 128 } }, { { 30, 30 }, clear } } },
        { "hidden views and their subviews are skipped", [](View& root) {
             auto hidden = box({ 0, 0, 20, 20 }, Color::red_());
             hidden->addSubview(box({ 0, 0, 10, 10 }, Color::systemBlue()));
             hidden->setHidden(true);
             root.addSubview(hidden);
         },
            { { { 5, 5 }, clear }, { { 15, 15 }, clear } } },
        { "clipping cuts subviews at the rounded bounds", [](View& root) {
             // A 20 x 20 view with radius 10 clips to a circle about (10, 10): (1, 1) lies about
             // 12.7 from the centre, outside it, and (25, 25) lies outside the bounds, so the 40 x
             // 40 red child shows only at (10, 10).
             auto clipping = box({ 0, 0, 20, 20 }, std::nullopt);
             clipping->setClipsToBounds(true);
             clipping->setCornerRadius(10);
             clipping->addSubview(box({ 0, 0, 40, 40 }, Color::red_()));
             root.addSubview(clipping);
         },
            { { { 10, 10 }, red }, { { 1, 1 }, clear }, { { 25, 25 }, clear } } },
        { "the bounds origin moves the subviews", [](View& root) {
             auto scroller = box({ 0, 0, 40, 40 }, std::nullopt);
             // A bounds origin of y = 10 shifts the content up by 10, so the subview placed at y
             // 10 to 20 appears at y 0 to 10.
             scroller->setBounds({ 0, 10, 40, 40 });
             scroller->addSubview(box({ 0, 10, 10, 10 }, Color::red_()));
             root.addSubview(scroller);
         },
            { { { 5, 5 }, red }, { { 5, 15 }, clear } } },
        { "a transform turns about the centre", [](View& root) {
             // Scaling by half about the centre (20, 20) shrinks the 10 to 30 square to 15 to 25,
             // leaving (12, 12) clear.
             auto scaled = box({ 10, 10, 20, 20 }, Color::red_());
             scaled->setTransform(AffineTransform::scale(0.5, 0.5));
             root.addSubview(scaled);
         },
            { { { 20, 20 }, red }, { { 12, 12 }, clear } } },
        { "the border is drawn inside the bounds", [](View& root) {
             auto bordered = box({ 0, 0, 20, 20 }, Color::whiteColor());
             // The colour components run from 0 to 1, as the blue probe shows; a 2-wide border
             // covers x 0 to 2, so (3, 10) is already the white fill.
             bordered->setBorder(2, Color::rgb(0, 0, 1));
             root.addSubview(bordered);
         },
            { { { 1, 10 }, blue }, { { 3, 10 }, white }, { { 21, 10 }, clear } } },
        { "subviews are drawn in order over their superview", [](View& root) {
             auto back = box({ 0, 0, 30, 30 }, Color::rgb(0, 0, 1));
             back->addSubview(box({ 0, 0, 20, 20 }, Color::red_()));
             root.addSubview(back);
             // Added to the root after back, this white box lies over back's red subview, which in
             // turn lies over back's blue fill.
             root.addSubview(box({ 0, 0, 10, 10 }, Color::whiteColor()));
         },
            { { { 5, 5 }, white }, { { 15, 15 }, red }, { { 25, 25 }, blue } } },
    };
    // Each case gets a fresh loop and root so no state carries from one case to the next.
    for (const auto& testCase : cases) {
        vexo::test::MainLoop loop;
        auto root = View::make({ 0, 0, 40, 40 });
        testCase.build(*root);
        const auto bitmap = HeadlessRenderer::renderBitmap(*root);
        // Checking the width first keeps the probes from reading outside a bitmap of the wrong
        // size.
        ASSERT_EQ(bitmap.width, 40) << testCase.name;
        for (const auto& [point, expected] : testCase.probes)
            EXPECT_TRUE(near(pixelAt(bitmap, static_cast<int>(point.x), static_cast<int>(point.y)), expected)) << testCase.name << " at " << point.x << ", " << point.y;
    }
}

TEST(HeadlessRenderer, drawsPresentationValuesWhileAnimating)
{
    vexo::test::MainLoop loop;
    auto root = View::make({ 0, 0, 40, 40 });
    auto fading = box({ 0, 0, 40, 40 }, Color::red_());
    fading->setAlpha(0);
    root->addSubview(fading);
    // The model alpha becomes 1 at once, but after 0.25 of the one-second linear curve the
    // renderer must draw the presentation alpha, 0.25 * 255, about 64.
    View::animate(1, 0, AnimationOptions::CurveLinear, [&] { fading->setAlpha(1); });
    loop.runFor(0.25);
    EXPECT_TRUE(near(pixelAt(HeadlessRenderer::renderBitmap(*root), 20, 20), { 255, 0, 0, 64 }));
    // A total of 1.25 s is past the animation's end, so the final opaque red is drawn.
    loop.runFor(1);
    EXPECT_TRUE(near(pixelAt(HeadlessRenderer::renderBitmap(*root), 20, 20), red));
}

TEST(HeadlessRenderer, rendersAtAScaleAndNothingForAnEmptyView)
{
    vexo::test::MainLoop loop;
    auto view = box({ 0, 0, 30.5, 10 }, Color::red_());
    // The 30.5-point width at scale 2 gives exactly 61 pixels.
    const auto bitmap = HeadlessRenderer::renderBitmap(*view, 2);
    EXPECT_EQ(bitmap.width, 61);
    EXPECT_EQ(bitmap.height, 20);
    const auto png = HeadlessRenderer::renderPNG(*view, 3);
    const auto decoded = Image::fromData(png);
    ASSERT_TRUE(decoded);
    // At scale 3 the width is 91.5 pixels and the PNG is 92 wide, so a fractional size rounds up.
    EXPECT_EQ(decoded->size(), (Size { 92, 30 }));
    // A view with zero width renders to no PNG bytes at all.
    EXPECT_TRUE(HeadlessRenderer::renderPNG(*View::make({ 0, 0, 0, 10 })).empty());
}

TEST(HeadlessRenderer, cardWithRoundedCornersShadowAndText)
{
    vexo::test::MainLoop loop;
    auto root = box({ 0, 0, 240, 140 }, Color::secondarySystemBackground());
    auto card = box({ 20, 20, 200, 96 }, Color::whiteColor());
    card->setCornerRadius(14);
    card->setShadowColor(Color::black());
    card->setShadowOpacity(0.3f);
    card->setShadowRadius(6);
    card->setShadowOffset({ 0, 4 });
    auto title = Label::make({ 16, 14, 168, 24 });
    title->setText("Hello, Vexo");
    title->setFont(Font::boldSystemFont(19));
    auto detail = Label::make({ 16, 40, 168, 44 });
    detail->setText("Pictures search the web for what they show.");
    detail->setFont(Font::systemFont(13));
    detail->setTextColor(Color::secondaryLabel());
    detail->setNumberOfLines(2);
    card->addSubview(title);
    card->addSubview(detail);
    root->addSubview(card);
    // Rendered at scale 2, the card's corners, shadow and wrapped text are checked as a whole
    // against references/card.png.
    EXPECT_TRUE(Snapshot::matchesReference(HeadlessRenderer::renderPNG(*root, 2), reference("card.png")));
}

TEST(HeadlessRenderer, imageViewsByContentMode)
{
    vexo::test::MainLoop loop;
    auto root = box({ 0, 0, 200, 70 }, Color::systemGray5());
    const ContentMode modes[] = { ContentMode::ScaleAspectFit, ContentMode::ScaleAspectFill, ContentMode::ScaleToFill };
    for (int i = 0; i < 3; ++i) {
        // The three 60 x 60 views sit at x 5, 70 and 135, leaving 5-point gaps of the root's fill
        // between them.
        auto imageView = ImageView::make({ 5.0 + i * 65, 5, 60, 60 });
        imageView->setImage(halvesPicture());
        imageView->setContentMode(modes[i]);
        root->addSubview(imageView);
    }
    const auto bitmap = HeadlessRenderer::renderBitmap(*root);
    // Fitted: letterboxed 60 x 30 at the middle. Filled: the middle 30 x 20 of the picture made
    // 60 x 60, cut at the view. Stretched: the halves side by side over the whole view.
    constexpr Pixel background { 229, 229, 234, 255 };
    // Fitted spans y 25 to 55 in the root, so (35, 12) and (35, 55) are fill; (67, 35) and (133,
    // 35) fall in the gaps beside the filled view; stretched, red covers x 135 to 165 and blue 165
    // to 195.
    const std::pair<Point, Pixel> probes[] = {
        { { 35, 12 }, background }, { { 10, 30 }, red }, { { 60, 40 }, blue }, { { 35, 55 }, background },
        { { 72, 8 }, red }, { { 128, 60 }, blue }, { { 67, 35 }, background }, { { 133, 35 }, background },
        { { 140, 60 }, red }, { { 190, 10 }, blue },
    };
    for (const auto& [point, expected] : probes)
        EXPECT_TRUE(near(pixelAt(bitmap, static_cast<int>(point.x), static_cast<int>(point.y)), expected)) << point.x << ", " << point.y;
    EXPECT_TRUE(Snapshot::matchesReference(HeadlessRenderer::renderPNG(*root, 2), reference("image-modes.png")));
}

TEST(HeadlessRenderer, spinnerTurnsWithTheClock)
{
    vexo::test::MainLoop loop;
    auto root = box({ 0, 0, 60, 60 }, Color::whiteColor());
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Large);
    spinner->setCenter({ 30, 30 });
    spinner->startAnimating();
    root->addSubview(spinner);
    // Moving the clock to a fixed time pins the spinner's phase, which the assertion below checks,
    // so the snapshot is repeatable.
    loop.clock()->advanceTo(1000.3);
    ASSERT_EQ(Painter::spinnerStep(RunLoop::main().now()), 2);
    const auto now = HeadlessRenderer::renderBitmap(*root, 2);
    EXPECT_TRUE(Snapshot::matchesReference(HeadlessRenderer::renderPNG(*root, 2), reference("spinner.png")));

    // One spoke's worth of time moves the spinner on, so the image must change.
    loop.runFor(1.0 / Painter::spinnerSpokes);
    EXPECT_NE(HeadlessRenderer::renderBitmap(*root, 2).rgba, now.rgba);
    // The total advance is now one full period, so the image must match the first render again.
    loop.runFor(Painter::spinnerPeriod - 1.0 / Painter::spinnerSpokes);
    EXPECT_EQ(HeadlessRenderer::renderBitmap(*root, 2).rgba, now.rgba);

    spinner->stopAnimating();
    // Once stopped, the probe above the spinner's centre expects the root's white fill.
    EXPECT_TRUE(near(pixelAt(HeadlessRenderer::renderBitmap(*root), 30, 15), white));
}

TEST(HeadlessRenderer, textFieldsAndButtons)
{
    vexo::test::MainLoop loop;
    auto root = box({ 0, 0, 240, 130 }, Color::whiteColor());
    auto empty = std::make_shared<TextField>(Rect { 10, 10, 220, 30 });
    empty->setPlaceholder("Paste a link");
    auto editing = std::make_shared<TextField>(Rect { 10, 50, 220, 30 });
    editing->setText("https://example.org/cat.jpg");
    // Only the first responder draws a caret, which the probes below rely on.
    editing->becomeFirstResponder();
    for (const auto& field : { empty, editing }) {
        field->setBorder(1, Color::systemGray());
        field->setCornerRadius(6);
        root->addSubview(field);
    }
    auto button = Button::make({ 10, 90, 220, 34 });
    button->setTitle("Search");
    button->setBackgroundColor(Color::systemGray5());
    button->setCornerRadius(8);
    root->addSubview(button);
    // Layout runs before rendering so the controls and their contents are placed for the snapshot.
    root->layoutIfNeeded();
    EXPECT_TRUE(Snapshot::matchesReference(HeadlessRenderer::renderPNG(*root, 2), reference("controls.png")));

    // The caret follows the text while the field is first responder, in the tint colour.
    const int caretX = static_cast<int>(editing->frame().x() + 7 + TextLayout::measure(editing->text(), editing->textStyle(), 0).width + 1);
    EXPECT_TRUE(near(pixelAt(HeadlessRenderer::renderBitmap(*root), caretX, 65), { 0, 122, 255, 255 }));
    editing->resignFirstResponder();
    // After resigning first responder the same pixel shows the field's white background.
    EXPECT_TRUE(near(pixelAt(HeadlessRenderer::renderBitmap(*root), caretX, 65), white));
}
