/*
 * The main screen's controller: it builds the rows of picture sources, wires outlets and actions
 * by name, sets up the bar, logo and banner, and queues the outside hand-overs. Every row leads to
 * a picture that goes through startUpload. There a SearchStart token allows one search at a time,
 * and the progress alert covers the upload. uploadPickedImage then either moves on through
 * proceedToSearch or shows a failure toast. Segues hand this screen to the settings, preview and
 * results screens as their delegate, which is how they reach getDataFromSettings and
 * showInterstitialAd, the latter presenting the ad loaded into interstitial after an upload.
 */
#include "screens/main/ViewController.h"

#include "kit/ads/AdSource.h"
#include "kit/ads/BannerView.h"
#include "kit/ads/InterstitialAd.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/graphics/Image.h"
#include "kit/ui/AssetCatalog.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationBar.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/StoryboardSegue.h"
#include "kit/ui/SystemSymbols.h"
#include "screens/history/SearchHistoryViewController.h"
#include "screens/preview/ImagePreviewViewController.h"
#include "screens/results/ResultsViewController.h"
#include "screens/settings/SettingsPopupViewController.h"
#include "services/AdConfiguration.h"
#include "services/ImageProcessor.h"
#include "ui/CustomCellForSearchOptions.h"
#include "ui/Extensions.h"
#include "ui/SearchStart.h"
#include "ui/Toast.h"

namespace vexo {

namespace {

constexpr const char* uploadFailureMessage = "Error processing image. Please try agian.";
// The logo's size is used both for its width and height layout rules and for its starting frame,
// so the bar item starts at its final size.
constexpr double logoWidth = 38;
constexpr double logoHeight = 25;

// The view a sender shows: the sender itself, or the view a bar shows for a bar button item.
std::shared_ptr<kit::View> senderView(const std::shared_ptr<kit::Object>& sender)
{
    if (auto view = std::dynamic_pointer_cast<kit::View>(sender))
        return view;
    // A bar button item has no view of its own; shownView gives the one the bar displays, which
    // the press animation and the share sheet's anchor use.
    if (auto item = std::dynamic_pointer_cast<kit::BarButtonItem>(sender))
        return item->shownView();
    // Any other sender yields null: the press animation then gets no view, and shareAppLink skips
    // its animation and gives the sheet a null source view.
    return nullptr;
}

}

// The three lists are parallel and indexed by row: row 0 pairs "Take a photo" with the "camera"
// symbol, row 4 pairs the clipboard entry with "doc.on.clipboard". Their order must match the
// switch in tableViewDidSelectRowAtIndexPath.
ViewController::ViewController()
    : items { "Take a photo", "Select from gallery", "Get from web", "Import from files", "Paste from clipboard" }
    , itemDescriptions { "Use camera to search what you see.", "Choose a picture from your gallery.", "Fetch an image using a web URL.", "Search an image saved in files.", "Paste the image you have copied." }
    , itemImages { "camera", "photo.on.rectangle", "link", "folder", "doc.on.clipboard" }
{
}

// The storyboard calls this once per outlet name; the result is what assignOutlet reports, and
// unknown names go to the base class.
bool ViewController::connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object)
{
    if (name == "tableViewActions")
        return kit::assignOutlet(tableViewActions, object);
    if (name == "buttonShareApp")
        return kit::assignOutlet(buttonShareApp, object);
    if (name == "bannerView")
        return kit::assignOutlet(bannerView, object);
    return kit::ViewController::connectOutlet(name, object);
}

kit::Object::Action ViewController::actionForSelector(std::string_view selector)
{
    using Method = void (ViewController::*)(const std::shared_ptr<kit::Object>&);
    Method method = nullptr;
    if (selector == "goToSettings:")
        method = &ViewController::goToSettings;
    else if (selector == "goToSearchHistory:")
        method = &ViewController::goToSearchHistory;
    else if (selector == "shareApp:")
        method = &ViewController::shareApp;
    if (!method)
        return kit::ViewController::actionForSelector(selector);
    // The action holds the screen weakly, so a control keeping its action does not keep the screen
    // alive, and a tap after the screen is gone does nothing.
    return [weakSelf = weakAs<ViewController>(), method](const std::shared_ptr<kit::Object>& sender) {
        if (auto self = weakSelf.lock())
            ((*self).*method)(sender);
    };
}

