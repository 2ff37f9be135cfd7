#pragma once
// Serves server addresses that begin with two backslashes: a folder on a Windows share with
// one folder per package, named by the package's UUID, holding "metadata.mrf" and
// "archive.zip". A query checks both files and reads the metadata, a download copies the
// archive into the job's temporary folder (with progress, cancel, pause, stop and restart), an
// upload copies a deployed package into a staging folder on the share and renames it to the
// package's folder when both files are complete. Addresses keep their
// Windows form; platform/share_path maps them at each file-system call.
#include <string>
#include <thread>

#include <boost/filesystem/path.hpp>

#include "common/logging/logger.h"
#include "platform/copy_with_progress.h"
#include "plugins/iplugin.h"
#include "plugins/transferprogress.h"

namespace DAZodOravazore {

class CShareStagingFolder;
class CTransferJob;
class IDownloadJobFields;
class IUploadJobFields;

class CWindowsSharePlugin : public IPlugin
{
public:
    // Throws "No address set for CWindowsSharePlugin" or "Invalid address for
    // CWindowsSharePlugin".
    CWindowsSharePlugin(CJob* job, const ServerAddress& server);
    // Resumes a download from "remoteAddress" (the metadata path) and "localAddress" (the
    // partly copied archive, which must exist and is handed to the job); an upload starts
    // again.
    CWindowsSharePlugin(CJob* job, const boost::property_tree::wptree& state);
    ~CWindowsSharePlugin() override;

    void StartQuery() override;
    void StartDownload() override;
    void StartUpload() override;
    PackageInfo GetPackageInfo() override { return m_PackageInfo; }
    // Adds "remoteAddress" and "localAddress".
    boost::property_tree::wptree SaveState() override;

    const std::wstring& GetAddress() const { return m_Address; }
    const std::wstring& GetMetadataPath() const { return m_MetadataPath; }
    const std::wstring& GetArchivePath() const { return m_ArchivePath; }

    // Copies with the progress record as the routine's context and its interrupt flag as the
    // cancel flag, restartable. True when complete, false when cancelled or stopped; other
    // failures throw "CopyFileEx failed with error " and the number.
    static bool CopyFileWithProgress(const char* source, const char* target,
                                     CTransferProgress& progress);
    // Cancel on the interrupt flag, stop on the job's stop request; waits while the job asks
    // for a pause; otherwise counts the new bytes.
    static hv::platform::CopyProgressAnswer CopyProgressRoutine(std::uint64_t totalFileSize,
                                                                std::uint64_t totalTransferred,
                                                                CTransferProgress& progress);

private:
    static bool CopyFile(const char* source, const char* target, CTransferProgress& progress,
                         const hv::platform::CopyProgressRoutine& routine);
    static hv::platform::CopyProgressAnswer UploadProgressRoutine(CTransferProgress& progress);
    void ThreadMain();
    void RunQuery();
    void RunDownload();
    void RunUpload();
    struct Metadata;
    // Copies the share's metadata file into the job's temporary folder, reads and deletes the
    // copy. False after logging and setting the failure (TransferFailed, MetadataError).
    bool FetchMetadata(const char* copyFailureText, Metadata& metadata);
    void ReportDownload(CTransferJob& job, std::int32_t state);
    bool PrepareUpload(IUploadJobFields& fields, CShareStagingFolder& staging, std::wstring& target,
                       boost::filesystem::path& deployed);
    void CopyPackage(CTransferJob& job, const boost::filesystem::path& deployed,
                     CShareStagingFolder& staging, const std::wstring& target);
    void EndInterruptedUpload(CTransferJob& job, const char* failure);
    void RemoveStaging(CShareStagingFolder& staging);
    void Fail(PluginFailureReason reason);

    LoggerHandle m_Logger;
    std::wstring m_Address;
    std::wstring m_MetadataPath;
    std::wstring m_ArchivePath;
    std::thread m_Thread;
};

} // namespace DAZodOravazore
