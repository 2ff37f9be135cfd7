/*
 * Removes a named entry with everything below it through folder descriptors, and can run such
 * removals on a worker thread. RemoveAt unlinks a file or link directly. For a folder it opens the
 * folder without following links, EmptyFolder lists it in blocks and calls RemoveAt on each name
 * one level deeper, and then the emptied folder is unlinked. CAsideRemoval queues jobs under one
 * mutex. Its thread runs each job with the mutex released, using a stop check built from the
 * shared deadline and the stop flag.
 */
#include "platform/entry_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hv::platform {
namespace {

// Deeper trees are left alone and reported: each level holds a descriptor.
constexpr int kMaxDepth = 32;
// Names read from a folder before they are removed, so that memory stays small.
constexpr std::size_t kNamesPerBlock = 1024;
// A folder whose reading keeps finding entries (another user adds them as fast as they go) is
// read at most this often; what is left then makes its own removal fail.
constexpr int kPasses = 8;

bool Failed(const std::string& path, int error, std::string& reason)
{
    // Only the first failure reaches the caller: every caller returns false at once on it, so
    // `reason` is never overwritten.
    reason = "'" + path + "' cannot be removed: " + std::strerror(error);
    return false;
}

bool Stopped(const std::string& path, std::string& reason)
{
    reason = "'" + path + "' was not removed in the time given to removals";
    return false;
}

bool RemoveAt(int folder, const std::string& name, const std::string& path, int depth,
              std::string& reason, const StopRemoval& stop);

// Removes each name of the block, then forgets them.
bool RemoveBlock(int folder, std::vector<std::string>& names, const std::string& path, int depth,
                 std::string& reason, const StopRemoval& stop)
{
    for (const std::string& entry : names) {
        // Each name lies one level below `folder`, so its path gains one component and its depth
        // one.
        if (!RemoveAt(folder, entry, path + "/" + entry, depth + 1, reason, stop)) {
            return false;
        }
    }
    names.clear();
    return true;
}

// Removes everything in the open folder, reading it a block of names at a time.
bool EmptyFolder(int folder, const std::string& path, int depth, std::string& reason,
                 const StopRemoval& stop)
{
    std::vector<std::string> names;
    names.reserve(kNamesPerBlock);
    for (int pass = 0; pass < kPasses; ++pass) {
        // A duplicate is listed so that closedir leaves the caller's descriptor open for the
        // removals and for later passes.
        const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            return Failed(path, errno, reason);
        }
        DIR* listing = ::fdopendir(copy);
        if (listing == nullptr) {
            const int error = errno;
            ::close(copy);
            return Failed(path, error, reason);
        }
        // The copy shares the position of earlier passes' listings.
        ::rewinddir(listing);
        bool found = false;
        bool removed = true;
        errno = 0;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            found = true;
            names.push_back(name);
            // Removing a full block while the listing stays open keeps at most 1024 names in
            // memory; the next pass rereads from the start whatever this one missed.
            if (names.size() == kNamesPerBlock &&
                !(removed = RemoveBlock(folder, names, path, depth, reason, stop))) {
                break;
            }
            errno = 0;
        }
        // errno is saved before closedir can change it; zero means the listing reached its end
        // rather than failing.
        const int error = errno;
        ::closedir(listing);
        // Names gathered before a reading error are still removed before the error is reported.
        if (!removed || !RemoveBlock(folder, names, path, depth, reason, stop)) {
            return false;
        }
        if (error != 0) {
            return Failed(path, error, reason);
        }
        // A pass that finds nothing ends the loop. For example, 2500 names are removed in blocks
        // of 1024, 1024 and 452 on the first pass, and the second pass finds the folder empty.
        if (!found) {
            return true;
        }
    }
    return true; // what is left fails the folder's own removal
}

bool RemoveAt(int folder, const std::string& name, const std::string& path, int depth,
              std::string& reason, const StopRemoval& stop)
{
    // The check comes before every unlink at any depth, so a stop request or a passed deadline
    // ends the removal at the next entry.
    if (stop && stop()) {
        return Stopped(path, reason);
    }
    // A plain unlink removes a file or link itself, never its target; ENOENT means the name is
    // already gone, which counts as success.
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != EISDIR) {
        return Failed(path, errno, reason);
    }
    // Folders at depth 32 or more are not entered, which bounds the descriptors held to one per
    // level.
    if (depth >= kMaxDepth) {
        return Failed(path, ELOOP, reason);
    }
    {
        // O_DIRECTORY with O_NOFOLLOW refuses a link or non-folder put there since the unlink
        // failed.
        const UniqueFd inner(
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) {
            return Failed(path, errno, reason);
        }
        if (!EmptyFolder(inner.get(), path, depth, reason, stop)) {
            return false;
        }
    }
    // The folder's descriptor is already closed here. A folder that keeps being refilled past the
    // last pass fails at this point with the unlink's error.
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        return true;
    }
    return Failed(path, errno, reason);
}

} // namespace

bool RemoveEntryAt(int folder, const std::string& name, std::string& reason,
                   const StopRemoval& stop)
{
    return RemoveAt(folder, name, name, 0, reason, stop);
}

CAsideRemoval::CAsideRemoval(std::chrono::steady_clock::duration budget) : m_Budget(budget) {}

CAsideRemoval::~CAsideRemoval()
{
    Stop();
}

void CAsideRemoval::Add(int folder, const std::string& name, Done done)
{
    // The duplicate is made before the lock is taken; if it fails, `done` is called at once on the
    // caller's thread.
    UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy) {
        done("left as '" + name + "': the folder cannot be kept open: " + std::strerror(errno));
        return;
    }
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // The flag and deadline are reset only when a new thread starts, so jobs added while a thread
    // runs share its deadline; after the deadline, each such job is reported without any removal.
    if (!m_Thread.joinable()) {
        m_Stopping = false;
        m_Deadline = std::chrono::steady_clock::now() + m_Budget;
        m_Thread = std::thread(&CAsideRemoval::Run, this);
    }
    m_Jobs.push_back(Job{std::move(copy), name, std::move(done)});
    m_Wake.notify_one();
}

void CAsideRemoval::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        // The flag is set under the mutex, so the thread cannot miss it between testing its wait
        // predicate and sleeping.
        m_Stopping = true;
        m_Wake.notify_one();
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void CAsideRemoval::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        // After a stop, the thread still drains the queue: the stop check of every remaining job
        // answers true at once, so each one is reported as left over.
        m_Wake.wait(lock, [this] { return m_Stopping || !m_Jobs.empty(); });
        if (m_Jobs.empty()) {
            return;
        }
        Job job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        const auto deadline = m_Deadline;
        // The mutex stays released during the removal so that Add and Stop can proceed; the stop
        // check takes it only briefly to read the flag.
        lock.unlock();
        const auto stop = [this, deadline] {
            if (std::chrono::steady_clock::now() >= deadline) {
                return true;
            }
            const std::lock_guard<std::mutex> guard(m_Mutex);
            return m_Stopping;
        };
        std::string reason;
        const bool removed = RemoveEntryAt(job.folder.get(), job.name, reason, stop);
        job.done(removed ? std::string() : "left as '" + job.name + "': " + reason);
        lock.lock();
    }
}

} // namespace hv::platform
