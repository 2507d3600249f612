/*
 * Wraps one engine, made at construction, and forwards the public calls to it while acting as its
 * client. Each engine report goes to the navigation or UI delegate, with defaults when none is
 * set, and becomes key-value notifications for loading, estimatedProgress, title and URL.
 * loadRequest arms a one-shot timer that stops the engine; the cancel this produces is reported as
 * a timeout. Observers are held weakly and pruned before each notification.
 */
#include "kit/web/WebView.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/Timer.h"
#include "kit/web/WebsiteDataStore.h"

#include <algorithm>

namespace kit {

WebView::WebView(Rect frame, WebViewConfiguration configuration)
    : View(frame)
    , m_configuration(std::move(configuration))
{
    // A view configured without a store shares the default one; the engine is made afterwards, so
    // it sees the filled-in store.
    if (!m_configuration.websiteDataStore)
        m_configuration.websiteDataStore = WebsiteDataStore::defaultDataStore();
    m_engine = WebEngine::make({ this, m_configuration, this });
    RELEASE_ASSERT(m_engine);
}

WebView::~WebView()
{
    cancelTimeout();
    // The engine goes first: nothing it reports may reach a half-destroyed view.
    m_engine.reset();
}

void WebView::loadRequest(const URLRequest& request)
{
    ASSERT(RunLoop::isMainThread());
    cancelTimeout();
    m_timedOut = false;
    // A request whose timeoutInterval is zero or negative gets 60 seconds; one with 5 gets 5.
    const double interval = request.timeoutInterval > 0 ? request.timeoutInterval : 60;
    std::weak_ptr<WebView> weakThis = sharedAs<WebView>();
    m_timeoutTimer = Timer::scheduled(interval, false, [weakThis](Timer&) {
        auto protectedThis = weakThis.lock();
        if (!protectedThis)
            return;
        // Cleared before stopLoading so that, when the stop's failure is reported, cancelTimeout
        // finds no timer and m_timedOut is already set.
        protectedThis->m_timeoutTimer = nullptr;
        protectedThis->m_timedOut = true;
        protectedThis->m_engine->stopLoading();
    });
    m_engine->loadRequest(request);
}

// Unlike loadRequest, reload, goBack and goForward arm no timeout.
void WebView::reload() { m_engine->reload(); }

void WebView::stopLoading()
{
    cancelTimeout();
    m_engine->stopLoading();
}

void WebView::goBack() { m_engine->goBack(); }
void WebView::goForward() { m_engine->goForward(); }

void WebView::goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item)
{
    if (item)
        m_engine->goToBackForwardListItem(item);
}

bool WebView::canGoBack() const { return m_engine->canGoBack(); }
bool WebView::canGoForward() const { return m_engine->canGoForward(); }
bool WebView::isLoading() const { return m_engine->isLoading(); }
std::optional<URL> WebView::url() const { return m_engine->url(); }
std::string WebView::title() const { return m_engine->title(); }
double WebView::estimatedProgress() const { return m_engine->estimatedProgress(); }
BackForwardList WebView::backForwardList() const { return m_engine->backForwardList(); }

void WebView::setCustomUserAgent(std::optional<std::string> userAgent)
{
    m_customUserAgent = std::move(userAgent);
    m_engine->setCustomUserAgent(m_customUserAgent);
}

void WebView::setAllowsBackForwardNavigationGestures(bool allows)
{
    m_allowsBackForwardNavigationGestures = allows;
    m_engine->setAllowsBackForwardNavigationGestures(allows);
}

void WebView::addObserver(std::weak_ptr<KeyValueObserver> observer, std::string keyPath, unsigned options, void* context)
{
    // An observer that is already gone is not recorded. Only estimatedProgress gets its Initial
    // value at once; other key paths get nothing until they change.
    auto strong = observer.lock();
    if (!strong)
        return;
    // The raw pointer is kept as identity so removeObserver can still match the entry after the
    // weak reference has expired.
    m_observations.push_back({ std::move(observer), strong.get(), std::move(keyPath), options, context });
    if (options & KeyValueObservingOptions::Initial) {
        const auto& added = m_observations.back();
        if (added.keyPath == "estimatedProgress")
            strong->observeValueForKeyPath(added.keyPath, shared_from_this(), { estimatedProgress(), {} }, context);
    }
}

void WebView::removeObserver(const KeyValueObserver* observer, const std::string& keyPath)
{
    // Removes every observation of that key path by that observer, duplicates included; an unknown
    // pair removes nothing.
    std::erase_if(m_observations, [&](const Observation& observation) { return observation.identity == observer && observation.keyPath == keyPath; });
}

