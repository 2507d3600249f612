/*
 * Answers the application's launch and scene-session callbacks: launch only sets up crash
 * reporting, and every connecting session gets the same named configuration with its own role.
 */
#include "app/AppDelegate.h"

#include "kit/analytics/CrashReporter.h"

namespace vexo {

bool AppDelegate::applicationDidFinishLaunchingWithOptions(kit::Application&, const kit::LaunchOptions&)
{
    kit::CrashReporter::configure();
    return true;
}

kit::SceneConfiguration AppDelegate::applicationConfigurationForConnectingSceneSession(kit::Application&, kit::SceneSession& session, const kit::ConnectionOptions&)
{
    return { "Default Configuration", session.role(), {}, {} };
}

void AppDelegate::applicationDidDiscardSceneSessions(kit::Application&, const std::vector<std::shared_ptr<kit::SceneSession>>&) { }

}
