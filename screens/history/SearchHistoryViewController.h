#pragma once

#include "kit/ui/TableView.h"
#include "kit/ui/ViewController.h"
#include "screens/history/HistoryPictureLoader.h"
#include "screens/history/UpdateSearchHistory.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {
class BarButtonItem;
class DateFormatter;
class Image;
class Label;
class StoryboardSegue;
class TableViewCell;
class View;
}

namespace vexo {

class CustomCellForSearchHistory;
class SearchStart;

// The history screen: the pictures of the search-history folder, newest first, each row with
// its picture and the date it was saved. A row tap searches the picture again (uploaded anew,
// then the preview or the results); a swipe deletes one entry; the bar button erases all of
// them after a confirmation; a notice takes the list's place when it is empty.
class SearchHistoryViewController : public kit::ViewController
    , public kit::TableViewDataSource
    , public kit::TableViewEditingDataSource
    , public kit::TableViewDelegate
    , public UpdateSearchHistory {
public:
    // The cache of row pictures: a few screens' worth of rows at their shown size.
    static constexpr size_t pictureCacheBytes = 16u << 20;

    SearchHistoryViewController();
    ~SearchHistoryViewController() override;
    const char* typeName() const override { return "SearchHistoryViewController"; }

    // Outlets "buttonEmptyHistory", "tableViewHistory", "noticeLabel", "collectionView";
    // action "emptyHistory:".
    bool connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object) override;
    Action actionForSelector(std::string_view selector) override;

    std::shared_ptr<kit::BarButtonItem> buttonEmptyHistory;
    std::shared_ptr<kit::TableView> tableViewHistory;
    std::shared_ptr<kit::Label> noticeLabel;
    // Kept for the storyboard's sake; the screen does nothing with it.
    std::shared_ptr<kit::View> collectionView;
    // The entries' file names in display order.
    std::vector<std::string> images;

    void viewDidLoad() override;

    void updateSearchHistory() override;
    void loadSearchHistory();
    void updateHistoryControls();

    int tableViewNumberOfRowsInSection(kit::TableView& tableView, int section) override;
    std::shared_ptr<kit::TableViewCell> tableViewCellForRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath) override;
    void tableViewCommitEditingStyle(kit::TableView& tableView, kit::TableViewCellEditingStyle editingStyle, kit::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath) override;

    void searchWithHistoryImage(kit::IndexPath indexPath, std::shared_ptr<SearchStart> search);
    void finishHistorySearch(bool success);
    void proceedToSearch();
    void prepareForSegue(kit::StoryboardSegue& segue, const std::shared_ptr<kit::Object>& sender) override;

    void emptyHistory(const std::shared_ptr<kit::Object>& sender);
    void showClearHistoryAlert();
    void clearSearchHistory();

    const HistoryPictureLoader& pictureLoader() const { return *m_pictureLoader; }

private:
    std::shared_ptr<SearchHistoryViewController> self() { return sharedAs<SearchHistoryViewController>(); }
    void addBackButton();
    void showPicture(const std::shared_ptr<CustomCellForSearchHistory>& cell, const std::string& name);

    std::shared_ptr<HistoryPictureLoader> m_pictureLoader;
    // The load each cell waits for, so a reused cell drops the load of the row it showed before.
    std::map<const kit::TableViewCell*, HistoryPictureLoader::Ticket> m_pictureLoads;
};

// The history folder as the screen reads it.

// The entry's picture: the file read whole and decoded; none when there is no regular file by
// that name, it is larger than HistoryPictureLoader::maximumFileBytes, or it is not a picture.
std::shared_ptr<kit::Image> loadHistoryImage(const std::string& name);
// The entry's save time as "MMM d, yyyy h:mm a" in the user's time zone and locale: every
// ".jpg" taken out of the name, the rest read as a number in the C locale's syntax. None when
// that is not wholly a number, or not a finite time the calendar can show.
std::optional<std::string> historyTimestamp(const std::string& name);
// Deletes the entry's file, then runs the completion at once whatever happened. Only a plain
// name is acted on, and only a file or a link (never a folder's contents).
void removeHistoryEntry(const std::string& name, const std::function<void()>& completion);
// The formatter historyTimestamp uses: one, kept for the process, following the current time
// zone and locale each time the list is loaded. Main thread only.
kit::DateFormatter& historyDateFormatter();
void refreshHistoryDateFormatter();

}
