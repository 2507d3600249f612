/*
 * Tests a result page (ResultViewController) shown over the window's root, whose WebKit view loads
 * pages from a ScriptedResponder or BackendProcess reached through VEXO_BACKEND_URL.
 * ShownResultPage sets the environment first, creates the page, records the web view's "loading"
 * values with LoadingRecorder, presents it, and dismisses it again when it goes out of scope, so
 * each loop case gets a fresh page and backend. The tests then turn the main loop until a title,
 * alert, request count, clipboard content or handler file shows the result. registerSchemeHandler
 * makes a shell script the desktop's handler for a scheme, so the tests can see which addresses
 * were handed to other programs.
 */
#include "screens/result/ResultViewController.h"

#include "kit/foundation/PercentEncoding.h"
#include "kit/gtk/MirrorWidget.h"
#include "kit/gtk/NativeHost.h"
#include "kit/gtk/WindowMirror.h"
#include "kit/ui/ActivityViewController.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/ProgressView.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Window.h"
#include "kit/web/WebView.h"
#include "screens/result/ResultWebView.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/MainLoop.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <fstream>

using vexo::test::GtkTestApp;
using vexo::test::ScriptedResponder;

// In the suite of the web tests, which run in a process of their own.
TEST(GtkResultWebView, aResultPageLoadsTheSearchRedirectInWebKitOnFirstAppearance)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    ScriptedResponder backend;
    // The redirect endpoint answers 302 to /engine, so the title below can only come from
    // following it.
    backend.reply("/app/api/op/search_redirect.php", { 302, "text/html", "", { { "Location", "/engine" } } });
    backend.reply("/engine", { 200, "text/html", "<html><head><title>Engine results</title></head><body>Results</body></html>" });
    vexo::test::ScopedEnvironment environment;
    environment.set("VEXO_BACKEND_URL", backend.baseURL());

    // The image address holds a space, so the query must carry it percent-encoded and it must
    // decode back unchanged.
    auto page = vexo::ResultViewController::create("Bing", "http://127.0.0.1:1/u/a b.jpg", 2, {}, {});
    ASSERT_TRUE(page->resultWebPageViewContainer);
    auto webView = page->resultWebPageViewContainer->webView;
    auto root = app.window()->rootViewController();
    root->presentViewController(page, false);
    // Only presenting the page starts the load; nothing here asks the web view to load anything.
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return webView->title() == "Engine results"; }, 30)) << webView->title();

    ASSERT_EQ(backend.requests("/app/api/op/search_redirect.php").size(), 1u);
    const auto request = backend.requests("/app/api/op/search_redirect.php").front();
    // WebKitGTK's network layer writes escaped unreserved characters ("%2E") plainly, as URI
    // normalisation allows; the backend reads the same values either way.
    const auto query = request.target.substr(request.target.find('?') + 1);
    // Only the escaped prefix is compared, since WebKit may write unreserved characters plainly;
    // the full values are compared after decoding.
    EXPECT_TRUE(query.starts_with("image_url=http%3A%2F%2F127")) << query;
    const auto fields = kit::parseFormURLEncoded(query);
    ASSERT_TRUE(fields) << query;
    // Compared as an ordered list, so the fields must also arrive in this order.
    const std::vector<std::pair<std::string, std::string>> expected { { "image_url", "http://127.0.0.1:1/u/a b.jpg" }, { "search_engine", "Bing" }, { "platform", "ios" } };
    EXPECT_EQ(*fields, expected);
    // The web view sends the page's own user agent string, including on the redirect request.
    EXPECT_EQ(request.header("User-Agent"), vexo::ResultWebView::userAgent);
    EXPECT_EQ(webView->url()->path(), "/engine");
    // The progress bar must fade out to alpha 0 once the load finishes.
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return page->resultWebPageViewContainer->webViewProgressBar->alpha() == 0; }));

    root->dismissViewControllerAnimated(false);
    app.settle();
}

