#pragma once

#include "kit/foundation/AppPaths.h"
#include "kit/headless/Automation.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/Window.h"
#include "screens/main/ViewController.h"
#include "services/Image.h"
#include "tests/app/AppEnvironment.h"
#include "ui/Extensions.h"

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexo::test {

// The main screen with each picture source recording that it started. Registered in place of
// the main screen's class; `started` is shared, for screens the app builds itself, and
// `startedHere` is this screen's own.
class RecordingMainScreen : public vexo::ViewController {
public:
    static inline std::vector<std::string> started;
    std::vector<std::string> startedHere;
    void checkCameraPermission() override { record("camera"); }
    void openPhotoPicker() override { record("photos"); }
    void showImageURLAlert(const std::string& message) override { record("address:" + message); }
    void openDocumentPicker() override { record("files"); }
    void pasteFromClipboard() override { record("clipboard"); }

private:
    void record(const std::string& source)
    {
        started.push_back(source);
        startedHere.push_back(source);
    }
};

// The app launched headless on a temporary home, showing the main screen.
struct MainScreenApp {
    MainScreenApp()
    {
        // Nothing of an earlier upload may reach a backend of this test.
        environment.set("VEXO_BACKEND_URL", "http://127.0.0.1:9");
    }
    ~MainScreenApp()
    {
        environment.set("VEXO_BACKEND_URL", "http://127.0.0.1:9");
        vexo::Image::shared().reset();
        app.loop.runFor(10);
        kit::Application::shared().resetForTesting();
    }

    void launch()
    {
        kit::Application::shared().finishLaunching({});
        app.loop.runUntilIdle();
    }

    std::shared_ptr<kit::Window> window() const { return automation.window(); }
    std::shared_ptr<kit::NavigationController> navigation() const
    {
        return std::dynamic_pointer_cast<kit::NavigationController>(window()->rootViewController());
    }
    template<typename Screen = vexo::ViewController>
    std::shared_ptr<Screen> mainScreen() const
    {
        return std::dynamic_pointer_cast<Screen>(navigation()->viewControllers().front());
    }
    // What the main screen's hierarchy presents, if anything.
    std::shared_ptr<kit::ViewController> presented() const { return navigation()->presentedViewController(); }
    // No progress alert (nor any other) is left over the main screen or what it presents.
    bool noAlertLeft() const
    {
        for (auto shown = presented(); shown; shown = shown->presentedViewController()) {
            if (std::dynamic_pointer_cast<kit::AlertController>(shown))
                return false;
        }
        auto alert = vexo::progressAlert();
        return (!alert || !alert->presentingViewController()) && !automation.find(kit::Automation::Query::text("Processing...")) && !automation.find(kit::Automation::Query::text("Fetching..."));
    }
    // Serves the app, with the clock following, until `predicate` holds (uploads and downloads
    // answer on other threads).
    bool waitFor(const std::function<bool()>& predicate) { return app.loop.runAdvancingClockUntil(predicate, 20); }

    // A file in the app's temporary folder, which a successful upload empties.
    std::string makeTemporaryFile(const std::string& name = "left-over.jpg") const
    {
        const auto path = kit::AppPaths::temporaryDirectory() + name;
        std::ofstream(path) << "x";
        return path;
    }

    ScopedEnvironment environment;
    AppEnvironment app;
    kit::Automation automation;
};

}
