/*
 * Drives the main screen end to end through every way a picture can come in: a typed web address,
 * the camera, the file picker, the photo library and the clipboard. SourcesApp builds on
 * MainScreenApp; it points the app at a loopback backend process, launches, switches off the
 * preview so an accepted picture goes straight to the results, and scripts a download server's
 * replies. Each test taps a row by its visible text, turns the event loop, answers pickers and
 * prompts through the app's test backend, then checks what is presented. It also counts uploads,
 * downloads and light haptic taps. A zero upload count proves that no search was started.
 */
#include "kit/foundation/AppPaths.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/DocumentPickerViewController.h"
#include "kit/ui/ImagePickerController.h"
#include "kit/ui/PickerViewController.h"
#include "kit/ui/PictureReader.h"
#include "kit/ui/TextField.h"
#include "screens/results/ResultsViewController.h"
#include "tests/screens/MainScreenApp.h"
#include "tests/support/BackendProcess.h"
#include "tests/support/ScriptedResponder.h"
#include "tests/support/faults/RenameFaults.h"
#include "tests/support/TestJPEG.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>

using namespace vexo;
using Query = kit::Automation::Query;

namespace {

// Each POST the backend counts on this path is one upload, which is what uploads() reports.
constexpr const char* uploadPath = "/app/api/op/fetch.php";

// The main screen against a real backend on loopback, with a loopback server for downloads.
struct SourcesApp : test::MainScreenApp {
    SourcesApp()
    {
        // Set before launch() so the app reads the loopback backend's address when it starts.
        environment.set("VEXO_BACKEND_URL", backend.baseURL());
        launch();
        // Straight to the results after an upload (the launch writes the first-run default).
        kit::UserDefaults::standard().setBool(false, "should_show_preview");
        // The same 64 by 48 picture serves as the download body and as the file writePicture
        // stores, so tests can compare sizes with it.
        jpeg = test::TestJPEG::make(64, 48);
        // Only the scripted paths answer; any other path, such as /missing.jpg, gets no picture
        // back.
        downloads.reply("/picture.jpg", { 200, "image/jpeg", jpeg });
        downloads.reply("/page.html", { 200, "text/html", "<html>not a picture</html>" });
        // Registered only in percent-encoded form, so a download succeeds only if the app sends
        // the non-ASCII path as UTF-8 escapes.
        downloads.reply("/%E2%82%AC.jpg", { 200, "image/jpeg", jpeg });
    }

    bool waitForText(const std::string& text)
    {
        // Returns waitFor's result, so false means the text never appeared on screen while it
        // polled.
        return waitFor([&] { return automation.find(Query::text(text)) != nullptr; });
    }
    bool waitForResults()
    {
        // The results count as reached once the presented controller casts to
        // ResultsViewController.
        return waitFor([&] { return std::dynamic_pointer_cast<ResultsViewController>(presented()) != nullptr; });
    }
    size_t uploads() const { return backend.count("POST", uploadPath); }
    // Null both when nothing is presented and when the presented controller is not an alert.
    std::shared_ptr<kit::AlertController> alert() const { return std::dynamic_pointer_cast<kit::AlertController>(presented()); }

    // Opens the address alert from its row and fetches `text`.
    void fetch(const std::string& text)
    {
        // A fatal assertion in this void helper returns only from the helper, so a caller goes on
        // and usually fails again on its next check.
        ASSERT_TRUE(automation.tap(Query::text("Get from web")));
        // One turn of the loop lets the tapped row present its alert before the alert is
        // inspected.
        app.loop.runFor(1);
        auto shown = alert();
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->alertTitle(), "Enter Image URL");
        ASSERT_EQ(shown->textFields().size(), 1u);
        // An empty text is never typed, so the alert is submitted with its field still empty.
        if (!text.empty()) {
            ASSERT_TRUE(automation.type(*shown->textFields().front(), text));
        }
        ASSERT_TRUE(automation.tap(Query::text("Fetch Image")));
    }

