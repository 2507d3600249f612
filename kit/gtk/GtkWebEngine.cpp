/*
 * Adapts a WebKitGTK web view to the kit's web engine interface. The constructor builds settings
 * and a view on the data store's network session, which sessionFor makes once per store, and
 * connects the view's signals to GtkWebEngineSignals. Those handlers turn WebKit's policy, load,
 * certificate, window and authentication events into calls on the client. Policy and
 * authentication requests are retained and settled when the client's completion runs, and a shared
 * pointer to the engine, reset in the destructor, lets late callbacks see whether it still exists.
 * The load phase, the URI the engine started itself and a pending certificate retry are shared
 * state that isTopLevel and the load handlers read and update.
 */
#include "kit/gtk/GtkWebEngine.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/gtk/GErrorHolder.h"
#include "kit/web/WebsiteDataStore.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace kit::gtk {

namespace {

// A history entry of WebKit's, kept alive as long as the kit's item.
class GtkBackForwardListItem final : public BackForwardListItem {
public:
    // URL, original URL and title are copied at creation; the retained WebKit item keeps native()
    // valid for goToBackForwardListItem.
    explicit GtkBackForwardListItem(WebKitBackForwardListItem* native)
        : BackForwardListItem(urlOf(webkit_back_forward_list_item_get_uri(native)), urlOf(webkit_back_forward_list_item_get_original_uri(native)), titleOf(native))
        , m_native(GObjectHandle<WebKitBackForwardListItem>::retain(native))
    {
    }
    WebKitBackForwardListItem* native() const { return m_native.get(); }

