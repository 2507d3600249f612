/*
 * Makes one camera request to the backend for a presented picker and delivers its result. The
 * first viewDidAppear asks the backend for a file, and the callback either reads the file as a
 * picture for the delegate or dismisses the controller. Two flags tie the steps together: m_asked
 * stops later appearances from asking again, and m_waiting marks a request still open, so that
 * disappearing or destruction cancels it once.
 */
#include "kit/ui/ImagePickerController.h"

#include "kit/graphics/Color.h"
#include "kit/graphics/Image.h"
#include "kit/ui/Application.h"
#include "kit/ui/Backend.h"
#include "kit/ui/PictureReader.h"
#include "kit/ui/View.h"

#include <utility>

namespace kit {

ImagePickerController::~ImagePickerController()
{
    cancelCapture();
}

void ImagePickerController::loadView()
{
    // The capture itself is the backend's; this controller only holds the place it opens over.
    auto view = View::make({ 0, 0, 390, 844 });
    view->setBackgroundColor(Color::clear());
    setView(view);
}

void ImagePickerController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    // std::exchange sets the flag and returns its old value, so only the first appearance starts a
    // capture, even after the view hides and shows again.
    if (std::exchange(m_asked, true))
        return;
    m_waiting = true;
    // The callback holds the controller weakly, so a photo that arrives after the controller is
    // destroyed is dropped.
    Application::shared().backend().pickImageFile(ImagePickerSource::Camera, [weakSelf = weakAs<ImagePickerController>()](std::optional<std::string> path) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->m_waiting = false;
        auto image = path ? PictureReader::imageAtPath(*path) : nullptr;
        auto delegate = self->delegate.lock();
        // A cancelled capture (no path), a file that does not read as a picture, and a delegate
        // that is gone all end the same way: the picker closes and no one is told.
        if (!image || !delegate) {
            self->dismissViewControllerAnimated(true);
            return;
        }
        delegate->imagePickerControllerDidFinishPickingMediaWithInfo(*self, { { ImagePickerInfoKey::OriginalImage, std::move(image) } });
    });
}

void ImagePickerController::viewDidDisappear(bool animated)
{
    ViewController::viewDidDisappear(animated);
    cancelCapture();
}

void ImagePickerController::cancelCapture()
{
    // Clearing m_waiting first means only the first of viewDidDisappear and the destructor cancels
    // anything; the backend check covers a teardown that has no backend.
    if (std::exchange(m_waiting, false) && Application::shared().hasBackend())
        Application::shared().backend().cancelImagePicker(ImagePickerSource::Camera);
}

}
