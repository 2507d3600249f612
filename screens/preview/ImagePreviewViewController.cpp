/*
 * The preview shown after an upload when the preview setting is on. It shows the shared original
 * picture over a dark gradient and lets the user pick the search engine from a button's menu. It
 * can also crop the picture in a full-screen cropper; the crop is uploaded again before it
 * replaces the shown picture. Search goes on to the results only while the shared Image holds an
 * image address, and it hands on the history and interstitial delegates this screen received.
 * Leaving the screen refreshes the history and asks for an interstitial; a real dismissal resets
 * the shared Image.
 */
#include "screens/preview/ImagePreviewViewController.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/graphics/Image.h"
#include "kit/ui/AssetCatalog.h"
#include "kit/ui/Button.h"
#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Layer.h"
#include "kit/ui/Menu.h"
#include "kit/ui/StoryboardSegue.h"
#include "screens/results/ResultsViewController.h"
#include "services/Image.h"
#include "services/ImageProcessor.h"
#include "services/SearchEngines.h"
#include "services/UserPreference.h"
#include "ui/ButtonWithImage.h"
#include "ui/Extensions.h"
#include "ui/Toast.h"

namespace vexo {

namespace {

constexpr const char* cropUploadFailureMessage = "Error processing image. Please try again.";
constexpr const char* noPictureMessage = "Please load a picture to search.";
// The length of the cross-dissolve that swaps in the cropped picture.
constexpr double crossDissolveDuration = 0.25;

}

// The gradient layer is made once and reused: applyGradient inserts it, and viewDidLayoutSubviews
// keeps it sized.
ImagePreviewViewController::ImagePreviewViewController()
    : gradientLayer(std::make_shared<kit::GradientLayer>())
{
}

bool ImagePreviewViewController::connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object)
{
    if (name == "imageViewContainer")
        return kit::assignOutlet(imageViewContainer, object);
    if (name == "imageView")
        return kit::assignOutlet(imageView, object);
    if (name == "buttonSelectSearchEngine")
        return kit::assignOutlet(buttonSelectSearchEngine, object);
    if (name == "buttonSearch")
        return kit::assignOutlet(buttonSearch, object);
    return kit::ViewController::connectOutlet(name, object);
}

kit::Object::Action ImagePreviewViewController::actionForSelector(std::string_view selector)
{
    using Method = void (ImagePreviewViewController::*)(const std::shared_ptr<kit::Object>&);
    Method method = nullptr;
    if (selector == "closeImageViewArea:")
        method = &ImagePreviewViewController::closeImageViewArea;
    else if (selector == "editImage:")
        method = &ImagePreviewViewController::editImage;
    else if (selector == "search:")
        method = &ImagePreviewViewController::search;
    if (!method)
        return kit::ViewController::actionForSelector(selector);
    // The action holds the screen weakly, so a tap after the preview is gone does nothing.
    return [weakSelf = weakAs<ImagePreviewViewController>(), method](const std::shared_ptr<kit::Object>& sender) {
        if (auto self = weakSelf.lock())
            ((*self).*method)(sender);
    };
}

void ImagePreviewViewController::viewDidLoad()
{
    kit::ViewController::viewDidLoad();
    lightHapticTap();

    // The picture comes from the shared Image, not from the segue; without one, the image view
    // keeps what the storyboard set.
    if (auto picture = Image::shared().ImageOriginal()) {
        if (auto view = imageView.lock())
            view->setImage(picture);
    }
    applyGradient(imageViewContainer);
    showSelectedEngineLogo();

    std::vector<std::shared_ptr<kit::MenuAction>> items;
    // Each menu action is titled with its engine's name, and selectSearchEngine finds the engine
    // again by that title, so the titles must equal the entries of searchEngines.
    for (const auto engine : searchEngines) {
        items.push_back(kit::MenuAction::make(std::string(engine), [weakSelf = weakAs<ImagePreviewViewController>()](kit::MenuAction& action) {
            if (auto self = weakSelf.lock())
                self->selectSearchEngine(action);
        }));
    }
    if (buttonSelectSearchEngine) {
        buttonSelectSearchEngine->setMenu(kit::Menu::make("", std::move(items)));
        // The menu opens on a plain tap rather than a long press.
        buttonSelectSearchEngine->setShowsMenuAsPrimaryAction(true);
    }

    if (imageViewContainer) {
        // Tapping the picture opens the cropper, like the edit button but without the press
        // animation.
        imageViewContainer->addGestureRecognizer(std::make_shared<kit::TapGestureRecognizer>([weakSelf = weakAs<ImagePreviewViewController>()](kit::GestureRecognizer&) {
            if (auto self = weakSelf.lock())
                self->handleImageViewContainerTap();
        }));
    }
}