    // A null or unparseable URI becomes about:blank, so every item has a URL.
    static URL urlOf(const char* uri)
    {
        if (auto url = uri ? URL::fromString(uri) : std::nullopt)
            return *url;
        return *URL::fromString("about:blank");
    }
    static std::string titleOf(WebKitBackForwardListItem* native)
    {
        const char* title = webkit_back_forward_list_item_get_title(native);
        return title ? title : "";
    }

private:
    GObjectHandle<WebKitBackForwardListItem> m_native;
};

// The network session of a data store, made once per store and kept in it.
struct SessionState {
    GObjectHandle<WebKitNetworkSession> session;
};

// The session is cached in the store under the key, so engines that share a store share its
// session. The first call makes it, on disk or ephemeral, and registers a remover that clears
// WebKit's data when the store asks.
WebKitNetworkSession* sessionFor(const std::shared_ptr<WebsiteDataStore>& store)
{
    constexpr const char* key = "webkitgtk";
    if (auto state = std::static_pointer_cast<SessionState>(store->engineState(key)))
        return state->session.get();
    auto state = std::make_shared<SessionState>();
    if (store->isPersistent()) {
        state->session = GObjectHandle<WebKitNetworkSession>::adopt(webkit_network_session_new(store->dataDirectory().c_str(), store->cacheDirectory().c_str()));
        // Cookies stay in memory unless they are given a file.
        const auto cookies = store->dataDirectory() + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(state->session.get()), cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    } else {
        state->session = GObjectHandle<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
    }
    // Credentials live for the run only; nothing goes to a keyring.
    webkit_network_session_set_persistent_credential_storage_enabled(state->session.get(), FALSE);
    // A certificate the system rejects fails the load, which raises load-failed-with-tls-errors,
    // where loadFailedWithTLSErrors may allow it for one host.
    webkit_network_session_set_tls_errors_policy(state->session.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
    store->setEngineState(key, state);

    // The remover holds the state only weakly; once the state is gone it just reports completion.
    std::weak_ptr<SessionState> weakState = state;
    store->addRemover(key, [weakState](const std::set<std::string>& types, Date since, CompletionHandler<void()> completion) {
        auto state = weakState.lock();
        if (!state) {
            completion();
            return;
        }
        static const std::pair<const char*, WebKitWebsiteDataTypes> names[] {
            { WebsiteDataType::Cookies, WEBKIT_WEBSITE_DATA_COOKIES },
            { WebsiteDataType::DiskCache, WEBKIT_WEBSITE_DATA_DISK_CACHE },
            { WebsiteDataType::MemoryCache, WEBKIT_WEBSITE_DATA_MEMORY_CACHE },
            { WebsiteDataType::LocalStorage, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE },
            { WebsiteDataType::SessionStorage, WEBKIT_WEBSITE_DATA_SESSION_STORAGE },
            { WebsiteDataType::IndexedDBDatabases, WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES },
            { WebsiteDataType::ServiceWorkerRegistrations, WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS },
            { WebsiteDataType::OfflineWebApplicationCache, WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE },
            { WebsiteDataType::FetchCache, WEBKIT_WEBSITE_DATA_DOM_CACHE },
            { WebsiteDataType::HashSalt, WEBKIT_WEBSITE_DATA_DEVICE_ID_HASH_SALT },
            { WebsiteDataType::HSTSCache, WEBKIT_WEBSITE_DATA_HSTS_CACHE },
        };
        // Each named kit type sets its WebKit flag; names missing from the table add nothing.
        unsigned mask = 0;
        for (const auto& [name, flag] : names) {
            if (types.count(name))
                mask |= flag;
        }
        // All types but cookies also takes WebKit's tracking-prevention data, which the kit
        // does not name.
        if (types.size() >= WebsiteDataStore::allWebsiteDataTypes().size() - 1 && !types.count(WebsiteDataType::Cookies))
            mask |= WEBKIT_WEBSITE_DATA_ITP;
        // WebKit's time span counts back from now, and 0 means everything. Cookies carry no
        // time of their own in WebKit, so any span other than 0 would keep every cookie: a
        // date before the first cookie can have been set clears them all.
        GTimeSpan span = 0;
        const double now = Date::now().timeIntervalSince1970;
        // For example a date 60 seconds ago gives 60 × G_TIME_SPAN_SECOND microseconds; a date of
        // 0 or earlier, or one in the future, leaves 0 and clears everything.
        if (since.timeIntervalSince1970 > 0 && since.timeIntervalSince1970 < now)
            span = static_cast<GTimeSpan>((now - since.timeIntervalSince1970) * G_TIME_SPAN_SECOND);
        // The completion is boxed on the heap to pass through gpointer; the callback takes
        // ownership back and runs it whatever the clear's outcome, since its result and error are
        // discarded.
        auto* box = new CompletionHandler<void()>(std::move(completion));
        auto* manager = webkit_network_session_get_website_data_manager(state->session.get());
        webkit_website_data_manager_clear(manager, static_cast<WebKitWebsiteDataTypes>(mask), span, nullptr, [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<CompletionHandler<void()>> completion(static_cast<CompletionHandler<void()>*>(data));
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
            (*completion)();
        }, box);
    });
    return state->session.get();
}

// Whether `certificate` is good for `host` on `port` by the extra certificate authorities Vexo
// trusts besides the system's: the PEM file in VEXO_CA_FILE, the same one the URL session
// reads. The whole check is made again against that file alone (chain, dates, purpose and
// host name); a file that cannot be read trusts nothing.
bool isTrustedByExtraAuthorities(GTlsCertificate* certificate, const std::string& host, int port)
{
    const char* file = std::getenv("VEXO_CA_FILE");
    if (!certificate || !file || !*file || host.empty())
        return false;
    GErrorHolder error;
    auto database = GObjectHandle<GTlsDatabase>::adopt(g_tls_file_database_new(file, error.outPointer()));
    if (!database)
        return false;
    // The host and port are the identity that the chain check matches against the certificate's
    // names. The file is read again on each call.
    auto identity = GObjectHandle<GSocketConnectable>::adopt(g_network_address_new(host.c_str(), static_cast<guint16>(port)));
    const auto flags = g_tls_database_verify_chain(database.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, error.outPointer());
    // Trust needs both no error and no flags; any flag, such as an expired date or a mismatched
    // name, refuses the certificate.
    return !error && flags == 0;
}

// Navigation kinds without a kit counterpart map to Other.
NavigationType navigationType(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::FormResubmitted;
    default: return NavigationType::Other;
    }
}

// Cancellation and policy interruption map to Cancelled, unknown protocols and URIs WebKit cannot
// show to UnsupportedURL, transport failures and any GIO error to CannotConnectToHost; everything
// else stays Unknown with the GError's message. A null error gives Unknown with an empty message.
WebError webError(const GError* error)
{
    if (!error)
        return { WebError::Code::Unknown, {} };
    WebError result { WebError::Code::Unknown, error->message ? error->message : "" };
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        result.code = WebError::Code::Cancelled;
    else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL) || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI))
        result.code = WebError::Code::UnsupportedURL;
    else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT) || error->domain == G_IO_ERROR)
        result.code = WebError::Code::CannotConnectToHost;
    return result;
}

}

