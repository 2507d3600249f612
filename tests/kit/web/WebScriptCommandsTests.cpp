/*
 * Tests the web-* script commands of ScriptRunner against a loopback ScriptedResponder. WebStage
 * serves a few titled pages and one that never answers, and places a web view under a progress bar
 * in a visible window that the runner inspects. WebPage is at once the navigation delegate, the UI
 * delegate and the observer of estimatedProgress, and it records every navigation action and
 * new-window request. Tests run scripts with BASE replaced by the server's address, then check the
 * recorded actions, the requests the server received, the exact error lines and the challenge
 * answers kept by the headless engine.
 */
#include "kit/headless/ScriptRunner.h"

#include "kit/ui/ProgressView.h"
#include "kit/ui/Window.h"
#include "kit/web/HeadlessWebEngine.h"
#include "kit/web/WebView.h"
#include "kit/web/WebsiteDataStore.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using namespace kit;
using vexo::test::ScriptedResponder;

namespace {

ScriptedResponder::Reply titledPage(const std::string& title)
{
    // The page title is the text given, which later lets the web view's title show which page was
    // loaded.
    return { 200, "text/html", "<html><title>" + title + "</title></html>" };
}

// A page of the app as a script sees it: a web view under a progress bar, with the policy,
// new-window handling and progress rule a result page has. Links to /blocked are refused; a
// new window loads in the same web view.
class WebPage final : public NavigationDelegate, public UIDelegate, public KeyValueObserver {
public:
    WebPage(std::shared_ptr<WebView> webView, std::shared_ptr<ProgressView> progressBar)
        : m_webView(std::move(webView))
        , m_progressBar(std::move(progressBar))
    {
    }

    // Actions are recorded before the decision, so refused navigations to /blocked still appear in
    // the list.
    void webViewDecidePolicyForNavigationAction(WebView&, const NavigationAction& action, NavigationDecisionHandler decisionHandler) override
    {
        actions.push_back(action);
        decisionHandler(action.request.url.path() == "/blocked" ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow);
    }
    // Returning nullptr creates no new view; the request is loaded in the same web view, and its
    // path is recorded.
    std::shared_ptr<WebView> webViewCreateWebViewWithConfiguration(WebView& webView, const WebViewConfiguration&, const NavigationAction& action, const WindowFeatures&) override
    {
        newWindowRequests.push_back(action.request.url.path());
        webView.loadRequest(action.request);
        return nullptr;
    }
    // Only estimatedProgress is handled. Below 0.05 the bar shows, above 0.98 it hides, and in
    // between its alpha stays as it was; so 0.02 shows it, 0.98 keeps it shown and 0.99 hides it.
    // The value is always passed on.
    void observeValueForKeyPath(const std::optional<std::string>& keyPath, const std::shared_ptr<Object>&, const KeyValueChange&, void*) override
    {
        if (keyPath != "estimatedProgress")
            return;
        const double progress = m_webView->estimatedProgress();
        if (progress < 0.05)
            m_progressBar->setAlpha(1);
        else if (progress > 0.98)
            m_progressBar->setAlpha(0);
        m_progressBar->setProgress(static_cast<float>(progress));
    }

    std::vector<NavigationAction> actions;
    std::vector<std::string> newWindowRequests;

private:
    std::shared_ptr<WebView> m_webView;
    std::shared_ptr<ProgressView> m_progressBar;
};

struct WebStage {
    WebStage()
    {
        for (const char* path : { "/a", "/b", "/c", "/popup" })
            server.reply(path, titledPage(path + 1));
        ScriptedResponder::Reply never;
        never.neverAnswer = true;
        // /slow never answers, so a wait on it can only end by timing out.
        server.reply("/slow", never);
        WebViewConfiguration configuration;
        configuration.websiteDataStore = WebsiteDataStore::nonPersistentDataStore();
        webView = WebView::make({ 0, 0, 320, 440 }, configuration);
        webView->setCustomUserAgent(std::string(agent));
        progressBar->setAccessibilityIdentifier("progress");
        // The bar starts hidden, so expect-no holds before any progress is reported.
        progressBar->setAlpha(0);
        page = std::make_shared<WebPage>(webView, progressBar);
        webView->setNavigationDelegate(page);
        webView->setUIDelegate(page);
        webView->addObserver(page, "estimatedProgress");
        window->addSubview(webView);
        window->addSubview(progressBar);
        window->makeKeyAndVisible();
    }

