/*
 * Parses multipart/form-data. boundary() takes the boundary from a Content-Type value, and
 * MultipartReader consumes the body in pieces of any size, handing each part's content to the sink
 * with the part's index as it arrives. The reader moves from Preamble to Headers at a delimiter,
 * from Headers to Content once a part's header section parses, back to Headers at the next
 * delimiter, and to Epilogue at the close delimiter; any error leaves it Failed for good. Content
 * is passed on as soon as it cannot be the start of a delimiter, so the buffer stays small.
 * finish() must be called at the end of the body to tell a complete body from a cut one.
 */
#include "backend/MultipartBody.h"

#include <algorithm>

namespace vexo::backend {

namespace {

// The largest header section a part may have, not counting the blank line that ends it.
constexpr size_t maxHeaderSection = 8 * 1024;
constexpr size_t maxBoundary = 70;
// Fewer spaces and tabs than this may follow a delimiter before its line break ("transport
// padding").
constexpr size_t maxPadding = 64;
// The most bytes added to the buffer before it is processed.
constexpr size_t sliceBytes = 16 * 1024;

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Compares ASCII letters without regard to case; all other bytes must match exactly.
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
    // The type is trimmed but keeps its case, and callers compare it with equalsIgnoringCase.
    // Example: `form-data; name="f"; filename="a;b.jpg"` gives form-data with name f and filename
    // a;b.jpg.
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
        // Parameter names are lower-cased so lookups can compare them with ==; values keep their
        // case.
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
                // Inside quotes a backslash takes the next byte literally, so \" adds a quote
                // rather than closing the string.
                if (c == '\\' && position < text.size())
                    parameter.value.push_back(text[position++]);
                else
                    parameter.value.push_back(c);
            }
            if (!closed)
                return std::nullopt;
            // Anything between the closing quote and the next semicolon is skipped: `a="x"y; b=c`
            // gives a=x.
            while (position < text.size() && text[position] != ';')
                ++position;
        } else {
            // An unquoted value runs to the next semicolon or the end and is trimmed.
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

// Reads CRLF-separated header lines, each of which needs a name before a colon. Exactly one
// Content-Disposition is allowed, and it must be form-data with a name parameter; a repeated
// parameter keeps its last value. Content-Type is stored as sent, and any other header is ignored.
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

// Uses only the first boundary parameter, which must be 1 to 70 printable ASCII characters not
// ending in a space; `multipart/form-data; boundary="a b"` gives a b.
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

// The separator includes the CRLF before "--", so a boundary string inside content that is not at
// a line start is never taken for a delimiter.
MultipartReader::MultipartReader(std::string_view boundary, ContentSink sink, size_t maxParts)
    : m_separator("\r\n--" + std::string(boundary))
    , m_sink(std::move(sink))
    , m_maxParts(maxParts)
{
    // A bad boundary fails the reader at once, and feed() then refuses all input.
    if (boundary.empty() || boundary.size() > maxBoundary)
        m_state = State::Failed;
    // The first delimiter may open the body: as if a line break came before it.
    m_buffer = "\r\n";
}

// Once the close delimiter is read, the rest of the input (the epilogue) is dropped unread. The
// result is false only after a failure.
bool MultipartReader::feed(std::string_view bytes)
{
    if (m_state == State::Failed)
        return false;
    // In slices, so that what is kept stays small: at most a slice, a header section and the
    // start of a delimiter line, whatever the size of the pieces that come in.
    while (!bytes.empty() && m_state != State::Failed && m_state != State::Epilogue) {
        const size_t slice = std::min(bytes.size(), sliceBytes);
        m_buffer.append(bytes.substr(0, slice));
        bytes.remove_prefix(slice);
        process();
    }
    return m_state != State::Failed;
}

// A body that ends before its close delimiter fails, and later calls keep the same answer.
bool MultipartReader::finish()
{
    if (m_state != State::Epilogue)
        m_state = State::Failed;
    return m_state == State::Epilogue;
}

MultipartReader::Delimiter MultipartReader::delimiterAt(size_t at) const
{
    // `at` is where the separator (CRLF "--" boundary) starts. A close delimiter is followed
    // by "--"; any other by optional padding and CRLF. Text that only starts like one
    // ("--boundaryX") is content.
    size_t position = at + m_separator.size();
    // Example with boundary b, whose 5-byte separator CRLF--b sits at 0: "\r\n--b--" is Close
    // ending at 7, "\r\n--b \r\n" is Open ending at 8, "\r\n--bX" is NotOne, and fewer than 7
    // bytes is NeedMore.
    if (m_buffer.size() < position + 2)
        return { Delimiter::NeedMore };
    if (m_buffer.compare(position, 2, "--") == 0)
        return { Delimiter::Close, position + 2 };
    size_t padding = 0;
    while (position < m_buffer.size() && padding < maxPadding && (m_buffer[position] == ' ' || m_buffer[position] == '\t')) {
        ++position;
        ++padding;
    }
    // 64 spaces or tabs in a row mean the text is content, not a delimiter with padding.
    if (padding == maxPadding)
        return { Delimiter::NotOne };
    if (m_buffer.size() < position + 2)
        return { Delimiter::NeedMore };
    if (m_buffer.compare(position, 2, "\r\n") == 0)
        return { Delimiter::Open, position + 2 };
    return { Delimiter::NotOne };
}

// Removes the first count bytes of the buffer. In Content they go to the current part's size and
// the sink, minus any leading bytes still to skip; in Preamble they are simply dropped. A sink
// that returns false fails the reader.
void MultipartReader::emit(size_t count)
{
    // The line break that ended a part's headers was kept in the buffer, as the first half of
    // a delimiter that may follow at once (an empty part); it is not content.
    const size_t skipped = std::min(count, m_skipLeading);
    m_skipLeading -= skipped;
    if (count > skipped && m_state == State::Content) {
        m_parts.back().size += count - skipped;
        if (m_sink && !m_sink(m_parts.size() - 1, std::string_view(m_buffer).substr(skipped, count - skipped)))
            m_state = State::Failed;
    }
    m_buffer.erase(0, count);
}

// Works on the buffer until it needs more bytes or reaches a final state; each pass of the outer
// loop handles one state.
void MultipartReader::process()
{
    for (;;) {
        switch (m_state) {
        case State::Failed:
        case State::Epilogue:
            m_buffer.clear();
            return;
        case State::Preamble:
        case State::Content: {
            size_t searchFrom = 0;
            for (;;) {
                const size_t found = m_buffer.find(m_separator, searchFrom);
                if (found == std::string::npos) {
                    // Keep what may be the start of a separator.
                    const size_t keep = std::min(m_buffer.size(), m_separator.size() - 1);
                    emit(m_buffer.size() - keep);
                    return;
                }
                const auto delimiter = delimiterAt(found);
                if (delimiter.kind == Delimiter::NotOne) {
                    // A match that is not a delimiter stays in the buffer as content, and the
                    // search resumes one byte further on.
                    searchFrom = found + 1;
                    continue;
                }
                // Content before the separator is passed on even when the delimiter is not
                // complete yet. The buffer then starts with the separator, so the next call finds
                // it at 0.
                emit(found);
                if (m_state == State::Failed)
                    return;
                if (delimiter.kind == Delimiter::NeedMore)
                    return;
                // The CRLF still to skip was the start of this separator (an empty part), so
                // nothing is left to skip. The erase removes the separator and its tail, which now
                // start at 0.
                m_skipLeading = 0;
                m_buffer.erase(0, delimiter.end - found);
                if (delimiter.kind == Delimiter::Close) {
                    // A body has at least one part.
                    m_state = m_parts.empty() ? State::Failed : State::Epilogue;
                } else {
                    m_state = State::Headers;
                }
                break;
            }
            break;
        }
        case State::Headers: {
            // A part with no headers has no name.
            if (m_buffer.size() >= 2 && m_buffer.compare(0, 2, "\r\n") == 0) {
                m_state = State::Failed;
                break;
            }
            const size_t end = m_buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                // The section may be maxHeaderSection bytes plus up to three bytes of its CRLF
                // CRLF terminator before the terminator's absence is certain.
                if (m_buffer.size() > maxHeaderSection + 3)
                    m_state = State::Failed;
                return;
            }
            MultipartPart part;
            // A part needs a non-empty name or a filename, and a part past maxParts fails the
            // body.
            if (end > maxHeaderSection || !parsePartHeaders(std::string_view(m_buffer).substr(0, end), part) || (part.name.empty() && !part.fileName)
                || m_parts.size() >= m_maxParts) {
                m_state = State::Failed;
                break;
            }
            m_parts.push_back(std::move(part));
            // Only the first CRLF of the blank line is consumed. The second stays as the start of
            // a possible separator for an empty part, and m_skipLeading keeps it out of the
            // content.
            m_buffer.erase(0, end + 2);
            m_skipLeading = 2;
            m_state = State::Content;
            break;
        }
        }
    }
}

}
