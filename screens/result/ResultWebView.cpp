/*
 * Builds the content view of one result page. Nib outlets are matched by name to the progress bar,
 * the toolbar and its six buttons, and any other name goes to the base view. Once the nib's
 * subviews exist, a configured web view is inserted beneath them.
 */
#include "screens/result/ResultWebView.h"

#include "kit/ui/BarButtonItem.h"
#include "kit/ui/ProgressView.h"
#include "kit/ui/Toolbar.h"
#include "kit/web/WebView.h"
#include "kit/web/WebsiteDataStore.h"

namespace vexo {

// Returns whatever assignOutlet reports for a known name; an unknown name is passed on to
// kit::View.
bool ResultWebView::connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object)
{
    if (name == "webViewProgressBar")
        return kit::assignOutlet(webViewProgressBar, object);
    if (name == "bottomToolBar")
        return kit::assignOutlet(bottomToolBar, object);
    if (name == "buttonGoHome")
        return kit::assignOutlet(buttonGoHome, object);
    if (name == "buttonGoBack")
        return kit::assignOutlet(buttonGoBack, object);
    if (name == "buttonShare")
        return kit::assignOutlet(buttonShare, object);
    if (name == "buttonRefresh")
        return kit::assignOutlet(buttonRefresh, object);
    if (name == "buttonGoForward")
        return kit::assignOutlet(buttonGoForward, object);
    if (name == "buttonGoToViewController")
        return kit::assignOutlet(buttonGoToViewController, object);
    return kit::View::connectOutlet(name, object);
}

// Runs after the nib's subviews are built, so inserting at index 0 puts the web view behind the
// progress bar and toolbar.
void ResultWebView::didBuildSubviewsFromArchive()
{
    kit::WebViewConfiguration configuration;
    configuration.websiteDataStore = kit::WebsiteDataStore::defaultDataStore();
    configuration.allowsAirPlayForMediaPlayback = true;
    configuration.allowsInlineMediaPlayback = true;
    configuration.allowsPictureInPictureMediaPlayback = true;
    configuration.selectionGranularity = kit::SelectionGranularity::Character;
    // Pages may run scripts and open windows on their own; the result page's UI delegate receives
    // those new-window requests.
    configuration.allowsContentJavaScript = true;
    configuration.javaScriptCanOpenWindowsAutomatically = true;

    // Starts at the view's current bounds; with autoresizing turned off below, only layout rules
    // added elsewhere size it after this.
    webView = kit::WebView::make(bounds(), configuration);
    webView->setAllowsBackForwardNavigationGestures(true);
    webView->setAllowsLinkPreview(true);
    webView->setTranslatesAutoresizingMaskIntoConstraints(false);
    webView->setOpaque(true);
    // Every request from this web view carries the fixed userAgent string.
    webView->setCustomUserAgent(std::string(userAgent));
    insertSubview(webView, 0);
}

}
