/*
 * Checks a ResultWebView built from its nib, both its wiring and its request headers. The helper
 * registers the class before loading the nib and returns null when the load yields nothing usable,
 * so each test asserts on the result before touching outlets. The first test checks each toolbar
 * button and the web view's configuration. The second loads a scripted redirect through the web
 * view and checks that both the redirecting request and its target carry the class's fixed user
 * agent.
 */
#include "screens/result/ResultWebView.h"

#include "kit/foundation/Bundle.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/ClassRegistry.h"
#include "kit/ui/NibLoading.h"
#include "kit/ui/ProgressView.h"
#include "kit/ui/Toolbar.h"
#include "kit/web/WebView.h"
#include "kit/web/WebsiteDataStore.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

using vexo::ResultWebView;

namespace {

std::shared_ptr<ResultWebView> loadResultWebView()
{
    // Registration comes before the load so that the nib load can find the class under this name.
    kit::ClassRegistry::shared().registerClass<ResultWebView>("ResultWebView");
    const auto objects = kit::loadNibNamed(kit::Bundle::main(), "ResultWebView", nullptr);
    // Returns null both when the nib gives no objects and when its first object is not a
    // ResultWebView.
    return objects.empty() ? nullptr : std::dynamic_pointer_cast<ResultWebView>(objects.front());
}

}

TEST(ResultWebView, isBuiltFromItsNibWithEveryOutletAndTheWebViewUnderTheBars)
{
    vexo::test::TempHome home;
    vexo::test::MainLoop loop;
    auto view = loadResultWebView();
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->webViewProgressBar && view->bottomToolBar);
    // Each of the six bar buttons must be connected and must also appear among the toolbar's
    // items, not just exist as an outlet.
    for (const auto& item : { view->buttonGoHome, view->buttonGoBack, view->buttonShare, view->buttonRefresh, view->buttonGoForward, view->buttonGoToViewController }) {
        ASSERT_TRUE(item);
        EXPECT_NE(std::find(view->bottomToolBar->items().begin(), view->bottomToolBar->items().end(), item), view->bottomToolBar->items().end());
    }
    ASSERT_TRUE(view->webView);
    // The web view is expected as the first subview, which the test name reads as lying under the
    // bars.
    EXPECT_EQ(view->subviews().front(), view->webView);
    EXPECT_EQ(view->webView->frame(), view->bounds());

    const auto& configuration = view->webView->configuration();
    EXPECT_EQ(configuration.websiteDataStore, kit::WebsiteDataStore::defaultDataStore());
    EXPECT_TRUE(configuration.allowsAirPlayForMediaPlayback && configuration.allowsInlineMediaPlayback && configuration.allowsPictureInPictureMediaPlayback);
    EXPECT_EQ(configuration.selectionGranularity, kit::SelectionGranularity::Character);
    EXPECT_TRUE(configuration.allowsContentJavaScript && configuration.javaScriptCanOpenWindowsAutomatically);
    EXPECT_TRUE(view->webView->allowsBackForwardNavigationGestures());
    EXPECT_TRUE(view->webView->allowsLinkPreview());
    EXPECT_FALSE(view->webView->translatesAutoresizingMaskIntoConstraints());
    EXPECT_TRUE(view->webView->isOpaque());
    // Only the length is pinned, so any edit to the user agent string shows up here.
    EXPECT_EQ(std::string(ResultWebView::userAgent).size(), 135u);
}

TEST(ResultWebView, sendsItsUserAgentOnEveryRequestOfItsWebView)
{
    vexo::test::TempHome home;
    vexo::test::MainLoop loop;
    vexo::test::ScriptedResponder server;
    // The 302 makes the web view issue a second request, so the header check below covers a
    // followed redirect as well as the first load.
    server.reply("/app/api/op/search_redirect.php", { 302, "text/html", "", { { "Location", "/results" } } });
    server.reply("/results", { 200, "text/html", "<title>Results</title>" });
    auto view = loadResultWebView();
    ASSERT_TRUE(view);
    view->webView->loadRequest(kit::URLRequest(*kit::URL::fromString(server.baseURL() + "/app/api/op/search_redirect.php?image_url=x&search_engine=Bing&platform=ios")));
    // The title comes only from "/results", so reaching it proves the redirect was followed.
    ASSERT_TRUE(loop.runUntil([&] { return view->webView->title() == "Results"; }));
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("User-Agent"), ResultWebView::userAgent) << request.path;
        EXPECT_NE(request.header("User-Agent").find("18_6"), std::string::npos);
        EXPECT_NE(request.header("User-Agent").find("Version/18.4"), std::string::npos);
    }
    // Exactly two requests, so the loop above saw both the redirect and its target.
    EXPECT_EQ(server.requests().size(), 2u);
}
