#pragma once
// The reply queue a process made last, for an exit path that cannot ask its client any more.
#include <string>

namespace PackageDownload::detail {

// The name of the reply queue that this process made last, empty before the first.
std::string LastReplyQueueName();

} // namespace PackageDownload::detail
