#pragma once

#include "kit/ui/View.h"

#include <memory>

namespace kit {
class BarButtonItem;
class ProgressView;
class Toolbar;
class WebView;
}

namespace vexo {

// The content of one result page: a progress bar and a toolbar of six buttons from the nib
// "ResultWebView", and a web view that the view builds as the nib is loaded, under both.
// Made only from the nib; the result page wires the buttons and lays the web view out.
class ResultWebView : public kit::View {
public:
    static constexpr const char* userAgent = "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.4 Mobile/15E148 Safari/604.1";

    const char* typeName() const override { return "ResultWebView"; }
    bool connectOutlet(std::string_view name, const std::shared_ptr<kit::Object>& object) override;
    void didBuildSubviewsFromArchive() override;

    std::shared_ptr<kit::ProgressView> webViewProgressBar;
    std::shared_ptr<kit::Toolbar> bottomToolBar;
    std::shared_ptr<kit::BarButtonItem> buttonGoHome;
    std::shared_ptr<kit::BarButtonItem> buttonGoBack;
    std::shared_ptr<kit::BarButtonItem> buttonShare;
    std::shared_ptr<kit::BarButtonItem> buttonRefresh;
    std::shared_ptr<kit::BarButtonItem> buttonGoForward;
    std::shared_ptr<kit::BarButtonItem> buttonGoToViewController;
    std::shared_ptr<kit::WebView> webView;
};

}
