/*
 * Checks, through the GTK mirror of the kit's window, that a kit WebView is backed by a
 * WebKitWebView. It verifies that the view sends its custom user agent on every request, including
 * a redirected one, and keeps its back-forward list oldest first. It also checks that a failed
 * load is reported only as a failure, and that the same native engine, page and history stay with
 * the view after it leaves the view tree and comes back. A second test loads the ResultWebView nib
 * and drives its progress bar through ResultPageProgress, which is both a navigation delegate and
 * an estimatedProgress observer. Pages come from a ScriptedResponder, and each load is awaited by
 * iterating the GTK loop until a delegate callback is recorded.
 */
#include "kit/web/WebView.h"

#include "kit/foundation/Bundle.h"
#include "kit/gtk/MirrorWidget.h"
#include "kit/gtk/NativeHost.h"
#include "kit/gtk/WindowMirror.h"
#include "kit/ui/NibLoading.h"
#include "kit/ui/ProgressView.h"
#include "kit/ui/Toolbar.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "screens/result/ResultWebView.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/ScriptedResponder.h"

#include <gtest/gtest.h>

using vexo::test::GtkTestApp;
using vexo::test::ScriptedResponder;

namespace {

// Allows every navigation and records each action it was asked about, plus one line per finish or
// failure, so tests can wait on the last event and compare the whole sequence.
class Recorder final : public kit::NavigationDelegate {
public:
    void webViewDecidePolicyForNavigationAction(kit::WebView&, const kit::NavigationAction& action, kit::NavigationDecisionHandler decisionHandler) override
    {
        actions.push_back(action);
        decisionHandler(kit::NavigationActionPolicy::Allow);
    }
    // A finish is recorded as "finish " followed by the page's path, for example "finish /a" after
    // the redirect from /start; with no URL the path part is empty.
    void webViewDidFinishNavigation(kit::WebView& webView, const kit::Navigation*) override { events.push_back("finish " + (webView.url() ? webView.url()->path() : std::string())); }
    // Provisional and committed failures both record the same "fail", so a test sees one failure
    // line whichever stage the load broke in.
    void webViewDidFailProvisionalNavigation(kit::WebView&, const kit::Navigation*, const kit::WebError&) override { events.push_back("fail"); }
    void webViewDidFailNavigation(kit::WebView&, const kit::Navigation*, const kit::WebError&) override { events.push_back("fail"); }

