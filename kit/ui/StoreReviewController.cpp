/*
 * Logs every review request to standard error, then passes it to the application backend when one
 * is present; the scene argument is not used.
 */
#include "kit/ui/StoreReviewController.h"

#include "kit/ui/Application.h"

#include <cstdio>

namespace kit {

void StoreReviewController::requestReviewInScene(WindowScene&)
{
    std::fputs("store review: requested\n", stderr);
    auto& application = Application::shared();
    if (application.hasBackend())
        application.backend().storeReviewRequested();
}

}
