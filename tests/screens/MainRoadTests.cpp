// The main road end to end, headless: a file picked on the main screen, one upload to the real
// vexo-backend, the results pager with its four pages, each page's web view following the
// backend's search redirect to a loopback server that stands in for the engine, and back to
// the main screen, which removes the upload.

#include "kit/foundation/PercentEncoding.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/headless/ScriptRunner.h"
#include "kit/ui/DocumentPickerViewController.h"
#include "kit/ui/PageViewController.h"
#include "kit/ui/SegmentedControl.h"
#include "kit/web/WebView.h"
#include "screens/result/ResultViewController.h"
#include "screens/result/ResultWebView.h"
#include "screens/results/ResultsViewController.h"
#include "services/Image.h"
#include "tests/screens/MainScreenApp.h"
#include "tests/support/BackendClient.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace vexo;
using Query = kit::Automation::Query;
using test::ScriptedResponder;

namespace {

const char* const engineNames[] = { "Google", "Bing", "Yandex", "Lenso" };

std::string enginePath(const std::string& engine)
{
    std::string path = "/";
    for (char c : engine)
        path += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

// The backend's four engine templates, pointing at loopback paths of `engines`.
nlohmann::json loopbackEngines(const ScriptedResponder& engines)
{
    nlohmann::json templates = nlohmann::json::object();
    for (const char* name : engineNames)
        templates[name] = engines.baseURL() + enginePath(name) + "?u={u}";
    return templates;
}

test::BackendProcess::Options backendOptions(const ScriptedResponder& engines)
{
    test::BackendProcess::Options options;
    options.config = { { "search_engines", loopbackEngines(engines) } };
    return options;
}

struct MainRoad : test::MainScreenApp {
    MainRoad()
        : backend(backendOptions(engines))
    {
        for (const char* name : engineNames)
            engines.reply(enginePath(name), { 200, "text/html", std::string("<html><head><title>") + name + " results</title></head></html>" });
        environment.set("VEXO_BACKEND_URL", backend.baseURL());
        launch();
        kit::UserDefaults::standard().setBool(false, "should_show_preview");
    }

    std::shared_ptr<ResultsViewController> results() const { return std::dynamic_pointer_cast<ResultsViewController>(presented()); }
    std::shared_ptr<ResultViewController> currentPage() const
    {
        auto pages = results()->pageViewController->viewControllers();
        return pages.empty() ? nullptr : std::dynamic_pointer_cast<ResultViewController>(pages.front());
    }
    int run(const std::string& line)
    {
        std::ostringstream output;
        kit::ScriptRunner runner(output, errors);
        return runner.run(line);
    }

    ScriptedResponder engines;
    test::BackendProcess backend;
    std::ostringstream errors;
};

}

TEST(MainRoad, aPickedFileIsUploadedOnceSearchedOnFourEnginePagesAndRemovedOnTheWayBack)
{
    MainRoad road;
    kit::UserDefaults::standard().setInteger(2, "default_engine");
    const auto path = road.app.home.root() + "/holiday.jpg";
    std::ofstream(path, std::ios::binary) << test::TestJPEG::make(640, 480);

    ASSERT_TRUE(road.automation.tap(Query::text("Import from files")));
    road.app.loop.runFor(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<kit::DocumentPickerViewController>(road.presented()));
    ASSERT_TRUE(road.app.backend->answerImagePicker(path));
    ASSERT_TRUE(road.waitFor([&] { return road.results() != nullptr; }));
    EXPECT_EQ(road.backend.count("POST", "/app/api/op/fetch.php"), 1u);

    auto results = road.results();
    const auto& pages = results->resultViewControllers();
    ASSERT_EQ(pages.size(), 4u);
    const std::string imageUrl = *Image::shared().imageUrl();
    ASSERT_TRUE(imageUrl.starts_with(road.backend.baseURL())) << imageUrl;
    test::BackendClient client(road.backend.baseURL());
    ASSERT_EQ(client.get(test::BackendClient::pathOf(imageUrl)).status, 200);

    // The stored engine's page first, then on by swipes (wrapping round after the last) and
    // by a segment tap; each page loads once, as it first appears, and none before. A step is
    // a script line, or a tap on the segment labelled with the engine's name.
    struct Step {
        const char* scriptLine;
        size_t engine;
    } steps[] = { { nullptr, 2 }, { "swipe left", 3 }, { "swipe left", 0 }, { "", 1 } };
    size_t pagesShown = 0;
    for (const auto& step : steps) {
        const std::string engine = engineNames[step.engine];
        SCOPED_TRACE(engine);
        if (step.scriptLine && !*step.scriptLine) {
            ASSERT_TRUE(road.automation.tap(Query::label(engine)));
        } else if (step.scriptLine) {
            ASSERT_EQ(road.run(step.scriptLine), 0) << road.errors.str();
        }
        auto page = road.currentPage();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->engine, engine);
        EXPECT_EQ(results->segmentsForEngineSelection->selectedSegmentIndex(), static_cast<int>(step.engine));
        auto webView = page->resultWebPageViewContainer->webView;
        ASSERT_TRUE(road.waitFor([&] { return !webView->isLoading() && webView->title() == engine + " results"; })) << webView->title();
        EXPECT_EQ(webView->url()->path(), enginePath(engine));

        // The loopback engine got the page's own user agent and the uploaded picture's address.
        const auto requests = road.engines.requests(enginePath(engine));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front().header("User-Agent"), ResultWebView::userAgent);
        const auto query = requests.front().target.substr(requests.front().target.find('?') + 1);
        const auto fields = kit::parseFormURLEncoded(query);
        ASSERT_TRUE(fields && fields->size() == 1) << query;
        EXPECT_EQ(fields->front(), std::make_pair(std::string("u"), imageUrl));
        EXPECT_EQ(road.engines.requests().size(), ++pagesShown);
    }
    // No page loaded twice, and nothing else went out.
    for (const char* name : engineNames)
        EXPECT_EQ(road.engines.requests(enginePath(name)).size(), 1u) << name;
    EXPECT_EQ(road.backend.count("GET", "/app/api/op/search_redirect.php"), 4u);

    // Back to main: the results close, the upload is removed and its address no longer answers.
    ASSERT_TRUE(road.automation.tap(Query::identifier("resultClose")));
    ASSERT_TRUE(road.waitFor([&] { return !road.presented(); }));
    ASSERT_TRUE(road.backend.waitForCount("POST", "/app/api/op/remove.php", 1));
    EXPECT_EQ(client.get(test::BackendClient::pathOf(imageUrl)).status, 404);
    EXPECT_FALSE(Image::shared().imageUrl());
    EXPECT_EQ(road.backend.count("POST", "/app/api/op/fetch.php"), 1u);
}