    // The script with BASE replaced by the server's address.
    int run(const std::string& script)
    {
        // Every BASE becomes the server's address, and "web.vexo" is the name used to prefix each
        // error with its script line.
        return runner.run(std::regex_replace(script, std::regex("BASE"), server.baseURL()), "web.vexo");
    }
    std::string address(const std::string& path) const { return server.baseURL() + path; }

    // Each allowed request must reach the server carrying this user agent.
    static constexpr const char* agent = "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) Vexo script";
    vexo::test::TempHome home;
    vexo::test::MainLoop loop;
    ScriptedResponder server;
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect { 0, 0, 320, 480 });
    std::shared_ptr<WebView> webView;
    std::shared_ptr<ProgressView> progressBar = std::make_shared<ProgressView>(Rect { 0, 0, 320, 3 });
    std::shared_ptr<WebPage> page;
    std::ostringstream output;
    std::ostringstream errors;
    // Members are built in declaration order, so the streams and the window exist before the
    // runner is given them.
    ScriptRunner runner { output, errors, window };
};

}

TEST(WebScriptCommands, aScriptFollowsLinksOpensAWindowAndAFrameAndDrivesProgressAgainstALoopbackServer)
{
    WebStage stage;
    // The first load is started from code, so its action is recorded as Other and without a
    // gesture.
    stage.webView->loadRequest(URLRequest(*URL::fromString(stage.address("/a"))));
    const int status = stage.run(
        "web-wait-loaded\n"
        "web-expect-url BASE/a\n"
        "# A script on the page navigates, then a person taps a link.\n"
        "web-follow-link BASE/b\n"
        "web-expect-url BASE/b\n"
        "web-wait-loaded\n"
        "web-follow-link BASE/c gesture\n"
        "web-wait-loaded 5\n"
        "web-expect-url BASE/c\n"
        "# The policy refuses this one: the page stays.\n"
        "web-follow-link BASE/blocked gesture\n"
        "web-wait-loaded\n"
        "web-expect-url BASE/c\n"
        "web-follow-link BASE/popup new-window\n"
        "web-wait-loaded\n"
        "web-expect-url BASE/popup\n"
        "web-open-subframe BASE/frame\n"
        "web-expect-url BASE/popup\n"
        "# A tapped link into a new window that the policy refuses: no window is asked for.\n"
        "web-follow-link BASE/blocked gesture new-window\n"
        "web-expect-url BASE/popup\n"
        "# The bar shows below 0.05, stays from 0.05 to 0.98 and hides above.\n"
        "expect-no id=progress\n"
        "web-progress 0.02\n"
        "expect id=progress\n"
        "web-progress 0.98\n"
        "expect id=progress\n"
        "web-progress 0.99\n"
        "expect-no id=progress\n");
    ASSERT_EQ(status, 0) << stage.errors.str();

    struct Expected {
        std::string path;
        NavigationType type;
        bool userGesture;
        bool hasTargetFrame;
        bool mainFrame;
        std::string mainDocument;
    };
    // There is one entry per recorded action, in order: the blocked links appear even though they
    // were refused, and the popup appears twice, first as the new-window request and then as its
    // load in this view.
    const Expected expected[] {
        { "/a", NavigationType::Other, false, true, true, "/a" },
        { "/b", NavigationType::LinkActivated, false, true, true, "/b" },
        { "/c", NavigationType::LinkActivated, true, true, true, "/c" },
        { "/blocked", NavigationType::LinkActivated, true, true, true, "/blocked" },
        // The new window is asked for without a target frame, then loads here.
        { "/popup", NavigationType::LinkActivated, false, false, false, "/popup" },
        { "/popup", NavigationType::Other, false, true, true, "/popup" },
        // A frame is judged by the top page it is in.
        { "/frame", NavigationType::Other, false, true, false, "/popup" },
        { "/blocked", NavigationType::LinkActivated, true, false, false, "/blocked" },
    };
    const auto& actions = stage.page->actions;
    // Asserting the count first keeps the indexed checks below in range.
    ASSERT_EQ(actions.size(), std::size(expected));
    for (size_t i = 0; i < actions.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(actions[i].request.url.path(), expected[i].path);
        EXPECT_EQ(actions[i].navigationType, expected[i].type);
        EXPECT_EQ(actions[i].isUserGesture, expected[i].userGesture);
        // This is asserted, not merely expected, because the next check dereferences targetFrame.
        ASSERT_EQ(actions[i].targetFrame.has_value(), expected[i].hasTargetFrame);
        if (expected[i].hasTargetFrame) {
            EXPECT_EQ(actions[i].targetFrame->isMainFrame, expected[i].mainFrame);
        }
        ASSERT_TRUE(actions[i].mainDocumentURL);
        EXPECT_EQ(actions[i].mainDocumentURL->path(), expected[i].mainDocument);
    }
    EXPECT_EQ(stage.page->newWindowRequests, std::vector<std::string> { "/popup" });

    // Every allowed page was fetched once with the web view's user agent; the refused link and
    // the frame (there is no HTML engine to load it) never reached the server.
    for (const char* path : { "/a", "/b", "/c", "/popup" }) {
        ASSERT_EQ(stage.server.requests(path).size(), 1u) << path;
        EXPECT_EQ(stage.server.requests(path).front().header("User-Agent"), WebStage::agent) << path;
    }
    EXPECT_TRUE(stage.server.requests("/blocked").empty());
    EXPECT_TRUE(stage.server.requests("/frame").empty());
    EXPECT_EQ(stage.webView->title(), "popup");
    // The back list holds /a, /b and /c behind /popup; the refused link added no entry.
    EXPECT_EQ(stage.webView->backForwardList().backList().size(), 3u);
}

