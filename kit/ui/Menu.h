#pragma once

#include "kit/ui/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

class Image;
class View;

// One item of a menu: a title, an optional picture and state, and what choosing it does.
class MenuAction final : public Object {
public:
    enum class State { Off, On, Mixed };
    using Handler = std::function<void(MenuAction& action)>;

    MenuAction(std::string title, Handler handler);
    static std::shared_ptr<MenuAction> make(std::string title, Handler handler) { return std::make_shared<MenuAction>(std::move(title), std::move(handler)); }

    const std::string& title() const { return m_title; }
    const std::shared_ptr<Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<Image> image) { m_image = std::move(image); }
    State state() const { return m_state; }
    void setState(State state) { m_state = state; }

    // Runs the handler, as choosing the item does.
    void perform();

private:
    std::string m_title;
    std::shared_ptr<Image> m_image;
    State m_state { State::Off };
    Handler m_handler;
};

// A list of items shown next to a view (a button's menu). At most one menu is open at a time;
// the backend shows it (a popover in the window; headless it is only recorded) and reports
// the choice through choose() or the closing through dismiss().
class Menu final : public Object {
public:
    Menu(std::string title, std::vector<std::shared_ptr<MenuAction>> children);
    static std::shared_ptr<Menu> make(std::string title, std::vector<std::shared_ptr<MenuAction>> children) { return std::make_shared<Menu>(std::move(title), std::move(children)); }

    const std::string& title() const { return m_title; }
    const std::vector<std::shared_ptr<MenuAction>>& children() const { return m_children; }

    // The menu open now, if any.
    static std::shared_ptr<Menu> presentedMenu();
    // The view the open menu points at; null when this menu is not open.
    std::shared_ptr<View> sourceView() const { return m_sourceView.lock(); }

    // Opens the menu at `source`, closing any other open menu first.
    void present(const std::shared_ptr<View>& source);
    // Closes the open menu, then runs the item's handler. False, with nothing done, when this
    // menu is not open or the index is out of range.
    bool choose(size_t index);
    // As choose(), for the first item with this exact title.
    bool chooseItem(std::string_view title);
    // Closes the menu without a choice (a tap outside, Escape).
    void dismiss();

private:
    std::string m_title;
    std::vector<std::shared_ptr<MenuAction>> m_children;
    std::weak_ptr<View> m_sourceView;
};

}
