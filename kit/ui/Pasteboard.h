#pragma once

#include "kit/foundation/URL.h"
#include "kit/ui/Backend.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class Image;

// What the general pasteboard held when it was read. The system's clipboard answers
// asynchronously, so the pasteboard is read with a completion rather than queried in place.
// A copied link counts as an address when it comes as a URI list, or as text that is one
// whole absolute address (a scheme and no blanks).
class Pasteboard {
public:
    // Reads the general pasteboard; the completion runs on a later turn of the main queue.
    static void readGeneral(std::function<void(const Pasteboard&)> completion);

    explicit Pasteboard(PasteboardContents contents);

    bool hasURLs() const { return m_url.has_value(); }
    // The first address.
    const std::optional<URL>& url() const { return m_url; }
    bool hasImages() const { return m_contents.image != nullptr; }
    const std::shared_ptr<Image>& image() const { return m_contents.image; }
    bool hasStrings() const { return m_contents.string.has_value(); }
    const std::optional<std::string>& string() const { return m_contents.string; }

private:
    PasteboardContents m_contents;
    std::optional<URL> m_url;
};

}