TEST(GtkResultWebView, aResultPageAsksWebKitsLoginInItsAlertWithAHiddenPassword)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    ScriptedResponder server;
    ScriptedResponder::Reply privatePage { 200, "text/html", "<html><head><title>Private</title></head><body>Staff only</body></html>" };
    // The /private reply refuses the request until it comes with HTTP basic authentication
    // matching these values.
    privatePage.basicAuthentication = ScriptedResponder::BasicAuthentication { "staff", "ann", "s3cret" };
    server.reply("/private", privatePage);

    // No image address: this page's first load does not matter here; /private is loaded directly
    // below.
    auto page = vexo::ResultViewController::create("Bing", "", 2, {}, {});
    auto webView = page->resultWebPageViewContainer->webView;
    auto root = app.window()->rootViewController();
    root->presentViewController(page, false);
    app.settle();
    webView->loadRequest(kit::URLRequest(*kit::URL::fromString(server.baseURL() + "/private")));

    std::shared_ptr<kit::AlertController> alert;
    // WebKit's login challenge appears as an alert presented by the page itself.
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return (alert = std::dynamic_pointer_cast<kit::AlertController>(page->presentedViewController())) != nullptr; }, 30));
    app.settle();
    EXPECT_EQ(alert->message(), "Enter valid credentials to access 127.0.0.1.");
    const auto fields = alert->textFields();
    // One field for the user name and one for the password, in that order.
    ASSERT_EQ(fields.size(), 2u);
    fields[0]->setText("ann");
    fields[1]->setText("s3cret");
    app.settle();
    // The password's native entry hides what it holds and asks the input method to keep it.
    auto* mirror = GtkTestApp::mirrorOf(app.mirror().rootWidget(), *fields[1]);
    ASSERT_TRUE(mirror);
    auto* host = kit::gtk::MirrorWidget::nativeHost(mirror);
    ASSERT_TRUE(host);
    // The native host's widget is a GtkText; the checks read its visibility, input purpose and
    // hints.
    auto* entry = GTK_TEXT(host->widget());
    EXPECT_FALSE(gtk_text_get_visibility(entry));
    EXPECT_EQ(gtk_text_get_input_purpose(entry), GTK_INPUT_PURPOSE_PASSWORD);
    EXPECT_TRUE(gtk_text_get_input_hints(entry) & GTK_INPUT_HINT_PRIVATE);
    EXPECT_FALSE(gtk_text_get_input_hints(entry) & GTK_INPUT_HINT_UPPERCASE_SENTENCES);

    // The first action is taken to be the one that sends the credentials; the "Private" title
    // proves the server accepted them.
    alert->performAction(alert->actions().front());
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return webView->title() == "Private"; }, 30)) << webView->title();

    root->dismissViewControllerAnimated(false);
    app.settle();
}

namespace {

// The search redirect path, shared by the delegating ShownResultPage constructor.
constexpr const char* redirectPath = "/app/api/op/search_redirect.php";

// x and y are fractions of the bounds: 0.5, 0.5 is the centre, and 0.1, 0.2 on a 100 by 50 view is
// 10, 10 from its origin, converted to the space the click calls take.
kit::Point pointIn(const kit::View& view, double x, double y)
{
    const kit::Rect bounds = view.bounds();
    return view.convertPointToView({ bounds.x() + bounds.width() * x, bounds.y() + bounds.height() * y }, nullptr);
}

std::string html(const std::string& title, const std::string& body)
{
    // A zero body margin lets fixed-position content such as wholePageLink cover the view to its
    // edges.
    return "<html><head><title>" + title + "</title></head><body style=\"margin:0\">" + body + "</body></html>";
}

// A link over the whole page, so that a click anywhere follows it.
std::string wholePageLink(const std::string& href, const std::string& attributes = {})
{
    // attributes go in before the style, for example target="_blank" to ask for a new window.
    return "<a href=\"" + href + "\" " + attributes + " style=\"position:fixed; left:0; top:0; right:0; bottom:0; display:block\">link</a>";
}

// Makes a program of the test's own the desktop's handler of `scheme` links; it writes each
// address it is given as a line of the file returned.
std::string registerSchemeHandler(const std::string& scheme)
{
    // Launching first makes sure the app's home folder exists before files are written into it.
    auto& app = GtkTestApp::shared();
    app.launch();
    const std::string home = app.home();
    const std::string handler = home + "/" + scheme + "-handler.sh";
    const std::string received = home + "/" + scheme + "-received.txt";
    // Each call appends its first argument as one line to the received file.
    std::ofstream(handler) << "#!/bin/sh\necho \"$1\" >> " << received << "\n";
    // The script must be executable to run as a handler; owner_all gives the owner read, write and
    // execute.
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home + "/data/applications");
    const std::string entry = "vexo-" + scheme + "-handler.desktop";
    std::ofstream(home + "/data/applications/" + entry) << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler << " %u\nMimeType=x-scheme-handler/" << scheme << ";\nNoDisplay=true\n";
    // Rebuilds the desktop database so the new entry's MIME type is known before it is made the
    // default.
    EXPECT_TRUE(GtkTestApp::runProgram({ "update-desktop-database", home + "/data/applications" }));
    EXPECT_TRUE(GtkTestApp::runProgram({ "xdg-mime", "default", entry, "x-scheme-handler/" + scheme }));
    // Registration is finished only when the app's backend reports it can open an address of that
    // scheme; the wait is limited to 5 seconds.
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return app.backend().canOpenURL(*kit::URL::fromString(scheme + ":x")); }, 5));
    return received;
}

