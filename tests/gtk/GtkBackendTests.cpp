/*
 * Exercises the GTK backend against real processes and the session bus. It covers second instances
 * and D-Bus callers that hand work to the running window, the clipboard in both directions through
 * xclip, the photo chooser, haptics with no service, desktop-entry registration, and opening
 * addresses through their scheme handler. Each test uses the one shared GtkTestApp, which the
 * fixture launches. Most tests wait by iterating the main loop until a condition holds, because
 * GTK and the other programs answer asynchronously. Tests that open the chooser or show toasts
 * close them again, since the following tests share the window.
 */
#include "kit/gtk/GtkBackend.h"

#include "app/SceneDelegate.h"
#include "intents/Intents.h"
#include "kit/foundation/Bundle.h"
#include "kit/graphics/Image.h"
#include "kit/gtk/ImageFilePicker.h"
#include "kit/ui/Application.h"
#include "kit/ui/ImpactFeedbackGenerator.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/gtk/GtkTestApp.h"
#include "ui/Toast.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>


using vexo::test::GtkTestApp;

namespace {

class GtkBackendTest : public testing::Test {
protected:
    void SetUp() override { GtkTestApp::shared().launch(); }
    // A chooser left open by a failed test would keep the window modal for the next ones.
    void TearDown() override
    {
        kit::gtk::ImageFilePicker::cancelCurrent();
        // A tenth of a second of loop iterations lets the cancel be processed before the next
        // test's SetUp runs.
        GtkTestApp::iterateFor(0.1);
    }
};

TEST_F(GtkBackendTest, aSecondInstanceHandsItsLinkOrQuickActionToTheRunningOne)
{
    // What each address holds is read by the scene delegate (its own tests); here it only
    // has to reach the running instance.
    // The picture addresses refuse connections, so each link ends at once in a toast.
    const std::vector<std::string> cases[] = {
        { "vexo://search?image_url=http%253A%252F%252F127.0.0.1%253A1%252Fcat.jpg" },
        { "--quick-action", "paste_from_clipboard" },
        { "vexo://search?image_url=http%253A%252F%252F127.0.0.1%253A1%252Fdog.png" },
    };
    auto& app = GtkTestApp::shared();
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.front());
        // The delegate is fetched for each case, and its fields are checked after the new main
        // screen has handled them.
        auto delegate = app.sceneDelegate();
        ASSERT_TRUE(delegate);
        // A root controller that differs from this one is the sign that the handover reached the
        // running window.
        const auto rootBefore = app.window()->rootViewController();
        // The command is the app's own binary, set at build time, followed by the case's
        // arguments.
        std::vector<std::string> command { VEXO_BINARY };
        command.insert(command.end(), arguments.begin(), arguments.end());
        // The second process forwards its command line and ends.
        EXPECT_TRUE(GtkTestApp::runProgram(command).has_value());
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return app.window()->rootViewController() != rootBefore; }));
        // The new main screen acts on what was handed over, once, and empties the field.
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return delegate->imageURLFromExternalApps.empty() && delegate->quickActionType.empty(); }));
        // Still one scene and one window: nothing was launched twice.
        EXPECT_EQ(kit::Application::shared().connectedScenes().size(), 1u);
        // Counts the GTK windows the backend holds. A second window would mean the second process
        // had opened its own instead of forwarding.
        EXPECT_EQ(app.backend().windows().size(), 1u);
        app.settle();
    }
    // Leave the window as the next tests expect it: the toasts of the failed fetches gone.
    GtkTestApp::iterateFor(2);
    // The two-second wait lets the refused fetches finish and show their toasts, so that this call
    // removes all of them.
    vexo::dismissAllToasts(*app.window()->rootViewController()->view(), true, true);
    app.settle();
}

