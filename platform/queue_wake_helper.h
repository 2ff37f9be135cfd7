#pragma once
// Wakes peers blocked in the message-queue library's own wait from a helper process: the
// library's wake-up call has no time limit and follows whatever another process wrote into
// the condition, so it runs where it can be killed. A call that does not finish within the
// deadline costs the helper (killed, and replaced at the next wake-up) and fails; the caller
// then gives up on that queue, and the file is never handed to a helper again.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <utility>

#include "platform/queue_waker.h"
#include "platform/unique_fd.h"

namespace hv::platform {

class CQueueWakeHelper : public IQueueWaker
{
public:
    explicit CQueueWakeHelper(std::chrono::milliseconds deadline = std::chrono::milliseconds(100));
    ~CQueueWakeHelper() override;
    CQueueWakeHelper(const CQueueWakeHelper&) = delete;
    CQueueWakeHelper& operator=(const CQueueWakeHelper&) = delete;

    // Starts the helper unless it runs, so that no wake-up waits for that.
    void Prepare();
    // One wake-up at a time; a helper that had to be stopped is replaced at once.
    bool WakeLibraryWaiter(int file, std::size_t conditionOffset) override;

private:
    bool Start();
    void Stop();
    // Hands the helper the file and the condition's offset; false when it is gone.
    bool Request(int file, std::size_t conditionOffset);
    // The helper's answer within the deadline; a helper that gives none is stopped.
    bool AwaitAnswer();

    const std::chrono::milliseconds m_Deadline;
    std::mutex m_Mutex;
    UniqueFd m_Socket;
    pid_t m_Helper = -1;
    // Files (device and inode) whose wake-up did not finish in time.
    std::set<std::pair<dev_t, ino_t>> m_Refused;
};

} // namespace hv::platform
