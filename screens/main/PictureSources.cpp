/*
 * The main screen's ways of getting a picture: the camera, the photo library, a typed web address,
 * the Files picker and the clipboard. A route that ends with a picture in hand calls startUpload
 * with it; a web address instead goes through startFetch, which claims a SearchStart, shows a
 * progress alert, downloads, and hands that same search on to the upload. A failure becomes a
 * toast, or the address alert shown again with a message. Callbacks hold the screen weakly and
 * most presentation is queued on the main queue, so a screen gone before an answer comes does
 * nothing.
 */
#include "screens/main/ViewController.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/FileManager.h"
#include "kit/graphics/Color.h"
#include "kit/graphics/Image.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/CaptureDevice.h"
#include "kit/ui/Pasteboard.h"
#include "kit/ui/PictureReader.h"
#include "kit/ui/TextField.h"
#include "services/ImageProcessor.h"
#include "ui/Extensions.h"
#include "ui/SearchStart.h"

namespace vexo {

namespace {

constexpr const char* cameraAccessMessage = "This feature requires camera access. Please go to Settings and allow this app to access the camera.";
constexpr const char* validURLMessage = "Please enter a valid URL for image.";
// Shown in the address alert when a typed or pasted address downloads nothing; a link from another
// app gets incomingLinkFailureMessage as a toast instead.
constexpr const char* downloadFailureMessage = "The URL must point to a valid image.";
constexpr const char* incomingLinkFailureMessage = "There was an error processing the image.";
constexpr const char* pickedFileFailureMessage = "Error processing image. Please try again.";
constexpr const char* emptyClipboardMessage = "No image found. Please copy an image somewhere and paste it here.";

}

void ViewController::checkCameraPermission()
{
    // Each of the four statuses ends in either the camera or the access alert.
    switch (kit::CaptureDevice::authorizationStatusForMediaType(kit::MediaType::Video)) {
    case kit::AuthorizationStatus::Authorized:
        openCamera();
        break;
    case kit::AuthorizationStatus::Denied:
        showCameraAccessAlert();
        break;
    case kit::AuthorizationStatus::NotDetermined:
        // The answer may come on any queue: openCamera and showCameraAccessAlert each hop to the
        // main queue themselves, so the callback can call them directly.
        kit::CaptureDevice::requestAccessForMediaType(kit::MediaType::Video, [weakSelf = weakAs<ViewController>()](bool granted) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            if (granted)
                self->openCamera();
            else
                self->showCameraAccessAlert();
        });
        break;
    case kit::AuthorizationStatus::Restricted:
        // Ruled out by something other than the person: the same alert says why nothing opens,
        // rather than a tap that does nothing.
        showCameraAccessAlert();
        break;
    }
}

void ViewController::openCamera()
{
    kit::DispatchQueue::main().async([weakSelf = weakAs<ViewController>()] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto picker = std::make_shared<kit::ImagePickerController>();
        picker->sourceType = kit::ImagePickerController::SourceType::Camera;
        picker->allowsEditing = false;
        // The screen is the picker's delegate, so the taken photo arrives in
        // imagePickerControllerDidFinishPickingMediaWithInfo.
        picker->delegate = self;
        self->presentViewController(picker, true);
    });
}

void ViewController::showCameraAccessAlert()
{
    kit::DispatchQueue::main().async([weakSelf = weakAs<ViewController>()] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto alert = kit::AlertController::make(std::string("Camera Access Needed"), std::string(cameraAccessMessage), kit::AlertController::Style::Alert);
        // Opens the system settings page; the result of the open is ignored.
        alert->addAction(accentAlertAction("Settings", kit::AlertAction::Style::Default, [](kit::AlertAction&) {
            if (auto url = kit::URL::fromString(kit::Application::openSettingsURLString))
                kit::Application::shared().openURL(*url, [](bool) { });
        }));
        alert->addAction(greyCancelAlertAction());
        self->presentViewController(alert, true);
    });
}