TEST_F(GtkBackendTest, theGalleryIntentSentOverDBusOpensThePhotoPickerInTheRunningWindow)
{
    [[maybe_unused]] vexo::test::ChooserLeaksIgnored ignored;
    auto& app = GtkTestApp::shared();
    auto* application = g_application_get_default();
    ASSERT_TRUE(application);
    // The running application's id and D-Bus object path are what the gdbus route below is
    // addressed to.
    const std::string applicationID = g_application_get_application_id(application);
    const std::string objectPath = g_application_get_dbus_object_path(application);
    const std::vector<std::string> routes[] = {
        // A second instance forwards the intent and ends.
        { VEXO_BINARY, "--intent", "SearchFromGalleryIntent" },
        // Any other program activates the exported action itself.
        { "gdbus", "call", "--session", "--dest", applicationID, "--object-path", objectPath, "--method", "org.gtk.Actions.Activate", "'SearchFromGalleryIntent'", "@av []", "@a{sv} {}" },
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.front());
        auto delegate = app.sceneDelegate();
        ASSERT_TRUE(delegate);
        // Each route must start with no chooser open, or current() becoming non-null afterwards
        // would prove nothing.
        ASSERT_FALSE(kit::gtk::ImageFilePicker::current());
        const auto rootBefore = app.window()->rootViewController();
        EXPECT_TRUE(GtkTestApp::runProgram(route).has_value());
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return app.window()->rootViewController() != rootBefore; }));
        // The new main screen opens the photo picker, once.
        EXPECT_TRUE(GtkTestApp::iterateUntil([] { return kit::gtk::ImageFilePicker::current() != nullptr; }));
        // The intent opens the picker without leaving a quick action behind in the delegate.
        EXPECT_TRUE(delegate->quickActionType.empty());
        EXPECT_EQ(kit::Application::shared().connectedScenes().size(), 1u);
        EXPECT_EQ(app.backend().windows().size(), 1u);
        // Closed again, so the window is as the next tests expect it.
        kit::gtk::ImageFilePicker::cancelCurrent();
        EXPECT_TRUE(GtkTestApp::iterateUntil([] { return kit::gtk::ImageFilePicker::current() == nullptr; }));
        app.settle();
    }
}

// Four distinct pixels (red, green, blue, and white at alpha 128), so a round trip through PNG or
// the clipboard shows when channels are swapped, pixels reordered or alpha lost.
std::shared_ptr<kit::Image> twoByTwo()
{
    kit::Bitmap bitmap;
    bitmap.width = 2;
    bitmap.height = 2;
    bitmap.rgba = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128 };
    return kit::Image::fromBitmap(bitmap);
}

// Reads the clipboard through a callback and waits for it. On a timeout the EXPECT fails and an
// empty PasteboardContents is returned, so the later checks fail rather than throw.
kit::PasteboardContents readBack()
{
    std::optional<kit::PasteboardContents> read;
    GtkTestApp::shared().backend().readPasteboard([&](kit::PasteboardContents contents) { read = std::move(contents); });
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return read.has_value(); }));
    return read.value_or(kit::PasteboardContents {});
}

TEST_F(GtkBackendTest, pasteboardGivesBackWhatWasWritten)
{
    auto& backend = GtkTestApp::shared().backend();
    // Addresses, text and image are written in one call, and each is checked on the way back, the
    // image bitmap byte for byte.
    backend.writePasteboard({ { "https://example.com/a.jpg", "file:///tmp/b.png" }, "a caption", twoByTwo() });
    auto contents = readBack();
    EXPECT_EQ(contents.urls, (std::vector<std::string> { "https://example.com/a.jpg", "file:///tmp/b.png" }));
    EXPECT_EQ(contents.string, "a caption");
    ASSERT_TRUE(contents.image);
    EXPECT_EQ(contents.image->size(), (kit::Size { 2, 2 }));
    EXPECT_EQ(contents.image->bitmap()->rgba, twoByTwo()->bitmap()->rgba);

    // Text alone replaces everything.
    backend.writePasteboard({ {}, "only text", nullptr });
    contents = readBack();
    EXPECT_TRUE(contents.urls.empty());
    EXPECT_EQ(contents.string, "only text");
    EXPECT_FALSE(contents.image);

    // An empty write clears the text and the image as well.
    backend.writePasteboard({});
    contents = readBack();
    EXPECT_FALSE(contents.string);
    EXPECT_FALSE(contents.image);
}

// The X server tells GDK of a new clipboard owner and its formats a moment after it took over.
bool clipboardOffers(const char* mimeType)
{
    // Waits up to five seconds until another program owns the clipboard (is_local false) and
    // offers the type. Checking the formats alone could match an earlier write by this process.
    GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    return GtkTestApp::iterateUntil([&] { return !gdk_clipboard_is_local(clipboard) && gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(clipboard), mimeType); }, 5);
}