// Reads the file line by line; a missing file gives an empty list, which the tests use as "nothing
// received yet".
std::vector<std::string> linesOf(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The values the web view's "loading" key took, in order.
class LoadingRecorder final : public kit::KeyValueObserver {
public:
    void observeValueForKeyPath(const std::optional<std::string>&, const std::shared_ptr<kit::Object>&, const kit::KeyValueChange& change, void*) override
    {
        // any_cast throws if the new value is not a bool, so this recorder only fits keys holding
        // bools.
        values.push_back(std::any_cast<bool>(change.newValue));
    }
    // A navigation started, and ended after that, among the values recorded.
    bool startedAndEnded()
    {
        // A true followed somewhere later by a false. For {false, true, true, false} the first
        // true is at index 1 and a false follows at index 3, so the result is true; {false, true}
        // gives false.
        const auto started = std::find(values.begin(), values.end(), true);
        return started != values.end() && std::find(started, values.end(), false) != values.end();
    }
    std::vector<bool> values;
};

// A result page over the window's root, shown until the object goes. Its first load asks the
// search redirect of the backend at `backendURL`, with the environment given set first.
class ShownResultPage {
public:
    // The environment is set before the page is created and the observer is added before it is
    // presented, so the first load both uses the backend given and is recorded.
    explicit ShownResultPage(const std::string& backendURL, const std::vector<std::pair<std::string, std::string>>& settings = {})
    {
        auto& app = GtkTestApp::shared();
        app.launch();
        environment.set("VEXO_BACKEND_URL", backendURL);
        for (const auto& [name, value] : settings)
            environment.set(name, value);
        page = vexo::ResultViewController::create("Bing", "https://127.0.0.1:1/u/a.jpg", 2, {}, {});
        webView = page->resultWebPageViewContainer->webView;
        webView->addObserver(loading, "loading");
        root = app.window()->rootViewController();
        root->presentViewController(page, false);
    }
    // The scripted backend's search redirect leads to `firstPath`.
    ShownResultPage(ScriptedResponder& backend, const std::string& firstPath)
        : ShownResultPage((backend.reply(redirectPath, { 302, "text/html", "", { { "Location", firstPath } } }), backend.baseURL()))
    {
    }
    // Dismissed without animation and settled, so the next case's page is presented over a root
    // with nothing on it. Members are destroyed after this body, so the environment is restored
    // only after the page is gone.
    ~ShownResultPage()
    {
        root->dismissViewControllerAnimated(false);
        GtkTestApp::shared().settle();
    }

    // Requires loading to have finished as well as the title; settles even when the wait times
    // out.
    bool waitForTitle(const std::string& title, double seconds = 30)
    {
        const bool shown = GtkTestApp::iterateUntil([&] { return webView->title() == title && !webView->isLoading(); }, seconds);
        GtkTestApp::shared().settle();
        return shown;
    }
    // A real click in the middle of `view`, the web view unless another is given.
    bool click(const kit::View* view = nullptr)
    {
        // The pointer leaves first: a click where it already is would wait for a motion that
        // never comes.
        GtkTestApp::runProgram({ "xdotool", "mousemove", "0", "0" });
        // Clicks the centre of the view given, or of the web view when none is given.
        return GtkTestApp::shared().click(pointIn(view ? *view : *webView, 0.5, 0.5));
    }
    // Returns null if no alert is presented within 30 seconds.
    std::shared_ptr<kit::AlertController> waitForAlert()
    {
        std::shared_ptr<kit::AlertController> alert;
        GtkTestApp::iterateUntil([&] { return (alert = std::dynamic_pointer_cast<kit::AlertController>(page->presentedViewController())) != nullptr; }, 30);
        GtkTestApp::shared().settle();
        return alert;
    }
    kit::ProgressView& progressBar() const { return *page->resultWebPageViewContainer->webViewProgressBar; }

    // Holds the environment variables for as long as the page is shown.
    vexo::test::ScopedEnvironment environment;
    // Registered as the web view's observer for "loading" in the constructor.
    std::shared_ptr<LoadingRecorder> loading { std::make_shared<LoadingRecorder>() };
    std::shared_ptr<vexo::ResultViewController> page;
    std::shared_ptr<kit::WebView> webView;
    std::shared_ptr<kit::ViewController> root;
};

}

