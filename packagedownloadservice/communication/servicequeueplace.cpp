/*
 * Keeps the service's message queue at its name in the shared directory. MakeQueue places a new
 * queue file over whatever entry holds the name, reports that entry if it was not this service's
 * own queue file, and keeps a duplicate descriptor of the new file. The listener polls Lost; at
 * most once per kCheckInterval it checks that the kept file is still acceptable and that the name
 * still leads to it. Once a replacement is placed, Retire narrows the old kept file's mode and
 * drops it. StopRemoval stops the deferred removal of folders that were moved aside.
 */
#include "packagedownloadservice/communication/servicequeueplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/entry_placement.h"
#include "platform/file_identity.h"
#include "platform/ipc_folder.h"

namespace DAZodOravazore {

namespace {

// What the name leads to instead of the current file.
std::string Describe(const std::optional<hv::platform::FileIdentity>& found)
{
    // An empty identity means the name leads nowhere; a different owner is reported by user id.
    if (!found) {
        return "removed";
    }
    if (found->type == S_IFDIR) {
        return "replaced by a folder";
    }
    if (found->owner != ::geteuid()) {
        return "replaced by a file of user " + std::to_string(found->owner);
    }
    return "replaced by another file";
}

// A queue file this service made: its own regular file with one link.
bool IsOwnQueueFile(const struct stat& status)
{
    // For example, a regular file owned by this user but with two links fails this test, so
    // replacing it is reported as displaced.
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink <= 1;
}

} // namespace

CServiceQueuePlace::CServiceQueuePlace(std::string name, Report report)
    : m_Name(std::move(name)), m_Report(std::move(report))
{
}

std::unique_ptr<hv::platform::CQueueFile> CServiceQueuePlace::MakeQueue(std::size_t maxMessages,
                                                                        std::size_t maxMessageSize,
                                                                        std::string& displaced,
                                                                        std::string& reason)
{
    displaced.clear();
    const std::string folder = hv::platform::SharedDirectory();
    const hv::platform::UniqueFd folderFd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) {
        reason = "'" + folder + "' cannot be opened: " + std::strerror(errno);
        return nullptr;
    }
    // Builds the shared prefix for both the immediate report and the report that comes after
    // deferred folder removal.
    const auto held = [this](const struct stat& status) {
        return "The place of the message queue '" + m_Name + "' held " +
               hv::platform::DescribeEntry(status) + ": moved aside and ";
    };
    hv::platform::DisplacedEntry entry;
    // Called by Place when an entry moved aside needs removal later. The line is built from
    // entry.status at the time of the call. The report is copied into the task, so it can run
    // after MakeQueue returns.
    const auto removeFolder = [&](int folder, const std::string& aside) {
        m_Removal.Add(folder, aside,
                      [report = m_Report, line = held(entry.status)](const std::string& leftOver) {
                          if (report) {
                              report(line +
                                     (leftOver.empty() ? "removed" : "not removed, " + leftOver));
                          }
                      });
    };
    auto queue =
        hv::platform::CQueueFile::Place(folderFd.get(), m_Name, maxMessages, maxMessageSize,
                                        hv::platform::kQueueFileMode, entry, reason, removeFolder);
    // Replacing this service's own earlier queue file is silent; any other entry present and not
    // handed on is reported.
    if (entry.present && !entry.handedOn && !IsOwnQueueFile(entry.status)) {
        displaced = held(entry.status) +
                    (entry.leftOver.empty() ? "removed" : "not removed, " + entry.leftOver);
    }
    if (!queue) {
        reason = "the place of the message queue in '" + folder + "' cannot be taken: " + reason;
        return nullptr;
    }
    // The file it replaces is given up only now, so that the name never leads to a file that
    // clients cannot open.
    Retire();
    // The duplicate lets Lost check the file after the returned queue has moved to the caller.
    m_File = queue->Duplicate();
    m_NextCheck = Clock::now() + kCheckInterval;
    return queue;
}

bool CServiceQueuePlace::Lost(Clock::time_point now, std::string& what)
{
    // Returns false with no check until a queue file is kept and the check interval has passed.
    if (!m_File || now < m_NextCheck) {
        return false;
    }
    m_NextCheck = now + kCheckInterval;
    struct stat file
    {
    };
    if (::fstat(m_File.get(), &file) != 0) {
        what = std::string("Message queue file cannot be read: ") + std::strerror(errno) +
               ": made afresh";
        return true;
    }
    const std::string untrusted = hv::platform::CheckQueueFileStatus(file, ::geteuid());
    if (!untrusted.empty()) {
        what = "Message queue file taken: " + untrusted + ": made afresh";
        return true;
    }
    const std::optional<hv::platform::FileIdentity> found =
        hv::platform::IdentityOfName(hv::platform::SharedDirectory() + "/" + m_Name);
    // The name must lead to the same file with the same owner; anything else is described and
    // reported as lost.
    if (found && found->SameFile(hv::platform::IdentityFromStat(file)) &&
        found->owner == file.st_uid) {
        return false;
    }
    what = "Message queue file " + Describe(found) + ": made afresh";
    return true;
}

// Does nothing when no file is kept. Before the descriptor is dropped, the old file's mode is set
// to owner read and write only.
void CServiceQueuePlace::Retire()
{
    if (m_File) {
        ::fchmod(m_File.get(), S_IRUSR | S_IWUSR);
        m_File.Reset();
    }
}

void CServiceQueuePlace::StopRemoval()
{
    m_Removal.Stop();
}

} // namespace DAZodOravazore
