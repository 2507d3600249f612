#pragma once

#include "kit/ui/KeyValueObserving.h"
#include "kit/ui/View.h"
#include "kit/web/NavigationDelegate.h"
#include "kit/web/WebEngine.h"
#include "kit/web/WebViewConfiguration.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class Timer;

// A view that shows web pages. It owns one engine for its whole life (WebKitGTK in the real
// window, the URL-session engine headless), so its page and history stay while the view is
// out of a window. All methods run on the main thread.
//
// loadRequest honours the request's timeout itself: when the navigation has neither finished
// nor failed after that many seconds, the load is stopped and fails with TimedOut.
// Observable key paths: "estimatedProgress" (double), "URL" (optional URL), "loading" (bool),
// "title" (string).
class WebView : public View, private WebEngineClient {
public:
    WebView(Rect frame, WebViewConfiguration configuration);
    ~WebView() override;

    static std::shared_ptr<WebView> make(Rect frame, WebViewConfiguration configuration) { return std::make_shared<WebView>(frame, std::move(configuration)); }
    const char* typeName() const override { return "WebView"; }
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::WebView; }

    const WebViewConfiguration& configuration() const { return m_configuration; }
    const std::shared_ptr<WebsiteDataStore>& websiteDataStore() const { return m_configuration.websiteDataStore; }

    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) { m_navigationDelegate = std::move(delegate); }
    std::shared_ptr<NavigationDelegate> navigationDelegate() const { return m_navigationDelegate.lock(); }
    void setUIDelegate(std::weak_ptr<UIDelegate> delegate) { m_uiDelegate = std::move(delegate); }
    std::shared_ptr<UIDelegate> uiDelegate() const { return m_uiDelegate.lock(); }

    void loadRequest(const URLRequest& request);
    void reload();
    void stopLoading();
    void goBack();
    void goForward();
    void goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item);
    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoading() const;
    std::optional<URL> url() const;
    std::string title() const;
    double estimatedProgress() const;
    BackForwardList backForwardList() const;

    const std::optional<std::string>& customUserAgent() const { return m_customUserAgent; }
    void setCustomUserAgent(std::optional<std::string> userAgent);
    bool allowsBackForwardNavigationGestures() const { return m_allowsBackForwardNavigationGestures; }
    void setAllowsBackForwardNavigationGestures(bool allows);
    // Kept, with no effect: neither engine shows link previews.
    bool allowsLinkPreview() const { return m_allowsLinkPreview; }
    void setAllowsLinkPreview(bool allows) { m_allowsLinkPreview = allows; }
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque) { m_opaque = opaque; }
    // Kept for code written for constraint layout; the kit lays out by frames and rules.
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { m_translatesAutoresizingMaskIntoConstraints = translates; }
    bool translatesAutoresizingMaskIntoConstraints() const { return m_translatesAutoresizingMaskIntoConstraints; }

    // Key-value observing of the key paths above. The observer is held weakly.
    void addObserver(std::weak_ptr<KeyValueObserver> observer, std::string keyPath, unsigned options = KeyValueObservingOptions::New, void* context = nullptr);
    void removeObserver(const KeyValueObserver* observer, const std::string& keyPath);

    // The engine, for the backend that shows it.
    WebEngine& engine() { return *m_engine; }

private:
    void engineDecidePolicyForNavigationAction(const NavigationAction& action, NavigationDecisionHandler decisionHandler) override;
    void engineDidStartProvisionalNavigation() override;
    void engineDidCommitNavigation() override;
    void engineDidFinishNavigation() override;
    void engineDidFailNavigation(const WebError& error, bool provisional) override;
    void engineEstimatedProgressDidChange() override;
    void engineURLDidChange() override;
    void engineRequestsNewWindow(const NavigationAction& action) override;
    void engineDidReceiveAuthenticationChallenge(const URLAuthenticationChallenge& challenge, AuthenticationChallengeCompletion completion) override;

    void notifyObservers(const std::string& keyPath, std::any newValue);
    void cancelTimeout();
    void loadingMayHaveChanged();

    struct Observation {
        std::weak_ptr<KeyValueObserver> observer;
        const KeyValueObserver* identity { nullptr };
        std::string keyPath;
        unsigned options { 0 };
        void* context { nullptr };
    };

    WebViewConfiguration m_configuration;
    std::unique_ptr<WebEngine> m_engine;
    std::weak_ptr<NavigationDelegate> m_navigationDelegate;
    std::weak_ptr<UIDelegate> m_uiDelegate;
    std::optional<std::string> m_customUserAgent;
    bool m_allowsBackForwardNavigationGestures { false };
    bool m_allowsLinkPreview { true };
    bool m_opaque { true };
    bool m_translatesAutoresizingMaskIntoConstraints { true };
    std::vector<Observation> m_observations;
    std::shared_ptr<Timer> m_timeoutTimer;
    bool m_timedOut { false };
    bool m_wasLoading { false };
};

}