void ViewController::imagePickerControllerDidFinishPickingMediaWithInfo(kit::ImagePickerController& picker, const kit::ImagePickerInfo& info)
{
    // Only the unedited photo is read, matching allowsEditing being false.
    const auto found = info.find(kit::ImagePickerInfoKey::OriginalImage);
    if (found == info.end() || !found->second)
        return;
    // The dismissal is queued before the progress alert the upload step queues.
    kit::DispatchQueue::main().async([picker = std::static_pointer_cast<kit::ImagePickerController>(picker.shared_from_this())] {
        picker->dismissViewControllerAnimated(true);
    });
    startUpload(found->second);
}

void ViewController::openPhotoPicker()
{
    lightHapticTap();
    kit::PickerConfiguration configuration;
    configuration.selectionLimit = 1;
    // The filter is a bit set, so images and live photos are both offered.
    configuration.filter = static_cast<unsigned>(kit::PickerFilter::Images) | static_cast<unsigned>(kit::PickerFilter::LivePhotos);
    auto picker = std::make_shared<kit::PickerViewController>(configuration);
    picker->delegate = self();
    kit::DispatchQueue::main().async([weakSelf = weakAs<ViewController>(), picker] {
        if (auto self = weakSelf.lock())
            self->presentViewController(picker, true);
    });
}

void ViewController::picker(kit::PickerViewController& picker, const std::vector<kit::PickerResult>& results)
{
    // Dismissal is queued before any load starts, so it runs ahead of the progress alert the
    // upload queues later.
    kit::DispatchQueue::main().async([picker = std::static_pointer_cast<kit::PickerViewController>(picker.shared_from_this())] {
        picker->dismissViewControllerAnimated(true);
    });
    // Each result with an item provider is loaded on its own; a result without one is skipped
    // silently.
    for (const auto& result : results) {
        if (!result.itemProvider)
            continue;
        // The load answers on a background queue; the upload step starts from the main queue.
        result.itemProvider->loadImage([weakSelf = weakAs<ViewController>()](std::shared_ptr<kit::Image> image, std::optional<std::string> error) {
            kit::DispatchQueue::main().async([weakSelf, image = std::move(image), failed = error.has_value()] {
                auto self = weakSelf.lock();
                if (!self)
                    return;
                // The upload needs both a picture and no error; either failing gives the toast.
                if (image && !failed)
                    self->startUpload(image);
                else
                    self->showToastOnMain(pickedFileFailureMessage);
            });
        });
    }
}

// The message is empty on a first showing and carries validURLMessage or downloadFailureMessage
// when the alert is shown again after a failure.
void ViewController::showImageURLAlert(const std::string& message)
{
    lightHapticTap();
    kit::DispatchQueue::main().async([weakSelf = weakAs<ViewController>(), message] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto alert = kit::AlertController::make(std::string("Enter Image URL"), message, kit::AlertController::Style::Alert);
        alert->addTextField();
        // Captured weakly because the alert keeps its actions, and a strong capture would keep the
        // alert alive through its own action.
        std::weak_ptr<kit::AlertController> weakAlert = alert;
        alert->addAction(accentAlertAction("Fetch Image", kit::AlertAction::Style::Default, [weakSelf, weakAlert](kit::AlertAction&) {
            lightHapticTap();
            auto self = weakSelf.lock();
            auto alert = weakAlert.lock();
            if (!self || !alert || alert->textFields().empty())
                return;
            const auto text = alert->textFields().front()->text();
            // An invalid address opens a fresh alert with the message; the typed text is not
            // carried into it.
            if (!isValidURL(text)) {
                self->showImageURLAlert(validURLMessage);
                return;
            }
            self->startFetch(text, false);
        }));
        alert->addAction(greyCancelAlertAction());
        self->presentViewController(alert, true);
    });
}