TEST_F(GtkBackendTest, pasteboardTalksToOtherPrograms)
{
    auto& app = GtkTestApp::shared();
    const std::string png = app.home() + "/copied.png";
    // The file holds twoByTwo's PNG, so the bitmap read back can be compared with the original
    // byte for byte.
    const auto bytes = *twoByTwo()->pngData();
    std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    // What another program copies: a picture, a list of addresses, text.
    ASSERT_TRUE(GtkTestApp::runProgram({ "xclip", "-selection", "clipboard", "-t", "image/png", "-i", png }, 30, false));
    ASSERT_TRUE(clipboardOffers("image/png"));
    auto contents = readBack();
    ASSERT_TRUE(contents.image);
    EXPECT_EQ(contents.image->bitmap()->rgba, twoByTwo()->bitmap()->rgba);

    const std::string list = app.home() + "/uris.txt";
    std::ofstream(list) << "https://example.com/a.jpg\r\nfile:///tmp/b.png\r\n";
    ASSERT_TRUE(GtkTestApp::runProgram({ "xclip", "-selection", "clipboard", "-t", "text/uri-list", "-i", list }, 30, false));
    ASSERT_TRUE(clipboardOffers("text/uri-list"));
    contents = readBack();
    EXPECT_EQ(contents.urls, (std::vector<std::string> { "https://example.com/a.jpg", "file:///tmp/b.png" }));
    EXPECT_FALSE(contents.image);

    const std::string text = app.home() + "/text.txt";
    std::ofstream(text) << "https://example.com/c.jpg";
    // Without -t, xclip offers plain text, which GDK lists as text/plain;charset=utf-8.
    ASSERT_TRUE(GtkTestApp::runProgram({ "xclip", "-selection", "clipboard", "-i", text }, 30, false));
    ASSERT_TRUE(clipboardOffers("text/plain;charset=utf-8"));
    contents = readBack();
    EXPECT_EQ(contents.string, "https://example.com/c.jpg");
    // Text that happens to be an address stays in string and is not moved into urls.
    EXPECT_TRUE(contents.urls.empty());

    // What Vexo copies, as another program reads it.
    app.backend().writePasteboard({ {}, "from Vexo", twoByTwo() });
    // Plain -o returns the text target. The TARGETS query lists every offered format, and it must
    // include the image written alongside the text.
    EXPECT_EQ(GtkTestApp::runProgram({ "xclip", "-selection", "clipboard", "-o" }), "from Vexo");
    const auto offered = GtkTestApp::runProgram({ "xclip", "-selection", "clipboard", "-o", "-t", "TARGETS" });
    ASSERT_TRUE(offered);
    EXPECT_NE(offered->find("image/png"), std::string::npos) << *offered;
}

TEST_F(GtkBackendTest, photoPickerOpensInPicturesAndAnswersWithTheChosenFileOrNothing)
{
    [[maybe_unused]] vexo::test::ChooserLeaksIgnored ignored;
    auto& app = GtkTestApp::shared();
    const std::string pictures = app.home() + "/Pictures";
    const std::string picture = pictures + "/cat.png";
    const auto png = *twoByTwo()->pngData();
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

    struct Case {
        const char* name;
        bool choose;
        const char* key;
        std::optional<std::string> expected;
    };
    // Escape cancels and expects no path. Return, after the name is typed, expects the file's full
    // path.
    const Case cases[] = {
        { "cancelled", false, "Escape", std::nullopt },
        { "chosen", true, "Return", picture },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The outer optional records that the callback ran; the inner one holds the chosen path,
        // or nullopt for a cancel.
        std::optional<std::optional<std::string>> answer;
        app.backend().pickImageFile(kit::ImagePickerSource::PhotoLibrary, [&](std::optional<std::string> path) { answer = std::move(path); });
        auto* chooser = kit::gtk::ImageFilePicker::current();
        ASSERT_TRUE(chooser);
        // The GtkFileChooser calls are deprecated, so their warnings are silenced between the two
        // macros.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        // The chooser changes folder asynchronously.
        GFile* folder = nullptr;
        GtkTestApp::iterateUntil([&] { return (folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser))) != nullptr; });
        ASSERT_TRUE(folder);
        // g_file_get_path returns a copy that is freed with g_free. The folder from
        // get_current_folder is a reference of its own, released with g_object_unref.
        char* folderPath = g_file_get_path(folder);
        EXPECT_EQ(std::string(folderPath), pictures);
        g_free(folderPath);
        g_object_unref(folder);
        G_GNUC_END_IGNORE_DEPRECATIONS
        GtkTestApp::iterateFor(0.3);
        if (testCase.choose) {
            // As a person does: open the location entry and type the file's name.
            ASSERT_TRUE(app.pressKey("Choose a Photo", "ctrl+l"));
            GtkTestApp::iterateFor(0.2);
            ASSERT_TRUE(app.type("cat.png"));
            GtkTestApp::iterateFor(0.2);
        }
        ASSERT_TRUE(app.pressKey("Choose a Photo", testCase.key));
        EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return answer.has_value(); }));
        // value_or(nullopt) turns a callback that never came into nullopt, so the comparison still
        // runs.
        EXPECT_EQ(answer.value_or(std::nullopt), testCase.expected);
        // Whether cancelled or answered, the chooser is gone once it has replied.
        EXPECT_FALSE(kit::gtk::ImageFilePicker::current());
    }
}

