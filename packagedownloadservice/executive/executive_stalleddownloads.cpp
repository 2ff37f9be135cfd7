// Partial archives of downloads whose server stopped sending: the next download of the
// package resumes one instead of fetching it all again.
#include <algorithm>

#include <boost/filesystem/operations.hpp>

#include "packagedownloadservice/executive/executive.h"

namespace DAZodOravazore {

namespace {

// Archives kept at most; the oldest goes first.
constexpr std::size_t kKeptArchives = 8;

} // namespace

// Stores the plug-in state under the job's UUID and replaces any earlier entry for that UUID. The
// oldest entry at the front is evicted once more than kKeptArchives are held. Archives of replaced
// or evicted entries are collected under m_StalledMutex but deleted only after it is released, so
// file removal never holds the lock.
void CExecutive::KeepStalledDownload(const boost::uuids::uuid& uid,
                                     const boost::property_tree::wptree& pluginState)
{
    std::vector<boost::property_tree::wptree> dropped;
    {
        std::lock_guard<std::mutex> lock(m_StalledMutex);
        const auto same = std::find_if(m_StalledDownloads.begin(), m_StalledDownloads.end(),
                                       [&uid](const auto& kept) { return kept.first == uid; });
        // If the replaced entry names the same localAddress as the new state, its archive is the
        // one being kept now. Deleting it would destroy the partial data that is about to be
        // resumed.
        if (same != m_StalledDownloads.end()) {
            // Unless it is the very archive kept now.
            if (same->second.get<std::wstring>(L"localAddress", L"") !=
                pluginState.get<std::wstring>(L"localAddress", L"")) {
                dropped.push_back(std::move(same->second));
            }
            m_StalledDownloads.erase(same);
        }
        // Entries are appended at the back, so the front is always the oldest. For example, a
        // ninth distinct UUID makes the size 9, which exceeds 8, so the front entry's archive is
        // dropped.
        m_StalledDownloads.emplace_back(uid, pluginState);
        if (m_StalledDownloads.size() > kKeptArchives) {
            dropped.push_back(std::move(m_StalledDownloads.front().second));
            m_StalledDownloads.erase(m_StalledDownloads.begin());
        }
    }
    Log("Keeping the partial archive for a later download of the package", LogLevel::Info);
    // This runs outside the lock, after the list is already consistent.
    for (const auto& state : dropped) {
        RemoveKeptArchive(state);
    }
}

// Only Download jobs are considered. The entry is taken out under the lock, so a kept archive is
// handed to at most one job. It is resumed only if its file still exists and ResumeDownloadJob
// accepts it; otherwise the archive is deleted.
void CExecutive::ResumeStalledDownload(IJob& job)
{
    if (job.GetJobType() != JobType::Download) {
        return;
    }
    boost::property_tree::wptree state;
    {
        std::lock_guard<std::mutex> lock(m_StalledMutex);
        const boost::uuids::uuid uid = job.GetUID();
        const auto kept = std::find_if(m_StalledDownloads.begin(), m_StalledDownloads.end(),
                                       [&uid](const auto& entry) { return entry.first == uid; });
        if (kept == m_StalledDownloads.end()) {
            return;
        }
        state = std::move(kept->second);
        m_StalledDownloads.erase(kept);
    }
    // The error_code overload keeps is_regular_file from throwing. A failed check counts as a
    // missing file, which leads to deletion.
    boost::system::error_code error;
    const auto archive = state.get_optional<std::wstring>(L"localAddress");
    if (archive && boost::filesystem::is_regular_file(boost::filesystem::path(*archive), error) &&
        ResumeDownloadJob(job, state)) {
        Log("Resuming the partial archive of an earlier download", LogLevel::Info);
        return;
    }
    RemoveKeptArchive(state);
}

} // namespace DAZodOravazore
