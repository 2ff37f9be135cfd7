#pragma once
// The folder of the message-queue files and safe access to the queues in it.
//
// Boost.Interprocess keeps each queue as a plain file "<IPC folder>/<name>" and asks the one
// definition of ipcdetail::get_shared_dir (ipc_folder.cpp) for the folder, which resolves
// g_IPCFolder against the working directory. Opening a queue file that is empty, truncated or
// not yet initialised makes Boost spin forever, so queues named by other processes are only
// opened through OpenQueue, which checks the file first.
#ifndef HV_IPC_CONFIG_INCLUDED
#error "platform/ipc_config.h must be forced into every translation unit before Boost.Interprocess"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>

#include "platform/unique_fd.h"

// The configured IPC folder of this process (relative folders are taken against the working
// directory at each use). Change it through hv::platform::SetIPCFolder, which other threads
// may read concurrently.
extern std::wstring g_IPCFolder;

namespace hv::platform {

using MessageQueue = boost::interprocess::message_queue;

void SetIPCFolder(const std::wstring& folder);
std::wstring GetIPCFolder();

// The folder the shared-directory hook yields: g_IPCFolder made absolute against the working
// directory, or Boost's default folder when that fails.
std::string SharedDirectory();

// A queue name that stays inside the IPC folder: 1 to 64 letters, digits or '_'.
bool IsQueueName(const std::string& name);
// A client's reply queue: "HV_" followed by exactly eight digits.
bool IsClientQueueName(const std::string& name);

// Size of the file of a queue with these limits.
std::uint64_t QueueFileSize(std::size_t maxMessages, std::size_t maxMessageSize);

// Opens an existing queue (open only) after checking that its file is a regular file (not a
// symlink) of the size these limits give and fully initialised, and that the opened queue has
// these limits. Every failure is thrown as boost::interprocess::interprocess_exception; a
// missing file gives the library's own not-found error (code 7, native error 2).
std::unique_ptr<MessageQueue> OpenQueue(const std::string& name, std::size_t maxMessages,
                                        std::size_t maxMessageSize);

// Queue files can be read and written by their owner and group only.
constexpr unsigned int kQueueFileMode = 0660;

// Creates a queue (create only) with kQueueFileMode. A leftover file of the same name makes
// this fail with the already-exists error: remove it first.
std::unique_ptr<MessageQueue> CreateQueue(const std::string& name, std::size_t maxMessages,
                                          std::size_t maxMessageSize);

// Removes the queue file; false when nothing was removed or the name is not a queue name.
bool RemoveQueue(const std::string& name);

// Send deadline: the current UTC time at whole-second resolution plus `seconds`.
boost::posix_time::ptime SendDeadline(int seconds);

} // namespace hv::platform
