#pragma once
// What the libcurl plug-in tests share: a transfer job that answers the plug-in's questions,
// packages laid out as a server holds them, and running one task as a job does.
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include "plugins/iplugin.h"
#include "plugins/pluginjobfields.h"
#include "tests/plugins/plugin_test_jobs.h"

class CurlTestJob : public TestTransferJob,
                    public DAZodOravazore::IDownloadJobFields,
                    public DAZodOravazore::IUploadJobFields
{
public:
    using TestTransferJob::TestTransferJob;

    bool resumed = false;
    std::uint64_t maxSpeed = 0;
    std::wstring deployFolder;

    bool IsResumed() const override { return resumed; }
    std::uint64_t GetMaxDownloadSpeed() const override { return maxSpeed; }
    std::uint64_t GetMaxUploadSpeed() const override { return maxSpeed; }
    std::wstring GetLocalFile() const override
    {
        std::lock_guard<std::mutex> lock(m_FileMutex);
        return m_LocalFile;
    }
    void SetLocalFile(const std::wstring& file) override
    {
        std::lock_guard<std::mutex> lock(m_FileMutex);
        m_LocalFile = file;
    }
    std::wstring GetTemporaryPackageLocation() const override { return deployFolder; }
    // Sets the stop and interrupt requests as a save does.
    void RequestStop()
    {
        MarkRunning();
        RequestSave();
    }

private:
    mutable std::mutex m_FileMutex;
    std::wstring m_LocalFile;
};

struct ServedPackage
{
    boost::uuids::uuid uid{};
    boost::uuids::uuid baseUid{}; // nil: a base package
    std::string archive;          // the archive's bytes
};

// Writes <root>/<uid>/metadata.mrf (name "Alps", author "Tester", description "Snowy",
// one listed file of 1000 bytes) and, unless `withArchive` is false, archive.zip.
ServedPackage WritePackage(const boost::filesystem::path& root, std::size_t archiveSize,
                           const boost::uuids::uuid& baseUid = {}, bool withArchive = true);
// `size` bytes that differ from position to position.
std::string PatternBytes(std::size_t size);
std::string ReadFile(const std::wstring& path);
void WriteFile(const boost::filesystem::path& path, const std::string& bytes);

// Starts the task that fits the job's type and waits for its end as the job thread does.
void RunTask(TestTransferJob& job, DAZodOravazore::IPlugin& plugin);
