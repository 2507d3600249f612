#pragma once

#include "kit/intents/AppIntent.h"

#include <string>
#include <vector>

namespace vexo {

// Hands the main screen a quick-action type in every connected scene, as a home-screen quick
// action does: the type goes into each scene delegate, and each window gets a fresh root.
// Main thread.
void switchRootForQuickAction(const std::string& type);

class SearchWithCameraIntent : public kit::AppIntent {
public:
    static constexpr const char* quickActionType = "take_a_picture";
    std::string title() const override;
    bool openAppWhenRun() const override { return true; }
    kit::IntentResult perform() override;
};

class SearchFromGalleryIntent : public kit::AppIntent {
public:
    static constexpr const char* quickActionType = "select_from_gallery";
    std::string title() const override;
    bool openAppWhenRun() const override { return true; }
    kit::IntentResult perform() override;
};

// One published shortcut: the intent (by its registered name), the phrases that start it,
// a short title and a symbol. "${applicationName}" stands for the app's name.
struct AppShortcut {
    std::string intentName;
    std::vector<std::string> phrases;
    std::string shortTitle;
    std::string systemImageName;
};

struct AppShortcuts {
    static const std::vector<AppShortcut>& appShortcuts();
};

// The phrase with "${applicationName}" replaced by `applicationName`.
std::string phraseWithApplicationName(const std::string& phrase, const std::string& applicationName);

// Makes both intents known to the system's ways in by their type names.
void registerIntents();

}
