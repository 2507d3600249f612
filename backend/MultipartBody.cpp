#include "backend/MultipartBody.h"

#include <algorithm>

namespace vexo::backend {

namespace {

constexpr size_t maxHeaderSection = 8 * 1024;
constexpr size_t maxBoundary = 70;

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

struct Parameter {
    std::string name;
    std::string value;
};

// Splits `type; a=b; c="d;e"` into the type and its parameters. Fails on an unterminated
// quoted string or a parameter without "=".
std::optional<std::pair<std::string, std::vector<Parameter>>> parseHeaderValue(std::string_view text)
{
    const auto firstSemicolon = text.find(';');
    std::pair<std::string, std::vector<Parameter>> result;
    result.first = std::string(trim(text.substr(0, firstSemicolon)));
    if (firstSemicolon == std::string_view::npos)
        return result;
    size_t position = firstSemicolon + 1;
    while (position < text.size()) {
        while (position < text.size() && (text[position] == ' ' || text[position] == '\t'))
            ++position;
        if (position == text.size())
            break;
        const auto equals = text.find('=', position);
        if (equals == std::string_view::npos)
            return std::nullopt;
        Parameter parameter;
        parameter.name = std::string(trim(text.substr(position, equals - position)));
        std::transform(parameter.name.begin(), parameter.name.end(), parameter.name.begin(), lower);
        position = equals + 1;
        if (position < text.size() && text[position] == '"') {
            ++position;
            bool closed = false;
            while (position < text.size()) {
                const char c = text[position++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && position < text.size())
                    parameter.value.push_back(text[position++]);
                else
                    parameter.value.push_back(c);
            }
            if (!closed)
                return std::nullopt;
            while (position < text.size() && text[position] != ';')
                ++position;
        } else {
            const auto end = std::min(text.find(';', position), text.size());
            parameter.value = std::string(trim(text.substr(position, end - position)));
            position = end;
        }
        if (position < text.size() && text[position] == ';')
            ++position;
        result.second.push_back(std::move(parameter));
    }
    return result;
}

bool parsePartHeaders(std::string_view headers, MultipartPart& part)
{
    bool hasDisposition = false;
    while (!headers.empty()) {
        const auto lineEnd = headers.find("\r\n");
        const std::string_view line = headers.substr(0, lineEnd);
        headers = lineEnd == std::string_view::npos ? std::string_view {} : headers.substr(lineEnd + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return false;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Content-Disposition")) {
            if (hasDisposition)
                return false;
            const auto parsed = parseHeaderValue(value);
            if (!parsed || !equalsIgnoringCase(parsed->first, "form-data"))
                return false;
            bool hasName = false;
            for (const auto& parameter : parsed->second) {
                if (parameter.name == "name") {
                    part.name = parameter.value;
                    hasName = true;
                } else if (parameter.name == "filename") {
                    part.fileName = parameter.value;
                }
            }
            if (!hasName)
                return false;
            hasDisposition = true;
        } else if (equalsIgnoringCase(name, "Content-Type")) {
            part.contentType = std::string(value);
        }
    }
    return hasDisposition;
}

}

std::optional<std::string> MultipartBody::boundary(std::string_view contentType)
{
    const auto parsed = parseHeaderValue(contentType);
    if (!parsed || !equalsIgnoringCase(parsed->first, "multipart/form-data"))
        return std::nullopt;
    for (const auto& parameter : parsed->second) {
        if (parameter.name != "boundary")
            continue;
        const std::string& value = parameter.value;
        if (value.empty() || value.size() > maxBoundary || value.back() == ' ')
            return std::nullopt;
        for (const char c : value) {
            if (c < 0x20 || c > 0x7E)
                return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

std::optional<std::vector<MultipartPart>> MultipartBody::parse(std::string_view body, std::string_view boundary, size_t maxParts)
{
    if (boundary.empty() || boundary.size() > maxBoundary)
        return std::nullopt;
    const std::string delimiter = "--" + std::string(boundary);
    const std::string separator = "\r\n" + delimiter;

    // For "--boundary" at `at`: where its line ends, and whether it closes the body. Text that
    // merely starts like a delimiter ("--boundaryX") is not one.
    const auto delimiterLine = [&](size_t at) -> std::optional<std::pair<size_t, bool>> {
        size_t position = at + delimiter.size();
        if (body.substr(position, 2) == "--")
            return std::pair { position + 2, true };
        while (position < body.size() && (body[position] == ' ' || body[position] == '\t'))
            ++position;
        if (body.substr(position, 2) == "\r\n")
            return std::pair { position + 2, false };
        return std::nullopt;
    };
    // The next real delimiter at or after `from`, as the position of its "--".
    const auto nextDelimiter = [&](size_t from) -> std::optional<size_t> {
        for (size_t found = body.find(separator, from); found != std::string_view::npos; found = body.find(separator, found + 1)) {
            if (delimiterLine(found + 2))
                return found + 2;
        }
        return std::nullopt;
    };

    // The first delimiter opens the body, or ends a preamble.
    std::optional<size_t> at;
    if (body.starts_with(delimiter) && delimiterLine(0))
        at = 0;
    else
        at = nextDelimiter(0);
    if (!at)
        return std::nullopt;

    std::vector<MultipartPart> parts;
    for (;;) {
        const auto [lineEnd, closes] = *delimiterLine(*at);
        if (closes) {
            if (parts.empty())
                return std::nullopt; // a body has at least one part
            return parts; // anything after the close delimiter is an epilogue
        }

        MultipartPart part;
        size_t contentStart = 0;
        if (body.substr(lineEnd, 2) == "\r\n") {
            contentStart = lineEnd + 2; // a part with no headers has no name: refused below
        } else {
            const auto headersEnd = body.find("\r\n\r\n", lineEnd);
            if (headersEnd == std::string_view::npos || headersEnd - lineEnd > maxHeaderSection)
                return std::nullopt;
            if (!parsePartHeaders(body.substr(lineEnd, headersEnd - lineEnd), part))
                return std::nullopt;
            contentStart = headersEnd + 4;
        }
        if (part.name.empty() && !part.fileName)
            return std::nullopt;

        // The content ends at the CRLF before the next delimiter. That CRLF may be the one that
        // ended the headers, for a part with no content at all.
        at = nextDelimiter(contentStart - 2);
        if (!at)
            return std::nullopt;
        const size_t contentEnd = *at - 2;
        part.content = contentEnd > contentStart ? body.substr(contentStart, contentEnd - contentStart) : std::string_view {};
        parts.push_back(std::move(part));
        if (parts.size() > maxParts)
            return std::nullopt;
    }
}

}
