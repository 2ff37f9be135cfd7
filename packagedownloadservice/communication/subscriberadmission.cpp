// Which client queues a request may subscribe: only a queue that exists as a proper queue file,
// counted against its owner's bound. Requests naming queues that do not exist, or another
// user's file linked under a client name, are refused before anything is kept of them.
#include <sys/stat.h>

#include <cerrno>
#include <iterator>

#include "packagedownloadservice/communication/servercommunication.h"
#include "platform/ipc_folder.h"

namespace DAZodOravazore {

bool CServerCommunication::AdmitSubscriber(const std::string& queueName)
{
    std::string why;
    // Each kind of refusal has its own share of the log, so that a flood of one kind does not
    // hide another.
    const char* kind = "subscription refused: queue";
    struct stat info
    {
    };
    // The file is checked through the descriptor the queue was opened with, never its name.
    const std::shared_ptr<CQueueFile> queue = m_ClientQueues.Get(queueName, why);
    if (queue) {
        if (!queue->Stat(info)) {
            why = "its status cannot be read";
        } else if (!S_ISREG(info.st_mode)) {
            why = "it is not a regular file";
        } else if (info.st_nlink != 1) {
            // Another name of the file (a hard link to a member's queue) would count the
            // subscription against that member.
            why = "it has " + std::to_string(info.st_nlink) + " links";
            kind = "subscription refused: links";
        }
    }
    if (why.empty()) {
        std::lock_guard<std::recursive_mutex> lock(m_SubscriberLock);
        kind = "subscription refused: bound";
        const auto verdict = m_SubscriberBound.Admit(queueName, info.st_uid,
                                                     [this] { return SubscribedQueuesInUse(); });
        if (verdict == CSubscriberBound::Verdict::OwnerFull) {
            why = "user " + std::to_string(info.st_uid) + " has " +
                  std::to_string(CSubscriberBound::kPerOwner) + " subscribed queues";
        } else if (verdict == CSubscriberBound::Verdict::AllFull) {
            why = std::to_string(CSubscriberBound::kTotal) + " queues are subscribed";
        }
    }
    if (why.empty()) {
        return true;
    }
    if (queue) {
        m_ClientQueues.Forget(queueName);
    }
    m_ClientCausedLog.Write(m_Logger, LogLevel::Warn, kind,
                            "Subscription of " + queueName + " refused: " + why);
    return false;
}

std::set<std::string> CServerCommunication::SubscribedQueuesInUse()
{
    std::set<std::string> names = m_DownloadSubscribers;
    for (const auto& entry : m_Subscribers) {
        for (const std::string& name : entry.second.All()) {
            names.insert(name);
        }
    }
    // A client that ended without unsubscribing (its queue file is gone) is only dropped at
    // the next report to it; it must not keep its owner's new queues out meanwhile.
    const std::string folder = hv::platform::SharedDirectory() + "/";
    for (auto name = names.begin(); name != names.end();) {
        struct stat info
        {
        };
        name = ::lstat((folder + *name).c_str(), &info) != 0 && errno == ENOENT ? names.erase(name)
                                                                                : std::next(name);
    }
    return names;
}

} // namespace DAZodOravazore
