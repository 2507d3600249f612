/*
 * Defines two app intents that, when performed, move to the main queue and switch every connected
 * scene to a fresh root controller carrying their quick-action type. switchRootForQuickAction
 * stores the type in each SceneDelegate and then installs a new NavigationController from the Main
 * storyboard. The published shortcuts are read once from the bundle's info dictionary and cached.
 * phraseWithApplicationName fills the app name into their phrases, and registerIntents makes both
 * intent classes known to the shared registry.
 */
#include "intents/Intents.h"

#include "app/SceneDelegate.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/intents/IntentRegistry.h"
#include "kit/ui/Application.h"
#include "kit/ui/Storyboard.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"

namespace vexo {

void switchRootForQuickAction(const std::string& type)
{
    for (const auto& scene : kit::Application::shared().connectedScenes()) {
        // Scenes whose delegate is not a SceneDelegate are skipped untouched.
        auto delegate = std::dynamic_pointer_cast<SceneDelegate>(scene->delegate());
        if (!delegate)
            continue;
        // The type is stored before the root is replaced, so it is already in place when the new
        // controller is installed.
        delegate->quickActionType = type;
        auto storyboard = kit::Storyboard::named("Main", kit::Bundle::main());
        // A missing storyboard gives a null root, and that null is still set on the window.
        auto root = storyboard ? storyboard->instantiateViewController("NavigationController") : nullptr;
        if (delegate->window)
            delegate->window->setRootViewController(root);
    }
}

std::string SearchWithCameraIntent::title() const
{
    static const std::string title = "Search with camera";
    return title;
}

kit::IntentResult SearchWithCameraIntent::perform()
{
    // perform returns at once and the switch happens later on the main queue, which
    // switchRootForQuickAction requires; quickActionType is this class's constant.
    kit::DispatchQueue::main().async([] { switchRootForQuickAction(quickActionType); });
    return kit::IntentResult::result();
}

std::string SearchFromGalleryIntent::title() const
{
    static const std::string title = "Search from gallery";
    return title;
}

kit::IntentResult SearchFromGalleryIntent::perform()
{
    kit::DispatchQueue::main().async([] { switchRootForQuickAction(quickActionType); });
    return kit::IntentResult::result();
}

// The shortcuts live in Info.json, which the desktop entry's keywords are also built from.
static std::vector<AppShortcut> readAppShortcuts()
{
    std::vector<AppShortcut> shortcuts;
    auto entries = kit::Bundle::main().objectForInfoDictionaryKey("VexoAppShortcuts");
    // A missing or non-array key yields an empty list rather than an error.
    if (!entries || !entries->is_array())
        return shortcuts;
    for (const auto& entry : *entries) {
        if (!entry.is_object())
            continue;
        // Missing or non-string values read as an empty string.
        auto text = [&](const char* key) {
            auto found = entry.find(key);
            return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        AppShortcut shortcut { text("IntentName"), {}, text("ShortTitle"), text("SystemImageName") };
        // Entries without an intent name are dropped; non-string phrases are skipped below.
        if (shortcut.intentName.empty())
            continue;
        if (auto phrases = entry.find("Phrases"); phrases != entry.end() && phrases->is_array()) {
            for (const auto& phrase : *phrases) {
                if (phrase.is_string())
                    shortcut.phrases.push_back(phrase.get<std::string>());
            }
        }
        shortcuts.push_back(std::move(shortcut));
    }
    return shortcuts;
}

const std::vector<AppShortcut>& AppShortcuts::appShortcuts()
{
    // Read on the first call only; later calls return the same cached list.
    static const std::vector<AppShortcut> shortcuts = readAppShortcuts();
    return shortcuts;
}

std::string phraseWithApplicationName(const std::string& phrase, const std::string& applicationName)
{
    static const std::string placeholder = "${applicationName}";
    std::string result;
    size_t start = 0;
    // For "Open ${applicationName} now" with "Vexo": found is 5, result becomes "Open Vexo", start
    // moves to 23 (5 plus the 18-character placeholder), and the tail " now" is appended. A phrase
    // without the placeholder comes back unchanged.
    for (size_t found; (found = phrase.find(placeholder, start)) != std::string::npos; start = found + placeholder.size())
        result += phrase.substr(start, found - start) + applicationName;
    return result + phrase.substr(start);
}

void registerIntents()
{
    auto& registry = kit::IntentRegistry::shared();
    registry.registerIntent<SearchWithCameraIntent>("SearchWithCameraIntent");
    registry.registerIntent<SearchFromGalleryIntent>("SearchFromGalleryIntent");
}

}
