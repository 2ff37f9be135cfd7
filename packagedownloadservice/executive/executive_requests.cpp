// Requests of clients, of the service host's pause and continue controls and of jobs.
#include "common/mappackage/imapdirectory.h"
#include "common/mappackage/mapdirectoryexception.h"
#include "packagedownloadservice/executive/executive.h"

namespace DAZodOravazore {

void CExecutive::QueryPackage(const boost::uuids::uuid&) {}

void CExecutive::DownloadPackage(const boost::uuids::uuid&, const ServerAddress&,
                                 const ServerAddress&)
{
}

void CExecutive::RefreshPackageDirectory()
{
    OperationLock lock(m_OperationLock);
    std::lock_guard<std::mutex> refresh(m_RefreshLock);
    ReadMapPackagePath();
    try {
        m_MapDirectory->Refresh(boost::filesystem::path(m_MapPackagePath));
    } catch (const CMapDirectoryException& e) {
        Log(std::string("CMapDirectoryException! ") + e.what(), LogLevel::Error);
    }
}

void CExecutive::CancelDownload(const boost::uuids::uuid&) {}

void CExecutive::PauseAllDownloads() {}

void CExecutive::PauseDownload(const boost::uuids::uuid&) {}

void CExecutive::ResumeAllDownloads() {}

void CExecutive::ResumeDownload(const boost::uuids::uuid&) {}

void CExecutive::UploadPackage(const boost::uuids::uuid&, const boost::uuids::uuid&,
                               const std::wstring&, const ServerAddress&)
{
}

void CExecutive::CancelUpload(const boost::uuids::uuid&) {}

void CExecutive::PauseAllUploads() {}

void CExecutive::PauseUpload(const boost::uuids::uuid&) {}

void CExecutive::ResumeAllUploads() {}

void CExecutive::ResumeUpload(const boost::uuids::uuid&) {}

void CExecutive::GetStatistics(std::uint64_t& downloadedBytes, std::uint64_t& downloadedPackages,
                               std::uint64_t& uploadedBytes, std::uint64_t& uploadedPackages,
                               int& activeUploads, int& activeDownloads)
{
    OperationLock lock(m_OperationLock);
    downloadedBytes = m_DownloadedBytes;
    downloadedPackages = m_DownloadedPackages;
    uploadedBytes = m_UploadedBytes;
    uploadedPackages = m_UploadedPackages;
    activeUploads = 0;
    activeDownloads = 0;
    for (const auto& job : m_Jobs) {
        if (job->GetState() != JobState::Running) {
            continue;
        }
        if (job->GetJobType() == JobType::Download) {
            ++activeDownloads;
        } else if (job->GetJobType() == JobType::Upload) {
            ++activeUploads;
        }
    }
}

bool CExecutive::IsPackagePresent(const boost::uuids::uuid& uid)
{
    OperationLock lock(m_OperationLock);
    try {
        return m_MapDirectory->GetMap(uid) != nullptr;
    } catch (const CMapDirectoryException& e) {
        Log(std::string("CMapDirectoryException! ") + e.what(), LogLevel::Error);
        return false;
    }
}

} // namespace DAZodOravazore