void ViewController::startFetch(const std::string& address, bool fromExternalApp)
{
    // No fetch and no progress alert when begin gives no search.
    auto search = SearchStart::begin();
    if (!search)
        return;
    // The download starts only from the progress alert's completion, and the search moves into
    // that closure so it lives until the fetch ends.
    showProgressAlert(self(), "Fetching...", [weakSelf = weakAs<ViewController>(), address, fromExternalApp, search = std::move(search)] {
        if (auto self = weakSelf.lock())
            self->fetchImage(address, fromExternalApp, search);
    });
}

void ViewController::fetchImage(const std::string& from, bool fromExternalApp, std::shared_ptr<SearchStart> search)
{
    ImageProcessor::downloadImage(from, [weakSelf = weakAs<ViewController>(), fromExternalApp, search = std::move(search)](std::shared_ptr<kit::Image> image) {
        // The progress alert is hidden before either outcome, so the upload's own alert or the
        // failure message is never presented over it.
        hideProgressAlert([weakSelf, fromExternalApp, image, search] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // The same search goes on to its upload.
            if (image) {
                self->startUpload(image, search);
                return;
            }
            // Where the address came from picks the failure shown: a toast for another app's link,
            // the address alert again for one typed or pasted here.
            if (fromExternalApp)
                self->showToastOnMain(incomingLinkFailureMessage);
            else
                self->showImageURLAlert(downloadFailureMessage);
            // Ending the search on failure lets a later one begin; on success the upload takes it
            // over instead.
            search->end();
        });
    });
}

void ViewController::openDocumentPicker()
{
    auto picker = std::make_shared<kit::DocumentPickerViewController>(std::vector { kit::ContentType::Image }, true);
    picker->delegate = self();
    picker->allowsMultipleSelection = false;
    picker->shouldShowFileExtension = true;
    // Presented at once, not queued as the camera and photo pickers are.
    presentViewController(picker, true);
}

void ViewController::documentPickerDidPickDocumentsAtURLs(kit::DocumentPickerViewController& controller, const std::vector<kit::URL>& urls)
{
    // An empty selection is reported like an unreadable file.
    if (urls.empty()) {
        showToastOnMain(pickedFileFailureMessage);
        return;
    }
    // The address is the picker's own copy in the temporary folder, never the person's file.
    const auto path = urls.front().path();
    auto image = kit::PictureReader::imageAtPath(path);
    if (!image) {
        showToastOnMain(pickedFileFailureMessage);
        return;
    }
    // The copy is deleted once read; a failed delete is ignored and the upload still goes on.
    kit::FileManager::defaultManager().removeItem(path);
    // Dismissal is queued before startUpload, the same order as the camera path.
    kit::DispatchQueue::main().async([picker = std::static_pointer_cast<kit::DocumentPickerViewController>(controller.shared_from_this())] {
        picker->dismissViewControllerAnimated(true);
    });
    startUpload(image);
}

void ViewController::pasteFromClipboard()
{
    lightHapticTap();
    // The system clipboard answers on a later turn of the main queue.
    kit::Pasteboard::readGeneral([weakSelf = weakAs<ViewController>()](const kit::Pasteboard& pasteboard) {
        auto self = weakSelf.lock();
        // The second paste of a double click finds the first one's search starting.
        if (!self || SearchStart::isUnderWay())
            return;
        // A link is tried before a picture, so a valid web address wins even when the clipboard
        // also holds an image.
        if (pasteboard.hasURLs() && pasteboard.url()) {
            const auto text = pasteboard.url()->absoluteString();
            if (isValidURL(text)) {
                self->startFetch(text, false);
                return;
            }
            // An address that is no web address (a copied file, say) falls through to the
            // picture, then to the message, so the person always learns why nothing started.
        }
        if (pasteboard.hasImages() && pasteboard.image()) {
            self->startUpload(pasteboard.image());
            return;
        }
        // Reached when the clipboard holds neither a usable link nor a picture.
        self->showToastOnMain(emptyClipboardMessage);
    });
}

}
