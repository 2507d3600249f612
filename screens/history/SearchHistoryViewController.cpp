/*
 * Lists the saved search pictures of the history folder, sorted by name in descending order, and
 * starts a new search with one when its row is tapped. Rows take their dates from the file names
 * through one shared formatter and their pictures from a HistoryPictureLoader, with one ticket per
 * cell so a reused cell drops the load it began for an earlier row. A tap takes the single search
 * slot, shows a progress alert, reads the whole file and uploads it; once the alert is hidden it
 * segues onward or shows a failure toast, then frees the slot.
 */
#include "screens/history/SearchHistoryViewController.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/DateFormatter.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/FileManager.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/StoryboardSegue.h"
#include "kit/ui/SystemSymbols.h"
#include "kit/ui/TableViewCell.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "screens/results/ResultsViewController.h"
#include "services/Image.h"
#include "services/ImageProcessor.h"
#include "services/Misc.h"
#include "services/SearchHistory.h"
#include "ui/CustomCellForSearchHistory.h"
#include "ui/Extensions.h"
#include "ui/SearchStart.h"
#include "ui/Toast.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace vexo {

namespace {

constexpr const char* searchFailureMessage = "There was an error processing this image. Please try again later.";
constexpr const char* historyDateFormat = "MMM d, yyyy h:mm a";
// Row pictures are decoded at twice their size in points, sharp on a high-density screen.
constexpr double picturePixelsPerPoint = 2;

// The number a text spells in the C locale's syntax, the whole text and nothing else, with no
// white space in front.
std::optional<double> parseCNumber(const std::string& text)
{
    // strtod would skip leading white space by itself, so it is refused here to keep the whole
    // text as the number.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    // Made once and reused; parsing in the C locale keeps "." as the decimal point whatever the
    // user's locale is.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (!cLocale)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = ::strtod_l(text.c_str(), &end, cLocale);
    // Anything left after the number rejects the text: for "12.5x" end stops at the "x".
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

}

// MARK: The history folder

std::shared_ptr<kit::Image> loadHistoryImage(const std::string& name)
{
    // Only entry names are read, and the file is decoded at full size, unlike the scaled row
    // pictures; a file over the loader's size limit gives no picture.
    if (!SearchHistory::isEntryName(name))
        return nullptr;
    auto bytes = kit::FileManager::defaultManager().contentsAtPath(SearchHistory::folderPath() + name, HistoryPictureLoader::maximumFileBytes);
    return bytes ? kit::Image::fromData(std::move(*bytes)) : nullptr;
}

kit::DateFormatter& historyDateFormatter()
{
    // Main thread only: the formatter is one static shared by every row, with its pattern set on
    // the first call.
    ASSERT(kit::isMainThread());
    static kit::DateFormatter formatter;
    static bool configured = false;
    if (!configured) {
        formatter.setDateFormat(historyDateFormat);
        configured = true;
    }
    return formatter;
}

void refreshHistoryDateFormatter()
{
    auto& formatter = historyDateFormatter();
    // The setters rebuild the ICU formatter, so only a real change pays for it.
    if (auto zone = kit::DateFormatter::currentTimeZoneIdentifier(); zone != formatter.timeZoneIdentifier())
        formatter.setTimeZoneIdentifier(std::move(zone));
    if (auto locale = kit::DateFormatter::currentLocaleIdentifier(); locale != formatter.localeIdentifier())
        formatter.setLocaleIdentifier(std::move(locale));
}

std::optional<std::string> historyTimestamp(const std::string& name)
{
    std::string number = name;
    // Every ".jpg" found scanning forward is cut, not only a trailing one, so "12.5.jpg" leaves
    // "12.5", read as 12.5 seconds.
    for (auto at = number.find(".jpg"); at != std::string::npos; at = number.find(".jpg", at))
        number.erase(at, 4);
    const auto seconds = parseCNumber(number);
    // strtod also accepts words such as "inf" and "nan", so non-finite values are turned away here
    // and the row shows no date.
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    return historyDateFormatter().stringFromDate(kit::Date { *seconds });
}

void removeHistoryEntry(const std::string& name, const std::function<void()>& completion)
{
    // Names that are not entries are never touched; the completion runs in every case, whether or
    // not a file was removed.
    if (SearchHistory::isEntryName(name)) {
        const std::string path = SearchHistory::folderPath() + name;
        struct stat status { };
        // A file or a link goes (the link, not what it points to); a folder stays whole.
        if (::lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
            ::unlink(path.c_str());
    }
    if (completion)
        completion();
}

// MARK: The screen

SearchHistoryViewController::SearchHistoryViewController()
    : m_pictureLoader(std::make_shared<HistoryPictureLoader>(pictureCacheBytes))
{
}

// A cancelled ticket makes any picture that arrives later skip its completion.
SearchHistoryViewController::~SearchHistoryViewController()
{
    for (auto& [cell, ticket] : m_pictureLoads)
        ticket.cancel();
}

// Each known outlet name fills its member; any other name is handed to the base class.
bool SearchHistoryViewController::connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object)
{
    if (name == "buttonEmptyHistory")
        return kit::assignOutlet(buttonEmptyHistory, object);
    if (name == "tableViewHistory")
        return kit::assignOutlet(tableViewHistory, object);
    if (name == "noticeLabel")
        return kit::assignOutlet(noticeLabel, object);
    if (name == "collectionView")
        return kit::assignOutlet(collectionView, object);
    return kit::ViewController::connectOutlet(name, object);
}

kit::Object::Action SearchHistoryViewController::actionForSelector(std::string_view selector)
{
    if (selector != "emptyHistory:")
        return kit::ViewController::actionForSelector(selector);
    // The action holds the screen weakly, so the button keeps no screen alive and does nothing
    // once it is gone.
    return [weakSelf = weakAs<SearchHistoryViewController>()](const std::shared_ptr<kit::Object>& sender) {
        if (auto self = weakSelf.lock())
            self->emptyHistory(sender);
    };
}

void SearchHistoryViewController::viewDidLoad()
{
    kit::ViewController::viewDidLoad();
    // The list is loaded before the controls are updated, since their state depends on whether it
    // has entries.
    loadSearchHistory();
    updateHistoryControls();
    addBackButton();
}

void SearchHistoryViewController::addBackButton()
{
    // The screen is pushed onto the main screen's navigation; this is the way back to it.
    auto navigation = navigationController();
    // Nothing is added without a navigation stack, when this screen is its root (there is nothing
    // to pop to) or when a left item is already set, so repeated calls add at most one button.
    if (!navigation || navigation->viewControllers().empty() || navigation->viewControllers().front().get() == this || !navigationItem().leftBarButtonItems.empty())
        return;
    auto back = std::make_shared<kit::BarButtonItem>(kit::SystemSymbols::image("chevron.left"), [weakSelf = weakAs<SearchHistoryViewController>()](const std::shared_ptr<kit::Object>&) {
        auto self = weakSelf.lock();
        if (auto navigation = self ? self->navigationController() : nullptr)
            navigation->popViewControllerAnimated(true);
    });
    back->accessibilityIdentifier = "history.back";
    back->accessibilityLabel = "Back";
    navigationItem().leftBarButtonItems = { back };
    // Tells the navigation controller the item changed, so its bar shows the new button.
    navigation->navigationItemDidChange(*this);
}

void SearchHistoryViewController::loadSearchHistory()
{
    // Zone and locale are checked on each reload, so reopening the list shows dates in the current
    // settings.
    refreshHistoryDateFormatter();
    images.clear();
    // When the folder cannot be listed the list stays empty.
    if (auto names = kit::FileManager::defaultManager().contentsOfDirectory(SearchHistory::folderPath()))
        images = std::move(*names);
    // A save's temporary file is not an entry, even when a crash left it behind.
    std::erase_if(images, [](const std::string& name) { return SearchHistory::isTemporaryName(name); });
    // Newest first: the names compared as text (UTF-8 bytes compare in code-point order), so
    // "9.5.jpg" comes before "10.5.jpg".
    std::sort(images.begin(), images.end(), std::greater<>());
}

void SearchHistoryViewController::updateHistoryControls()
{
    const bool hasEntries = !images.empty();
    // Outlets may not be connected yet; each is updated only when present.
    if (buttonEmptyHistory)
        buttonEmptyHistory->setEnabled(hasEntries);
    if (noticeLabel)
        noticeLabel->setHidden(hasEntries);
}

void SearchHistoryViewController::updateSearchHistory()
{
    loadSearchHistory();
    updateHistoryControls();
    if (tableViewHistory)
        tableViewHistory->reloadData();
}

int SearchHistoryViewController::tableViewNumberOfRowsInSection(kit::TableView&, int)
{
    return static_cast<int>(images.size());
}

std::shared_ptr<kit::TableViewCell> SearchHistoryViewController::tableViewCellForRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<CustomCellForSearchHistory>(tableView.dequeueReusableCellWithIdentifier("cell", indexPath));
    // A cell of another type still answers the table, with nothing in it.
    if (!cell)
        return std::make_shared<kit::TableViewCell>();
    cell->setPreservesSuperviewLayoutMargins(false);
    cell->setSeparatorInset({});
    cell->setLayoutMargins({ 0, 0, 0, 0 });
    cell->setSelectionStyle(kit::TableViewCell::SelectionStyle::None);
    const auto row = static_cast<size_t>(indexPath.row);
    // A row past the list gets the styled cell with its picture and date left as they were.
    if (row >= images.size())
        return cell;
    const auto& name = images[row];
    showPicture(cell, name);
    // A name without a date shows none, rather than the date of the row this cell showed before.
    if (auto label = cell->timestamp.lock())
        label->setText(historyTimestamp(name));
    return cell;
}

