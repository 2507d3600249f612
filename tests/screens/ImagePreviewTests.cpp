/*
 * Tests the image preview screen end to end against a real backend process. Each test builds a
 * PreviewStage, which points the app at that backend, launches it, turns the preview on and
 * uploads a generated 640×480 JPEG from the main screen so that the preview opens. Tests then tap
 * views by automation identifier or text and run the event loop, either for fixed times or until a
 * condition holds. They check the shared Image state, the presented screens, light haptic counts
 * and how many POSTs reached the fetch and remove endpoints. The crop tests depend on cropSmaller
 * opening the cropper before Done or Cancel is tapped.
 */
#include "kit/foundation/Bundle.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/headless/HeadlessRenderer.h"
#include "kit/ui/AssetCatalog.h"
#include "kit/ui/Button.h"
#include "kit/ui/CropViewController.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/ImpactFeedbackStyle.h"
#include "kit/ui/Layer.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "screens/results/ResultsViewController.h"
#include "tests/screens/MainScreenApp.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/Snapshot.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vexo;
using Query = kit::Automation::Query;

namespace {

// Tests count POSTs to these paths: one fetch per upload (the first, plus one per confirmed crop)
// and one remove per upload the app lets go.
constexpr const char* fetchPath = "/app/api/op/fetch.php";
constexpr const char* removePath = "/app/api/op/remove.php";

// Counts each updateSearchHistory call, so tests can check how often the preview notifies its
// opener when it is covered.
struct HistoryScreen final : UpdateSearchHistory {
    int reloads { 0 };
    void updateSearchHistory() override { ++reloads; }
};

// A search uploaded from the main screen to a real backend, shown in the preview.
struct PreviewStage {
    // The backend URL must be set before launch. should_show_preview is written after launch, so
    // the stored true decides that an upload opens the preview, whatever launching wrote.
    PreviewStage()
    {
        app.environment.set("VEXO_BACKEND_URL", backend.baseURL());
        app.launch();
        kit::UserDefaults::standard().setBool(true, "should_show_preview");
    }

    // Returns null if the preview never appears within waitFor's limit. The extra second lets the
    // presentation settle before tests read its views.
    std::shared_ptr<ImagePreviewViewController> open()
    {
        app.mainScreen()->startUpload(test::TestJPEG::image(640, 480));
        if (!app.waitFor([&] { return preview() != nullptr; }))
            return nullptr;
        app.app.loop.runFor(1);
        return preview();
    }
    // Null when nothing is presented over the main screen, or when what is presented is not the
    // preview.
    std::shared_ptr<ImagePreviewViewController> preview() const { return std::dynamic_pointer_cast<ImagePreviewViewController>(app.presented()); }
    // Null when no preview is shown, or when the preview presents something other than a cropper.
    std::shared_ptr<kit::CropViewController> cropper() const
    {
        auto shown = preview();
        return shown ? std::dynamic_pointer_cast<kit::CropViewController>(shown->presentedViewController()) : nullptr;
    }
    // The half second after each tap lets its handlers and animations run before the caller checks
    // anything. The result returned is the tap's own.
    kit::Automation::Result tap(const char* identifier)
    {
        auto result = app.automation.tap(Query::identifier(identifier));
        app.app.loop.runFor(0.5);
        return result;
    }
    // Opens the cropper from the picture and pulls its bottom-right corner in.
    std::shared_ptr<kit::CropViewController> cropSmaller()
    {
        // Returns null if the picture cannot be tapped or if the tap presented no cropper.
        if (!tap("preview.container") || !cropper())
            return nullptr;
        // Gives the cropper time to lay out, so cropFrameInView reflects the frame on screen.
        app.app.loop.runFor(1);
        const auto frame = cropper()->cropFrameInView();
        // Dragging the corner 120 points left and 80 up shrinks the crop, so cropRect must end up
        // under 640 wide and under 480 high.
        app.automation.drag({ frame.maxX(), frame.maxY() }, { frame.maxX() - 120, frame.maxY() - 80 });
        return cropper();
    }

