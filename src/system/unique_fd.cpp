#include "system/unique_fd.h"

#include <unistd.h>

namespace orvek::system {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    // Linux releases the descriptor even when close reports an error, and a
    // retry could close a descriptor another thread has just been given.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

}  // namespace orvek::system
