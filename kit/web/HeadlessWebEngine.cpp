/*
 * Loads main-frame pages over HTTP or HTTPS without rendering them, reporting each step to a
 * client. A navigation goes through startNavigation (the policy question), then send (the request
 * with cookies and authorization), then handleReply. handleReply stores Set-Cookie fields and then
 * branches to handleRedirect, handleChallenge, commit or fail, and commit writes the page into the
 * history list m_items. The one navigation under way lives in m_pending with a fresh identifier.
 * Every asynchronous callback holds a weak reference to m_self and that identifier, and does
 * nothing once the engine is gone or isCurrent rejects the identifier.
 */
#include "kit/web/HeadlessWebEngine.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/DispatchQueue.h"
#include "kit/foundation/RunLoop.h"
#include "kit/web/WebsiteDataStore.h"

#include <algorithm>
#include <cctype>

namespace kit {

namespace {

std::string base64(std::string_view input)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string output;
    size_t i = 0;
    // Each full group of three bytes becomes four characters. A one-byte tail gives two characters
    // plus "==", a two-byte tail three plus "=". Example: 7 bytes make two groups (8 characters)
    // and a one-byte tail, 12 characters in all.
    for (; i + 2 < input.size(); i += 3) {
        const unsigned value = (static_cast<unsigned char>(input[i]) << 16) | (static_cast<unsigned char>(input[i + 1]) << 8) | static_cast<unsigned char>(input[i + 2]);
        output += alphabet[(value >> 18) & 63];
        output += alphabet[(value >> 12) & 63];
        output += alphabet[(value >> 6) & 63];
        output += alphabet[value & 63];
    }
    if (i + 1 == input.size()) {
        const unsigned value = static_cast<unsigned char>(input[i]) << 16;
        output += alphabet[(value >> 18) & 63];
        output += alphabet[(value >> 12) & 63];
        output += "==";
    } else if (i + 2 == input.size()) {
        const unsigned value = (static_cast<unsigned char>(input[i]) << 16) | (static_cast<unsigned char>(input[i + 1]) << 8);
        output += alphabet[(value >> 18) & 63];
        output += alphabet[(value >> 12) & 63];
        output += alphabet[(value >> 6) & 63];
        output += '=';
    }
    return output;
}

// The Authorization field's value that answers a Basic challenge.
std::string basicAuthorization(const URLCredential& credential)
{
    // User and password are joined by ':' before encoding.
    return "Basic " + base64(credential.user + ":" + credential.password);
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The origin part of an address: "scheme://host[:port]".
std::string origin(const URL& url)
{
    // The port appears only when the URL states one, so an implicit default port is left out.
    std::string text = url.scheme().value_or("http") + "://" + url.host().value_or("");
    if (url.port())
        text += ":" + std::to_string(*url.port());
    return text;
}

int effectivePort(const URL& url)
{
    if (url.port())
        return *url.port();
    // Without an explicit port this is 443 for https and 80 otherwise.
    return url.hasScheme("https") ? 443 : 80;
}

// A Location field's value against the address that sent it.
std::optional<URL> resolve(const URL& base, std::string_view location)
{
    if (location.empty())
        return std::nullopt;
    if (const auto colon = location.find(':'); colon != std::string_view::npos && location.find('/') > colon) {
        if (auto absolute = URL::fromString(location); absolute && absolute->scheme())
            return absolute;
    }
    // "//host/p" takes the base's scheme, and "/p" below takes the base's origin.
    if (location.starts_with("//"))
        return URL::fromString(base.scheme().value_or("http") + ":" + std::string(location));
    if (location.front() == '/')
        return URL::fromString(origin(base) + std::string(location));
    // Anything else is relative to the base's directory: base path "/a/b.html" with location
    // "c.html" gives "/a/c.html".
    auto directory = base.percentEncodedPath();
    const auto slash = directory.rfind('/');
    directory = slash == std::string::npos ? std::string("/") : directory.substr(0, slash + 1);
    return URL::fromString(origin(base) + directory + std::string(location));
}

WebError::Code errorCode(URLError::Code code)
{
    // Codes with no counterpart become Unknown.
    switch (code) {
    case URLError::Code::Cancelled: return WebError::Code::Cancelled;
    case URLError::Code::TimedOut: return WebError::Code::TimedOut;
    case URLError::Code::UnsupportedURL: return WebError::Code::UnsupportedURL;
    case URLError::Code::CannotConnectToHost: return WebError::Code::CannotConnectToHost;
    case URLError::Code::BadServerResponse: return WebError::Code::BadServerResponse;
    default: return WebError::Code::Unknown;
    }
}

// A parameter of a WWW-Authenticate challenge: realm="x".
std::optional<std::string> challengeParameter(std::string_view header, std::string_view name)
{
    // The name is searched in a lowercased copy and cut from the original at the same offset,
    // which works because lowercasing keeps the length; so the name passed in must be lowercase.
    // Quoted values end at the next quote and bare ones at a comma or space: realm="Site A" gives
    // Site A.
    const auto lower = lowercased(header);
    const auto at = lower.find(std::string(name) + "=");
    if (at == std::string::npos)
        return std::nullopt;
    auto value = header.substr(at + name.size() + 1);
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        return std::string(value.substr(0, value.find('"')));
    }
    return std::string(value.substr(0, value.find_first_of(", ")));
}

std::string pageTitle(const std::vector<uint8_t>& body)
{
    // Only the first 64 KiB are searched, without regard to case. The raw text between the tags is
    // returned, 7 being the length of "<title>"; an empty string comes back when either tag is
    // missing.
    const std::string_view text(reinterpret_cast<const char*>(body.data()), std::min<size_t>(body.size(), 64 * 1024));
    const auto lower = lowercased(text);
    const auto open = lower.find("<title>");
    if (open == std::string::npos)
        return {};
    const auto close = lower.find("</title>", open);
    if (close == std::string::npos)
        return {};
    return std::string(text.substr(open + 7, close - open - 7));
}

}