void ViewController::viewDidLoad()
{
    kit::ViewController::viewDidLoad();

    // The hand-overs wait one turn, until the view is in its window, so that a source that
    // presents a picker or an alert is not refused.
    m_waitingHandOvers = { &ViewController::importImageFromAppGroup, &ViewController::handleImageURLFromExternalApps, &ViewController::handleQuickAction };
    // A screen released before the turn runs does no hand-over; otherwise runWaitingHandOvers
    // works through the queue in the order just set.
    kit::DispatchQueue::main().async([weakSelf = weakAs<ViewController>()] {
        if (auto self = weakSelf.lock())
            self->runWaitingHandOvers();
    });

    // One appearance, the default background under a regular blur, serves the standard,
    // scroll-edge and compact states, so the bar looks the same at rest, under scrolled content
    // and in compact height.
    kit::NavigationBarAppearance appearance;
    appearance.configureWithDefaultBackground();
    appearance.backgroundEffect = kit::BlurEffect::effectWithStyle(kit::BlurEffect::Style::Regular);
    if (auto navigation = navigationController()) {
        auto bar = navigation->navigationBar();
        bar->setStandardAppearance(appearance);
        if (bar) {
            bar->setScrollEdgeAppearance(appearance);
            bar->setCompactAppearance(appearance);
        }
    }

    auto logo = std::make_shared<kit::ImageView>(kit::AssetCatalog::forBundle(kit::Bundle::main()).imageNamed("Main Logo"));
    logo->setContentMode(kit::ContentMode::ScaleAspectFit);
    logo->setClipsToBounds(true);
    logo->addLayoutRule(kit::View::Anchor::Width, logoWidth);
    logo->addLayoutRule(kit::View::Anchor::Height, logoHeight);
    logo->setFrame({ 0, 0, logoWidth, logoHeight });
    logo->setAccessibilityIdentifier("main.logo");
    logo->setAccessibilityLabel("Vexo");
    // The logo becomes a custom-view item on the left; the width and height rules keep the bar
    // from resizing it.
    navigationItem().leftBarButtonItems = { std::make_shared<kit::BarButtonItem>(std::static_pointer_cast<kit::View>(logo)) };
    // The navigation controller is told that the item changed, so the bar takes the replaced left
    // items.
    if (auto navigation = navigationController())
        navigation->navigationItemDidChange(*this);

    // The banner outlet is weak; when nothing is connected, no ad is requested. The root view
    // controller is set before the request is loaded.
    if (auto banner = bannerView.lock()) {
        banner->setAdUnitID(AdConfiguration::bannerAdUnitID());
        banner->setRootViewController(self());
        banner->loadRequest(kit::AdRequest::request());
    }
}

void ViewController::viewDidAppear(bool animated)
{
    kit::ViewController::viewDidAppear(animated);
    // Back in front after a screen that covered it: hand-overs that waited may go on, once
    // whatever the return itself starts (an interstitial) has had its turn.
    if (m_waitingHandOvers.empty())
        return;
    // This point is reached only with hand-overs still queued; the weak capture skips the run if
    // the screen goes away first.
    kit::DispatchQueue::main().async([weakSelf = weakAs<ViewController>()] {
        if (auto self = weakSelf.lock())
            self->runWaitingHandOvers();
    });
}

int ViewController::tableViewNumberOfRowsInSection(kit::TableView&, int)
{
    // One section whose row count comes from items alone, so a new source needs an entry in all
    // three lists.
    return static_cast<int>(items.size());
}