TEST(GtkResultPage, newWindowsOpenInThePagesOwnWebViewWithOrWithoutATap)
{
    // Three ways a page asks for a new window: a script call on a tap, a script call with no tap,
    // and a link with target="_blank".
    const struct {
        const char* name;
        std::string body;
        bool click;
    } cases[] = {
        { "window.open on a tap", "<button onclick=\"window.open('/popup')\" style=\"position:fixed; left:0; top:0; width:100%; height:100%\">open</button>", true },
        { "window.open from a script, without a tap", "<script>window.open('/popup')</script>", false },
        { "a link to a new window", wholePageLink("/popup", "target=\"_blank\""), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedResponder backend;
        backend.reply("/opener", { 200, "text/html", html("opener", c.body) });
        backend.reply("/popup", { 200, "text/html", html("popup", "The new window") });
        // A new responder and page per case, so request counts and history start empty.
        ShownResultPage shown(backend, "/opener");
        // Only cases that need a tap wait for the opener first; the script case opens the popup
        // while loading.
        if (c.click) {
            ASSERT_TRUE(shown.waitForTitle("opener"));
            ASSERT_TRUE(shown.click());
        }
        ASSERT_TRUE(shown.waitForTitle("popup")) << shown.webView->title();
        EXPECT_EQ(shown.webView->url()->path(), "/popup");
        // The opener must still be in the history, so the popup replaced it through a navigation
        // in the same view.
        const auto back = shown.webView->backForwardList().backList();
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(back.back()->url().path(), "/opener");
        // One request means no second view loaded the popup as well.
        EXPECT_EQ(backend.requests("/popup").size(), 1u);
    }
}

TEST(GtkResultPage, theProgressBarHidesWhenANavigationEndsWithoutLoading)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    // Gives the vexo-app scheme a handler, so those links count as another program's.
    registerSchemeHandler("vexo-app");
    // The phone-link case requires that nothing on this machine opens tel: links.
    ASSERT_FALSE(app.backend().canOpenURL(*kit::URL::fromString("tel:123"))) << "a program on this machine opens tel: links";

    const struct {
        const char* name;
        std::string link;
        // The alert's button to press; empty: no alert.
        std::string button;
        // Stays empty for cases with no alert.
        std::string alertTitle {};
    } cases[] = {
        { "another program's link, Yes", "vexo-app://join/1", "Yes", "This link will open in an external app. Do you wish to continue?" },
        { "another program's link, No", "vexo-app://join/2", "No", "This link will open in an external app. Do you wish to continue?" },
        { "a phone link nothing opens", "tel:123", "" },
        { "a login cancelled", "/private", "Cancel", "Login Requested" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedResponder backend;
        backend.reply("/start", { 200, "text/html", html("start", wholePageLink(c.link)) });
        // The /private reply asks for a login, used by the cancelled login case.
        ScriptedResponder::Reply privatePage { 200, "text/html", html("Private", "Staff only") };
        privatePage.basicAuthentication = ScriptedResponder::BasicAuthentication { "staff", "ann", "s3cret" };
        backend.reply("/private", privatePage);
        ShownResultPage shown(backend, "/start");
        ASSERT_TRUE(shown.waitForTitle("start"));
        EXPECT_EQ(shown.progressBar().alpha(), 0);
        // Drops the values from the first load so startedAndEnded looks only at the navigation the
        // click starts.
        shown.loading->values.clear();
        ASSERT_TRUE(shown.click());
        if (!c.button.empty()) {
            auto alert = shown.waitForAlert();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->alertTitle(), c.alertTitle);
            const auto actions = alert->actions();
            // The button is found by its title; the assertion below fails if the alert does not
            // offer it.
            const auto action = std::find_if(actions.begin(), actions.end(), [&](const auto& action) { return action->title() == c.button; });
            ASSERT_NE(action, actions.end());
            alert->performAction(*action);
        }
        // The navigation ends without a page: the bar goes, and stays gone.
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return shown.loading->startedAndEnded(); }, 30));
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return shown.progressBar().alpha() == 0; }, 30))
            << "alpha " << shown.progressBar().alpha() << " progress " << shown.progressBar().progress();
        // Half a second more proves the bar does not come back after hiding.
        GtkTestApp::iterateFor(0.5);
        EXPECT_EQ(shown.progressBar().alpha(), 0);
        // The page stays on /start in every case, whether the alert was answered or not.
        EXPECT_EQ(shown.webView->title(), "start");
        EXPECT_EQ(shown.webView->url()->path(), "/start");
    }
}

