#pragma once

#include "kit/ui/TableView.h"
#include "kit/ui/ViewController.h"
#include "screens/main/GetDataFromSettingsDelegate.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {
class Switch;
}

namespace vexo {

// The settings popup, shown as a popover from the main screen's settings button: one table of
// four sections. It writes the preferences itself (the engine shown first, the preview, the
// history), opens the feedback mail and confirms erasing the history; the actions that need
// the main screen go to `delegate` by title, some only once the popup has closed.
class SettingsPopupViewController : public kit::ViewController
    , public kit::TableViewDataSource
    , public kit::TableViewDelegate {
public:
    SettingsPopupViewController();
    const char* typeName() const override { return "SettingsPopupViewController"; }

    // Outlet "tableView"; action "switchChanged:".
    bool connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object) override;
    Action actionForSelector(std::string_view selector) override;

    // Strong, as the popup keeps its delegate; may be absent. The main screen sets it while
    // preparing the segue.
    std::shared_ptr<GetDataFromSettingsDelegate> delegate;
    std::weak_ptr<kit::TableView> tableView;
    // The rows of each section by its title; "Preferences" grows and shrinks with the engine
    // list, which is open exactly when it holds the first engine's title.
    std::map<std::string, std::vector<std::string>> settingsInformation;
    const std::vector<std::string> sections;
    const std::vector<std::string> searchEngineList;

    void viewDidLoad() override;

    int numberOfSectionsInTableView(kit::TableView& tableView) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(kit::TableView& tableView, int section) override;
    int tableViewNumberOfRowsInSection(kit::TableView& tableView, int section) override;
    std::shared_ptr<kit::TableViewCell> tableViewCellForRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath) override;

    void switchChanged(const std::shared_ptr<kit::Object>& sender);
    void collapseEngineList(kit::IndexPath at);
    std::shared_ptr<kit::Switch> makeSwitch(int tag, bool isOn);
    void sendFeedback();
    void confirmEraseSearchHistory();
    void reportSettingsAction(const std::string& title);

    // The position of the engine shown first: the stored "default_engine" when it is one of
    // the engines, else the first.
    size_t storedEngineIndex() const;

private:
    // The title at the row, or none when the section or row is not there.
    std::optional<std::string> titleAt(kit::IndexPath indexPath) const;
    bool isEngineTitle(const std::string& title) const;
    std::shared_ptr<SettingsPopupViewController> self() { return sharedAs<SettingsPopupViewController>(); }
};

}
