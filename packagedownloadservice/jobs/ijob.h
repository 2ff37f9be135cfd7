#pragma once
// A transfer job: a query, a download or an upload running on a thread of its own.
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/uuid/uuid.hpp>

// Also the saved key "JobType".
enum class JobType : int
{
    Query = 0,
    DownloadQuery = 1,
    Download = 2,
    Upload = 3,
};

enum class JobResult : int
{
    Success = 0,
    Failure = 1,   // initial value
    Persisted = 2, // stopped for saving; can be resumed
};

enum class JobState : int
{
    Idle = 0,     // created, or stopped and joined
    Running = 1,  // set first thing on the job thread
    Finished = 2, // work done; set before the executive is told
};

namespace DAZodOravazore {

class IJob
{
public:
    virtual ~IJob() = default;

    // Starts the job's thread; called once.
    virtual void Start() = 0;
    // Joins the job's thread when it is joinable, then the job is Idle. Never called on the
    // job's own thread.
    virtual void Stop() = 0;
    virtual JobResult GetResult() const = 0;
    virtual JobType GetJobType() const = 0;
    // Safe from any thread.
    virtual JobState GetState() const = 0;
    virtual boost::uuids::uuid GetUID() const = 0;

    // Saving for a later start, in two steps so that the executive never joins a job while
    // it holds its operation lock:
    // RequestSave (lock held): a running Download or Upload job sets its stop and interrupt
    // flags, so that its transfer ends in a resumable state, and returns true; any other
    // job returns false and changes nothing.
    virtual bool RequestSave() = 0;
    // SaveEntry (after Stop joined the job): writes the job's saved entry into `entry`.
    virtual void SaveEntry(boost::property_tree::wptree& entry) = 0;
};

} // namespace DAZodOravazore