    // Declared before app, so the backend starts first and is destroyed after MainScreenApp's
    // destructor has run its loop.
    test::BackendProcess backend;
    test::MainScreenApp app;
};

}

// Closing must clear the shared search state at once and send exactly one remove. The two seconds
// after the first remove leave room for a second one to show up in the count.
TEST(ImagePreview, closingRemovesTheUploadOnceAndResetsTheSearch)
{
    PreviewStage stage;
    auto preview = stage.open();
    ASSERT_TRUE(preview);
    // A successful upload stores the file name from the backend.
    EXPECT_TRUE(vexo::Image::shared().imageFileName());
    auto shown = preview->imageView.lock();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->image(), vexo::Image::shared().ImageOriginal());
    // Baseline taken after opening, because the preview's load already played a light tap.
    const auto haptics = stage.app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light);

    ASSERT_TRUE(stage.tap("preview.close"));
    stage.app.app.loop.runFor(1);
    EXPECT_FALSE(stage.app.presented());
    EXPECT_EQ(stage.app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), haptics + 1);
    EXPECT_FALSE(vexo::Image::shared().imageFileName());
    EXPECT_FALSE(vexo::Image::shared().imageUrl());
    EXPECT_FALSE(vexo::Image::shared().ImageOriginal());
    // The remove is sent from another thread, so waitForCount polls until the first POST arrives.
    ASSERT_TRUE(stage.backend.waitForCount("POST", removePath, 1));
    stage.app.app.loop.runFor(2);
    EXPECT_EQ(stage.backend.count("POST", removePath), 1u);
}

TEST(ImagePreview, goingOnToTheResultsKeepsTheSearchAndHandsOnTheOpeners)
{
    PreviewStage stage;
    auto preview = stage.open();
    ASSERT_TRUE(preview);
    auto history = std::make_shared<HistoryScreen>();
    // Set after open and before the search tap, so the counter sees only the notification from
    // being covered by the results.
    preview->delegateForUpdateSearchHistory = history;
    const auto address = vexo::Image::shared().imageUrl();

    ASSERT_TRUE(stage.tap("preview.search"));
    ASSERT_TRUE(stage.app.waitFor([&] { return std::dynamic_pointer_cast<ResultsViewController>(preview->presentedViewController()) != nullptr; }));
    auto results = std::dynamic_pointer_cast<ResultsViewController>(preview->presentedViewController());
    EXPECT_EQ(results->delegateSearchHistory.lock(), history);
    // The main screen, which the preview was given as its interstitial delegate, is passed on to
    // the results.
    EXPECT_EQ(results->delegateForInterstitialOnWebViewControllerProtocol.lock(), stage.app.mainScreen());
    // Covered, the preview told its opener, and the search stays.
    EXPECT_EQ(history->reloads, 1);
    EXPECT_EQ(vexo::Image::shared().imageUrl(), address);
    stage.app.app.loop.runFor(2);
    // After two seconds there is still no remove: the upload stays alive for the results.
    EXPECT_EQ(stage.backend.count("POST", removePath), 0u);
}

TEST(ImagePreview, searchWithoutAnAddressAsksForAPicture)
{
    PreviewStage stage;
    auto preview = stage.open();
    ASSERT_TRUE(preview);
    // Clearing the address makes the search tap ask for a picture instead of presenting the
    // results.
    vexo::Image::shared().setImageUrl(std::nullopt);
    ASSERT_TRUE(stage.tap("preview.search"));
    EXPECT_TRUE(stage.app.automation.find(Query::text("Please load a picture to search.")));
    EXPECT_FALSE(preview->presentedViewController());
}

