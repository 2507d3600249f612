/*
 * Default behaviour for the two delegates. The navigation delegate allows every navigation,
 * ignores each report and returns challenges for default handling. The UI delegate opens no new
 * window.
 */
#include "kit/web/NavigationDelegate.h"

namespace kit {

void NavigationDelegate::webViewDecidePolicyForNavigationAction(WebView&, const NavigationAction&, NavigationDecisionHandler decisionHandler)
{
    // The handler is called at once, so the default never leaves a policy check waiting.
    decisionHandler(NavigationActionPolicy::Allow);
}

void NavigationDelegate::webViewDidStartProvisionalNavigation(WebView&, const Navigation*) { }
void NavigationDelegate::webViewDidCommitNavigation(WebView&, const Navigation*) { }
void NavigationDelegate::webViewDidFinishNavigation(WebView&, const Navigation*) { }
void NavigationDelegate::webViewDidFailProvisionalNavigation(WebView&, const Navigation*, const WebError&) { }
void NavigationDelegate::webViewDidFailNavigation(WebView&, const Navigation*, const WebError&) { }

void NavigationDelegate::webViewDidReceiveAuthenticationChallenge(WebView&, const URLAuthenticationChallenge&, AuthenticationChallengeCompletion completionHandler)
{
    completionHandler(URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
}

std::shared_ptr<WebView> UIDelegate::webViewCreateWebViewWithConfiguration(WebView&, const WebViewConfiguration&, const NavigationAction&, const WindowFeatures&)
{
    // Without a view, the web view leaves the new window's request unloaded.
    return nullptr;
}

}
