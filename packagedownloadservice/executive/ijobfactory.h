#pragma once
// Creates the executive's jobs, new or from a saved entry.
#include <memory>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/jobs/ijob.h"

class IJobFactory
{
public:
    virtual ~IJobFactory() = default;

    // A new Idle job of the type with the temporary folder; null for a type outside JobType.
    virtual std::unique_ptr<DAZodOravazore::IJob>
    CreateJob(JobType type, const boost::uuids::uuid& uid, const std::wstring& temporaryFolder) = 0;
    // A job rebuilt from one saved entry; throws with a message the caller logs.
    virtual std::unique_ptr<DAZodOravazore::IJob>
    RestoreJob(const boost::property_tree::wptree& entry) = 0;
    // The service stops: jobs that wait for a worker are not run any more; their Stop ends
    // them at once.
    virtual void StopWaitingJobs() {}
};