    std::string writePicture(const std::string& name) const
    {
        // The file goes under the app's home root, and its full path is returned so it can be
        // handed to a picker or put on the pasteboard.
        const auto path = app.home.root() + "/" + name;
        // Binary mode writes the picture bytes unchanged.
        std::ofstream(path, std::ios::binary) << jpeg;
        return path;
    }

    // The picture followed by more bytes than the picture reader's cap (sparse: no disk used).
    std::string writePaddedPicture(const std::string& name) const
    {
        const auto path = writePicture(name);
        // Extending the file to maximumBytes + 1 leaves the picture bytes at the start and puts
        // the size exactly one byte past the cap; a nonzero return from truncate is recorded as a
        // failure.
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(kit::PictureReader::maximumBytes + 1)), 0);
        return path;
    }

    // Both servers are members, so they outlive every step of a test that uses this fixture.
    test::BackendProcess backend;
    test::ScriptedResponder downloads;
    std::string jpeg;
};

}

TEST(AddressSource, aTextThatIsNotOneWebAddressBringsTheAlertBackWithItsMessage)
{
    SourcesApp app;
    // Empty, a leading space, two addresses in one text, a file address and a data address: each
    // must be turned down before anything is downloaded.
    const std::string cases[] = {
        "",
        " " + app.downloads.baseURL() + "/picture.jpg",
        app.downloads.baseURL() + "/picture.jpg " + app.downloads.baseURL() + "/picture.jpg",
        "file:///etc/passwd",
        "data:image/jpeg;base64,/9j/4AAQ",
    };
    for (const auto& text : cases) {
        // Submitting an invalid text replaces the alert with a new one that carries the message.
        app.fetch(text);
        app.app.loop.runFor(1);
        auto again = app.alert();
        ASSERT_TRUE(again) << text;
        EXPECT_EQ(again->alertTitle(), "Enter Image URL") << text;
        EXPECT_EQ(again->message(), "Please enter a valid URL for image.") << text;
        // The new alert starts empty.
        EXPECT_EQ(again->textFields().front()->text(), "") << text;
        // Dismissing the alert puts the main screen back, so the next fetch can find its row
        // again.
        again->dismissViewControllerAnimated(false);
        app.app.loop.runFor(1);
    }
    // None of the cases reached the download server, and none caused an upload.
    EXPECT_TRUE(app.downloads.requests().empty());
    EXPECT_EQ(app.uploads(), 0u);
}

TEST(AddressSource, aValidAddressIsFetchedUnderItsAlertAndUploaded)
{
    SourcesApp app;
    app.fetch(app.downloads.baseURL() + "/picture.jpg");
    // A quick download can remove "Fetching..." before it is seen, so the first check also passes
    // once the results are up.
    EXPECT_TRUE(app.waitForText("Fetching...") || app.waitForResults());
    ASSERT_TRUE(app.waitForResults());
    // One request for the picture: the address was fetched once and not retried.
    EXPECT_EQ(app.downloads.requests("/picture.jpg").size(), 1u);
    EXPECT_EQ(app.uploads(), 1u);
    // A tap for the row's alert and one for "Fetch Image".
    EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 2u);
}

TEST(AddressSource, anInternationalAddressIsFetchedInItsASCIIForm)
{
    SourcesApp app;
    // The path holds a character outside ASCII; since the server only knows the escaped path,
    // reaching the results proves the app sent the ASCII form.
    app.fetch(app.downloads.baseURL() + "/\u20AC.jpg");
    ASSERT_TRUE(app.waitForResults());
    EXPECT_EQ(app.downloads.requests("/%E2%82%AC.jpg").size(), 1u);
    EXPECT_EQ(app.uploads(), 1u);
}