void SearchHistoryViewController::showPicture(const std::shared_ptr<CustomCellForSearchHistory>& cell, const std::string& name)
{
    // Cells are reused, so a load this cell started for another row is cancelled before a new one
    // begins.
    if (auto earlier = m_pictureLoads.find(cell.get()); earlier != m_pictureLoads.end()) {
        earlier->second.cancel();
        m_pictureLoads.erase(earlier);
    }
    auto imageView = cell->imageInHistory.lock();
    if (!imageView)
        return;
    const std::string folder = SearchHistory::folderPath();
    const auto key = HistoryPictureLoader::keyForEntry(folder, name);
    // Not an entry name, or not a regular file: the row shows no picture.
    if (!key) {
        imageView->setImage(nullptr);
        return;
    }
    const kit::Size viewSize = imageView->bounds().size;
    // Example: an image view of 60 × 40 points asks for 120 × 80 pixels; the size is part of the
    // cache lookup, so a resized view decodes again.
    const kit::Size pixels { std::ceil(viewSize.width * picturePixelsPerPoint), std::ceil(viewSize.height * picturePixelsPerPoint) };
    // A hit may be null for a file known not to be a picture, and then the view is cleared.
    if (auto cached = m_pictureLoader->cachedPicture(*key, pixels)) {
        imageView->setImage(*cached);
        return;
    }
    // Cleared first so the reused cell does not show the previous row's picture while this one
    // loads.
    imageView->setImage(nullptr);
    auto weakCell = std::weak_ptr<CustomCellForSearchHistory>(cell);
    m_pictureLoads[cell.get()] = m_pictureLoader->load(folder + name, *key, pixels, [weakSelf = weakAs<SearchHistoryViewController>(), weakCell, name](std::shared_ptr<kit::Image> picture) {
        auto self = weakSelf.lock();
        auto cell = weakCell.lock();
        if (!self || !cell)
            return;
        // Earlier loads of this cell were cancelled and never reach here, so the ticket kept for
        // the cell is this load's.
        self->m_pictureLoads.erase(cell.get());
        // The cell may show another row by now; the picture is only for the entry it was read for.
        const auto indexPath = self->tableViewHistory ? self->tableViewHistory->indexPathForCell(*cell) : std::nullopt;
        if (!indexPath || static_cast<size_t>(indexPath->row) >= self->images.size() || self->images[static_cast<size_t>(indexPath->row)] != name)
            return;
        if (auto imageView = cell->imageInHistory.lock())
            imageView->setImage(std::move(picture));
    });
}

