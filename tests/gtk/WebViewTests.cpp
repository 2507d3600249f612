#include "kit/web/WebView.h"

#include "kit/gtk/MirrorWidget.h"
#include "kit/gtk/NativeHost.h"
#include "kit/gtk/WindowMirror.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/ScriptedResponder.h"

#include <gtest/gtest.h>

using vexo::test::GtkTestApp;
using vexo::test::ScriptedResponder;

namespace {

class Recorder final : public kit::NavigationDelegate {
public:
    void webViewDecidePolicyForNavigationAction(kit::WebView&, const kit::NavigationAction& action, kit::NavigationDecisionHandler decisionHandler) override
    {
        actions.push_back(action);
        decisionHandler(kit::NavigationActionPolicy::Allow);
    }
    void webViewDidFinishNavigation(kit::WebView& webView, const kit::Navigation*) override { events.push_back("finish " + (webView.url() ? webView.url()->path() : std::string())); }
    void webViewDidFailProvisionalNavigation(kit::WebView&, const kit::Navigation*, const kit::WebError&) override { events.push_back("fail"); }
    void webViewDidFailNavigation(kit::WebView&, const kit::Navigation*, const kit::WebError&) override { events.push_back("fail"); }

    std::vector<kit::NavigationAction> actions;
    std::vector<std::string> events;
};

ScriptedResponder::Reply page(const std::string& title, std::vector<std::pair<std::string, std::string>> headers = {})
{
    return { 200, "text/html", "<html><head><title>" + title + "</title></head><body>" + title + "</body></html>", std::move(headers) };
}

GtkWidget* nativeWidget(kit::View& view)
{
    auto* webView = dynamic_cast<kit::WebView*>(&view);
    (void)webView;
    GtkWidget* found = nullptr;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child && !found; child = gtk_widget_get_next_sibling(child)) {
            if (auto* host = kit::gtk::MirrorWidget::nativeHost(child); host && kit::gtk::MirrorWidget::view(child).get() == &view)
                found = host->widget();
            walk(child);
        }
    };
    walk(GtkTestApp::shared().mirror().rootWidget());
    return found;
}

}

TEST(GtkWebView, loadsWithItsUserAgentKeepsItsHistoryOldestFirstAndKeepsItsPageOffScreen)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    ScriptedResponder server;
    server.reply("/start", { 302, "text/html", "", { { "Location", "/a" } } });
    for (const char* path : { "/a", "/b", "/c" })
        server.reply(path, page(path + 1));
    auto recorder = std::make_shared<Recorder>();
    auto webView = kit::WebView::make({ 0, 0, 320, 400 }, {});
    webView->setNavigationDelegate(recorder);
    const std::string agent = "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) Vexo test";
    webView->setCustomUserAgent(agent);
    auto host = app.window()->rootViewController()->view();
    host->addSubview(webView);
    app.settle();
    GtkWidget* native = nativeWidget(*webView);
    ASSERT_TRUE(native);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(native), "WebKitWebView");

    auto load = [&](const std::string& path, const std::string& finished) {
        webView->loadRequest(kit::URLRequest(*kit::URL::fromString(server.baseURL() + path)));
        return GtkTestApp::iterateUntil([&] { return !recorder->events.empty() && recorder->events.back() == finished; }, 30);
    };
    ASSERT_TRUE(load("/start", "finish /a"));
    EXPECT_EQ(server.requests("/start").at(0).header("User-Agent"), agent);
    EXPECT_EQ(server.requests("/a").at(0).header("User-Agent"), agent);
    ASSERT_TRUE(load("/b", "finish /b"));
    ASSERT_TRUE(load("/c", "finish /c"));

    auto list = webView->backForwardList();
    ASSERT_EQ(list.backList().size(), 2u);
    EXPECT_EQ(list.backList()[0]->url().path(), "/a");
    EXPECT_EQ(list.backList()[1]->url().path(), "/b");
    EXPECT_EQ(list.itemAtIndex(-2), list.backList()[0]);

    // Off screen and back: the same engine, with its page and history.
    webView->removeFromSuperview();
    app.settle();
    GtkTestApp::iterateFor(0.5);
    host->addSubview(webView);
    app.settle();
    EXPECT_EQ(nativeWidget(*webView), native);
    EXPECT_EQ(webView->url()->path(), "/c");
    EXPECT_EQ(webView->title(), "c");
    EXPECT_EQ(webView->backForwardList().backList().size(), 2u);

    webView->goToBackForwardListItem(webView->backForwardList().itemAtIndex(-2));
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return recorder->events.back() == "finish /a"; }, 30));
    EXPECT_EQ(static_cast<int>(recorder->actions.back().navigationType), 2);
    EXPECT_EQ(webView->backForwardList().forwardList().size(), 2u);

    // A page that cannot load fails and is not reported finished as well.
    std::string closed;
    {
        ScriptedResponder gone;
        closed = gone.baseURL();
    }
    recorder->events.clear();
    webView->loadRequest(kit::URLRequest(*kit::URL::fromString(closed + "/x")));
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return !recorder->events.empty(); }, 30));
    GtkTestApp::iterateUntil([&] { return !webView->isLoading(); }, 5);
    GtkTestApp::iterateFor(0.5);
    EXPECT_EQ(recorder->events, std::vector<std::string> { "fail" });
    webView->removeFromSuperview();
    app.settle();
}
