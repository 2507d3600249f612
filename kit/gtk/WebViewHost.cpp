#include "kit/gtk/WebViewHost.h"

#include "kit/gtk/NativeHostRegistry.h"
#include "kit/ui/View.h"

#include <webkit/webkit.h>

namespace kit::gtk {

namespace {

std::function<void(View&, GtkWidget*)>& configurationHandler()
{
    static std::function<void(View&, GtkWidget*)> handler;
    return handler;
}

}

WebViewHost::WebViewHost()
    : m_webView(GObjectHandle<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", webkit_network_session_get_default(), nullptr)))))
{
}

WebViewHost::~WebViewHost()
{
    if (gtk_widget_get_parent(m_webView.get()))
        gtk_widget_unparent(m_webView.get());
}

void WebViewHost::update(View&) { }

void WebViewHost::registerFactory()
{
    NativeHostRegistry::registerFactory("WebView", [](View& view) -> std::unique_ptr<NativeHost> {
        auto host = std::make_unique<WebViewHost>();
        if (configurationHandler())
            configurationHandler()(view, host->widget());
        return host;
    });
}

void WebViewHost::setConfigurationHandler(std::function<void(View& view, GtkWidget* webView)> handler)
{
    configurationHandler() = std::move(handler);
}

}
