#include "tests/gtk/GraphicsDrivers.h"
#include "tests/gtk/GtkTestApp.h"

#include <gtest/gtest.h>

namespace {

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