// Static signal handlers that each get the engine as user data and read and write its members
// directly.
struct GtkWebEngineSignals {
    // The kit's form of a navigation WebKit reports; without a target frame when it asks for a
    // new window.
    static NavigationAction actionFor(GtkWebEngine& engine, WebKitNavigationAction* native, bool isNewWindow)
    {
        auto* nativeRequest = webkit_navigation_action_get_request(native);
        const char* uri = webkit_uri_request_get_uri(nativeRequest);
        auto url = uri ? URL::fromString(uri) : std::nullopt;
        if (!url)
            url = URL::fromString("about:blank");
        const bool isUserGesture = webkit_navigation_action_is_user_gesture(native);
        URLRequest request(*url);
        if (const char* method = webkit_uri_request_get_http_method(nativeRequest))
            request.httpMethod = method;
        NavigationAction action(request);
        action.navigationType = navigationType(webkit_navigation_action_get_navigation_type(native));
        action.isRedirect = webkit_navigation_action_is_redirect(native);
        action.isUserGesture = isUserGesture;
        // isTopLevel clears m_startedURI when it matches, so only the first navigation to that URI
        // after a kit-started load counts as the kit's own.
        const bool topLevel = engine.isTopLevel(isNewWindow, isUserGesture, uri ? uri : "");
        // A navigation judged to be in a frame keeps the page's current URL as its main document
        // URL.
        action.mainDocumentURL = topLevel ? std::optional<URL>(request.url) : engine.url();
        if (!isNewWindow)
            action.targetFrame = FrameInfo { topLevel, request };
        action.sourceFrame = FrameInfo { true, std::nullopt };
        return action;
    }

