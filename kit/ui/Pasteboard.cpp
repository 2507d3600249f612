/*
 * Reads the general pasteboard through the backend and wraps what comes back in a Pasteboard,
 * which picks out the first absolute address. readGeneral hands the backend's answer straight to
 * the completion, or, when a local file is named but no picture came, hops to the PictureReader
 * queue to read the files and back to the main queue. The helpers in the anonymous namespace trim
 * text and decide which strings are addresses and which name local files.
 */
#include "kit/ui/Pasteboard.h"

#include "kit/foundation/DispatchQueue.h"
#include "kit/graphics/Image.h"
#include "kit/ui/Application.h"
#include "kit/ui/PictureReader.h"

#include <string_view>

namespace kit {

namespace {

std::string_view trimmingWhiteSpace(std::string_view text)
{
    constexpr std::string_view whiteSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return {};
    // find_last_not_of cannot be npos here, because some character other than white space was
    // found; "  a.b\n" gives first 2 and last 4, so the length is 3 and the result is "a.b".
    return text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
}

std::optional<URL> absoluteURL(const std::string& text)
{
    auto url = URL::fromString(trimmingWhiteSpace(text), true);
    // Text that parses but has no scheme, such as a bare word, is not taken as an address.
    if (!url || !url->scheme())
        return std::nullopt;
    return url;
}

// The path of a file on this machine, from a "file:" address without a host or with
// "localhost" (a file on another machine is not read).
std::optional<std::string> localFilePath(const std::string& text)
{
    // Some programs write the name's non-ASCII letters unescaped.
    const auto url = URL::fromString(trimmingWhiteSpace(text), true);
    if (!url || !url->hasScheme("file"))
        return std::nullopt;
    // A missing host, an empty host and "localhost" all count as this machine.
    if (const auto& host = url->host(); host && !host->empty() && *host != "localhost")
        return std::nullopt;
    auto path = url->path();
    // Only an absolute path is returned, so nothing relative reaches the file reader.
    if (!path.starts_with('/'))
        return std::nullopt;
    return path;
}

bool namesLocalFile(const std::vector<std::string>& urls)
{
    for (const auto& text : urls) {
        if (localFilePath(text))
            return true;
    }
    return false;
}

}

void Pasteboard::readGeneral(std::function<void(const Pasteboard&)> completion)
{
    Application::shared().backend().readPasteboard([completion = std::move(completion)](PasteboardContents contents) mutable {
        // If a picture already came, or no entry names a local file, there is nothing to read from
        // disk and the completion runs from the backend's callback.
        if (contents.image || !namesLocalFile(contents.urls)) {
            completion(Pasteboard(std::move(contents)));
            return;
        }
        // Reading files may block, so it runs on the picture reader's serial queue; the completion
        // and contents are moved along each hop and end on the main queue.
        PictureReader::queue().async([completion = std::move(completion), contents = std::move(contents)]() mutable {
            contents.image = pictureFromFileURLs(contents.urls);
            DispatchQueue::main().async([completion = std::move(completion), contents = std::move(contents)]() mutable {
                completion(Pasteboard(std::move(contents)));
            });
        });
    });
}

Pasteboard::Pasteboard(PasteboardContents contents)
    : m_contents(std::move(contents))
{
    for (const auto& text : m_contents.urls) {
        // The first URI-list entry that parses as absolute wins; the plain string is consulted
        // only when no entry does.
        if ((m_url = absoluteURL(text)))
            return;
    }
    if (m_contents.string)
        m_url = absoluteURL(*m_contents.string);
}

std::shared_ptr<Image> Pasteboard::pictureFromFileURLs(const std::vector<std::string>& urls)
{
    size_t tried = 0;
    for (const auto& text : urls) {
        const auto path = localFilePath(text);
        if (!path)
            continue;
        if (auto image = PictureReader::imageAtPath(*path))
            return image;
        // Only local files that fail to decode are counted; non-file entries are skipped without
        // counting, so the sixteenth failed file ends the search.
        if (++tried == maximumFilesTried)
            break;
    }
    return nullptr;
}

}
