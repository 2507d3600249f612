#pragma once

#include "kit/ui/Backend.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace kit::gtk {

// The photo and document pickers: a native file chooser filtered to pictures. The photo
// picker opens in the Pictures folder. The completion gets the chosen file's path, or
// nothing when the person cancelled, on a later turn of the main queue.
class ImageFilePicker {
public:
    static void pick(GtkWindow* parent, ImagePickerSource source, std::function<void(std::optional<std::string>)> completion);
    // The chooser now open, if any.
    static GtkNativeDialog* current();
    // Closes the open chooser as if the person cancelled it.
    static void cancelCurrent();
};

}
