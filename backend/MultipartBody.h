#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::backend {

// One part of a multipart/form-data body, as far as it has been read.
struct MultipartPart {
    std::string name {};
    std::optional<std::string> fileName {};
    std::string contentType {};
    size_t size { 0 };
};

class MultipartBody {
public:
    // The boundary of a "multipart/form-data; boundary=..." Content-Type value, or nothing
    // when the value is another type or has no usable boundary.
    static std::optional<std::string> boundary(std::string_view contentType);
};

// A strict reader of multipart/form-data (RFC 7578) that takes the body piece by piece as it
// arrives, however it is cut, and hands each part's content on without holding it: only a
// part's header section (at most 8 KiB) and the start of a possible delimiter are kept. The
// body is refused when it has no opening or closing delimiter, a part without a form-data
// Content-Disposition name, a header section over 8 KiB, or more than `maxParts` parts.
// A preamble, transport padding after delimiters and an epilogue are allowed.
class MultipartReader {
public:
    // Receives the index of the part (in parts()) and the next piece of its content; returns
    // false to give up (the body then counts as refused).
    using ContentSink = std::function<bool(size_t part, std::string_view content)>;

    MultipartReader(std::string_view boundary, ContentSink sink, size_t maxParts = 16);

    // The next bytes of the body; false once the body is known to be malformed.
    bool feed(std::string_view bytes);
    // The body has ended: true when it was well-formed up to its close delimiter.
    bool finish();
    const std::vector<MultipartPart>& parts() const { return m_parts; }

private:
    enum class State { Preamble, Headers, Content, Epilogue, Failed };
    struct Delimiter {
        enum Kind { NeedMore, NotOne, Open, Close } kind;
        size_t end { 0 };
    };
    void process();
    Delimiter delimiterAt(size_t at) const;
    void emit(size_t count);

    std::string m_separator;
    ContentSink m_sink;
    size_t m_maxParts;
    State m_state { State::Preamble };
    std::string m_buffer;
    size_t m_skipLeading { 0 };
    std::vector<MultipartPart> m_parts;
};

}
