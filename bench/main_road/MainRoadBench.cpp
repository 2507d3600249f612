// The main road, headless, on the real clock: a 12-megapixel camera-like JPEG answered to the
// file picker on the main screen, its upload to a real vexo-backend on loopback, the results
// pager, and the first page's web view following the backend's search redirect to a loopback
// server that stands in for the engine. Each search then goes back to the main screen, which
// removes the upload.
//   - time: from the picker's answer to the engine's request arriving at the loopback server
//     (the results' presentation animation included, as a person waits for it), per search
//     and the median over the searches after one warm-up; and, on the way, to the results
//     screen being put up (the picture read, scaled, uploaded and answered);
//   - memory: the app's peak resident size (VmHWM) and its resident size (VmRSS) after each
//     search, ten in a row by default, to show that nothing grows from search to search.
// No targets are checked; the figures are printed.

#include "app/ClassRegistration.h"
#include "bench/common/BenchSupport.h"
#include "kit/foundation/Clock.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/headless/Automation.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/ui/Application.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/PageViewController.h"
#include "kit/ui/Window.h"
#include "kit/web/WebView.h"
#include "screens/result/ResultViewController.h"
#include "screens/result/ResultWebView.h"
#include "screens/results/ResultsViewController.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/ScriptedResponder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Query = kit::Automation::Query;

constexpr int pictureWidth = 4000;
constexpr int pictureHeight = 3000;
const char* const engineNames[] = { "Google", "Bing", "Yandex", "Lenso" };

// A /proc/self/status field in MiB.
double statusMiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024;
    }
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A photo-like picture at the camera's usual quality.
void writeCameraLikeJpeg(const std::string& path)
{
    const auto jpeg = *kit::Image::fromBitmap(bench::cameraLikeBitmap(pictureWidth, pictureHeight))->jpegData(0.92);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    std::printf("Picture: %dx%d JPEG of %.1f MiB\n", pictureWidth, pictureHeight, double(jpeg.size()) / (1 << 20));
}

std::string enginePath(const std::string& engine)
{
    std::string path = "/";
    for (char c : engine)
        path += char(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

int fail(const char* what)
{
    std::fprintf(stderr, "main_road_bench: %s\n", what);
    return 1;
}

}

int main(int argc, char** argv)
{
    int searches = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--searches"))
            searches = std::max(1, std::atoi(argv[i + 1]));
    }

    char pattern[] = "/tmp/vexo-main-road-bench-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    bench::setHome(root);
    const std::string picture = root + "/picked.jpg";
    writeCameraLikeJpeg(picture);

    vexo::test::ScriptedResponder engines;
    nlohmann::json templates = nlohmann::json::object();
    for (const char* name : engineNames) {
        engines.reply(enginePath(name), { 200, "text/html", std::string("<html><head><title>") + name + " results</title></head></html>" });
        templates[name] = engines.baseURL() + enginePath(name) + "?u={u}";
    }
    vexo::test::BackendProcess::Options options;
    options.config = { { "search_engines", templates } };
    vexo::test::BackendProcess backend(options);
    ::setenv("VEXO_BACKEND_URL", backend.baseURL().c_str(), 1);

    auto& loop = kit::RunLoop::main();
    loop.adoptCurrentThread();
    loop.setClock(std::make_shared<kit::RealClock>());
    vexo::registerClasses();
    auto headless = std::make_shared<kit::HeadlessBackend>();
    auto& application = kit::Application::shared();
    application.setBackend(headless);
    application.setDelegateClassName("AppDelegate");
    application.finishLaunching({});
    loop.runUntilIdle();
    kit::Automation automation;
    auto window = automation.window();
    auto navigation = window ? std::dynamic_pointer_cast<kit::NavigationController>(window->rootViewController()) : nullptr;
    if (!navigation)
        return fail("the app did not show its main screen");
    kit::UserDefaults::standard().setBool(false, "should_show_preview");
    kit::UserDefaults::standard().setInteger(0, "default_engine");
    const std::string firstEngine = enginePath(engineNames[0]);

    std::printf("%-8s %12s %12s %12s %12s\n", "search", "to results", "to engine", "peak (MiB)", "now (MiB)");
    std::vector<double> times;
    std::vector<double> resultTimes;
    for (int search = 0; search <= searches; ++search) {
        if (!automation.tap(Query::text("Import from files")))
            return fail("no Import from files row");
        if (!loop.runUntil([&] { return headless->isImagePickerOpen(); }, 10))
            return fail("the file picker did not open");
        const size_t before = engines.requests(firstEngine).size();
        const auto start = Clock::now();
        if (!headless->answerImagePicker(picture))
            return fail("the picker did not take the picture");
        // The results screen is put up once the upload has answered.
        if (!loop.runUntil([&] { return std::dynamic_pointer_cast<vexo::ResultsViewController>(navigation->presentedViewController()) != nullptr; }, 60))
            return fail("the results did not open");
        const double resultsMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!loop.runUntil([&] { return engines.requests(firstEngine).size() > before; }, 60))
            return fail("the engine was not asked");
        const double ms = std::chrono::duration<double, std::milli>(engines.requests(firstEngine).back().receivedAt - start).count();

        // Let the page finish, then back to the main screen, which removes the upload.
        auto results = std::dynamic_pointer_cast<vexo::ResultsViewController>(navigation->presentedViewController());
        auto page = results ? std::dynamic_pointer_cast<vexo::ResultViewController>(results->pageViewController->viewControllers().front()) : nullptr;
        if (!page)
            return fail("no result page");
        auto webView = page->resultWebPageViewContainer->webView;
        loop.runUntil([&] { return !webView->isLoading(); }, 20);
        results.reset();
        page.reset();
        webView.reset();
        if (!automation.tap(Query::identifier("resultClose")))
            return fail("no close button on the result page");
        if (!loop.runUntil([&] { return !navigation->presentedViewController() && backend.count("POST", "/app/api/op/remove.php") > size_t(search); }, 20))
            return fail("the way back did not remove the upload");
        loop.runFor(0.5);

        std::printf("%-8s %9.1f ms %9.1f ms %12.1f %12.1f\n", search ? std::to_string(search).c_str() : "warm-up", resultsMs, ms, statusMiB("VmHWM:"), statusMiB("VmRSS:"));
        if (search) {
            times.push_back(ms);
            resultTimes.push_back(resultsMs);
        }
    }
    std::printf("Picked 12 MP JPEG to the first engine's request: median %.1f ms, min %.1f ms, max %.1f ms over %zu searches\n",
        median(times), *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), times.size());
    std::printf("Picked 12 MP JPEG to the results screen put up: median %.1f ms\n", median(resultTimes));
    std::printf("Uploads: %zu, removals: %zu\n", backend.count("POST", "/app/api/op/fetch.php"), backend.count("POST", "/app/api/op/remove.php"));

    application.resetForTesting();
    loop.resetForTesting();
    std::error_code error;
    std::filesystem::remove_all(root, error);
    return 0;
}
