#pragma once
// Keeps the saved jobs file up to date while the service runs, so that a crash or a power cut
// loses no transfer: on every request it collects the entries of the unfinished transfers and
// replaces the file when they changed (the file is removed when there are none). The writing
// happens on a thread of its own, off the requests and the transfers.
//
// The file promises only archive bytes that were forced to disk. Forcing a growing archive
// every time its download moves on would cost a sync for every move, so an archive is synced
// only once it has grown by a step (a small one for its first point), about a second has passed
// or it is complete; until then the file keeps the download's earlier resume point, and is not
// rewritten.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include "common/logging/logger.h"
#include "packagedownloadservice/jobs/resumepointpace.h"

namespace DAZodOravazore {

enum class ArchiveSyncResult
{
    Synced,
    // No such file: its transfer has just ended, or is about to make it.
    Missing,
    // It cannot be opened or synced.
    Failed,
};
// Forces the written bytes of a download's archive to disk.
ArchiveSyncResult SyncArchiveFile(const std::wstring& archive);
using ArchiveSync = std::function<ArchiveSyncResult(const std::wstring& archive)>;

// When a download's archive is synced so that the file can name its newer resume point, and
// how.
struct ArchiveSyncPolicy
{
    std::uint64_t step = 4 * 1024 * 1024;
    // While less than this is promised, growing to it is a step.
    std::uint64_t firstStep = kFirstResumePointBytes;
    std::chrono::steady_clock::duration interval = kResumePointInterval;
    ArchiveSync sync = SyncArchiveFile;
};

class CSavedJobsCheckpoint
{
public:
    // The root tree of the file as it should be now; none when the entries cannot be
    // collected at the moment (asked again shortly).
    using Collect = std::function<std::optional<boost::property_tree::wptree>()>;
    using Report = std::function<void(const std::string& message, LogLevel level)>;

    // `written` is the content the file has now (empty: no file).
    CSavedJobsCheckpoint(boost::filesystem::path file, Collect collect, Report report,
                         std::string written, ArchiveSyncPolicy policy = {});
    // Stops the thread; writes nothing more.
    ~CSavedJobsCheckpoint();
    // The same, keeping what was synced for PrepareFinalSave.
    void Stop();
    // After Stop, for the file that the stop writes itself: syncs every archive the tree names;
    // one that cannot be synced keeps the resume point last synced (0 when none was).
    void PrepareFinalSave(boost::property_tree::wptree& root);
    CSavedJobsCheckpoint(const CSavedJobsCheckpoint&) = delete;
    CSavedJobsCheckpoint& operator=(const CSavedJobsCheckpoint&) = delete;

    // Any thread, with or without the executive's lock.
    void Request();
    // Returns once every request made before the call has been written (or its writing failed).
    // Tests use it.
    void Flush();
    // Waits, at most `limit`, until every request made before the call has been written; true
    // when the last write succeeded (the file on disk holds what was collected), false on a
    // failed write, a stop or the end of the wait.
    bool WaitWritten(std::chrono::steady_clock::duration limit);
    // The same, waiting at most `wait`; false when that was not enough.
    bool FlushFor(std::chrono::steady_clock::duration wait);

private:
    // What was last synced of one archive.
    struct Synced
    {
        std::uint64_t size = 0;
        std::chrono::steady_clock::time_point at;
    };
    using SyncedArchives = std::map<std::wstring, Synced>;

    void Run();
    // True when the file holds `root` afterwards.
    bool Write(boost::property_tree::wptree root);
    // Syncs the archives that are due (all of them when `all`) and holds back the resume points
    // of the others and of those whose sync failed; returns what is synced of each archive the
    // tree names.
    SyncedArchives SyncArchives(boost::property_tree::wptree& root, bool all);

    const boost::filesystem::path m_File;
    const Collect m_Collect;
    const Report m_Report;
    const ArchiveSyncPolicy m_Policy;
    std::string m_Written;
    // Checkpoint thread only.
    SyncedArchives m_Synced;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    unsigned long m_Requested = 0;
    unsigned long m_Done = 0;
    bool m_LastWriteOk = true;
    bool m_Stop = false;
    std::thread m_Thread;
};

} // namespace DAZodOravazore