URLSession& HeadlessWebEngine::session()
{
    // One session is shared by all engines; it is built on first use and never destroyed.
    static auto* session = new URLSession(URLSession::Configuration { 16 * 1024 * 1024, 0, false });
    return *session;
}

// m_client binds to *parameters.client, which must be non-null and outlive the engine. Without a
// configured store, the default data store is used.
HeadlessWebEngine::HeadlessWebEngine(const Parameters& parameters)
    : m_client(*parameters.client)
    , m_dataStore(parameters.configuration.websiteDataStore ? parameters.configuration.websiteDataStore : WebsiteDataStore::defaultDataStore())
    , m_self(std::make_shared<HeadlessWebEngine*>(this))
{
}

HeadlessWebEngine::~HeadlessWebEngine()
{
    // m_self is reset first, so any callback run during or after the cancel finds the engine gone.
    m_self.reset();
    if (m_pending && m_pending->task)
        m_pending->task->cancel();
}

NavigationAction HeadlessWebEngine::actionFor(const URLRequest& request, NavigationType type, bool userGesture, bool isRedirect) const
{
    // All navigations built here are main-frame ones, and the source frame carries no request.
    NavigationAction action(request);
    action.mainDocumentURL = request.url;
    action.navigationType = type;
    action.targetFrame = FrameInfo { true, request };
    action.sourceFrame = FrameInfo { true, std::nullopt };
    action.isUserGesture = userGesture;
    action.isRedirect = isRedirect;
    return action;
}

void HeadlessWebEngine::loadRequest(const URLRequest& request)
{
    startNavigation(request, NavigationType::Other, std::nullopt, false);
}

void HeadlessWebEngine::reload()
{
    // Before the first commit there is nothing to reload. Passing the current index makes commit
    // update that item instead of adding a new one.
    if (!m_currentIndex)
        return;
    startNavigation(URLRequest(m_items[*m_currentIndex]->url()), NavigationType::Reload, m_currentIndex, false);
}

void HeadlessWebEngine::stopLoading()
{
    if (!m_pending)
        return;
    // The pending navigation is moved out and reset before the cancel and the callback, so code
    // they trigger sees no navigation under way.
    auto pending = std::move(*m_pending);
    m_pending.reset();
    if (pending.task)
        pending.task->cancel();
    // A navigation still waiting for its policy answer ends silently; only a started one reports a
    // cancelled failure.
    if (pending.started) {
        setProgress(1);
        m_client.engineDidFailNavigation({ WebError::Code::Cancelled, "the load was stopped" }, true);
    }
}

