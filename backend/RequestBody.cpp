/*
 * Streams an upload's multipart body into a file: write() feeds the reader, the reader calls
 * take() with each part's content, and finish() turns the recorded state into one outcome.
 */
#include "backend/RequestBody.h"

#include <unistd.h>

#include <cerrno>

namespace vexo::backend {

// m_reader is declared last, so the descriptor and the limit are already set before its sink can
// run.
UploadBody::UploadBody(std::string_view boundary, int fd, size_t maxImageBytes)
    : m_fd(fd)
    , m_maxImageBytes(maxImageBytes)
    , m_reader(boundary, [this](size_t part, std::string_view content) { return take(part, content); })
{
}

UploadBody::~UploadBody()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int UploadBody::releaseFile()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UploadBody::write(std::string_view bytes)
{
    m_reader.feed(bytes);
}

bool UploadBody::take(size_t part, std::string_view content)
{
    // Only the first part can be the picture; anything in other parts is read past, as the
    // upload is refused anyway.
    if (part != 0 || m_reader.parts().front().name != "image" || m_tooLarge || m_writeError)
        return true;
    // A piece that would pass the limit is not written at all, and neither is any later piece, so
    // the file never holds more than the limit. The sink still returns true so the reader goes on
    // to the end.
    if (m_imageBytes + content.size() > m_maxImageBytes) {
        m_tooLarge = true;
        return true;
    }
    while (!content.empty()) {
        const ssize_t written = ::write(m_fd, content.data(), content.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write of zero bytes is taken as a full disk.
            m_writeError = written < 0 ? errno : ENOSPC;
            return true;
        }
        content.remove_prefix(static_cast<size_t>(written));
        m_imageBytes += static_cast<size_t>(written);
    }
    return true;
}

UploadBody::Outcome UploadBody::finish()
{
    // In this order, a failed write wins over a malformed body, and a malformed body wins over a
    // wrong part list or an oversized image.
    if (m_writeError)
        return Outcome::WriteFailed;
    if (!m_reader.finish())
        return Outcome::Malformed;
    const auto& parts = m_reader.parts();
    if (parts.size() != 1 || parts.front().name != "image")
        return Outcome::NotOneImagePart;
    if (m_tooLarge)
        return Outcome::TooLarge;
    return Outcome::Image;
}

}
