#pragma once

namespace kit {

class WindowScene;

// Asks for a rating of the app. There is no store on this system: the request is logged and
// handed to the backend, which may record it (headless) and shows nothing.
class StoreReviewController {
public:
    static void requestReviewInScene(WindowScene& scene);
};

}
