#pragma once

#include "kit/gtk/GObjectHandle.h"

#include <gtk/gtk.h>

#include <memory>

namespace kit {
class Menu;
class View;
}

namespace kit::gtk {

// A kit menu on screen: a popover of flat buttons, one per item, pointing at the menu's
// source view inside the window's mirror. A click chooses the item through the kit; a click
// outside or Escape closes the menu without a choice. One at a time.
class MenuPopover final {
public:
    MenuPopover(GtkWidget* mirrorRoot, Menu& menu, const View& source);
    ~MenuPopover();
    MenuPopover(const MenuPopover&) = delete;
    MenuPopover& operator=(const MenuPopover&) = delete;

    bool shows(const Menu& menu) const;
    GtkPopover* popover() const { return GTK_POPOVER(m_popover.get()); }
    // Closes the popover (the kit already closed the menu).
    void close();

private:
    static void itemClicked(GtkButton* button, gpointer popover);
    static void closed(GtkPopover* popover, gpointer self);

    GObjectHandle<GtkWidget> m_popover;
    std::weak_ptr<Menu> m_menu;
    bool m_closing { false };
};

}
