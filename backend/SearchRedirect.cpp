/*
 * Builds the redirect address for a search request: location() parses the form-encoded query,
 * keeps the first image_url and search_engine fields, looks the engine up by exact name among the
 * configured ones, checks that the image address is an absolute http or https address with a host,
 * then puts the percent-encoded image address in place of every "{u}" in that engine's template.
 */
#include "backend/SearchRedirect.h"

#include "kit/foundation/PercentEncoding.h"
#include "kit/foundation/URL.h"

namespace vexo::backend {

namespace {

const kit::CharacterSet& asciiLettersAndDigits()
{
    static const kit::CharacterSet set = kit::CharacterSet::ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    return set;
}

}

SearchRedirect::SearchRedirect(std::vector<SearchEngine> engines)
    : m_engines(std::move(engines))
{
}

Result<std::string> SearchRedirect::location(std::string_view rawQuery) const
{
    const auto fields = kit::parseFormURLEncoded(rawQuery);
    if (!fields)
        return Result<std::string>::failure("The query is malformed.");
    const std::string* imageURL = nullptr;
    const std::string* engineName = nullptr;
    // Only the first occurrence of each field counts; a repeated image_url or search_engine is
    // ignored, as are any other fields.
    for (const auto& [name, value] : *fields) {
        if (name == "image_url" && !imageURL)
            imageURL = &value;
        else if (name == "search_engine" && !engineName)
            engineName = &value;
    }
    if (!engineName)
        return Result<std::string>::failure("No search engine was given.");
    const SearchEngine* engine = nullptr;
    // There is no break, so if two configured engines share a name, the later one wins.
    for (const auto& candidate : m_engines) {
        if (candidate.name == *engineName)
            engine = &candidate;
    }
    if (!engine)
        return Result<std::string>::failure("That search engine is not known here.");
    // The engine is checked before the image address, so a query missing both reports the engine.
    if (!imageURL)
        return Result<std::string>::failure("No image address was given.");
    const auto url = kit::URL::fromString(*imageURL);
    if (!url || !url->isHTTPOrHTTPS() || !url->host() || url->host()->empty())
        return Result<std::string>::failure("The image address must be an absolute http or https address.");

    // Since '{' and '}' are encoded too, the inserted text can never contain "{u}" itself.
    const std::string encoded = kit::percentEncode(*imageURL, asciiLettersAndDigits());
    std::string location = engine->urlTemplate;
    // The next search starts after the text just inserted, so a template with "{u}" twice gets the
    // encoded address twice and the loop ends.
    for (size_t position = location.find("{u}"); position != std::string::npos; position = location.find("{u}", position + encoded.size()))
        location.replace(position, 3, encoded);
    return Result<std::string>::success(std::move(location));
}

}