// The backend on a certificate from the test's own authority, given to Vexo in VEXO_CA_FILE:
// the result page's WebKit view trusts it for the backend's redirect and for the page it leads
// to (another host, "localhost"), and nothing that fails both the system's authorities and
// that one.
TEST(GtkResultPage, resultPagesTrustTheExtraAuthorityAndNothingWeaker)
{
    vexo::test::TestCertificates certificates;
    // Backend options serving the given certificate and key; update merges in extra settings,
    // replacing any key with the same name.
    auto tls = [](const vexo::test::TestCertificates::Pair& pair, nlohmann::json extra = nlohmann::json::object()) {
        vexo::test::BackendProcess::Options options;
        options.config = { { "tls_cert", pair.certificate }, { "tls_key", pair.key } };
        options.config.update(extra);
        return options;
    };
    // Each case pairs the certificate served with the authority file given in VEXO_CA_FILE; none
    // of these pairs may load.
    const struct {
        const char* name;
        const vexo::test::TestCertificates::Pair& served;
        std::string trusted;
    } refusals[] = {
        { "signed by an authority Vexo was not given", certificates.otherAuthorityServer(), certificates.authority() },
        { "made for another host", certificates.otherHost(), certificates.authority() },
        { "another authority given", certificates.server(), certificates.otherAuthority() },
        { "the authority file is missing", certificates.server(), certificates.folder() + "/missing.pem" },
        // Last among the refusals: WebKit keeps a certificate it was told to take for the run.
        { "no extra authority", certificates.server(), "" },
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        vexo::test::BackendProcess backend(tls(c.served));
        // A new backend and page per case, with VEXO_CA_FILE set for that case only.
        ShownResultPage shown(backend.baseURL(), { { "VEXO_CA_FILE", c.trusted } });
        // The load must start and end before the checks, or an empty title would mean nothing.
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return shown.loading->startedAndEnded(); }, 30));
        GtkTestApp::iterateFor(0.5);
        // No page loaded, so the title stays empty.
        EXPECT_EQ(shown.webView->title(), "");
        EXPECT_FALSE(shown.webView->isLoading());
        // The handshake failed: nothing reached the service.
        EXPECT_EQ(backend.requestLog().size(), 0u);
        // The bar must also hide when a load fails on the handshake.
        EXPECT_EQ(shown.progressBar().alpha(), 0);
    }

    // Trusted: the redirect on 127.0.0.1 and the page it leads to on localhost, another host
    // with a certificate of its own.
    vexo::test::BackendProcess engine(tls(certificates.server()));
    const std::string engineURL = "https://localhost:" + std::to_string(engine.port()) + "/docs/privacy.html?u={u}";
    // search_engines maps the engine name the result page is created with to the engine's address,
    // so the redirect leads to the other host.
    vexo::test::BackendProcess backend(tls(certificates.server(), { { "search_engines", { { "Bing", engineURL } } } }));
    ShownResultPage shown(backend.baseURL(), { { "VEXO_CA_FILE", certificates.authority() } });
    ASSERT_TRUE(shown.waitForTitle("Vexo privacy")) << shown.webView->title();
    EXPECT_EQ(shown.webView->url()->host(), "localhost");
    // One redirect and one page request: both handshakes succeeded with the extra authority.
    EXPECT_EQ(backend.count("GET", "/app/api/op/search_redirect.php"), 1u);
    EXPECT_EQ(engine.count("GET", "/docs/privacy.html"), 1u);
    EXPECT_EQ(shown.progressBar().alpha(), 0);
}