    std::vector<kit::NavigationAction> actions;
    std::vector<std::string> events;
};

// Builds a 200 HTML reply whose title and body are both the given text, so a loaded page's title
// tells which reply WebKit parsed.
ScriptedResponder::Reply page(const std::string& title, std::vector<std::pair<std::string, std::string>> headers = {})
{
    return { 200, "text/html", "<html><head><title>" + title + "</title></head><body>" + title + "</body></html>", std::move(headers) };
}

// Finds the native widget hosting a kit view by walking the mirror's GTK tree depth first from its
// root; the loop condition stops every level once a match is found, and nullptr comes back when
// the view is not in the tree.
GtkWidget* nativeWidget(kit::View& view)
{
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

// What the result page does with the progress bar of its result web view: shown from the
// start of a navigation and while the estimated progress is below 0.05, hidden when the
// navigation finishes or the progress passes 0.98, unchanged in between.
class ResultPageProgress final : public kit::NavigationDelegate, public kit::KeyValueObserver {
public:
    explicit ResultPageProgress(std::shared_ptr<vexo::ResultWebView> view)
        : m_view(std::move(view))
    {
    }

    void webViewDidStartProvisionalNavigation(kit::WebView&, const kit::Navigation*) override
    {
        m_view->webViewProgressBar->setAlpha(1);
        shownWhileLoading = true;
    }
    void webViewDidFinishNavigation(kit::WebView&, const kit::Navigation*) override
    {
        m_view->webViewProgressBar->setAlpha(0);
        ++finished;
    }
    void webViewDidFailProvisionalNavigation(kit::WebView&, const kit::Navigation*, const kit::WebError&) override { ++failed; }
    void webViewDidFailNavigation(kit::WebView&, const kit::Navigation*, const kit::WebError&) override { ++failed; }

    void observeValueForKeyPath(const std::optional<std::string>& keyPath, const std::shared_ptr<kit::Object>&, const kit::KeyValueChange&, void*) override
    {
        if (keyPath != "estimatedProgress")
            return;
        // The value is read from the web view rather than from the change record, so it is
        // whatever the view reports when the notice arrives.
        const double progress = m_view->webView->estimatedProgress();
        progressSeen.push_back(progress);
        // For example, 0.03 shows the bar, 0.5 leaves its alpha as it was, and 1.0 hides it; the
        // bar's progress is set in every case.
        if (progress < 0.05)
            m_view->webViewProgressBar->setAlpha(1);
        else if (progress > 0.98)
            m_view->webViewProgressBar->setAlpha(0);
        m_view->webViewProgressBar->setProgress(static_cast<float>(progress));
    }

    // Set by the first provisional start; finished and failed count delegate calls, and
    // progressSeen keeps each estimatedProgress value in arrival order.
    bool shownWhileLoading { false };
    int finished { 0 };
    int failed { 0 };
    std::vector<double> progressSeen;

private:
    std::shared_ptr<vexo::ResultWebView> m_view;
};

}

TEST(GtkWebView, loadsWithItsUserAgentKeepsItsHistoryOldestFirstAndKeepsItsPageOffScreen)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    ScriptedResponder server;
    // /start redirects to /a, so the first load checks that the user agent is sent on the
    // redirected request as well.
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
    // Settling lets the mirror create the native widget for the newly added view before it is
    // looked up.
    app.settle();
    GtkWidget* native = nativeWidget(*webView);
    ASSERT_TRUE(native);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(native), "WebKitWebView");

    // Starts a load and runs the GTK loop until the recorder's last event is the expected finish
    // line; the result tells whether that happened within the given limit.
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
    // With /c current, index -1 is /b and -2 is /a, the oldest entry, which backList lists first.
    EXPECT_EQ(list.itemAtIndex(-2), list.backList()[0]);

    // Off screen and back: the same engine, with its page and history.
    webView->removeFromSuperview();
    app.settle();
    // The loop runs for half a second with the view detached, so the checks below show whether the
    // same native widget outlasts that time.
    GtkTestApp::iterateFor(0.5);
    host->addSubview(webView);
    app.settle();
    EXPECT_EQ(nativeWidget(*webView), native);
    EXPECT_EQ(webView->url()->path(), "/c");
    EXPECT_EQ(webView->title(), "c");
    EXPECT_EQ(webView->backForwardList().backList().size(), 2u);

    // Going two steps back to /a leaves /b and /c ahead, hence a forward list of two.
    webView->goToBackForwardListItem(webView->backForwardList().itemAtIndex(-2));
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return recorder->events.back() == "finish /a"; }, 30));
    EXPECT_EQ(static_cast<int>(recorder->actions.back().navigationType), 2);
    EXPECT_EQ(webView->backForwardList().forwardList().size(), 2u);

    // A page that cannot load fails and is not reported finished as well.
    std::string closed;
    {
        // The responder is destroyed at the end of this block, so its address no longer answers
        // when /x is requested.
        ScriptedResponder gone;
        closed = gone.baseURL();
    }
    recorder->events.clear();
    webView->loadRequest(kit::URLRequest(*kit::URL::fromString(closed + "/x")));
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return !recorder->events.empty(); }, 30));
    // Waiting for loading to stop and then a further half second gives a late finish notice time
    // to arrive, so the event list shows that only the failure came.
    GtkTestApp::iterateUntil([&] { return !webView->isLoading(); }, 5);
    GtkTestApp::iterateFor(0.5);
    EXPECT_EQ(recorder->events, std::vector<std::string> { "fail" });
    webView->removeFromSuperview();
    app.settle();
}