TEST(ImagePreview, aConfirmedCropReplacesTheUploadAndShowsTheCroppedPicture)
{
    PreviewStage stage;
    auto preview = stage.open();
    ASSERT_TRUE(preview);
    // Recorded so the test can show that the crop replaced both the stored name and the stored
    // address.
    const auto firstName = vexo::Image::shared().imageFileName();
    const auto firstAddress = vexo::Image::shared().imageUrl();
    auto history = std::make_shared<HistoryScreen>();
    preview->delegateForUpdateSearchHistory = history;

    auto cropper = stage.cropSmaller();
    ASSERT_TRUE(cropper);
    // The cropper covers the preview, which tells its opener as it disappears.
    EXPECT_EQ(history->reloads, 1);
    // The crop rect read before Done is later compared with the size of the stored original.
    const auto crop = cropper->cropRect();
    EXPECT_LT(crop.width(), 640);
    EXPECT_LT(crop.height(), 480);

    // The wait ends once the cropper has closed and the preview is no longer mid-presentation.
    ASSERT_TRUE(stage.app.automation.tap(Query::text("Done")));
    ASSERT_TRUE(stage.app.waitFor([&] { return !stage.cropper() && !preview->isBeingPresented(); }));
    stage.app.app.loop.runFor(1);
    EXPECT_EQ(stage.preview(), preview);
    // Two fetches: the first upload and the cropped one. The single remove is for the first
    // upload, which the crop replaced.
    EXPECT_EQ(stage.backend.count("POST", fetchPath), 2u);
    ASSERT_TRUE(stage.backend.waitForCount("POST", removePath, 1));
    const auto newName = vexo::Image::shared().imageFileName();
    ASSERT_TRUE(newName);
    EXPECT_NE(newName, firstName);
    ASSERT_TRUE(vexo::Image::shared().imageUrl());
    EXPECT_NE(vexo::Image::shared().imageUrl(), firstAddress);
    auto original = vexo::Image::shared().ImageOriginal();
    ASSERT_TRUE(original);
    // The new original has the crop's size, so it is the cropped picture, and the preview shows
    // that same image.
    EXPECT_EQ(original->size(), crop.size);
    EXPECT_EQ(preview->imageView.lock()->image(), original);

    // The results then start from the cropped picture's upload, and nothing more is removed.
    ASSERT_TRUE(stage.tap("preview.search"));
    ASSERT_TRUE(stage.app.waitFor([&] { return std::dynamic_pointer_cast<ResultsViewController>(preview->presentedViewController()) != nullptr; }));
    stage.app.app.loop.runFor(1);
    // Still one remove: opening the results from the cropped upload keeps that upload.
    EXPECT_EQ(stage.backend.count("POST", removePath), 1u);
}

TEST(ImagePreview, aFailedCropUploadShowsItsToastOnTheCropperWhichStaysOpen)
{
    PreviewStage stage;
    auto preview = stage.open();
    ASSERT_TRUE(preview);
    auto cropper = stage.cropSmaller();
    ASSERT_TRUE(cropper);
    // Pointed at an address where nothing answers after the preview has opened, so only the crop
    // upload fails.
    stage.app.environment.set("VEXO_BACKEND_URL", "http://127.0.0.1:9");

    ASSERT_TRUE(stage.app.automation.tap(Query::text("Done")));
    const auto toast = Query::text("Error processing image. Please try again.");
    ASSERT_TRUE(stage.app.waitFor([&] { return stage.app.automation.find(toast) != nullptr; }));
    EXPECT_EQ(stage.cropper(), cropper);
    // The toast sits inside the cropper's view, so it appears over the cropper and not over the
    // preview underneath.
    EXPECT_TRUE(stage.app.automation.find(toast)->isDescendantOf(*cropper->view()));
    // The in-flight flag is cleared on failure, so later taps on Done or Cancel are handled again.
    EXPECT_FALSE(preview->isCropUploadInFlight());

    // Once the toast has gone from over the toolbar, Cancel closes the cropper; with no
    // address the search then asks for a picture.
    stage.app.app.loop.runFor(4);
    // The four seconds before this let the toast clear the toolbar, so this tap reaches Cancel.
    ASSERT_TRUE(stage.app.automation.tap(Query::text("Cancel")));
    stage.app.app.loop.runFor(1);
    EXPECT_FALSE(stage.cropper());
    EXPECT_EQ(stage.preview(), preview);
    EXPECT_FALSE(vexo::Image::shared().imageUrl());
    ASSERT_TRUE(stage.tap("preview.search"));
    EXPECT_TRUE(stage.app.automation.find(Query::text("Please load a picture to search.")));
}

