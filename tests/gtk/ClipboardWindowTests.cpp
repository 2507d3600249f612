// "Paste from clipboard" in the window, with what other programs copy (xclip stands in for
// them): a picture, an address a terminal copied, an international address, a picture file a
// file manager copied, and what is too large to take. Each ends in one upload to the real
// vexo-backend (the preview then opens) or in the no-image message.

#include "kit/foundation/URL.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/PictureReader.h"
#include "kit/ui/Window.h"
#include "screens/main/ViewController.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "tests/gtk/GtkTestApp.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/HostilePictures.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/TestJPEG.h"
#include "ui/Toast.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

using vexo::test::GtkTestApp;

namespace {

constexpr const char* noImageMessage = "No image found. Please copy an image somewhere and paste it here.";

kit::Point centreOf(const kit::View& view)
{
    return view.convertPointToView({ view.bounds().midX(), view.bounds().midY() }, nullptr);
}

std::string writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The X server tells GDK of a new clipboard owner and its formats a moment after it took over.
bool clipboardOffers(const char* mimeType)
{
    GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    return GtkTestApp::iterateUntil([&] { return !gdk_clipboard_is_local(clipboard) && gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(clipboard), mimeType); }, 5);
}

// This process's resident memory (VmRSS) or its peak (VmHWM) in kilobytes, and the reset of
// the peak (Linux 4.0 and later).
size_t statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":"))
            return std::stoul(line.substr(field.size() + 1));
    }
    return 0;
}

bool resetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

}

TEST(GtkClipboard, whatOtherProgramsCopyIsPastedWithinTheCapsOrRefused)
{
    auto& app = GtkTestApp::shared();
    app.launch();
    vexo::test::BackendProcess backend;
    vexo::test::ScriptedResponder downloads;
    const auto jpeg = vexo::test::TestJPEG::make(64, 48);
    downloads.reply("/picture.jpg", { 200, "image/jpeg", jpeg });
    downloads.reply("/%E2%82%AC.jpg", { 200, "image/jpeg", jpeg });
    vexo::test::ScopedEnvironment environment;
    environment.set("VEXO_BACKEND_URL", backend.baseURL());
    kit::UserDefaults::standard().setBool(true, "should_show_preview");

    const auto home = app.home();
    const auto photo = writeFile(home + "/photo.jpg", jpeg);
    const auto notes = writeFile(home + "/notes.txt", "not a picture");
    const auto png = *kit::Image::fromData(std::vector<uint8_t>(jpeg.begin(), jpeg.end()))->pngData();
    const auto photoPng = writeFile(home + "/photo.png", std::string(png.begin(), png.end()));
    // 20000 x 20000 pixels in a few kilobytes: four times the pixel budget, 1.6 GB as a bitmap.
    const auto hugePng = vexo::test::HostilePictures::blackPng(20000, 20000);
    const auto huge = writeFile(home + "/huge.png", std::string(hugePng.begin(), hugePng.end()));
    const size_t hugeBitmapKilobytes = size_t(20000) * 20000 * 4 / 1024;
    // Real pictures followed by more bytes than the cap allows (sparse: they cost no disk).
    const auto paddedJpeg = writeFile(home + "/padded.jpg", jpeg);
    const auto paddedPng = writeFile(home + "/padded.png", std::string(png.begin(), png.end()));
    for (const auto& padded : { paddedJpeg, paddedPng })
        ASSERT_EQ(::truncate(padded.c_str(), static_cast<off_t>(kit::PictureReader::maximumBytes + 1)), 0);
    const auto uriList = [&](const std::string& name, std::initializer_list<std::string> paths) {
        std::string list = "# copied files\r\n";
        for (const auto& path : paths)
            list += kit::URL::fileURL(path).absoluteString() + "\r\n";
        return writeFile(home + "/" + name, list);
    };

    struct Case {
        const char* name;
        const char* type; // as xclip offers the file
        std::string file;
        const char* downloaded; // the path the address's download asks for, if any
        bool uploads;
    };
    const Case cases[] = {
        { "a picture", "image/png", photoPng, nullptr, true },
        { "a picture over the pixel budget", "image/png", huge, nullptr, false },
        { "a picture over the size cap", "image/png", paddedPng, nullptr, false },
        { "an address a terminal copied, with its newline", "UTF8_STRING", writeFile(home + "/terminal.txt", downloads.baseURL() + "/picture.jpg\n"), "/picture.jpg", true },
        { "an international address", "UTF8_STRING", writeFile(home + "/international.txt", downloads.baseURL() + "/\u20AC.jpg"), "/%E2%82%AC.jpg", true },
        { "a picture file a file manager copied, after another file", "text/uri-list", uriList("files.txt", { notes, photo }), nullptr, true },
        { "a copied file over the size cap", "text/uri-list", uriList("padded.txt", { paddedJpeg }), nullptr, false },
    };
    auto navigation = std::dynamic_pointer_cast<kit::NavigationController>(app.window()->rootViewController());
    ASSERT_TRUE(navigation);
    auto main = std::dynamic_pointer_cast<vexo::ViewController>(navigation->viewControllers().front());
    ASSERT_TRUE(main);
    ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return main->isViewLoaded() && main->view()->window() == app.window().get(); }));
    app.settle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(GtkTestApp::runProgram({ "xclip", "-selection", "clipboard", "-t", c.type, "-i", c.file }, 30, false));
        ASSERT_TRUE(clipboardOffers(std::string_view(c.type) == "UTF8_STRING" ? "text/plain;charset=utf-8" : c.type));
        const auto uploads = backend.count("POST", "/app/api/op/fetch.php");
        const auto downloadsBefore = c.downloaded ? downloads.requests(c.downloaded).size() : 0;
        ASSERT_TRUE(resetPeakMemory());
        const auto resting = statusKilobytes("VmRSS");

        auto row = GtkTestApp::findView(app.window(), "Paste from clipboard");
        ASSERT_TRUE(row);
        ASSERT_TRUE(app.click(centreOf(*row)));
        if (c.uploads) {
            ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return std::dynamic_pointer_cast<vexo::ImagePreviewViewController>(navigation->presentedViewController()) != nullptr; }, 30));
            EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), uploads + 1);
            if (c.downloaded) {
                EXPECT_EQ(downloads.requests(c.downloaded).size(), downloadsBefore + 1);
            }
            bool dismissed = false;
            main->dismissViewControllerAnimated(true, [&] { dismissed = true; });
            ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return dismissed; }));
        } else {
            ASSERT_TRUE(GtkTestApp::iterateUntil([&] { return GtkTestApp::findView(app.window(), noImageMessage) != nullptr; }));
            EXPECT_EQ(backend.count("POST", "/app/api/op/fetch.php"), uploads);
            vexo::dismissAllToasts(*main->view(), true, true);
        }
        // No paste makes anything near a full-size copy of the picture over the budget (GDK's
        // texture and the bitmap made from it took 1.6 GB each).
        const auto peak = statusKilobytes("VmHWM");
        EXPECT_LT(peak - std::min(peak, resting), hugeBitmapKilobytes / 4);
        // The next click lands where this one did: a pointer already there would make
        // xdotool wait for a movement that never comes.
        GtkTestApp::runProgram({ "xdotool", "mousemove", "0", "0" });
        app.settle();
    }
}