    // Responses are left to WebKit's default by returning FALSE. For navigations the decision is
    // retained and TRUE returned, which leaves it open until the client's completion settles it on
    // any later turn: Cancel ignores, and an allowed navigation in the same view is used.
    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto& engine = *static_cast<GtkWebEngine*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        const bool isNewWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        const auto action = actionFor(engine, webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)), isNewWindow);

        auto held = GObjectHandle<WebKitPolicyDecision>::retain(decision);
        // The decision stays alive through held; the weak pointer tells the completion whether the
        // engine still exists before it asks the client for a new window.
        std::weak_ptr<GtkWebEngine*> weakEngine = engine.m_self;
        engine.m_client.engineDecidePolicyForNavigationAction(action, [held, weakEngine, isNewWindow, action](NavigationActionPolicy policy) {
            if (policy == NavigationActionPolicy::Cancel) {
                webkit_policy_decision_ignore(held.get());
                return;
            }
            if (!isNewWindow) {
                webkit_policy_decision_use(held.get());
                return;
            }
            // Allowed new windows never get a second engine: WebKit is told no, and the web
            // view asks its UI delegate, which may load the request where it likes.
            webkit_policy_decision_ignore(held.get());
            if (auto engine = weakEngine.lock())
                (*engine)->m_client.engineRequestsNewWindow(action);
        });
        return TRUE;
    }

    // STARTED clears the previous load's failure and certificate flags before the client hears of
    // the new load; redirects are not reported.
    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
    {
        auto& engine = *static_cast<GtkWebEngine*>(data);
        switch (event) {
        case WEBKIT_LOAD_STARTED:
            engine.m_failed = false;
            engine.m_certificateRefused = false;
            engine.m_phase = GtkWebEngine::Phase::Provisional;
            engine.m_client.engineDidStartProvisionalNavigation();
            break;
        case WEBKIT_LOAD_REDIRECTED:
            break;
        case WEBKIT_LOAD_COMMITTED:
            engine.m_phase = GtkWebEngine::Phase::Committed;
            engine.m_client.engineDidCommitNavigation();
            break;
        case WEBKIT_LOAD_FINISHED:
            engine.m_phase = GtkWebEngine::Phase::Idle;
            // The end of a load that is about to be made again with a certificate now trusted.
            if (engine.m_retryURI)
                break;
            // WebKit reports the end of a failed load too; that one was reported as a failure.
            if (!std::exchange(engine.m_failed, false))
                engine.m_client.engineDidFinishNavigation();
            break;
        }
    }

    // m_failed stops the FINISHED event that follows from being reported as a success. A refusal
    // flagged by loadFailedWithTLSErrors turns the code into ServerCertificateUntrusted and clears
    // the flag. The second argument is true unless the load had already committed.
    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, const char*, GError* error, gpointer data)
    {
        auto& engine = *static_cast<GtkWebEngine*>(data);
        engine.m_failed = true;
        WebError reported = webError(error);
        if (std::exchange(engine.m_certificateRefused, false))
            reported.code = WebError::Code::ServerCertificateUntrusted;
        engine.m_client.engineDidFailNavigation(reported, event != WEBKIT_LOAD_COMMITTED);
        // Handled: WebKit's own error page would be a load of its own, reported as finished
        // after this failure. The view keeps what it showed.
        return TRUE;
    }

    static gboolean loadFailedWithTLSErrors(WebKitWebView* view, const char* failingURI, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data)
    {
        // A certificate the system does not trust is good only when the extra authorities
        // vouch for it, for this host; WebKit is then told to take it from this host, and the
        // load is made again on a later turn (a form's body is not sent again). Anything else
        // fails, and so does a certificate already taken that WebKit still refuses.
        auto& engine = *static_cast<GtkWebEngine*>(data);
        const auto url = failingURI ? URL::fromString(failingURI) : std::nullopt;
        const std::string host = url && url->host() ? *url->host() : std::string();
        const int port = url && url->port() ? *url->port() : 443;
        GByteArray* der = nullptr;
        if (certificate)
            g_object_get(certificate, "certificate", &der, nullptr);
        // The key is the host, a space, then the certificate's raw DER bytes, so the same
        // certificate on another host makes a different key.
        std::string key = host + " ";
        if (der) {
            key.append(reinterpret_cast<const char*>(der->data), der->len);
            g_byte_array_unref(der);
        }
        // Returning FALSE lets WebKit go on to load-failed, where m_certificateRefused sets the
        // reported code.
        if (!der || !url || !url->hasScheme("https") || engine.m_trustedCertificates.count(key) || !isTrustedByExtraAuthorities(certificate, host, port)) {
            engine.m_certificateRefused = true;
            return FALSE;
        }
        engine.m_trustedCertificates.insert(key);
        webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(view), certificate, host.c_str());
        // m_retryURI marks the pending retry: FINISHED skips its report and isLoading stays true.
        // Any new load, history navigation or stop clears it, and then the posted retry finds a
        // different value and does nothing.
        engine.m_retryURI = std::string(failingURI);
        std::weak_ptr<GtkWebEngine*> weakEngine = engine.m_self;
        DispatchQueue::main().async([weakEngine, uri = std::string(failingURI)] {
            auto engine = weakEngine.lock();
            if (!engine || (*engine)->m_retryURI != uri)
                return;
            (*engine)->m_retryURI.reset();
            (*engine)->m_startedURI = uri;
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW((*engine)->m_webView.get()), uri.c_str());
        });
        return TRUE;
    }

    // Property notifications only tell the client to read progress or URL again through the
    // engine's getters.
    static void progressChanged(GObject*, GParamSpec*, gpointer data)
    {
        static_cast<GtkWebEngine*>(data)->m_client.engineEstimatedProgressDidChange();
    }

    static void uriChanged(GObject*, GParamSpec*, gpointer data)
    {
        static_cast<GtkWebEngine*>(data)->m_client.engineURLDidChange();
    }

    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* native, gpointer data)
    {
        // A script's window.open() asks for its window here only; a link or form with a
        // target was judged by decidePolicy, which never lets WebKit get this far. No second
        // engine is made: the web view asks its UI delegate, which loads the request where it
        // likes on a later turn, outside this signal.
        auto& engine = *static_cast<GtkWebEngine*>(data);
        engine.m_client.engineRequestsNewWindow(actionFor(engine, native, true));
        return nullptr;
    }

    // The protocol comes from the page's current URL scheme, defaulting to https. A retry reports
    // one previous failure however many came before.
    static gboolean authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data)
    {
        auto& engine = *static_cast<GtkWebEngine*>(data);
        URLAuthenticationChallenge challenge;
        auto& space = challenge.protectionSpace;
        space.host = webkit_authentication_request_get_host(request) ? webkit_authentication_request_get_host(request) : "";
        space.port = static_cast<int>(webkit_authentication_request_get_port(request));
        if (const char* realm = webkit_authentication_request_get_realm(request))
            space.realm = std::string(realm);
        space.protocol = engine.url() && engine.url()->scheme() ? *engine.url()->scheme() : "https";
        switch (webkit_authentication_request_get_scheme(request)) {
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC: space.authenticationMethod = URLAuthenticationMethod::HTTPBasic; break;
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST: space.authenticationMethod = URLAuthenticationMethod::HTTPDigest; break;
        case WEBKIT_AUTHENTICATION_SCHEME_NTLM: space.authenticationMethod = URLAuthenticationMethod::NTLM; break;
        case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE: space.authenticationMethod = URLAuthenticationMethod::Negotiate; break;
        case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
        case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED: space.authenticationMethod = URLAuthenticationMethod::ClientCertificate; break;
        case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED: space.authenticationMethod = URLAuthenticationMethod::ServerTrust; break;
        default: space.authenticationMethod = URLAuthenticationMethod::Default; break;
        }
        challenge.previousFailureCount = webkit_authentication_request_is_retry(request) ? 1 : 0;
        auto held = GObjectHandle<WebKitAuthenticationRequest>::retain(request);
        const auto method = space.authenticationMethod;
        // Credentials are applied only for password schemes; any persistence other than None is
        // narrowed to the session.
        engine.m_client.engineDidReceiveAuthenticationChallenge(challenge, [held, method](URLSessionAuthChallengeDisposition disposition, std::optional<URLCredential> credential) {
            const bool passwordMethod = method != URLAuthenticationMethod::ClientCertificate && method != URLAuthenticationMethod::ServerTrust;
            switch (disposition) {
            case URLSessionAuthChallengeDisposition::UseCredential:
                if (credential && passwordMethod) {
                    const auto persistence = credential->persistence == URLCredentialPersistence::None ? WEBKIT_CREDENTIAL_PERSISTENCE_NONE : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION;
                    auto* native = webkit_credential_new(credential->user.c_str(), credential->password.c_str(), persistence);
                    webkit_authentication_request_authenticate(held.get(), native);
                    webkit_credential_free(native);
                    return;
                }
                // For client-certificate and server-trust challenges UseCredential cancels, as no
                // certificate is passed on.
                if (!passwordMethod) {
                    webkit_authentication_request_cancel(held.get());
                    return;
                }
                // UseCredential without a credential continues with none, the same as default
                // handling.
                webkit_authentication_request_authenticate(held.get(), nullptr);
                return;
            case URLSessionAuthChallengeDisposition::PerformDefaultHandling:
            case URLSessionAuthChallengeDisposition::RejectProtectionSpace:
                // The server's own reply, never WebKit's login dialog.
                webkit_authentication_request_authenticate(held.get(), nullptr);
                return;
            case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
                webkit_authentication_request_cancel(held.get());
                return;
            }
        });
        return TRUE;
    }
};

