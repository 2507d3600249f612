#include "tests/gtk/GraphicsDrivers.h"
#include "tests/gtk/GtkTestApp.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
// What shared libraries allocate in their load-time initializers is theirs for the life of the
// process, so leak checking covers only what happens once they have all loaded. GLib makes its
// first table of quarks there and drops it without a free when the table grows past 2048
// entries, which GStreamer's registry makes it do; the fast unwinder stops inside GLib, so that
// block shows only g_malloc and no suppression could name it. The executable's pre-init
// functions run before any library's initializer; its own constructors run after them all.
void ignoreLibraryInitializerAllocations()
{
    __lsan_disable();
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const ignoreLibraryInitializers)() = ignoreLibraryInitializerAllocations;

[[gnu::constructor(101)]] void checkAllocationsAfterLibraryInitializers()
{
    __lsan_enable();
}
#endif

// One launched app serves every test of the process: a GtkApplication owns its name on
// the session bus for the life of the process.
class GtkAppEnvironment final : public testing::Environment {
public:
    void TearDown() override { vexo::test::GtkTestApp::shared().shutDown(); }
};

}

int main(int argc, char** argv)
{
    vexo::test::keepGraphicsDriversLoaded();
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new GtkAppEnvironment);
    return RUN_ALL_TESTS();
}
