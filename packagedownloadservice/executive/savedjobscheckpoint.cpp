#include "packagedownloadservice/executive/savedjobscheckpoint.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <utility>

#include <boost/archive/archive_exception.hpp>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>

#include "packagedownloadservice/executive/savedjobsfile.h"

namespace DAZodOravazore {

namespace {

// How long to wait before collecting again when the entries could not be collected.
constexpr auto kRetryWait = std::chrono::milliseconds(200);

const wchar_t* const kArchiveKey = L"plugin.localAddress";
const wchar_t* const kResumePointKey = L"plugin.totalDownloadedSize";
const wchar_t* const kTotalSizeKey = L"plugin.totalSize";

} // namespace

ArchiveSyncResult SyncArchiveFile(const std::wstring& archive)
{
    const int fd = ::open(boost::filesystem::path(archive).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? ArchiveSyncResult::Missing : ArchiveSyncResult::Failed;
    }
    const bool synced = ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && synced ? ArchiveSyncResult::Synced : ArchiveSyncResult::Failed;
}

CSavedJobsCheckpoint::CSavedJobsCheckpoint(boost::filesystem::path file, Collect collect,
                                           Report report, std::string written,
                                           ArchiveSyncPolicy policy)
    : m_File(std::move(file)), m_Collect(std::move(collect)), m_Report(std::move(report)),
      m_Policy(policy), m_Written(std::move(written)), m_Thread([this] { Run(); })
{
}

CSavedJobsCheckpoint::~CSavedJobsCheckpoint()
{
    Stop();
}

void CSavedJobsCheckpoint::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stop = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void CSavedJobsCheckpoint::PrepareFinalSave(boost::property_tree::wptree& root)
{
    SyncArchives(root, true);
}

void CSavedJobsCheckpoint::Request()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Requested;
    }
    m_Changed.notify_all();
}

void CSavedJobsCheckpoint::Flush()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    const unsigned long target = m_Requested;
    m_Changed.wait(lock, [this, target] { return m_Stop || m_Done >= target; });
}

bool CSavedJobsCheckpoint::WaitWritten(std::chrono::steady_clock::duration limit)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    const unsigned long target = m_Requested;
    const bool done =
        m_Changed.wait_for(lock, limit, [this, target] { return m_Stop || m_Done >= target; });
    return done && !m_Stop && m_LastWriteOk;
}

bool CSavedJobsCheckpoint::FlushFor(std::chrono::steady_clock::duration wait)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    const unsigned long target = m_Requested;
    return m_Changed.wait_for(lock, wait, [this, target] { return m_Stop || m_Done >= target; });
}

void CSavedJobsCheckpoint::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Changed.wait(lock, [this] { return m_Stop || m_Done < m_Requested; });
        if (m_Stop) {
            return;
        }
        const unsigned long target = m_Requested;
        lock.unlock();
        std::optional<boost::property_tree::wptree> root;
        bool written = false;
        try {
            root = m_Collect();
        } catch (const std::exception& e) {
            m_Report(std::string("Exception collecting saved jobs: ") + e.what(), LogLevel::Error);
            root = boost::property_tree::wptree();
        }
        if (root) {
            written = Write(std::move(*root));
        }
        lock.lock();
        if (!root) {
            m_Changed.wait_for(lock, kRetryWait, [this] { return m_Stop; });
            continue;
        }
        m_Done = target;
        m_LastWriteOk = written;
        m_Changed.notify_all();
    }
}

// An archive seen for the first time, or restarted from an earlier point, is synced at once;
// it promises little. So is one that has become complete: a restart then installs it without
// fetching it again. One that grew is synced when it grew by a step (to the first step while
// less is promised) or its last sync is about an interval ago; otherwise, and when its sync
// fails, its entry names the point last synced. The moves that ask for a checkpoint come about
// once an interval, each a little after the sync it follows: an eighth of slack keeps them
// from missing every other one.
CSavedJobsCheckpoint::SyncedArchives
CSavedJobsCheckpoint::SyncArchives(boost::property_tree::wptree& root, bool all)
{
    const auto now = std::chrono::steady_clock::now();
    SyncedArchives synced;
    for (auto& job : root) {
        const auto archive = job.second.get_optional<std::wstring>(kArchiveKey);
        if (!archive) {
            continue;
        }
        const std::uint64_t size = job.second.get<std::uint64_t>(kResumePointKey, 0);
        const std::uint64_t total = job.second.get<std::uint64_t>(kTotalSizeKey, 0);
        const auto last = m_Synced.find(*archive);
        const bool grew = last != m_Synced.end() && size > last->second.size;
        const bool firstStep =
            grew && last->second.size < m_Policy.firstStep && size >= m_Policy.firstStep;
        const bool due =
            all || last == m_Synced.end() || size < last->second.size ||
            (grew && ((total != 0 && size >= total) || firstStep ||
                      size - last->second.size >= m_Policy.step ||
                      now - last->second.at >= m_Policy.interval - m_Policy.interval / 8));
        if (due) {
            const ArchiveSyncResult result = m_Policy.sync(*archive);
            if (result == ArchiveSyncResult::Synced) {
                synced[*archive] = {size, now};
                continue;
            }
            if (result == ArchiveSyncResult::Failed) {
                m_Report("Failed to sync downloaded archive '" +
                             boost::filesystem::path(*archive).string() + "'",
                         LogLevel::Error);
            }
        }
        // An archive never synced promises nothing: it is fetched again from its start.
        const Synced kept = last != m_Synced.end() && last->second.size <= size
                                ? last->second
                                : Synced{0, std::chrono::steady_clock::time_point{}};
        synced[*archive] = kept;
        if (size != kept.size) {
            job.second.put(kResumePointKey, kept.size);
        }
    }
    return synced;
}

// A failure is logged and leaves the transfers running; the next change tries again.
bool CSavedJobsCheckpoint::Write(boost::property_tree::wptree root)
{
    try {
        m_Synced = SyncArchives(root, false);
        std::string bytes = root.empty() ? std::string() : SavedJobsBytes(root);
        if (bytes == m_Written) {
            return true;
        }
        if (bytes.empty()) {
            boost::system::error_code error;
            boost::filesystem::remove(m_File, error);
            if (error) {
                m_Report("Failed to remove saved jobs file: " + error.message(), LogLevel::Error);
                return false;
            }
        } else {
            WriteSavedJobsBytes(m_File, bytes);
        }
        // Moved, so that the text of many jobs is not kept once few or none are left.
        m_Written = std::move(bytes);
        return true;
    } catch (const boost::archive::archive_exception& e) {
        m_Report(std::string("Exception trying to write job archive file ('") + e.what() + "', " +
                     std::to_string(static_cast<int>(e.code)) + ")",
                 LogLevel::Error);
    } catch (const std::exception& e) {
        m_Report(std::string("Exception trying to write job archive file ('") + e.what() + "')",
                 LogLevel::Error);
    }
    return false;
}

} // namespace DAZodOravazore