TEST_F(GtkBackendTest, hapticTapsWithoutFeedbackdAreQuiet)
{
    // Both styles are fired with nothing to receive them. The only checks are that the loop keeps
    // running and that the backend still answers afterwards.
    kit::ImpactFeedbackGenerator(kit::ImpactFeedbackGenerator::Style::Heavy).impactOccurred();
    kit::ImpactFeedbackGenerator(kit::ImpactFeedbackGenerator::Style::Light).impactOccurred();
    // The session bus has no feedbackd: the requests fail in the background, harmlessly.
    GtkTestApp::iterateFor(0.3);
    EXPECT_EQ(GtkTestApp::shared().backend().deviceScale(), 1);
}

TEST_F(GtkBackendTest, theDesktopEntryMakesVexoLinksOpenable)
{
    auto& backend = GtkTestApp::shared().backend();
    const auto link = *kit::URL::fromString("vexo://search?image_url=x");
    // Before the registration, an unknown scheme is not openable.
    EXPECT_FALSE(backend.canOpenURL(*kit::URL::fromString("vexo-unknown://x")));
    // The same registration scripts/run does, into the test's home.
    ASSERT_TRUE(GtkTestApp::runProgram({ VEXO_REGISTER_DESKTOP_ENTRY, VEXO_DESKTOP_ENTRY }).has_value());
    EXPECT_TRUE(std::filesystem::exists(GtkTestApp::shared().home() + "/data/applications/vexo.desktop"));
    // canOpenURL may become true only some time after registration, so it is polled for up to five
    // seconds.
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return backend.canOpenURL(link); }, 5));
    // The registration covers the app's own scheme only, so the unknown scheme stays unopenable.
    EXPECT_FALSE(backend.canOpenURL(*kit::URL::fromString("vexo-unknown://x")));
}

TEST_F(GtkBackendTest, theDesktopEntrysKeywordsAreTheShortcutPhrasesWithTheAppsName)
{
    // Builds the expected line: each shortcut phrase combined with the bundle name and followed by
    // ';', in shortcut order and then phrase order.
    std::string expected = "Keywords=";
    for (const auto& shortcut : vexo::AppShortcuts::appShortcuts()) {
        for (const auto& phrase : shortcut.phrases)
            expected += vexo::phraseWithApplicationName(phrase, kit::Bundle::main().bundleName()) + ";";
    }
    // Makes sure the built line holds a known phrase, so that an empty shortcut list cannot pass
    // by matching an empty entry.
    EXPECT_NE(expected.find("Search from gallery using Vexo;"), std::string::npos) << expected;
    std::ifstream entry(VEXO_DESKTOP_ENTRY);
    std::string line;
    std::vector<std::string> keywordLines;
    while (std::getline(entry, line)) {
        if (line.starts_with("Keywords="))
            keywordLines.push_back(line);
    }
    // The desktop entry must have exactly one Keywords line, and it must equal the one built
    // above.
    EXPECT_EQ(keywordLines, std::vector<std::string> { expected });
}

TEST_F(GtkBackendTest, openURLHandsTheAddressToTheSchemesHandler)
{
    auto& app = GtkTestApp::shared();
    const std::string home = app.home();
    // A handler for a scheme of the test's own that writes down what it was given.
    const std::string handler = home + "/handler.sh";
    const std::string received = home + "/received.txt";
    std::ofstream(handler) << "#!/bin/sh\necho \"$1\" > " << received << "\n";
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home + "/data/applications");
    // The entry registers the script as the x-scheme-handler/vexo-test handler, and %u passes it
    // the address. update-desktop-database and xdg-mime then make it the default.
    std::ofstream(home + "/data/applications/vexo-test-handler.desktop") << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler << " %u\nMimeType=x-scheme-handler/vexo-test;\nNoDisplay=true\n";
    ASSERT_TRUE(GtkTestApp::runProgram({ "update-desktop-database", home + "/data/applications" }));
    ASSERT_TRUE(GtkTestApp::runProgram({ "xdg-mime", "default", "vexo-test-handler.desktop", "x-scheme-handler/vexo-test" }));

    const auto address = *kit::URL::fromString("vexo-test://picture?id=42");
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return app.backend().canOpenURL(address); }, 5));
    std::optional<bool> opened;
    app.backend().openURL(address, [&](bool result) { opened = result; });
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(opened, true);
    std::string line;
    // The handler runs as a separate process, so the file is polled until its first line is
    // non-empty.
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] {
        std::ifstream file(received);
        return std::getline(file, line) && !line.empty();
    }));
    EXPECT_EQ(line, "vexo-test://picture?id=42");

    // An address nothing handles is not opened, and says so on a later turn.
    opened.reset();
    app.backend().openURL(*kit::URL::fromString("vexo-nothing://x"), [&](bool result) { opened = result; });
    // Right after openURL the callback has not run yet, because a failure is reported on a later
    // loop turn and not during the call.
    EXPECT_FALSE(opened.has_value());
    EXPECT_TRUE(GtkTestApp::iterateUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(opened, false);
}

}
