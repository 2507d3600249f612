#pragma once

#include "kit/foundation/URL.h"
#include "kit/ui/Backend.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class Image;

// What the general pasteboard held when it was read. The system's clipboard answers
// asynchronously, so the pasteboard is read with a completion rather than queried in place.
// A copied link counts as an address when it comes as a URI list, or as text that is one
// whole absolute address (a scheme and no blanks) once the white space around it is trimmed
// (terminals copy a line with its newline). An international address stands for its ASCII
// form ("https://bücher.example/€.jpg" -> "https://xn--bcher-kva.example/%E2%82%AC.jpg").
// A file copied in a file manager comes as its file:// address in the URI list; when nothing
// else is the picture, the first local file among them that is one becomes the picture, read
// through the PictureReader (its size cap and pixel budget).
class Pasteboard {
public:
    // Reads the general pasteboard; the completion runs on a later turn of the main queue
    // (a copied file is read on a background queue first).
    static void readGeneral(std::function<void(const Pasteboard&)> completion);

    explicit Pasteboard(PasteboardContents contents);

    bool hasURLs() const { return m_url.has_value(); }
    // The first address.
    const std::optional<URL>& url() const { return m_url; }
    bool hasImages() const { return m_contents.image != nullptr; }
    const std::shared_ptr<Image>& image() const { return m_contents.image; }
    bool hasStrings() const { return m_contents.string.has_value(); }
    const std::optional<std::string>& string() const { return m_contents.string; }

    // The first picture among the local files named in `urls` ("file:///..." or
    // "file://localhost/..."; other hosts and schemes are passed over), trying at most
    // maximumFilesTried of them. Reads files: not on the main thread.
    static std::shared_ptr<Image> pictureFromFileURLs(const std::vector<std::string>& urls);
    static constexpr size_t maximumFilesTried = 16;

private:
    PasteboardContents m_contents;
    std::optional<URL> m_url;
};

}
