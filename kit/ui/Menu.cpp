/*
 * Keeps at most one menu presented at a time, in a function-local static that only the main thread
 * touches. present dismisses any earlier menu, records the source view and asks the backend to
 * show the menu. choose and chooseItem act only on the presented menu and dismiss it before
 * running the chosen action. dismiss empties the slot and tells the backend.
 */
#include "kit/ui/Menu.h"

#include "kit/foundation/Assertions.h"
#include "kit/foundation/RunLoop.h"
#include "kit/ui/Application.h"
#include "kit/ui/Backend.h"
#include "kit/ui/View.h"

namespace kit {

namespace {

std::shared_ptr<Menu>& openMenu()
{
    // This static owns the presented menu, so the menu stays alive while shown even if the caller
    // drops its reference.
    static std::shared_ptr<Menu> menu;
    return menu;
}

}

MenuAction::MenuAction(std::string title, Handler handler)
    : m_title(std::move(title))
    , m_handler(std::move(handler))
{
}

void MenuAction::perform()
{
    if (m_handler)
        m_handler(*this);
}

Menu::Menu(std::string title, std::vector<std::shared_ptr<MenuAction>> children)
    : m_title(std::move(title))
    , m_children(std::move(children))
{
}

std::shared_ptr<Menu> Menu::presentedMenu()
{
    ASSERT(kit::isMainThread());
    return openMenu();
}

void Menu::present(const std::shared_ptr<View>& source)
{
    ASSERT(kit::isMainThread());
    if (!source)
        return;
    if (auto previous = openMenu())
        previous->dismiss();
    m_sourceView = source;
    // shared_from_this requires the menu to be owned by a shared_ptr already, which
    // make_shared-style creation provides.
    openMenu() = std::static_pointer_cast<Menu>(shared_from_this());
    if (Application::shared().hasBackend())
        Application::shared().backend().presentMenu(*this, *source);
}

bool Menu::choose(size_t index)
{
    ASSERT(kit::isMainThread());
    if (openMenu().get() != this || index >= m_children.size())
        return false;
    // The action is held before dismissing, so its handler runs with no menu presented and may
    // present another one.
    auto item = m_children[index];
    dismiss();
    item->perform();
    return true;
}

bool Menu::chooseItem(std::string_view title)
{
    for (size_t index = 0; index < m_children.size(); ++index) {
        // The first child whose title matches is chosen.
        if (m_children[index]->title() == title)
            return choose(index);
    }
    return false;
}

void Menu::dismiss()
{
    ASSERT(kit::isMainThread());
    if (openMenu().get() != this)
        return;
    // The menu is moved into a local so it is not destroyed while dismiss is still running, since
    // the slot may hold its last reference.
    auto keep = std::move(openMenu());
    openMenu() = nullptr;
    m_sourceView.reset();
    if (Application::shared().hasBackend())
        Application::shared().backend().dismissMenu(*this);
}

}
