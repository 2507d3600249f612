#pragma once

#include "kit/ui/KeyValueObserving.h"
#include "kit/ui/ViewController.h"
#include "kit/web/NavigationDelegate.h"
#include "screens/main/InterstitialOnViewControllerProtocol.h"
#include "screens/results/DismissResultsViewControllerProtocol.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {
class URL;
class WebView;
}

namespace vexo {

class ResultWebView;

// One engine's results for the uploaded picture: a web view that loads the backend's search
// redirect the first time the page is shown, with a toolbar under it. As the web view's
// navigation and UI delegate it hands links of other programs to the system, loads new-window
// requests in the same web view, asks for a user name and password, and drives the progress bar.
class ResultViewController : public kit::ViewController
    , public kit::NavigationDelegate
    , public kit::UIDelegate
    , public kit::KeyValueObserver {
public:
    // Compared with the lower-cased scheme of the top page's address. "itms-apps" stands twice
    // and "items" is kept as it is written.
    static constexpr std::array<std::string_view, 8> externalAppSchemes { "mailto", "tel", "sms", "itms-apps", "itms-apps", "items", "facetime", "facetime-audio" };
    static constexpr std::array<std::string_view, 2> webSchemes { "https", "http" };
    // Schemes a page may never hand to another program: local files, script and in-page
    // addresses, and Vexo's own links (a page could otherwise start a search of its choosing).
    static constexpr std::array<std::string_view, 6> neverOpenedSchemes { "file", "javascript", "data", "blob", "about", "vexo" };
    static constexpr const char* searchRedirectPath = "/app/api/op/search_redirect.php";

    // Makes a page with its view already loaded (the view's tag is `tag`); the delegates are set
    // after the view has loaded. The pager owns its pages; both delegates are held weakly.
    static std::shared_ptr<ResultViewController> create(std::string engine, std::string imageUrl, int tag,
        std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitial,
        std::weak_ptr<DismissResultsViewControllerProtocol> delegateToDismissResults);
    ~ResultViewController() override;

    const char* typeName() const override { return "ResultViewController"; }
    // Selectors of the toolbar buttons: "goBackHomeWithSender:", "refreshWebViewWithSender:",
    // "shareCurrentUrlWithSender:", "goBackwardOnWebViewWithSender:",
    // "goForwardOnWebViewWithSender:", "goBackToMainViewController".
    Action actionForSelector(std::string_view selector) override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // Toolbar actions; each starts with a light haptic tap.
    void goBackHome(const std::shared_ptr<kit::Object>& sender);
    void refreshWebView(const std::shared_ptr<kit::Object>& sender);
    void goBackwardOnWebView(const std::shared_ptr<kit::Object>& sender);
    void goForwardOnWebView(const std::shared_ptr<kit::Object>& sender);
    void shareCurrentUrl(const std::shared_ptr<kit::Object>& sender);
    void goBackToMainViewController();

    void loadSearchResults(kit::WebView& webView);
    void updateNavigationButtons();
    // The search-redirect address for an engine and a picture's public address; absent when no
    // backend is configured or the address does not parse.
    static std::optional<kit::URL> searchRedirectURL(std::string_view engine, std::string_view imageUrl);

    void webViewDidStartProvisionalNavigation(kit::WebView& webView, const kit::Navigation* navigation) override;
    void webViewDidFinishNavigation(kit::WebView& webView, const kit::Navigation* navigation) override;
    // A navigation that ends without a page (refused, cancelled, handed to another program, or
    // failed) hides the progress bar as a finished one does.
    void webViewDidFailProvisionalNavigation(kit::WebView& webView, const kit::Navigation* navigation, const kit::WebError& error) override;
    void webViewDidFailNavigation(kit::WebView& webView, const kit::Navigation* navigation, const kit::WebError& error) override;
    void webViewDecidePolicyForNavigationAction(kit::WebView& webView, const kit::NavigationAction& navigationAction, kit::NavigationDecisionHandler decisionHandler) override;
    std::shared_ptr<kit::WebView> webViewCreateWebViewWithConfiguration(kit::WebView& webView, const kit::WebViewConfiguration& configuration, const kit::NavigationAction& navigationAction, const kit::WindowFeatures& windowFeatures) override;
    void webViewDidReceiveAuthenticationChallenge(kit::WebView& webView, const kit::URLAuthenticationChallenge& challenge, kit::AuthenticationChallengeCompletion completionHandler) override;
    void observeValueForKeyPath(const std::optional<std::string>& keyPath, const std::shared_ptr<kit::Object>& object, const kit::KeyValueChange& change, void* context) override;

    std::string engine;
    std::string imageUrl;
    std::shared_ptr<ResultWebView> resultWebPageViewContainer;
    bool isFirstLoad { true };
    std::weak_ptr<InterstitialOnViewControllerProtocol> delegateForInterstitial;
    std::weak_ptr<DismissResultsViewControllerProtocol> delegateToDismissResults;

private:
    // A login alert's challenge, answered once by the alert or, when the page goes away first,
    // cancelled.
    struct PendingChallenge {
        kit::AuthenticationChallengeCompletion completion;
    };

    void showLoginAlert(kit::WebView& webView, const std::string& host, kit::AuthenticationChallengeCompletion completionHandler);
    void showExternalAppAlert(kit::WebView& webView, const kit::URL& url);
    // Says that `host` asked for a password that would travel in the clear, and was refused.
    void showUnencryptedLoginAlert(const std::string& host);
    void hideProgressBarAfterFailure(const kit::WebView& webView);
    std::shared_ptr<kit::ViewController> self() { return sharedAs<kit::ViewController>(); }

    std::vector<std::shared_ptr<PendingChallenge>> m_pendingChallenges;
    // The web view whose progress this page observes, until the page goes away.
    std::weak_ptr<kit::WebView> m_observedWebView;
};

}
