#pragma once
// Removal of whatever another user may have put under a name in a shared folder: a file, a
// link (never followed) or a folder tree. Every step works through descriptors opened without
// following links, so a link swapped in for a sub-folder meanwhile never leads the removal
// elsewhere. A folder is read and emptied a block of names at a time, so a folder of any size
// costs only a little memory.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

namespace hv::platform {

// Asked before each entry is removed: true stops the removal there.
using StopRemoval = std::function<bool()>;

// Removes the entry `name` of the open folder `folder` with everything below it. True when
// nothing of that name is left; false with `reason` (naming what stayed and why) otherwise,
// also when `stop` said so.
bool RemoveEntryAt(int folder, const std::string& name, std::string& reason,
                   const StopRemoval& stop = {});

// Removes entries moved aside in a folder on a thread of its own, so that a large tree costs
// the thread that moved it aside nothing. All its work from its first entry on is bounded by
// `budget`: what is left then stays under its name and is reported. Stop (or the destructor)
// ends the work at the next entry; the next entry after it starts a new budget.
class CAsideRemoval
{
public:
    // Called on the removal's thread once an entry is done: `leftOver` is empty when it was
    // removed, else says why it stays and where.
    using Done = std::function<void(const std::string& leftOver)>;

    explicit CAsideRemoval(std::chrono::steady_clock::duration budget);
    ~CAsideRemoval();
    CAsideRemoval(const CAsideRemoval&) = delete;
    CAsideRemoval& operator=(const CAsideRemoval&) = delete;

    // Hands over the removal of `name` in the open folder `folder` (the descriptor is
    // duplicated; the caller keeps its own).
    void Add(int folder, const std::string& name, Done done);
    // Ends the work at the next entry; what was not removed is reported and stays.
    void Stop();

private:
    struct Job
    {
        UniqueFd folder;
        std::string name;
        Done done;
    };

    void Run();

    const std::chrono::steady_clock::duration m_Budget;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<Job> m_Jobs;
    bool m_Stopping = false;
    std::chrono::steady_clock::time_point m_Deadline;
    std::thread m_Thread;
};

} // namespace hv::platform