TEST(WebScriptCommands, sayWhatWentWrong)
{
    WebStage stage;
    stage.webView->loadRequest(URLRequest(*URL::fromString(stage.address("/a"))));
    // The page is loaded first, so every failing line below starts from /a.
    ASSERT_EQ(stage.run("web-wait-loaded\n"), 0) << stage.errors.str();

    const struct {
        const char* line;
        std::string error;
    } failures[] = {
        { "web-expect-url BASE/b", "the web view shows " + stage.address("/a") },
        { "web-follow-link", "expected an address, then optionally gesture or script, and new-window" },
        { "web-follow-link BASE/b tap", "expected an address, then optionally gesture or script, and new-window" },
        { "web-follow-link BASE/b gesture gesture", "expected an address, then optionally gesture or script, and new-window" },
        { "web-follow BASE/b gesture script", "expected an address, then optionally gesture or script, and new-window" },
        { "web-challenge secure.example", "expected a host (optionally with scheme and port) and basic, digest, default, ntlm, negotiate, server-trust or client-certificate" },
        { "web-challenge secure.example magic", "expected a host (optionally with scheme and port) and basic, digest, default, ntlm, negotiate, server-trust or client-certificate" },
        { "web-challenge http:// basic", "\"http://\" is not a host" },
        { "web-expect-challenge", "expected pending, use-credential [USER], default, cancel or reject" },
        { "web-expect-challenge cancel someone", "expected pending, use-credential [USER], default, cancel or reject" },
        { "web-expect-challenge cancel", "no challenge was made" },
        { "web-progress 1.5", "expected a progress from 0 to 1" },
        { "web-progress half", "expected a progress from 0 to 1" },
        { "web-open-subframe", "expected an address" },
        { "web-wait-loaded soon", "expected a timeout in seconds" },
    };
    for (const auto& failure : failures) {
        std::ostringstream errors;
        ScriptRunner runner(stage.output, errors, stage.window);
        const std::string line = std::regex_replace(failure.line, std::regex("BASE"), stage.server.baseURL());
        EXPECT_EQ(runner.run(line, "web.vexo"), 1) << line;
        EXPECT_EQ(errors.str(), "web.vexo:1: " + line + ": " + failure.error + "\n");
    }

    // A page that never answers: the wait gives up, and the address is the one being loaded.
    EXPECT_EQ(stage.run("web-follow-link BASE/slow gesture\nweb-expect-url BASE/slow\nweb-wait-loaded 0.2\n"), 1);
    EXPECT_EQ(stage.errors.str(), "web.vexo:3: web-wait-loaded 0.2: the web view is still loading after 0.2 s\n");
    // The failure is a timeout, not a missing request: the server did receive /slow.
    ASSERT_TRUE(stage.server.waitForRequests("/slow", 1));

    // Without a visible web view, every command says so.
    stage.webView->setHidden(true);
    for (const char* line : { "web-follow-link BASE/b", "web-progress 0.5", "web-open-subframe BASE/f", "web-wait-loaded", "web-expect-url BASE/a" }) {
        std::ostringstream errors;
        ScriptRunner runner(stage.output, errors, stage.window);
        const std::string resolved = std::regex_replace(line, std::regex("BASE"), stage.server.baseURL());
        EXPECT_EQ(runner.run(resolved, "web.vexo"), 1) << resolved;
        EXPECT_EQ(errors.str(), "web.vexo:1: " + resolved + ": no visible web view\n");
    }
}

