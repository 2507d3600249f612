/*
 * Tests ResultViewController, the page that shows one engine's results in a web view above a
 * toolbar. ResultStage puts a window with a plain root view controller that presents pages the way
 * the pager does, and a ScriptedResponder that plays both the backend's search redirect and the
 * pages it leads to. Tests build pages with ResultViewController::create and drive the
 * HeadlessWebEngine behind the web view directly: following links, reporting progress and raising
 * login challenges. They check the redirect request, loading on first appearance only, the
 * progress bar, toolbar navigation, sharing, the navigation policy for other schemes, and the
 * login alerts. Recorders count dismissals and interstitial shows.
 */
#include "screens/result/ResultViewController.h"

#include "kit/foundation/PercentEncoding.h"
#include "kit/headless/Automation.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/ui/ActivityViewController.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/ProgressView.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Toolbar.h"
#include "kit/ui/Window.h"
#include "kit/web/HeadlessWebEngine.h"
#include "kit/web/WebView.h"
#include "screens/result/ResultWebView.h"
#include "services/Image.h"
#include "tests/app/AppEnvironment.h"
#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace vexo;
using kit::Automation;
using test::ScriptedResponder;

namespace {

// The first address a page requests; it is answered with a page titled "Results", so a web view
// still on this path has not moved.
constexpr const char* redirectPath = "/app/api/op/search_redirect.php";

// Putting the title in the page lets tests identify the loaded page by the web view's title().
ScriptedResponder::Reply titledPage(const std::string& title)
{
    return { 200, "text/html", "<html><title>" + title + "</title></html>" };
}

class DismissRecorder final : public DismissResultsViewControllerProtocol {
public:
    // Counts the calls a page makes when it wants the results dismissed.
    void dismissResultsViewController() override { ++dismissals; }
    int dismissals { 0 };
};

class InterstitialRecorder final : public InterstitialOnViewControllerProtocol {
public:
    void showInterstitialAd() override
    {
        // onShow runs before shows is raised, so it sees the state at the moment the ad would
        // appear.
        if (onShow)
            onShow();
        ++shows;
    }
    std::function<void()> onShow;
    int shows { 0 };
};

// A window with a plain root that presents result pages, the headless backend, and a loopback
// server that stands in for the backend's search redirect (it records the exact request line)
// and for the pages it leads to.
struct ResultStage {
    ResultStage()
    {
        // Every page built on this stage sends its redirect request to the loopback server.
        environment.set("VEXO_BACKEND_URL", server.baseURL());
        server.reply(redirectPath, titledPage("Results"));
        for (const char* path : { "/p1", "/p2", "/p3", "/popup" })
            server.reply(path, titledPage(path + 1));
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Lets the window and its root settle before a test presents anything.
        app.loop.runUntilIdle();
    }
    ~ResultStage()
    {
        // The destructor body runs before any member is destroyed, so ten turns let queued work
        // finish while the window and server still exist; only then is the shared Application
        // reset for the next stage.
        app.loop.runFor(10);
        kit::Application::shared().resetForTesting();
    }

    std::shared_ptr<ResultViewController> makePage(const std::string& engine = "Google", const std::string& imageUrl = "http://127.0.0.1:1/u/ab.jpg")
    {
        // Every page gets tag 2, which the first test reads back from its view.
        return ResultViewController::create(engine, imageUrl, 2, interstitial, dismisser);
    }
    // Presents the page over the root, as the pager is, and lets it appear.
    void show(const std::shared_ptr<ResultViewController>& page)
    {
        root->presentViewController(page, false);
        app.loop.runFor(1);
    }
    void hide()
    {
        root->dismissViewControllerAnimated(false);
        app.loop.runFor(1);
    }
    static kit::WebView& webView(ResultViewController& page) { return *page.resultWebPageViewContainer->webView; }
    // A dynamic_cast to a reference throws std::bad_cast if the engine is not headless, rather
    // than returning null.
    static kit::HeadlessWebEngine& engine(ResultViewController& page) { return dynamic_cast<kit::HeadlessWebEngine&>(webView(page).engine()); }
    bool waitLoaded(ResultViewController& page)
    {
        // Loaded means the web view is not loading and has an address; the result is false if the
        // clock-advancing loop gives up first.
        return app.loop.runAdvancingClockUntil([&] { return !webView(page).isLoading() && webView(page).url(); });
    }
    bool follow(ResultViewController& page, const std::string& path)
    {
        // The true marks a user tap, in the same frame, then it waits for the load to finish.
        engine(page).followLink(*kit::URL::fromString(server.baseURL() + path), true, kit::HeadlessWebEngine::LinkTarget::SameFrame);
        return waitLoaded(page);
    }
    // The alert is two levels deep: the root presents the page, and the page presents the alert.
    // It is null when no page is presented.
    std::shared_ptr<kit::AlertController> alert() const { return std::dynamic_pointer_cast<kit::AlertController>(root->presentedViewController() ? root->presentedViewController()->presentedViewController() : nullptr); }
    bool tap(const std::string& text) { return automation.tap(Automation::Query::text(text)).succeeded(); }

