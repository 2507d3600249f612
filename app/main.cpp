#include "app/ClassRegistration.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/ui/Application.h"

int main(int argc, char** argv)
{
    vexo::registerClasses();
    kit::registerBackend("headless", [](const kit::LaunchArguments&) { return std::make_shared<kit::HeadlessBackend>(); });
    return kit::ApplicationMain(argc, argv, nullptr, "AppDelegate");
}
