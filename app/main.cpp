/*
 * Starts the app. A command line that answerCommandLine answers ends the run with its status.
 * Otherwise the app's classes and the named backends are registered, a script handler is set for
 * headless runs, and control passes to the kit's application loop with the delegate class
 * "AppDelegate".
 */
#include "app/ClassRegistration.h"
#include "app/CommandLine.h"
#include "app/ScriptCommands.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/headless/ScriptRunner.h"
#include "kit/ui/Application.h"

#include <cstdio>

#if VEXO_HAS_GTK
#include "kit/gtk/GtkBackend.h"
#endif

int main(int argc, char** argv)
{
    if (const auto status = vexo::answerCommandLine(kit::LaunchArguments::parse(argc, argv), stdout, stderr))
        return *status;
    vexo::registerClasses();
    kit::registerBackend("headless", [](const kit::LaunchArguments&) { return std::make_shared<kit::HeadlessBackend>(); });
#if VEXO_HAS_GTK
    kit::registerBackend("gtk", [](const kit::LaunchArguments&) -> std::shared_ptr<kit::Backend> {
        if (!kit::gtk::GtkBackend::canOpenDisplay()) {
            std::fputs("vexo: no display to open a window on (set DISPLAY or WAYLAND_DISPLAY, or run with --headless)\n", stderr);
            return nullptr;
        }
        return std::make_shared<kit::gtk::GtkBackend>();
    });
#endif
    kit::HeadlessBackend::setScriptHandler([](kit::Application&, const std::string& path) {
        // Each script run gets a fresh runner that carries the app's commands on top of the kit's.
        kit::ScriptRunner runner;
        vexo::registerAppScriptCommands(runner);
        return runner.runFile(path);
    });
    return kit::ApplicationMain(argc, argv, nullptr, "AppDelegate");
}
