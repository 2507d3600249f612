#pragma once

#include <memory>

namespace kit {

class WebsiteDataStore;

// How fine a selection in the page grows: by the platform's judgement, or by character.
enum class SelectionGranularity { Dynamic = 0, Character = 1 };

// What a web view is made with. A web view copies it when it is made; later changes to this
// object do not reach views already made.
//
// Some settings have nothing to act on in the engines here and are kept only so code that
// sets them reads as it does on a phone: allowsAirPlayForMediaPlayback,
// allowsInlineMediaPlayback (pages play media inline anyway), allowsPictureInPictureMediaPlayback
// and selectionGranularity.
struct WebViewConfiguration {
    // Where cookies, caches and site data live; the default store when left empty.
    std::shared_ptr<WebsiteDataStore> websiteDataStore;
    bool allowsAirPlayForMediaPlayback { false };
    bool allowsInlineMediaPlayback { false };
    bool allowsPictureInPictureMediaPlayback { false };
    SelectionGranularity selectionGranularity { SelectionGranularity::Dynamic };
    // defaultWebpagePreferences.allowsContentJavaScript
    bool allowsContentJavaScript { true };
    // preferences.javaScriptCanOpenWindowsAutomatically
    bool javaScriptCanOpenWindowsAutomatically { false };
};

}