    // Declared first, so it is built before and destroyed after every other member.
    test::ScopedEnvironment environment;
    test::AppEnvironment app;
    ScriptedResponder server;
    std::shared_ptr<kit::Window> window = std::make_shared<kit::Window>(kit::Rect { 0, 0, 390, 844 });
    std::shared_ptr<kit::ViewController> root = std::make_shared<kit::ViewController>();
    std::shared_ptr<DismissRecorder> dismisser = std::make_shared<DismissRecorder>();
    std::shared_ptr<InterstitialRecorder> interstitial = std::make_shared<InterstitialRecorder>();
    // Declared after the window, which it is built with.
    Automation automation { window };
};

}

TEST(ResultPage, isItsResultWebViewAtOnceWithTheWebViewAboveTheToolbarAndTheButtonsWired)
{
    ResultStage stage;
    auto page = stage.makePage();
    // create() loads the view at once, before anything is shown.
    ASSERT_TRUE(page->isViewLoaded());
    ASSERT_TRUE(page->resultWebPageViewContainer);
    EXPECT_EQ(page->view(), page->resultWebPageViewContainer);
    EXPECT_EQ(page->view()->tag(), 2);
    auto& container = *page->resultWebPageViewContainer;
    EXPECT_EQ(container.webView->navigationDelegate().get(), static_cast<kit::NavigationDelegate*>(page.get()));
    EXPECT_EQ(container.webView->uiDelegate().get(), static_cast<kit::UIDelegate*>(page.get()));
    // Not shown yet: nothing was requested.
    EXPECT_TRUE(page->isFirstLoad);
    EXPECT_FALSE(container.webView->url());

    stage.show(page);
    container.layoutIfNeeded();
    const auto webFrame = container.webView->frame();
    EXPECT_EQ(webFrame.x(), 0);
    EXPECT_EQ(webFrame.y(), 0);
    EXPECT_EQ(webFrame.width(), container.bounds().width());
    // The web view fills the width and ends exactly where the toolbar begins.
    EXPECT_EQ(webFrame.maxY(), container.bottomToolBar->frame().y());

    // Each button reaches its action: the taps are counted, and refresh reloads the page.
    ASSERT_TRUE(stage.waitLoaded(*page));
    // Refresh and share each play a light tap: two in all.
    for (const char* identifier : { "resultRefresh", "resultShare" })
        EXPECT_TRUE(stage.automation.tap(Automation::Query::identifier(identifier))) << identifier;
    stage.app.loop.runFor(1);
    EXPECT_EQ(stage.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 2u);
    // Two redirect requests: the first appearance made one, and refresh made the second.
    ASSERT_TRUE(stage.server.waitForRequests(redirectPath, 2));
}

TEST(ResultPage, theSearchRedirectCarriesTheImageAddressAsOneEncodedValueAndTheEngineAsItStands)
{
    const struct {
        const char* engine;
        const char* imageUrl;
        const char* query;
    } cases[] = {
        { "Google", "http://127.0.0.1:8080/u/ab.jpg", "image_url=http%3A%2F%2F127%2E0%2E0%2E1%3A8080%2Fu%2Fab%2Ejpg&search_engine=Google&platform=ios" },
        { "Lenso", "https://a.example/x_y-z~1.jpg?q=1&r=2=3", "image_url=https%3A%2F%2Fa%2Eexample%2Fx%5Fy%2Dz%7E1%2Ejpg%3Fq%3D1%26r%3D2%3D3&search_engine=Lenso&platform=ios" },
        // Letters outside ASCII are kept by the encoding and written as UTF-8 escapes in the
        // address; a symbol is encoded either way.
        { "Yandex", "https://a.example/Stra\xC3\x9F" "e/\xE6\x97\xA5\xE2\x82\xAC.jpg", "image_url=https%3A%2F%2Fa%2Eexample%2FStra%C3%9Fe%2F%E6%97%A5%E2%82%AC%2Ejpg&search_engine=Yandex&platform=ios" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imageUrl);
        ResultStage stage;
        auto page = stage.makePage(c.engine, c.imageUrl);
        stage.show(page);
        ASSERT_TRUE(stage.server.waitForRequests(redirectPath, 1));
        const auto request = stage.server.requests(redirectPath).front();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, std::string(redirectPath) + "?" + c.query);
        EXPECT_EQ(request.header("User-Agent"), ResultWebView::userAgent);
        // The backend reads back exactly the address and the engine it was given.
        const auto fields = kit::parseFormURLEncoded(c.query);
        ASSERT_TRUE(fields);
        ASSERT_EQ(fields->size(), 3u);
        EXPECT_EQ((*fields)[0], std::make_pair(std::string("image_url"), std::string(c.imageUrl)));
        EXPECT_EQ((*fields)[1], std::make_pair(std::string("search_engine"), std::string(c.engine)));
    }
}

