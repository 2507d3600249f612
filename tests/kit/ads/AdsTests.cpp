/*
 * Tests interstitial and banner ads against an ad source installed app-wide through
 * MobileAds::shared(). Each test builds an AdStage, which installs the source, shows a window with
 * a plain root controller and drains the main loop. Loads go through loadInterstitial, which
 * copies the callback's arguments into a LoadOutcome, and the test then runs the loop so that the
 * callback can land. ScriptedAdSource hands out its scripted answers per format in the order they
 * were added and reports NoFill once they run out; ThreadedSource answers from a detached thread.
 */
#include "kit/ads/BannerView.h"
#include "kit/ads/InterstitialAd.h"
#include "kit/ads/InterstitialAdViewController.h"
#include "kit/ads/MobileAds.h"
#include "kit/ads/ScriptedAdSource.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/headless/Automation.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kit;

namespace {

// A main loop, a window showing a plain root controller, and the app-wide ad source for the
// test's life.
struct AdStage {
    // The source is installed before the window appears, so any load the test starts will see it.
    // Draining the loop at the end means later runs only process work that the test itself
    // started.
    explicit AdStage(std::shared_ptr<AdSource> source)
    {
        MobileAds::shared().setAdSource(std::move(source));
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        loop.runUntilIdle();
    }
    // MobileAds::shared() outlives every test, so clearing the source here keeps one test's source
    // from answering the next test's loads.
    ~AdStage() { MobileAds::shared().setAdSource(nullptr); }

    // Members are built in declaration order and destroyed in reverse, so the loop exists before
    // the window and controller and is destroyed after them.
    vexo::test::MainLoop loop;
    // The 390 by 844 frame is the screen for every test; the banner frame at y 794 with height 50
    // ends exactly at the bottom edge, since 794 + 50 = 844.
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 390, 844 });
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
};

// done tells a completion that has not run yet apart from one that ran with neither an ad nor an
// error.
struct LoadOutcome {
    bool done { false };
    std::shared_ptr<InterstitialAd> ad;
    std::optional<AdError> error;
};

// The callback holds outcome by reference, so the caller's LoadOutcome must outlive the load;
// every test runs the loop before its outcomes leave scope. The main-thread check covers every
// load, including loads answered from another thread.
void loadInterstitial(const std::string& unit, LoadOutcome& outcome)
{
    InterstitialAd::load(unit, AdRequest::request(), [&outcome](std::shared_ptr<InterstitialAd> ad, std::optional<AdError> error) {
        EXPECT_TRUE(isMainThread());
        outcome = { true, std::move(ad), std::move(error) };
    });
}

// Answers from another thread, as a real network client would.
class ThreadedSource final : public AdSource {
public:
    // Each request moves its completion into a detached thread and answers there with a fixed
    // creative and no error, so any hop back to the main thread has to be made by the ad code, not
    // by the source.
    void requestAd(AdFormat, const std::string&, const AdRequest&, Completion completion) override
    {
        std::thread([completion = std::move(completion)]() mutable { completion(AdCreative { "From afar" }, std::nullopt); }).detach();
    }
};

}

// Fill and then fail are scripted for Interstitial, so the first load gets the creative, the
// second gets Failed, and the third, with nothing left, gets NoFill.
TEST(InterstitialAd, loadsCompleteOnALaterMainTurnWithTheScriptedAnswers)
{
    auto source = std::make_shared<ScriptedAdSource>();
    AdStage stage(source);
    source->fill(AdFormat::Interstitial, { "Fresh coffee" });
    source->fail(AdFormat::Interstitial, { AdError::Code::Failed, "network down" });

    LoadOutcome first, second, third;
    loadInterstitial("unit/interstitial", first);
    // The completion is not called inside load, even when the scripted answer is already waiting;
    // it runs only when the loop turns.
    EXPECT_FALSE(first.done);
    stage.loop.runUntilIdle();
    ASSERT_TRUE(first.done && first.ad);
    EXPECT_EQ(first.ad->creative().headline, "Fresh coffee");
    EXPECT_EQ(first.ad->adUnitID(), "unit/interstitial");

    loadInterstitial("unit/interstitial", second);
    loadInterstitial("unit/interstitial", third);
    stage.loop.runUntilIdle();
    EXPECT_FALSE(second.ad);
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code, AdError::Code::Failed);
    ASSERT_TRUE(third.error);
    EXPECT_EQ(third.error->code, AdError::Code::NoFill);

    // The third, unscripted load still counts as a request, which gives 3; the Banner count stays
    // 0 because requests are counted per format.
    EXPECT_EQ(source->requestCount(AdFormat::Interstitial), 3u);
    EXPECT_EQ(source->requests().front().adUnitID, "unit/interstitial");
    EXPECT_EQ(source->requestCount(AdFormat::Banner), 0u);
}

