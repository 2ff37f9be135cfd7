/*
 * Holds the shared steps of running a transfer plug-in. RunTransferTask starts the plug-in, waits
 * for it, turns its end state into a TransferOutcome through EvaluateTransfer, and saves the
 * plug-in's state when the outcome asks for it. ReportJobFinished and RemoveTemporaryPath are end
 * steps that log a std::exception instead of letting it escape.
 */
#include "packagedownloadservice/jobs/transferoutcome.h"

#include <cerrno>
#include <exception>

#include <boost/filesystem/operations.hpp>

#include "packagedownloadservice/executive/iexecutive.h"

namespace DAZodOravazore {

TransferOutcome EvaluateTransfer(CJob& job, PluginState state, PluginFailureReason reason,
                                 const TransferOutcome& current, FailureCodeMap map,
                                 std::int32_t otherFailure)
{
    switch (state) {
    case PluginState::Succeeded:
        // Success clears the result code and keeps no state.
        return {JobResult::Success, 0, false};
    case PluginState::Failed: {
        // A reason the map does not know is logged and reported under otherFailure.
        const std::optional<std::int32_t> code = map(reason);
        if (!code) {
            job.Log("Unknown plugin failure reason!", LogLevel::Error);
        }
        return {JobResult::Failure, code.value_or(otherFailure), false};
    }
    case PluginState::Stopped:
        // Stopped keeps the current code and sets keepState, which makes RunTransferTask save the
        // plug-in's state.
        return {JobResult::Persisted, current.resultCode, true};
    default:
        // Any other state keeps the current result and code, and no state is saved.
        job.Log("Unknown plugin state!", LogLevel::Error);
        return {current.result, current.resultCode, false};
    }
}

TransferOutcome RunTransferTask(CJob& job, IPlugin& plugin, void (IPlugin::*start)(),
                                const TransferOutcome& current, FailureCodeMap map,
                                std::int32_t otherFailure, boost::property_tree::wptree& savedState)
{
    (plugin.*start)();
    job.WaitForPlugins();
    const TransferOutcome outcome = EvaluateTransfer(
        job, plugin.GetState(), plugin.GetFailureReason(), current, map, otherFailure);
    // The state is taken before the result says Persisted: a job without it could not be
    // resumed.
    if (outcome.keepState) {
        savedState = plugin.SaveState();
    }
    return outcome;
}

void ReportJobFinished(CJob& job)
{
    try {
        job.GetExecutive()->JobFinished(&job);
    } catch (const std::exception& e) {
        job.Log(std::string("Exception reporting the end of a job: ") + e.what(), LogLevel::Error);
    }
}

void RemoveTemporaryPath(CJob& job, const std::wstring& path)
{
    namespace fs = boost::filesystem;
    try {
        boost::system::error_code error;
        const fs::path target(path);
        // symlink_status looks at a link itself, so a symbolic link is removed and not what it
        // points to.
        const fs::file_status status = fs::symlink_status(target, error);
        if (error || !fs::exists(status)) {
            const int value = error.value();
            // A missing path (ENOENT, or ENOTDIR when a parent is not a folder) leaves nothing to
            // remove and is not logged.
            if (value != 0 && value != ENOENT && value != ENOTDIR) {
                job.Log("Error trying to determine temporary folder location: " + error.message(),
                        LogLevel::Error);
            }
            return;
        }
        job.Log("Found temporary file(s): '" + target.string() + "'", LogLevel::Trace);
        std::uintmax_t removed = 0;
        if (fs::is_directory(status)) {
            removed = fs::remove_all(target, error);
        } else {
            removed = fs::remove(target, error) ? 1 : 0;
        }
        if (error) {
            job.Log("Failed to remove temporary file(s): " + error.message(), LogLevel::Error);
        } else if (removed == 0) {
            job.Log("Failed to remove temporary file(s)!", LogLevel::Error);
        }
    } catch (const std::exception& e) {
        job.Log(std::string("Failed to remove temporary file(s): ") + e.what(), LogLevel::Error);
    }
}

} // namespace DAZodOravazore