std::shared_ptr<kit::TableViewCell> ViewController::tableViewCellForRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath)
{
    auto cell = std::dynamic_pointer_cast<CustomCellForSearchOptions>(tableView.dequeueReusableCellWithIdentifier("cell", indexPath));
    // A dequeued cell of another class yields a blank plain cell rather than a crash.
    if (!cell)
        return std::make_shared<kit::TableViewCell>();
    const auto row = static_cast<size_t>(indexPath.row);
    // With the superview's margins ignored and zero insets and margins, the custom cell's content
    // and separator run edge to edge.
    cell->setPreservesSuperviewLayoutMargins(false);
    cell->setSeparatorInset({});
    cell->setLayoutMargins({ 0, 0, 0, 0 });
    // There is no built-in highlight; tableViewDidSelectRowAtIndexPath flashes the cell instead,
    // and the empty selected background view set below shows nothing when selected.
    cell->setSelectionStyle(kit::TableViewCell::SelectionStyle::None);
    // This bound check covers all three lists, which have the same length; a row past them keeps
    // the storyboard's contents.
    if (row < items.size()) {
        if (auto title = cell->actionTitle.lock())
            title->setText(items[row]);
        if (auto description = cell->actionDescription.lock())
            description->setText(itemDescriptions[row]);
        if (auto image = cell->actionImage.lock())
            image->setImage(kit::SystemSymbols::image(itemImages[row]));
    }
    cell->setSelectedBackgroundView(kit::View::make());
    return cell;
}

void ViewController::tableViewDidSelectRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath)
{
    // A second tap while a search is starting (a double click on a row) starts nothing.
    if (SearchStart::isUnderWay())
        return;
    // The flash is skipped when the row's cell is not on screen.
    if (auto cell = tableView.cellForRowAtIndexPath(indexPath))
        flashSelection(cell);
    // Rows map by position to items; row 2 opens the address alert with an empty message, and any
    // row past 4 does nothing.
    switch (indexPath.row) {
    case 0:
        // Only the camera row taps here; the other sources are left to give their own feedback.
        lightHapticTap();
        checkCameraPermission();
        break;
    case 1:
        openPhotoPicker();
        break;
    case 2:
        showImageURLAlert("");
        break;
    case 3:
        openDocumentPicker();
        break;
    case 4:
        pasteFromClipboard();
        break;
    default:
        break;
    }
}

void ViewController::goToSettings(const std::shared_ptr<kit::Object>& sender)
{
    lightHapticTap();
    // prepareForSegue makes this screen the settings' delegate, so the chosen title comes back to
    // getDataFromSettings.
    performSegue("displaySettings", sender);
}

void ViewController::goToSearchHistory(const std::shared_ptr<kit::Object>& sender)
{
    lightHapticTap();
    // The segue waits until the press animation ends, and it receives the original sender, not its
    // view.
    animateButtonPress(senderView(sender), [weakSelf = weakAs<ViewController>(), sender] {
        if (auto self = weakSelf.lock())
            self->performSegue("goToSearchHistory", sender);
    });
}

void ViewController::shareApp(const std::shared_ptr<kit::Object>& sender)
{
    shareAppLink(senderView(sender));
}

// Each destination gets this screen as the delegate it calls back: settings titles arrive at
// getDataFromSettings, and results and preview call showInterstitialAd.
void ViewController::prepareForSegue(kit::StoryboardSegue& segue, const std::shared_ptr<kit::Object>&)
{
    const auto& identifier = segue.identifier();
    const auto& destination = segue.destinationViewController();
    if (identifier == "displaySettings") {
        if (auto settings = std::dynamic_pointer_cast<SettingsPopupViewController>(destination)) {
            // Being the popover's delegate is what makes the popover ask
            // adaptivePresentationStyleForPresentationController.
            if (auto popover = settings->popoverPresentationController())
                popover->setDelegate(self());
            settings->delegate = self();
        }
    } else if (identifier == "goToResults") {
        if (auto results = std::dynamic_pointer_cast<ResultsViewController>(destination))
            results->delegateForInterstitialOnWebViewControllerProtocol = self();
    } else if (identifier == "goToImagePreviewViewController") {
        if (auto preview = std::dynamic_pointer_cast<ImagePreviewViewController>(destination))
            preview->delegateForInterstitialOnWebViewControllerProtocol = self();
    }
}

kit::ModalPresentationStyle ViewController::adaptivePresentationStyleForPresentationController(kit::PopoverPresentationController&)
{
    // None means no adaptation, so the settings stay a popover in a compact width instead of
    // turning into a full-screen sheet.
    return kit::ModalPresentationStyle::None;
}