TEST(AddressSource, aDownloadThatGivesNoPictureReopensTheAlertNotAToast)
{
    SourcesApp app;
    const std::string cases[] = {
        app.downloads.baseURL() + "/page.html",
        app.downloads.baseURL() + "/missing.jpg",
        // Nothing listens on the discard port.
        "http://127.0.0.1:9/picture.jpg",
    };
    // Each address gets an answer that is not a picture, or no answer at all, and must bring the
    // alert back with the image message.
    for (const auto& address : cases) {
        app.fetch(address);
        // Polled, because the download and its failure arrive on later turns of the loop.
        ASSERT_TRUE(app.waitFor([&] {
            auto alert = app.alert();
            return alert && alert->message() == std::optional<std::string>("The URL must point to a valid image.");
        })) << address;
        EXPECT_EQ(app.alert()->alertTitle(), "Enter Image URL");
        // The failure is reported in the alert only, never with the file toast.
        EXPECT_FALSE(app.automation.find(Query::text("There was an error processing the image.")));
        app.alert()->dismissViewControllerAnimated(false);
        app.app.loop.runFor(1);
    }
    EXPECT_EQ(app.uploads(), 0u);
}

TEST(CameraSource, eachAuthorisationOpensTheCameraOrTheAccessAlert)
{
    struct Case {
        kit::AuthorizationStatus status;
        // Set only where the status is NotDetermined: the test then answers the system prompt with
        // it.
        std::optional<bool> answer;
        bool opensCamera;
    };
    const Case cases[] = {
        { kit::AuthorizationStatus::Authorized, std::nullopt, true },
        { kit::AuthorizationStatus::Denied, std::nullopt, false },
        { kit::AuthorizationStatus::Restricted, std::nullopt, false },
        { kit::AuthorizationStatus::NotDetermined, true, true },
        { kit::AuthorizationStatus::NotDetermined, false, false },
    };
    for (const auto& c : cases) {
        // A fresh app for each case, so the haptic counts and picker requests start at zero.
        SourcesApp app;
        // The label is the status name, with " granted" or " refused" added when the prompt is
        // answered.
        const auto label = std::string(kit::nameOfAuthorizationStatus(c.status)) + (c.answer ? (*c.answer ? " granted" : " refused") : "");
        app.app.backend->setCameraAuthorizationStatus(c.status);
        ASSERT_TRUE(app.automation.tap(Query::text("Take a photo")));
        app.app.loop.runFor(1);
        if (c.answer) {
            // The prompt waits for the person; nothing is presented meanwhile.
            ASSERT_TRUE(app.app.backend->isCameraAccessPending()) << label;
            EXPECT_FALSE(app.presented()) << label;
            // The answer alone decides the outcome: granting opens the camera, refusing shows the
            // access alert.
            app.app.backend->answerCameraAccess(*c.answer);
            app.app.loop.runFor(1);
        }
        if (c.opensCamera) {
            EXPECT_TRUE(std::dynamic_pointer_cast<kit::ImagePickerController>(app.presented())) << label;
            EXPECT_TRUE(app.app.backend->isImagePickerOpen()) << label;
            // The last picker request names the camera source.
            EXPECT_EQ(app.app.backend->imagePickerRequests().back(), kit::ImagePickerSource::Camera) << label;
        } else {
            auto alert = app.alert();
            ASSERT_TRUE(alert) << label;
            EXPECT_EQ(alert->alertTitle(), "Camera Access Needed") << label;
            EXPECT_EQ(alert->message(), "This feature requires camera access. Please go to Settings and allow this app to access the camera.") << label;
            EXPECT_TRUE(app.automation.find(Query::text("Settings"))) << label;
            EXPECT_TRUE(app.automation.find(Query::text("Cancel"))) << label;
            // When access is refused, no picker was ever requested.
            EXPECT_TRUE(app.app.backend->imagePickerRequests().empty()) << label;
        }
        // The row's one tap, whatever follows.
        EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 1u) << label;
        EXPECT_EQ(app.uploads(), 0u) << label;
    }
}

