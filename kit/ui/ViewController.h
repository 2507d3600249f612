#pragma once

#include "kit/ui/Key.h"
#include "kit/ui/Object.h"
#include "kit/ui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class NavigationController;
class PopoverPresentationController;
class Storyboard;
class StoryboardSegue;
class Window;

// None is what a popover delegate answers to keep a popover a popover where it would adapt.
enum class ModalPresentationStyle { None = -1, Automatic, FullScreen, PageSheet, FormSheet, OverFullScreen, OverCurrentContext, Popover };

class BarButtonItem;

// The title and bar buttons a controller shows in its navigation bar.
struct NavigationItem {
    std::string title;
    std::vector<std::shared_ptr<BarButtonItem>> leftBarButtonItems;
    std::vector<std::shared_ptr<BarButtonItem>> rightBarButtonItems;
};

// Owns a view (loaded on first access) and manages its life on screen: appearance
// callbacks, presenting and dismissing other controllers, segues.
class ViewController : public Object {
public:
    ViewController();
    ~ViewController() override;
    virtual const char* typeName() const { return "ViewController"; }

    // The view, loaded on first access: loadView() then viewDidLoad().
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return m_view != nullptr; }
    // Sets the view without loading (storyboards set the view they built).
    void setView(std::shared_ptr<View> view);
    virtual void loadView();
    virtual void viewDidLoad();
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);
    virtual void viewWillLayoutSubviews();
    virtual void viewDidLayoutSubviews();

    // Presents `controller` over this controller's hierarchy. While what the hierarchy presents
    // is being dismissed, the presentation waits until that dismissal has finished. When the
    // hierarchy already presents something else, is itself being dismissed, or is not in a
    // window, the presentation is refused (and logged), the completion never runs and the
    // result is false.
    bool presentViewController(const std::shared_ptr<ViewController>& controller, bool animated, std::function<void()> completion = {});
    // Dismisses what this controller presents (and everything over it), or, when it presents
    // nothing, this controller itself. With nothing to dismiss the completion runs on a later turn.
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const;
    std::shared_ptr<ViewController> presentingViewController() const;
    bool isBeingPresented() const { return m_beingPresented; }
    // True while this controller, or a container it sits in, is being dismissed: from
    // viewWillDisappear through viewDidDisappear of the dismissal.
    bool isBeingDismissed() const;
    ModalPresentationStyle modalPresentationStyle() const { return m_modalPresentationStyle; }
    void setModalPresentationStyle(ModalPresentationStyle style) { m_modalPresentationStyle = style; }
    // Full-screen presentations hide the presenter, which then gets disappear callbacks.
    bool coversPresenter() const;
    // Present while the style is Popover (made on first use), else null. Set its source and
    // delegate before presenting.
    std::shared_ptr<PopoverPresentationController> popoverPresentationController();
    // Whether the current presentation shows this controller as a popover box.
    bool isShownAsPopover() const { return m_shownAsPopover; }
    // The size a popover box takes, as far as the window allows.
    Size preferredContentSize() const { return m_preferredContentSize; }
    void setPreferredContentSize(Size size) { m_preferredContentSize = size; }

    // Containment
    std::shared_ptr<ViewController> parentViewController() const { return m_parent.lock(); }
    std::shared_ptr<NavigationController> navigationController() const;
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return m_children; }
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* parent);
    virtual void didMoveToParentViewController(ViewController* parent);

    // Storyboard and segues
    std::shared_ptr<Storyboard> storyboard() const { return m_storyboard; }
    void setStoryboard(const std::shared_ptr<Storyboard>& storyboard, std::string identifier);
    const std::string& storyboardIdentifier() const { return m_storyboardIdentifier; }
    void performSegue(std::string_view identifier, const std::shared_ptr<Object>& sender);
    virtual bool shouldPerformSegue(std::string_view identifier, const std::shared_ptr<Object>& sender);
    virtual void prepareForSegue(StoryboardSegue& segue, const std::shared_ptr<Object>& sender);

    const std::string& title() const { return m_navigationItem.title; }
    void setTitle(std::string title);
    NavigationItem& navigationItem() { return m_navigationItem; }

    // The window the view is in, if any.
    Window* viewWindow() const;
    // The root of this controller's parent chain.
    std::shared_ptr<ViewController> rootAncestor();

    // A key the window's front-most controller gets first (Window::sendKey); true when the
    // controller acted on it. A popover backs out on Escape, as a tap outside it does.
    virtual bool handleKey(Key key);

    // Appearance transitions, driven by windows, containers and presentations.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    bool isAppeared() const { return m_appearance == Appearance::Appeared; }

protected:
    // The frame a presented controller's view takes in the window, and how it follows the
    // window's size.
    virtual Rect presentationFrame(const Window& window) const;
    virtual unsigned presentationAutoresizingMask() const { return AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight; }
    // The children whose views are on screen with this controller's (all, by default).
    virtual std::vector<std::shared_ptr<ViewController>> childrenForAppearance() const { return m_children; }
    // How a presentation or dismissal moves the presented view (a fade by default).
    virtual void animatePresentation(View& view, bool appearing, bool animated, std::function<void()> done);

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    struct PendingPresentation {
        std::shared_ptr<ViewController> controller;
        bool animated { false };
        std::function<void()> completion;
    };
    void dismissPresented(bool animated, std::function<void()> completion);

    std::shared_ptr<View> m_view;
    bool m_loading { false };
    std::shared_ptr<ViewController> m_presented;
    std::weak_ptr<ViewController> m_presenting;
    bool m_beingPresented { false };
    bool m_beingDismissed { false };
    // Presentations asked for while m_presented was being dismissed.
    std::vector<PendingPresentation> m_pendingPresentations;
    ModalPresentationStyle m_modalPresentationStyle { ModalPresentationStyle::Automatic };
    std::shared_ptr<PopoverPresentationController> m_popoverPresentationController;
    bool m_shownAsPopover { false };
    Size m_preferredContentSize { 320, 420 };
    std::weak_ptr<ViewController> m_parent;
    std::vector<std::shared_ptr<ViewController>> m_children;
    std::shared_ptr<Storyboard> m_storyboard;
    std::string m_storyboardIdentifier;
    NavigationItem m_navigationItem;
    Appearance m_appearance { Appearance::Disappeared };
    bool m_appearanceAnimated { false };
};

}