void ViewController::loadInterstitialAd()
{
    // This only loads the ad; it waits in interstitial until showInterstitialAd presents it. A
    // failed load, or a reply without an ad, keeps whatever ad was stored before.
    kit::InterstitialAd::load(AdConfiguration::interstitialAdUnitID(), kit::AdRequest::request(),
        [weakSelf = weakAs<ViewController>()](std::shared_ptr<kit::InterstitialAd> ad, std::optional<kit::AdError> error) {
            if (error || !ad)
                return;
            // An ad whose reply comes after the screen is gone is dropped.
            if (auto self = weakSelf.lock())
                self->interstitial = std::move(ad);
        });
}

void ViewController::showInterstitialAd()
{
    if (!interstitial)
        return;
    // A shown ad cannot be shown again; the next successful upload loads a new one. One that
    // could not be presented (the preview asks while the results cover it) stays for the
    // next time the main screen is asked.
    if (interstitial->presentFromRootViewController(self()))
        interstitial = nullptr;
}

void ViewController::showToastOnMain(const std::string& message)
{
    // This may be called from the upload reply's queue; the toast is always posted to the main
    // queue, and nothing shows if the screen is gone.
    kit::DispatchQueue::main().async([weakSelf = weakAs<ViewController>(), message] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        presentMessageToast(*self->view(), message);
    });
}

void ViewController::startUpload(const std::shared_ptr<kit::Image>& image)
{
    // begin returns null while another search is starting, so a second picture is dropped here
    // without a message; otherwise the token travels with every later step.
    auto search = SearchStart::begin();
    if (!search)
        return;
    startUpload(image, std::move(search));
}

void ViewController::startUpload(const std::shared_ptr<kit::Image>& image, std::shared_ptr<SearchStart> search)
{
    // Every step holds the search, so it ends also where a step cannot go on.
    showProgressAlert(self(), "Processing...", [weakSelf = weakAs<ViewController>(), image, search = std::move(search)] {
        if (auto self = weakSelf.lock())
            self->uploadPickedImage(image, search);
    });
}

void ViewController::uploadPickedImage(const std::shared_ptr<kit::Image>& image, std::shared_ptr<SearchStart> search)
{
    // The completion arrives on the URL session's delivery queue; the two hide operations and
    // the main-queue hop move everything after it to the main thread.
    ImageProcessor::uploadImage("image", image, [weakSelf = weakAs<ViewController>(), search = std::move(search)](bool success) {
        // The alert goes away first in both outcomes, so neither the segue nor the toast is
        // blocked by it.
        hideProgressAlert([weakSelf, success, search] {
            if (success) {
                // On success the search ends only after proceedToSearch has performed the segue,
                // so a new one cannot start while the next screen is appearing; the search also
                // ends when the screen is gone.
                kit::DispatchQueue::main().async([weakSelf, search] {
                    if (auto self = weakSelf.lock())
                        self->proceedToSearch();
                    search->end();
                });
                return;
            }
            hideProgressAlert([weakSelf, search] {
                if (auto self = weakSelf.lock())
                    self->showToastOnMain(uploadFailureMessage);
                // The toast is posted to the main queue again, so the search has ended before the
                // toast appears.
                search->end();
            });
        });
    });
}

void ViewController::proceedToSearch()
{
    auto& defaults = kit::UserDefaults::standard();
    // Chooses between the preview and going straight to the results.
    const bool shouldShowPreview = defaults.boolForKey("should_show_preview");
    // The count of searches before this one: the results screen counts this search as it
    // loads, which the segue to it does at once.
    const auto searches = defaults.integerForKey("number_of_searches");
    // The sender is null; prepareForSegue does not use it.
    performSegue(shouldShowPreview ? "goToImagePreviewViewController" : "goToResults", nullptr);
    // Worked numbers: a stored count of 4 means four earlier searches, so this fifth one loads an
    // ad; with 3 it does not.
    if (searches >= 4)
        loadInterstitialAd();
    // After every successful upload, website data other than cookies is cleared and so is the
    // temporary folder's contents, which stops at the first entry it cannot remove.
    clearTemporaryFiles();
}

}