TEST(ResultPage, onlyTheFirstAppearanceLoadsAndThePageKeepsWhereThePersonWent)
{
    ResultStage stage;
    auto page = stage.makePage();
    stage.show(page);
    ASSERT_TRUE(stage.waitLoaded(*page));
    // The first appearance clears the flag once it loads.
    EXPECT_FALSE(page->isFirstLoad);
    ASSERT_TRUE(stage.follow(*page, "/p1"));

    stage.hide();
    stage.show(page);
    stage.app.loop.runFor(1);
    // Showing the page again made no new redirect request, and the web view stayed on /p1.
    EXPECT_EQ(stage.server.requests(redirectPath).size(), 1u);
    EXPECT_EQ(ResultStage::webView(*page).url()->path(), "/p1");

    // Without a backend to reach (plain HTTP to another machine), nothing is requested, and
    // the page is not retried either.
    stage.environment.set("VEXO_BACKEND_URL", "http://backend.example");
    auto unreachable = stage.makePage();
    stage.hide();
    stage.show(unreachable);
    // The flag is cleared even though nothing was requested, so a later appearance does not retry.
    EXPECT_FALSE(unreachable->isFirstLoad);
    EXPECT_FALSE(ResultStage::webView(*unreachable).url());
    EXPECT_FALSE(ResultStage::webView(*unreachable).isLoading());
}

