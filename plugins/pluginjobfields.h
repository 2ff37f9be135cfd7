#pragma once
// What a plug-in reads and writes of a download or upload job besides the transfer requests of
// CTransferJob. The download and upload jobs implement these; a plug-in reaches them through
// its job pointer.
#include <cstdint>
#include <string>

namespace DAZodOravazore {

class IDownloadJobFields
{
public:
    // The job was rebuilt from a saved entry.
    virtual bool IsResumed() const = 0;
    virtual std::wstring GetLocalFile() const = 0;
    // Plug-in thread, or the restoring plug-in's constructor on the job thread.
    virtual void SetLocalFile(const std::wstring& file) = 0;
    // Receive limit in bytes per second, 0 unlimited.
    virtual std::uint64_t GetMaxDownloadSpeed() const { return 0; }

protected:
    ~IDownloadJobFields() = default;
};

class IUploadJobFields
{
public:
    // The plug-in goes on with the transfer state that the job's saved entry names.
    virtual bool IsResumed() const = 0;
    // The job was rebuilt from a saved entry: its earlier run may have completed the transfer
    // just before the service ended.
    virtual bool IsRebuilt() const { return IsResumed(); }
    // The deploy folder that holds the package's archive and metadata file.
    virtual std::wstring GetTemporaryPackageLocation() const = 0;
    // Send limit in bytes per second, 0 unlimited.
    virtual std::uint64_t GetMaxUploadSpeed() const { return 0; }
    // Plug-in thread, before the first command that can make anything on the server: returns
    // once the job's saved entry, naming the plug-in's state, is on disk, so that a restart
    // after a crash knows what the upload may have left there. False when it could not be
    // written.
    virtual bool SaveBeforeServerChange() { return true; }

protected:
    ~IUploadJobFields() = default;
};

} // namespace DAZodOravazore
