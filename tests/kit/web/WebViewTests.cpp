/*
 * Drives a WebView against a loopback ScriptedResponder and checks what the delegates are told and
 * which requests reach the server: redirects, cookies, history, timeouts, new windows, subframes,
 * authentication, progress and the in-app browser. Recorder is installed as both delegates of
 * every view that WebViewTest::makeWebView builds. It logs each callback into vectors and answers
 * policy and challenge questions from fields a test sets beforehand. WebViewTest::load clears the
 * event log, issues the request and pumps the MainLoop until Recorder::ended sees a finish or fail
 * as the last event, so tests read the log only after a navigation settles. HTTPCookieStorage
 * domain and path matching is also checked on its own, without a view.
 */
#include "kit/web/WebView.h"

#include "kit/foundation/Date.h"
#include "kit/web/HeadlessWebEngine.h"
#include "kit/web/SafariViewController.h"
#include "kit/web/WebsiteDataStore.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kit;
using vexo::test::ScriptedResponder;

namespace {

// Builds an absolute URL under the responder's base address. The optional from URL::fromString is
// dereferenced without a check, so the path must form a parseable URL.
URL address(const ScriptedResponder& server, const std::string& path)
{
    return *URL::fromString(server.baseURL() + path);
}

// Gives a 200 text/html reply whose body holds only a title, so WebView::title() can be compared
// with the argument. Extra headers such as Set-Cookie go in the fourth field.
ScriptedResponder::Reply page(const std::string& title, std::vector<std::pair<std::string, std::string>> headers = {})
{
    return { 200, "text/html", "<html><title>" + title + "</title></html>", std::move(headers) };
}

// Records what a web view reports and answers its questions as a test says.
class Recorder final : public NavigationDelegate, public UIDelegate, public KeyValueObserver {
public:
    // Logs every policy question and answers at once with whatever `policy` holds at that moment.
    // A test can therefore change it between hops, as aCancelledRedirectHopIsNeverRequested does
    // after the first action.
    void webViewDecidePolicyForNavigationAction(WebView&, const NavigationAction& action, NavigationDecisionHandler decisionHandler) override
    {
        actions.push_back(action);
        decisionHandler(policy);
    }
    void webViewDidStartProvisionalNavigation(WebView&, const Navigation*) override { events.push_back("start"); }
    // The finish event carries the view's current path, for example "finish /final" after a
    // redirect chain, so tests can tell which hop the page ended on. The path is empty when url()
    // has none.
    void webViewDidFinishNavigation(WebView& webView, const Navigation*) override
    {
        events.push_back("finish " + (webView.url() ? webView.url()->path() : std::string()));
    }
    // Provisional and committed failures log the same "fail" event, so the event vector doesn't
    // tell them apart; the error code goes into `failures` either way.
    void webViewDidFailProvisionalNavigation(WebView&, const Navigation*, const WebError& error) override { failures.push_back(error.code); events.push_back("fail"); }
    void webViewDidFailNavigation(WebView&, const Navigation*, const WebError& error) override { failures.push_back(error.code); events.push_back("fail"); }
    // Records the challenge and answers at once with the preset disposition and credential.
    void webViewDidReceiveAuthenticationChallenge(WebView&, const URLAuthenticationChallenge& challenge, AuthenticationChallengeCompletion completion) override
    {
        challenges.push_back(challenge);
        completion(challengeAnswer, challengeCredential);
    }
    // Records the requested URL and returns nullptr, so the request is only observed and no second
    // view is handed back.
    std::shared_ptr<WebView> webViewCreateWebViewWithConfiguration(WebView&, const WebViewConfiguration&, const NavigationAction& action, const WindowFeatures&) override
    {
        newWindowRequests.push_back(action.request.url.absoluteString());
        return nullptr;
    }
    // Only estimatedProgress changes are kept. The new value must hold a double, or std::any_cast
    // throws std::bad_any_cast.
    void observeValueForKeyPath(const std::optional<std::string>& keyPath, const std::shared_ptr<Object>&, const KeyValueChange& change, void*) override
    {
        if (keyPath == "estimatedProgress")
            progress.push_back(std::any_cast<double>(change.newValue));
    }

