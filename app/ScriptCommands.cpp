#include "app/ScriptCommands.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/Date.h"
#include "kit/foundation/FileManager.h"
#include "kit/headless/ScriptRunner.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "screens/main/ViewController.h"
#include "services/SearchHistory.h"
#include "ui/Toast.h"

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
        presentMessageToast(*top->view(), arguments);
        return kit::ScriptRunner::Result::success();
    });

    // The settings popup hands its actions to the main screen by title; this does the same.
    runner.registerCommand("settings-action", [](kit::ScriptRunner& runner, const std::string& arguments) {
        auto window = runner.automation().window();
        auto navigation = window ? std::dynamic_pointer_cast<kit::NavigationController>(window->rootViewController()) : nullptr;
        auto main = navigation && !navigation->viewControllers().empty() ? std::dynamic_pointer_cast<ViewController>(navigation->viewControllers().front()) : nullptr;
        if (!main)
            return kit::ScriptRunner::Result::failure("the main screen is not the window's root");
        if (arguments.empty())
            return kit::ScriptRunner::Result::failure("settings-action needs a title");
        main->getDataFromSettings(arguments);
        return kit::ScriptRunner::Result::success();
    });

    // A history entry as an earlier search would have left it: FILE copied into the history
    // folder under NAME (a plain name), or under a name from the current time.
    runner.registerCommand("history-add", [](kit::ScriptRunner&, const std::string& arguments) {
        const auto space = arguments.find(' ');
        const std::string file = arguments.substr(0, space);
        const std::string given = space == std::string::npos ? std::string() : arguments.substr(space + 1);
        if (file.empty())
            return kit::ScriptRunner::Result::failure("history-add needs a file and may take a name");
        const auto name = given.empty() ? SearchHistory::fileName(kit::Date::now().timeIntervalSince1970) : std::optional(given);
        if (!name || !SearchHistory::isEntryName(*name))
            return kit::ScriptRunner::Result::failure("not a plain file name: " + given);
        auto& files = kit::FileManager::defaultManager();
        const auto data = files.contentsAtPath(file);
        if (!data)
            return kit::ScriptRunner::Result::failure("cannot read " + file);
        const auto folder = SearchHistory::folderPath();
        if (!files.createDirectory(folder, true) || !files.writeAtomically(folder + *name, *data))
            return kit::ScriptRunner::Result::failure("cannot write into the history folder");
        return kit::ScriptRunner::Result::success();
    });

    // What another program does to hand over a picture: it drops the file into the inbox.
    runner.registerCommand("inbox", [](kit::ScriptRunner&, const std::string& arguments) {
        if (arguments.empty())
            return kit::ScriptRunner::Result::failure("inbox needs a file");
        const auto identifier = kit::Bundle::main().stringForInfoDictionaryKey("VexoApplicationGroupIdentifier");
        const auto container = identifier ? kit::AppPaths::containerForApplicationGroup(*identifier) : std::nullopt;
        if (!container)
            return kit::ScriptRunner::Result::failure("there is no app-group container");
        auto& files = kit::FileManager::defaultManager();
        const auto inbox = *container + "tmp";
        const auto data = files.contentsAtPath(arguments);
        if (!data)
            return kit::ScriptRunner::Result::failure("cannot read " + arguments);
        const auto slash = arguments.rfind('/');
        const auto name = slash == std::string::npos ? arguments : arguments.substr(slash + 1);
        if (!files.createDirectory(inbox, true, 0700) || !files.writeAtomically(inbox + "/" + name, *data))
            return kit::ScriptRunner::Result::failure("cannot write into the inbox");
        return kit::ScriptRunner::Result::success();
    });
}

}
