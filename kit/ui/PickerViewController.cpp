/*
 * Holds a transparent placeholder view and, the first time it appears, asks the backend for one
 * picture file from the photo library, turning the answer into a result list for the delegate.
 */
#include "kit/ui/PickerViewController.h"

#include "kit/graphics/Color.h"
#include "kit/ui/Application.h"
#include "kit/ui/View.h"

#include <utility>

namespace kit {

void PickerViewController::loadView()
{
    // The chooser itself is the system's; this controller only holds the place it opens over.
    auto view = View::make({ 0, 0, 390, 844 });
    view->setBackgroundColor(Color::clear());
    setView(view);
}

void PickerViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    // The first appearance sets m_asked, so later appearances return here and the backend is asked
    // once per controller.
    if (std::exchange(m_asked, true))
        return;
    // The callback holds the controller weakly; if it is gone when the answer arrives, nothing is
    // reported.
    Application::shared().backend().pickImageFile(ImagePickerSource::PhotoLibrary, [weakSelf = weakAs<PickerViewController>()](std::optional<std::string> path) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        std::vector<PickerResult> results;
        // No path, or a selection limit of zero, leaves the list empty, which the delegate reads
        // as a cancel.
        if (path && self->m_configuration.selectionLimit != 0)
            results.push_back({ std::make_shared<ItemProvider>(*path) });
        if (auto delegate = self->delegate.lock())
            delegate->picker(*self, results);
    });
}

}
