#pragma once
#include <cstdio>
#include <utility>

namespace ZipArchive {

// Owns one C stream and closes it when the guard goes out of scope. Close() closes it early
// and reports the result, so that a failed final flush of a written file is not lost.
class CloseFileGuard
{
public:
    explicit CloseFileGuard(std::FILE* file = nullptr) noexcept : m_File(file) {}
    ~CloseFileGuard()
    {
        if (m_File) {
            std::fclose(m_File);
        }
    }
    CloseFileGuard(const CloseFileGuard&) = delete;
    CloseFileGuard& operator=(const CloseFileGuard&) = delete;
    CloseFileGuard(CloseFileGuard&& other) noexcept : m_File(std::exchange(other.m_File, nullptr))
    {
    }
    CloseFileGuard& operator=(CloseFileGuard&& other) noexcept
    {
        if (this != &other) {
            Reset(std::exchange(other.m_File, nullptr));
        }
        return *this;
    }

    std::FILE* Get() const noexcept { return m_File; }
    explicit operator bool() const noexcept { return m_File != nullptr; }

    // Closes the current stream (if any) and takes `file`.
    void Reset(std::FILE* file = nullptr) noexcept
    {
        if (m_File) {
            std::fclose(m_File);
        }
        m_File = file;
    }

    // Closes the stream now: 0 on success, EOF when the close (or its flush) failed or
    // nothing was open.
    int Close() noexcept
    {
        if (!m_File) {
            return EOF;
        }
        return std::fclose(std::exchange(m_File, nullptr));
    }

    std::FILE* Release() noexcept { return std::exchange(m_File, nullptr); }

private:
    std::FILE* m_File;
};

} // namespace ZipArchive
