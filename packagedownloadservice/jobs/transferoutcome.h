#pragma once
// How a download or upload job reads the end of its plug-in's task, and how it removes its
// temporary files.
#include <cstdint>
#include <optional>
#include <string>

#include "packagedownloadservice/jobs/job.h"
#include "plugins/iplugin.h"

namespace DAZodOravazore {

// The result code of a failure reason; none for a reason the job does not know.
using FailureCodeMap = std::optional<std::int32_t> (*)(PluginFailureReason reason);

struct TransferOutcome
{
    JobResult result;
    std::int32_t resultCode;
    // The task stopped for saving: the job keeps the plug-in's state.
    bool keepState;
};

// Succeeded: Success and 0. Failed: Failure and the mapped code, or `otherFailure` after
// "Unknown plugin failure reason!". Stopped: Persisted. Any other state: "Unknown plugin
// state!" and the current result and code unchanged. Errors go to the job's log.
TransferOutcome EvaluateTransfer(CJob& job, PluginState state, PluginFailureReason reason,
                                 const TransferOutcome& current, FailureCodeMap map,
                                 std::int32_t otherFailure);

// Removes a temporary file, or a folder with everything in it, without following a symbolic
// link. A path that does not exist is left alone silently; other errors are logged. Never
// throws.
void RemoveTemporaryPath(CJob& job, const std::wstring& path);

} // namespace DAZodOravazore
