#pragma once

#include "app/ClassRegistration.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/ui/Application.h"
#include "kit/ui/ClassRegistry.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempHome.h"

#include <memory>

namespace vexo::test {

// The app as a test runs it: a temporary home, the main loop on a virtual clock, the app's
// classes registered and the headless backend.
class AppEnvironment {
public:
    AppEnvironment()
    {
        vexo::registerClasses();
        backend = std::make_shared<kit::HeadlessBackend>();
        kit::Application::shared().setBackend(backend);
        kit::Application::shared().setDelegateClassName("AppDelegate");
    }

    TempHome home;
    MainLoop loop;
    std::shared_ptr<kit::HeadlessBackend> backend;
};

}
