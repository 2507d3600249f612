#pragma once

#include "kit/web/WebEngine.h"

namespace kit {

class WebView;

// A navigation as the delegate sees it; the web view does not hand out navigation objects.
struct Navigation { };

// Hears of a web view's navigations and decides them. Every method has a default: allow,
// nothing, and the platform's default handling of challenges.
class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    // The decision handler must be called exactly once.
    virtual void webViewDecidePolicyForNavigationAction(WebView& webView, const NavigationAction& navigationAction, NavigationDecisionHandler decisionHandler);
    virtual void webViewDidStartProvisionalNavigation(WebView& webView, const Navigation* navigation);
    virtual void webViewDidCommitNavigation(WebView& webView, const Navigation* navigation);
    // Not called for a navigation that failed.
    virtual void webViewDidFinishNavigation(WebView& webView, const Navigation* navigation);
    virtual void webViewDidFailProvisionalNavigation(WebView& webView, const Navigation* navigation, const WebError& error);
    virtual void webViewDidFailNavigation(WebView& webView, const Navigation* navigation, const WebError& error);
    // The completion must be called exactly once.
    virtual void webViewDidReceiveAuthenticationChallenge(WebView& webView, const URLAuthenticationChallenge& challenge, AuthenticationChallengeCompletion completionHandler);
};

// Hears of a page's requests for new windows.
class UIDelegate {
public:
    virtual ~UIDelegate() = default;
    // A page asked for a new window. A web view returned here gets the action's request loaded
    // in it; returning none leaves the request unloaded (the delegate may load it itself).
    virtual std::shared_ptr<WebView> webViewCreateWebViewWithConfiguration(WebView& webView, const WebViewConfiguration& configuration, const NavigationAction& navigationAction, const WindowFeatures& windowFeatures);
};

}
