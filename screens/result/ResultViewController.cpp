/*
 * Shows the search results for an uploaded picture in a web view, with a toolbar for home, reload,
 * share, back, forward and a return to the main screen. create stores the engine and picture
 * address and loads the view; viewDidLoad swaps in the ResultWebView container from its nib, makes
 * the page the web view's delegates and progress observer, and binds the toolbar buttons through
 * actionForSelector. The first viewDidAppear loads the backend's redirect address, which leads on
 * to the engine's results. Every navigation passes the scheme rules in
 * webViewDecidePolicyForNavigationAction, and password challenges are answered through alerts
 * whose pending completions the destructor cancels.
 */
#include "screens/result/ResultViewController.h"

#include "kit/foundation/Bundle.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/PercentEncoding.h"
#include "kit/foundation/URL.h"
#include "kit/foundation/URLRequest.h"
#include "kit/ui/ActivityViewController.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/BarButtonItem.h"
#include "kit/ui/NibLoading.h"
#include "kit/ui/ProgressView.h"
#include "kit/ui/TextField.h"
#include "kit/ui/Toolbar.h"
#include "kit/ui/Window.h"
#include "kit/web/WebView.h"
#include "screens/result/ResultWebView.h"
#include "services/BackendConfiguration.h"
#include "services/Image.h"
#include "ui/Extensions.h"

#include <algorithm>
#include <cctype>

