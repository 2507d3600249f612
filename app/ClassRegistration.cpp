/*
 * Registers each of the app's classes under a name in the shared class registry, then lets the
 * banner view, the custom views and the intents add their own entries. The names are plain
 * strings, so a lookup succeeds only with exactly the string given here.
 */
#include "app/ClassRegistration.h"

#include "app/AppDelegate.h"
#include "app/NavigationController.h"
#include "app/SceneDelegate.h"
#include "intents/Intents.h"
#include "kit/ads/BannerView.h"
#include "kit/ui/ClassRegistry.h"
#include "screens/history/SearchHistoryViewController.h"
#include "screens/main/ViewController.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "screens/result/ResultWebView.h"
#include "screens/results/ResultsViewController.h"
#include "screens/settings/SettingsPopupViewController.h"
#include "ui/CustomViewsRegistration.h"

namespace vexo {

void registerClasses()
{
    auto& registry = kit::ClassRegistry::shared();
    registry.registerClass<AppDelegate>("AppDelegate");
    registry.registerClass<SceneDelegate>("SceneDelegate");
    // "NavigationController" is also the identifier SceneDelegate instantiates from the Main
    // storyboard when it rebuilds a window's root.
    registry.registerClass<NavigationController>("NavigationController");
    registry.registerClass<ViewController>("ViewController");
    registry.registerClass<ResultWebView>("ResultWebView");
    registry.registerClass<SettingsPopupViewController>("SettingsPopupViewController");
    registry.registerClass<SearchHistoryViewController>("SearchHistoryViewController");
    registry.registerClass<ImagePreviewViewController>("ImagePreviewViewController");
    registry.registerClass<ResultsViewController>("ResultsViewController");
    kit::BannerView::registerClass();
    registerCustomViews();
    // registerIntents is also called by the command-line intent check, so it can run more than
    // once in a process.
    registerIntents();
}

}
