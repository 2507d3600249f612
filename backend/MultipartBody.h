#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::backend {

// One part of a multipart/form-data body. `content` points into the parsed body.
struct MultipartPart {
    std::string name {};
    std::optional<std::string> fileName {};
    std::string contentType {};
    std::string_view content {};
};

// A strict reader of multipart/form-data (RFC 7578) over a body held in memory.
class MultipartBody {
public:
    // The boundary of a "multipart/form-data; boundary=..." Content-Type value, or nothing
    // when the value is another type or has no usable boundary.
    static std::optional<std::string> boundary(std::string_view contentType);

    // The parts in order, or nothing when the body is not well-formed: no opening or closing
    // delimiter, a part without a form-data Content-Disposition name, a header section over
    // 8 KiB, or more than `maxParts` parts.
    static std::optional<std::vector<MultipartPart>> parse(std::string_view body, std::string_view boundary, size_t maxParts = 16);
};

}
