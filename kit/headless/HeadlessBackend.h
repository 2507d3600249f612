#pragma once

#include "kit/ui/Backend.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kit {

// The backend for tests and scripted runs: nothing is shown, windows live only as kit view
// trees, and system services answer from a script the test sets up.
class HeadlessBackend final : public Backend {
public:
    HeadlessBackend();
    const char* name() const override { return "headless"; }

    void windowSceneDidConnect(WindowScene& scene, const std::shared_ptr<Window>& window) override;
    bool canOpenURL(const URL& url) override;
    void openURL(const URL& url, std::function<void(bool)> completion) override;
    void impactOccurred(int style) override;
    int run(Application& application, const LaunchArguments& arguments) override;
    void quit(int status) override;

    // Schemes that some program handles (http, https and mailto, plus the app's own).
    void setHandledSchemes(std::set<std::string> schemes) { m_handledSchemes = std::move(schemes); }
    const std::vector<std::string>& openedURLs() const { return m_openedURLs; }
    const std::vector<std::shared_ptr<Window>>& windows() const { return m_windows; }

    // Runs a script instead of waiting for input when the process was started with one.
    using ScriptHandler = std::function<int(Application&, const std::string& path)>;
    static void setScriptHandler(ScriptHandler handler);

private:
    std::set<std::string> m_handledSchemes;
    std::vector<std::string> m_openedURLs;
    std::vector<std::shared_ptr<Window>> m_windows;
    int m_exitStatus { 0 };
};

}
