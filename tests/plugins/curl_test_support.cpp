/*
 * Helpers shared by the libcurl plug-in tests: repeatable test bytes, file reads and writes, a
 * package folder laid out as a server holds it, and running a task while polling the progress
 * reports a RecordingExecutive collects. StartPaused builds on WaitForState, and ReportedStates
 * condenses the same report list.
 */
#include "tests/plugins/curl_test_support.h"

#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/resource/resourceutils.h"
#include "common/system/conversions.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"

namespace fs = boost::filesystem;

std::string PatternBytes(std::size_t size)
{
    // Bytes come from a linear congruential generator seeded with 12345; uint32 arithmetic wraps
    // modulo 2^32 and each byte keeps bits 16 to 23 of the state, so a size always yields the same
    // bytes and a shorter call yields a prefix of a longer one.
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

std::string ReadFile(const std::wstring& path)
{
    return ReadFileText(path);
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    WriteFileText(path, bytes);
}

ServedPackage WritePackage(const fs::path& root, std::size_t archiveSize,
                           const boost::uuids::uuid& baseUid, bool withArchive)
{
    ServedPackage package;
    package.uid = boost::uuids::random_generator()();
    package.baseUid = baseUid;
    package.archive = PatternBytes(archiveSize);
    // The folder is named after the fresh random uid, so each call makes a new package folder
    // under root.
    const fs::path folder = root / boost::uuids::to_string(package.uid);
    fs::create_directories(folder);
    std::string xml =
        "<mappackage version=\"10\"><uid>" + boost::uuids::to_string(package.uid) + "</uid>";
    // A nil base uid leaves uid_base out of the metadata.
    if (!baseUid.is_nil()) {
        xml += "<uid_base>" + boost::uuids::to_string(baseUid) + "</uid_base>";
    }
    xml += "<name>Alps</name><author>Tester</author><description>Snowy</description>"
           "<terrainmap filesize=\"1000\">map.ter</terrainmap></mappackage>";
    ResourceUtils::CreateTextResourceFile(folder / "metadata.mrf", xml);
    // package.archive holds the bytes even when archive.zip is not written.
    if (withArchive) {
        WriteFile(folder / "archive.zip", package.archive);
    }
    return package;
}

void RunTask(TestTransferJob& job, DAZodOravazore::IPlugin& plugin)
{
    RunPluginTask(job, plugin);
}

bool StartPaused(TestTransferJob& job, DAZodOravazore::IPlugin& plugin,
                 const RecordingExecutive& recorder)
{
    job.SetPauseRequest(true);
    StartPluginTask(job, plugin);
    // State 4 is Paused; the wait gives up after 10 seconds.
    return WaitForState(recorder, 4);
}

bool WaitForState(const RecordingExecutive& recorder, std::int32_t state)
{
    return WaitUntil(
        [&] {
            const auto notifications = recorder.Notifications();
            // Only the newest report is checked on each poll, so a state already passed is not
            // seen.
            return !notifications.empty() && notifications.back().m_State == state;
        },
        std::chrono::seconds(10));
}

std::vector<std::int32_t> ReportedStates(const RecordingExecutive& recorder)
{
    std::vector<std::int32_t> states;
    for (const auto& notification : recorder.Notifications()) {
        // Only consecutive repeats are dropped: 3,3,4,3 becomes 3,4,3.
        if (states.empty() || states.back() != notification.m_State) {
            states.push_back(notification.m_State);
        }
    }
    return states;
}