void HeadlessWebEngine::goBack()
{
    if (canGoBack())
        startNavigation(URLRequest(m_items[*m_currentIndex - 1]->url()), NavigationType::BackForward, *m_currentIndex - 1, false);
}

void HeadlessWebEngine::goForward()
{
    if (canGoForward())
        startNavigation(URLRequest(m_items[*m_currentIndex + 1]->url()), NavigationType::BackForward, *m_currentIndex + 1, false);
}

void HeadlessWebEngine::goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item)
{
    // Items are matched by object identity, so only items from this engine's own history are
    // accepted; asking for the current item does nothing.
    const auto found = std::find(m_items.begin(), m_items.end(), item);
    if (found == m_items.end())
        return;
    const auto index = static_cast<size_t>(found - m_items.begin());
    if (m_currentIndex && index == *m_currentIndex)
        return;
    startNavigation(URLRequest(item->url()), NavigationType::BackForward, index, false);
}

bool HeadlessWebEngine::canGoBack() const
{
    return m_currentIndex && *m_currentIndex > 0;
}

bool HeadlessWebEngine::canGoForward() const
{
    return m_currentIndex && *m_currentIndex + 1 < m_items.size();
}

std::optional<URL> HeadlessWebEngine::url() const
{
    // While a started load is pending, this is its request address, which redirects update;
    // otherwise it is the committed item's address.
    if (m_pending && m_pending->started)
        return m_pending->request.url;
    if (!m_currentIndex)
        return std::nullopt;
    return m_items[*m_currentIndex]->url();
}

BackForwardList HeadlessWebEngine::backForwardList() const
{
    if (!m_currentIndex)
        return {};
    const auto current = static_cast<std::ptrdiff_t>(*m_currentIndex);
    // Splits m_items around the current index: earlier items come oldest first and later ones
    // nearest first. The list is empty before the first commit.
    return BackForwardList({ m_items.begin(), m_items.begin() + current }, m_items[*m_currentIndex], { m_items.begin() + current + 1, m_items.end() });
}

void HeadlessWebEngine::startNavigation(URLRequest request, NavigationType type, std::optional<size_t> historyIndex, bool userGesture)
{
    ASSERT(RunLoop::isMainThread());
    // A new navigation replaces one under way.
    if (m_pending && m_pending->task)
        m_pending->task->cancel();
    // Each navigation gets a new identifier; replies and answers that carry an older one are
    // ignored.
    const auto identifier = m_nextIdentifier++;
    // m_pending exists before the client is asked, so an answer given synchronously inside the
    // call is accepted.
    m_pending.emplace(identifier, request, type, historyIndex, userGesture);
    std::weak_ptr<HeadlessWebEngine*> weakSelf = m_self;
    m_client.engineDecidePolicyForNavigationAction(actionFor(request, type, userGesture, false), [weakSelf, identifier](NavigationActionPolicy policy) {
        auto self = weakSelf.lock();
        if (!self || !(*self)->isCurrent(identifier))
            return;
        auto& engine = **self;
        if (policy == NavigationActionPolicy::Cancel) {
            // A navigation refused before it started reports neither a start nor a failure.
            engine.m_pending.reset();
            return;
        }
        engine.m_pending->started = true;
        engine.setProgress(0.1);
        engine.m_client.engineDidStartProvisionalNavigation();
        // Checked again because the client may stop or replace the navigation from inside
        // engineDidStartProvisionalNavigation.
        if (engine.isCurrent(identifier))
            engine.send();
    });
}

