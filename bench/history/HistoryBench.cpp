// The history screen over 1,000 entries whose files are 12-megapixel JPEGs (4000 x 3000 at
// quality 1.0, as the history saves them), driven headless on the main thread as the app runs:
//   - time to the first frame: from the segue to the screen laid out and drawn once;
//   - the main thread's longest stall while scrolling through every row, one frame at a time
//     (each frame: move the offset, run what is due on the main queue, lay out, draw);
//   - the peak resident memory during that, after a point where the fixture's own memory is
//     no longer counted, with the picture cache's size and limit.
// The entries are hard links to one file, so the benchmark needs one file's disk space; each
// name is a separate entry to the screen and its cache.
//
// Targets: first frame <= 100 ms, no frame over 16 ms, memory bounded by the cache (the peak
// after the first 100 rows and after all of them differ by little).

#include "app/ClassRegistration.h"
#include "bench/common/BenchSupport.h"
#include "kit/foundation/Clock.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/headless/Automation.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/headless/HeadlessRenderer.h"
#include "kit/ui/Application.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/TableView.h"
#include "kit/ui/Window.h"
#include "screens/history/SearchHistoryViewController.h"
#include "services/SearchHistory.h"
#include "ui/CustomCellForSearchHistory.h"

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

namespace {

using Clock = std::chrono::steady_clock;

constexpr int pictureWidth = 4000;
constexpr int pictureHeight = 3000;
constexpr double maxFirstFrameMs = 100;
constexpr double maxStallMs = 16;
// How much the peak may grow between the first 100 rows and all of them.
constexpr double maxPeakGrowthMiB = 24;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// VmHWM in MiB: the peak resident size since the last reset.
double peakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024;
    }
    return 0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A photo-like picture at quality 1.0, as the history saves it.
std::vector<uint8_t> cameraLikeJpeg()
{
    return *kit::Image::fromBitmap(bench::cameraLikeBitmap(pictureWidth, pictureHeight))->jpegData(1.0);
}

void setHome(const std::string& root)
{
    // Nothing of the launch's status request may leave the machine.
    ::setenv("VEXO_BACKEND_URL", "http://127.0.0.1:9", 1);
    bench::setHome(root);
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}

