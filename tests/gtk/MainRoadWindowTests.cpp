// The main road in the window: a file chosen in the desktop's file chooser, one upload to the
// real vexo-backend, the results pager, the stored engine's page loaded in WebKitGTK from a
// loopback server standing in for the engine, and back to the main screen, which removes the
// upload. WebKit's pixels are not read: the page is checked through WebKit and the server.

#include "kit/foundation/PercentEncoding.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/gtk/ImageFilePicker.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/PageViewController.h"
#include "kit/ui/Window.h"
#include "kit/web/WebView.h"
#include "screens/main/ViewController.h"
#include "screens/result/ResultViewController.h"
#include "screens/result/ResultWebView.h"
#include "screens/results/ResultsViewController.h"
#include "services/Image.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using vexo::test::GtkTestApp;
using vexo::test::ScriptedResponder;

namespace {

kit::Point centreOf(const kit::View& view)
{
    return view.convertPointToView({ view.bounds().midX(), view.bounds().midY() }, nullptr);
}

std::shared_ptr<kit::View> findIdentified(const std::shared_ptr<kit::View>& view, const std::string& identifier)
{
    if (view->accessibilityIdentifier() == identifier)
        return view;
    for (const auto& subview : view->subviews()) {
        if (auto found = findIdentified(subview, identifier))
            return found;
    }
    return nullptr;
}

}

TEST(GtkMainRoad, aFileChosenInTheWindowIsSearchedInWebKitAndTheWayBackRemovesTheUpload)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    ScriptedResponder engines;
    engines.reply("/bing", { 200, "text/html", "<html><head><title>Bing results</title></head><body><h1>Bing results</h1></body></html>" });
    vexo::test::BackendProcess::Options options;
    options.config = { { "search_engines", { { "Google", engines.baseURL() + "/google?u={u}" }, { "Bing", engines.baseURL() + "/bing?u={u}" }, { "Yandex", engines.baseURL() + "/yandex?u={u}" }, { "Lenso", engines.baseURL() + "/lenso?u={u}" } } } };
    vexo::test::BackendProcess backend(options);
    vexo::test::ScopedEnvironment environment;
    environment.set("VEXO_BACKEND_URL", backend.baseURL());
    kit::UserDefaults::standard().setBool(false, "should_show_preview");
    kit::UserDefaults::standard().setInteger(1, "default_engine");
    const std::string picture = app.home() + "/holiday.jpg";
    std::ofstream(picture, std::ios::binary) << vexo::test::TestJPEG::make(640, 480);

    auto navigation = std::dynamic_pointer_cast<kit::NavigationController>(app.window()->rootViewController());
    ASSERT_TRUE(navigation);
    auto main = std::dynamic_pointer_cast<vexo::ViewController>(navigation->viewControllers().front());
    ASSERT_TRUE(main);
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return main->isViewLoaded() && main->view()->window() == app.window().get(); }));
    app.settle();

    {
        [[maybe_unused]] vexo::test::ChooserLeaksIgnored ignored;
        auto row = GtkTestApp::findView(app.window(), "Import from files");
        ASSERT_TRUE(row);
        ASSERT_TRUE(app.click(centreOf(*row)));
        ASSERT_TRUE(GtkTestApp::iterateUntil([] { return kit::gtk::ImageFilePicker::current() != nullptr; }));
        GtkTestApp::iterateFor(0.3);
        // As a person does: open the location entry and type the file's path.
        ASSERT_TRUE(app.pressKey("Choose a File", "ctrl+l"));
        GtkTestApp::iterateFor(0.2);
        ASSERT_TRUE(app.type(picture));
        GtkTestApp::iterateFor(0.2);
        ASSERT_TRUE(app.pressKey("Choose a File", "Return"));
        ASSERT_TRUE(GtkTestApp::iterateUntil([] { return kit::gtk::ImageFilePicker::current() == nullptr; }));
    }

    std::shared_ptr<vexo::ResultsViewController> results;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return (results = std::dynamic_pointer_cast<vexo::ResultsViewController>(navigation->presentedViewController())) != nullptr; }, 30));
    EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), 1u);
    auto page = std::dynamic_pointer_cast<vexo::ResultViewController>(results->pageViewController->viewControllers().front());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->engine, "Bing");
    auto webView = page->resultWebPageViewContainer->webView;
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return webView->title() == "Bing results" && !webView->isLoading(); }, 30)) << webView->title();
    EXPECT_EQ(webView->url()->path(), "/bing");

    // WebKit asked the stand-in engine with the page's user agent for the uploaded picture.
    const auto imageUrl = vexo::Image::shared().imageUrl();
    ASSERT_TRUE(imageUrl && imageUrl->starts_with(backend.baseURL())) << imageUrl.value_or("no address");
    const auto requests = engines.requests("/bing");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().header("User-Agent"), vexo::ResultWebView::userAgent);
    const auto fields = kit::parseFormURLEncoded(requests.front().target.substr(requests.front().target.find('?') + 1));
    ASSERT_TRUE(fields && fields->size() == 1) << requests.front().target;
    EXPECT_EQ(fields->front(), std::make_pair(std::string("u"), *imageUrl));
    // Only the page on screen loaded.
    EXPECT_TRUE(engines.requests("/google").empty());
    EXPECT_EQ(backend.count("GET", "/app/api/op/search_redirect.php"), 1u);
    vexo::test::BackendClient client(backend.baseURL());
    EXPECT_EQ(client.get(vexo::test::BackendClient::pathOf(*imageUrl)).status, 200);

    // scripts/results-screenshot sets this to take docs/results.png: the X server's own pixels
    // of the window, WebKit's drawing included.
    app.settle();
    if (const char* screenshot = std::getenv("VEXO_RESULTS_SCREENSHOT")) {
        GtkTestApp::iterateFor(1);
        const auto window = GtkTestApp::runProgram({ "xdotool", "search", "--onlyvisible", "--name", "^Vexo$" });
        ASSERT_TRUE(window && !window->empty());
        EXPECT_TRUE(GtkTestApp::runProgram({ "import", "-window", window->substr(0, window->find('\n')), screenshot }));
    }

    // Back to main with a click on the page's close button.
    auto close = findIdentified(page->view(), "resultClose");
    ASSERT_TRUE(close);
    ASSERT_TRUE(app.click(centreOf(*close)));
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return !navigation->presentedViewController(); }, 20));
    ASSERT_TRUE(backend.waitForCount("POST", "/app/api/op/remove.php", 1));
    EXPECT_EQ(client.get(vexo::test::BackendClient::pathOf(*imageUrl)).status, 404);
    app.settle();
}
