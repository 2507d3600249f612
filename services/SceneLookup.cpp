/*
 * Picks the first foreground-active scene from a list, skipping null entries.
 */
#include "services/SceneLookup.h"

#include "kit/ui/Scene.h"

namespace vexo {

std::shared_ptr<kit::Scene> foregroundActiveScene(const std::vector<std::shared_ptr<kit::Scene>>& scenes)
{
    for (const auto& scene : scenes) {
        // Null entries in the list are passed over rather than dereferenced.
        if (scene && scene->activationState() == kit::Scene::ActivationState::ForegroundActive)
            return scene;
    }
    return nullptr;
}

}
