/*
 * Checks that symbol names map to theme icon names, that unknown names give nothing, and that a
 * symbol image keeps its point size while its bitmap follows the backend's device scale.
 */
#include "kit/graphics/Image.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/ui/Application.h"
#include "kit/ui/SystemSymbols.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(SystemSymbols, symbolNamesLoadThemeIconsAtTheScreensDensity)
{
    EXPECT_EQ(SystemSymbols::iconName("camera"), "camera-photo-symbolic");
    EXPECT_FALSE(SystemSymbols::iconName("no.such.symbol"));
    EXPECT_FALSE(SystemSymbols::image("no.such.symbol"));

    auto& application = Application::shared();
    auto backend = std::make_shared<HeadlessBackend>();
    application.setBackend(backend);
    // At scale 2 the 24-point image must carry a bitmap 48 pixels wide.
    for (double scale : { 1.0, 2.0 }) {
        backend->setDeviceScale(scale);
        const auto image = SystemSymbols::image("camera", 24);
        ASSERT_TRUE(image) << "the Adwaita icon theme is missing";
        EXPECT_EQ(image->size(), (Size { 24, 24 })) << scale;
        EXPECT_EQ(image->bitmap()->width, static_cast<int>(24 * scale)) << scale;
    }
}
