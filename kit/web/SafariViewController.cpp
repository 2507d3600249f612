/*
 * Builds the in-app browser's view in code: a 390 by 844 root holding a full-width web view below
 * a 44-point bar that carries the Done button. Once the view has loaded, the controller's address
 * is loaded into the web view. viewDidLoad uses the web view that loadView creates, so loadView
 * must run first.
 */
#include "kit/web/SafariViewController.h"

#include "kit/foundation/URLRequest.h"
#include "kit/ui/Button.h"
#include "kit/web/WebView.h"
#include "kit/web/WebsiteDataStore.h"

namespace kit {

std::shared_ptr<SafariViewController> SafariViewController::make(const URL& url)
{
    // Refuses, for example, a mailto: address or an http address with no host, and returns null
    // instead of a controller.
    if (!url.isHTTPOrHTTPS() || !url.host())
        return nullptr;
    return std::make_shared<SafariViewController>(url);
}

SafariViewController::SafariViewController(URL url)
    : m_url(std::move(url))
{
    setModalPresentationStyle(ModalPresentationStyle::FullScreen);
}

void SafariViewController::setPreferredControlTintColor(std::optional<Color> color)
{
    m_tintColor = color;
    // Before loadView there is no button yet; loadView applies the stored tint when it makes one.
    if (m_doneButton)
        m_doneButton->setTintColor(m_tintColor);
}

void SafariViewController::loadView()
{
    constexpr double barHeight = 44;
    auto root = View::make({ 0, 0, 390, 844 });
    root->setBackgroundColor(Color::systemBackground());
    auto bar = View::make({ 0, 0, 390, barHeight });
    bar->setBackgroundColor(Color::secondarySystemBackground());
    bar->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleBottomMargin);
    m_doneButton = Button::make({ 8, 0, 64, barHeight });
    m_doneButton->setTitle(std::string("Done"));
    m_doneButton->setAccessibilityIdentifier(std::string("inAppBrowserDone"));
    m_doneButton->setTintColor(m_tintColor);
    // Held weakly so the button's target does not keep the controller alive through its own view.
    std::weak_ptr<SafariViewController> weakThis = sharedAs<SafariViewController>();
    m_doneButton->addTarget([weakThis](const std::shared_ptr<Object>&) {
        if (auto controller = weakThis.lock())
            controller->dismissViewControllerAnimated(true);
    }, ControlEvents::TouchUpInside);
    bar->addSubview(m_doneButton);
    // Its own store: what the browser's pages keep stays out of the app's web views.
    WebViewConfiguration configuration;
    configuration.websiteDataStore = WebsiteDataStore::nonPersistentDataStore();
    m_webView = WebView::make({ 0, barHeight, 390, 844 - barHeight }, configuration);
    m_webView->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    root->addSubview(m_webView);
    // Added after the web view so the bar is drawn above it.
    root->addSubview(bar);
    setView(root);
}

void SafariViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    m_webView->loadRequest(URLRequest(m_url));
}

}
