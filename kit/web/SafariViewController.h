#pragma once

#include "kit/foundation/URL.h"
#include "kit/graphics/Color.h"
#include "kit/ui/ViewController.h"

#include <memory>
#include <optional>

namespace kit {

class Button;
class WebView;

// The in-app browser: a full-screen controller showing one web address in a web view of its
// own, under a bar with a "Done" button that closes it. Only http and https addresses are
// shown: make() refuses anything else (the platform would throw).
class SafariViewController : public ViewController {
public:
    static std::shared_ptr<SafariViewController> make(const URL& url);
    explicit SafariViewController(URL url);
    const char* typeName() const override { return "SafariViewController"; }

    const URL& url() const { return m_url; }
    // The tint of the bar's controls; applied when set and when the view loads.
    void setPreferredControlTintColor(std::optional<Color> color);
    const std::optional<Color>& preferredControlTintColor() const { return m_tintColor; }
    const std::shared_ptr<WebView>& webView() const { return m_webView; }

    void loadView() override;
    void viewDidLoad() override;

private:
    URL m_url;
    std::optional<Color> m_tintColor;
    std::shared_ptr<Button> m_doneButton;
    std::shared_ptr<WebView> m_webView;
};

}