// m_self is a heap-held pointer to this engine; weak copies of it let posted callbacks and
// completions check that the engine still exists.
GtkWebEngine::GtkWebEngine(const Parameters& parameters)
    : m_client(*parameters.client)
    , m_settings(GObjectHandle<WebKitSettings>::adopt(webkit_settings_new()))
    , m_self(std::make_shared<GtkWebEngine*>(this))
{
    const auto& configuration = parameters.configuration;
    // Without a store in the configuration, the default store's session is used.
    auto store = configuration.websiteDataStore ? configuration.websiteDataStore : WebsiteDataStore::defaultDataStore();
    webkit_settings_set_enable_javascript_markup(m_settings.get(), configuration.allowsContentJavaScript);
    webkit_settings_set_javascript_can_open_windows_automatically(m_settings.get(), configuration.javaScriptCanOpenWindowsAutomatically);
    webkit_settings_set_media_playback_allows_inline(m_settings.get(), TRUE);
    // g_object_ref_sink turns the view's floating reference into one the handle owns, so the
    // engine keeps the widget alive whether or not it has a parent.
    m_webView = GObjectHandle<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", sessionFor(store), "settings", m_settings.get(), nullptr))));
    auto* view = m_webView.get();
    // Every handler takes this as user data; the destructor disconnects them by that pointer.
    g_signal_connect(view, "decide-policy", G_CALLBACK(GtkWebEngineSignals::decidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(GtkWebEngineSignals::loadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(GtkWebEngineSignals::loadFailed), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(GtkWebEngineSignals::loadFailedWithTLSErrors), this);
    g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(GtkWebEngineSignals::progressChanged), this);
    g_signal_connect(view, "notify::uri", G_CALLBACK(GtkWebEngineSignals::uriChanged), this);
    g_signal_connect(view, "create", G_CALLBACK(GtkWebEngineSignals::create), this);
    g_signal_connect(view, "authenticate", G_CALLBACK(GtkWebEngineSignals::authenticate), this);
}

GtkWebEngine::~GtkWebEngine()
{
    // Resetting m_self first makes any pending new-window request or certificate retry find the
    // engine gone; the handlers are then disconnected before the members go.
    m_self.reset();
    g_signal_handlers_disconnect_by_data(m_webView.get(), this);
    // Unparenting drops the parent's hold on the widget before the handle releases its own
    // reference.
    if (gtk_widget_get_parent(m_webView.get()))
        gtk_widget_unparent(m_webView.get());
}

void GtkWebEngine::install()
{
    // Every WebEngine made after this is a GtkWebEngine; the GTK backend's startup calls this
    // once.
    WebEngine::setFactory([](const Parameters& parameters) -> std::unique_ptr<WebEngine> {
        return std::make_unique<GtkWebEngine>(parameters);
    });
}

bool GtkWebEngine::isTopLevel(bool isNewWindow, bool isUserGesture, const std::string& uri)
{
    // WebKitGTK does not say which frame a navigation is in. A navigation is the top page's
    // when the kit started it, when it asks for a new window, when it redirects the top
    // page's provisional load, or when a person started it. Other navigations while the
    // committed top page is still loading are its frames (frames only load then); the rest
    // are the top page's.
    if (m_startedURI && *m_startedURI == uri) {
        // The marker is single use: a later navigation to the same URI is judged by the other
        // rules.
        m_startedURI.reset();
        return true;
    }
    if (isNewWindow || isUserGesture)
        return true;
    // For example a navigation with no gesture while the top page is Committed returns false, as a
    // frame's; the same one while Provisional or Idle returns true.
    return m_phase != Phase::Committed;
}

void GtkWebEngine::loadRequest(const URLRequest& request)
{
    // Dropping a pending certificate retry makes its posted load find m_retryURI changed and do
    // nothing.
    m_retryURI.reset();
    auto native = GObjectHandle<WebKitURIRequest>::adopt(webkit_uri_request_new(request.url.absoluteString().c_str()));
    // Only ReloadIgnoringLocalCacheData changes the request, through a no-cache header; other
    // cache policies leave the headers alone.
    if (request.cachePolicy == URLRequestCachePolicy::ReloadIgnoringLocalCacheData)
        soup_message_headers_replace(webkit_uri_request_get_http_headers(native.get()), "Cache-Control", "no-cache");
    // Recording the URI lets isTopLevel mark the resulting navigation as top-level even without a
    // user gesture.
    m_startedURI = request.url.absoluteString();
    webkit_web_view_load_request(WEBKIT_WEB_VIEW(m_webView.get()), native.get());
}

void GtkWebEngine::reload()
{
    m_retryURI.reset();
    if (const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(m_webView.get())))
        m_startedURI = uri;
    webkit_web_view_reload(WEBKIT_WEB_VIEW(m_webView.get()));
}

