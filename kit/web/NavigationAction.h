#pragma once

#include "kit/foundation/URLRequest.h"

#include <optional>

namespace kit {

// Why a navigation happens, with the platform's values.
enum class NavigationType {
    LinkActivated = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = -1,
};

enum class NavigationActionPolicy { Cancel = 0, Allow = 1 };

// The frame a navigation happens in.
struct FrameInfo {
    bool isMainFrame { true };
    std::optional<URLRequest> request;
};

// A navigation about to happen, for the navigation delegate to allow or cancel.
struct NavigationAction {
    explicit NavigationAction(URLRequest request)
        : request(std::move(request))
    {
    }

    URLRequest request;
    // The address of the top page the navigation belongs to: the request's own for a top-level
    // navigation, the page's for a frame inside it.
    std::optional<URL> mainDocumentURL;
    NavigationType navigationType { NavigationType::Other };
    // Absent when the navigation asks for a new window.
    std::optional<FrameInfo> targetFrame;
    std::optional<FrameInfo> sourceFrame;
    bool isUserGesture { false };
    bool isRedirect { false };
};

// The features a script asked for its new window; nothing is read from them here.
struct WindowFeatures { };

}
