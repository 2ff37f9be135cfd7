#pragma once
// The project's client library (which the tray application uses) asking the real service for
// its version: whether each request got its answer.
#include <atomic>
#include <chrono>
#include <memory>

#include "client/packagedownloadclient.h"
#include "tests/support/child_process.h"

class LibraryClient
{
public:
    LibraryClient()
        : m_Client(std::make_unique<PackageDownload::CPackageDownloadClient>(
              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              [this](PackageDownload::ServerVersionInformation) { ++m_Versions; }))
    {
    }

    PackageDownload::CPackageDownloadClient& Client() { return *m_Client; }

    // Connects, once the service's queue is usable; false when that took longer than `wait`.
    bool Connect(std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        return WaitUntil(
            [&] {
                try {
                    m_Client->Connect();
                } catch (const std::exception&) {
                    // not usable yet
                }
                return m_Client->IsConnected();
            },
            wait);
    }

    // Asks for the version; true when the answer came within `wait` (a request that failed
    // or timed out is not answered).
    bool VersionAnswered(std::chrono::milliseconds wait = std::chrono::seconds(8))
    {
        const int before = m_Versions;
        try {
            m_Client->QueryServerVersion();
        } catch (const std::exception&) {
            return false;
        }
        return WaitUntil([&] { return m_Versions > before; }, wait);
    }

private:
    std::atomic<int> m_Versions{0};
    std::unique_ptr<PackageDownload::CPackageDownloadClient> m_Client;
};
