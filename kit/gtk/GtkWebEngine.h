#pragma once

#include "kit/gtk/GObjectHandle.h"
#include "kit/web/WebEngine.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

typedef struct _WebKitBackForwardListItem WebKitBackForwardListItem;
typedef struct _WebKitSettings WebKitSettings;

namespace kit::gtk {

// The engine of the real window: one WebKitWebView, made with the web view and kept until it
// goes, whether or not the kit view is in a window (the native host only re-parents it).
//
// WebKitGTK differs from what the kit promises in a few places, which this class evens out:
// back lists come nearest first (reversed here), a failed load also reports LOAD_FINISHED
// (not passed on), navigation actions carry no frame (the top page is tracked here: see
// isTopLevel in the .cpp), new-window requests never get a second engine (create returns
// none and the web view asks its UI delegate), and authentication is always answered by the
// kit's delegate, never by WebKit's own dialog. A certificate the system does not trust is
// taken only when the extra authorities of VEXO_CA_FILE vouch for it (see
// loadFailedWithTLSErrors in the .cpp); every other TLS error stays fatal.
class GtkWebEngine final : public WebEngine {
public:
    explicit GtkWebEngine(const Parameters& parameters);
    ~GtkWebEngine() override;

    void loadRequest(const URLRequest& request) override;
    void reload() override;
    void stopLoading() override;
    void goBack() override;
    void goForward() override;
    void goToBackForwardListItem(const std::shared_ptr<BackForwardListItem>& item) override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    bool isLoading() const override;
    std::optional<URL> url() const override;
    std::string title() const override;
    double estimatedProgress() const override;
    BackForwardList backForwardList() const override;
    void setCustomUserAgent(const std::optional<std::string>& userAgent) override;
    void setAllowsBackForwardNavigationGestures(bool allows) override;

    GtkWidget* widget() const { return m_webView.get(); }

    // Makes web views use this engine from now on.
    static void install();

private:
    enum class Phase { Idle, Provisional, Committed };

    std::shared_ptr<BackForwardListItem> itemFor(WebKitBackForwardListItem* native) const;
    bool isTopLevel(bool isNewWindow, bool isUserGesture, const std::string& uri);

    friend struct GtkWebEngineSignals;

    WebEngineClient& m_client;
    GObjectHandle<GtkWidget> m_webView;
    GObjectHandle<WebKitSettings> m_settings;
    Phase m_phase { Phase::Idle };
    bool m_failed { false };
    // The address of the load the kit started last, until its first policy decision.
    std::optional<std::string> m_startedURI;
    // A load refused for a certificate that the extra authorities vouch for, until it is made
    // again on a later turn.
    std::optional<std::string> m_retryURI;
    // Host and certificate (DER) pairs handed to WebKit as trusted, each only once.
    std::set<std::string> m_trustedCertificates;
    // The load failing now failed for its certificate.
    bool m_certificateRefused { false };
    mutable std::map<WebKitBackForwardListItem*, std::shared_ptr<BackForwardListItem>> m_items;
    std::shared_ptr<GtkWebEngine*> m_self;
};

}
