#pragma once
#include "packagedownloadservice/executive/ijobfactory.h"

// The job factory of a service built without transfer jobs: it makes no jobs, and a saved
// job cannot be restored.
class CUnavailableJobFactory : public IJobFactory
{
public:
    std::unique_ptr<DAZodOravazore::IJob> CreateJob(JobType, const boost::uuids::uuid&,
                                                    const std::wstring&) override;
    std::unique_ptr<DAZodOravazore::IJob>
    RestoreJob(const boost::property_tree::wptree&) override;
};
