#pragma once

#include "kit/ui/CropViewController.h"
#include "kit/ui/ViewController.h"
#include "screens/history/UpdateSearchHistory.h"
#include "screens/main/InterstitialOnViewControllerProtocol.h"

#include <memory>
#include <string>

namespace kit {
class Button;
class GradientLayer;
class Image;
class ImageView;
class MenuAction;
class View;
}

namespace vexo {

class ButtonWithImage;

// The preview of the uploaded picture before the results: the picture over a dark gradient,
// the first engine's logo with its menu, the cropper (a confirmed crop is uploaded again and
// replaces the search), closing (which discards the upload) and going on to the results.
class ImagePreviewViewController : public kit::ViewController
    , public kit::CropViewControllerDelegate {
public:
    ImagePreviewViewController();
    const char* typeName() const override { return "ImagePreviewViewController"; }

    // Outlets "imageViewContainer", "imageView", "buttonSelectSearchEngine", "buttonSearch";
    // actions "closeImageViewArea:", "editImage:", "search:".
    bool connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object) override;
    Action actionForSelector(std::string_view selector) override;

    // Not owned: the history screen that opened this one, if it did.
    std::weak_ptr<UpdateSearchHistory> delegateForUpdateSearchHistory;
    // Not owned: the main screen that opened this one, if it did.
    std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitialOnWebViewControllerProtocol;
    std::shared_ptr<kit::View> imageViewContainer;
    std::weak_ptr<kit::ImageView> imageView;
    std::shared_ptr<kit::Button> buttonSelectSearchEngine;
    std::weak_ptr<ButtonWithImage> buttonSearch;
    const std::shared_ptr<kit::GradientLayer> gradientLayer;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void prepareForSegue(kit::StoryboardSegue& segue, const std::shared_ptr<kit::Object>& sender) override;

    void closeImageViewArea(const std::shared_ptr<kit::Object>& sender);
    void editImage(const std::shared_ptr<kit::Object>& sender);
    void search(const std::shared_ptr<kit::Object>& sender);
    void handleImageViewContainerTap();

    void applyGradient(const std::shared_ptr<kit::View>& view);
    void showSelectedEngineLogo();
    void selectSearchEngine(const kit::MenuAction& action);
    void openCropEditor();
    void showToastOnMain(const std::string& message);

    // The cropper's answers.
    void cropEditorDidCrop(const std::shared_ptr<kit::Image>& image);
    void cropEditorDidCancel();
    void cropViewControllerDidCrop(kit::CropViewController& controller, const std::shared_ptr<kit::Image>& image, kit::Rect cropRect) override;
    void cropViewControllerDidCancel(kit::CropViewController& controller) override;

    // Whether a cropped picture's upload is under way (the cropper then ignores Done and Cancel).
    bool isCropUploadInFlight() const { return m_cropUploadInFlight; }

private:
    std::shared_ptr<ImagePreviewViewController> self() { return sharedAs<ImagePreviewViewController>(); }

    // The cropper presented now, if any.
    std::weak_ptr<kit::CropViewController> m_cropEditor;
    bool m_cropUploadInFlight { false };
};

}