void GtkWebEngine::stopLoading()
{
    // Stopped between a load refused for its certificate and its second try: it ends here.
    if (std::exchange(m_retryURI, std::nullopt))
        m_client.engineDidFailNavigation({ WebError::Code::Cancelled, "the load was stopped" }, true);
    webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(m_webView.get()));
}

void GtkWebEngine::goBack()
{
    // The target's URL is recorded as started so the history navigation counts as top-level;
    // goForward and goToBackForwardListItem do the same.
    m_retryURI.reset();
    if (auto item = backForwardList().backItem())
        m_startedURI = item->url().absoluteString();
    webkit_web_view_go_back(WEBKIT_WEB_VIEW(m_webView.get()));
}

void GtkWebEngine::goForward()
{
    m_retryURI.reset();
    if (auto item = backForwardList().forwardItem())
        m_startedURI = item->url().absoluteString();
    webkit_web_view_go_forward(WEBKIT_WEB_VIEW(m_webView.get()));
}

void GtkWebEngine::goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item)
{
    auto* native = dynamic_cast<GtkBackForwardListItem*>(item.get());
    // Items that are not GtkBackForwardListItem have no WebKit item to go to and are ignored.
    if (!native)
        return;
    m_retryURI.reset();
    m_startedURI = item->url().absoluteString();
    webkit_web_view_go_to_back_forward_list_item(WEBKIT_WEB_VIEW(m_webView.get()), native->native());
}

