#pragma once

#include "kit/foundation/URLSession.h"
#include "kit/web/WebEngine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class WebsiteDataStore;

// The engine of headless runs: loads pages through a URL session that follows no redirects,
// so every hop goes through the navigation policy, with the web view's user agent and the
// data store's cookie jar and session credentials. A 401 reply that asks for credentials
// (WWW-Authenticate) becomes an authentication challenge. Progress goes 0.1 at the start,
// 0.5 when the reply arrives and 1.0 when the page is done. There is no HTML or script
// engine: what a page would do (follow a link, report progress, open a frame) is done by
// calling the methods at the end, which scripts reach through their commands.
class HeadlessWebEngine final : public WebEngine {
public:
    static constexpr const char* defaultUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
    static constexpr int maximumRedirects = 16;

    explicit HeadlessWebEngine(const Parameters& parameters);
    ~HeadlessWebEngine() override;

    void loadRequest(const URLRequest& request) override;
    void reload() override;
    void stopLoading() override;
    void goBack() override;
    void goForward() override;
    void goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item) override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    bool isLoading() const override { return m_pending.has_value(); }
    std::optional<URL> url() const override;
    std::string title() const override { return m_title; }
    double estimatedProgress() const override { return m_progress; }
    BackForwardList backForwardList() const override;
    void setCustomUserAgent(const std::optional<std::string>& userAgent) override { m_userAgent = userAgent; }

    // What a page would do.
    enum class LinkTarget { SameFrame, NewWindow };
    void followLink(const URL& url, bool userGesture, LinkTarget target);
    void reportProgress(double progress);
    // A frame inside the page asks to load `url`; the policy judges it by the top page.
    void openSubframe(const URL& url);
    // The decisions taken on frames opened by openSubframe, in order.
    const std::vector<NavigationActionPolicy>& subframeDecisions() const { return m_subframeDecisions; }
    // A server asks for credentials for `space`, as a 401 reply or a TLS handshake would; the
    // challenge goes to the web view's navigation delegate and its answer is kept.
    struct ChallengeAnswer {
        URLProtectionSpace space;
        std::optional<URLSessionAuthChallengeDisposition> disposition;
        std::optional<URLCredential> credential;
    };
    void receiveChallenge(URLProtectionSpace space);
    // The challenges made by receiveChallenge, in order; an unanswered one has no disposition.
    const std::vector<ChallengeAnswer>& challengeAnswers() const { return m_challengeAnswers; }
    // The user agent sent with every request.
    std::string userAgent() const { return m_userAgent.value_or(defaultUserAgent); }

private:
    struct Pending {
        Pending(uint64_t identifier, URLRequest request, NavigationType type, std::optional<size_t> historyIndex, bool userGesture)
            : identifier(identifier)
            , request(std::move(request))
            , type(type)
            , historyIndex(historyIndex)
            , userGesture(userGesture)
        {
        }

        uint64_t identifier { 0 };
        URLRequest request;
        NavigationType type { NavigationType::Other };
        // The history entry a back-forward navigation or a reload goes to.
        std::optional<size_t> historyIndex;
        // A person started it; every redirect hop keeps that, as WebKit's do.
        bool userGesture { false };
        bool started { false };
        int redirects { 0 };
        int authenticationFailures { 0 };
        std::optional<std::string> authorization;
        std::shared_ptr<URLSessionTask> task;
    };

    static URLSession& session();
    NavigationAction actionFor(const URLRequest& request, NavigationType type, bool userGesture, bool isRedirect) const;
    void startNavigation(URLRequest request, NavigationType type, std::optional<size_t> historyIndex, bool userGesture);
    void send();
    void handleReply(uint64_t identifier, std::optional<std::vector<uint8_t>> data, std::optional<HTTPURLResponse> response, std::optional<URLError> error);
    void handleRedirect(const HTTPURLResponse& response);
    void handleChallenge(const HTTPURLResponse& response, std::string_view header, std::vector<uint8_t> body);
    void commit(const HTTPURLResponse& response, const std::vector<uint8_t>& body);
    void fail(WebError error);
    void setProgress(double progress);
    bool isCurrent(uint64_t identifier) const { return m_pending && m_pending->identifier == identifier; }

    WebEngineClient& m_client;
    std::shared_ptr<WebsiteDataStore> m_dataStore;
    std::optional<std::string> m_userAgent;
    std::vector<std::shared_ptr<BackForwardListItem>> m_items;
    std::optional<size_t> m_currentIndex;
    std::optional<Pending> m_pending;
    uint64_t m_nextIdentifier { 1 };
    double m_progress { 0 };
    std::string m_title;
    std::vector<NavigationActionPolicy> m_subframeDecisions;
    std::vector<ChallengeAnswer> m_challengeAnswers;
    // Callbacks that may arrive after the engine is gone hold this weakly.
    std::shared_ptr<HeadlessWebEngine*> m_self;
};

}
