/*
 * Keeps a GtkText in step with a kit TextField and reports the user's edits, Enter and focus
 * changes back to the field. update() copies the field's text, placeholder, style, secure mode,
 * input hints, enabled state and focus into the widget, and the signal handlers call back into the
 * field. m_updating is set for the length of update(), so the signals that update's own changes
 * raise are not echoed into the field. The field is held weakly, and every handler does nothing
 * once it is gone.
 */
#include "kit/gtk/TextFieldHost.h"

#include "kit/graphics/TextLayout.h"
#include "kit/gtk/GUniquePtr.h"
#include "kit/gtk/NativeHostRegistry.h"
#include "kit/ui/TextField.h"

#include <algorithm>
#include <cstdio>

namespace kit::gtk {

namespace {

// The kit draws a field's text this far in from its left and right edges.
constexpr double textInset = 7;

// Clamps to 0...1 before scaling to Pango's 16-bit channels: 0.5 gives 32767 (32767.5 truncated),
// and 1.2 gives 65535.
guint16 channel(double value)
{
    return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535);
}

// The x-alignment for gtk_editable_set_alignment; every alignment other than center and right
// starts at 0.
float alignment(TextAlignment value)
{
    switch (value) {
    case TextAlignment::Center:
        return 0.5f;
    case TextAlignment::Right:
        return 1;
    default:
        return 0;
    }
}

// What the input method may do with the field: capitalise as the field asks, and for a
// password neither suggest nor remember what is typed.
GtkInputHints inputHints(const TextField& field)
{
    unsigned hints = GTK_INPUT_HINT_NONE;
    switch (field.autocapitalizationType) {
    case TextField::AutocapitalizationType::None:
        break;
    case TextField::AutocapitalizationType::Words:
        hints |= GTK_INPUT_HINT_UPPERCASE_WORDS;
        break;
    case TextField::AutocapitalizationType::Sentences:
        hints |= GTK_INPUT_HINT_UPPERCASE_SENTENCES;
        break;
    case TextField::AutocapitalizationType::AllCharacters:
        hints |= GTK_INPUT_HINT_UPPERCASE_CHARS;
        break;
    }
    if (field.isSecureTextEntry())
        hints |= GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI | GTK_INPUT_HINT_PRIVATE;
    return static_cast<GtkInputHints>(hints);
}

}

// The widget's floating reference is sunk, so the handle owns it whether or not it is parented;
// the closing update() applies the field's state before the first sync.
TextFieldHost::TextFieldHost(const std::shared_ptr<TextField>& field)
    : m_field(field)
    , m_text(GObjectHandle<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_text_new()))))
{
    g_signal_connect(m_text.get(), "changed", G_CALLBACK(textChanged), this);
    g_signal_connect(m_text.get(), "activate", G_CALLBACK(activated), this);
    auto* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(focusEntered), this);
    g_signal_connect(focus, "leave", G_CALLBACK(focusLeft), this);
    gtk_widget_add_controller(m_text.get(), focus);
    update(*field);
}

TextFieldHost::~TextFieldHost()
{
    // Every handler gets this host as its data, so all are disconnected before it goes: on the
    // widget, and on each controller, where the focus handlers sit.
    g_signal_handlers_disconnect_by_data(m_text.get(), this);
    if (auto controllers = GObjectHandle<GListModel>::adopt(gtk_widget_observe_controllers(m_text.get()))) {
        const guint count = g_list_model_get_n_items(controllers.get());
        for (guint i = 0; i < count; ++i) {
            auto controller = GObjectHandle<GObject>::adopt(static_cast<GObject*>(g_list_model_get_item(controllers.get(), i)));
            g_signal_handlers_disconnect_by_data(controller.get(), this);
        }
    }
    if (gtk_widget_get_parent(m_text.get()))
        gtk_widget_unparent(m_text.get());
}

void TextFieldHost::registerFactory()
{
    // The view must be owned by a shared_ptr for shared_from_this. A view whose dynamic type is
    // not TextField gets no host and is drawn by the painter alone.
    NativeHostRegistry::registerFactory("TextField", [](View& view) -> std::unique_ptr<NativeHost> {
        auto field = std::dynamic_pointer_cast<TextField>(view.shared_from_this());
        if (!field)
            return nullptr;
        return std::make_unique<TextFieldHost>(field);
    });
}

// The entry sits inside the kit's text inset: width 100 gives x 7 and width 86, width 10 gives x 7
// and width 0, and width 5 gives x 5 and width 0.
graphene_rect_t TextFieldHost::frame(double width, double height) const
{
    const double inner = std::max(0.0, width - 2 * textInset);
    return GRAPHENE_RECT_INIT(static_cast<float>(std::min(textInset, width)), 0, static_cast<float>(inner), static_cast<float>(height));
}