TEST(ResultPage, theProgressBarShowsBelowFivePercentAndHidesAboveNinetyEight)
{
    ResultStage stage;
    auto page = stage.makePage();
    stage.show(page);
    ASSERT_TRUE(stage.waitLoaded(*page));
    auto& bar = *page->resultWebPageViewContainer->webViewProgressBar;
    // A finished load hides the bar.
    EXPECT_EQ(bar.alpha(), 0);

    const struct {
        double progress;
        double alphaBefore;
        double alphaAfter;
    } cases[] = {
        { 0.02, 0, 1 },
        { 0.05, 0, 0 },
        { 0.05, 1, 1 },
        { 0.5, 0, 0 },
        { 0.5, 1, 1 },
        { 0.98, 1, 1 },
        { 0.99, 1, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        bar.setAlpha(c.alphaBefore);
        ResultStage::engine(*page).reportProgress(c.progress);
        EXPECT_EQ(bar.alpha(), c.alphaAfter);
        // The bar shows the reported value in every case, visible or not.
        EXPECT_FLOAT_EQ(bar.progress(), static_cast<float>(c.progress));
    }
}

TEST(ResultPage, progressNoLongerReachesAPageThatWentAway)
{
    ResultStage stage;
    auto page = stage.makePage();
    // The container is kept while the page is released, so the engine can still report progress.
    auto container = page->resultWebPageViewContainer;
    page.reset();
    container->webViewProgressBar->setAlpha(0);
    dynamic_cast<kit::HeadlessWebEngine&>(container->webView->engine()).reportProgress(0.02);
    // With the page gone, nothing reacts to the report and the bar stays hidden.
    EXPECT_EQ(container->webViewProgressBar->alpha(), 0);
}

TEST(ResultPage, homeGoesStraightToTheFirstPageOrDismissesTheResults)
{
    ResultStage stage;
    auto page = stage.makePage();
    stage.show(page);
    ASSERT_TRUE(stage.waitLoaded(*page));
    auto& container = *page->resultWebPageViewContainer;
    auto& webView = ResultStage::webView(*page);

    // No page behind this one: the results go.
    ASSERT_TRUE(stage.automation.tap(Automation::Query::identifier("resultHome")));
    // Home with nothing to go back to asks the dismisser to close the results.
    EXPECT_EQ(stage.dismisser->dismissals, 1);

    for (const char* path : { "/p1", "/p2", "/p3" })
        ASSERT_TRUE(stage.follow(*page, path)) << path;
    EXPECT_TRUE(container.buttonGoBack->isEnabled());
    EXPECT_FALSE(container.buttonGoForward->isEnabled());
    // After three pages, home jumps straight back to the redirect page, so three pages sit on the
    // forward list.
    ASSERT_TRUE(stage.automation.tap(Automation::Query::identifier("resultHome")));
    ASSERT_TRUE(stage.waitLoaded(*page));
    EXPECT_EQ(stage.dismisser->dismissals, 1);
    EXPECT_EQ(webView.url()->path(), redirectPath);
    EXPECT_EQ(webView.backForwardList().forwardList().size(), 3u);
    // Three steps at once: the pages in between were not loaded again.
    EXPECT_EQ(stage.server.requests("/p2").size(), 1u);
    EXPECT_EQ(stage.server.requests("/p1").size(), 1u);
    EXPECT_FALSE(container.buttonGoBack->isEnabled());
    EXPECT_TRUE(container.buttonGoForward->isEnabled());

    // Forward goes one step; back at the first page does nothing.
    ASSERT_TRUE(stage.automation.tap(Automation::Query::identifier("resultForward")));
    ASSERT_TRUE(stage.waitLoaded(*page));
    EXPECT_EQ(webView.url()->path(), "/p1");
    // Three light taps: the two home taps and the forward tap.
    EXPECT_EQ(stage.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 3u);
}

TEST(ResultPage, shareShowsTheSheetWithTheCurrentAddressAsALink)
{
    ResultStage stage;
    auto page = stage.makePage();
    stage.show(page);
    ASSERT_TRUE(stage.waitLoaded(*page));
    ASSERT_TRUE(stage.follow(*page, "/p2"));
    ASSERT_TRUE(stage.automation.tap(Automation::Query::identifier("resultShare")));
    // The sheet comes on a later turn of the main queue, pointing from the page.
    EXPECT_FALSE(page->presentedViewController());
    stage.app.loop.runFor(1);
    auto sheet = std::dynamic_pointer_cast<kit::ActivityViewController>(stage.root->presentedViewController()->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->itemTexts(), std::vector<std::string> { stage.server.baseURL() + "/p2" });
    // The sheet points from the page's view.
    EXPECT_EQ(sheet->sourceView(), page->view());
    ASSERT_EQ(stage.app.backend->sharedItems().size(), 1u);
    EXPECT_EQ(stage.app.backend->sharedItems().front(), std::vector<std::string> { stage.server.baseURL() + "/p2" });
    // The address, handed over as text, is offered as a link.
    EXPECT_TRUE(stage.automation.find(Automation::Query::identifier("share.openInBrowser")));
    ASSERT_TRUE(stage.automation.tap(Automation::Query::identifier("share.copyLink")));
    stage.app.loop.runFor(1);
    // Copy link places the current address on the pasteboard's URL list.
    EXPECT_EQ(stage.app.backend->pasteboard().urls, std::vector<std::string> { stage.server.baseURL() + "/p2" });
}

namespace {

struct PolicyCase {
    const char* name;
    std::string address;
    // A tap by the person; a script's navigation sets this to false.
    bool userGesture { true };
    // A frame inside the page at `pageAddress`.
    bool subframe { false };
    // Schemes some program opens; http and https are not among them unless listed.
    std::set<std::string> handled {};
    // The expected answer to the navigation policy handler.
    kit::NavigationActionPolicy decision { kit::NavigationActionPolicy::Cancel };
    // The addresses the app is expected to have opened, in order.
    std::vector<std::string> opened {};
    // Whether the external-app alert is expected to show.
    bool alert { false };
};

}

TEST(ResultPage, theNavigationPolicyShowsWebPagesItselfAndHandsOnlyTappedLinksToOtherPrograms)
{
    using Policy = kit::NavigationActionPolicy;
    // For example, a tapped link in another program's handled scheme is allowed and shows the
    // alert without opening anything; the same link without a tap is cancelled. A tapped phone
    // link that is handled is cancelled and opened straight away, while an unhandled one is
    // allowed.
    const PolicyCase cases[] = {
        { "a web page without any browser installed", "https://a.example/", false, false, {}, Policy::Allow },
        { "a plain web page from a script", "http://a.example/", false, false, {}, Policy::Allow },
        { "a phone link that can be opened", "tel:123", true, false, { "tel" }, Policy::Cancel, { "tel:123" } },
        { "an upper-case phone link", "TEL:123", true, false, { "tel" }, Policy::Cancel, { "TEL:123" } },
        { "a phone link nothing opens", "tel:123", true, false, {}, Policy::Allow },
        { "the list's \"items\" scheme", "items://app/1", true, false, { "items" }, Policy::Cancel, { "items://app/1" } },
        { "another program's scheme", "zoom://join/1", true, false, { "zoom" }, Policy::Allow, {}, true },
        { "a scheme nothing opens", "zoom://join/1", true, false, {}, Policy::Cancel },
        { "a script address", "javascript:alert(1)", true, false, { "javascript" }, Policy::Cancel },
        { "Vexo's own link", "vexo://search?image_url=https%3A%2F%2Fa.example%2Fp.jpg", true, false, { "vexo" }, Policy::Cancel },
        { "a local file", "file:///etc/passwd", true, false, { "file" }, Policy::Cancel },
        { "a blank top page", "about:blank", true, false, { "about" }, Policy::Cancel },
        { "a data address at the top", "data:text/html,%3Cb%3Ehi%3C/b%3E", true, false, { "data" }, Policy::Cancel },
        { "a blob address at the top", "blob:https://a.example/5f0c", true, false, { "blob" }, Policy::Cancel },
        { "a frame's blank page", "about:blank", false, true, {}, Policy::Allow },
        { "a frame's phone link", "tel:123", true, true, { "tel" }, Policy::Cancel },
        { "a mail link without a tap", "mailto:a@b.example", false, false, { "mailto" }, Policy::Cancel },
        { "another program's scheme without a tap", "zoom://join/1", false, false, { "zoom" }, Policy::Cancel },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResultStage stage;
        stage.app.backend->setHandledSchemes(c.handled);
        auto page = stage.makePage();
        stage.show(page);
        ASSERT_TRUE(stage.waitLoaded(*page));
        auto& webView = ResultStage::webView(*page);

        const auto address = kit::URL::fromString(c.address);
        ASSERT_TRUE(address) << c.address;
        kit::NavigationAction action { kit::URLRequest(*address) };
        action.navigationType = kit::NavigationType::LinkActivated;
        action.isUserGesture = c.userGesture;
        // The target frame is the main frame unless the case is a subframe; a subframe belongs to
        // the page's current address.
        action.targetFrame = kit::FrameInfo { !c.subframe, action.request };
        action.mainDocumentURL = c.subframe ? webView.url() : action.request.url;
        std::optional<Policy> decision;
        // The handler must be called before this returns; otherwise the assertion below fails.
        page->webViewDecidePolicyForNavigationAction(webView, action, [&](Policy policy) { decision = policy; });
        ASSERT_TRUE(decision);
        EXPECT_EQ(*decision, c.decision);
        EXPECT_EQ(stage.app.backend->openedURLs(), c.opened);
        // One turn lets an alert appear before the test looks for it.
        stage.app.loop.runFor(1);
        EXPECT_EQ(stage.automation.find(Automation::Query::text("This link will open in an external app. Do you wish to continue?")) != nullptr, c.alert);
    }
}

TEST(ResultPage, aTappedLinkKeepsItsTapAcrossRedirectsToAnotherProgram)
{
    for (const bool tapped : { true, false }) {
        SCOPED_TRACE(tapped ? "tapped" : "followed by a script");
        ResultStage stage;
        // /write redirects to /mail, which redirects to a mail address, so the other program's
        // link comes only after two hops.
        stage.server.reply("/write", { 302, "text/html", "", { { "Location", "/mail" } } });
        stage.server.reply("/mail", { 302, "text/html", "", { { "Location", "mailto:a@b.example" } } });
        auto page = stage.makePage();
        stage.show(page);
        ASSERT_TRUE(stage.waitLoaded(*page));
        ResultStage::engine(*page).followLink(*kit::URL::fromString(stage.server.baseURL() + "/write"), tapped, kit::HeadlessWebEngine::LinkTarget::SameFrame);
        ASSERT_TRUE(stage.waitLoaded(*page));
        ASSERT_TRUE(stage.server.waitForRequests("/mail", 1));
        // The tap from the first link carries through both redirects: only a tapped link opens the
        // mail address.
        EXPECT_EQ(stage.app.backend->openedURLs(), tapped ? std::vector<std::string> { "mailto:a@b.example" } : std::vector<std::string> {});
        // Nothing was loaded: the page and the bar are as before the tap.
        EXPECT_EQ(ResultStage::webView(*page).url()->path(), redirectPath);
        EXPECT_EQ(page->resultWebPageViewContainer->webViewProgressBar->alpha(), 0);
    }
}

TEST(ResultPage, aBackForwardDecisionUpdatesTheButtonsWhateverItDecides)
{
    const struct {
        const char* name;
        kit::NavigationType type;
        const char* address;
        bool updated;
    } cases[] = {
        { "back to a web page", kit::NavigationType::BackForward, "/p1", true },
        { "back to a page that is cancelled", kit::NavigationType::BackForward, "about:blank", true },
        { "a link", kit::NavigationType::LinkActivated, "/p1", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResultStage stage;
        auto page = stage.makePage();
        stage.show(page);
        ASSERT_TRUE(stage.waitLoaded(*page));
        ASSERT_TRUE(stage.follow(*page, "/p1"));
        auto& container = *page->resultWebPageViewContainer;
        // Out of step with the web view, which can go back but not forward.
        container.buttonGoBack->setEnabled(false);
        container.buttonGoForward->setEnabled(true);

        // A leading '/' marks a path on the loopback server; anything else is a full address.
        const std::string address = c.address[0] == '/' ? stage.server.baseURL() + c.address : c.address;
        kit::NavigationAction action(kit::URLRequest(*kit::URL::fromString(address)));
        action.navigationType = c.type;
        action.targetFrame = kit::FrameInfo { true, action.request };
        action.mainDocumentURL = action.request.url;
        bool decided = false;
        page->webViewDecidePolicyForNavigationAction(ResultStage::webView(*page), action, [&](kit::NavigationActionPolicy) { decided = true; });
        EXPECT_TRUE(decided);
        // A back-or-forward decision brings the buttons back in step, even when the page is
        // cancelled; a link leaves them as set.
        EXPECT_EQ(container.buttonGoBack->isEnabled(), c.updated);
        EXPECT_EQ(container.buttonGoForward->isEnabled(), !c.updated);
    }
}

TEST(ResultPage, bothAlertsOfferTheirActionsInOrderWithTheirStylesAndColours)
{
    using Style = kit::AlertAction::Style;
    struct Action {
        const char* title;
        Style style;
        // The page view's tint colour, else system grey.
        bool tinted;
    };
    const struct {
        const char* name;
        bool login;
        const char* title;
        const char* message;
        std::vector<Action> actions;
    } cases[] = {
        { "another program's link", false, "This link will open in an external app. Do you wish to continue?", "", { { "Yes", Style::Cancel, true }, { "No", Style::Default, false } } },
        { "a login", true, "Login Requested", "Enter valid credentials to access secure.example.", { { "Login", Style::Cancel, true }, { "Cancel", Style::Default, false } } },
    };
    // The colour given to the first action of each alert; the second is system grey.
    const auto tint = kit::Color::rgb(0.8, 0.1, 0.3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResultStage stage;
        // Registers another program's scheme as handled, so the tapped link below raises the
        // external-app alert.
        stage.app.backend->addHandledScheme("zoom");
        auto page = stage.makePage();
        page->view()->setTintColor(tint);
        stage.show(page);
        ASSERT_TRUE(stage.waitLoaded(*page));
        auto& engine = ResultStage::engine(*page);
        if (c.login)
            engine.receiveChallenge({ "secure.example", 443, "https", std::nullopt, kit::URLAuthenticationMethod::HTTPBasic });
        else
            engine.followLink(*kit::URL::fromString("zoom://join/1"), true, kit::HeadlessWebEngine::LinkTarget::SameFrame);
        stage.app.loop.runFor(1);
        auto alert = stage.alert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->preferredStyle(), kit::AlertController::Style::Alert);
        EXPECT_EQ(alert->alertTitle(), c.title);
        EXPECT_EQ(alert->message(), c.message);
        ASSERT_EQ(alert->actions().size(), c.actions.size());
        for (size_t i = 0; i < c.actions.size(); ++i) {
            const auto& action = *alert->actions()[i];
            EXPECT_EQ(action.title(), c.actions[i].title);
            EXPECT_EQ(action.style(), c.actions[i].style) << c.actions[i].title;
            // The first action takes the view's tint and the second is grey.
            EXPECT_EQ(action.titleTextColor(), c.actions[i].tinted ? tint : kit::Color::systemGray()) << c.actions[i].title;
        }
    }
}

TEST(ResultPage, theExternalAppAlertOpensTheLinkOnlyOnYes)
{
    for (const bool yes : { true, false }) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        ResultStage stage;
        stage.app.backend->addHandledScheme("zoom");
        auto page = stage.makePage();
        stage.show(page);
        ASSERT_TRUE(stage.waitLoaded(*page));
        ResultStage::engine(*page).followLink(*kit::URL::fromString("zoom://join/1"), true, kit::HeadlessWebEngine::LinkTarget::SameFrame);
        stage.app.loop.runFor(1);
        ASSERT_TRUE(stage.alert());
        // The external-app alert carries an empty message.
        EXPECT_EQ(stage.alert()->message(), "");
        ASSERT_TRUE(stage.tap(yes ? "Yes" : "No"));
        stage.app.loop.runFor(1);
        EXPECT_FALSE(stage.alert());
        EXPECT_EQ(stage.app.backend->openedURLs(), yes ? std::vector<std::string> { "zoom://join/1" } : std::vector<std::string> {});
        // The page stays where it was.
        EXPECT_EQ(ResultStage::webView(*page).url()->path(), redirectPath);
    }
}

