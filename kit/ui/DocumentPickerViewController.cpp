/*
 * Asks the backend for a file once the picker's view appears, closes the picker when the answer
 * comes, then tells the delegate what was picked or that nothing was. When opening as a copy, the
 * chosen file is first duplicated into the temporary folder under a random name, and only the
 * copy's address is passed on.
 */
#include "kit/ui/DocumentPickerViewController.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/UUID.h"
#include "kit/graphics/Color.h"
#include "kit/ui/Application.h"
#include "kit/ui/View.h"

#include <utility>

namespace kit {

void DocumentPickerViewController::loadView()
{
    // A transparent placeholder; the backend shows the choice itself.
    auto view = View::make({ 0, 0, 390, 844 });
    view->setBackgroundColor(Color::clear());
    setView(view);
}

void DocumentPickerViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    // Marks the request as made, so appearing again does not ask a second time.
    if (std::exchange(m_asked, true))
        return;
    // Only a weak pointer is captured: a pending request does not keep the picker alive, and an
    // answer that arrives after it is gone is dropped.
    Application::shared().backend().pickImageFile(ImagePickerSource::Documents, [weakSelf = weakAs<DocumentPickerViewController>()](std::optional<std::string> path) {
        if (auto self = weakSelf.lock())
            self->didAnswer(std::move(path));
    });
}

void DocumentPickerViewController::didAnswer(std::optional<std::string> path)
{
    // A strong reference keeps the picker alive through the dismissal below while the delegate is
    // told.
    auto self = sharedAs<DocumentPickerViewController>();
    std::vector<URL> urls;
    // A picked file whose copy fails still counts as picked, with an empty list of addresses.
    if (path) {
        if (!m_asCopy)
            urls.push_back(URL::fileURL(*path));
        else if (auto copy = copyIntoTemporaryDirectory(*path))
            urls.push_back(URL::fileURL(*copy));
    }
    // The picker closes before the delegate hears, whichever way it ended.
    dismissViewControllerAnimated(true);
    auto delegate = this->delegate.lock();
    if (!delegate)
        return;
    if (path)
        delegate->documentPickerDidPickDocumentsAtURLs(*self, urls);
    else
        delegate->documentPickerWasCancelled(*self);
}

std::optional<std::string> DocumentPickerViewController::copyIntoTemporaryDirectory(const std::string& path)
{
    auto& files = FileManager::defaultManager();
    const auto data = files.contentsAtPath(path, maximumCopyBytes);
    const auto folder = AppPaths::temporaryDirectory();
    if (!data || folder.empty())
        return std::nullopt;
    std::string extension;
    const auto slash = path.rfind('/');
    const auto name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only a suffix of up to six characters, dot included, that is not at the name's start is
    // kept: "photo.jpeg" keeps ".jpeg", ".profile" keeps nothing, and "a.backup7" keeps nothing.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 6)
        extension = name.substr(dot);
    const auto copy = folder + UUID::random().uuidString() + extension;
    // Mode 0600 makes the copy readable and writable only by its owner.
    if (!files.createFileAtomically(copy, *data, 0600))
        return std::nullopt;
    return copy;
}

}
