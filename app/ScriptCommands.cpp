/*
 * Adds the app's own commands to the headless script runner, each answering with a success or a
 * failure message. They reach the live screens through the runner's window. The toast goes to the
 * top controller, settings-action goes to the main screen at the bottom of the navigation stack,
 * and the history checks act only while the history screen is on top. history-add and inbox write
 * files instead, into the history folder and into the tmp folder of the app-group container, so a
 * script can prepare what the screens will then read.
 */
#include "app/ScriptCommands.h"

#include "kit/foundation/AppPaths.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/Date.h"
#include "kit/foundation/FileManager.h"
#include "kit/headless/ScriptRunner.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "screens/history/SearchHistoryViewController.h"
#include "screens/main/ViewController.h"
#include "services/SearchHistory.h"
#include "ui/CustomCellForSearchHistory.h"
#include "ui/Toast.h"

#include <charconv>

namespace vexo {

namespace {

// The history screen when it is the one on top of the window's navigation.
std::shared_ptr<SearchHistoryViewController> shownHistory(kit::ScriptRunner& runner)
{
    // Null when there is no window, when the root is not a navigation controller, or when another
    // screen is on top. Each caller turns that into one failure message.
    auto window = runner.automation().window();
    auto navigation = window ? std::dynamic_pointer_cast<kit::NavigationController>(window->rootViewController()) : nullptr;
    return navigation ? std::dynamic_pointer_cast<SearchHistoryViewController>(navigation->topViewController()) : nullptr;
}

std::optional<size_t> parseCount(std::string_view text)
{
    // Accepts only whole unsigned decimal text. "3" gives 3, while "", "+3", "-1", " 3", "3x" and
    // values too large for size_t give nullopt.
    size_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return count;
}

}

void registerAppScriptCommands(kit::ScriptRunner& runner)
{
    // The message is the whole argument text, spaces included, shown on the view of the window's
    // top controller.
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
        // Only the bottom controller of the stack is tried, so the command still works while other
        // screens are pushed above the main one.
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
        // Arguments split at the first space. "shot.png" is copied under a name made from the
        // current time, and "shot.png a b.png" under "a b.png" if isEntryName accepts it. The file
        // path itself therefore cannot hold a space.
        const auto space = arguments.find(' ');
        const std::string file = arguments.substr(0, space);
        const std::string given = space == std::string::npos ? std::string() : arguments.substr(space + 1);
        if (file.empty())
            return kit::ScriptRunner::Result::failure("history-add needs a file and may take a name");
        // When no name can be made from the time, given is empty, and the failure message ends
        // after the colon.
        const auto name = given.empty() ? SearchHistory::fileName(kit::Date::now().timeIntervalSince1970) : std::optional(given);
        if (!name || !SearchHistory::isEntryName(*name))
            return kit::ScriptRunner::Result::failure("not a plain file name: " + given);
        auto& files = kit::FileManager::defaultManager();
        const auto data = files.contentsAtPath(file);
        if (!data)
            return kit::ScriptRunner::Result::failure("cannot read " + file);
        const auto folder = SearchHistory::folderPath();
        // The folder is created before the write; a failure in either step gives the same message.
        if (!files.createDirectory(folder, true) || !files.writeAtomically(folder + *name, *data))
            return kit::ScriptRunner::Result::failure("cannot write into the history folder");
        return kit::ScriptRunner::Result::success();
    });

    // The history rows' pictures are read and drawn on a queue of their own, in real time.
    runner.registerCommand("wait-history-pictures", [](kit::ScriptRunner& runner, const std::string& arguments) {
        // The timeout is read before the screen is looked up, so a bad argument fails even when
        // the history is not shown.
        const auto timeout = kit::ScriptRunner::parseTimeout(arguments);
        if (!timeout)
            return kit::ScriptRunner::Result::failure("expected a timeout in seconds");
        auto history = shownHistory(runner);
        if (!history)
            return kit::ScriptRunner::Result::failure("the history screen is not shown");
        // Waits against the wall clock because the loads run on their own queue. On timeout, the
        // message carries how many loads remain.
        if (kit::ScriptRunner::waitInRealTime([&] { return history->pictureLoader().loadsUnderWay() == 0; }, *timeout))
            return kit::ScriptRunner::Result::success();
        return kit::ScriptRunner::Result::failure(std::to_string(history->pictureLoader().loadsUnderWay()) + " picture(s) still loading");
    });

    runner.registerCommand("expect-history-rows", [](kit::ScriptRunner& runner, const std::string& arguments) {
        const auto space = arguments.find(' ');
        // Example: "5" checks only the row count, and "5 2" also needs exactly 2 visible rows
        // showing a picture. "5 " or "5 x" fails, because a space promises a second number.
        const auto rows = parseCount(std::string_view(arguments).substr(0, space));
        const auto pictures = space == std::string::npos ? std::nullopt : parseCount(std::string_view(arguments).substr(space + 1));
        if (!rows || (space != std::string::npos && !pictures))
            return kit::ScriptRunner::Result::failure("expected a number of rows and maybe a number of pictures");
        auto history = shownHistory(runner);
        if (!history || !history->tableViewHistory)
            return kit::ScriptRunner::Result::failure("the history screen is not shown");
        auto& table = *history->tableViewHistory;
        // Rows are counted through the same data-source method the table uses, for section 0 only.
        const auto listed = static_cast<size_t>(history->tableViewNumberOfRowsInSection(table, 0));
        if (listed != *rows)
            return kit::ScriptRunner::Result::failure("the history lists " + std::to_string(listed) + " row(s)");
        if (!pictures)
            return kit::ScriptRunner::Result::success();
        size_t shown = 0;
        // Only visible rows are checked, so the picture count depends on how many rows fit on
        // screen. A cell counts when its weakly held image view still exists and has an image.
        for (const auto& indexPath : table.indexPathsForVisibleRows()) {
            auto cell = std::dynamic_pointer_cast<CustomCellForSearchHistory>(table.cellForRowAtIndexPath(indexPath));
            auto picture = cell ? cell->imageInHistory.lock() : nullptr;
            shown += picture && picture->image() ? 1 : 0;
        }
        if (shown != *pictures)
            return kit::ScriptRunner::Result::failure(std::to_string(shown) + " visible row(s) show a picture");
        return kit::ScriptRunner::Result::success();
    });

    // What another program does to hand over a picture: it drops the file into the inbox.
    runner.registerCommand("inbox", [](kit::ScriptRunner&, const std::string& arguments) {
        if (arguments.empty())
            return kit::ScriptRunner::Result::failure("inbox needs a file");
        // Without the VexoApplicationGroupIdentifier key, or without a container for it, the
        // command fails before the file is read.
        const auto identifier = kit::Bundle::main().stringForInfoDictionaryKey("VexoApplicationGroupIdentifier");
        const auto container = identifier ? kit::AppPaths::containerForApplicationGroup(*identifier) : std::nullopt;
        if (!container)
            return kit::ScriptRunner::Result::failure("there is no app-group container");
        auto& files = kit::FileManager::defaultManager();
        // The inbox is the tmp folder of the container, created with mode 0700. The file keeps the
        // last path component of its source, so /x/y/pic.jpg arrives as pic.jpg.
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
