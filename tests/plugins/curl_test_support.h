#pragma once
// What the libcurl plug-in tests share: a transfer job that answers the plug-in's questions,
// packages laid out as a server holds them, and running one task as a job does.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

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
    // Rebuilt without a transfer state of its plug-in.
    bool rebuilt = false;
    std::uint64_t maxSpeed = 0;
    std::wstring deployFolder;
    // Called where the upload's saved entry is written ahead of the server's first change.
    std::function<void()> onSaveBeforeServerChange;
    // What that save answers.
    bool saveSucceeds = true;

    bool IsResumed() const override { return resumed; }
    bool IsRebuilt() const override { return rebuilt || resumed; }
    bool SaveBeforeServerChange() override
    {
        if (onSaveBeforeServerChange) {
            onSaveBeforeServerChange();
        }
        return saveSucceeds;
    }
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
// Starts the task with the job's pause request set; true once the task reported Paused.
bool StartPaused(TestTransferJob& job, DAZodOravazore::IPlugin& plugin,
                 const RecordingExecutive& recorder);
// True once the last progress report has `state`.
bool WaitForState(const RecordingExecutive& recorder, std::int32_t state);
// The states of the progress reports in order, repeats left out.
std::vector<std::int32_t> ReportedStates(const RecordingExecutive& recorder);

// A fixture whose servers start once for all its tests.
template <typename Servers> class PeerFixture : public ::testing::Test
{
public:
    static void SetUpTestSuite() { s_Servers = std::make_unique<Servers>(); }
    static void TearDownTestSuite() { s_Servers.reset(); }

protected:
    static inline std::unique_ptr<Servers> s_Servers;
    RecordingExecutive executive;
};
