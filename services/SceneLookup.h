#pragma once

#include <memory>
#include <vector>

namespace kit {
class Scene;
}

namespace vexo {

// The first scene, in the given order, that is active in the foreground; null when none is.
std::shared_ptr<kit::Scene> foregroundActiveScene(const std::vector<std::shared_ptr<kit::Scene>>& scenes);

}
