#pragma once

#include "kit/gtk/GObjectHandle.h"
#include "kit/gtk/NativeHost.h"

#include <memory>

namespace kit::gtk {

// The native view of a kit web view in the window's mirror. The web view's engine owns the
// WebKitWebView for the kit view's whole life; the host only parents it while the kit view is
// in a window, so a page taken off screen keeps its page and history. A kit view that is no
// kit web view but names itself "WebView" gets an empty WebKitWebView of its own.
//
// Assistive technologies hear the page by the kit view's label, else by the page's title.
class WebViewHost final : public NativeHost {
public:
    explicit WebViewHost(View& view);
    ~WebViewHost() override;

    GtkWidget* widget() const override { return m_webView.get(); }
    void update(View& view) override;
    // A page's own sideways drags (selecting text) and scrolling give way to paging.
    bool yieldsHorizontalSwipes() const override { return true; }

    static void registerFactory();

private:
    static void titleChanged(GObject* webView, GParamSpec*, gpointer host);
    void updateAccessibleName();

    GObjectHandle<GtkWidget> m_webView;
    std::weak_ptr<View> m_view;
};

}