void TextFieldHost::update(View& view)
{
    auto* field = dynamic_cast<TextField*>(&view);
    if (!field)
        return;
    auto* text = GTK_TEXT(m_text.get());
    m_updating = true;
    // Text is set only when it differs, so an unchanged field emits no changed signal.
    if (field->text() != gtk_editable_get_text(GTK_EDITABLE(text)))
        gtk_editable_set_text(GTK_EDITABLE(text), field->text().c_str());
    const char* placeholder = gtk_text_get_placeholder_text(text);
    const std::string wanted = field->placeholder().value_or("");
    // An empty placeholder is set as null, which clears it.
    if (wanted != (placeholder ? placeholder : ""))
        gtk_text_set_placeholder_text(text, wanted.empty() ? nullptr : wanted.c_str());

    // The field's font and colour, at the kit's scale of one point per pixel.
    const auto& style = field->textStyle();
    // The style's fields as one string, so the attributes are rebuilt only when the family, size,
    // weight, colour or alignment changed since the last update.
    char key[256];
    std::snprintf(key, sizeof key, "%s/%g/%d/%g/%g/%g/%g/%d", style.font.family.c_str(), style.font.pointSize, static_cast<int>(style.font.weight), style.color.red, style.color.green, style.color.blue, style.color.alpha, static_cast<int>(style.alignment));
    if (m_styleKey != key) {
        m_styleKey = key;
        GUniquePtr<PangoAttrList> attributes { pango_attr_list_new() };
        pango_attr_list_insert(attributes.get(), pango_attr_family_new(style.font.family.c_str()));
        // An absolute size in Pango units: 13 points become 13 × PANGO_SCALE, one point per device
        // pixel.
        pango_attr_list_insert(attributes.get(), pango_attr_size_new_absolute(static_cast<int>(style.font.pointSize * PANGO_SCALE)));
        pango_attr_list_insert(attributes.get(), pango_attr_weight_new(static_cast<PangoWeight>(TextLayout::pangoWeight(style.font.weight))));
        pango_attr_list_insert(attributes.get(), pango_attr_foreground_new(channel(style.color.red), channel(style.color.green), channel(style.color.blue)));
        pango_attr_list_insert(attributes.get(), pango_attr_foreground_alpha_new(channel(style.color.alpha)));
        gtk_text_set_attributes(text, attributes.get());
        gtk_editable_set_alignment(GTK_EDITABLE(text), alignment(style.alignment));
    }
    const bool secure = field->isSecureTextEntry();
    // The text must be visible exactly when the field is not secure; equal values mean the widget
    // is out of step.
    if (gtk_text_get_visibility(text) == secure)
        gtk_text_set_visibility(text, !secure);
    gtk_text_set_input_purpose(text, secure ? GTK_INPUT_PURPOSE_PASSWORD : field->keyboardType == TextField::KeyboardType::URL ? GTK_INPUT_PURPOSE_URL : GTK_INPUT_PURPOSE_FREE_FORM);
    gtk_text_set_input_hints(text, inputHints(*field));
    gtk_widget_set_sensitive(m_text.get(), field->isEnabled());

    const bool focused = gtk_widget_has_focus(m_text.get());
    // Focus can only be grabbed on a mapped widget; until then the grab waits for a later update,
    // which the mirror calls on every pass.
    if (field->isFirstResponder() && !focused && gtk_widget_get_mapped(m_text.get())) {
        gtk_widget_grab_focus(m_text.get());
    } else if (!field->isFirstResponder() && focused) {
        // Hand the focus to the window's root, which takes keys without editing anything.
        if (auto* root = GTK_WIDGET(gtk_widget_get_root(m_text.get())))
            gtk_root_set_focus(GTK_ROOT(root), nullptr);
    }
    m_updating = false;
}

void TextFieldHost::textChanged(GtkEditable* editable, gpointer data)
{
    auto* host = static_cast<TextFieldHost*>(data);
    // Changes made by update() itself are not reported as edits.
    if (host->m_updating)
        return;
    if (auto field = host->m_field.lock())
        field->textDidChangeByEditing(gtk_editable_get_text(editable));
}

void TextFieldHost::activated(GtkText*, gpointer data)
{
    auto* host = static_cast<TextFieldHost*>(data);
    // Enter triggers the field's primary action. This handler does not check m_updating.
    if (auto field = host->m_field.lock())
        field->sendActionsForControlEvents(ControlEvents::PrimaryActionTriggered);
}

void TextFieldHost::focusEntered(GtkEventControllerFocus*, gpointer data)
{
    auto* host = static_cast<TextFieldHost*>(data);
    // Focus given by the user, such as a click, makes the field first responder, unless it already
    // is.
    if (host->m_updating)
        return;
    if (auto field = host->m_field.lock(); field && !field->isFirstResponder())
        field->becomeFirstResponder();
}

void TextFieldHost::focusLeft(GtkEventControllerFocus*, gpointer data)
{
    auto* host = static_cast<TextFieldHost*>(data);
    // Losing focus resigns the field; focus moved by update() is skipped, since the field already
    // asked for it.
    if (host->m_updating)
        return;
    if (auto field = host->m_field.lock(); field && field->isFirstResponder())
        field->resignFirstResponder();
}

}
