/*
 * Declares the stack container: stack edits and queries, access to the bar, the view lifecycle
 * overrides, and navigationItemDidChange, which a child calls so the bar refreshes. The back of
 * m_stack is the top controller. navigationBar() creates m_navigationBar on first call, and
 * m_navigationBarHidden is kept apart from the bar so it can be set before the bar exists.
 */
#pragma once

#include "kit/ui/ViewController.h"

#include <memory>
#include <vector>

namespace kit {

class NavigationBar;

// A stack of controllers with a bar on top; the top controller's view fills the rest.
class NavigationController : public ViewController {
public:
    NavigationController();
    explicit NavigationController(std::shared_ptr<ViewController> rootViewController);
    const char* typeName() const override { return "NavigationController"; }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return m_stack; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    // Returns the popped controller, or null when only the root remains.
    std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    void popToRootViewControllerAnimated(bool animated);
    // Null when the stack is empty.
    std::shared_ptr<ViewController> topViewController() const;
    std::shared_ptr<ViewController> visibleViewController() const;

    std::shared_ptr<NavigationBar> navigationBar();
    bool isNavigationBarHidden() const { return m_navigationBarHidden; }
    void setNavigationBarHidden(bool hidden, bool animated);

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void navigationItemDidChange(ViewController& controller);

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearance() const override;

private:
    void installTopView();
    void showTop(const std::shared_ptr<ViewController>& previous, bool animated);

    std::vector<std::shared_ptr<ViewController>> m_stack;
    std::shared_ptr<NavigationBar> m_navigationBar;
    bool m_navigationBarHidden { false };
};

}
