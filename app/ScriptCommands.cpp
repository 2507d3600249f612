#include "app/ScriptCommands.h"

#include "kit/headless/ScriptRunner.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "ui/Toast.h"
#include "ui/ToastManager.h"

namespace vexo {

void registerAppScriptCommands(kit::ScriptRunner& runner)
{
    runner.registerCommand("toast", [](kit::ScriptRunner& runner, const std::string& arguments) {
        auto window = runner.automation().window();
        auto top = window ? window->topViewController() : nullptr;
        if (!top)
            return kit::ScriptRunner::Result::failure("no screen to show a toast on");
        if (arguments.empty())
            return kit::ScriptRunner::Result::failure("toast needs a message");
        const auto& settings = ToastManager::shared();
        presentToast(*top->view(), arguments, settings.duration, settings.position, std::nullopt, nullptr, settings.style, {});
        return kit::ScriptRunner::Result::success();
    });
}

}
