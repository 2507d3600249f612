/*
 * Shows a kit Menu as a GTK popover of flat buttons, one per child, pointing at the source view's
 * rect in window coordinates. Each button stores its item's index as object data, and a click
 * passes that index to the menu's choose. A close that close() did not start is reported as
 * dismiss. The menu is held weakly, so once it is gone both handlers do nothing. The destructor
 * disconnects every handler carrying this object before unparenting, so no signal reaches a
 * destroyed popover.
 */
#include "kit/gtk/MenuPopover.h"

#include "kit/ui/Menu.h"
#include "kit/ui/View.h"

#include <cmath>

namespace kit::gtk {

namespace {

constexpr const char* indexKey = "vexo-menu-index";

}

MenuPopover::MenuPopover(GtkWidget* mirrorRoot, Menu& menu, const View& source)
    : m_popover(GObjectHandle<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_popover_new()))))
    , m_menu(std::static_pointer_cast<Menu>(menu.shared_from_this()))
{
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    const auto& items = menu.children();
    for (size_t index = 0; index < items.size(); ++index) {
        auto* button = gtk_button_new_with_label(items[index]->title().c_str());
        gtk_widget_add_css_class(button, "flat");
        // The index is stored in the pointer value itself, so the buttons need no other per-item
        // state.
        g_object_set_data(G_OBJECT(button), indexKey, GSIZE_TO_POINTER(index));
        g_signal_connect(button, "clicked", G_CALLBACK(itemClicked), this);
        gtk_box_append(GTK_BOX(box), button);
    }
    auto* popover = m_popover.get();
    gtk_popover_set_child(GTK_POPOVER(popover), box);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), TRUE);
    gtk_widget_set_parent(popover, mirrorRoot);
    // The mirror's root has the window's coordinates.
    const Rect rect = source.convertRectToView(source.bounds(), nullptr);
    // The origin is floored and the size ceiled so the rect covers the whole view, and an empty
    // view still gets a 1 by 1 target. For example, a view 0.5 wide at x 10.4 becomes x 10, width
    // 1.
    const GdkRectangle pointingTo { static_cast<int>(std::floor(rect.x())), static_cast<int>(std::floor(rect.y())),
        std::max(1, static_cast<int>(std::ceil(rect.width()))), std::max(1, static_cast<int>(std::ceil(rect.height()))) };
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &pointingTo);
    g_signal_connect(popover, "closed", G_CALLBACK(closed), this);
    gtk_popover_popup(GTK_POPOVER(popover));
}

MenuPopover::~MenuPopover()
{
    auto* popover = m_popover.get();
    g_signal_handlers_disconnect_by_data(popover, this);
    if (auto* box = gtk_popover_get_child(GTK_POPOVER(popover))) {
        for (auto* child = gtk_widget_get_first_child(box); child; child = gtk_widget_get_next_sibling(child))
            g_signal_handlers_disconnect_by_data(child, this);
    }
    if (gtk_widget_get_parent(popover))
        gtk_widget_unparent(popover);
}

bool MenuPopover::shows(const Menu& menu) const
{
    return m_menu.lock().get() == &menu;
}

void MenuPopover::close()
{
    // This is set before popdown so that closed() does not report the resulting "closed" signal as
    // a dismissal.
    m_closing = true;
    gtk_popover_popdown(GTK_POPOVER(m_popover.get()));
}

void MenuPopover::itemClicked(GtkButton* button, gpointer data)
{
    auto* self = static_cast<MenuPopover*>(data);
    const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), indexKey));
    // The kit closes the menu (and, through the backend, this popover) before the item runs.
    if (auto menu = self->m_menu.lock())
        menu->choose(index);
}

void MenuPopover::closed(GtkPopover*, gpointer data)
{
    auto* self = static_cast<MenuPopover*>(data);
    if (self->m_closing)
        return;
    // Closed by a click outside or Escape: the kit's menu closes without a choice.
    if (auto menu = self->m_menu.lock())
        menu->dismiss();
}

}
