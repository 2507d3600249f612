#pragma once

#include "kit/graphics/Color.h"

#include <memory>
#include <optional>

namespace kit {
class URL;
class ViewController;
}

namespace vexo {

// What the settings actions need of the web layer: the default website data store, the
// cookie storage, and the in-app browser. The web layer installs its implementation once at
// start-up. Until one is installed the removals are skipped and no page opens, and each
// such call says so on standard error.
class WebLayer {
public:
    virtual ~WebLayer() = default;

    static void install(std::shared_ptr<WebLayer> layer);
    static std::shared_ptr<WebLayer> installed();

    // Removes every kind of website data of the default data store except cookies, whatever
    // its age. Returns at once; nothing waits for the removal.
    virtual void removeWebsiteDataExceptCookies() = 0;
    // Removes every cookie: the app's own cookie storage, then the cookies of the default
    // website data store. Returns at once.
    virtual void removeAllCookies() = 0;
    // Presents the in-app browser on `url` from `presenter`, animated, its controls tinted.
    virtual void presentBrowser(kit::ViewController& presenter, const kit::URL& url, std::optional<kit::Color> controlTint) = 0;
};

}
