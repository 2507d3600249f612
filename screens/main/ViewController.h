#pragma once

#include "kit/ui/DocumentPickerViewController.h"
#include "kit/ui/ImagePickerController.h"
#include "kit/ui/PickerViewController.h"
#include "kit/ui/PopoverPresentationController.h"
#include "kit/ui/TableView.h"
#include "kit/ui/ViewController.h"
#include "screens/main/GetDataFromSettingsDelegate.h"
#include "screens/main/InterstitialOnViewControllerProtocol.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace kit {
class BannerView;
class Button;
class Image;
class InterstitialAd;
class StoryboardSegue;
class URL;
}

namespace vexo {

class HandOverFields;
class SearchStart;

// The main screen, where every search starts: a table of the five picture sources, the logo,
// the settings, history and share buttons and the banner. Every source ends in startUpload,
// which uploads the picture under the progress alert and goes on to the preview or the
// results. It also holds the interstitial and runs the settings actions.
class ViewController : public kit::ViewController
    , public kit::TableViewDataSource
    , public kit::TableViewDelegate
    , public kit::PopoverPresentationControllerDelegate
    , public kit::PickerViewControllerDelegate
    , public kit::DocumentPickerDelegate
    , public kit::ImagePickerControllerDelegate
    , public InterstitialOnViewControllerProtocol
    , public GetDataFromSettingsDelegate {
public:
    ViewController();
    const char* typeName() const override { return "ViewController"; }

    // Outlets "tableViewActions", "buttonShareApp", "bannerView"; actions "goToSettings:",
    // "goToSearchHistory:", "shareApp:".
    bool connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object) override;
    Action actionForSelector(std::string_view selector) override;

    std::shared_ptr<kit::InterstitialAd> interstitial;
    std::weak_ptr<kit::TableView> tableViewActions;
    std::shared_ptr<kit::Button> buttonShareApp;
    std::weak_ptr<kit::BannerView> bannerView;
    const std::vector<std::string> items;
    const std::vector<std::string> itemDescriptions;
    const std::vector<std::string> itemImages;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    int tableViewNumberOfRowsInSection(kit::TableView& tableView, int section) override;
    std::shared_ptr<kit::TableViewCell> tableViewCellForRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(kit::TableView& tableView, kit::IndexPath indexPath) override;

    void goToSettings(const std::shared_ptr<kit::Object>& sender);
    void goToSearchHistory(const std::shared_ptr<kit::Object>& sender);
    void shareApp(const std::shared_ptr<kit::Object>& sender);
    void prepareForSegue(kit::StoryboardSegue& segue, const std::shared_ptr<kit::Object>& sender) override;
    kit::ModalPresentationStyle adaptivePresentationStyleForPresentationController(kit::PopoverPresentationController& controller) override;

    // Settings actions.
    void getDataFromSettings(const std::string& title) override;
    void loadInterstitialAd();
    void openLegalPage(const std::string& title);
    void shareAppLink(const std::shared_ptr<kit::View>& sender);
    static void clearWebsiteData();
    static void clearTemporaryFiles();
    static void clearCache();
    static void rateApp();

    // Hand-overs from outside, for this screen's own scene, acted on in this order once the
    // view is in its window (one main-queue turn after it loads). One that finds a search starting, or another screen
    // over the main screen, waits until the search has ended and the main screen is in front
    // again.
    void importImageFromAppGroup();
    void handleImageURLFromExternalApps();
    void handleQuickAction();

    // The upload step every picture source ends in, and what follows a successful one. A
    // picture that arrives while a search is starting is ignored: one search starts at a time.
    void startUpload(const std::shared_ptr<kit::Image>& image);
    // The upload step of a search that is already starting (a downloaded picture).
    void startUpload(const std::shared_ptr<kit::Image>& image, std::shared_ptr<SearchStart> search);
    void uploadPickedImage(const std::shared_ptr<kit::Image>& image, std::shared_ptr<SearchStart> search);
    void proceedToSearch();

    // The picture sources a row tap starts.
    virtual void checkCameraPermission();
    virtual void openPhotoPicker();
    virtual void showImageURLAlert(const std::string& message);
    virtual void openDocumentPicker();
    virtual void pasteFromClipboard();
    void showToastOnMain(const std::string& message);
    void openCamera();
    void showCameraAccessAlert();
    // Downloads the picture at `from` (under "Fetching...", shown by the caller), then uploads
    // it. A failure reopens the address alert, or for a link from outside shows a toast.
    void fetchImage(const std::string& from, bool fromExternalApp, std::shared_ptr<SearchStart> search);

    // The pickers' answers.
    void picker(kit::PickerViewController& picker, const std::vector<kit::PickerResult>& results) override;
    void documentPickerDidPickDocumentsAtURLs(kit::DocumentPickerViewController& controller, const std::vector<kit::URL>& urls) override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(kit::ImagePickerController& picker, const kit::ImagePickerInfo& info) override;

    void showInterstitialAd() override;

private:
    std::shared_ptr<ViewController> self() { return sharedAs<ViewController>(); }
    // Starts a search for the address under "Fetching...", unless one is starting.
    void startFetch(const std::string& address, bool fromExternalApp);
    // Runs the waiting hand-overs in order while no search is starting and nothing is
    // presented over the main screen.
    void runWaitingHandOvers();
    // The hand-over fields of the scene this screen's window belongs to, if any.
    HandOverFields* ownHandOverFields() const;

    std::deque<void (ViewController::*)()> m_waitingHandOvers;
};

// The share sheet's excluded activity types on a system of `systemVersion`: the nine always
// excluded, then those the version adds.
std::vector<std::string> excludedActivityTypesForSystemVersion(const std::string& systemVersion);
// Whether a dotted version is `major.minor` or later, comparing numeric components
// ("16.10" is later than "16.4"); a version without a leading number counts as 0.
bool isSystemVersionAtLeast(const std::string& version, int major, int minor);
// The policy pages' paths on the backend.
inline constexpr const char* termsOfServicePath = "/docs/terms.html";
inline constexpr const char* privacyPolicyPath = "/docs/privacy.html";

}
