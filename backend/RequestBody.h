#pragma once

#include "backend/MultipartBody.h"

#include <cstddef>
#include <string_view>

namespace vexo::backend {

// The body of an upload as it arrives: its multipart framing is read piece by piece, and the
// content of a first part named "image" goes straight to a file; nothing else is kept. So a
// connection holds a few kilobytes whatever the client announces or sends.
class UploadBody {
public:
    // `fd` is an open, empty file, owned from here on.
    UploadBody(std::string_view boundary, int fd, size_t maxImageBytes);
    ~UploadBody();
    UploadBody(const UploadBody&) = delete;
    UploadBody& operator=(const UploadBody&) = delete;

    void write(std::string_view bytes);

    enum class Outcome {
        Image, // one part, named "image", of at most the largest size: in the file
        Malformed,
        NotOneImagePart,
        TooLarge,
        WriteFailed, // the file could not be written (a full disk)
    };
    // The body has ended.
    Outcome finish();

    int fd() const { return m_fd; }
    size_t imageBytes() const { return m_imageBytes; }
    // Gives up ownership of the file.
    int releaseFile();

private:
    bool take(size_t part, std::string_view content);

    int m_fd { -1 };
    size_t m_maxImageBytes { 0 };
    size_t m_imageBytes { 0 };
    bool m_tooLarge { false };
    int m_writeError { 0 };
    MultipartReader m_reader;
};

}