void WebView::notifyObservers(const std::string& keyPath, std::any newValue)
{
    // Expired observers are pruned on each notification; with none left, the method returns before
    // taking a strong reference to the view.
    std::erase_if(m_observations, [](const Observation& observation) { return observation.observer.expired(); });
    if (m_observations.empty())
        return;
    auto protectedThis = shared_from_this();
    // A copy: an observer may add or remove observations while it is told.
    const auto observations = m_observations;
    for (const auto& observation : observations) {
        if (observation.keyPath != keyPath)
            continue;
        if (auto observer = observation.observer.lock())
            observer->observeValueForKeyPath(keyPath, protectedThis, { (observation.options & KeyValueObservingOptions::New) ? newValue : std::any(), {} }, observation.context);
    }
}

void WebView::cancelTimeout()
{
    // The member is cleared before the timer is invalidated, so a second call finds nothing to
    // invalidate.
    if (auto timer = std::exchange(m_timeoutTimer, nullptr))
        timer->invalidate();
}

void WebView::loadingMayHaveChanged()
{
    const bool loading = m_engine->isLoading();
    // Notifies only on a change: three progress reports during one load send "loading" true once.
    if (loading == m_wasLoading)
        return;
    m_wasLoading = loading;
    notifyObservers("loading", loading);
}

void WebView::engineDecidePolicyForNavigationAction(const NavigationAction& action, NavigationDecisionHandler decisionHandler)
{
    // Keeps the view alive while a delegate runs, since a delegate may drop the last other
    // reference to it.
    auto protectedThis = sharedAs<WebView>();
    if (auto delegate = navigationDelegate()) {
        delegate->webViewDecidePolicyForNavigationAction(*this, action, std::move(decisionHandler));
        return;
    }
    decisionHandler(NavigationActionPolicy::Allow);
}

void WebView::engineDidStartProvisionalNavigation()
{
    auto protectedThis = sharedAs<WebView>();
    loadingMayHaveChanged();
    if (auto delegate = navigationDelegate())
        delegate->webViewDidStartProvisionalNavigation(*this, nullptr);
}

void WebView::engineDidCommitNavigation()
{
    auto protectedThis = sharedAs<WebView>();
    if (auto delegate = navigationDelegate())
        delegate->webViewDidCommitNavigation(*this, nullptr);
}

void WebView::engineDidFinishNavigation()
{
    auto protectedThis = sharedAs<WebView>();
    cancelTimeout();
    loadingMayHaveChanged();
    // The title is sent on every finish, even when it is unchanged.
    notifyObservers("title", title());
    if (auto delegate = navigationDelegate())
        delegate->webViewDidFinishNavigation(*this, nullptr);
}

void WebView::engineDidFailNavigation(const WebError& error, bool provisional)
{
    auto protectedThis = sharedAs<WebView>();
    cancelTimeout();
    WebError reported = error;
    // The stop that the timeout made shows up as a cancel; it is a timeout.
    if (std::exchange(m_timedOut, false) && error.code == WebError::Code::Cancelled)
        reported = { WebError::Code::TimedOut, "the request timed out" };
    loadingMayHaveChanged();
    if (auto delegate = navigationDelegate()) {
        if (provisional)
            delegate->webViewDidFailProvisionalNavigation(*this, nullptr, reported);
        else
            delegate->webViewDidFailNavigation(*this, nullptr, reported);
    }
}

void WebView::engineEstimatedProgressDidChange()
{
    // A progress report may be the first sign that a load began or ended, so loading is checked
    // before estimatedProgress is sent.
    loadingMayHaveChanged();
    notifyObservers("estimatedProgress", estimatedProgress());
}

void WebView::engineURLDidChange()
{
    notifyObservers("URL", url());
}

void WebView::engineRequestsNewWindow(const NavigationAction& action)
{
    auto delegate = uiDelegate();
    if (!delegate)
        return;
    auto created = delegate->webViewCreateWebViewWithConfiguration(*this, m_configuration, action, {});
    // A delegate that returns null or this same view gets nothing loaded.
    if (!created || created.get() == this)
        return;
    // The new view loads on a later turn, never from inside the engine's report.
    DispatchQueue::main().async([created, request = action.request] { created->loadRequest(request); });
}

void WebView::engineDidReceiveAuthenticationChallenge(const URLAuthenticationChallenge& challenge, AuthenticationChallengeCompletion completion)
{
    auto protectedThis = sharedAs<WebView>();
    if (auto delegate = navigationDelegate()) {
        delegate->webViewDidReceiveAuthenticationChallenge(*this, challenge, std::move(completion));
        return;
    }
    completion(URLSessionAuthChallengeDisposition::PerformDefaultHandling, std::nullopt);
}

}
