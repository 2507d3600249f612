#pragma once

#include "kit/ui/Backend.h"
#include "kit/ui/Object.h"
#include "kit/ui/Scene.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kit {

class Bundle;

class Application;

struct LaunchOptions { };

// What the application tells its delegate.
class ApplicationDelegate : public Object {
public:
    virtual bool applicationDidFinishLaunchingWithOptions(Application& application, const LaunchOptions& options);
    virtual SceneConfiguration applicationConfigurationForConnectingSceneSession(Application& application, SceneSession& session, const ConnectionOptions& options);
    virtual void applicationDidDiscardSceneSessions(Application& application, const std::vector<std::shared_ptr<SceneSession>>& sessions);
};

// The running application: its delegate, its scenes and the backend that shows them.
class Application : public Object {
public:
    static Application& shared();

    std::shared_ptr<ApplicationDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { m_delegate = std::move(delegate); }
    Backend& backend() const { return *m_backend; }
    bool hasBackend() const { return m_backend != nullptr; }
    void setBackend(std::shared_ptr<Backend> backend) { m_backend = std::move(backend); }

    std::vector<std::shared_ptr<Scene>> connectedScenes() const { return m_scenes; }

    // The address of the app's page in the system settings (its privacy and camera access).
    static constexpr const char* openSettingsURLString = "app-settings:";

    bool canOpenURL(const URL& url);
    void openURL(const URL& url, std::function<void(bool)> completion = {});

    // Connects a new window scene as the system does at launch: asks the delegate for the
    // configuration, finds it in the scene manifest, makes the scene delegate, the window
    // and its root from the storyboard, delivers the connection options, shows the window
    // and activates the scene.
    std::shared_ptr<WindowScene> connectScene(const ConnectionOptions& options);
    // What the backend runs once the process is the one that shows the app: makes the
    // delegate from the class ApplicationMain was given, tells it launching finished, and
    // connects the first scene with the links and quick action of the command line.
    void finishLaunching(const LaunchArguments& arguments);
    void setDelegateClassName(std::string name) { m_delegateClassName = std::move(name); }
    // The connection options for a command line: its links and its quick action.
    static ConnectionOptions connectionOptions(const LaunchArguments& arguments);

    // Delivers a link opened while running to a scene (the first one).
    void deliverOpenURL(const URL& url);
    // Delivers a quick action started while running to a scene (the first one).
    void deliverShortcutItem(const ShortcutItem& item, std::function<void(bool)> completion = {});

    // The scene configuration named `name` for `role` in the main bundle's scene manifest, or
    // in `bundle`'s.
    static std::optional<SceneConfiguration> sceneConfigurationFromManifest(const std::string& name, const std::string& role);
    static std::optional<SceneConfiguration> sceneConfigurationFromManifest(const Bundle& bundle, const std::string& name, const std::string& role);

    // Disconnects every scene and forgets delegate and backend (tests).
    void resetForTesting();

private:
    Application() = default;

    std::string m_delegateClassName;
    std::shared_ptr<ApplicationDelegate> m_delegate;
    std::shared_ptr<Backend> m_backend;
    std::vector<std::shared_ptr<Scene>> m_scenes;
};

using BackendFactory = std::function<std::shared_ptr<Backend>(const LaunchArguments&)>;
// Makes a backend available to ApplicationMain under a name ("headless", "gtk").
void registerBackend(std::string name, BackendFactory factory);

// The process entry: picks the backend (GTK unless "--headless" or none is registered),
// makes the application and its delegate from the registered class `delegateClassName`,
// tells it launching finished, connects the first scene with the links ("vexo://...") and
// quick action ("--quick-action TYPE") given on the command line, and runs the main loop.
// Returns the exit status.
int ApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName);

}
