/*
 * Turns incoming links and quick actions into hand-over fields and a fresh root. Every path ends
 * in resetRootViewController, which replaces the window's root with a new NavigationController
 * from the Main storyboard.
 */
#include "app/SceneDelegate.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/PercentEncoding.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"

#include <map>

namespace vexo {

void SceneDelegate::sceneWillConnectToSession(kit::Scene&, kit::SceneSession&, const kit::ConnectionOptions& options)
{
    // Only the first URL context is read. When a link and a quick action arrive together, the root
    // is rebuilt twice, the second time with both fields set.
    if (!options.urlContexts.empty())
        handleIncomingURL(options.urlContexts.front());
    if (options.shortcutItem) {
        quickActionType = options.shortcutItem->type;
        resetRootViewController();
    }
}

void SceneDelegate::sceneOpenURLContexts(kit::Scene&, const std::vector<kit::OpenURLContext>& contexts)
{
    if (contexts.empty())
        return;
    handleIncomingURL(contexts.front());
}

void SceneDelegate::windowScenePerformActionForShortcutItem(kit::WindowScene&, const kit::ShortcutItem& item, std::function<void(bool)> completionHandler)
{
    // The type is stored before the rebuild so that the new main screen finds it. The completion
    // always reports success.
    quickActionType = item.type;
    resetRootViewController();
    if (completionHandler)
        completionHandler(true);
}

void SceneDelegate::sceneDidDisconnect(kit::Scene&) { }
void SceneDelegate::sceneDidBecomeActive(kit::Scene&) { }
void SceneDelegate::sceneWillResignActive(kit::Scene&) { }
void SceneDelegate::sceneWillEnterForeground(kit::Scene&) { }
void SceneDelegate::sceneDidEnterBackground(kit::Scene&) { }

void SceneDelegate::handleIncomingURL(const kit::OpenURLContext& context)
{
    const auto& url = context.url;
    // A link of any other scheme changes no field but still rebuilds the root.
    if (url.scheme() && url.hasScheme("vexo")) {
        // The last occurrence of a name decides: a value sets it, a bare name removes it.
        std::map<std::string, std::string> query;
        if (auto components = kit::URLComponents::fromURL(url)) {
            for (const auto& item : components->queryItems().value_or(std::vector<kit::URLQueryItem> {})) {
                if (item.value)
                    query[item.name] = *item.value;
                else
                    query.erase(item.name);
            }
        }
        if (const auto it = query.find("image_url"); it != query.end()) {
            // The address arrives escaped once more than the query itself.
            if (auto decoded = kit::percentDecode(it->second))
                imageURLFromExternalApps = *decoded;
        }
    }
    resetRootViewController();
}

void SceneDelegate::resetRootViewController()
{
    auto storyboard = kit::Storyboard::named("Main", kit::Bundle::main());
    // With no Main storyboard the root is set to null; with no window nothing changes.
    auto root = storyboard ? storyboard->instantiateViewController("NavigationController") : nullptr;
    if (window)
        window->setRootViewController(root);
}

}
