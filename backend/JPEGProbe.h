#pragma once

#include <string_view>

namespace vexo::backend {

// Tells whether bytes are a JPEG: the SOI marker, then a header that libjpeg-turbo decodes
// to a picture with a size.
class JPEGProbe {
public:
    static bool isJPEG(std::string_view bytes);
};

}