TEST(CameraSource, settingsOpensTheSystemSettingsAndCancelOnlyCloses)
{
    SourcesApp app;
    app.app.backend->setCameraAuthorizationStatus(kit::AuthorizationStatus::Denied);
    ASSERT_TRUE(app.automation.tap(Query::text("Take a photo")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(app.automation.tap(Query::text("Cancel")));
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.presented());
    // Cancel closes the alert without opening any address.
    EXPECT_TRUE(app.app.backend->openedURLs().empty());

    ASSERT_TRUE(app.automation.tap(Query::text("Take a photo")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(app.automation.tap(Query::text("Settings")));
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.presented());
    // Settings opens exactly one address, the system's "app-settings:" one.
    EXPECT_EQ(app.app.backend->openedURLs(), std::vector<std::string> { "app-settings:" });
    EXPECT_EQ(app.uploads(), 0u);
}

TEST(CameraSource, aPhotoTakenIsUploadedOnceAfterThePickerClosesAndACancelDoesNothing)
{
    SourcesApp app;
    app.app.backend->setCameraAuthorizationStatus(kit::AuthorizationStatus::Authorized);
    ASSERT_TRUE(app.automation.tap(Query::text("Take a photo")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<kit::ImagePickerController>(app.presented()));
    // A nullopt answer is the person cancelling: the picker closes and nothing is uploaded.
    ASSERT_TRUE(app.app.backend->answerImagePicker(std::nullopt));
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.presented());
    EXPECT_EQ(app.uploads(), 0u);

    const auto photo = app.writePicture("snap.jpg");
    ASSERT_TRUE(app.automation.tap(Query::text("Take a photo")));
    app.app.loop.runFor(1);
    // Held weakly, so the test does not keep the picker alive; the check below passes whether it
    // was destroyed or just dismissed.
    std::weak_ptr<kit::ViewController> picker = app.presented();
    ASSERT_TRUE(app.app.backend->answerImagePicker(photo));
    ASSERT_TRUE(app.waitForResults());
    EXPECT_FALSE(picker.lock() && picker.lock()->presentingViewController());
    EXPECT_EQ(app.uploads(), 1u);
    // Two light taps, one per row tap, including the round that was cancelled.
    EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 2u);
}

TEST(CameraSource, aPickerTakenAwayBeforeItAnswersClosesTheCapture)
{
    SourcesApp app;
    app.app.backend->setCameraAuthorizationStatus(kit::AuthorizationStatus::Authorized);
    // Dismissed over the main screen.
    ASSERT_TRUE(app.automation.tap(Query::text("Take a photo")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(app.app.backend->isImagePickerOpen());
    // Dismissing from the navigation controller removes the picker presented over it, and the test
    // backend must report it closed.
    app.navigation()->dismissViewControllerAnimated(false);
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.app.backend->isImagePickerOpen());

    // Gone with the root it was presented over, as when a hand-over rebuilds the window.
    ASSERT_TRUE(app.automation.tap(Query::text("Take a photo")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(app.app.backend->isImagePickerOpen());
    // A new root view controller drops the whole chain that was presented over the old one, picker
    // included.
    app.window()->setRootViewController(std::make_shared<kit::ViewController>());
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.app.backend->isImagePickerOpen());
    EXPECT_EQ(app.uploads(), 0u);
}

TEST(FileSource, aPickedFileIsSearchedFromACopyAndTheOriginalStays)
{
    SourcesApp app;
    const auto original = app.writePicture("holiday.jpg");
    ASSERT_TRUE(app.automation.tap(Query::text("Import from files")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<kit::DocumentPickerViewController>(app.presented()));
    // The file row asks for the Documents source.
    ASSERT_EQ(app.app.backend->imagePickerRequests().back(), kit::ImagePickerSource::Documents);
    ASSERT_TRUE(app.app.backend->answerImagePicker(original));
    ASSERT_TRUE(app.waitForResults());
    EXPECT_EQ(app.uploads(), 1u);
    // The original keeps its full size, so the upload came from a copy and the picked file was
    // neither moved nor shortened.
    EXPECT_TRUE(kit::FileManager::defaultManager().fileExists(original));
    EXPECT_EQ(kit::FileManager::defaultManager().contentsAtPath(original)->size(), app.jpeg.size());
    // The file picker plays no tap.
    EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 0u);
}

TEST(FileSource, aPickedFileIsCopiedAndSearchedWhereRenamesCannotRefuseToReplace)
{
    SourcesApp app;
    // The scoped fault is built with EINVAL and refused() must end above zero, so the copy step
    // met at least one refused rename and still reached the results.
    test::NoReplaceRenameUnsupported unsupported(EINVAL);
    const auto original = app.writePicture("holiday.jpg");
    ASSERT_TRUE(app.automation.tap(Query::text("Import from files")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(app.app.backend->answerImagePicker(original));
    ASSERT_TRUE(app.waitForResults());
    EXPECT_EQ(app.uploads(), 1u);
    EXPECT_GT(unsupported.refused(), 0);
}

TEST(FileSource, aFileThatIsNoPictureShowsTheToastAndACancelDoesNothing)
{
    SourcesApp app;
    const auto text = app.app.home.root() + "/notes.jpg";
    // A text file given a .jpg name: the name alone does not make it a picture.
    std::ofstream(text) << "not a picture";
    ASSERT_TRUE(app.automation.tap(Query::text("Import from files")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(app.app.backend->answerImagePicker(text));
    ASSERT_TRUE(app.waitForText("Error processing image. Please try again."));
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.presented());

    ASSERT_TRUE(app.automation.tap(Query::text("Import from files")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(app.app.backend->answerImagePicker(std::nullopt));
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.presented());
    EXPECT_EQ(app.uploads(), 0u);
    // The failed file is left in place.
    EXPECT_TRUE(kit::FileManager::defaultManager().fileExists(text));
}

TEST(PhotoSource, aCancelledPickerClosesAndAnAnsweredOneUploads)
{
    SourcesApp app;
    ASSERT_TRUE(app.automation.tap(Query::text("Select from gallery")));
    app.app.loop.runFor(1);
    // The gallery row presents a PickerViewController for the photo library.
    ASSERT_TRUE(std::dynamic_pointer_cast<kit::PickerViewController>(app.presented()));
    EXPECT_EQ(app.app.backend->imagePickerRequests().back(), kit::ImagePickerSource::PhotoLibrary);
    ASSERT_TRUE(app.app.backend->answerImagePicker(std::nullopt));
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.presented());
    EXPECT_EQ(app.uploads(), 0u);

    const auto photo = app.writePicture("photo.jpg");
    ASSERT_TRUE(app.automation.tap(Query::text("Select from gallery")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(app.app.backend->answerImagePicker(photo));
    ASSERT_TRUE(app.waitForResults());
    EXPECT_EQ(app.uploads(), 1u);
    // Like the file source, the gallery leaves the picked file in place.
    EXPECT_TRUE(kit::FileManager::defaultManager().fileExists(photo));
    EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 2u);
}

TEST(PhotoSource, aPhotoThatDoesNotLoadShowsTheFileToast)
{
    SourcesApp app;
    const auto broken = app.app.home.root() + "/broken.jpg";
    // A file that does not load as a picture gets the same toast as a bad file from the file
    // picker.
    std::ofstream(broken) << "\xFF\xD8 broken";
    ASSERT_TRUE(app.automation.tap(Query::text("Select from gallery")));
    app.app.loop.runFor(1);
    ASSERT_TRUE(app.app.backend->answerImagePicker(broken));
    ASSERT_TRUE(app.waitForText("Error processing image. Please try again."));
    app.app.loop.runFor(1);
    EXPECT_FALSE(app.presented());
    EXPECT_EQ(app.uploads(), 0u);
}

TEST(ClipboardSource, anAddressWinsOverAPictureAndAPictureAloneIsUploaded)
{
    SourcesApp app;
    // The pasteboard's image is made from the same bytes as the download.
    auto picture = kit::Image::fromData(std::vector<uint8_t>(app.jpeg.begin(), app.jpeg.end()));
    const auto address = app.downloads.baseURL() + "/picture.jpg";
    // The pasteboard gets the address as both a URL and text, plus a picture; the single download
    // proves the address was used.
    app.app.backend->setPasteboard({ { address }, address, picture });
    ASSERT_TRUE(app.automation.tap(Query::text("Paste from clipboard")));
    ASSERT_TRUE(app.waitForResults());
    EXPECT_EQ(app.downloads.requests("/picture.jpg").size(), 1u);
    EXPECT_EQ(app.uploads(), 1u);
    app.presented()->dismissViewControllerAnimated(false);
    app.app.loop.runFor(1);

    // Only the picture this time: the download count stays at one while uploads reach two.
    app.app.backend->setPasteboard({ {}, std::nullopt, picture });
    ASSERT_TRUE(app.automation.tap(Query::text("Paste from clipboard")));
    ASSERT_TRUE(app.waitForResults());
    EXPECT_EQ(app.downloads.requests("/picture.jpg").size(), 1u);
    EXPECT_EQ(app.uploads(), 2u);
}

TEST(ClipboardSource, nothingUsableShowsTheMessageAndAFailedAddressReturnsToTheAlert)
{
    SourcesApp app;
    // An empty pasteboard gives the message and the row's one tap.
    app.app.backend->setPasteboard({});
    ASSERT_TRUE(app.automation.tap(Query::text("Paste from clipboard")));
    ASSERT_TRUE(app.waitForText("No image found. Please copy an image somewhere and paste it here."));
    EXPECT_EQ(app.app.backend->hapticCount(kit::ImpactFeedbackStyle::Light), 1u);

    const auto address = app.downloads.baseURL() + "/page.html";
    // A copied address that leads to a page follows the same path as a typed one, back to the
    // address alert.
    app.app.backend->setPasteboard({ { address }, address, nullptr });
    ASSERT_TRUE(app.automation.tap(Query::text("Paste from clipboard")));
    ASSERT_TRUE(app.waitFor([&] {
        auto alert = app.alert();
        return alert && alert->message() == std::optional<std::string>("The URL must point to a valid image.");
    }));
    EXPECT_EQ(app.uploads(), 0u);
}

TEST(ClipboardSource, copiedTextIsTrimmedAndACopiedLocalPictureFileIsRead)
{
    SourcesApp app;
    const auto photo = app.writePicture("photo.jpg");
    const auto notes = app.app.home.root() + "/notes.txt";
    std::ofstream(notes) << "not a picture";
    // Turns a path into its file address string for the pasteboard's URL list.
    const auto fileURL = [](const std::string& path) { return kit::URL::fileURL(path).absoluteString(); };
    struct Case {
        const char* name;
        kit::PasteboardContents contents;
        const char* downloaded;
    };
    const Case cases[] = {
        { "an address with a terminal's newline", { {}, " " + app.downloads.baseURL() + "/picture.jpg\n", nullptr }, "/picture.jpg" },
        { "an international address", { {}, app.downloads.baseURL() + "/\u20AC.jpg", nullptr }, "/%E2%82%AC.jpg" },
        // A file manager's copy: a URI list without text; the first picture among the files.
        { "copied files", { { fileURL(notes), fileURL(photo) }, std::nullopt, nullptr }, nullptr },
    };
    // A running count: each case must add exactly one upload.
    size_t uploads = 0;
    for (const auto& c : cases) {
        app.app.backend->setPasteboard(c.contents);
        ASSERT_TRUE(app.automation.tap(Query::text("Paste from clipboard"))) << c.name;
        ASSERT_TRUE(app.waitForResults()) << c.name;
        EXPECT_EQ(app.uploads(), ++uploads) << c.name;
        if (c.downloaded) {
            EXPECT_EQ(app.downloads.requests(c.downloaded).size(), 1u) << c.name;
        }
        // The results are dismissed so the next case starts on the main screen.
        app.presented()->dismissViewControllerAnimated(false);
        app.app.loop.runFor(1);
    }
    // The copied file stays where the person keeps it.
    EXPECT_TRUE(kit::FileManager::defaultManager().fileExists(photo));
}

TEST(PictureSources, aPictureOverTheSizeCapIsRefusedByEveryWayIn)
{
    SourcesApp app;
    app.app.backend->setCameraAuthorizationStatus(kit::AuthorizationStatus::Authorized);
    const auto padded = app.writePaddedPicture("padded.jpg");
    constexpr const char* fileToast = "Error processing image. Please try again.";
    struct Case {
        const char* row;
        const char* toast; // none: the picker closes without a word
    };
    const Case cases[] = {
        { "Import from files", fileToast },
        { "Select from gallery", fileToast },
        { "Take a photo", nullptr },
        { "Paste from clipboard", "No image found. Please copy an image somewhere and paste it here." },
    };
    // Set once before the loop; only the clipboard row reads the pasteboard, and it offers just
    // the padded file's address.
    app.app.backend->setPasteboard({ { kit::URL::fileURL(padded).absoluteString() }, std::nullopt, nullptr });
    for (const auto& c : cases) {
        ASSERT_TRUE(app.automation.tap(Query::text(c.row))) << c.row;
        app.app.loop.runFor(1);
        // The camera, file and gallery rows open a picker, which is answered with the padded file;
        // the clipboard row opens none.
        if (app.app.backend->isImagePickerOpen()) {
            ASSERT_TRUE(app.app.backend->answerImagePicker(padded)) << c.row;
        }
        if (c.toast) {
            ASSERT_TRUE(app.waitForText(c.toast)) << c.row;
        }
        // Each case must end with nothing presented, whether or not a toast was shown.
        ASSERT_TRUE(app.waitFor([&] { return !app.presented(); })) << c.row;
        // Extra turns let this case's queued work finish before the next row is tapped.
        app.app.loop.runFor(4);
    }
    EXPECT_EQ(app.uploads(), 0u);
}

TEST(Sources, aDoubleActivationOfEachSourceStartsOneSearchAndLeavesNoAlert)
{
    using Step = std::function<void(SourcesApp&)>;
    // Answers whichever picker the first tap opened with a freshly written picture.
    const Step pickPhoto = [](SourcesApp& app) { ASSERT_TRUE(app.app.backend->answerImagePicker(app.writePicture("photo.jpg"))); };
    struct Case {
        const char* source;
        const char* row;
        Step before;
        Step after;
    };
    // `before` prepares the app ahead of the double tap, and `after` answers what it opened; the
    // clipboard cases need nothing afterwards.
    const Case cases[] = {
        { "camera", "Take a photo", [](SourcesApp& app) { app.app.backend->setCameraAuthorizationStatus(kit::AuthorizationStatus::Authorized); }, pickPhoto },
        { "photos", "Select from gallery", {}, pickPhoto },
        { "files", "Import from files", {}, pickPhoto },
        { "address", "Get from web", {}, [](SourcesApp& app) {
             auto shown = app.alert();
             ASSERT_TRUE(shown && !shown->textFields().empty());
             ASSERT_TRUE(app.automation.type(*shown->textFields().front(), app.downloads.baseURL() + "/picture.jpg"));
             ASSERT_TRUE(app.automation.tap(Query::text("Fetch Image")));
         } },
        { "clipboard picture", "Paste from clipboard", [](SourcesApp& app) {
             app.app.backend->setPasteboard({ {}, std::nullopt, kit::Image::fromData(std::vector<uint8_t>(app.jpeg.begin(), app.jpeg.end())) });
         },
            {} },
        { "clipboard address", "Paste from clipboard", [](SourcesApp& app) {
             const auto address = app.downloads.baseURL() + "/picture.jpg";
             app.app.backend->setPasteboard({ { address }, address, nullptr });
         },
            {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        // A fresh app for each source, so the counts below belong to this case alone.
        SourcesApp app;
        if (c.before)
            c.before(app);
        // The second tap comes before the app has answered the first.
        ASSERT_TRUE(app.automation.doubleTap(Query::text(c.row)));
        app.app.loop.runFor(1);
        if (c.after)
            c.after(app);
        // One extra turn after the results lets a late second activation show itself before the
        // counts are checked.
        ASSERT_TRUE(app.waitForResults());
        app.app.loop.runFor(1);
        EXPECT_EQ(app.uploads(), 1u);
        EXPECT_TRUE(app.noAlertLeft());
        // At most one download, because only the address sources download anything at all.
        EXPECT_LE(app.downloads.requests("/picture.jpg").size(), 1u);
    }
}