int main(int argc, char** argv)
{
    int entries = 1000;
    int framesPerRow = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--entries"))
            entries = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--frames-per-row"))
            framesPerRow = std::max(1, std::atoi(argv[i + 1]));
    }

    char pattern[] = "/tmp/vexo-history-bench-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    setHome(root);

    auto start = Clock::now();
    const auto jpeg = cameraLikeJpeg();
    const std::string fixture = root + "/fixture.jpg";
    std::ofstream(fixture, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    const std::string folder = vexo::SearchHistory::folderPath();
    std::filesystem::create_directories(folder);
    for (int index = 0; index < entries; ++index)
        std::filesystem::create_hard_link(fixture, folder + *vexo::SearchHistory::fileName(1'700'000'000.0 + index * 60.0));
    std::printf("Fixture: %d entries linking one %dx%d JPEG of %.1f MiB, made in %.1f s\n", entries, pictureWidth, pictureHeight,
        double(jpeg.size()) / (1 << 20), millisecondsSince(start) / 1000);

    auto& loop = kit::RunLoop::main();
    loop.adoptCurrentThread();
    loop.setClock(std::make_shared<kit::VirtualClock>());
    vexo::registerClasses();
    auto& application = kit::Application::shared();
    application.setBackend(std::make_shared<kit::HeadlessBackend>());
    application.setDelegateClassName("AppDelegate");
    application.finishLaunching({});
    loop.runUntilIdle();
    auto window = kit::Automation().window();
    auto navigation = window ? std::dynamic_pointer_cast<kit::NavigationController>(window->rootViewController()) : nullptr;
    if (!navigation) {
        std::fprintf(stderr, "the app did not show its main screen\n");
        return 1;
    }
    loop.runFor(1);
    resetPeak();
    const double baselineMiB = peakMiB();

    // First frame.
    start = Clock::now();
    navigation->viewControllers().front()->performSegue("goToSearchHistory", nullptr);
    loop.runFor(1);
    window->layoutIfNeeded();
    kit::HeadlessRenderer::renderBitmap(*window);
    const double firstFrameMs = millisecondsSince(start);
    auto history = std::dynamic_pointer_cast<vexo::SearchHistoryViewController>(navigation->topViewController());
    if (!history || static_cast<int>(history->images.size()) != entries) {
        std::fprintf(stderr, "the history screen did not list the %d entries\n", entries);
        return 1;
    }

    // Scrolling, frame by frame, through every row.
    auto table = history->tableViewHistory;
    const double rowHeight = table->rowHeight();
    const double step = rowHeight / framesPerRow;
    const double end = table->contentSize().height - table->bounds().height();
    double longestMs = 0;
    double totalMs = 0;
    int frames = 0;
    int over = 0;
    double peakAfterFirstRows = 0;
    for (double y = 0; y <= end + step; y += step) {
        const auto frameStart = Clock::now();
        table->setContentOffset({ 0, std::min(y, end) }, false);
        loop.runFor(1.0 / 60);
        window->layoutIfNeeded();
        kit::HeadlessRenderer::renderBitmap(*window);
        const double ms = millisecondsSince(frameStart);
        longestMs = std::max(longestMs, ms);
        totalMs += ms;
        over += ms > maxStallMs;
        ++frames;
        if (!peakAfterFirstRows && y >= 100 * rowHeight)
            peakAfterFirstRows = peakMiB();
    }
    if (!peakAfterFirstRows)
        peakAfterFirstRows = peakMiB();

    // The screen at rest at the end: how long until its rows show their pictures.
    start = Clock::now();
    const bool settled = loop.runUntil([&] {
        loop.runFor(1.0 / 60);
        for (const auto& cell : table->visibleCells()) {
            auto row = std::dynamic_pointer_cast<vexo::CustomCellForSearchHistory>(cell);
            if (row && !row->imageInHistory.lock()->image())
                return false;
        }
        return true;
    }, 30);
    const double settleMs = millisecondsSince(start);
    const double peakAll = peakMiB();
    const auto& loader = history->pictureLoader();

    std::printf("\nHistory screen, %d entries, %d frames of %.0f points (%.0f points a second at 60 fps)\n", entries, frames, step, step * 60);
    std::printf("  first frame:          %7.1f ms   target <= %.0f ms: %s\n", firstFrameMs, maxFirstFrameMs, verdict(firstFrameMs <= maxFirstFrameMs));
    std::printf("  longest frame:        %7.1f ms   target <= %.0f ms: %s (%d of %d frames over; mean %.2f ms)\n", longestMs, maxStallMs,
        verdict(longestMs <= maxStallMs), over, frames, totalMs / frames);
    std::printf("  pictures at rest:     %7.1f ms   (%s)\n", settleMs, settled ? "every visible row shows its picture" : "NOT all shown within 30 s");
    std::printf("  peak memory:          %7.1f MiB  (%.1f MiB before the screen; %.1f MiB after 100 rows; growth over the other %d rows %.1f MiB, target <= %.0f: %s)\n",
        peakAll, baselineMiB, peakAfterFirstRows, std::max(0, entries - 100), peakAll - peakAfterFirstRows, maxPeakGrowthMiB,
        verdict(peakAll - peakAfterFirstRows <= maxPeakGrowthMiB));
    std::printf("  picture cache:        %7.1f MiB in %zu pictures (limit %.0f MiB)\n", double(loader.cachedBytes()) / (1 << 20), loader.cachedCount(),
        double(loader.capacityBytes()) / (1 << 20));

    std::error_code error;
    std::filesystem::remove_all(root, error);
    return 0;
}