TEST(ResultPage, aNewWindowOpensInTheSameWebViewOnALaterTurn)
{
    ResultStage stage;
    auto page = stage.makePage();
    stage.show(page);
    ASSERT_TRUE(stage.waitLoaded(*page));
    auto& webView = ResultStage::webView(*page);
    // A script opens the window, without a tap.
    ResultStage::engine(*page).followLink(*kit::URL::fromString(stage.server.baseURL() + "/popup"), false, kit::HeadlessWebEngine::LinkTarget::NewWindow);
    // A new window does not start loading at once; it opens on a later turn in this same web view.
    EXPECT_FALSE(webView.isLoading());
    ASSERT_TRUE(stage.waitLoaded(*page));
    EXPECT_EQ(webView.url()->path(), "/popup");
    // The redirect page stays behind it on the back list.
    EXPECT_EQ(webView.backForwardList().backList().size(), 1u);
}

namespace {

struct ChallengeCase {
    const char* name;
    std::string protocol;
    std::string host;
    kit::URLAuthenticationMethod method;
    // The alert's button to tap, with the texts typed first; empty: no alert is expected.
    std::string button {};
    std::string user {};
    std::string password {};
    // Cancelling is what is expected unless a case says otherwise.
    kit::URLSessionAuthChallengeDisposition disposition { kit::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge };
    // Refused at once for sending the password in the clear, with an alert that says so.
    bool refusedInClear { false };
};

}

