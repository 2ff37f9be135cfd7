#pragma once
// One progress report of a running transfer.
#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>

struct TransferNotification
{
    // The package UUID; an upload reports under its notification UUID.
    boost::uuids::uuid m_UID{};
    // A DownloadProgressState or UploadProgressState value.
    std::int32_t m_State = 0;
    // Percent done, 0 to 100.
    float m_Progress = 0.0f;
    // Passed through to the clients unchanged.
    std::uint64_t m_ProgressValue = 0;
    std::wstring m_Name;
    std::uint64_t m_Size = 0;
};