TEST(ImagePreview, doneTwiceOrCancelDuringTheCropUploadIsIgnoredAndOnlyTheCropperCloses)
{
    PreviewStage stage;
    auto preview = stage.open();
    ASSERT_TRUE(preview);
    auto cropper = stage.cropSmaller();
    ASSERT_TRUE(cropper);

    // The backend holds its replies while the person taps on.
    stage.backend.pause();
    ASSERT_TRUE(stage.app.automation.tap(Query::text("Done")));
    stage.app.app.loop.runFor(0.5);
    // The first Done has started the crop upload and set the flag. The second Done and the Cancel
    // below land while the flag is set.
    EXPECT_TRUE(preview->isCropUploadInFlight());
    ASSERT_TRUE(stage.app.automation.tap(Query::text("Done")));
    ASSERT_TRUE(stage.app.automation.tap(Query::text("Cancel")));
    stage.app.app.loop.runFor(1);
    // The same cropper is still shown, so neither tap closed it.
    EXPECT_EQ(stage.cropper(), cropper);
    stage.backend.resume();

    // After resume the held replies arrive, and the cropper closes only once the crop upload has
    // finished.
    ASSERT_TRUE(stage.app.waitFor([&] { return !stage.cropper() && !preview->isCropUploadInFlight(); }));
    stage.app.app.loop.runFor(2);
    EXPECT_EQ(stage.preview(), preview);
    EXPECT_TRUE(vexo::Image::shared().imageUrl());
    // Two fetches, not three, so the second Done started no upload. The one remove is for the
    // replaced first upload.
    EXPECT_EQ(stage.backend.count("POST", fetchPath), 2u);
    EXPECT_EQ(stage.backend.count("POST", removePath), 1u);
}

TEST(ImagePreview, theEngineMenuStoresTheChosenIndexAndShowsItsLogo)
{
    const auto& assets = kit::AssetCatalog::forBundle(kit::Bundle::main());
    struct Case {
        std::optional<int64_t> stored;
        const char* shownLogo; // null: the scene's own (none)
    };
    // Nothing stored shows Google's logo and index 2 shows Yandex's. Index 7, beyond the four menu
    // entries, leaves the button with no image.
    const Case cases[] = { { std::nullopt, "Google Logo" }, { 2, "Yandex Logo" }, { 7, nullptr } };
    for (const auto& c : cases) {
        // A fresh stage for each case, so the index is stored after launch and before open builds
        // the preview.
        PreviewStage stage;
        if (c.stored)
            kit::UserDefaults::standard().setInteger(*c.stored, "default_engine");
        else
            kit::UserDefaults::standard().removeObjectForKey("default_engine");
        auto preview = stage.open();
        ASSERT_TRUE(preview);
        auto button = preview->buttonSelectSearchEngine;
        // On failure the stored index is printed to tell the cases apart, with -1 standing for
        // none.
        EXPECT_EQ(button->image(), c.shownLogo ? assets.imageNamed(c.shownLogo) : nullptr) << c.stored.value_or(-1);

        ASSERT_TRUE(stage.tap("preview.engine"));
        // The menu's order gives the stored index, so choosing Bing stores 1.
        EXPECT_EQ(stage.app.automation.openMenuItems(), (std::vector<std::string> { "Google", "Bing", "Yandex", "Lenso" }));
        ASSERT_TRUE(stage.app.automation.chooseMenuItem("Bing"));
        EXPECT_EQ(kit::UserDefaults::standard().integerForKey("default_engine"), 1);
        EXPECT_EQ(button->image(), assets.imageNamed("Bing Logo"));
        // Makes sure the comparison above did not pass with both images null.
        EXPECT_TRUE(button->image());
        // The menu itself gives no tap, and choosing opens nothing.
        EXPECT_FALSE(preview->presentedViewController());
    }
}

