/*
 * Sends one haptic tap of the generator's style to the backend, and does nothing when the
 * application has no backend.
 */
#include "kit/ui/ImpactFeedbackGenerator.h"

#include "kit/ui/Application.h"

namespace kit {

void ImpactFeedbackGenerator::impactOccurred()
{
    auto& application = Application::shared();
    if (application.hasBackend())
        application.backend().impactOccurred(m_style);
}

}