TEST(GtkResultWebView, loadsAPageInItsWebKitViewHidesTheProgressBarAtTheEndAndKeepsThePageOffScreen)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    ScriptedResponder server;
    server.reply("/results", { 200, "text/html", "<html><head><title>Results</title></head><body style=\"background: rgb(0, 200, 0)\">Results</body></html>" });

    // Takes the nib's first top-level object as the result view; the assert below checks that
    // every outlet the test uses was connected.
    const auto objects = kit::loadNibNamed(kit::Bundle::main(), "ResultWebView", nullptr);
    ASSERT_FALSE(objects.empty());
    auto view = std::dynamic_pointer_cast<vexo::ResultWebView>(objects.front());
    ASSERT_TRUE(view && view->webView && view->webViewProgressBar && view->bottomToolBar);
    // The nib starts with the bar hidden and empty; the first navigation shows it.
    EXPECT_EQ(view->webViewProgressBar->alpha(), 0);
    EXPECT_EQ(view->webViewProgressBar->progress(), 0);

    auto host = app.window()->rootViewController()->view();
    view->setFrame(host->bounds());
    auto webView = view->webView;
    // The web view's height ends at the toolbar's top edge, so the page sits above the bar inside
    // the result view.
    webView->setFrame({ 0, 0, view->bounds().width(), view->bottomToolBar->frame().minY() });
    auto progress = std::make_shared<ResultPageProgress>(view);
    webView->setNavigationDelegate(progress);
    // This registration routes progress changes to observeValueForKeyPath; without it, only the
    // delegate's start and finish would move the bar.
    webView->addObserver(progress, "estimatedProgress");
    host->addSubview(view);
    app.settle();

    GtkWidget* native = nullptr;
    // The assignment inside the condition keeps the found widget, which is compared later with the
    // one found after the view comes back.
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return (native = nativeWidget(*webView)); }));
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(native), "WebKitWebView");
    EXPECT_EQ(view->subviews().front(), webView);

    webView->loadRequest(kit::URLRequest(*kit::URL::fromString(server.baseURL() + "/results")));
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return progress->finished || progress->failed; }, 30));
    ASSERT_EQ(progress->finished, 1);
    EXPECT_EQ(progress->failed, 0);
    // WebKit parsed the page: the title comes from its HTML (its notice may follow the end of
    // the load).
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return webView->title() == "Results"; })) << webView->title();
    ASSERT_EQ(server.requests("/results").size(), 1u);
    // The request carries the agent declared by ResultWebView, which shows the nib-loaded view set
    // it on its web view.
    EXPECT_EQ(server.requests("/results").front().header("User-Agent"), vexo::ResultWebView::userAgent);

    // The bar was shown for the load and is hidden at its end, by the progress reaching 1 as
    // well as by the finished navigation.
    EXPECT_TRUE(progress->shownWhileLoading);
    ASSERT_FALSE(progress->progressSeen.empty());
    EXPECT_GT(progress->progressSeen.back(), 0.98);
    EXPECT_EQ(webView->estimatedProgress(), 1.0);
    EXPECT_EQ(view->webViewProgressBar->alpha(), 0);
    EXPECT_EQ(view->webViewProgressBar->progress(), 1.0f);

    // The window's snapshot does not show WebKit's page reliably (it stays white at times,
    // always under the sanitizers), so the page is checked through WebKit, not its pixels.

    // Off screen and back: the same engine shows the same page, without loading it again.
    view->removeFromSuperview();
    app.settle();
    // While detached, the view has no native widget in the mirror tree; after it is added again,
    // the same WebKitWebView must return.
    EXPECT_FALSE(nativeWidget(*webView));
    host->addSubview(view);
    app.settle();
    EXPECT_EQ(nativeWidget(*webView), native);
    EXPECT_EQ(webView->url()->absoluteString(), server.baseURL() + "/results");
    EXPECT_EQ(webView->title(), "Results");
    EXPECT_FALSE(webView->isLoading());
    // Still one request to /results and one finish show the page was kept rather than loaded
    // again.
    EXPECT_EQ(server.requests("/results").size(), 1u);
    EXPECT_EQ(progress->finished, 1);
    EXPECT_EQ(view->webViewProgressBar->alpha(), 0);

    view->removeFromSuperview();
    app.settle();
}