    // A navigation counts as ended only when the last event is a finish or a fail. A trailing
    // "start" or an empty log means it is still running.
    bool ended() const { return !events.empty() && (events.back().starts_with("finish") || events.back() == "fail"); }

    // Allow and PerformDefaultHandling are the defaults, so tests that don't set them let every
    // navigation and challenge proceed.
    NavigationActionPolicy policy { NavigationActionPolicy::Allow };
    URLSessionAuthChallengeDisposition challengeAnswer { URLSessionAuthChallengeDisposition::PerformDefaultHandling };
    std::optional<URLCredential> challengeCredential;
    std::vector<NavigationAction> actions;
    std::vector<std::string> events;
    std::vector<WebError::Code> failures;
    std::vector<URLAuthenticationChallenge> challenges;
    std::vector<std::string> newWindowRequests;
    std::vector<double> progress;
};

class WebViewTest : public ::testing::Test {
protected:
    // Without a store argument, views use WebsiteDataStore::defaultDataStore(); passing one lets
    // tests share or isolate cookies between views. The same recorder becomes both the navigation
    // and the UI delegate.
    std::shared_ptr<WebView> makeWebView(std::shared_ptr<WebsiteDataStore> store = nullptr)
    {
        WebViewConfiguration configuration;
        configuration.websiteDataStore = store ? store : WebsiteDataStore::defaultDataStore();
        auto webView = WebView::make({ 0, 0, 390, 700 }, configuration);
        webView->setNavigationDelegate(recorder);
        webView->setUIDelegate(recorder);
        return webView;
    }
    // Loads `path` and serves the loop until the navigation ended.
    bool load(WebView& webView, const std::string& path)
    {
        // Clearing first stops ended() from being satisfied by the previous navigation's finish
        // event.
        recorder->events.clear();
        webView.loadRequest(URLRequest(address(server, path)));
        // Returns what runUntil reports; callers assert on it, so a navigation that never ends
        // fails the test instead of reading a stale log.
        return loop.runUntil([&] { return recorder->ended(); });
    }