// A light tap when the preview loads and for the picture, the edit button and close; none for
// the engine menu or the search button.
TEST(ImagePreview, hapticTaps)
{
    PreviewStage stage;
    // Reads the app's running count of light haptics. Each step compares it with the count taken
    // just before that step.
    const auto taps = [&] { return stage.app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light); };
    const auto beforeOpen = taps();
    auto preview = stage.open();
    ASSERT_TRUE(preview);
    // Loading the preview plays one light tap.
    EXPECT_EQ(taps(), beforeOpen + 1);

    struct Step {
        const char* what;
        std::function<void()> act;
        size_t lightTaps;
    };
    // The picture and the edit button open the cropper; Cancel closes it again.
    const auto closeCropper = [&] {
        auto cropper = stage.cropper();
        ASSERT_TRUE(cropper);
        // Cancels through the controller and gives the dismissal a second. The assertion leaves
        // only this lambda if no cropper was shown.
        cropper->cancel();
        stage.app.app.loop.runFor(1);
    };
    // The edit step waits one more second for the cropper to appear. The search step clears the
    // address first, so the tap asks for a picture and the preview stays on top.
    const Step steps[] = {
        { "engine menu", [&] { stage.tap("preview.engine"); EXPECT_TRUE(stage.app.automation.chooseMenuItem("Bing")); }, 0 },
        { "picture", [&] { stage.tap("preview.container"); closeCropper(); }, 1 },
        { "edit button", [&] { stage.tap("preview.edit"); stage.app.app.loop.runFor(1); closeCropper(); }, 1 },
        { "search button", [&] { vexo::Image::shared().setImageUrl(std::nullopt); stage.tap("preview.search"); }, 0 },
    };
    // After every step the preview must still be presented with no cropper over it, so the next
    // step starts from the same state.
    for (const auto& step : steps) {
        const auto before = taps();
        step.act();
        EXPECT_EQ(taps(), before + step.lightTaps) << step.what;
        EXPECT_EQ(stage.preview(), preview) << step.what;
        EXPECT_FALSE(stage.cropper()) << step.what;
    }
}

TEST(ImagePreview, theGradientFollowsTheContainer)
{
    PreviewStage stage;
    auto preview = stage.open();
    ASSERT_TRUE(preview);
    auto container = preview->imageViewContainer;
    ASSERT_FALSE(container->sublayers().empty());
    // The gradient is the container's first sublayer and fills the container's bounds.
    EXPECT_EQ(container->sublayers().front(), preview->gradientLayer);
    EXPECT_EQ(preview->gradientLayer->frame(), container->bounds());
    // Resizing the window to 600×900 and forcing layout checks that the gradient's frame follows
    // the container's new bounds. The width check confirms that the container really changed.
    stage.app.window()->setFrame({ 0, 0, 600, 900 });
    stage.app.window()->layoutIfNeeded();
    stage.app.app.loop.runFor(0.5);
    EXPECT_EQ(preview->gradientLayer->frame(), container->bounds());
    EXPECT_GT(container->bounds().width(), 358);
}

TEST(ImagePreview, picture)
{
    PreviewStage stage;
    // Storing index 2 fixes which engine logo the snapshot shows.
    kit::UserDefaults::standard().setInteger(2, "default_engine");
    ASSERT_TRUE(stage.open());
    stage.app.app.loop.runFor(1);
    // Reference images are read from the test source directory given by VEXO_TEST_SOURCE_DIR.
    const auto references = std::string(VEXO_TEST_SOURCE_DIR) + "/references/";
    EXPECT_TRUE(test::Snapshot::matchesReference(kit::HeadlessRenderer::renderWindowPNG(*stage.app.window()), references + "preview-screen.png"));
    // The second snapshot shows the cropper after its crop has been pulled in.
    ASSERT_TRUE(stage.cropSmaller());
    stage.app.app.loop.runFor(1);
    EXPECT_TRUE(test::Snapshot::matchesReference(kit::HeadlessRenderer::renderWindowPNG(*stage.app.window()), references + "crop-screen.png"));
}
