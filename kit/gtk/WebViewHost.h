#pragma once

#include "kit/gtk/GObjectHandle.h"
#include "kit/gtk/NativeHost.h"

#include <functional>

namespace kit::gtk {

// A WebKitWebView in the place of a kit view whose type name is "WebView". The kit's web
// view gets each native view it is shown by through the configuration handler, to load and
// navigate in it; without one the host shows an empty page. The views share WebKit's
// default network session, whose data lives under the program's name.
class WebViewHost final : public NativeHost {
public:
    WebViewHost();
    ~WebViewHost() override;

    GtkWidget* widget() const override { return m_webView.get(); }
    void update(View& view) override;

    static void registerFactory();
    // Called with every web view a host makes, so the kit's web view can configure it.
    static void setConfigurationHandler(std::function<void(View& view, GtkWidget* webView)> handler);

private:
    GObjectHandle<GtkWidget> m_webView;
};

}
