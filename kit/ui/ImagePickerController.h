#pragma once

#include "kit/ui/ViewController.h"

#include <map>
#include <memory>
#include <string>

namespace kit {

class Image;
class ImagePickerController;

// What a picker delivers, by key.
namespace ImagePickerInfoKey {
inline constexpr const char* OriginalImage = "OriginalImage";
}
using ImagePickerInfo = std::map<std::string, std::shared_ptr<Image>>;

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    // The photo was taken; the picker stays presented until its presenter dismisses it.
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker, const ImagePickerInfo& info) = 0;
};

// The camera picker. Once presented it asks the backend for a photo; a cancelled picker, or
// one whose photo cannot be read as a picture, closes itself and tells no one. Taken off the
// screen or destroyed before the photo comes, it closes the backend's capture.
class ImagePickerController : public ViewController {
public:
    enum class SourceType { Camera };

    const char* typeName() const override { return "ImagePickerController"; }

    SourceType sourceType { SourceType::Camera };
    bool allowsEditing { false };
    std::weak_ptr<ImagePickerControllerDelegate> delegate;

    ~ImagePickerController() override;
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    void cancelCapture();

    bool m_asked { false };
    bool m_waiting { false };
};

}
