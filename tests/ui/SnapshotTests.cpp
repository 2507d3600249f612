/*
 * Renders the whole window headlessly to PNG and compares it with a stored reference picture, once
 * with a message toast shown and once with the progress alert. Each test builds the local Screen,
 * which adds a bold heading above the content, then advances the virtual clock a fixed time before
 * rendering so the picture does not depend on real time.
 */
#include "kit/headless/HeadlessRenderer.h"
#include "kit/ui/Label.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"
#include "tests/support/Snapshot.h"
#include "tests/ui/Screen.h"
#include "ui/Extensions.h"
#include "ui/Toast.h"
#include "ui/ToastManager.h"

#include <gtest/gtest.h>

using namespace vexo;

namespace {

// Reference PNGs are read from the references folder under VEXO_TEST_SOURCE_DIR; each test appends
// its own file name.
const std::string references = std::string(VEXO_TEST_SOURCE_DIR) + "/references/";

// A screen with a heading, so a picture shows what lies under the toast or alert.
struct Screen : test::Screen {
    // Named like test::Screen, so plain Screen in the tests below means this one; the 47 and 34
    // insets give the picture a top and bottom safe area.
    Screen()
        : test::Screen({ 47, 0, 34, 0 })
    {
        auto label = kit::Label::make({ 20, 120, 350, 60 });
        label->setText(std::string("Search the web by image"));
        label->setFont(kit::Font::boldSystemFont(24));
        root->view()->addSubview(label);
        loop.runUntilIdle();
    }
};

}

TEST(Snapshots, aToastOverAScreen)
{
    Screen screen;
    const auto& settings = ToastManager::shared();
    presentToast(*screen.root->view(), std::string("Something went wrong. Please try again."), settings.duration, settings.position, std::nullopt, nullptr, settings.style, {});
    screen.loop.runFor(1);
    EXPECT_TRUE(test::Snapshot::matchesReference(kit::HeadlessRenderer::renderWindowPNG(*screen.window), references + "toast.png"));
}

TEST(Snapshots, theProgressAlert)
{
    Screen screen;
    showProgressAlert(screen.root, "Processing...", {});
    // The spinner's picture follows the virtual clock: wait a fixed time.
    screen.loop.runFor(0.5);
    EXPECT_TRUE(test::Snapshot::matchesReference(kit::HeadlessRenderer::renderWindowPNG(*screen.window), references + "progress-alert.png"));
}
