#pragma once

#include "kit/ui/Backend.h"

#include <functional>

namespace kit::gtk {

// The pasteboard on the display's GdkClipboard: addresses as a URI list, text, and a picture
// as a texture. Reads are asynchronous: each offered part is read in turn and the
// completion gets all that could be read (nothing when the clipboard has no owner).
class Clipboard {
public:
    static void read(std::function<void(PasteboardContents)> completion);
    static void write(const PasteboardContents& contents);
};

}