void HeadlessWebEngine::send()
{
    auto& pending = *m_pending;
    if (!pending.request.url.isHTTPOrHTTPS()) {
        // This failure comes after the start was reported, so the client sees a start followed by
        // a failure.
        fail({ WebError::Code::UnsupportedURL, "only http and https pages load here" });
        return;
    }
    // Header fields go on a copy, so pending.request stays as it was for redirects and retries.
    // Cookies are read anew on each send, so cookies set by a redirect or 401 reply go with the
    // next request.
    URLRequest request = pending.request;
    request.setValue(userAgent(), "User-Agent");
    if (auto cookies = m_dataStore->httpCookieStore().cookieHeaderForURL(request.url))
        request.setValue(*cookies, "Cookie");
    if (pending.authorization)
        request.setValue(*pending.authorization, "Authorization");
    const auto identifier = pending.identifier;
    std::weak_ptr<HeadlessWebEngine*> weakSelf = m_self;
    pending.task = session().dataTask(std::move(request), [weakSelf, identifier](std::optional<std::vector<uint8_t>> data, std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
        // The completion handler may run off the main thread. The reply is posted to the main
        // queue and handled there only if the engine still exists.
        DispatchQueue::main().async([weakSelf, identifier, data = std::move(data), response = std::move(response), error = std::move(error)]() mutable {
            if (auto self = weakSelf.lock())
                (*self)->handleReply(identifier, std::move(data), std::move(response), std::move(error));
        });
    });
    pending.task->resume();
}

void HeadlessWebEngine::handleReply(uint64_t identifier, std::optional<std::vector<uint8_t>> data, std::optional<HTTPURLResponse> response, std::optional<URLError> error)
{
    if (!isCurrent(identifier))
        return;
    // The task has finished, so stopLoading and the destructor must not cancel it.
    m_pending->task = nullptr;
    if (error || !response) {
        fail({ error ? errorCode(error->code) : WebError::Code::Unknown, error ? error->message : std::string() });
        return;
    }
    // Set-Cookie fields from every reply, redirects and 401s included, are applied before the
    // status is looked at.
    for (const auto& [name, value] : response->allHeaderFields) {
        if (urlHeaderFieldNamesMatch(name, "Set-Cookie"))
            m_dataStore->httpCookieStore().setCookieFromHeader(value, response->url);
    }
    const int status = response->statusCode;
    // A 3xx other than 304 redirects only when it has a Location field; without one, and for 304,
    // the reply is committed as a page. A 401 without WWW-Authenticate is committed too.
    if (status >= 300 && status < 400 && status != 304 && response->valueForHTTPHeaderField("Location")) {
        handleRedirect(*response);
        return;
    }
    if (status == 401) {
        if (auto header = response->valueForHTTPHeaderField("WWW-Authenticate")) {
            handleChallenge(*response, *header, data ? std::move(*data) : std::vector<uint8_t>());
            return;
        }
    }
    commit(*response, data ? *data : std::vector<uint8_t>());
}

void HeadlessWebEngine::handleRedirect(const HTTPURLResponse& response)
{
    auto& pending = *m_pending;
    const auto location = resolve(response.url, *response.valueForHTTPHeaderField("Location"));
    if (!location) {
        fail({ WebError::Code::BadServerResponse, "a redirect to an address that does not parse" });
        return;
    }
    // The count rises before the check, so with a limit of N the (N+1)th redirect fails.
    if (++pending.redirects > maximumRedirects) {
        fail({ WebError::Code::TooManyRedirects, "too many redirects" });
        return;
    }
    // The new request keeps the cache policy and timeout; the method and body carry over only for
    // 307 and 308.
    URLRequest next(*location, pending.request.cachePolicy, pending.request.timeoutInterval);
    // 307 and 308 repeat the request as it was; the others continue with a GET.
    if (response.statusCode == 307 || response.statusCode == 308) {
        next.httpMethod = pending.request.httpMethod;
        next.httpBody = pending.request.httpBody;
    }
    pending.request = next;
    // An Authorization value made for the old address is not sent to the new one, and the failure
    // count starts again.
    pending.authorization.reset();
    pending.authenticationFailures = 0;
    const auto identifier = pending.identifier;
    std::weak_ptr<HeadlessWebEngine*> weakSelf = m_self;
    m_client.engineDecidePolicyForNavigationAction(actionFor(next, pending.type, pending.userGesture, true), [weakSelf, identifier](NavigationActionPolicy policy) {
        auto self = weakSelf.lock();
        if (!self || !(*self)->isCurrent(identifier))
            return;
        auto& engine = **self;
        if (policy == NavigationActionPolicy::Cancel) {
            engine.fail({ WebError::Code::Cancelled, "the redirect was cancelled" });
            return;
        }
        // url() already reports the new address, so the change notice comes before the next send.
        engine.m_client.engineURLDidChange();
        engine.send();
    });
}

