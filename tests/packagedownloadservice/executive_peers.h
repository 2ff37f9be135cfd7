#pragma once
// An executive with the real jobs and plug-ins, talking to real test peers on 127.0.0.1, whose
// messages to clients the test reads; a silent server is given up after a short stall limit.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "packagedownloadservice/jobs/jobfactory.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/curlpluginbase.h"
#include "tests/packagedownloadservice/executive_recording.h"
#include "tests/support/child_process.h"

// How long a silent server keeps a request waiting here.
constexpr auto kPeerStallLimit = std::chrono::seconds(3);

inline std::string StateText(DAZodOravazore::DownloadProgressState state)
{
    return std::to_string(static_cast<int>(state));
}
inline std::string StateText(DAZodOravazore::UploadProgressState state)
{
    return std::to_string(static_cast<int>(state));
}

class ExecutiveWithPeers : public testing::Test
{
protected:
    // `archiveSync` stands in for the executive's sync step when given.
    explicit ExecutiveWithPeers(DAZodOravazore::ArchiveSync archiveSync = {})
        : m_Exec(
              [](DAZodOravazore::IExecutive* executive) {
                  return std::make_unique<CJobFactory>(executive);
              },
              std::chrono::seconds(10), std::move(archiveSync))
    {
        DAZodOravazore::CCURLPluginBase::SetStallTimeout(kPeerStallLimit);
    }
    ~ExecutiveWithPeers() override
    {
        DAZodOravazore::CCURLPluginBase::SetStallTimeout(std::chrono::seconds(60));
    }

    // Starts the executive with these servers, in this order.
    void Start(const std::vector<std::wstring>& servers)
    {
        std::ofstream config(m_Exec.env.Path("config") + "/config.xml");
        config << "<configuration version=\"1\"><servers>";
        for (const std::wstring& server : servers) {
            config << "<server><url>" << WideToNarrow(server) << "</url></server>";
        }
        config << "</servers><directories><tempfolder>" << m_Exec.env.Path("temp")
               << "</tempfolder><persistedjobsfolder>" << m_Exec.env.Path("persisted")
               << "/</persistedjobsfolder></directories></configuration>";
        config.close();
        m_Exec.Start();
    }
    // Lays the package out as a server holds it: <uid>/metadata.mrf and <uid>/archive.zip.
    boost::filesystem::path Serve(const TestPackage& package)
    {
        namespace fs = boost::filesystem;
        const fs::path archive = m_Exec.MakeArchive(package);
        const std::string uid = boost::uuids::to_string(package.uid);
        const fs::path served = m_Docroot.path() / uid;
        fs::create_directories(served);
        fs::copy_file(fs::path(m_Exec.env.Path("source")) / uid / "metadata.mrf",
                      served / "metadata.mrf");
        fs::rename(archive, served / "archive.zip");
        return served;
    }
    // Waits up to `limit` for the `count`th sending of `message`.
    bool Sent(const std::string& message, std::size_t count, std::chrono::milliseconds limit)
    {
        return WaitUntil(
            [&] {
                const auto messages = m_Exec.server->Messages();
                return static_cast<std::size_t>(
                           std::count(messages.begin(), messages.end(), message)) >= count;
            },
            limit);
    }
    std::string LastMessage() const
    {
        const auto messages = m_Exec.server->Messages();
        return messages.empty() ? std::string() : messages.back();
    }
    bool HasJob(JobType type)
    {
        for (DAZodOravazore::IJob* job :
             DAZodOravazore::ExecutiveInspector::Jobs(*m_Exec.executive)) {
            if (job->GetJobType() == type) {
                return true;
            }
        }
        return false;
    }

    ScratchFolder m_Docroot;
    ExecutiveWithRecorder m_Exec;
};
