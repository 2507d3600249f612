/*
 * Builds the native side of a kit web view: it reuses the widget a GtkWebEngine already holds, or
 * makes a fresh WebKitWebView, and keeps that widget's accessible label in step with the page
 * title.
 */
#include "kit/gtk/WebViewHost.h"

#include "kit/gtk/GtkWebEngine.h"
#include "kit/gtk/NativeHostRegistry.h"
#include "kit/web/WebView.h"

#include <webkit/webkit.h>

namespace kit::gtk {

namespace {

// Null when the view is no WebView or its engine is not a GtkWebEngine.
GtkWidget* engineWidget(View& view)
{
    auto* webView = dynamic_cast<WebView*>(&view);
    auto* engine = webView ? dynamic_cast<GtkWebEngine*>(&webView->engine()) : nullptr;
    return engine ? engine->widget() : nullptr;
}

}

WebViewHost::WebViewHost(View& view)
    : m_view(std::static_pointer_cast<View>(view.shared_from_this()))
{
    // The engine's widget is retained, adding the host's own reference; a new one is sunk and
    // adopted.
    if (auto* widget = engineWidget(view))
        m_webView = GObjectHandle<GtkWidget>::retain(widget);
    else
        m_webView = GObjectHandle<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", webkit_network_session_get_default(), nullptr))));
    // Passing this as data lets the destructor remove exactly this handler from a widget the
    // engine may keep.
    g_signal_connect(m_webView.get(), "notify::title", G_CALLBACK(titleChanged), this);
    updateAccessibleName();
}

WebViewHost::~WebViewHost()
{
    g_signal_handlers_disconnect_by_data(m_webView.get(), this);
    // Only unparented, so the engine's page survives the host.
    if (gtk_widget_get_parent(m_webView.get()))
        gtk_widget_unparent(m_webView.get());
}

void WebViewHost::update(View&) { }

void WebViewHost::titleChanged(GObject*, GParamSpec*, gpointer host)
{
    static_cast<WebViewHost*>(host)->updateAccessibleName();
}

void WebViewHost::updateAccessibleName()
{
    // A label of the kit view's own is the mirror's to set.
    auto view = m_view.lock();
    if (!view || view->accessibilityLabel())
        return;
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(m_webView.get()));
    // A null or empty title falls back to "Web page".
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_webView.get()), GTK_ACCESSIBLE_PROPERTY_LABEL, title && *title ? title : "Web page", -1);
}

void WebViewHost::registerFactory()
{
    NativeHostRegistry::registerFactory("WebView", [](View& view) -> std::unique_ptr<NativeHost> {
        return std::make_unique<WebViewHost>(view);
    });
}

}