void HeadlessWebEngine::handleChallenge(const HTTPURLResponse& response, std::string_view header, std::vector<uint8_t> body)
{
    auto& pending = *m_pending;
    // The scheme is the first word of the field, e.g. "Basic" in Basic realm="x", compared in
    // lowercase.
    const auto scheme = lowercased(header.substr(0, header.find(' ')));
    URLAuthenticationChallenge challenge;
    auto& space = challenge.protectionSpace;
    space.host = response.url.host().value_or("");
    space.port = effectivePort(response.url);
    space.protocol = response.url.scheme().value_or("http");
    space.realm = challengeParameter(header, "realm");
    if (scheme == "basic")
        space.authenticationMethod = URLAuthenticationMethod::HTTPBasic;
    else if (scheme == "digest")
        space.authenticationMethod = URLAuthenticationMethod::HTTPDigest;
    else if (scheme == "ntlm")
        space.authenticationMethod = URLAuthenticationMethod::NTLM;
    else if (scheme == "negotiate")
        space.authenticationMethod = URLAuthenticationMethod::Negotiate;
    else
        space.authenticationMethod = URLAuthenticationMethod::Default;
    challenge.previousFailureCount = pending.authenticationFailures;
    // A credential kept for the run answers the first challenge of its space without asking.
    auto kept = m_dataStore->credential(space);
    // This happens only once per navigation: the increment sends a second 401 to the client with
    // previousFailureCount 1.
    if (kept && pending.authenticationFailures == 0 && space.authenticationMethod == URLAuthenticationMethod::HTTPBasic) {
        pending.authorization = basicAuthorization(*kept);
        ++pending.authenticationFailures;
        send();
        return;
    }
    challenge.proposedCredential = std::move(kept);
    const auto identifier = pending.identifier;
    std::weak_ptr<HeadlessWebEngine*> weakSelf = m_self;
    // The callback keeps the reply and its body, so a declined challenge still commits the
    // server's 401 page.
    m_client.engineDidReceiveAuthenticationChallenge(challenge, [weakSelf, identifier, space, response, body = std::move(body)](URLSessionAuthChallengeDisposition disposition, std::optional<URLCredential> credential) {
        auto self = weakSelf.lock();
        if (!self || !(*self)->isCurrent(identifier))
            return;
        auto& engine = **self;
        switch (disposition) {
        case URLSessionAuthChallengeDisposition::UseCredential:
            // Only Basic can be answered here; anything else shows the server's reply.
            if (credential && space.authenticationMethod == URLAuthenticationMethod::HTTPBasic) {
                // A credential with persistence None is used for this request only and is not
                // stored.
                if (credential->persistence != URLCredentialPersistence::None)
                    engine.m_dataStore->setCredential(space, *credential);
                engine.m_pending->authorization = basicAuthorization(*credential);
                ++engine.m_pending->authenticationFailures;
                engine.send();
                return;
            }
            engine.commit(response, body);
            return;
        case URLSessionAuthChallengeDisposition::PerformDefaultHandling:
        case URLSessionAuthChallengeDisposition::RejectProtectionSpace:
            // Both dispositions remove any kept credential for the space before committing the
            // reply.
            engine.m_dataStore->removeCredential(space);
            engine.commit(response, body);
            return;
        case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
            engine.fail({ WebError::Code::Cancelled, "the authentication was cancelled" });
            return;
        }
    });
}

