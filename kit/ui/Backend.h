#pragma once

#include "kit/foundation/URL.h"
#include "kit/ui/CaptureDevice.h"
#include "kit/ui/ImpactFeedbackStyle.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class Application;
class Image;
class Menu;
class View;
class Window;
class WindowScene;

// What the process was started with.
struct LaunchArguments {
    bool headless { false };
    bool help { false };
    bool version { false };
    // Started by the session bus to answer a D-Bus activation ("--gapplication-service"):
    // the window opens only when a call for it arrives.
    bool service { false };
    std::optional<std::string> scriptPath;
    std::optional<std::string> quickActionType;
    // An intent to run by name once a scene exists ("--intent NAME").
    std::optional<std::string> intentName;
    std::vector<std::string> urls;
    // Options the program does not know, and options given without their value.
    std::vector<std::string> unknown;
    std::vector<std::string> missingValue;

    static LaunchArguments parse(int argc, char** argv);
};

// What the pasteboard holds; any part may be absent.
struct PasteboardContents {
    std::vector<std::string> urls;
    std::optional<std::string> string;
    std::shared_ptr<Image> image;
};

// Where a picker starts: the picture library (the Pictures folder) or files anywhere.
// The camera picker asks the same way: its answer is the file of the photo taken.
enum class ImagePickerSource { PhotoLibrary, Documents, Camera };

// The one seam between the kit and what shows it: the headless backend for tests and
// scripts, the GTK backend for a real window. The rest of the kit talks only to this.
class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* name() const = 0;

    // A scene got its window; a real backend puts it on screen.
    virtual void windowSceneDidConnect(WindowScene& scene, const std::shared_ptr<Window>& window) = 0;
    // Whether some program handles the address's scheme.
    virtual bool canOpenURL(const URL& url) = 0;
    // Hands the address to the program that handles it; the completion gets whether it did.
    virtual void openURL(const URL& url, std::function<void(bool)> completion) = 0;
    // A haptic tap of the given strength.
    virtual void impactOccurred(ImpactFeedbackStyle style) = 0;
    // Reads the pasteboard. The system's pasteboard answers asynchronously, so the completion
    // always runs on a later turn of the main queue, with whatever could be read.
    virtual void readPasteboard(std::function<void(PasteboardContents)> completion) = 0;
    // Replaces the pasteboard's contents with the given parts.
    virtual void writePasteboard(PasteboardContents contents) = 0;
    // Lets the person choose one picture file; the completion gets its path, or nothing when
    // the picker was cancelled. It runs on a later turn of the main queue.
    virtual void pickImageFile(ImagePickerSource source, std::function<void(std::optional<std::string>)> completion) = 0;
    // The controller of an open picker went away before it answered: the picker closes and its
    // completion gets nothing.
    virtual void cancelImagePicker(ImagePickerSource source) { (void)source; }
    // Whether the app may use the camera, and the request for access (the completion runs on
    // a later turn of the main queue).
    virtual AuthorizationStatus cameraAuthorizationStatus() = 0;
    virtual void requestCameraAccess(std::function<void(bool granted)> completion) = 0;
    // A share sheet was shown with these items (addresses and texts, as text). The sheet is
    // the kit's own; a backend that records it (headless) keeps the items for checks.
    virtual void shareSheetDidAppear(const std::vector<std::string>& items) { (void)items; }
    // The app asked for a store review in a window scene. There is no store here: a backend
    // that records it (headless) counts it.
    virtual void storeReviewRequested() { }
    // Shows a menu pointing at `source` (a view in a window). The backend reports the
    // person's choice with Menu::choose and a closing without choice with Menu::dismiss.
    // Headless nothing is shown: the automation chooses through the kit's open menu.
    virtual void presentMenu(Menu& menu, View& source) { (void)menu, (void)source; }
    // The kit closed the menu (a choice, or another menu opened); a shown one goes away.
    virtual void dismissMenu(Menu& menu) { (void)menu; }
    // Brings the app's windows to the front, as running an intent that opens the app does.
    virtual void bringToForeground() { }
    // Device pixels per point on the screen the app shows on, for pictures loaded at the
    // size they will be drawn (theme icons).
    virtual double deviceScale() const { return 1; }
    // Runs the main loop until quit(); returns the exit status.
    virtual int run(Application& application, const LaunchArguments& arguments) = 0;
    virtual void quit(int status) = 0;
};

}