TEST(ResultPage, aLoginAlertAnswersPasswordChallengesUnlessThePasswordWouldTravelInTheClear)
{
    using Method = kit::URLAuthenticationMethod;
    using Disposition = kit::URLSessionAuthChallengeDisposition;
    const ChallengeCase cases[] = {
        { "basic over https", "https", "secure.example", Method::HTTPBasic, "Login", "ann", "s3cret pass", Disposition::UseCredential },
        { "default over https, fields left empty", "https", "secure.example", Method::Default, "Login", "", "", Disposition::UseCredential },
        { "digest on this machine, cancelled", "http", "127.0.0.1", Method::HTTPDigest, "Cancel", "ann", "", Disposition::CancelAuthenticationChallenge },
        { "basic over plain http to another machine", "http", "shop.example", Method::HTTPBasic, "OK", "", "", Disposition::CancelAuthenticationChallenge, true },
        { "default over plain http to another machine", "http", "shop.example", Method::Default, "OK", "", "", Disposition::CancelAuthenticationChallenge, true },
        { "digest over plain http to another machine", "http", "shop.example", Method::HTTPDigest, "Login", "ann", "s3cret", Disposition::UseCredential },
        { "server trust", "https", "secure.example", Method::ServerTrust, "", "", "", Disposition::PerformDefaultHandling },
        { "client certificate", "https", "secure.example", Method::ClientCertificate },
        { "ntlm", "https", "secure.example", Method::NTLM },
        { "no host", "https", "", Method::HTTPBasic },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResultStage stage;
        auto page = stage.makePage();
        stage.show(page);
        ASSERT_TRUE(stage.waitLoaded(*page));
        auto& engine = ResultStage::engine(*page);
        // The port follows the protocol: 443 for https, 80 otherwise.
        engine.receiveChallenge({ c.host, c.protocol == "https" ? 443 : 80, c.protocol, std::nullopt, c.method });
        stage.app.loop.runFor(1);
        auto alert = stage.alert();
        // An alert appears exactly when the case names a button to tap.
        ASSERT_EQ(alert != nullptr, !c.button.empty());
        if (alert && c.refusedInClear) {
            EXPECT_EQ(alert->alertTitle(), "Unencrypted Login");
            EXPECT_EQ(alert->message(), c.host + " asks for a password over a connection without encryption, where others could read it. Vexo does not send passwords that way.");
            EXPECT_TRUE(alert->textFields().empty());
            ASSERT_EQ(alert->actions().size(), 1u);
            EXPECT_EQ(alert->actions().front()->style(), kit::AlertAction::Style::Cancel);
            // Answered before anything could be typed.
            EXPECT_EQ(engine.challengeAnswers().back().disposition, Disposition::CancelAuthenticationChallenge);
            ASSERT_TRUE(stage.tap(c.button));
            stage.app.loop.runFor(1);
            EXPECT_FALSE(stage.alert());
        } else if (alert) {
            EXPECT_EQ(alert->alertTitle(), "Login Requested");
            EXPECT_EQ(alert->message(), "Enter valid credentials to access " + c.host + ".");
            const auto& fields = alert->textFields();
            ASSERT_EQ(fields.size(), 2u);
            EXPECT_EQ(fields[0]->placeholder(), "Enter username");
            EXPECT_EQ(fields[1]->placeholder(), "Enter password");
            EXPECT_FALSE(fields[0]->isSecureTextEntry());
            EXPECT_TRUE(fields[1]->isSecureTextEntry());
            EXPECT_EQ(fields[0]->autocapitalizationType, kit::TextField::AutocapitalizationType::None);
            EXPECT_EQ(fields[1]->autocapitalizationType, kit::TextField::AutocapitalizationType::None);
            // While the login alert waits, the challenge has no answer yet.
            EXPECT_FALSE(engine.challengeAnswers().back().disposition);
            if (!c.user.empty()) {
                ASSERT_TRUE(stage.automation.type(*fields[0], c.user));
            }
            if (!c.password.empty()) {
                ASSERT_TRUE(stage.automation.type(*fields[1], c.password));
                // The password is never shown: not on screen, not in the dump.
                EXPECT_EQ(stage.automation.dumpText().find(c.password), std::string::npos);
                // The field's displayed text must not contain the typed password.
                EXPECT_EQ(fields[1]->displayedText()->find(c.password), std::string::npos);
            }
            ASSERT_TRUE(stage.tap(c.button));
            stage.app.loop.runFor(1);
        }
        const auto& answer = engine.challengeAnswers().back();
        ASSERT_TRUE(answer.disposition);
        EXPECT_EQ(*answer.disposition, c.disposition);
        // A credential is given only with UseCredential, and it is kept for the session only.
        EXPECT_EQ(answer.credential.has_value(), c.disposition == Disposition::UseCredential);
        if (answer.credential) {
            EXPECT_EQ(answer.credential->user, c.user);
            EXPECT_EQ(answer.credential->password, c.password);
            EXPECT_EQ(answer.credential->persistence, kit::URLCredentialPersistence::ForSession);
        }
    }
}