bool GtkWebEngine::canGoBack() const { return webkit_web_view_can_go_back(WEBKIT_WEB_VIEW(m_webView.get())); }
bool GtkWebEngine::canGoForward() const { return webkit_web_view_can_go_forward(WEBKIT_WEB_VIEW(m_webView.get())); }
// A pending retry counts as loading, since WebKit is idle between the refused load's end and its
// second try.
bool GtkWebEngine::isLoading() const { return m_retryURI || webkit_web_view_is_loading(WEBKIT_WEB_VIEW(m_webView.get())); }

std::optional<URL> GtkWebEngine::url() const
{
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(m_webView.get()));
    return uri ? URL::fromString(uri) : std::nullopt;
}

std::string GtkWebEngine::title() const
{
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(m_webView.get()));
    return title ? title : "";
}

double GtkWebEngine::estimatedProgress() const
{
    return webkit_web_view_get_estimated_load_progress(WEBKIT_WEB_VIEW(m_webView.get()));
}

std::shared_ptr<BackForwardListItem> GtkWebEngine::itemFor(WebKitBackForwardListItem* native) const
{
    if (!native)
        return nullptr;
    // One kit item is kept per WebKit item pointer and its URL and title are refreshed, so callers
    // get the same shared item across calls.
    auto& item = m_items[native];
    if (!item)
        item = std::make_shared<GtkBackForwardListItem>(native);
    else
        item->update(GtkBackForwardListItem::urlOf(webkit_back_forward_list_item_get_uri(native)), GtkBackForwardListItem::titleOf(native));
    return item;
}

BackForwardList GtkWebEngine::backForwardList() const
{
    // Each call rebuilds all three parts and prunes m_items of WebKit items no longer in the
    // history, so the cache never holds more than the history's entries.
    auto* list = webkit_web_view_get_back_forward_list(WEBKIT_WEB_VIEW(m_webView.get()));
    std::set<WebKitBackForwardListItem*> present;
    auto collect = [&](GList* natives) {
        std::vector<std::shared_ptr<BackForwardListItem>> items;
        for (GList* entry = natives; entry; entry = entry->next) {
            auto* native = static_cast<WebKitBackForwardListItem*>(entry->data);
            present.insert(native);
            items.push_back(itemFor(native));
        }
        g_list_free(natives);
        return items;
    };
    // WebKit lists both directions nearest first; the back list runs oldest first here.
    auto back = collect(webkit_back_forward_list_get_back_list(list));
    // For example WebKit's back list [B, A], nearest first, becomes [A, B].
    std::reverse(back.begin(), back.end());
    auto forward = collect(webkit_back_forward_list_get_forward_list(list));
    auto* current = webkit_back_forward_list_get_current_item(list);
    // The current item may be null with an empty history; itemFor then returns null.
    present.insert(current);
    auto currentItem = itemFor(current);
    std::erase_if(m_items, [&](const auto& entry) { return !present.count(entry.first); });
    return BackForwardList(std::move(back), std::move(currentItem), std::move(forward));
}

void GtkWebEngine::setCustomUserAgent(const std::optional<std::string>& userAgent)
{
    // A null user agent gives WebKit's default back.
    webkit_settings_set_user_agent(m_settings.get(), userAgent ? userAgent->c_str() : nullptr);
}

void GtkWebEngine::setAllowsBackForwardNavigationGestures(bool allows)
{
    webkit_settings_set_enable_back_forward_navigation_gestures(m_settings.get(), allows);
}

}
