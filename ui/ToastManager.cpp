#include "ui/ToastManager.h"

namespace vexo {

ToastManager& ToastManager::shared()
{
    // Made once (the static's initialisation is thread-safe) and never destroyed, so toasts
    // still fading out while the process exits can read it.
    static ToastManager* const instance = new ToastManager();
    return *instance;
}

}
