#pragma once

#include "kit/gtk/GObjectHandle.h"
#include "kit/gtk/NativeHost.h"

#include <memory>
#include <string>

namespace kit {
class TextField;
}

namespace kit::gtk {

// A kit text field edited in a native GtkText: typing reaches the field as editing
// (textDidChangeByEditing), text set in code reaches the entry, and keyboard focus follows
// the field's first-responder state both ways.
class TextFieldHost final : public NativeHost {
public:
    explicit TextFieldHost(const std::shared_ptr<TextField>& field);
    ~TextFieldHost() override;

    GtkWidget* widget() const override { return m_text.get(); }
    void update(View& view) override;
    graphene_rect_t frame(double width, double height) const override;

    static void registerFactory();

private:
    static void textChanged(GtkEditable* editable, gpointer host);
    static void activated(GtkText* text, gpointer host);
    static void focusEntered(GtkEventControllerFocus* controller, gpointer host);
    static void focusLeft(GtkEventControllerFocus* controller, gpointer host);

    std::weak_ptr<TextField> m_field;
    GObjectHandle<GtkWidget> m_text;
    std::string m_styleKey;
    bool m_updating { false };
};

}
