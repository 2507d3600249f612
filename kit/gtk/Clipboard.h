#pragma once

#include "kit/ui/Backend.h"

#include <functional>

namespace kit::gtk {

// The pasteboard on the display's GdkClipboard: addresses as a URI list, text, and a picture.
// Reads are asynchronous: each offered part is read in turn and the completion gets all that
// could be read (nothing when the clipboard has no owner). Each part is read as the offered
// bytes under a size cap, a picture (PNG, JPEG or WebP) through the PictureReader, so what
// another program offers costs no more than the cap and the pixel budget. Writing offers a
// picture as a texture.
class Clipboard {
public:
    static void read(std::function<void(PasteboardContents)> completion);
    static void write(const PasteboardContents& contents);
};

}
