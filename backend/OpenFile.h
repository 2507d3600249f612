#pragma once

#include <cstddef>

namespace vexo::backend {

// An open, read-only file descriptor and the file's size; closes it when destroyed.
class OpenFile {
public:
    OpenFile(int fd, size_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const { return m_fd; }
    size_t size() const { return m_size; }
    // Gives up ownership of the descriptor.
    int release() &&;

private:
    int m_fd { -1 };
    size_t m_size { 0 };
};

}