// As in headless runs: a link a person clicked keeps the click across its redirects, so a
// redirect to a mail link opens the mail program; a script's navigation does not.
TEST(GtkResultPage, tappedLinksKeepTheirTapAcrossRedirectsToAMailLink)
{
    // The returned file collects each address the mailto handler is given.
    const auto received = registerSchemeHandler("mailto");
    const struct {
        const char* name;
        std::string body;
        bool click;
        std::string address;
    } cases[] = {
        // First, so that its address would have come first.
        { "a script", "<script>setTimeout(() => { location = '/write?to=script' }, 0)</script>", false, "mailto:script@b.example" },
        { "a click", wholePageLink("/write?to=click"), true, "mailto:click@b.example" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedResponder backend;
        backend.reply("/start", { 200, "text/html", html("start", c.body) });
        // The chain is /write, then /mail, then a mailto address, so the mail link is reached only
        // through two redirects.
        backend.reply("/write", { 302, "text/html", "", { { "Location", "/mail" } } });
        backend.reply("/mail", { 302, "text/html", "", { { "Location", c.address } } });
        ShownResultPage shown(backend, "/start");
        ASSERT_TRUE(shown.waitForTitle("start"));
        if (c.click) {
            ASSERT_TRUE(shown.click());
        }
        // A request for /mail shows the chain reached its last redirect before the checks run.
        ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return !backend.requests("/mail").empty(); }, 30));
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return !shown.webView->isLoading(); }));
        // A mail link does not replace the page in the web view.
        EXPECT_EQ(shown.webView->url()->path(), "/start");
    }
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return !linesOf(received).empty(); }));
    // Only the clicked case's address reached the handler; the script's was not opened.
    EXPECT_EQ(linesOf(received), std::vector<std::string> { "mailto:click@b.example" });
}

// Share hands WebKit's current address over as text; the sheet offers it as a link, and a
// click on "Copy Link" puts it on the desktop's clipboard.
TEST(GtkResultPage, shareOffersTheLinkActionsForThePagesAddress)
{
    auto& app = GtkTestApp::shared();
    ScriptedResponder backend;
    backend.reply("/results", { 200, "text/html", html("results", "Results") });
    ShownResultPage shown(backend, "/results");
    ASSERT_TRUE(shown.waitForTitle("results"));
    const std::string address = backend.baseURL() + "/results";
    // The shared text must match this full address exactly.
    ASSERT_EQ(shown.webView->url()->absoluteString(), address);

    // Called directly, with no button or sender.
    shown.page->shareCurrentUrl(nullptr);
    std::shared_ptr<kit::ActivityViewController> sheet;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return (sheet = std::dynamic_pointer_cast<kit::ActivityViewController>(shown.page->presentedViewController())) != nullptr; }));
    app.settle();
    // The sheet is given exactly one item: the page's address as text.
    EXPECT_EQ(sheet->itemTexts(), std::vector<std::string> { address });
    ASSERT_TRUE(GtkTestApp::findView(sheet->view(), "Open in Browser"));
    auto copyLink = GtkTestApp::findView(sheet->view(), "Copy Link");
    ASSERT_TRUE(copyLink);
    // The click goes through the real pointer, aimed at the "Copy Link" view.
    ASSERT_TRUE(shown.click(copyLink.get()));
    // The sheet closes after the action.
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return !shown.page->presentedViewController(); }));

    std::optional<kit::PasteboardContents> pasted;
    // The clipboard is read asynchronously; the callback fills pasted when the contents arrive.
    app.backend().readPasteboard([&](kit::PasteboardContents contents) { pasted = std::move(contents); });
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return pasted.has_value(); }));
    EXPECT_EQ(pasted->urls, std::vector<std::string> { address });
    // The address must be on the clipboard both as a URL and as plain text.
    EXPECT_EQ(pasted->string, address);
}
