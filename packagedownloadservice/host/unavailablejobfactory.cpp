/*
 * A factory that cannot make jobs: creation returns null, and restoring throws.
 */
#include "packagedownloadservice/host/unavailablejobfactory.h"

#include <stdexcept>

std::unique_ptr<DAZodOravazore::IJob> CUnavailableJobFactory::CreateJob(JobType,
                                                                        const boost::uuids::uuid&,
                                                                        const std::wstring&)
{
    return nullptr;
}

std::unique_ptr<DAZodOravazore::IJob>
CUnavailableJobFactory::RestoreJob(const boost::property_tree::wptree&)
{
    // Throws instead of returning null, so a saved job surfaces as an error when restored.
    throw std::runtime_error("Transfer jobs are not available in this service");
}
