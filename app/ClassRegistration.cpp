#include "app/ClassRegistration.h"

#include "app/AppDelegate.h"
#include "app/NavigationController.h"
#include "app/SceneDelegate.h"
#include "kit/ui/ClassRegistry.h"
#include "screens/main/ViewController.h"
#include "screens/result/ResultWebView.h"
#include "ui/CustomViewsRegistration.h"

namespace vexo {

void registerClasses()
{
    auto& registry = kit::ClassRegistry::shared();
    registry.registerClass<AppDelegate>("AppDelegate");
    registry.registerClass<SceneDelegate>("SceneDelegate");
    registry.registerClass<NavigationController>("NavigationController");
    registry.registerClass<ViewController>("ViewController");
    registry.registerClass<ResultWebView>("ResultWebView");
    registerCustomViews();
}

}