void ImagePreviewViewController::applyGradient(const std::shared_ptr<kit::View>& view)
{
    if (!view)
        return;
    // The gradient runs top to bottom: 0.13 white at the top, 0.27 white at 1% of the height, then
    // black at the bottom.
    gradientLayer->setColors({ kit::Color::white(0.13), kit::Color::white(0.27), kit::Color::black() });
    gradientLayer->setLocations({ 0.0, 0.01, 1.0 });
    gradientLayer->setStartPoint({ 0, 0 });
    gradientLayer->setEndPoint({ 0, 1 });
    // The bounds may not be final at load; viewDidLayoutSubviews sets the frame again after each
    // layout.
    gradientLayer->setFrame(view->bounds());
    // Index 0 puts the gradient below every other sublayer of the container.
    view->insertSublayer(gradientLayer, 0);
}

void ImagePreviewViewController::viewDidLayoutSubviews()
{
    kit::ViewController::viewDidLayoutSubviews();
    if (imageViewContainer)
        gradientLayer->setFrame(imageViewContainer->bounds());
}

void ImagePreviewViewController::showSelectedEngineLogo()
{
    const auto index = UserPreference::defaultEngineIndex();
    // With no stored default engine, the button keeps its storyboard image.
    if (!index || !buttonSelectSearchEngine)
        return;
    const auto& assets = kit::AssetCatalog::forBundle(kit::Bundle::main());
    buttonSelectSearchEngine->setImage(assets.imageNamed(searchEngineLogoName(searchEngines[*index])));
}

void ImagePreviewViewController::selectSearchEngine(const kit::MenuAction& action)
{
    // The engine is matched by the action's title; a title not in searchEngines changes nothing.
    const auto found = std::find(searchEngines.begin(), searchEngines.end(), action.title());
    if (found == searchEngines.end())
        return;
    const auto index = found - searchEngines.begin();
    if (buttonSelectSearchEngine)
        buttonSelectSearchEngine->setImage(kit::AssetCatalog::forBundle(kit::Bundle::main()).imageNamed(searchEngineLogoName(*found)));
    // The engine is saved as its position in searchEngines, so picking the third engine stores 2.
    UserPreference::save("default_engine", int64_t { index });
}

void ImagePreviewViewController::handleImageViewContainerTap()
{
    lightHapticTap();
    openCropEditor();
}

void ImagePreviewViewController::editImage(const std::shared_ptr<kit::Object>& sender)
{
    lightHapticTap();
    animateButtonPress(std::dynamic_pointer_cast<kit::View>(sender), [weakSelf = weakAs<ImagePreviewViewController>()] {
        if (auto self = weakSelf.lock())
            self->openCropEditor();
    });
}

void ImagePreviewViewController::openCropEditor()
{
    auto picture = Image::shared().ImageOriginal();
    // Without an original picture, no cropper opens.
    if (!picture)
        return;
    auto cropper = std::make_shared<kit::CropViewController>(picture);
    cropper->delegate = std::static_pointer_cast<kit::CropViewControllerDelegate>(self());
    cropper->setModalPresentationStyle(kit::ModalPresentationStyle::FullScreen);
    // The cropper is held weakly, so the handlers can check whether it is still the controller
    // this screen presents.
    m_cropEditor = cropper;
    presentViewController(cropper, true);
}

void ImagePreviewViewController::cropViewControllerDidCrop(kit::CropViewController&, const std::shared_ptr<kit::Image>& image, kit::Rect)
{
    // Both of the cropper's delegate calls lead into the two handlers; the crop rectangle is not
    // used.
    cropEditorDidCrop(image);
}

void ImagePreviewViewController::cropViewControllerDidCancel(kit::CropViewController&)
{
    cropEditorDidCancel();
}