// With no source the load ends in NoFill, while an empty unit ends in InvalidRequest without the
// source ever being asked.
TEST(InterstitialAd, withoutASourceOrAUnitNothingIsFilled)
{
    AdStage stage(nullptr);
    LoadOutcome noSource;
    loadInterstitial("unit/interstitial", noSource);
    stage.loop.runUntilIdle();
    ASSERT_TRUE(noSource.done);
    EXPECT_FALSE(noSource.ad);
    EXPECT_EQ(noSource.error->code, AdError::Code::NoFill);

    auto source = std::make_shared<ScriptedAdSource>();
    source->fill(AdFormat::Interstitial, { "Never asked for" });
    MobileAds::shared().setAdSource(source);
    LoadOutcome noUnit;
    // The source here is installed directly rather than through AdStage, but the stage's
    // destructor still clears it.
    loadInterstitial("", noUnit);
    stage.loop.runUntilIdle();
    EXPECT_EQ(noUnit.error->code, AdError::Code::InvalidRequest);
    EXPECT_EQ(source->requestCount(AdFormat::Interstitial), 0u);
}

// runUntil waits on the outcome itself, because runUntilIdle could find the queue empty before the
// detached thread has answered.
TEST(InterstitialAd, anAnswerFromAnotherThreadArrivesOnTheMainQueue)
{
    AdStage stage(std::make_shared<ThreadedSource>());
    LoadOutcome outcome;
    loadInterstitial("unit/interstitial", outcome);
    ASSERT_TRUE(stage.loop.runUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.ad);
    EXPECT_EQ(outcome.ad->creative().headline, "From afar");
}

// Covers refusal while another controller is presented, full-screen presentation, closing with the
// ad's button, and refusal of a second showing.
TEST(InterstitialAd, presentsFullScreenOnceAndClosesWithItsButton)
{
    auto source = std::make_shared<ScriptedAdSource>();
    AdStage stage(source);
    source->fill(AdFormat::Interstitial, { "Fresh coffee" });
    LoadOutcome outcome;
    loadInterstitial("unit/interstitial", outcome);
    stage.loop.runUntilIdle();
    ASSERT_TRUE(outcome.ad);

    // Refused while the root presents something else: the ad stays unshown for later.
    stage.root->presentViewController(std::make_shared<ViewController>(), false);
    stage.loop.runFor(1);
    // The refused attempt does not count as a presentation, so the same ad can still be shown once
    // the root is free.
    EXPECT_FALSE(outcome.ad->presentFromRootViewController(stage.root));
    EXPECT_FALSE(outcome.ad->hasBeenPresented());
    stage.root->dismissViewControllerAnimated(false);
    stage.loop.runFor(1);

    EXPECT_TRUE(outcome.ad->presentFromRootViewController(stage.root));
    stage.loop.runFor(1);
    // The cast fails unless the controller the root now presents is the interstitial's own
    // controller type.
    auto presented = std::dynamic_pointer_cast<InterstitialAdViewController>(stage.root->presentedViewController());
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_TRUE(outcome.ad->hasBeenPresented());
    Automation automation(stage.window);
    EXPECT_TRUE(automation.find(Automation::Query::text("Fresh coffee")));

    // The close button is found by its "closeAd" accessibility identifier and tapped through
    // Automation; one loop turn lets the dismissal finish.
    ASSERT_TRUE(automation.tap(Automation::Query::identifier("closeAd")));
    stage.loop.runFor(1);
    EXPECT_FALSE(stage.root->presentedViewController());

    // The same ad a second time is refused.
    EXPECT_FALSE(outcome.ad->presentFromRootViewController(stage.root));
    stage.loop.runFor(1);
    EXPECT_FALSE(stage.root->presentedViewController());
}

// A banner with no source fails once and stays empty. It then shows the first scripted fill and
// keeps that fill when the next, scripted failure arrives.
TEST(BannerView, staysEmptyWithoutASourceAndShowsWhatASourceFills)
{
    AdStage stage(nullptr);
    // Registration comes before ClassRegistry can build a BannerView from its class name; the unit
    // is then set through key-value coding and checked to have been Set.
    BannerView::registerClass();
    auto banner = ClassRegistry::shared().make<BannerView>("BannerView");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->setValueForKey("adUnitID", std::string("unit/banner")), KeyValueResult::Set);
    banner->setFrame({ 0, 794, 390, 50 });
    banner->setRootViewController(stage.root);
    stage.root->view()->addSubview(banner);
    int received = 0;
    int failed = 0;
    banner->onReceiveAd = [&](BannerView&) { ++received; };
    banner->onFailToReceiveAd = [&](BannerView&, const AdError&) { ++failed; };

    banner->loadRequest(AdRequest::request());
    stage.loop.runUntilIdle();
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(banner->creative());
    EXPECT_TRUE(banner->subviews().empty());

    auto source = std::make_shared<ScriptedAdSource>();
    source->fill(AdFormat::Banner, { "Boots for rain" });
    source->fail(AdFormat::Banner, { AdError::Code::Failed, "network down" });
    MobileAds::shared().setAdSource(source);
    banner->loadRequest(AdRequest::request());
    // The creative is not set synchronously by loadRequest; it appears only after the loop runs.
    EXPECT_FALSE(banner->creative());
    stage.loop.runUntilIdle();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(banner->creative(), AdCreative { "Boots for rain" });
    EXPECT_TRUE(Automation(stage.window).find(Automation::Query::text("Boots for rain")));
    EXPECT_EQ(source->requests().front().adUnitID, "unit/banner");

    // A failed refresh keeps the ad on show.
    banner->loadRequest(AdRequest::request());
    stage.loop.runUntilIdle();
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(banner->creative(), AdCreative { "Boots for rain" });
}