void SearchHistoryViewController::tableViewCommitEditingStyle(kit::TableView& tableView, kit::TableViewCellEditingStyle editingStyle, kit::IndexPath indexPath)
{
    if (editingStyle != kit::TableViewCellEditingStyle::Delete)
        return;
    const auto row = static_cast<size_t>(indexPath.row);
    // Negative or stale rows are ignored.
    if (indexPath.row < 0 || row >= images.size())
        return;
    // The capture by reference holds because removeHistoryEntry calls the completion before it
    // returns. The row leaves images before deleteRowsAtIndexPaths, so the count the table asks
    // for afterwards already matches.
    removeHistoryEntry(images[row], [&] {
        images.erase(images.begin() + static_cast<std::ptrdiff_t>(row));
        tableView.deleteRowsAtIndexPaths({ indexPath }, kit::TableViewRowAnimation::Fade);
        updateHistoryControls();
    });
}

void SearchHistoryViewController::tableViewDidSelectRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath)
{
    // One search starts at a time: a second tap (a double click on a row) starts nothing.
    auto search = SearchStart::begin();
    if (!search)
        return;
    if (auto cell = tableView.cellForRowAtIndexPath(indexPath))
        flashSelection(cell);
    // The search slot travels with the work and is freed only at its end, on every path.
    showProgressAlert(self(), "Processing...", [weakSelf = weakAs<SearchHistoryViewController>(), indexPath, search = std::move(search)] {
        if (auto self = weakSelf.lock())
            self->searchWithHistoryImage(indexPath, search);
    });
}

