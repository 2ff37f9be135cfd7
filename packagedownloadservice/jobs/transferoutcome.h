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

// Job thread, after the job counted the plug-in: starts its task with `start`, waits for its
// end and evaluates it; a task stopped for saving leaves its state in `savedState`.
TransferOutcome RunTransferTask(CJob& job, IPlugin& plugin, void (IPlugin::*start)(),
                                const TransferOutcome& current, FailureCodeMap map,
                                std::int32_t otherFailure,
                                boost::property_tree::wptree& savedState);

// Job thread: tells the executive that the job is Finished; an exception is logged.
void ReportJobFinished(CJob& job);

// Removes a temporary file, or a folder with everything in it, without following a symbolic
// link. A path that does not exist is left alone silently; other errors are logged. Never
// throws.
void RemoveTemporaryPath(CJob& job, const std::wstring& path);

} // namespace DAZodOravazore