TEST(ResultPage, aChallengeIsCancelledWhenItsAlertCannotShowOrItsPageGoesAway)
{
    ResultStage stage;
    auto page = stage.makePage();
    stage.show(page);
    ASSERT_TRUE(stage.waitLoaded(*page));
    // Holding the web view keeps the engine alive, so its answers can still be read after the page
    // is released.
    auto webView = page->resultWebPageViewContainer->webView;
    auto& engine = dynamic_cast<kit::HeadlessWebEngine&>(webView->engine());
    const kit::URLProtectionSpace space { "secure.example", 443, "https", std::nullopt, kit::URLAuthenticationMethod::HTTPBasic };

    engine.receiveChallenge(space);
    stage.app.loop.runFor(1);
    ASSERT_TRUE(stage.alert());
    // A second one while the first alert is up cannot be asked: it is cancelled at once.
    engine.receiveChallenge(space);
    ASSERT_EQ(engine.challengeAnswers().size(), 2u);
    // The first challenge stays unanswered while its alert is up.
    EXPECT_EQ(engine.challengeAnswers()[1].disposition, kit::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge);
    EXPECT_FALSE(engine.challengeAnswers()[0].disposition);

    // Everything is dismissed and the page goes: the waiting challenge is cancelled.
    stage.hide();
    // Dropping the last reference to the page cancels the challenge that was still waiting.
    page.reset();
    EXPECT_EQ(engine.challengeAnswers()[0].disposition, kit::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge);
}