void SearchHistoryViewController::searchWithHistoryImage(kit::IndexPath indexPath, std::shared_ptr<SearchStart> search)
{
    const auto row = static_cast<size_t>(indexPath.row);
    // The row is checked again, since the list can change between the tap and this call.
    const std::optional<std::string> name = indexPath.row >= 0 && row < images.size() ? std::optional(images[row]) : std::nullopt;
    auto picture = name ? loadHistoryImage(*name) : nullptr;
    auto weakSelf = weakAs<SearchHistoryViewController>();
    if (!picture) {
        // The slot is freed only after the alert is gone and the toast shown.
        hideProgressAlert([weakSelf, search] {
            if (auto self = weakSelf.lock()) {
                presentMessageToast(*self->view(), searchFailureMessage);
            }
            search->end();
        });
        return;
    }
    // The outcome arrives on the URL session's delivery queue; the record takes the entry's
    // name there (it guards itself), and the hide moves the rest to the main thread.
    ImageProcessor::uploadImage("image", picture, [weakSelf, name = *name, search = std::move(search)](bool success) {
        // The name is recorded whether or not the upload succeeded.
        vexo::Image::shared().setSavedFileName(name);
        hideProgressAlert([weakSelf, success, search] {
            if (auto self = weakSelf.lock())
                self->finishHistorySearch(success);
            // After the segue that finishHistorySearch queues.
            kit::DispatchQueue::main().async([search] { search->end(); });
        });
    });
}

void SearchHistoryViewController::finishHistorySearch(bool success)
{
    ASSERT(kit::isMainThread());
    // Success segues on a later main-queue turn; failure shows the toast and resets the shared
    // image.
    if (success) {
        kit::DispatchQueue::main().async([weakSelf = weakAs<SearchHistoryViewController>()] {
            if (auto self = weakSelf.lock())
                self->proceedToSearch();
        });
        return;
    }
    presentMessageToast(*view(), searchFailureMessage);
    vexo::Image::shared().reset();
}

void SearchHistoryViewController::proceedToSearch()
{
    const bool shouldShowPreview = kit::UserDefaults::standard().boolForKey("should_show_preview");
    // The "should_show_preview" setting picks between the preview screen and going straight to
    // results.
    performSegue(shouldShowPreview ? "goToImagePreviewViewController" : "goToResults", nullptr);
}

void SearchHistoryViewController::prepareForSegue(kit::StoryboardSegue& segue, const std::shared_ptr<kit::Object>&)
{
    const auto& identifier = segue.identifier();
    const auto& destination = segue.destinationViewController();
    if (identifier == "goToImagePreviewViewController") {
        // Each destination gets this screen as its history delegate, matched by segue identifier;
        // a destination of another type is left alone.
        if (auto preview = std::dynamic_pointer_cast<ImagePreviewViewController>(destination))
            preview->delegateForUpdateSearchHistory = self();
    } else if (identifier == "goToResults") {
        if (auto results = std::dynamic_pointer_cast<ResultsViewController>(destination))
            results->delegateSearchHistory = self();
    }
}

void SearchHistoryViewController::emptyHistory(const std::shared_ptr<kit::Object>&)
{
    // The alert is shown on a later turn of the main queue, not while the button's action is still
    // running.
    kit::DispatchQueue::main().async([weakSelf = weakAs<SearchHistoryViewController>()] {
        if (auto self = weakSelf.lock())
            self->showClearHistoryAlert();
    });
}

void SearchHistoryViewController::showClearHistoryAlert()
{
    // The clearing runs from the closure given to the alert, holding the screen weakly.
    presentViewController(clearHistoryAlert([weakSelf = weakAs<SearchHistoryViewController>()] {
        if (auto self = weakSelf.lock())
            self->clearSearchHistory();
    }), true);
}

void SearchHistoryViewController::clearSearchHistory()
{
    // The files are erased first; then the list, the table and the controls follow, so all of them
    // show an empty history.
    Misc::eraseSearchHistory();
    images.clear();
    if (tableViewHistory)
        tableViewHistory->reloadData();
    updateHistoryControls();
}

}
