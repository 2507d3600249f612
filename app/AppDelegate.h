#pragma once

#include "kit/ui/Application.h"

namespace vexo {

class AppDelegate : public kit::ApplicationDelegate {
public:
    // Configures the crash-report client; nothing else happens at launch.
    bool applicationDidFinishLaunchingWithOptions(kit::Application& application, const kit::LaunchOptions& options) override;
    // "Default Configuration", with the role of the connecting session.
    kit::SceneConfiguration applicationConfigurationForConnectingSceneSession(kit::Application& application, kit::SceneSession& session, const kit::ConnectionOptions& options) override;
    void applicationDidDiscardSceneSessions(kit::Application& application, const std::vector<std::shared_ptr<kit::SceneSession>>& sessions) override;
};

}
