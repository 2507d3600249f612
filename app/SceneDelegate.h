#pragma once

#include "kit/ui/Scene.h"
#include "services/HandOverFields.h"

#include <memory>
#include <string>

namespace kit {
class Window;
}

namespace vexo {

// Records what arrives from outside a scene — an image address in a "vexo" link, the type
// of a quick action — in its hand-over fields, and then rebuilds the window's root so the
// main screen starts over and reads them. A newer hand-over of the same kind replaces one;
// the main screen empties a field once it has acted on it.
class SceneDelegate : public kit::WindowSceneDelegate
    , public HandOverFields {
public:
    std::shared_ptr<kit::Window> window;

    void sceneWillConnectToSession(kit::Scene& scene, kit::SceneSession& session, const kit::ConnectionOptions& options) override;
    void sceneOpenURLContexts(kit::Scene& scene, const std::vector<kit::OpenURLContext>& contexts) override;
    void windowScenePerformActionForShortcutItem(kit::WindowScene& windowScene, const kit::ShortcutItem& item, std::function<void(bool)> completionHandler) override;
    void sceneDidDisconnect(kit::Scene& scene) override;
    void sceneDidBecomeActive(kit::Scene& scene) override;
    void sceneWillResignActive(kit::Scene& scene) override;
    void sceneWillEnterForeground(kit::Scene& scene) override;
    void sceneDidEnterBackground(kit::Scene& scene) override;

    void handleIncomingURL(const kit::OpenURLContext& context);
    void resetRootViewController();

    std::shared_ptr<kit::Window>* windowProperty() override { return &window; }
};

}
