#include "screens/main/ViewController.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/graphics/Image.h"
#include "kit/ui/Application.h"
#include "kit/ui/PictureReader.h"
#include "kit/ui/Scene.h"
#include "kit/ui/Window.h"
#include "services/HandOverFields.h"
#include "ui/Extensions.h"
#include "ui/SearchStart.h"

#include <sys/stat.h>

#include <utility>

namespace vexo {

namespace {


bool isRegularFile(const std::string& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}

void ViewController::importImageFromAppGroup()
{
    const auto identifier = kit::Bundle::main().stringForInfoDictionaryKey("VexoApplicationGroupIdentifier");
    const auto container = identifier ? kit::AppPaths::containerForApplicationGroup(*identifier) : std::nullopt;
    if (!container)
        return;
    const auto inbox = kit::appendingPathComponent(*container, "tmp");
    auto& files = kit::FileManager::defaultManager();
    const auto names = files.contentsOfDirectory(inbox);
    if (!names || names->empty())
        return;
    // The first picture in listing order. Anything that is not a regular file (a FIFO, a
    // device, a link) is passed over without being opened, and so is a file that is too large
    // or not a picture, so neither blocks the pictures after it; all of them stay in place.
    for (const auto& name : *names) {
        const auto path = inbox + "/" + name;
        if (!isRegularFile(path))
            continue;
        auto image = kit::PictureReader::imageAtPath(path);
        if (!image)
            continue;
        if (!files.removeItem(path))
            return;
        startUpload(image);
        return;
    }
}

HandOverFields* ViewController::ownHandOverFields() const
{
    // Each scene's main screen acts on what its own scene was handed, so that with several
    // windows every one of them starts what it was asked to.
    auto* window = viewWindow();
    auto scene = window ? window->windowScene() : nullptr;
    return scene ? dynamic_cast<HandOverFields*>(scene->delegate().get()) : nullptr;
}

void ViewController::runWaitingHandOvers()
{
    while (!m_waitingHandOvers.empty()) {
        if (SearchStart::isUnderWay()) {
            // This load's own inbox picture, or a search of the screen this one replaced.
            SearchStart::whenNoneUnderWay([weakSelf = weakAs<ViewController>()] {
                if (auto self = weakSelf.lock())
                    self->runWaitingHandOvers();
            });
            return;
        }
        // A screen over the main screen (the results of the search that just ended): the
        // hand-overs go on once the main screen appears again.
        if (!viewWindow() || presentedViewController())
            return;
        const auto handOver = m_waitingHandOvers.front();
        m_waitingHandOvers.pop_front();
        (this->*handOver)();
    }
}

void ViewController::handleImageURLFromExternalApps()
{
    auto* fields = ownHandOverFields();
    if (!fields || fields->imageURLFromExternalApps.empty())
        return;
    // Acted on once: a later rebuild of the root must not download it again.
    startFetch(std::exchange(fields->imageURLFromExternalApps, std::string()), true);
}

void ViewController::handleQuickAction()
{
    auto* fields = ownHandOverFields();
    if (!fields || fields->quickActionType.empty())
        return;
    // Acted on once, as the link is.
    const auto type = std::exchange(fields->quickActionType, std::string());
    if (type == "take_a_picture") {
        lightHapticTap();
        checkCameraPermission();
    } else if (type == "select_from_gallery") {
        openPhotoPicker();
    } else if (type == "get_from_web") {
        showImageURLAlert("");
    } else if (type == "paste_from_clipboard") {
        pasteFromClipboard();
    } else if (type == "import_from_files") {
        openDocumentPicker();
    }
}

}