namespace vexo {

namespace {

constexpr const char* externalAppAlertTitle = "This link will open in an external app. Do you wish to continue?";
constexpr const char* loginAlertTitle = "Login Requested";
// showLoginAlert follows this with the host and a full stop, giving "...access " plus the host
// plus ".".
constexpr const char* loginAlertMessage = "Enter valid credentials to access ";
constexpr const char* unencryptedLoginAlertTitle = "Unencrypted Login";
// Starts with a space because showUnencryptedLoginAlert puts the host in front of it.
constexpr const char* unencryptedLoginAlertMessage = " asks for a password over a connection without encryption, where others could read it. Vexo does not send passwords that way.";

// Lowercases ASCII letters only; each char goes through unsigned char first, because std::tolower
// is undefined for negative values. Schemes and protocols are compared after this, so "HTTPS" and
// "https" match.
std::string lowercased(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Exact, case-sensitive linear search; callers pass lowercased schemes.
template<size_t size>
bool contains(const std::array<std::string_view, size>& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The letters, marks and numbers outside ASCII that the alphanumeric set leaves alone cannot
// stand in an address here; the address parser of the platform writes them as escapes of their
// UTF-8 bytes, and so does this.
std::string escapingNonASCII(std::string_view text)
{
    // Uppercase digits, as percent escapes are usually written.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    // Bytes below 0x80 pass as they are, so ASCII spaces or quotes are left untouched here. Every
    // other byte becomes three characters, so "é", two UTF-8 bytes C3 A9, turns into "%C3%A9".
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            result += c;
            continue;
        }
        result += '%';
        // High nibble, then low nibble: 0xC3 >> 4 is 12, giving 'C', and 0xC3 & 0xF is 3, giving
        // '3'.
        result += hex[byte >> 4];
        result += hex[byte & 0xF];
    }
    return result;
}

bool isLoopbackHost(const std::string& host)
{
    const bool isIPv6 = host.find(':') != std::string::npos && host.front() != '[';
    const auto url = kit::URL::fromString("http://" + (isIPv6 ? "[" + host + "]" : host) + "/");
    return url && url->isLoopback();
}

// Only these three ask for a user name and password; every other method except ServerTrust is
// cancelled by the challenge handler.
bool isPasswordMethod(kit::URLAuthenticationMethod method)
{
    return method == kit::URLAuthenticationMethod::Default || method == kit::URLAuthenticationMethod::HTTPBasic || method == kit::URLAuthenticationMethod::HTTPDigest;
}

}

// Builds a results page for one engine and one picture address. Nothing is requested here; the web
// view loads only when the page first appears.
std::shared_ptr<ResultViewController> ResultViewController::create(std::string engine, std::string imageUrl, int tag,
    std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitial,
    std::weak_ptr<DismissResultsViewControllerProtocol> delegateToDismissResults)
{
    auto page = std::make_shared<ResultViewController>();
    page->engine = std::move(engine);
    page->imageUrl = std::move(imageUrl);
    // Reading the view loads it, here, while the delegates are still absent.
    page->view()->setTag(tag);
    page->delegateForInterstitial = std::move(delegateForInterstitial);
    page->delegateToDismissResults = std::move(delegateToDismissResults);
    return page;
}

ResultViewController::~ResultViewController()
{
    // No progress report may reach a page that is gone.
    if (auto webView = m_observedWebView.lock())
        webView->removeObserver(this, "estimatedProgress");
    // A login alert that was never answered does not leave its page's load waiting.
    for (auto& pending : std::exchange(m_pendingChallenges, {})) {
        // Each completion is taken out before it is called, so one already answered (left empty)
        // is skipped and none runs twice.
        if (pending->completion)
            std::exchange(pending->completion, nullptr)(kit::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
    }
}

// Turns a toolbar selector into a call on this page. The returned closure holds only a weak
// pointer, so a button never keeps the page alive, and after the page is gone a tap does nothing.
// Unknown selectors go to the base class.
kit::Object::Action ResultViewController::actionForSelector(std::string_view selector)
{
    using Method = void (ResultViewController::*)(const std::shared_ptr<kit::Object>&);
    Method method = nullptr;
    if (selector == "goBackHomeWithSender:")
        method = &ResultViewController::goBackHome;
    else if (selector == "refreshWebViewWithSender:")
        method = &ResultViewController::refreshWebView;
    else if (selector == "shareCurrentUrlWithSender:")
        method = &ResultViewController::shareCurrentUrl;
    else if (selector == "goBackwardOnWebViewWithSender:")
        method = &ResultViewController::goBackwardOnWebView;
    else if (selector == "goForwardOnWebViewWithSender:")
        method = &ResultViewController::goForwardOnWebView;
    // This action takes no sender, so it cannot go through the member-pointer table above and gets
    // its own closure.
    if (selector == "goBackToMainViewController") {
        return [weakSelf = weakAs<ResultViewController>()](const std::shared_ptr<kit::Object>&) {
            if (auto self = weakSelf.lock())
                self->goBackToMainViewController();
        };
    }
    // No selector in the table matched.
    if (!method)
        return kit::ViewController::actionForSelector(selector);
    return [weakSelf = weakAs<ResultViewController>(), method](const std::shared_ptr<kit::Object>& sender) {
        if (auto self = weakSelf.lock())
            ((*self).*method)(sender);
    };
}

void ResultViewController::viewDidLoad()
{
    kit::ViewController::viewDidLoad();

    // The page is the nib's owner; its first top-level object must be the ResultWebView container.
    const auto objects = kit::loadNibNamed(kit::Bundle::main(), "ResultWebView", shared_from_this());
    auto container = objects.empty() ? nullptr : std::dynamic_pointer_cast<ResultWebView>(objects.front());
    // Without the container or its web view the page keeps its plain view and viewDidAppear never
    // loads anything.
    if (!container || !container->webView)
        return;
    auto& webView = container->webView;

    webView->setUIDelegate(weakAs<ResultViewController>());
    webView->setNavigationDelegate(weakAs<ResultViewController>());
    webView->setBackgroundColor(kit::Color::systemBackground());
    // Progress changes arrive in observeValueForKeyPath. The web view is remembered weakly so the
    // destructor can unregister if the view still exists.
    webView->addObserver(weakAs<ResultViewController>(), "estimatedProgress", kit::KeyValueObservingOptions::New, nullptr);
    m_observedWebView = webView;

    // Sized to the current bounds before it replaces the page's view, so the first layout starts
    // from the right frame.
    container->setFrame(view()->bounds());
    setView(container);

    // The web view fills the page above the toolbar.
    using Anchor = kit::View::Anchor;
    // The web view's bottom is tied to the toolbar's top only when the nib has a toolbar;
    // otherwise it has no bottom rule.
    webView->addLayoutRule(Anchor::Leading, container, Anchor::Leading);
    webView->addLayoutRule(Anchor::Trailing, container, Anchor::Trailing);
    webView->addLayoutRule(Anchor::Top, container, Anchor::Top);
    if (container->bottomToolBar)
        webView->addLayoutRule(Anchor::Bottom, container->bottomToolBar, Anchor::Top);
    webView->addLayoutRule(Anchor::Width, container, Anchor::Width);
    container->setNeedsLayout();

    resultWebPageViewContainer = container;

    // References, not copies, of the container's button fields, paired with the selectors
    // actionForSelector knows.
    const std::pair<const std::shared_ptr<kit::BarButtonItem>&, const char*> targets[] = {
        { container->buttonGoHome, "goBackHomeWithSender:" },
        { container->buttonRefresh, "refreshWebViewWithSender:" },
        { container->buttonShare, "shareCurrentUrlWithSender:" },
        { container->buttonGoBack, "goBackwardOnWebViewWithSender:" },
        { container->buttonGoForward, "goForwardOnWebViewWithSender:" },
        { container->buttonGoToViewController, "goBackToMainViewController" },
    };
    // Buttons missing from the nib are skipped. The target is this page, so a tap comes back
    // through actionForSelector.
    for (const auto& [button, selector] : targets) {
        if (button)
            button->setTargetAction(weakAs<kit::Object>(), selector);
    }
}

// Loads the results on the first appearance only. Coming back from the share sheet or an alert
// does not load them again.
void ResultViewController::viewDidAppear(bool animated)
{
    kit::ViewController::viewDidAppear(animated);
    if (!isFirstLoad || !resultWebPageViewContainer || !resultWebPageViewContainer->webView)
        return;
    loadSearchResults(*resultWebPageViewContainer->webView);
    // Also when nothing could be requested: a page is never retried.
    isFirstLoad = false;
}

std::optional<kit::URL> ResultViewController::searchRedirectURL(std::string_view engine, std::string_view imageUrl)
{
    if (!kit::isValidUTF8(imageUrl))
        return std::nullopt;
    const auto encoded = kit::percentEncode(imageUrl, kit::CharacterSet::alphanumerics());
    const auto base = BackendConfiguration::url(searchRedirectPath);
    if (!base)
        return std::nullopt;
    std::string address = base->absoluteString();
    address += "?image_url=";
    address += encoded;
    address += "&search_engine=";
    // The engine goes in as it is; only non-ASCII bytes in it are escaped below.
    address += engine;
    address += "&platform=ios";
    // Still empty when the finished string does not parse as a URL.
    return kit::URL::fromString(escapingNonASCII(address));
}

// A 60-second timeout with the protocol's own cache rules. When no URL can be built, nothing loads
// and the page stays blank.
void ResultViewController::loadSearchResults(kit::WebView& webView)
{
    const auto url = searchRedirectURL(engine, imageUrl);
    if (!url)
        return;
    webView.loadRequest(kit::URLRequest(*url, kit::URLRequestCachePolicy::UseProtocolCachePolicy, 60));
}

// Goes back to the first results page if there is history behind the current one; otherwise asks
// the delegate to close the results.
void ResultViewController::goBackHome(const std::shared_ptr<kit::Object>&)
{
    lightHapticTap();
    if (!resultWebPageViewContainer || !resultWebPageViewContainer->webView)
        return;
    auto& webView = *resultWebPageViewContainer->webView;
    const auto list = webView.backForwardList();
    // Number of pages behind the current one; with three, itemAtIndex(-3) is the oldest of them.
    const auto count = static_cast<int>(list.backList().size());
    if (count >= 1) {
        // The oldest page of this result's history, past every page in between.
        if (auto oldest = list.itemAtIndex(-count); oldest && oldest != list.currentItem()) {
            webView.goToBackForwardListItem(oldest);
            return;
        }
    }
    // No back history, or the oldest item is already shown.
    if (auto delegate = delegateToDismissResults.lock())
        delegate->dismissResultsViewController();
}

// Reload, back and forward below all do nothing once the container or its web view is missing.
void ResultViewController::refreshWebView(const std::shared_ptr<kit::Object>&)
{
    lightHapticTap();
    if (!resultWebPageViewContainer || !resultWebPageViewContainer->webView)
        return;
    resultWebPageViewContainer->webView->reload();
}

void ResultViewController::goBackwardOnWebView(const std::shared_ptr<kit::Object>&)
{
    lightHapticTap();
    if (!resultWebPageViewContainer || !resultWebPageViewContainer->webView)
        return;
    if (resultWebPageViewContainer->webView->canGoBack())
        resultWebPageViewContainer->webView->goBack();
}

void ResultViewController::goForwardOnWebView(const std::shared_ptr<kit::Object>&)
{
    lightHapticTap();
    if (!resultWebPageViewContainer || !resultWebPageViewContainer->webView)
        return;
    if (resultWebPageViewContainer->webView->canGoForward())
        resultWebPageViewContainer->webView->goForward();
}

// Shares the address of the page now shown, as text. Without a page address nothing is offered.
void ResultViewController::shareCurrentUrl(const std::shared_ptr<kit::Object>&)
{
    lightHapticTap();
    if (!resultWebPageViewContainer || !resultWebPageViewContainer->webView)
        return;
    const auto url = resultWebPageViewContainer->webView->url();
    if (!url)
        return;
    // The address string is taken now. The sheet is presented on a later turn of the main queue,
    // and only if the page still exists.
    kit::DispatchQueue::main().async([weakSelf = weakAs<ResultViewController>(), text = url->absoluteString()] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto sheet = std::make_shared<kit::ActivityViewController>(std::vector<kit::ActivityItem> { text }, std::vector<std::string> {});
        // Anchors the sheet to the page's view for layouts that show it as a popover.
        sheet->setSourceView(self->view());
        self->presentViewController(sheet, true);
    });
}

// Dismisses everything presented over the window's root, this page included. Then it clears the
// shared picture and asks the interstitial delegate for its ad. Off screen, without a window or
// root, nothing happens.
void ResultViewController::goBackToMainViewController()
{
    lightHapticTap();
    auto* window = viewWindow();
    if (!window)
        return;
    auto root = window->rootViewController();
    if (!root)
        return;
    // This page goes away with the dismissal; what follows holds nothing of it.
    root->dismissViewControllerAnimated(true, [delegate = delegateForInterstitial] {
        Image::shared().reset();
        if (auto interstitialHolder = delegate.lock())
            interstitialHolder->showInterstitialAd();
    });
}

// Enables back and forward from the web view's history. It runs when a navigation finishes and
// when a back-forward navigation starts.
void ResultViewController::updateNavigationButtons()
{
    if (!resultWebPageViewContainer || !resultWebPageViewContainer->webView)
        return;
    const auto& webView = *resultWebPageViewContainer->webView;
    if (resultWebPageViewContainer->buttonGoBack)
        resultWebPageViewContainer->buttonGoBack->setEnabled(webView.canGoBack());
    if (resultWebPageViewContainer->buttonGoForward)
        resultWebPageViewContainer->buttonGoForward->setEnabled(webView.canGoForward());
}

void ResultViewController::webViewDidStartProvisionalNavigation(kit::WebView&, const kit::Navigation*)
{
    if (!resultWebPageViewContainer || !resultWebPageViewContainer->webViewProgressBar)
        return;
    // Shown at the start of every navigation; hidden on finish, on failure or near full progress.
    resultWebPageViewContainer->webViewProgressBar->setAlpha(1);
}

void ResultViewController::webViewDidFinishNavigation(kit::WebView&, const kit::Navigation*)
{
    if (!resultWebPageViewContainer)
        return;
    if (resultWebPageViewContainer->webViewProgressBar)
        resultWebPageViewContainer->webViewProgressBar->setAlpha(0);
    updateNavigationButtons();
}

// Both kinds of failure share one rule for the progress bar.
void ResultViewController::webViewDidFailProvisionalNavigation(kit::WebView& webView, const kit::Navigation*, const kit::WebError&)
{
    hideProgressBarAfterFailure(webView);
}

void ResultViewController::webViewDidFailNavigation(kit::WebView& webView, const kit::Navigation*, const kit::WebError&)
{
    hideProgressBarAfterFailure(webView);
}

void ResultViewController::hideProgressBarAfterFailure(const kit::WebView& webView)
{
    // A bar left at its first few percent would read as a load that never ends. A navigation
    // that replaced the failed one keeps the bar it showed.
    if (!resultWebPageViewContainer || !resultWebPageViewContainer->webViewProgressBar || webView.isLoading())
        return;
    resultWebPageViewContainer->webViewProgressBar->setAlpha(0);
}

// The order of checks matters. A blank scheme is refused, frames are kept to page addresses, web
// schemes load in place and never-opened schemes are refused. Anything else needs a tap in the top
// page: external-app schemes open their program when one exists and load in place otherwise, and
// other schemes with no program to open them are refused. The rest get a confirmation alert.
void ResultViewController::webViewDecidePolicyForNavigationAction(kit::WebView& webView, const kit::NavigationAction& navigationAction, kit::NavigationDecisionHandler decisionHandler)
{
    using Policy = kit::NavigationActionPolicy;
    // Back and forward move through history without a finish of their own being relied on, so the
    // buttons update here.
    if (navigationAction.navigationType == kit::NavigationType::BackForward)
        updateNavigationButtons();

    // Judged by the top page's address, also for a frame inside it.
    const auto& url = navigationAction.mainDocumentURL;
    if (!url || !url->scheme() || url->scheme()->empty()) {
        decisionHandler(Policy::Cancel);
        return;
    }
    const auto scheme = lowercased(*url->scheme());
    // A navigation with no target frame (a new window) counts as top level.
    const bool isTopLevel = !navigationAction.targetFrame || navigationAction.targetFrame->isMainFrame;

    // A frame loads web and in-page addresses only; it never reaches another program.
    if (!isTopLevel) {
        const auto& frameURL = navigationAction.request.url;
        const auto frameScheme = lowercased(frameURL.scheme().value_or(""));
        // Also allowed in a frame: about:, data: and blob:, which page scripts use for generated
        // content. A frame asking for mailto: is refused even after a tap.
        const bool framePageAddress = contains(webSchemes, frameScheme) || frameScheme == "about" || frameScheme == "data" || frameScheme == "blob";
        if (!framePageAddress) {
            decisionHandler(Policy::Cancel);
            return;
        }
    }

    // The web view shows web pages itself, whether or not a browser is installed.
    if (contains(webSchemes, scheme)) {
        decisionHandler(Policy::Allow);
        return;
    }
    if (contains(neverOpenedSchemes, scheme)) {
        decisionHandler(Policy::Cancel);
        return;
    }
    // Another program starts only from a link a person followed in the top page.
    if (!isTopLevel || !navigationAction.isUserGesture) {
        decisionHandler(Policy::Cancel);
        return;
    }

    auto& application = kit::Application::shared();
    // Asked once and used by both branches below.
    const bool canOpen = application.canOpenURL(*url);
    if (contains(externalAppSchemes, scheme)) {
        if (canOpen) {
            application.openURL(*url);
            webView.stopLoading();
            decisionHandler(Policy::Cancel);
            return;
        }
        decisionHandler(Policy::Allow);
        return;
    }
    if (!canOpen) {
        decisionHandler(Policy::Cancel);
        return;
    }
    showExternalAppAlert(webView, *url);
    decisionHandler(Policy::Allow);
}

// Stops the current load, then asks. "Yes" opens the address in its program; "No" does nothing
// more.
void ResultViewController::showExternalAppAlert(kit::WebView& webView, const kit::URL& url)
{
    auto alert = kit::AlertController::make(std::string(externalAppAlertTitle), std::string(), kit::AlertController::Style::Alert);
    webView.stopLoading();
    auto yes = kit::AlertAction::make(std::string("Yes"), kit::AlertAction::Style::Cancel, [url](kit::AlertAction&) {
        kit::Application::shared().openURL(url);
    });
    // The button colours are set by key on the actions, as there is no typed setter here.
    yes->setValueForKey("titleTextColor", view()->tintColor());
    auto no = kit::AlertAction::make(std::string("No"), kit::AlertAction::Style::Default, [](kit::AlertAction&) { });
    no->setValueForKey("titleTextColor", kit::Color::systemGray());
    alert->addAction(yes);
    alert->addAction(no);
    // "Yes" is the cancel style only to stand out: Return says yes, Escape no.
    alert->setPreferredAction(yes);
    presentViewController(alert, true);
}

// Never creates a second web view. A request for a new window is loaded in this same one on the
// next turn of the main queue, and only if the view still exists. Requests aimed at an existing
// frame get nothing.
std::shared_ptr<kit::WebView> ResultViewController::webViewCreateWebViewWithConfiguration(kit::WebView& webView, const kit::WebViewConfiguration&, const kit::NavigationAction& navigationAction, const kit::WindowFeatures&)
{
    if (!navigationAction.targetFrame) {
        // A new window opens in this web view, after the current work of the main queue.
        std::weak_ptr<kit::WebView> weakWebView = std::static_pointer_cast<kit::WebView>(webView.shared_from_this());
        kit::DispatchQueue::main().async([weakWebView, request = navigationAction.request] {
            if (auto webView = weakWebView.lock())
                webView->loadRequest(request);
        });
    }
    return nullptr;
}

void ResultViewController::webViewDidReceiveAuthenticationChallenge(kit::WebView& webView, const kit::URLAuthenticationChallenge& challenge, kit::AuthenticationChallengeCompletion completionHandler)
{
    using Disposition = kit::URLSessionAuthChallengeDisposition;
    const auto& space = challenge.protectionSpace;
    // Certificate checks are left to the system.
    if (space.authenticationMethod == kit::URLAuthenticationMethod::ServerTrust) {
        completionHandler(Disposition::PerformDefaultHandling, std::nullopt);
        return;
    }
    // Other methods, such as client certificates, and challenges without a host are refused at
    // once.
    if (!isPasswordMethod(space.authenticationMethod) || space.host.empty()) {
        completionHandler(Disposition::CancelAuthenticationChallenge, std::nullopt);
        return;
    }
    // Basic (or a scheme the engine does not name) sends the password itself, which over plain
    // HTTP can be read on the way, except to this machine: it is not asked for, and the page
    // says why. Digest sends no password, only a hash of it.
    const bool sendsPasswordInClear = space.authenticationMethod != kit::URLAuthenticationMethod::HTTPDigest
        && lowercased(space.protocol) != "https" && !isLoopbackHost(space.host);
    if (sendsPasswordInClear) {
        completionHandler(Disposition::CancelAuthenticationChallenge, std::nullopt);
        showUnencryptedLoginAlert(space.host);
        return;
    }
    showLoginAlert(webView, space.host, std::move(completionHandler));
}

// Asks for a user name and password and answers the challenge once. The pending record stays in
// the page's list until answered, so the destructor can cancel it if the page goes first.
void ResultViewController::showLoginAlert(kit::WebView& webView, const std::string& host, kit::AuthenticationChallengeCompletion completionHandler)
{
    auto pending = std::make_shared<PendingChallenge>();
    pending->completion = std::move(completionHandler);
    m_pendingChallenges.push_back(pending);

    // The alert's actions answer once; the page's list lets go of the challenge then.
    auto answer = [weakSelf = weakAs<ResultViewController>(), weakPending = std::weak_ptr<PendingChallenge>(pending)](kit::URLSessionAuthChallengeDisposition disposition, std::optional<kit::URLCredential> credential) {
        // The closure holds the record weakly, so the alert alone never keeps it alive. Whichever
        // of Login, Cancel or a failed presentation comes first answers; later calls find the
        // completion empty.
        auto pending = weakPending.lock();
        if (!pending || !pending->completion)
            return;
        auto completion = std::exchange(pending->completion, nullptr);
        if (auto self = weakSelf.lock())
            std::erase(self->m_pendingChallenges, pending);
        completion(disposition, std::move(credential));
    };

    auto alert = kit::AlertController::make(std::string(loginAlertTitle), loginAlertMessage + host + ".", kit::AlertController::Style::Alert);
    alert->addTextField([](kit::TextField& field) {
        field.setPlaceholder(std::string("Enter username"));
        field.autocapitalizationType = kit::TextField::AutocapitalizationType::None;
    });
    alert->addTextField([](kit::TextField& field) {
        field.setPlaceholder(std::string("Enter password"));
        field.setSecureTextEntry(true);
        field.autocapitalizationType = kit::TextField::AutocapitalizationType::None;
    });
    std::weak_ptr<kit::AlertController> weakAlert = alert;
    auto login = kit::AlertAction::make(std::string("Login"), kit::AlertAction::Style::Cancel, [weakAlert, answer](kit::AlertAction&) {
        auto alert = weakAlert.lock();
        // With the alert gone, both fields read as empty strings.
        const auto& fields = alert ? alert->textFields() : std::vector<std::shared_ptr<kit::TextField>> {};
        kit::URLCredential credential;
        // The first field is the user name and the last the password, in the order they were added
        // above.
        credential.user = fields.empty() ? std::string() : fields.front()->text();
        credential.password = fields.empty() ? std::string() : fields.back()->text();
        // Kept for this run only, never written anywhere.
        credential.persistence = kit::URLCredentialPersistence::ForSession;
        answer(kit::URLSessionAuthChallengeDisposition::UseCredential, std::move(credential));
    });
    login->setValueForKey("titleTextColor", view()->tintColor());
    std::weak_ptr<kit::WebView> weakWebView = std::static_pointer_cast<kit::WebView>(webView.shared_from_this());
    // Cancelling also stops the page load that asked, then refuses the challenge.
    auto cancel = kit::AlertAction::make(std::string("Cancel"), kit::AlertAction::Style::Default, [weakWebView, answer](kit::AlertAction&) {
        if (auto webView = weakWebView.lock())
            webView->stopLoading();
        answer(kit::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
    });
    cancel->setValueForKey("titleTextColor", kit::Color::systemGray());
    alert->addAction(login);
    alert->addAction(cancel);
    // "Login" is the cancel style only to stand out: Return logs in, Escape cancels.
    alert->setPreferredAction(login);
    // An alert that cannot be shown (the page is not on screen, or something else is shown over
    // it) would leave the load waiting for ever.
    if (!presentViewController(alert, true))
        answer(kit::URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, std::nullopt);
}

// Only a notice: the challenge was already refused before it is shown.
void ResultViewController::showUnencryptedLoginAlert(const std::string& host)
{
    auto alert = kit::AlertController::make(std::string(unencryptedLoginAlertTitle), host + unencryptedLoginAlertMessage, kit::AlertController::Style::Alert);
    alert->addAction(kit::AlertAction::make(std::string("OK"), kit::AlertAction::Style::Cancel, [](kit::AlertAction&) { }));
    // Nothing waits for it: when something else is shown, the page says nothing more.
    presentViewController(alert, true);
}

// Follows the web view's estimated progress. Below 0.05 the bar is shown and above 0.98 hidden; in
// between its visibility is left alone. So 0.03 shows it, 0.5 keeps it as it was, and 0.99 hides
// it while still setting 0.99.
void ResultViewController::observeValueForKeyPath(const std::optional<std::string>& keyPath, const std::shared_ptr<kit::Object>&, const kit::KeyValueChange&, void*)
{
    if (!keyPath || *keyPath != "estimatedProgress")
        return;
    if (!resultWebPageViewContainer || !resultWebPageViewContainer->webView || !resultWebPageViewContainer->webViewProgressBar)
        return;
    const double progress = resultWebPageViewContainer->webView->estimatedProgress();
    auto& progressBar = *resultWebPageViewContainer->webViewProgressBar;
    if (progress < 0.05)
        progressBar.setAlpha(1);
    else if (progress > 0.98)
        progressBar.setAlpha(0);
    progressBar.setProgress(static_cast<float>(progress));
}

}