    // Members are built in declaration order, so home exists before the loop, the server and any
    // store made in a test.
    vexo::test::TempHome home;
    vexo::test::MainLoop loop;
    ScriptedResponder server;
    std::shared_ptr<Recorder> recorder { std::make_shared<Recorder>() };
};

// Two hops: /start redirects with a relative Location and /middle with an absolute one, so both
// forms must be followed. Each of the three paths must be requested exactly once and carry the
// custom agent.
TEST_F(WebViewTest, sendsTheCustomUserAgentOnTheRequestAndOnEveryRedirectHop)
{
    const std::string agent = "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) Test";
    server.reply("/start", { 302, "text/html", "", { { "Location", "/middle" } } });
    server.reply("/middle", { 302, "text/html", "", { { "Location", server.baseURL() + "/final" } } });
    server.reply("/final", page("Final"));
    auto webView = makeWebView();
    webView->setCustomUserAgent(agent);
    ASSERT_TRUE(load(*webView, "/start"));

    EXPECT_EQ(recorder->events.back(), "finish /final");
    for (const char* path : { "/start", "/middle", "/final" }) {
        ASSERT_EQ(server.requests(path).size(), 1u) << path;
        EXPECT_EQ(server.requests(path)[0].header("User-Agent"), agent) << path;
    }
    // Each hop went through the policy, the later ones as redirects.
    ASSERT_EQ(recorder->actions.size(), 3u);
    // The first action is the original load and the second is the first redirect. For the third,
    // only its target path is checked.
    EXPECT_FALSE(recorder->actions[0].isRedirect);
    EXPECT_TRUE(recorder->actions[1].isRedirect);
    EXPECT_EQ(recorder->actions[2].request.url.path(), "/final");
    EXPECT_EQ(webView->title(), "Final");
}

// The first action is still answered with Allow. The policy is switched to Cancel only after that
// action is logged, so the redirect's own question is refused, the load ends in "fail" and
// /elsewhere is never requested.
TEST_F(WebViewTest, aCancelledRedirectHopIsNeverRequested)
{
    server.reply("/start", { 302, "text/html", "", { { "Location", "/elsewhere" } } });
    auto webView = makeWebView();
    webView->loadRequest(URLRequest(address(server, "/start")));
    ASSERT_TRUE(loop.runUntil([&] { return recorder->actions.size() == 1; }));
    recorder->policy = NavigationActionPolicy::Cancel;
    ASSERT_TRUE(loop.runUntil([&] { return recorder->ended(); }));
    EXPECT_EQ(recorder->events.back(), "fail");
    EXPECT_TRUE(server.requests("/elsewhere").empty());
}

// A store shared by two views: a cookie set by /set in the first view is sent by the second.
// visitor has Max-Age=3600, while session has no expiry at all, so only visitor should outlive the
// store.
TEST_F(WebViewTest, aCookieSetByOnePageIsSentByAnotherWebViewAndAfterARestart)
{
    const auto data = std::filesystem::path(home.root()) / "store-data";
    const auto cache = std::filesystem::path(home.root()) / "store-cache";
    std::filesystem::create_directories(data);
    server.reply("/set", page("Set", { { "Set-Cookie", "visitor=42; Max-Age=3600; Path=/" }, { "Set-Cookie", "session=temporary; Path=/" } }));
    server.reply("/check", page("Check"));
    {
        auto store = std::make_shared<WebsiteDataStore>(true, data.string(), cache.string());
        auto first = makeWebView(store);
        auto second = makeWebView(store);
        ASSERT_TRUE(load(*first, "/set"));
        ASSERT_TRUE(load(*second, "/check"));
        // Both cookies come back in one header, visitor first.
        EXPECT_EQ(server.requests("/check").back().header("Cookie"), "visitor=42; session=temporary");
    }
    // A new store over the same folder, as the next run makes: the session cookie is gone.
    auto restarted = std::make_shared<WebsiteDataStore>(true, data.string(), cache.string());
    auto third = makeWebView(restarted);
    ASSERT_TRUE(load(*third, "/check"));
    EXPECT_EQ(server.requests("/check").back().header("Cookie"), "visitor=42");
}

// The sid cookie's name holds a byte that is not valid UTF-8. Within the run it is still sent;
// after a new store opens the same folder, only visitor is back, so the later cookie was saved
// even though an earlier one came before it.
TEST_F(WebViewTest, aCookieThatIsNotUTF8IsKeptForTheRunAndLaterCookiesStillSave)
{
    const auto data = std::filesystem::path(home.root()) / "store-data";
    const auto cache = std::filesystem::path(home.root()) / "store-cache";
    std::filesystem::create_directories(data);
    server.reply("/bad", page("Bad", { { "Set-Cookie", "sid\xff=1; Max-Age=3600; Path=/" } }));
    server.reply("/good", page("Good", { { "Set-Cookie", "visitor=42; Max-Age=3600; Path=/" } }));
    server.reply("/check", page("Check"));
    {
        auto store = std::make_shared<WebsiteDataStore>(true, data.string(), cache.string());
        auto webView = makeWebView(store);
        ASSERT_TRUE(load(*webView, "/bad"));
        ASSERT_TRUE(load(*webView, "/good"));
        ASSERT_TRUE(load(*webView, "/check"));
        // Within the run both cookies are sent byte for byte, the non-UTF-8 one first.
        EXPECT_EQ(server.requests("/check").back().header("Cookie"), "sid\xff=1; visitor=42");
    }
    auto restarted = std::make_shared<WebsiteDataStore>(true, data.string(), cache.string());
    auto webView = makeWebView(restarted);
    ASSERT_TRUE(load(*webView, "/check"));
    EXPECT_EQ(server.requests("/check").back().header("Cookie"), "visitor=42");
}

TEST_F(WebViewTest, clearingEveryTypeButCookiesKeepsThemAndClearingCookiesRemovesThem)
{
    server.reply("/set", page("Set", { { "Set-Cookie", "visitor=42; Max-Age=3600" } }));
    server.reply("/check", page("Check"));
    auto store = WebsiteDataStore::defaultDataStore();
    // The default store's data directory must not lie under the home root's "run" folder; find
    // returning npos means the substring is absent.
    EXPECT_EQ(store->dataDirectory().find(home.root() + "/run"), std::string::npos) << "never under the temporary folder";
    auto webView = makeWebView(store);
    ASSERT_TRUE(load(*webView, "/set"));

    // Every type except Cookies is removed, with Date::distantPast() as the start date. The
    // completion sets `done`, and the loop is pumped until it has run.
    auto allButCookies = WebsiteDataStore::allWebsiteDataTypes();
    allButCookies.erase(WebsiteDataType::Cookies);
    bool done = false;
    store->removeDataOfTypes(allButCookies, Date::distantPast(), [&] { done = true; });
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
    ASSERT_TRUE(load(*webView, "/check"));
    EXPECT_EQ(server.requests("/check").back().header("Cookie"), "visitor=42");

    done = false;
    store->removeDataOfTypes({ WebsiteDataType::Cookies }, Date::distantPast(), [&] { done = true; });
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
    ASSERT_TRUE(load(*webView, "/check"));
    // After cookies are cleared, the Cookie header is compared with an empty string.
    EXPECT_EQ(server.requests("/check").back().header("Cookie"), "");
}

// After three loads, /a and /b are in the back list, oldest first, and /c is current.
TEST_F(WebViewTest, theBackListRunsOldestFirstAndHomeJumpsToItsFirstItem)
{
    for (const char* path : { "/a", "/b", "/c" })
        server.reply(path, page(path));
    auto webView = makeWebView();
    for (const char* path : { "/a", "/b", "/c" })
        ASSERT_TRUE(load(*webView, path));

    auto list = webView->backForwardList();
    ASSERT_EQ(list.backList().size(), 2u);
    EXPECT_EQ(list.backList()[0]->url().path(), "/a");
    EXPECT_EQ(list.backList()[1]->url().path(), "/b");
    EXPECT_EQ(list.currentItem()->url().path(), "/c");
    // itemAtIndex counts back from the current item: -2 is /a, the same object as backList()[0].
    // -3 lies past the start of the list and yields nullptr.
    EXPECT_EQ(list.itemAtIndex(-2), list.backList()[0]);
    EXPECT_EQ(list.itemAtIndex(-3), nullptr);

    recorder->events.clear();
    // Jumping two back makes /a current with /b and /c forward. The policy sees this as a
    // BackForward navigation, and the enum's integer value is pinned as well.
    webView->goToBackForwardListItem(list.itemAtIndex(-2));
    ASSERT_TRUE(loop.runUntil([&] { return recorder->ended(); }));
    EXPECT_EQ(recorder->actions.back().navigationType, NavigationType::BackForward);
    EXPECT_EQ(static_cast<int>(recorder->actions.back().navigationType), 2);
    // backForwardList() returns a value, so the copy is taken again after the jump. Comparing its
    // currentItem with a fresh call shows both give the same item.
    list = webView->backForwardList();
    EXPECT_TRUE(list.backList().empty());
    EXPECT_EQ(list.currentItem(), webView->backForwardList().currentItem());
    ASSERT_EQ(list.forwardList().size(), 2u);
    EXPECT_EQ(list.forwardList()[0]->url().path(), "/b");
    EXPECT_FALSE(webView->canGoBack());
    EXPECT_TRUE(webView->canGoForward());
}

// The reply never comes and the request carries a 60-second timeout. Once the server holds the
// request, 59 seconds of runFor must not end the load. One more second must end it with TimedOut
// and no finish event, and isLoading must be false.
TEST_F(WebViewTest, aLoadThatOutlastsItsTimeoutFailsWithTimedOutAndNeverFinishes)
{
    ScriptedResponder::Reply silent;
    silent.neverAnswer = true;
    server.reply("/slow", silent);
    auto webView = makeWebView();
    webView->loadRequest(URLRequest(address(server, "/slow"), URLRequestCachePolicy::UseProtocolCachePolicy, 60));
    ASSERT_TRUE(server.waitForRequests("/slow", 1));
    loop.runFor(59);
    EXPECT_FALSE(recorder->ended());
    loop.runFor(1);
    ASSERT_TRUE(loop.runUntil([&] { return recorder->ended(); }));
    EXPECT_EQ(recorder->events, (std::vector<std::string> { "start", "fail" }));
    EXPECT_EQ(recorder->failures, std::vector { WebError::Code::TimedOut });
    EXPECT_FALSE(webView->isLoading());
}

TEST_F(WebViewTest, aFailedLoadIsNotReportedAsFinished)
{
    auto webView = makeWebView();
    // A port nobody listens on: the responder's own, once it is gone.
    std::string closed;
    {
        // The responder is destroyed at the end of this block, so the address kept in `closed`
        // points at a port with no listener.
        ScriptedResponder gone;
        closed = gone.baseURL();
    }
    webView->loadRequest(URLRequest(*URL::fromString(closed + "/nothing")));
    ASSERT_TRUE(loop.runUntil([&] { return recorder->ended(); }));
    // Draining the loop after the end would catch a late finish event arriving after the fail.
    loop.runUntilIdle();
    EXPECT_EQ(recorder->events, (std::vector<std::string> { "start", "fail" }));
    EXPECT_EQ(recorder->failures, std::vector { WebError::Code::CannotConnectToHost });
}

TEST_F(WebViewTest, aNewWindowRequestReachesTheUIDelegateWithoutATargetFrame)
{
    server.reply("/a", page("A"));
    auto webView = makeWebView();
    ASSERT_TRUE(load(*webView, "/a"));
    // Only the headless engine can trigger link clicks. The reference dynamic_cast throws
    // std::bad_cast if the view runs any other engine.
    auto& engine = dynamic_cast<HeadlessWebEngine&>(webView->engine());
    // false is passed as the gesture flag, which the isUserGesture check below relies on. The
    // NewWindow target sends the request to the UI delegate instead of loading it here.
    engine.followLink(address(server, "/popup"), false, HeadlessWebEngine::LinkTarget::NewWindow);
    loop.runUntilIdle();
    EXPECT_FALSE(recorder->actions.back().targetFrame.has_value());
    EXPECT_FALSE(recorder->actions.back().isUserGesture);
    EXPECT_EQ(recorder->newWindowRequests, std::vector { address(server, "/popup").absoluteString() });
    // No second view was made, and this one stayed where it was.
    EXPECT_TRUE(server.requests("/popup").empty());
    EXPECT_EQ(webView->url()->path(), "/a");
}

// A subframe load of about:blank reaches the policy with a non-main target frame and the top
// page's URL as mainDocumentURL.
TEST_F(WebViewTest, aSubframeIsJudgedByTheTopPage)
{
    server.reply("/a", page("A"));
    auto webView = makeWebView();
    ASSERT_TRUE(load(*webView, "/a"));
    auto& engine = dynamic_cast<HeadlessWebEngine&>(webView->engine());
    engine.openSubframe(*URL::fromString("about:blank"));
    // The action is read without pumping the loop, so the policy question must already have been
    // asked inside openSubframe.
    const auto& action = recorder->actions.back();
    ASSERT_TRUE(action.targetFrame);
    EXPECT_FALSE(action.targetFrame->isMainFrame);
    EXPECT_EQ(action.mainDocumentURL, address(server, "/a"));
    EXPECT_EQ(action.request.url.absoluteString(), "about:blank");
}

TEST_F(WebViewTest, aBasicChallengeCanBeAnsweredOrCancelled)
{
    struct Case {
        URLSessionAuthChallengeDisposition answer;
        std::vector<std::string> events;
        size_t requests;
    };
    // Answering with the credential makes the server see two requests, the challenged one and the
    // retry, and the load finishes. Cancelling leaves one request and a fail.
    const Case cases[] {
        { URLSessionAuthChallengeDisposition::UseCredential, { "start", "finish /private" }, 2 },
        { URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, { "start", "fail" }, 1 },
    };
    for (const auto& row : cases) {
        ScriptedResponder protectedServer;
        auto reply = page("Private");
        reply.basicAuthentication = ScriptedResponder::BasicAuthentication { "Members", "ann", "secret" };
        protectedServer.reply("/private", reply);
        // Each row gets a new recorder so its logs start empty; makeWebView below installs it.
        recorder = std::make_shared<Recorder>();
        recorder->challengeAnswer = row.answer;
        recorder->challengeCredential = URLCredential { "ann", "secret", URLCredentialPersistence::ForSession };
        auto webView = makeWebView(WebsiteDataStore::nonPersistentDataStore());
        webView->loadRequest(URLRequest(address(protectedServer, "/private")));
        ASSERT_TRUE(loop.runUntil([&] { return recorder->ended(); }));
        EXPECT_EQ(recorder->events, row.events);
        ASSERT_EQ(recorder->challenges.size(), 1u);
        const auto& space = recorder->challenges[0].protectionSpace;
        EXPECT_EQ(space.authenticationMethod, URLAuthenticationMethod::HTTPBasic);
        // The protection space names the loopback host and the realm that the server's reply
        // announced.
        EXPECT_EQ(space.host, "127.0.0.1");
        EXPECT_EQ(space.realm, "Members");
        EXPECT_EQ(protectedServer.requests("/private").size(), row.requests);
        if (row.answer == URLSessionAuthChallengeDisposition::UseCredential) {
            EXPECT_EQ(webView->title(), "Private");
        }
    }
}

// A key-value observer of /a sees exactly 0.1, 0.5 and 1.0. The observer is then dropped; the
// expired weak_ptr shows the view kept no strong reference to it, and loading /b must still
// complete with no observer alive.
TEST_F(WebViewTest, progressGoesUpInStepsAndStopsReachingAnObserverThatWentAway)
{
    server.reply("/a", page("A"));
    server.reply("/b", page("B"));
    auto webView = makeWebView();
    auto observer = std::make_shared<Recorder>();
    webView->addObserver(observer, "estimatedProgress");
    ASSERT_TRUE(load(*webView, "/a"));
    EXPECT_EQ(observer->progress, (std::vector { 0.1, 0.5, 1.0 }));
    std::weak_ptr<Recorder> gone = observer;
    observer.reset();
    ASSERT_TRUE(gone.expired());
    ASSERT_TRUE(load(*webView, "/b"));
}

// Tests HTTPCookieStorage alone for a page at shop.example.com/cart/view. Accepted: host-only,
// parent-domain, path-limited and Max-Age=0 cookies. Refused: another site's domain, a bare
// top-level domain and a pair without '='.
TEST(HTTPCookieStorage, refusesCookiesForOtherSitesAndMatchesByDomainAndPath)
{
    vexo::test::MainLoop loop;
    HTTPCookieStorage storage;
    const auto page = *URL::fromString("http://shop.example.com/cart/view");
    struct Case {
        const char* header;
        bool accepted;
    };
    const Case cases[] {
        { "a=1", true },
        { "b=2; Domain=example.com; Path=/", true },
        { "c=3; Domain=other.com", false },
        { "d=4; Domain=com", false },
        { "e=5; Path=/admin", true },
        { "f=6; Max-Age=0", true },
        { "novalue", false },
    };
    for (const auto& row : cases)
        EXPECT_EQ(storage.setCookieFromHeader(row.header, page), row.accepted) << row.header;
    // In /cart/x, a (host-only, default path from /cart/view) and b match. f was accepted but is
    // absent, because Max-Age=0 leaves it already expired.
    EXPECT_EQ(storage.cookieHeaderForURL(*URL::fromString("http://shop.example.com/cart/x")), "a=1; b=2");
    EXPECT_EQ(storage.cookieHeaderForURL(*URL::fromString("http://www.example.com/")), "b=2");
    // e's /admin path is longer than b's "/", so e is listed first. a's /cart path doesn't cover
    // /admin.
    EXPECT_EQ(storage.cookieHeaderForURL(*URL::fromString("http://shop.example.com/admin/x")), "e=5; b=2");
    // No cookie matches other.com, so cookieHeaderForURL yields a value that tests false rather
    // than an empty header.
    EXPECT_FALSE(storage.cookieHeaderForURL(*URL::fromString("http://other.com/")));
}

}

// Only web addresses make a controller: the file, mailto, javascript and about URLs each give an
// empty result.
TEST_F(WebViewTest, theInAppBrowserShowsOnlyWebAddresses)
{
    for (const char* refused : { "file:///etc/passwd", "mailto:someone@example.com", "javascript:alert(1)", "about:blank" })
        EXPECT_FALSE(SafariViewController::make(*URL::fromString(refused))) << refused;
    server.reply("/policy", page("Policy"));
    auto browser = SafariViewController::make(address(server, "/policy"));
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    browser->setPreferredControlTintColor(Color::systemRed());
    // view() is asked for before waiting on the title, and the wait ends once the page at /policy
    // has loaded exactly once.
    browser->view();
    ASSERT_TRUE(loop.runUntil([&] { return browser->webView()->title() == "Policy"; }));
    EXPECT_EQ(server.requests("/policy").size(), 1u);
}