TEST(ResultPage, aPageThatAsksForALoginLoadsWithTheTypedCredentials)
{
    ResultStage stage;
    ScriptedResponder::Reply privatePage = titledPage("Private");
    privatePage.basicAuthentication = ScriptedResponder::BasicAuthentication { "staff", "ann", "s3cret" };
    stage.server.reply("/private", privatePage);
    auto page = stage.makePage();
    stage.show(page);
    ASSERT_TRUE(stage.waitLoaded(*page));
    ResultStage::engine(*page).followLink(*kit::URL::fromString(stage.server.baseURL() + "/private"), true, kit::HeadlessWebEngine::LinkTarget::SameFrame);
    ASSERT_TRUE(stage.app.loop.runAdvancingClockUntil([&] { return stage.alert() != nullptr; }));
    stage.app.loop.runFor(1);
    // The host in the message is the loopback server's.
    EXPECT_EQ(stage.alert()->message(), "Enter valid credentials to access 127.0.0.1.");
    ASSERT_TRUE(stage.automation.type(*stage.alert()->textFields()[0], "ann"));
    ASSERT_TRUE(stage.automation.type(*stage.alert()->textFields()[1], "s3cret"));
    ASSERT_TRUE(stage.tap("Login"));
    ASSERT_TRUE(stage.waitLoaded(*page));
    // The typed credentials reached the server, which sent the private page.
    EXPECT_EQ(ResultStage::webView(*page).title(), "Private");
}

TEST(ResultPage, backToMainDismissesEverythingThenRemovesTheUploadThenShowsTheInterstitial)
{
    ScriptedResponder engines;
    engines.reply("/google", titledPage("Google results"));
    test::BackendProcess::Options options;
    // The backend sends the Google engine to the loopback server's /google, with the image address
    // put in place of {u}.
    options.config = { { "search_engines", { { "Google", engines.baseURL() + "/google?u={u}" } } } };
    test::BackendProcess backend(options);
    test::BackendClient client(backend.baseURL());
    // A real upload through the client gives the image address and file name to set on the shared
    // Image.
    const auto uploaded = client.upload(test::TestJPEG::make(64, 48)).json();
    ASSERT_TRUE(uploaded.contains("imageUrl") && uploaded.contains("fileName"));
    const std::string imageUrl = uploaded["imageUrl"];

    ResultStage stage;
    stage.environment.set("VEXO_BACKEND_URL", backend.baseURL());
    Image::shared().setImageUrl(imageUrl);
    Image::shared().setImageFileName(uploaded["fileName"].get<std::string>());

    // Without a window, the tap does nothing more.
    auto away = stage.makePage();
    away->goBackToMainViewController();
    stage.app.loop.runFor(1);
    EXPECT_TRUE(Image::shared().imageFileName());

    auto page = stage.makePage("Google", imageUrl);
    stage.show(page);
    // The backend leads the page on to the engine's results for the uploaded picture.
    ASSERT_TRUE(stage.waitLoaded(*page));
    EXPECT_EQ(ResultStage::webView(*page).title(), "Google results");
    ASSERT_EQ(engines.requests("/google").size(), 1u);
    // The backend escapes the image address, leaving only ASCII letters and digits as they are.
    EXPECT_EQ(engines.requests("/google").front().target, "/google?u=" + kit::percentEncode(imageUrl, kit::CharacterSet::ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")));

    bool dismissedBeforeInterstitial = false;
    bool resetBeforeInterstitial = false;
    stage.interstitial->onShow = [&] {
        // Records, at the moment the ad would show, whether everything was dismissed and the
        // shared Image already emptied.
        dismissedBeforeInterstitial = !stage.root->presentedViewController();
        resetBeforeInterstitial = !Image::shared().imageFileName() && !Image::shared().imageUrl();
    };
    ASSERT_TRUE(stage.automation.tap(Automation::Query::identifier("resultClose")));
    // A light tap each time, also for the page without a window.
    EXPECT_EQ(stage.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 2u);
    // The interstitial comes on a later turn, not with the tap.
    EXPECT_EQ(stage.interstitial->shows, 0);
    stage.app.loop.runFor(2);
    EXPECT_EQ(stage.interstitial->shows, 1);
    EXPECT_TRUE(dismissedBeforeInterstitial);
    EXPECT_TRUE(resetBeforeInterstitial);
    ASSERT_TRUE(backend.waitForCount("POST", "/app/api/op/remove.php", 1));
    // The backend received a remove request and the uploaded picture is gone, so its address
    // answers 404.
    EXPECT_EQ(client.get(test::BackendClient::pathOf(imageUrl)).status, 404);
}
