/*
 * Owns one file descriptor and its size, and closes the descriptor when destroyed unless it was
 * moved away or released.
 */
#include "backend/OpenFile.h"

#include <unistd.h>

#include <utility>

namespace vexo::backend {

OpenFile::~OpenFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

OpenFile::OpenFile(OpenFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_size(std::exchange(other.m_size, 0))
{
}

int OpenFile::release() &&
{
    m_size = 0;
    return std::exchange(m_fd, -1);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept
{
    // Swapping hands this object's old descriptor to `other`, which then closes it when destroyed.
    std::swap(m_fd, other.m_fd);
    std::swap(m_size, other.m_size);
    return *this;
}

}
