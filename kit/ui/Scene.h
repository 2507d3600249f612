/*
 * Declares the scene model. A SceneSession carries a persistent identifier, a role and an optional
 * configuration, and points weakly back at its Scene. A Scene owns its session and its delegate
 * and reports activation changes to the delegate. WindowScene adds a weak list of windows. The
 * plain structs carry what a connection, a URL open or a shortcut brings to the delegate. A
 * concrete WindowSceneDelegate must supply windowProperty, the slot where the scene's window is
 * kept.
 */
#pragma once

#include "kit/foundation/URL.h"
#include "kit/ui/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class Scene;
class Window;
class WindowScene;

// The name, role and classes of a scene, as the app's scene manifest describes them.
struct SceneConfiguration {
    std::string name;
    std::string role;
    std::string delegateClassName;
    std::string storyboardName;
};

// This is the role string for ordinary application window sessions; SceneSession takes its role as
// a plain string.
inline constexpr const char* windowApplicationSceneRole = "UIWindowSceneSessionRoleApplication";

class SceneSession : public Object {
public:
    SceneSession(std::string persistentIdentifier, std::string role);
    const std::string& persistentIdentifier() const { return m_persistentIdentifier; }
    const std::string& role() const { return m_role; }
    const std::optional<SceneConfiguration>& configuration() const { return m_configuration; }
    void setConfiguration(SceneConfiguration configuration) { m_configuration = std::move(configuration); }
    std::shared_ptr<Scene> scene() const { return m_scene.lock(); }
    void setScene(const std::shared_ptr<Scene>& scene) { m_scene = scene; }

private:
    std::string m_persistentIdentifier;
    std::string m_role;
    std::optional<SceneConfiguration> m_configuration;
    // This is weak because Scene holds its session strongly, and a strong link back would form a
    // cycle; scene() returns null once the scene is gone.
    std::weak_ptr<Scene> m_scene;
};

struct OpenURLContext {
    URL url;
    std::optional<std::string> sourceApplication;
};

struct ShortcutItem {
    std::string type;
    std::string localizedTitle;
};

struct ConnectionOptions {
    std::vector<OpenURLContext> urlContexts;
    // The options hold both the URLs and a shortcut item, and the item is empty when the
    // connection carries no shortcut.
    std::optional<ShortcutItem> shortcutItem;
};

// What a scene tells its delegate. Every callback does nothing unless overridden.
class SceneDelegateBase : public Object {
public:
    // The session passed here is the scene's own; a delegate may read its configuration to set
    // itself up.
    virtual void sceneWillConnectToSession(Scene& scene, SceneSession& session, const ConnectionOptions& options);
    virtual void sceneDidDisconnect(Scene& scene);
    virtual void sceneDidBecomeActive(Scene& scene);
    virtual void sceneWillResignActive(Scene& scene);
    virtual void sceneWillEnterForeground(Scene& scene);
    virtual void sceneDidEnterBackground(Scene& scene);
    virtual void sceneOpenURLContexts(Scene& scene, const std::vector<OpenURLContext>& contexts);
};

// A window scene's delegate also owns the scene's window: the kit stores the window it
// makes for the scene through windowProperty().
class WindowSceneDelegate : public SceneDelegateBase {
public:
    virtual void windowScenePerformActionForShortcutItem(WindowScene& windowScene, const ShortcutItem& item, std::function<void(bool)> completionHandler);
    // Because this is pure virtual, every concrete delegate must return the address of a
    // shared_ptr member it owns. The pointer has to stay valid for as long as the delegate lives.
    virtual std::shared_ptr<Window>* windowProperty() = 0;
};

class Scene : public Object {
public:
    // Unattached is -1 and is the starting state; the three attached states are numbered 0 to 2.
    enum class ActivationState { Unattached = -1, ForegroundActive = 0, ForegroundInactive = 1, Background = 2 };

    explicit Scene(std::shared_ptr<SceneSession> session);
    ActivationState activationState() const { return m_activationState; }
    // Moves the scene between states and tells the delegate, as the system does.
    void setActivationState(ActivationState state);
    const std::shared_ptr<SceneDelegateBase>& delegate() const { return m_delegate; }
    void setDelegate(std::shared_ptr<SceneDelegateBase> delegate) { m_delegate = std::move(delegate); }
    const std::shared_ptr<SceneSession>& session() const { return m_session; }

private:
    // Starting Unattached means the first move into either foreground state sends
    // sceneWillEnterForeground.
    ActivationState m_activationState { ActivationState::Unattached };
    // The scene owns its delegate; setDelegate replaces it without sending any callback.
    std::shared_ptr<SceneDelegateBase> m_delegate;
    std::shared_ptr<SceneSession> m_session;
};

class WindowScene : public Scene {
public:
    using Scene::Scene;
    std::vector<std::shared_ptr<Window>> windows() const;
    void addWindow(const std::shared_ptr<Window>& window);

private:
    // These are weak so that a scene does not keep closed windows alive; windows() returns only
    // the ones still alive.
    std::vector<std::weak_ptr<Window>> m_windows;
};

}
