#include "kit/gtk/WebViewHost.h"

#include "kit/gtk/GtkWebEngine.h"
#include "kit/gtk/NativeHostRegistry.h"
#include "kit/web/WebView.h"

#include <webkit/webkit.h>

namespace kit::gtk {

namespace {

GtkWidget* engineWidget(View& view)
{
    auto* webView = dynamic_cast<WebView*>(&view);
    auto* engine = webView ? dynamic_cast<GtkWebEngine*>(&webView->engine()) : nullptr;
    return engine ? engine->widget() : nullptr;
}

}

WebViewHost::WebViewHost(View& view)
{
    if (auto* widget = engineWidget(view))
        m_webView = GObjectHandle<GtkWidget>::retain(widget);
    else
        m_webView = GObjectHandle<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", webkit_network_session_get_default(), nullptr))));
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
        return std::make_unique<WebViewHost>(view);
    });
}

}
