#pragma once

#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/MainLoop.h"
#include "ui/Extensions.h"

#include <memory>

namespace vexo::test {

// A 390 x 844 window showing a plain root controller, with the main loop on a virtual clock.
struct Screen {
    MainLoop loop;
    std::shared_ptr<kit::Window> window = std::make_shared<kit::Window>(kit::Rect { 0, 0, 390, 844 });
    std::shared_ptr<kit::ViewController> root = std::make_shared<kit::ViewController>();

    explicit Screen(kit::EdgeInsets safeArea = {})
    {
        window->setWindowSafeAreaInsets(safeArea);
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        loop.runUntilIdle();
    }
    ~Screen()
    {
        // Let fades and timers run out so nothing they hold outlives the test.
        loop.runFor(10);
    }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Taps the middle of `view` through the window, as a click would.
    void tap(const std::shared_ptr<kit::View>& view)
    {
        window->sendTap(view->convertPointToView({ view->bounds().midX(), view->bounds().midY() }, nullptr));
    }
};

}