TEST(WebScriptCommands, aServerChallengeReachesTheNavigationDelegateAndItsAnswerIsChecked)
{
    WebStage stage;
    stage.webView->loadRequest(URLRequest(*URL::fromString(stage.address("/a"))));
    // This page takes the default handling for every challenge.
    ASSERT_EQ(stage.run("web-wait-loaded\n"
                        "web-challenge secure.example basic\n"
                        "web-expect-challenge default\n"
                        "web-challenge https://secure.example:8443 digest\n"
                        "web-expect-challenge default\n"),
        0)
        << stage.errors.str();
    // The reference dynamic_cast throws std::bad_cast if the engine is of another type.
    auto& engine = dynamic_cast<HeadlessWebEngine&>(stage.webView->engine());
    ASSERT_EQ(engine.challengeAnswers().size(), 2u);
    const auto& fromPage = engine.challengeAnswers().front().space;
    // Without a scheme the challenge comes over the page's own.
    EXPECT_EQ(fromPage.protocol, "http");
    EXPECT_EQ(fromPage.host, "secure.example");
    // The port follows the http scheme taken from the page, giving 80.
    EXPECT_EQ(fromPage.port, 80);
    EXPECT_EQ(fromPage.authenticationMethod, URLAuthenticationMethod::HTTPBasic);
    const auto& given = engine.challengeAnswers().back().space;
    EXPECT_EQ(given.protocol, "https");
    EXPECT_EQ(given.port, 8443);
    EXPECT_EQ(given.authenticationMethod, URLAuthenticationMethod::HTTPDigest);

    // Both challenges were answered default, so expecting cancel fails and names the answer that
    // was given.
    EXPECT_EQ(stage.run("web-expect-challenge cancel\n"), 1);
    EXPECT_EQ(stage.errors.str(), "web.vexo:1: web-expect-challenge cancel: the challenge was answered default\n");
}
