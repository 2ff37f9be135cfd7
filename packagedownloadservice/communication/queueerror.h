#pragma once
// How the message-queue server words an error of the message-queue library in its log.
#include <string>

#include "common/system/formatstring.h"
#include "platform/ipc_folder.h"

namespace DAZodOravazore {

inline std::string QueueErrorText(const boost::interprocess::interprocess_exception& error)
{
    return FormatString("%s (%d/%d)", error.what(), static_cast<int>(error.get_error_code()),
                        static_cast<int>(error.get_native_error()));
}

} // namespace DAZodOravazore