void ImagePreviewViewController::cropEditorDidCrop(const std::shared_ptr<kit::Image>& image)
{
    // One cropped upload at a time: a second "Done" while one runs would upload again and
    // remove the first before its reply is known.
    if (m_cropUploadInFlight || !image)
        return;
    // The flag is set before the upload and cleared on the main queue when the reply arrives, on
    // failure too, unless the screen is gone by then.
    m_cropUploadInFlight = true;
    // The cropped picture is uploaded under the same "image" name as the original; only a
    // successful reply lets it replace the shown picture.
    ImageProcessor::uploadImage("image", image, [weakSelf = weakAs<ImagePreviewViewController>(), image](bool success) {
        // The delivery queue: everything after this runs on the main thread.
        kit::DispatchQueue::main().async([weakSelf, image, success] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            self->m_cropUploadInFlight = false;
            auto editor = self->m_cropEditor.lock();
            // The cropper counts as shown only while it is the controller presented by this
            // screen; if it is already dismissed or replaced, it is left alone.
            const bool editorShown = editor && self->presentedViewController() == editor;
            if (!success) {
                // The cropper covers the preview: the message goes where it can be read.
                if (editorShown)
                    presentMessageToast(*editor->view(), cropUploadFailureMessage);
                else
                    self->showToastOnMain(cropUploadFailureMessage);
                return;
            }
            // The swap waits until the cropper is gone, so the cross-dissolve can be seen.
            auto showPicture = [weakSelf, image] {
                auto self = weakSelf.lock();
                auto view = self ? self->imageView.lock() : nullptr;
                if (!view)
                    return;
                kit::View::transition(view, crossDissolveDuration, kit::AnimationOptions::TransitionCrossDissolve, [view, image] { view->setImage(image); });
            };
            // Only the cropper goes: when it is gone already, dismissing from here would
            // close the preview and reset the new search.
            if (editorShown)
                editor->dismissViewControllerAnimated(true, std::move(showPicture));
            else
                showPicture();
        });
    });
}

void ImagePreviewViewController::cropEditorDidCancel()
{
    // While a cropped upload runs, the cropper stays until its reply.
    if (m_cropUploadInFlight)
        return;
    // The cropper is dismissed only while it is the presented controller, for the same reason as
    // after a crop.
    auto editor = m_cropEditor.lock();
    if (editor && presentedViewController() == editor)
        editor->dismissViewControllerAnimated(true);
}

void ImagePreviewViewController::search(const std::shared_ptr<kit::Object>& sender)
{
    animateButtonPress(std::dynamic_pointer_cast<kit::View>(sender), [weakSelf = weakAs<ImagePreviewViewController>()] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        // Having a picture is not enough: the results need the image address that the upload
        // stored in the shared Image.
        if (Image::shared().imageUrl())
            self->performSegue("goToResults", self);
        else
            self->showToastOnMain(noPictureMessage);
    });
}

void ImagePreviewViewController::prepareForSegue(kit::StoryboardSegue& segue, const std::shared_ptr<kit::Object>&)
{
    // Only the results segue carries delegates; passing on the ones received means the results
    // call the same history owner and main screen.
    if (segue.identifier() != "goToResults")
        return;
    auto results = std::dynamic_pointer_cast<ResultsViewController>(segue.destinationViewController());
    if (!results)
        return;
    results->delegateSearchHistory = delegateForUpdateSearchHistory;
    results->delegateForInterstitialOnWebViewControllerProtocol = delegateForInterstitialOnWebViewControllerProtocol;
}

void ImagePreviewViewController::closeImageViewArea(const std::shared_ptr<kit::Object>&)
{
    lightHapticTap();
    dismissViewControllerAnimated(true, [] {
        // viewDidDisappear's reset has normally removed the upload already.
        if (auto name = Image::shared().imageFileName())
            ImageProcessor::removeUploadedImage(*name);
    });
}

void ImagePreviewViewController::viewWillDisappear(bool animated)
{
    kit::ViewController::viewWillDisappear(animated);
    // This runs whenever the preview leaves view, also when the cropper covers it or the results
    // are shown; the main screen's showInterstitialAd decides whether an ad appears.
    if (auto history = delegateForUpdateSearchHistory.lock())
        history->updateSearchHistory();
    if (auto main = delegateForInterstitialOnWebViewControllerProtocol.lock())
        main->showInterstitialAd();
}

void ImagePreviewViewController::viewDidDisappear(bool animated)
{
    kit::ViewController::viewDidDisappear(animated);
    // Only a real dismissal resets the shared Image; being covered by the cropper or the results
    // keeps the picture for the return.
    if (isBeingDismissed())
        Image::shared().reset();
}

void ImagePreviewViewController::showToastOnMain(const std::string& message)
{
    kit::DispatchQueue::main().async([weakSelf = weakAs<ImagePreviewViewController>(), message] {
        if (auto self = weakSelf.lock())
            presentMessageToast(*self->view(), message);
    });
}

}
