#include "kit/ui/Pasteboard.h"

#include "kit/ui/Application.h"

namespace kit {

namespace {

std::optional<URL> absoluteURL(const std::string& text)
{
    auto url = URL::fromString(text);
    if (!url || !url->scheme())
        return std::nullopt;
    return url;
}

}

void Pasteboard::readGeneral(std::function<void(const Pasteboard&)> completion)
{
    Application::shared().backend().readPasteboard([completion = std::move(completion)](PasteboardContents contents) {
        completion(Pasteboard(std::move(contents)));
    });
}

Pasteboard::Pasteboard(PasteboardContents contents)
    : m_contents(std::move(contents))
{
    for (const auto& text : m_contents.urls) {
        if ((m_url = absoluteURL(text)))
            return;
    }
    if (m_contents.string)
        m_url = absoluteURL(*m_contents.string);
}

}
