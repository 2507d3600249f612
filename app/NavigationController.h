#pragma once

#include "kit/ui/NavigationController.h"

namespace vexo {

// The root of every window: the storyboard's initial controller, rebuilt by the scene
// delegate after each hand-over from outside.
class NavigationController : public kit::NavigationController {
public:
    using kit::NavigationController::NavigationController;
};

}