void HeadlessWebEngine::commit(const HTTPURLResponse& response, const std::vector<uint8_t>& body)
{
    // The pending navigation is moved out first, so the client callbacks below see none under way.
    auto pending = std::move(*m_pending);
    m_pending.reset();
    const URL committedURL = response.url;
    m_title = pageTitle(body);
    // A reload or back/forward load updates its item in place, since redirects may change its
    // address. A new load drops the forward items and appends. Example: items [A, B, C] with B
    // current and a new page D give [A, B, D] with D current.
    if (pending.historyIndex && *pending.historyIndex < m_items.size()) {
        m_currentIndex = pending.historyIndex;
        m_items[*m_currentIndex]->update(committedURL, m_title);
    } else {
        if (m_currentIndex)
            m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(*m_currentIndex) + 1, m_items.end());
        else
            m_items.clear();
        // initialURL records the address of the last request sent; url records the response's
        // address.
        m_items.push_back(std::make_shared<BackForwardListItem>(committedURL, pending.request.url, m_title));
        m_currentIndex = m_items.size() - 1;
    }
    m_client.engineDidCommitNavigation();
    m_client.engineURLDidChange();
    // Progress passes 0.5 on its way to 1; each step notifies only if the value changes.
    setProgress(0.5);
    setProgress(1);
    m_client.engineDidFinishNavigation();
}

void HeadlessWebEngine::fail(WebError error)
{
    m_pending.reset();
    setProgress(1);
    // After the reset, url() falls back to the committed page, hence the change notice.
    m_client.engineURLDidChange();
    m_client.engineDidFailNavigation(error, true);
}

void HeadlessWebEngine::setProgress(double progress)
{
    // Only a real change notifies, so repeated values send no callback.
    if (progress == m_progress)
        return;
    m_progress = progress;
    m_client.engineEstimatedProgressDidChange();
}

void HeadlessWebEngine::followLink(const URL& url, bool userGesture, LinkTarget target)
{
    // Same-frame links navigate here. Other links only ask the policy question with no target
    // frame and, when allowed, ask the client for a new window, leaving this engine's state
    // untouched.
    if (target == LinkTarget::SameFrame) {
        startNavigation(URLRequest(url), NavigationType::LinkActivated, std::nullopt, userGesture);
        return;
    }
    auto action = actionFor(URLRequest(url), NavigationType::LinkActivated, userGesture, false);
    action.targetFrame.reset();
    std::weak_ptr<HeadlessWebEngine*> weakSelf = m_self;
    m_client.engineDecidePolicyForNavigationAction(action, [weakSelf, action](NavigationActionPolicy policy) {
        auto self = weakSelf.lock();
        if (self && policy == NavigationActionPolicy::Allow)
            (*self)->m_client.engineRequestsNewWindow(action);
    });
}

void HeadlessWebEngine::reportProgress(double progress)
{
    // Clamped to the range 0 to 1 before use.
    setProgress(std::clamp(progress, 0.0, 1.0));
}

void HeadlessWebEngine::openSubframe(const URL& url)
{
    URLRequest request(url);
    NavigationAction action(request);
    // A subframe load is only put to the policy. Its answers pile up in m_subframeDecisions in the
    // order they arrive, and nothing is loaded.
    action.mainDocumentURL = this->url();
    action.navigationType = NavigationType::Other;
    action.targetFrame = FrameInfo { false, request };
    action.sourceFrame = FrameInfo { false, std::nullopt };
    std::weak_ptr<HeadlessWebEngine*> weakSelf = m_self;
    m_client.engineDecidePolicyForNavigationAction(action, [weakSelf](NavigationActionPolicy policy) {
        if (auto self = weakSelf.lock())
            (*self)->m_subframeDecisions.push_back(policy);
    });
}

void HeadlessWebEngine::receiveChallenge(URLProtectionSpace space)
{
    URLAuthenticationChallenge challenge;
    challenge.protectionSpace = space;
    challenge.proposedCredential = m_dataStore->credential(space);
    // The slot exists before the client is asked, and the callback fills the slot at its own
    // index, so answers given late or out of order land in the right place.
    const auto index = m_challengeAnswers.size();
    m_challengeAnswers.push_back({ std::move(space), std::nullopt, std::nullopt });
    std::weak_ptr<HeadlessWebEngine*> weakSelf = m_self;
    m_client.engineDidReceiveAuthenticationChallenge(challenge, [weakSelf, index](URLSessionAuthChallengeDisposition disposition, std::optional<URLCredential> credential) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        auto& answer = (*self)->m_challengeAnswers[index];
        answer.disposition = disposition;
        answer.credential = std::move(credential);
    });
}

}
