#pragma once
// Owner of a POSIX file descriptor.
#include <utility>

#include <unistd.h>

namespace hv::platform {

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_Fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_Fd(std::exchange(other.m_Fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset(std::exchange(other.m_Fd, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_Fd; }
    explicit operator bool() const { return m_Fd >= 0; }
    // Gives up ownership: the caller (or whoever it hands the descriptor to) closes it.
    int Release() { return std::exchange(m_Fd, -1); }
    void Reset(int fd = -1)
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
        m_Fd = fd;
    }

private:
    int m_Fd = -1;
};

} // namespace hv::platform
