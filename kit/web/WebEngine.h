#pragma once

#include "kit/foundation/CompletionHandler.h"
#include "kit/foundation/URLRequest.h"
#include "kit/web/BackForwardList.h"
#include "kit/web/NavigationAction.h"
#include "kit/web/URLAuthenticationChallenge.h"
#include "kit/web/WebError.h"
#include "kit/web/WebViewConfiguration.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class View;

using NavigationDecisionHandler = CompletionHandler<void(NavigationActionPolicy)>;
using AuthenticationChallengeCompletion = CompletionHandler<void(URLSessionAuthChallengeDisposition, std::optional<URLCredential>)>;

// What an engine tells the web view that owns it, always on the main thread.
class WebEngineClient {
public:
    virtual ~WebEngineClient() = default;
    virtual void engineDecidePolicyForNavigationAction(const NavigationAction& action, NavigationDecisionHandler decisionHandler) = 0;
    virtual void engineDidStartProvisionalNavigation() = 0;
    virtual void engineDidCommitNavigation() = 0;
    virtual void engineDidFinishNavigation() = 0;
    // `provisional` when the page had not been committed yet.
    virtual void engineDidFailNavigation(const WebError& error, bool provisional) = 0;
    virtual void engineEstimatedProgressDidChange() = 0;
    virtual void engineURLDidChange() = 0;
    // A page asked for a new window (a link with a target once the policy allowed it, or a
    // script's window.open). The engine never makes one; the web view asks its UI delegate, and
    // whatever is loaded for it is loaded on a later turn.
    virtual void engineRequestsNewWindow(const NavigationAction& action) = 0;
    virtual void engineDidReceiveAuthenticationChallenge(const URLAuthenticationChallenge& challenge, AuthenticationChallengeCompletion completion) = 0;
};

// One page-loading engine, owned by one web view for the view's whole life: WebKitGTK in the
// real window, a URL-session engine without HTML in headless runs. Everything runs on the
// main thread.
class WebEngine {
public:
    struct Parameters {
        WebEngineClient* client { nullptr };
        WebViewConfiguration configuration;
        View* view { nullptr };
    };
    using Factory = std::function<std::unique_ptr<WebEngine>(const Parameters&)>;

    virtual ~WebEngine() = default;

    // Starts a load. The engine asks the client's policy first and reports the outcome.
    virtual void loadRequest(const URLRequest& request) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item) = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual bool isLoading() const = 0;
    virtual std::optional<URL> url() const = 0;
    virtual std::string title() const = 0;
    virtual double estimatedProgress() const = 0;
    virtual BackForwardList backForwardList() const = 0;
    virtual void setCustomUserAgent(const std::optional<std::string>& userAgent) = 0;
    virtual void setAllowsBackForwardNavigationGestures(bool) { }

    // The real window's backend installs its engine; without one, web views load through the
    // URL session (HeadlessWebEngine).
    static void setFactory(Factory factory);
    static std::unique_ptr<WebEngine> make(const Parameters& parameters);
};

}
