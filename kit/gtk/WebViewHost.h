#pragma once

#include "kit/gtk/GObjectHandle.h"
#include "kit/gtk/NativeHost.h"

#include <functional>

namespace kit::gtk {

// A WebKitWebView in a kit web view's place. The kit's web view type registers under the
// type name "WebView" and reaches its native view through `webView(view)` to load and
// navigate; until then the host shows an empty page.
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
